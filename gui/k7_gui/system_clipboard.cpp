/*
 * Keeps HTML and plain text on a clipboard, either in memory or as the owner of the X11 CLIPBOARD
 * selection. For X11, the public calls queue a request, wake a worker thread through a pipe and
 * block on a future; the worker takes or reads the selection and sets the result. Between
 * requests, and while one waits for an event, the same thread answers other programs that paste
 * from here. Payloads too large for one X request travel in chunks, in both directions, paced by
 * the deletion of a window property.
 */
#include "gui/k7_gui/system_clipboard.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

namespace k7_gui {

std::expected<void, std::string> MemoryClipboard::set_html(std::string_view html, std::string_view text) {
  // A set failure is returned before anything is stored, so the earlier content stays.
  if (failure_) return std::unexpected(*failure_);
  html_ = std::string(html);
  text_ = std::string(text);
  return {};
}

std::expected<std::string, std::string> MemoryClipboard::text() {
  if (failure_) return std::unexpected(*failure_);
  if (!text_) return std::unexpected(std::string("the clipboard holds no text"));
  return *text_;
}

std::expected<std::string, std::string> MemoryClipboard::html() {
  if (failure_) return std::unexpected(*failure_);
  if (!html_) return std::unexpected(std::string("the clipboard holds no HTML"));
  return *html_;
}

// Replaces the whole content: html() then reports that there is none. It does not look at
// failure_.
void MemoryClipboard::set_text_only(std::string_view text) {
  text_ = std::string(text);
  html_.reset();
}

namespace {

using Clock = std::chrono::steady_clock;

// Xlib reports protocol errors through one process-wide handler whose
// default ends the program. A requestor that goes away in the middle of a
// transfer makes our next write to its window fail: errors on our own
// connections are expected and ignored; others go to the handler that was
// there before.
std::mutex g_error_mutex;
// Guarded by g_error_mutex, as are the two handler variables below.
std::vector<Display*> g_own_displays;
XErrorHandler g_previous_handler = nullptr;
bool g_handler_installed = false;

int on_x_error(Display* display, XErrorEvent* error) {
  XErrorHandler previous = nullptr;
  {
    std::lock_guard lock(g_error_mutex);
    if (std::find(g_own_displays.begin(), g_own_displays.end(), display) != g_own_displays.end()) return 0;
    // Copied so that the handler runs after the lock is released; the mutex is not recursive, and
    // a handler that came back here would deadlock.
    previous = g_previous_handler;
  }
  return previous ? previous(display, error) : 0;
}

void adopt_display(Display* display) {
  std::lock_guard lock(g_error_mutex);
  g_own_displays.push_back(display);
  // Installed once for the process. A second installation would return on_x_error itself as the
  // previous handler, and a foreign error would then recurse without end.
  if (!g_handler_installed) {
    g_previous_handler = XSetErrorHandler(on_x_error);
    g_handler_installed = true;
  }
}

void release_display(Display* display) {
  std::lock_guard lock(g_error_mutex);
  std::erase(g_own_displays, display);
}

using Result = std::expected<std::string, std::string>;

// The display belongs to the worker: the constructor uses it before the thread starts and the
// destructor after joining it, so two threads never use it at once. The callers' threads touch
// just the queue, the stop flag and the pipe.
class X11Clipboard final : public SystemClipboard {
 public:
  X11Clipboard(Display* display, X11ClipboardOptions options) : display_(display), options_(options) {
    adopt_display(display_);
    // Never mapped; it exists to own the selection and to receive properties.
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    // Both the time stamp in take_ownership and the chunks of an incremental read arrive as
    // property events on this window. Selection events need no mask.
    XSelectInput(display_, window_, PropertyChangeMask);
    // The order must match the atoms[] indexes below.
    const char* names[] = {"CLIPBOARD", "TARGETS",   "TIMESTAMP",          "UTF8_STRING",
                           "text/plain;charset=utf-8", "text/html", "INCR", "K7_CLIPBOARD_READ",
                           "K7_CLIPBOARD_TIME"};
    Atom atoms[std::size(names)];
    XInternAtoms(display_, const_cast<char**>(names), static_cast<int>(std::size(names)), False, atoms);
    clipboard_ = atoms[0];
    targets_ = atoms[1];
    timestamp_ = atoms[2];
    utf8_ = atoms[3];
    text_plain_ = atoms[4];
    html_ = atoms[5];
    incr_ = atoms[6];
    read_property_ = atoms[7];
    time_property_ = atoms[8];
    std::size_t limit = static_cast<std::size_t>(XExtendedMaxRequestSize(display_));
    // XExtendedMaxRequestSize gives 0 when the server has no extended requests.
    if (limit == 0) limit = static_cast<std::size_t>(XMaxRequestSize(display_));
    // Limits are in 4-byte units, and 1024 bytes are left for the request itself: a limit of 65535
    // gives 262140 - 1024 = 261116 bytes. A chunk_bytes option can lower this but not raise it;
    // without one the chunk is at most 1 MiB.
    std::size_t server_chunk = limit * 4 > 1024 ? limit * 4 - 1024 : 256;
    chunk_ = options_.chunk_bytes ? std::min(options_.chunk_bytes, server_chunk)
                                  : std::min<std::size_t>(server_chunk, 1 << 20);
    XFlush(display_);
    // Non-blocking at both ends: wake() must not stall on a full pipe, and the draining loop in
    // wait_readable must end when the pipe is empty.
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
    // Started last, because run() relies on the atoms, the chunk size and the pipe set above.
    thread_ = std::thread([this] { run(); });
  }

  ~X11Clipboard() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake();
    thread_.join();
    // The worker has ended, so the queue needs no lock. Requests it never took are answered here,
    // which releases callers still waiting on them.
    for (auto& r : queue_) r->done.set_value(std::unexpected(std::string("the clipboard was closed")));
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
    // Comes after XCloseDisplay, which still syncs with the server and can deliver late errors;
    // they must find the display listed as ours. The pointer is only compared, not followed.
    release_display(display_);
    if (wake_[0] >= 0) close(wake_[0]);
    if (wake_[1] >= 0) close(wake_[1]);
  }

  std::expected<void, std::string> set_html(std::string_view html, std::string_view text) override {
    auto r = submit(Request::Kind::Own, None, std::string(html), std::string(text));
    if (!r) return std::unexpected(r.error());
    return {};
  }
  std::expected<std::string, std::string> text() override { return submit(Request::Kind::Read, utf8_, {}, {}); }
  std::expected<std::string, std::string> html() override { return submit(Request::Kind::Read, html_, {}, {}); }

 private:
  struct Request {
    enum class Kind { Own, Read } kind;
    // Set for Read; html and text are set for Own.
    Atom target = None;
    std::string html, text;
    std::promise<Result> done;
  };
  // A large payload handed out a chunk at a time, each after the requestor
  // deleted the previous one.
  struct Transfer {
    Window requestor;
    Atom property;
    Atom type;
    // Shared, so a transfer under way keeps its payload when the selection is lost or replaced.
    std::shared_ptr<const std::string> data;
    std::size_t offset = 0;
    // Moved five seconds ahead with each chunk handed out, so it limits the requestor's silence
    // and not the whole transfer.
    Clock::time_point deadline;
  };

  // Blocks the calling thread until the worker answers or the guard below runs out: with a read
  // timeout of 1500 ms that is 2 * 1500 + 2000 = 5000 ms. After that the request still runs, but
  // its result reaches nobody.
  Result submit(Request::Kind kind, Atom target, std::string html, std::string text) {
    auto request = std::make_unique<Request>();
    request->kind = kind;
    request->target = target;
    request->html = std::move(html);
    request->text = std::move(text);
    // Taken before the request is moved into the queue; from then on the worker may finish and
    // destroy it at any moment.
    auto answer = request->done.get_future();
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(request));
    }
    wake();
    // The worker answers every request within its own bounds; this is only a
    // guard against a connection that stopped moving altogether.
    if (answer.wait_for(std::chrono::milliseconds(2 * options_.read_timeout_ms + 2000)) != std::future_status::ready)
      return std::unexpected(std::string("the clipboard did not answer"));
    return answer.get();
  }

  // Called after the queue or the stop flag has changed. The byte stays in the pipe, so a worker
  // that has just looked at the queue but not yet gone to sleep still wakes. A failed write on a
  // full pipe loses nothing, as unread bytes already wake it.
  void wake() {
    if (wake_[1] < 0) return;
    char byte = 1;
    [[maybe_unused]] auto n = write(wake_[1], &byte, 1);
  }

  Clock::time_point deadline_from_now() const {
    return Clock::now() + std::chrono::milliseconds(options_.read_timeout_ms);
  }

  // The worker thread: takes requests one at a time and serves the X
  // server's events in between (and while a request waits for an answer).
  void run() {
    for (;;) {
      std::unique_ptr<Request> request;
      {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        if (!queue_.empty()) {
          request = std::move(queue_.front());
          queue_.pop_front();
        }
      }
      if (request) {
        Result r = request->kind == Request::Kind::Own ? take_ownership(request->html, request->text)
                                                       : read_selection(request->target);
        // Runs for failures too, so a request taken from the queue does not leave its caller with
        // a broken promise.
        request->done.set_value(std::move(r));
        continue;
      }
      // Events must be drained before sleeping: those Xlib has already read from the socket no
      // longer make it readable to poll.
      while (XPending(display_)) {
        XEvent event;
        XNextEvent(display_, &event);
        handle(event);
      }
      expire_transfers();
      // With transfers open the sleep is cut to 500 ms so that their deadlines get checked;
      // otherwise only an event or a wake-up ends it.
      wait_readable(transfers_.empty() ? -1 : 500);
    }
  }

  void wait_readable(int timeout_ms) {
    pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_[0], POLLIN, 0}};
    poll(fds, wake_[0] >= 0 ? 2 : 1, timeout_ms);
    if (fds[1].revents & POLLIN) {
      char buffer[64];
      // Several wake-ups may be swallowed at once, even during wait_event. No request is lost,
      // since run() looks at the queue again before it sleeps.
      while (read(wake_[0], buffer, sizeof buffer) > 0) {
      }
    }
  }

  // Waits for an event matching `wanted` until `deadline`, serving every
  // other event meanwhile.
  std::optional<XEvent> wait_event(const std::function<bool(const XEvent&)>& wanted, Clock::time_point deadline) {
    for (;;) {
      while (XPending(display_)) {
        XEvent event;
        XNextEvent(display_, &event);
        // Tested before handle(), so the awaited event goes to the caller alone.
        if (wanted(event)) return event;
        handle(event);
      }
      auto now = Clock::now();
      if (now >= deadline) return std::nullopt;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
      // At least 1 ms, because a remainder such as 0.4 ms is cut to 0 and would make the loop
      // spin.
      wait_readable(static_cast<int>(std::clamp<long long>(left, 1, 1000)));
      {
        std::lock_guard lock(mutex_);
        // Callers see shutdown as a timeout, which lets the destructor's join return soon.
        if (stopping_) return std::nullopt;
      }
    }
  }

  Result take_ownership(const std::string& html, const std::string& text) {
    // A zero-length append gives a property event that carries the server's
    // time, which the selection is then owned from.
    XChangeProperty(display_, window_, time_property_, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XFlush(display_);
    auto stamp = wait_event(
        [&](const XEvent& e) {
          return e.type == PropertyNotify && e.xproperty.window == window_ && e.xproperty.atom == time_property_;
        },
        deadline_from_now());
    // Without a stamp owned_at_ becomes CurrentTime, which is 0, and answer() then accepts a
    // request with any time.
    Time time = stamp ? stamp->xproperty.time : CurrentTime;
    XSetSelectionOwner(display_, clipboard_, window_, time);
    // XSetSelectionOwner reports no refusal, for instance of a time older than the last change, so
    // the owner is asked for.
    if (XGetSelectionOwner(display_, clipboard_) != window_)
      return std::unexpected(std::string("the X server did not give the clipboard to this program"));
    // No event is handled between the ownership change and these lines, so a paste request that
    // arrived meanwhile is answered with the new payload.
    owned_html_ = std::make_shared<const std::string>(html);
    owned_text_ = std::make_shared<const std::string>(text);
    owned_at_ = time;
    owner_ = true;
    // The empty string only means success; set_html drops it.
    return std::string();
  }

  Result read_selection(Atom target) {
    const char* what = target == html_ ? "HTML" : "text";
    // While we own the selection the stored copy is the answer, without asking the server.
    if (owner_) return target == html_ ? *owned_html_ : *owned_text_;
    // Removes what an earlier, abandoned read may have left, so it cannot be taken for the new
    // answer. The deletion event this causes matches no transfer and is ignored.
    XDeleteProperty(display_, window_, read_property_);
    XConvertSelection(display_, clipboard_, target, read_property_, window_, CurrentTime);
    XFlush(display_);
    auto notify = wait_event(
        [&](const XEvent& e) {
          return e.type == SelectionNotify && e.xselection.requestor == window_ && e.xselection.selection == clipboard_;
        },
        deadline_from_now());
    if (!notify) return std::unexpected(std::string("the clipboard's owner did not answer"));
    // An owner refuses a target by naming no property.
    if (notify->xselection.property == None) return std::unexpected(fmt::format("the clipboard holds no {}", what));

    Atom type = None;
    // Reading also deletes the property, which for an incremental answer is the signal to send the
    // first chunk. The announcement's own new-value event normally precedes the SelectionNotify,
    // so handle() has already dropped it and the loop below does not count it as a chunk.
    auto first = take_property(type);
    if (!first) return first;
    if (type != incr_) return first;
    // Incremental: each new value is one chunk; an empty one ends it.
    std::string data;
    // Each chunk gets a fresh deadline, so a long transfer may take longer than the read timeout
    // as long as it keeps moving. Chunks "abc", "de" and an empty one give "abcde".
    for (;;) {
      auto next = wait_event(
          [&](const XEvent& e) {
            return e.type == PropertyNotify && e.xproperty.window == window_ && e.xproperty.atom == read_property_ &&
                   e.xproperty.state == PropertyNewValue;
          },
          deadline_from_now());
      if (!next) return std::unexpected(std::string("the clipboard's owner stopped in the middle of a transfer"));
      auto chunk = take_property(type);
      if (!chunk) return chunk;
      if (chunk->empty()) return data;
      data += *chunk;
    }
  }

  // Reads and deletes the read property; 8-bit data only.
  Result take_property(Atom& type) {
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* bytes = nullptr;
    // The length counts 4-byte units, hence the division. True deletes the property once it is
    // read whole, which asks an incremental owner for the next chunk.
    if (XGetWindowProperty(display_, window_, read_property_, 0, LONG_MAX / 4, True, AnyPropertyType, &type, &format,
                           &items, &after, &bytes) != Success)
      return std::unexpected(std::string("the clipboard's answer could not be read"));
    std::string out;
    if (type == incr_) {
      // The size estimate is not needed: chunks follow until an empty one.
    } else if (bytes && format == 8) {
      // Copied by length, so zero bytes in the data survive. A missing or empty property gives an
      // empty string, not an error.
      out.assign(reinterpret_cast<const char*>(bytes), items);
    } else if (bytes && items > 0) {
      XFree(bytes);
      return std::unexpected(std::string("the clipboard's answer is not text"));
    }
    if (bytes) XFree(bytes);
    return out;
  }

  void handle(const XEvent& event) {
    switch (event.type) {
      case SelectionRequest: answer(event.xselectionrequest); break;
      case SelectionClear:
        if (event.xselectionclear.window == window_ && event.xselectionclear.selection == clipboard_) {
          // Another program owns the selection now; reads go to the server again and requests are
          // refused.
          owner_ = false;
          owned_html_.reset();
          owned_text_.reset();
        }
        break;
      case PropertyNotify:
        // Only deletions count. Our own writes to a watched requestor's window raise new-value
        // events as well, and reacting to those would overwrite chunks not yet read.
        if (event.xproperty.state == PropertyDelete) continue_transfer(event.xproperty.window, event.xproperty.atom);
        break;
      default: break;
    }
  }

  // Each request gets a reply. The property stays None, meaning refused, unless a branch below has
  // written the data, and the data is always written before the notification goes out.
  void answer(const XSelectionRequestEvent& request) {
    XSelectionEvent notify{};
    notify.type = SelectionNotify;
    notify.display = display_;
    notify.requestor = request.requestor;
    notify.selection = request.selection;
    notify.target = request.target;
    notify.time = request.time;
    notify.property = None;
    // Obsolete requestors name no property: the target's name is used.
    Atom property = request.property == None ? request.target : request.property;
    // Refuses a request dated before we owned the selection: with owned_at_ 5000, a time of 4990
    // is refused, 5000 is served, and so is CurrentTime.
    bool current = request.time == CurrentTime || request.time >= owned_at_;
    if (owner_ && request.selection == clipboard_ && current) {
      if (request.target == targets_) {
        // Xlib takes 32-bit format data as an array of long, even where long has 64 bits.
        long list[] = {static_cast<long>(targets_), static_cast<long>(timestamp_), static_cast<long>(utf8_),
                       static_cast<long>(text_plain_), static_cast<long>(html_)};
        XChangeProperty(display_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(list), static_cast<int>(std::size(list)));
        notify.property = property;
      } else if (request.target == timestamp_) {
        long time = static_cast<long>(owned_at_);
        XChangeProperty(display_, request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&time), 1);
        notify.property = property;
      } else if (request.target == utf8_ || request.target == text_plain_) {
        send(request.requestor, property, request.target, owned_text_);
        notify.property = property;
      } else if (request.target == html_) {
        send(request.requestor, property, html_, owned_html_);
        notify.property = property;
      }
    }
    // For a large payload this announces only the INCR value; the chunks follow from
    // continue_transfer.
    XSendEvent(display_, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&notify));
    XFlush(display_);
  }

  void send(Window requestor, Atom property, Atom type, const std::shared_ptr<const std::string>& data) {
    if (data->size() <= chunk_) {
      XChangeProperty(display_, requestor, property, type, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(data->data()), static_cast<int>(data->size()));
      return;
    }
    // Too large for one request: announce the size and hand the data out as
    // the requestor deletes each chunk.
    XSelectInput(display_, requestor, PropertyChangeMask);
    long size = static_cast<long>(data->size());
    XChangeProperty(display_, requestor, property, incr_, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&size),
                    1);
    // A repeated request restarts the transfer; an old entry for the same window and property
    // would be found first and send its stale data.
    std::erase_if(transfers_, [&](const Transfer& t) { return t.requestor == requestor && t.property == property; });
    // Starts at offset 0 with nothing sent: the requestor's deletion of the INCR value triggers
    // the first chunk.
    transfers_.push_back({requestor, property, type, data, 0, Clock::now() + std::chrono::seconds(5)});
  }

  // Writes the next chunk after a deletion. With 2500 bytes and a chunk_ of 1000, four deletions
  // bring writes of 1000, 1000, 500 and 0 bytes. Deletions that belong to no transfer, such as
  // those on our own window, end at the lookup.
  void continue_transfer(Window requestor, Atom property) {
    auto it = std::find_if(transfers_.begin(), transfers_.end(),
                           [&](const Transfer& t) { return t.requestor == requestor && t.property == property; });
    if (it == transfers_.end()) return;
    std::size_t left = it->data->size() - it->offset;
    std::size_t n = std::min(left, chunk_);
    XChangeProperty(display_, requestor, property, it->type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(it->data->data() + it->offset), static_cast<int>(n));
    XFlush(display_);
    if (n == 0) {  // the empty chunk that ends the transfer was just written
      // Erased first, since stop_watching counts the transfers that remain.
      transfers_.erase(it);
      stop_watching(requestor);
      return;
    }
    it->offset += n;
    it->deadline = Clock::now() + std::chrono::seconds(5);
  }

  // The event mask covers the whole window, so it is cleared only when no other transfer to that
  // requestor is open.
  void stop_watching(Window requestor) {
    bool still = std::any_of(transfers_.begin(), transfers_.end(),
                             [&](const Transfer& t) { return t.requestor == requestor; });
    if (!still) XSelectInput(display_, requestor, NoEventMask);
  }

  // A requestor that stops deleting (or vanished) gives up its transfer.
  void expire_transfers() {
    auto now = Clock::now();
    std::vector<Window> dropped;
    std::erase_if(transfers_, [&](const Transfer& t) {
      if (t.deadline > now) return false;
      dropped.push_back(t.requestor);
      return true;
    });
    // Done after the erase, because stop_watching walks transfers_, which must not be read while
    // erase_if is moving its elements.
    for (Window w : dropped) stop_watching(w);
    if (!dropped.empty()) XFlush(display_);
  }

  Display* display_;
  X11ClipboardOptions options_;
  Window window_ = None;
  Atom clipboard_, targets_, timestamp_, utf8_, text_plain_, html_, incr_, read_property_, time_property_;
  std::size_t chunk_ = 0;
  int wake_[2] = {-1, -1};
  std::thread thread_;

  // Guards queue_ and stopping_ only.
  std::mutex mutex_;
  std::deque<std::unique_ptr<Request>> queue_;
  bool stopping_ = false;

  // The worker thread's own.
  bool owner_ = false;
  Time owned_at_ = CurrentTime;
  std::shared_ptr<const std::string> owned_html_, owned_text_;
  std::vector<Transfer> transfers_;
};

}  // namespace

// The opened display passes to the X11Clipboard, which closes it. An empty display name counts as
// none.
std::expected<std::unique_ptr<SystemClipboard>, std::string> open_x11_clipboard(X11ClipboardOptions options) {
  const char* name = options.display ? options.display : std::getenv("DISPLAY");
  if (!name || !*name) return std::unexpected(std::string("no X display to hold the clipboard (DISPLAY is not set)"));
  Display* display = XOpenDisplay(name);
  if (!display) return std::unexpected(fmt::format("cannot open the X display {} for the clipboard", name));
  // Must be positive: the worker's deadlines and the guard in submit() are computed from it.
  if (options.read_timeout_ms <= 0) options.read_timeout_ms = 1500;
  return std::make_unique<X11Clipboard>(display, options);
}

}  // namespace k7_gui
