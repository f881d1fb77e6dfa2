/*
 * Carries out one HTTP request per call on libcurl, either collecting the body or passing it to
 * callbacks as it arrives. Both entry points fill a Transfer and go through run, which configures
 * the handles and lets drive_transfer loop until the transfer ends or is stopped; the header and
 * body callbacks record their findings in that same Transfer. A Waker connects another thread to
 * the loop through a flag and a wakeup. LineCutter stands apart from this and turns chunks of
 * bytes into lines.
 */
#include "client/k7_http/http.hpp"

#include <curl/curl.h>
#include <sys/socket.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace k7_http {

void global_init() {
  // Initialised once and never cleaned up: detached threads may still use
  // the library while the process ends.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The flag is set before the wakeup, so the woken loop finds it. The lock is held during the
// wakeup because attach(nullptr) takes it too: the handle cannot be detached and freed while it is
// in use here. With no handle attached, the flag alone is left for run to find.
void Waker::cancel() {
  std::lock_guard lock(mutex_);
  cancelled_ = true;
  if (multi_) curl_multi_wakeup(multi_);
}

void Waker::attach(CURLM* multi) {
  std::lock_guard lock(mutex_);
  multi_ = multi;
}

HeaderList::~HeaderList() { curl_slist_free_all(static_cast<curl_slist*>(list)); }

// On failure curl_slist_append returns null and leaves the old list intact, so `list` is replaced
// only on success and the destructor can still free it. The line's text is copied.
bool HeaderList::add(const std::string& line) {
  auto* next = curl_slist_append(static_cast<curl_slist*>(list), line.c_str());
  if (!next) return false;
  list = next;
  return true;
}

namespace {

// Connections are close-on-exec from their creation, so no program the
// client starts (a URL opener, a dialog) inherits one.
curl_socket_t open_cloexec_socket(void*, curlsocktype, curl_sockaddr* address) {
  const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  return fd < 0 ? CURL_SOCKET_BAD : fd;
}

}  // namespace

// The first option that is refused ends the chain and the caller gives up the request. Redirects
// are not followed, so a 3xx answer reaches the caller as it is. The "*" for NOPROXY matches every
// host, which keeps a proxy named in the environment out of use. NOSIGNAL is needed for use from
// several threads.
bool apply_common_settings(CURL* e, const std::string& url) {
  return curl_easy_setopt(e, CURLOPT_URL, url.c_str()) == CURLE_OK &&
         curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &open_cloexec_socket) == CURLE_OK &&
         curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L) == CURLE_OK &&
         curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
         curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK &&
         curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
         curl_easy_setopt(e, CURLOPT_PROXY, "") == CURLE_OK &&
         curl_easy_setopt(e, CURLOPT_NOPROXY, "*") == CURLE_OK &&
         curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)) == CURLE_OK &&
         curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
         curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
         curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
}

namespace {

// libcurl re-sends a request on a new connection when a reused one dies
// first; a mutation must never reach the peer twice.
int once_only(void* user, char*, char*, int, int) {
  // Called once a connection is ready and before the request goes out. The first call raises the
  // counter from 0 to 1 and passes; a second makes it 2 and aborts the transfer.
  auto* sends = static_cast<int*>(user);
  return ++*sends > 1 ? CURL_PREREQFUNC_ABORT : CURL_PREREQFUNC_OK;
}

}  // namespace

// The counter must start at 0 and outlive the transfer, because libcurl keeps the pointer. A fresh
// connection also avoids starting on a reused one that may already be dead.
bool refuse_second_send(CURL* e, int* counter) {
  return curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L) == CURLE_OK &&
         curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &once_only) == CURLE_OK &&
         curl_easy_setopt(e, CURLOPT_PREREQDATA, counter) == CURLE_OK;
}

// Gives the libcurl result code as an int, or nothing when `stop` ended the loop. Completion is
// looked at first, so a transfer that has finished is reported even if it was cancelled at the
// same moment.
std::optional<int> drive_transfer(CURLM* multi, CURL* e, const std::function<bool()>& stop) {
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) return static_cast<int>(CURLE_FAILED_INIT);
    if (running == 0) {
      int left = 0;
      // Stands if no completion message for this handle is found, so that the absence of one is
      // not taken for success.
      int result = CURLE_RECV_ERROR;
      while (CURLMsg* m = curl_multi_info_read(multi, &left))
        if (m->msg == CURLMSG_DONE && m->easy_handle == e) result = m->data.result;
      return result;
    }
    if (stop && stop()) return std::nullopt;
    // Waits for socket activity or a wakeup, at most 1000 ms. Asking `stop` before it avoids
    // waiting after a cancel; asking after it avoids another round of transfer work.
    curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    if (stop && stop()) return std::nullopt;
  }
}

namespace {

struct Transfer {
  // Both callbacks are borrowed from the caller of stream and must live until run returns. When
  // on_bytes is null the body is collected in `body`, limited by `cap`.
  const HeadCallback* on_head = nullptr;
  const BytesCallback* on_bytes = nullptr;
  std::string body;
  std::uint64_t cap = 0;
  // The callbacks can only tell libcurl to abort, which it reports as a general error. This flag
  // and the next one keep the actual reason for run.
  bool over_cap = false;
  bool stopped_by_caller = false;
  bool head_seen = false;
  long status = 0;
  std::optional<std::string> content_type;
  int sends = 0;
  // Used by on_header to ask for the status; valid only while the handles in run exist.
  CURL* easy = nullptr;
};

std::string_view trim_spaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Only the line is lowered, so `name` must be given in lower case: "Content-Type: a" matches
// "content-type:".
bool ieq_prefix(std::string_view line, std::string_view name) {
  if (line.size() < name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(line[i])) != name[i]) return false;
  return true;
}

// Header lines: a status line starts a new header block (so a 100 answer's
// headers are forgotten); the blank line ends it.
std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t len = size * n;
  std::string_view line(data, len);
  if (line.starts_with("HTTP/")) {
    t->content_type.reset();
  } else if (ieq_prefix(line, "content-type:")) {
    // 13 is the length of "content-type:". From "Content-Type: text/html\r\n" this leaves
    // "text/html".
    t->content_type = std::string(trim_spaces(line.substr(13)));
  } else if (trim_spaces(line).empty()) {
    long status = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    // Interim answers below 200 are passed over, and head_seen keeps the callback to one call.
    // Returning 0 for a nonempty line makes libcurl abort the transfer.
    if (status >= 200 && !t->head_seen) {
      t->head_seen = true;
      t->status = status;
      if (t->on_head && !(*t->on_head)(status, t->content_type)) {
        t->stopped_by_caller = true;
        return 0;
      }
    }
  }
  return len;
}

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t len = size * n;
  if (t->on_bytes) {
    if (!(*t->on_bytes)(std::string_view(data, len))) {
      t->stopped_by_caller = true;
      return 0;
    }
    return len;
  }
  // Tested before appending, so the stored body never exceeds the cap; a body of exactly that size
  // is accepted.
  if (t->body.size() + len > t->cap) {
    t->over_cap = true;
    return 0;
  }
  t->body.append(data, len);
  return len;
}

std::string size_text(std::uint64_t bytes) {
  // Only whole multiples are shown in MiB: 1048576 gives "1 MiB", 1048577 gives "1048577 bytes".
  if (bytes % (1u << 20) == 0) return fmt::format("{} MiB", bytes >> 20);
  return fmt::format("{} bytes", bytes);
}

struct Handles {
  CURL* easy = curl_easy_init();
  CURLM* multi = curl_multi_init();
  Waker* waker = nullptr;
  // The order matters. The waker is detached first, so that no cancel can reach a multi handle
  // about to be freed; then the easy handle leaves the multi handle before either is cleaned up.
  ~Handles() {
    if (waker) waker->attach(nullptr);
    if (multi && easy) curl_multi_remove_handle(multi, easy);
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
  }
};

std::expected<Transfer, std::string> run(const Request& r, Transfer t, Waker* waker) {
  global_init();
  if (waker && waker->cancelled()) return std::unexpected(std::string(kCancelledText));
  Handles h;
  if (!h.easy || !h.multi) return std::unexpected(std::string("Could not start the HTTP request"));
  // From here on the address of `t` is given to libcurl as callback data, so it must stay in place
  // until the transfer is over.
  t.easy = h.easy;
  t.cap = r.max_body;
  HeaderList headers;
  bool ok = true;
  for (const auto& line : r.headers) ok = ok && headers.add(line);
  HeaderList resolve;
  if (r.resolve) ok = ok && resolve.add(*r.resolve);
  char errbuf[CURL_ERROR_SIZE] = {0};
  CURL* e = h.easy;
  ok = ok && apply_common_settings(e, r.url) &&
       curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(r.timeout.count())) == CURLE_OK &&
       curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header) == CURLE_OK &&
       curl_easy_setopt(e, CURLOPT_HEADERDATA, &t) == CURLE_OK &&
       curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body) == CURLE_OK &&
       curl_easy_setopt(e, CURLOPT_WRITEDATA, &t) == CURLE_OK &&
       curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf) == CURLE_OK;
  if (ok && r.connect_timeout.count() > 0)
    ok = curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(r.connect_timeout.count())) == CURLE_OK;
  if (ok && headers.list) ok = curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.list) == CURLE_OK;
  if (ok && resolve.list) ok = curl_easy_setopt(e, CURLOPT_RESOLVE, resolve.list) == CURLE_OK;
  if (ok && !r.ca_file.empty()) ok = curl_easy_setopt(e, CURLOPT_CAINFO, r.ca_file.c_str()) == CURLE_OK;
  if (ok && r.keepalive_idle.count() > 0)
    ok = curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L) == CURLE_OK &&
         curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, static_cast<long>(r.keepalive_idle.count())) == CURLE_OK &&
         curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, static_cast<long>(r.keepalive_interval.count())) == CURLE_OK;
  if (ok && r.method == "GET") {
    ok = curl_easy_setopt(e, CURLOPT_HTTPGET, 1L) == CURLE_OK;
  } else if (ok) {
    // libcurl does not copy the body, so the request must outlive the transfer. The explicit size
    // lets a body contain zero bytes.
    ok = curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size())) == CURLE_OK &&
         curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.body.c_str()) == CURLE_OK && refuse_second_send(e, &t.sends);
    // Replaces just the method word; the body is still sent in the way of a POST.
    if (ok && r.method != "POST") ok = curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str()) == CURLE_OK;
  }
  if (!ok || curl_multi_add_handle(h.multi, e) != CURLM_OK)
    return std::unexpected(std::string("Could not configure the HTTP request"));
  // A cancel that came before this point found no handle to wake, but it set the flag, which the
  // loop reads before its first wait.
  if (waker) {
    h.waker = waker;
    waker->attach(h.multi);
  }
  auto result = drive_transfer(h.multi, e, [&] { return waker && waker->cancelled(); });
  if (!result) return std::unexpected(std::string(kCancelledText));
  const auto code = static_cast<CURLcode>(*result);
  // This and the cap are checked before the code, because a callback that returned 0 makes libcurl
  // report an error. A stop by the caller counts as success.
  if (t.stopped_by_caller) return t;
  if (t.over_cap) return std::unexpected(fmt::format("Response body larger than {}", size_text(t.cap)));
  if (code != CURLE_OK) {
    std::string text = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(code));
    return std::unexpected(std::move(text));
  }
  // The transfer succeeded without a head having been reported, so it is reported now. The
  // callback's answer is ignored, as nothing is left to stop.
  if (!t.head_seen) {
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &t.status);
    t.head_seen = true;
    if (t.on_head) (*t.on_head)(t.status, t.content_type);
  }
  return t;
}

}  // namespace

// An error means that the transfer failed, was cancelled or passed the cap. A status such as 404
// or 500 is an ordinary Response, which the caller must check.
std::expected<Response, std::string> perform(const Request& request, Waker* waker) {
  auto t = run(request, Transfer{}, waker);
  if (!t) return std::unexpected(std::move(t.error()));
  return Response{t->status, std::move(t->content_type), std::move(t->body)};
}

std::expected<void, std::string> stream(const Request& request, const HeadCallback& on_head,
                                        const BytesCallback& on_bytes, Waker* waker) {
  Transfer t;
  t.on_head = &on_head;
  t.on_bytes = &on_bytes;
  auto done = run(request, std::move(t), waker);
  if (!done) return std::unexpected(std::move(done.error()));
  return {};
}

// Keeps an unfinished line in partial_ between calls: "ab\ncd" followed by "e\r\n" delivers "ab"
// and then "cde". It returns false when the callback stops or a line is too long, and the rest of
// `bytes` is then dropped.
bool LineCutter::feed(std::string_view bytes, const std::function<bool(std::string_view)>& line) {
  while (!bytes.empty()) {
    const std::size_t nl = bytes.find('\n');
    if (nl == std::string_view::npos) {
      // Checked while the line is still open, so input without a line feed cannot grow partial_
      // beyond the limit.
      if (partial_.size() + bytes.size() > max_line_) {
        over_cap_ = true;
        return false;
      }
      partial_.append(bytes);
      return true;
    }
    std::string_view text;
    if (partial_.empty()) {
      // A line that lies whole within this chunk is passed on without a copy, so the callback's
      // view is valid only during the call.
      text = bytes.substr(0, nl);
    } else {
      partial_.append(bytes.substr(0, nl));
      text = partial_;
    }
    bytes.remove_prefix(nl + 1);
    // Measured before the carriage returns are cut, so they count towards the limit.
    if (text.size() > max_line_) {
      over_cap_ = true;
      return false;
    }
    while (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    const bool go_on = line(text);
    // Cleared only after the callback, because `text` may be a view into partial_.
    partial_.clear();
    if (!go_on) return false;
  }
  return true;
}

}  // namespace k7_http
