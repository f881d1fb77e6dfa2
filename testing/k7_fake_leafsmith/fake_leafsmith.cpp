/*
 * Serves a scripted imitation of a document tool over loopback TCP, one JSON object per line.
 * start() binds the port, writes a random key to a file and launches an accept thread, which gives
 * each connection its own thread in serve(). That thread cuts the stream into lines, logs each one
 * through record() and has handle() produce the answer, where a matching scripted fault can
 * replace or alter it. Documents, faults, request counts and the log are shared by all connections
 * under one mutex, while authentication belongs to a single connection. stop() only wakes the
 * threads; the destructor joins them. The rest turns scenario files and command lines into
 * options.
 */
#include "testing/k7_fake_leafsmith/fake_leafsmith.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "platform/process.hpp"

namespace k7_fake_leafsmith {

namespace {

using k7_json::JsonRef;
using k7_json::JsonValue;

// 1 MiB, tested in serve() only while the buffer holds no newline, so a line completed by the last
// chunk read can be slightly longer.
constexpr std::size_t kMaxRequestLine = std::size_t{1} << 20;

struct ActionName {
  std::string_view name;
  Fault::Action action;
};
// An action without a row here can't be named in a scenario file. The element count is part of the
// type and must grow with the table.
constexpr std::array<ActionName, 10> kActions = {{
    {"result", Fault::Action::Result},
    {"close", Fault::Action::Close},
    {"not-json", Fault::Action::NotJson},
    {"ok-text", Fault::Action::OkText},
    {"error-object", Fault::Action::ErrorObject},
    {"error-text", Fault::Action::ErrorText},
    {"wrong-id", Fault::Action::WrongId},
    {"silent", Fault::Action::Silent},
    {"long-line", Fault::Action::LongLine},
    {"quit", Fault::Action::Quit},
}};

// The id is echoed as whatever JSON value the request carried: id 7 with a null result gives
// {"id":7,"ok":true,"result":null} and a newline. The wrong-id fault in handle() relies on the id
// coming first, in exactly this spelling.
std::string answer_line(JsonRef id, bool ok, const JsonValue& payload) {
  std::string line = "{\"id\":";
  k7_json::write_json(line, id);
  line += ok ? ",\"ok\":true,\"result\":" : ",\"ok\":false,\"error\":";
  k7_json::write_json(line, payload);
  line += "}\n";
  return line;
}

// Binary mode keeps the bytes as they are; handle() later splits the text at form feeds.
std::expected<std::string, std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(fmt::format("cannot read {}: {}", path, platform::os_error_text(errno)));
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

// What serve() is to do after a request. handle() fills this by position, so the order of the
// members matters: {{}, false, true} means mute. serve() tests quit, then close, then mute, and
// writes the line only if none is set.
struct FakeLeafsmith::Answer {
  std::string line;
  bool close = false;
  bool mute = false;
  bool quit = false;
};

// Strict on purpose of matching: an unknown member or a wrong type fails the whole scenario, so a
// misspelt name can't silently switch a fault off.
std::expected<Scenario, std::string> parse_scenario(std::string_view text) {
  auto v = k7_json::parse_json(text);
  if (!v) return std::unexpected(v.error());
  if (!v->is_object()) return std::unexpected(std::string("a scenario is a JSON object"));
  Scenario s;
  for (const k7_json::JsonMember m : v->members()) {
    const JsonRef value = m.value();
    if (m.key == "listen_after_ms") {
      const auto ms = value.as_unsigned();
      if (!ms || *ms > 600000) return std::unexpected(std::string("listen_after_ms: a number of milliseconds up to 600000"));
      s.listen_after_ms = static_cast<int>(*ms);
    } else if (m.key == "faults" && value.is_array()) {
      for (JsonRef f : value.elements()) {
        if (!f.is_object()) return std::unexpected(std::string("a fault is an object"));
        // The defaults apply to members left out, so an empty object {} is a fault that closes the
        // connection on every request.
        Fault fault;
        for (const k7_json::JsonMember fm : f.members()) {
          const JsonRef fv = fm.value();
          // Each test joins name and type, so a known name with a wrong value falls through to the
          // error at the end. An occurrence of 999999 passes; 1000000 is refused there.
          if (fm.key == "method" && fv.as_string()) fault.method = *fv.as_string();
          else if (fm.key == "text" && fv.as_string()) fault.text = *fv.as_string();
          else if (fm.key == "occurrence" && fv.as_unsigned() && *fv.as_unsigned() < 1000000)
            fault.occurrence = static_cast<int>(*fv.as_unsigned());
          else if (fm.key == "action" && fv.as_string()) {
            const auto it = std::find_if(kActions.begin(), kActions.end(),
                                         [&](const ActionName& a) { return a.name == *fv.as_string(); });
            if (it == kActions.end()) return std::unexpected(fmt::format("unknown fault action {}", *fv.as_string()));
            fault.action = it->action;
          } else {
            return std::unexpected(fmt::format("fault member {}: unknown, or of the wrong type", fm.key));
          }
        }
        s.faults.push_back(std::move(fault));
      }
    } else {
      return std::unexpected(fmt::format("scenario member {}: unknown, or of the wrong type", m.key));
    }
  }
  return s;
}

// Order matters: the port must be bound before the key file can be named after it, and the thread
// starts last because it reads the fields set here without a lock. An early return destroys the
// half-built fake, whose destructor copes with a thread that never started.
std::expected<std::unique_ptr<FakeLeafsmith>, std::string> FakeLeafsmith::start(FakeOptions options) {
  std::unique_ptr<FakeLeafsmith> fake(new FakeLeafsmith());
  fake->options_ = std::move(options);
  fake->faults_ = fake->options_.scenario.faults;
  fake->started_ = std::chrono::steady_clock::now();
  auto bound = platform::tcp_bind_loopback(fake->options_.port);
  if (!bound) return std::unexpected(fmt::format("cannot take port {}: {}", fake->options_.port, bound.error().message()));
  fake->listener_ = std::move(*bound);
  // With port 0 the system picks the number, so it is read back from the socket.
  fake->port_ = platform::socket_local_port(fake->listener_);

  std::array<std::byte, 16> random{};
  auto filled = fake->options_.random ? fake->options_.random(random) : platform::os_random_bytes(random);
  if (!filled) return std::unexpected(filled.error());
  // Two digits per byte, with a leading zero where needed (10 becomes "0a"), so the key is always
  // 32 characters long.
  for (std::byte b : random) fake->key_ += fmt::format("{:02x}", static_cast<unsigned>(b));

  std::error_code ec;
  // The error code isn't looked at: if the directory can't be made, the open below fails and
  // reports it.
  std::filesystem::create_directories(fake->options_.profile, ec);
  const std::filesystem::path key_file = fake->options_.profile / fmt::format("control-key.local-{}", fake->port_);
  // O_NOFOLLOW makes the open fail if the name is a symbolic link. The mode given here counts only
  // when the file is created, so fchmod sets it again for a file left from an earlier run.
  const int fd = ::open(key_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(fmt::format("cannot write {}: {}", key_file.string(), platform::os_error_text(errno)));
  ::fchmod(fd, 0600);
  // The file ends in a newline that key() doesn't have; a reader must strip it before sending the
  // key.
  const std::string content = fake->key_ + "\n";
  // A short write counts as a failure too, and the descriptor is closed before the result is acted
  // on.
  const bool written = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  ::close(fd);
  if (!written) return std::unexpected(fmt::format("cannot write {}", key_file.string()));

  if (fake->options_.log) {
    // Appends, so lines of earlier runs stay, while "seq" starts again at 1 with each fake.
    fake->log_file_ = std::make_unique<std::ofstream>(*fake->options_.log, std::ios::app);
    if (!*fake->log_file_) return std::unexpected(fmt::format("cannot write {}", fake->options_.log->string()));
  }
  // Without a delay, clients can connect as soon as start() returns. With one, accept_loop() does
  // the listening.
  if (fake->options_.scenario.listen_after_ms == 0)
    if (auto l = platform::socket_listen(fake->listener_); !l) return std::unexpected(l.error().message());
  // The raw pointer stays valid when the unique_ptr is moved, and the destructor joins the thread
  // before the object goes.
  fake->acceptor_ = std::thread([f = fake.get()] { f->accept_loop(); });
  return fake;
}

// The acceptor is joined first because it alone adds to threads_; after that the list is final.
// The connection threads are joined without the mutex, since they need it in record() and handle()
// to finish.
FakeLeafsmith::~FakeLeafsmith() {
  stop();
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    threads.swap(threads_);
  }
  for (std::thread& t : threads) t.join();
}

// Shuts the sockets down so that blocked accepts and reads return, but joins nothing, which lets
// serve() call it from a connection thread on a quit fault. The flag is set under the mutex so
// that accept_loop() either sees it or has already put its client in clients_.
void FakeLeafsmith::stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  listener_.shutdown_both();
  for (const auto& c : clients_) c->shutdown_both();
  stopped_cv_.notify_all();
}

// True if the fake has stopped, at once if it had before the call; false if the time ran out.
bool FakeLeafsmith::wait_stopped(double seconds) {
  std::unique_lock lock(mutex_);
  return stopped_cv_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return stopped_.load(); });
}

void FakeLeafsmith::accept_loop() {
  if (const int delay = options_.scenario.listen_after_ms; delay > 0) {
    std::unique_lock lock(mutex_);
    // True means stop() came during the delay, and the thread ends without ever listening. On a
    // timeout the mutex is still held for the listen call, so a stop can't slip in between.
    if (stopped_cv_.wait_for(lock, std::chrono::milliseconds(delay), [&] { return stopped_.load(); })) return;
    if (!platform::socket_listen(listener_)) return;
  }
  for (;;) {
    auto client = platform::tcp_accept(listener_);
    if (!client) return;  // stopped: the listener was shut down
    // Shared between clients_, through which stop() reaches the socket, and the thread that reads
    // from it.
    auto shared = std::make_shared<platform::Socket>(std::move(*client));
    std::lock_guard lock(mutex_);
    // A stop between the accept and the lock has not seen this client, so nothing else would shut
    // it down; it is dropped here.
    if (stopped_) return;
    clients_.push_back(shared);
    const int number = ++connections_;
    threads_.emplace_back([this, shared, number] { serve(shared, number); });
  }
}

// Runs one connection to its end, one request at a time and in order. Bytes after a newline stay
// buffered: "A\nB" handles A and keeps B until its own newline arrives.
void FakeLeafsmith::serve(std::shared_ptr<platform::Socket> client, int client_no) {
  std::string buffered;
  bool authed = false, mute = false;
  std::array<char, 8192> chunk{};
  for (;;) {
    const std::size_t nl = buffered.find('\n');
    if (nl == std::string::npos) {
      if (buffered.size() > kMaxRequestLine) break;
      auto n = platform::socket_read_some(*client, chunk);
      // Ends on a read error or the end of the stream; an unfinished last line is dropped.
      if (!n || *n == 0) break;
      buffered.append(chunk.data(), *n);
      continue;
    }
    const std::string line = buffered.substr(0, nl);
    buffered.erase(0, nl + 1);
    // A silenced connection is still read, but its later requests are neither logged nor counted
    // for faults.
    if (mute) continue;
    auto request = k7_json::parse_json(line);
    JsonValue req = request ? *request : JsonValue::null();
    // Logged before handling, so a request appears even if a fault swallows its answer, and a
    // successful "auth" shows "authenticated" as false. A line that doesn't parse is logged as
    // null and never reaches handle().
    record(client_no, req, authed);
    Answer a = request && request->is_object()
                   ? handle(req, authed)
                   : Answer{answer_line(JsonValue::null(), false, JsonValue::of_string("a request is a JSON object"))};
    // Tested before close, because a quit answer sets both. handle() has released the mutex by
    // now, which stop() needs.
    if (a.quit) {
      stop();
      break;
    }
    if (a.close) break;
    if (a.mute) {
      mute = true;
      continue;
    }
    if (!platform::socket_write_all(*client, a.line)) break;
  }
  // clients_ still holds the socket, so it doesn't close when this thread ends; the shutdown is
  // what tells the peer.
  client->shutdown_both();
}

void FakeLeafsmith::record(int client_no, const JsonValue& request, bool authed) {
  const std::string method(request.get("method").as_string().value_or(""));
  // The key never reaches the log.
  JsonValue params = method == "auth" ? JsonValue::object({{"key", JsonValue::of_string("(hidden)")}})
                                      : request.share(request.get("params"));
  // Taken before the lock, so with several clients "ms" can run slightly out of step with "seq".
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_);
  std::lock_guard lock(mutex_);
  // The number comes from the log's size, so it must be taken under the same lock as the push_back
  // to stay free of gaps and repeats.
  JsonValue entry = JsonValue::object({{"seq", JsonValue::of_unsigned(log_.size() + 1)},
                                       {"client", JsonValue::of_unsigned(static_cast<std::uint64_t>(client_no))},
                                       {"id", request.share(request.get("id"))},
                                       {"method", JsonValue::of_string(method)},
                                       {"params", params},
                                       {"authenticated", JsonValue::of_bool(authed)},
                                       {"ms", JsonValue::of_unsigned(static_cast<std::uint64_t>(ms.count()))}});
  if (log_file_) *log_file_ << k7_json::to_json_text(entry) << std::endl;
  log_.push_back(std::move(entry));
}

// Answers one request: counts it, looks for a fault, then does the real work. The mutex is held
// throughout except while a page is rendered. `authed` is the connection's own flag, changed only
// by "auth".
FakeLeafsmith::Answer FakeLeafsmith::handle(const JsonValue& request, bool& authed) {
  const JsonRef id = request.get("id");
  const std::string method(request.get("method").as_string().value_or(""));
  const JsonRef params = request.get("params");
  auto ok = [&](JsonValue result) { return Answer{answer_line(id, true, result)}; };
  auto fail = [&](std::string text) { return Answer{answer_line(id, false, JsonValue::of_string(text))}; };

  std::unique_lock lock(mutex_);
  // Scripted faults first.
  std::optional<Fault> fault;
  {
    auto it = std::find_if(method_counts_.begin(), method_counts_.end(), [&](const auto& p) { return p.first == method; });
    if (it == method_counts_.end()) it = method_counts_.insert(method_counts_.end(), {method, 0});
    // Counted before any check, so refused and unauthenticated requests count too. After auth,
    // ui.inspect, ui.inspect, nth is 2 and any_nth is 3.
    const int nth = ++it->second;
    int any_nth = 0;
    for (const auto& p : method_counts_) any_nth += p.second;
    // The first match wins, so faults from the scenario come before those from add_fault().
    for (const Fault& f : faults_) {
      const int count = f.method.empty() ? any_nth : nth;
      if ((f.method.empty() || f.method == method) && (f.occurrence == 0 || f.occurrence == count)) {
        fault = f;
        break;
      }
    }
  }
  // All actions but WrongId return here, before any state changes: a scripted result for "auth"
  // leaves the connection unauthenticated.
  if (fault) {
    switch (fault->action) {
      case Fault::Action::Close: return Answer{{}, true};
      case Fault::Action::NotJson: return Answer{"this is not JSON\n"};
      case Fault::Action::OkText: return Answer{"{\"ok\":\"true\"}\n"};
      case Fault::Action::ErrorObject: return Answer{"{\"ok\":false,\"error\":{\"code\":3}}\n"};
      case Fault::Action::ErrorText: return fail(fault->text);
      case Fault::Action::Silent: return Answer{{}, false, true};
      case Fault::Action::LongLine: return Answer{std::string((std::size_t{16} << 20) + 1, 'x') + "\n"};
      case Fault::Action::Quit: return Answer{{}, true, false, true};
      case Fault::Action::Result: {
        // Parsed only when the fault fires, so bad JSON shows up as an error answer, not when the
        // scenario is loaded.
        auto v = k7_json::parse_json(fault->text);
        return v ? ok(*v) : fail("the scripted result is not JSON: " + v.error());
      }
      case Fault::Action::WrongId: break;  // answered below under another id
    }
  }
  const bool wrong_id = fault && fault->action == Fault::Action::WrongId;
  // A lambda, so that every return inside still passes through the id change below. The work is
  // really done under WrongId.
  auto result = [&]() -> Answer {
    if (method == "auth") {
      // Assigned either way: a wrong key also takes away an authentication the connection already
      // had.
      authed = params.get("key").as_string() == std::string_view(key_);
      return authed ? ok(JsonValue::null()) : fail("invalid control key");
    }
    if (!authed) return fail("not authenticated");
    // The pointer leads into documents_, so it holds only while the mutex is held and nothing is
    // added. Null if the id is unknown or not an unsigned number.
    auto find = [&](JsonRef doc) -> const Document* {
      const auto want = doc.as_unsigned();
      for (const Document& d : documents_)
        if (want && d.id == *want) return &d;
      return nullptr;
    };
    if (method == "ui.inspect") {
      std::vector<JsonValue> docs;
      for (const Document& d : documents_)
        docs.push_back(JsonValue::object({{"id", JsonValue::of_unsigned(d.id)},
                                          {"path", JsonValue::of_string(d.path)},
                                          {"active", JsonValue::of_bool(active_ == d.id)}}));
      return ok(JsonValue::object({{"documents", JsonValue::array(std::move(docs))}}));
    }
    if (method == "engine.execute") {
      if (params.get("command").as_string() != std::string_view("file.open"))
        return fail("unknown command");
      const auto path = params.get("params").get("path").as_string();
      if (!path) return fail("file.open needs a path");
      std::error_code ec;
      if (!std::filesystem::is_regular_file(std::string(*path), ec)) return fail(fmt::format("cannot open {}", *path));
      // Paths are compared as text: opening the same one again activates the existing document,
      // but "a.txt" and "./a.txt" become two.
      for (const Document& d : documents_)
        if (d.path == *path) {
          active_ = d.id;
          return ok(JsonValue::object({{"id", JsonValue::of_unsigned(d.id)}}));
        }
      documents_.push_back({next_id_++, std::string(*path)});
      active_ = documents_.back().id;
      return ok(JsonValue::object({{"id", JsonValue::of_unsigned(documents_.back().id)}}));
    }
    if (method == "view.switchWindows") {
      const Document* d = find(params.get("id"));
      if (!d) return fail("no such document");
      active_ = d->id;
      return ok(JsonValue::null());
    }
    if (method == "ui.focus") return ok(JsonValue::null());
    if (method == "document.inspect" || method == "ui.render") {
      const Document* d = find(params.get("doc"));
      if (!d) return fail("no such document");
      const std::string path = d->path;
      auto text = read_file(path);
      if (!text) return fail(text.error());
      std::vector<std::string_view> pages;
      // Form feeds separate pages: "a\fb" has two, an empty file has one, and a form feed at the
      // end adds an empty page. The views point into `text`.
      for (std::size_t start = 0;;) {
        const std::size_t ff = text->find('\f', start);
        pages.push_back(std::string_view(*text).substr(start, ff == std::string::npos ? std::string::npos : ff - start));
        if (ff == std::string::npos) break;
        start = ff + 1;
      }
      if (method == "document.inspect") {
        std::error_code ec;
        const auto when = std::filesystem::last_write_time(path, ec);
        // Derived from size and modification time, not content, so it changes when either does.
        const std::uint64_t revision =
            std::hash<std::string>{}(fmt::format("{}:{}", text->size(), when.time_since_epoch().count()));
        return ok(JsonValue::object({{"pages", JsonValue::of_unsigned(pages.size())},
                                     {"revision", JsonValue::of_unsigned(revision)}}));
      }
      const auto out = params.get("path").as_string();
      const auto page = params.get("page").as_unsigned();
      if (!out) return fail("ui.render needs a path");
      // Pages count from 1, hence the -1 at the lookup below.
      if (!page || *page < 1 || *page > pages.size()) return fail("no such page");
      const int w = options_.page_width, h = options_.page_height;
      const std::string page_text(pages[*page - 1]);
      const std::string out_path(*out);
      lock.unlock();  // rendering takes a while; other clients go on
      const auto render_start = std::chrono::steady_clock::now();
      const std::string png = render_page_png(page_text, *page, w, h);
      std::ofstream file(out_path, std::ios::binary | std::ios::trunc);
      file << png;
      file.close();
      // Atomic because the mutex isn't held here; failed writes add their time as well.
      render_us_ += std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - render_start).count();
      lock.lock();
      // Tested after the close, so a failed open, write or final flush is all reported.
      if (!file) return fail(fmt::format("cannot write {}", out_path));
      return ok(JsonValue::null());
    }
    return fail(fmt::format("unknown method {}", method));
  }();
  // Id 7 becomes 1007; an id that is no unsigned number becomes 1000. Only the start of the line
  // is replaced, and only if it matches what answer_line() wrote.
  if (wrong_id) {
    const std::uint64_t other = id.as_unsigned().value_or(0) + 1000;
    std::string line = result.line;
    const std::string old = "{\"id\":" + k7_json::to_json_text(id);
    if (line.starts_with(old)) line = fmt::format("{{\"id\":{}", other) + line.substr(old.size());
    result.line = line;
  }
  return result;
}

// Counts are not reset: `occurrence` still refers to requests since the fake started, so a number
// already passed won't match.
void FakeLeafsmith::add_fault(Fault fault) {
  std::lock_guard lock(mutex_);
  faults_.push_back(std::move(fault));
}

// Unlike "file.open", neither checks that the file exists nor looks for the same path, so a second
// call adds a second document.
std::uint64_t FakeLeafsmith::open_document(const std::string& path) {
  std::lock_guard lock(mutex_);
  documents_.push_back({next_id_++, path});
  active_ = documents_.back().id;
  return documents_.back().id;
}

// The id isn't checked: with an unknown one, active() returns it but "ui.inspect" marks no
// document as active.
void FakeLeafsmith::set_active(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  active_ = id;
}

std::vector<Document> FakeLeafsmith::documents() const {
  std::lock_guard lock(mutex_);
  return documents_;
}

std::optional<std::uint64_t> FakeLeafsmith::active() const {
  std::lock_guard lock(mutex_);
  return active_;
}

// Returns a copy, which the caller can walk through while requests go on being logged.
std::vector<JsonValue> FakeLeafsmith::log() const {
  std::lock_guard lock(mutex_);
  return log_;
}

std::vector<std::string> FakeLeafsmith::methods() const {
  std::vector<std::string> out;
  // log() takes the mutex itself, so it must not be held here: std::mutex is not recursive.
  for (const JsonValue& e : log()) out.emplace_back(e.get("method").as_string().value_or(""));
  return out;
}

// Reads from left to right and stops at the first error or -h. A repeated option overrides the
// earlier one. The error value is the exit code.
std::expected<FakeOptions, int> parse_program_args(const std::vector<std::string>& args, std::ostream& out,
                                                   std::ostream& err, const char* profile_env) {
  static constexpr std::string_view kUsage =
      "usage: k7-fake-leafsmith [--port N] [--profile DIR] [--scenario FILE] [--log FILE]\n"
      "  --port N (also --control N): the control port, 7987 by default, 0 for a free one\n"
      "  --profile DIR: where the control key is written (default: $LEAFSMITH_PROFILE_DIR)\n"
      "  --scenario FILE: scripted faults (see the README)\n"
      "  --log FILE: the request log, one JSON object per line\n";
  FakeOptions o;
  bool have_profile = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-h" || a == "--help") {
      out << kUsage;
      return std::unexpected(0);
    }
    const bool takes_value = a == "--port" || a == "--control" || a == "--profile" || a == "--scenario" || a == "--log";
    if (!takes_value || i + 1 >= args.size()) {
      err << (takes_value ? fmt::format("k7-fake-leafsmith: {} needs a value\n", a)
                          : fmt::format("k7-fake-leafsmith: unknown argument {}\n", a))
          << kUsage;
      return std::unexpected(2);
    }
    // Taken as it stands, even if it looks like an option: "--port --log" fails as a bad port.
    const std::string& v = args[++i];
    if (a == "--port" || a == "--control") {
      unsigned port = 0;
      const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), port);
      // The whole text must be a number: "80x" stops at the x, an empty value and "-1" don't
      // parse, and 70000 is over the limit.
      if (ec != std::errc() || end != v.data() + v.size() || port > 65535) {
        err << "k7-fake-leafsmith: not a port: " << v << "\n";
        return std::unexpected(2);
      }
      o.port = static_cast<std::uint16_t>(port);
    } else if (a == "--profile") {
      o.profile = v;
      have_profile = true;
    } else if (a == "--log") {
      o.log = v;
    } else {
      // Loaded during parsing, so a bad scenario ends with code 2 before any port is taken.
      auto text = read_file(v);
      auto scenario = text ? parse_scenario(*text) : std::unexpected(text.error());
      if (!scenario) {
        err << "k7-fake-leafsmith: scenario " << v << ": " << scenario.error() << "\n";
        return std::unexpected(2);
      }
      o.scenario = std::move(*scenario);
    }
  }
  // The environment counts only without --profile, and an empty variable is treated as unset.
  if (!have_profile) {
    if (!profile_env || !*profile_env) {
      err << "k7-fake-leafsmith: give --profile DIR or set LEAFSMITH_PROFILE_DIR\n" << kUsage;
      return std::unexpected(2);
    }
    o.profile = profile_env;
  }
  return o;
}

}  // namespace k7_fake_leafsmith
