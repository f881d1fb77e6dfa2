/*
 * Makes the HTTP calls to the engine through libcurl and turns the results into JSON values,
 * stream outcomes or error texts. The configured endpoint is parsed strictly, and
 * engine_request_headers builds the URL and headers from it. engine_request and engine_stream_get
 * then borrow a slot, set up its easy handle, run it in drive_transfer and give the slot back on
 * every way out. Threads share one HttpShared, whose mutex guards the slot lists and whose atomic
 * flag ends waiting transfers. After engine_client_shutdown no slot is handed out again.
 */
#include "client/k7_engine/request.hpp"

#include <curl/curl.h>
#include <sys/socket.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <set>
#include <unordered_set>

#include "client/k7_engine/json_read.hpp"
#include "client/k7_engine/percent_encode.hpp"

namespace k7_engine {

using k7_json::JsonValue;

namespace {

constexpr std::string_view kSchemeText = "Engine endpoint must be an explicit HTTP(S) loopback origin";
constexpr std::string_view kHostPortText =
    "Engine endpoint must have an explicit loopback host and port, without path/query/credentials";
constexpr std::string_view kPasswordText =
    "Explicit nonempty Engine password required (no control characters)";
constexpr std::string_view kDirectoryText =
    "Explicit absolute Engine directory required (no control characters)";
constexpr std::string_view kCancelledText = "Engine request cancelled by Shutdown";
constexpr std::string_view kConfigureText = "Could not configure Engine request";

// The parts of a valid endpoint.
struct Endpoint {
  bool https = false;
  std::string_view host;  // as written: 127.0.0.1, localhost or [::1]
  unsigned port = 0;
};

std::expected<Endpoint, std::string_view> parse_endpoint(std::string_view endpoint) {
  Endpoint ep;
  std::string_view rest;
  if (endpoint.size() > 6 && endpoint.starts_with("http://")) {
    rest = endpoint.substr(7);
  } else if (endpoint.size() > 7 && endpoint.starts_with("https://")) {
    ep.https = true;
    rest = endpoint.substr(8);
  } else {
    return std::unexpected(kSchemeText);
  }
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  for (std::string_view host : {"127.0.0.1", "localhost", "[::1]"}) {
    // The colon has to follow the host directly, so "localhost.example:80" is not taken for
    // localhost and "localhost" without a port is refused.
    if (rest.size() > host.size() && rest.starts_with(host) && rest[host.size()] == ':') {
      ep.host = host;
      rest.remove_prefix(host.size() + 1);
      break;
    }
  }
  if (ep.host.empty()) return std::unexpected(kHostPortText);
  // One leading plus is accepted, so "+8080" reads as 8080; a plus alone leaves nothing and fails
  // the next check.
  if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
  if (rest.empty()) return std::unexpected(kHostPortText);
  // Leading zeros are allowed, "0080" giving 80. The range is tested after each digit: 65536 is
  // refused at its last one, where 6553 * 10 + 6 passes the limit.
  unsigned value = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return std::unexpected(kHostPortText);
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 65535) return std::unexpected(kHostPortText);  // stops before any overflow
  }
  if (value == 0) return std::unexpected(kHostPortText);
  ep.port = value;
  return ep;
}

// Decodes UTF-8 and reports whether every code point is free of controls
// (U+0000..U+001F, U+007F..U+009F). Invalid UTF-8 counts as not clean.
bool clean_text(std::string_view text) {
  // This has to come first: the decoding below trusts the lead byte and reads the following bytes
  // without a bounds check.
  if (!k7_json::is_valid_utf8(text)) return false;
  for (std::size_t i = 0; i < text.size();) {
    auto b = static_cast<unsigned char>(text[i]);
    char32_t cp;
    std::size_t len;
    if (b < 0x80) { cp = b; len = 1; }
    else if (b < 0xE0) { cp = b & 0x1F; len = 2; }
    else if (b < 0xF0) { cp = b & 0x0F; len = 3; }
    else { cp = b & 0x07; len = 4; }
    // Each continuation byte adds six bits. U+0085 arrives as C2 85: the lead leaves 2, then 2 *
    // 64 + 5 = 133, which falls in the refused range 127 to 159.
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    if (cp < 32 || (cp >= 127 && cp <= 159)) return false;
    i += len;
  }
  return true;
}

bool is_sep(char c) { return c == '\\' || c == '/'; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

PathStyle native_path_style() {
#ifdef _WIN32
  return PathStyle::Windows;
#else
  return PathStyle::Posix;
#endif
}

// In Windows style "C:\work" and "C:/work" pass, while "C:work" depends on the drive's current
// directory and "\work" on the current drive, so both are refused. The style is a parameter, so
// either set of rules can be applied on any platform.
bool is_absolute_directory(std::string_view path, PathStyle style) {
  if (style == PathStyle::Posix) return path.starts_with('/');
  if (path.size() >= 3 && is_letter(path[0]) && path[1] == ':' && is_sep(path[2])) return true;
  // UNC (\\server\share) and device (\\?\..., \\.\...) prefixes.
  if (path.size() >= 3 && is_sep(path[0]) && is_sep(path[1]) && !is_sep(path[2])) return true;
  return false;
}

// The first failing field decides the text, in the order endpoint, password, directory. The texts
// are fixed and do not quote the rejected value.
std::expected<void, std::string> validate_engine_config(const EngineConfig& config, PathStyle style) {
  if (auto ep = parse_endpoint(config.endpoint); !ep) return std::unexpected(std::string(ep.error()));
  if (config.password.empty() || !clean_text(config.password))
    return std::unexpected(std::string(kPasswordText));
  if (!is_absolute_directory(config.directory, style) || !clean_text(config.directory))
    return std::unexpected(std::string(kDirectoryText));
  return {};
}

// ---------------------------------------------------------------------------
// Text helpers

std::string base64_encode(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four characters for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The casts to unsigned char keep bytes from 0x80 upwards from being sign-extended over the
    // neighbouring bits.
    std::uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) |
                      (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                      static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One byte left over gives two characters and "==", two give three characters and "=". For "M"
  // (0x4D) the shifted value is 0x4D0000, whose top six-bit groups are 19 and 16, hence "TQ==".
  if (std::size_t left = bytes.size() - i; left > 0) {
    std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
    if (left == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += left == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string hex_lower(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (auto b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// An empty id is an error because it would leave two slashes in a row and shift the meaning of the
// path. The two dot names are spelled out because a bare ".." would name the parent path.
std::expected<std::string, std::string> path_segment(std::string_view id) {
  if (id.empty()) return std::unexpected(std::string(kConfigureText));
  if (id == ".") return std::string("%2E");
  if (id == "..") return std::string("%2E%2E");
  return percent_encode(id);
}

std::string redact_password(std::string_view text, std::string_view password) {
  // An empty form would match at every position without moving i forward, so the loop below would
  // never end.
  if (password.empty()) return std::string(text);
  // The password can show up in a text as itself, percent-encoded as in a URL, or inside the Basic
  // credential that engine_request_headers sends. The third form has to be built exactly as it is
  // there.
  std::vector<std::string> forms{std::string(password), percent_encode(password),
                                 base64_encode(std::string("larkspur:").append(password))};
  // Longest first, so that a form which begins with another is replaced whole. With the password
  // "a%" and its encoded form "a%25", trying the short one first would turn "a%25" into
  // "[redacted]25".
  std::sort(forms.begin(), forms.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  forms.erase(std::unique(forms.begin(), forms.end()), forms.end());
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    bool hit = false;
    for (const auto& f : forms) {
      // compare shortens the range at the end of the text, so a form longer than what is left
      // simply does not match.
      if (text.compare(i, f.size(), f) == 0) {
        out += "[redacted]";
        i += f.size();
        hit = true;
        break;
      }
    }
    if (!hit) out += text[i++];
  }
  return out;
}

// ---------------------------------------------------------------------------
// Client

namespace detail {

// One connection cache with its transfer handle. A slot serves one request
// at a time; idle slots wait in the pool, most recently used on top, so a
// thread making requests one after another keeps its connection.
struct Slot {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  // The checks matter when acquire drops a slot of which only one handle could be created. The
  // easy handle goes first, as libcurl wants transfers cleaned up before their multi handle.
  ~Slot() {
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
  }
};

struct HttpShared {
  explicit HttpShared(const EngineOptions& o) : options(o) {}
  EngineOptions options;
  // Written under the mutex but read without it by running transfers, hence atomic. close sets it
  // and nothing here clears it, so a client that was shut down stays that way.
  std::atomic<bool> shutdown{false};
  std::mutex mutex;
  std::vector<std::unique_ptr<Slot>> idle;  // guarded by mutex
  // Slots on loan, kept as plain pointers so that close can wake them; the request that borrowed a
  // slot owns it until release.
  std::set<Slot*> active;                   // guarded by mutex

  // A slot for one request, or null once shut down.
  std::unique_ptr<Slot> acquire() {
    std::lock_guard lock(mutex);
    // Tested under the mutex that close also holds, so a slot is either in active when close walks
    // the set or is refused here; none slips through unwoken.
    if (shutdown.load()) return nullptr;
    std::unique_ptr<Slot> slot;
    if (!idle.empty()) {
      slot = std::move(idle.back());
      idle.pop_back();
    } else {
      slot = std::make_unique<Slot>();
      slot->multi = curl_multi_init();
      slot->easy = curl_easy_init();
      // Callers also get null when a handle cannot be created, and look at the shutdown flag to
      // tell the two cases apart.
      if (!slot->multi || !slot->easy) return nullptr;
    }
    active.insert(slot.get());
    return slot;
  }

  void release(std::unique_ptr<Slot> slot) {
    // Declared before the lock and therefore destroyed after it is released, so closing
    // connections does not hold up other threads.
    std::unique_ptr<Slot> dropped;
    std::lock_guard lock(mutex);
    // The slot leaves active before it can be destroyed, and under the mutex, so close never wakes
    // a multi handle that is gone.
    active.erase(slot.get());
    if (shutdown.load()) dropped = std::move(slot);  // no pooling after shutdown
    else idle.push_back(std::move(slot));
  }

  void close() {
    // Idle slots are moved here and freed once the inner block has let go of the mutex. Active
    // ones are only woken; their own requests still use them and hand them to release, which then
    // drops them.
    std::vector<std::unique_ptr<Slot>> dropped;
    {
      std::lock_guard lock(mutex);
      shutdown.store(true);
      dropped.swap(idle);
      for (Slot* s : active) curl_multi_wakeup(s->multi);
    }
  }
};

}  // namespace detail

// A client without shared state counts as shut down, so requests made through it end as cancelled.
bool EngineHttpClient::shut_down() const { return !shared_ || shared_->shutdown.load(); }

const EngineOptions& EngineHttpClient::options() const {
  // Static, so that the returned reference stays valid for a client without shared state.
  static const EngineOptions defaults;
  return shared_ ? shared_->options : defaults;
}

EngineHttpClient build_http_agent(const EngineOptions& options) {
  static std::once_flag once;
  // Initialised once and never cleaned up: detached threads may still use
  // the library while the process ends.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  return EngineHttpClient(std::make_shared<detail::HttpShared>(options));
}

// Does not wait for running requests, so slots may still be in use when this returns. A client
// without shared state is left alone.
void engine_client_shutdown(const EngineHttpClient& client) {
  if (auto* s = client.shared()) s->close();
}

// ---------------------------------------------------------------------------
// Requests

std::expected<PreparedRequest, std::string> engine_request_headers(const EngineConfig& config,
                                                                    std::string_view method,
                                                                    std::string_view path) {
  // Counted before the endpoint is checked, so a request that fails here is included. Relaxed
  // order is enough, as no other data depends on the counter.
  ENGINE_HTTP_REQUESTS.fetch_add(1, std::memory_order_relaxed);
  auto ep = parse_endpoint(config.endpoint);
  if (!ep) return std::unexpected(std::string(kConfigureText));
  PreparedRequest req;
  req.method = std::string(method);
  std::string_view host = ep->host;
  if (host == "localhost") {
    if (ep->https) req.resolve = fmt::format("localhost:{}:127.0.0.1", ep->port);
    else host = "127.0.0.1";
  }
  req.url = fmt::format("{}://{}:{}{}", ep->https ? "https" : "http", host, ep->port, path);
  req.headers.push_back("Authorization: Basic " +
                        base64_encode(std::string("larkspur:").append(config.password)));
  req.headers.push_back("X-Larkspur-Directory: " + percent_encode(config.directory));
  return req;
}

namespace {

// What the callbacks of one request share with engine_request. It lives on that function's stack,
// and curl holds a pointer to it for as long as the transfer runs.
struct Transfer {
  std::string body;
  std::uint64_t cap = 0;
  bool over_cap = false;
  int sends = 0;
};

// Engine connections are close-on-exec from their creation, so no program
// the client starts (a URL opener, a dialog) inherits one.
curl_socket_t open_cloexec_socket(void*, curlsocktype, curl_sockaddr* address) {
  const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  return fd < 0 ? CURL_SOCKET_BAD : fd;
}

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t len = size * n;
  // Tested before appending, so the body never grows past the cap: with a cap of 10 and 6 bytes
  // held, 4 more fit and 5 abort. This also covers answers that do not announce their length; the
  // flag tells this abort from other write errors.
  if (t->body.size() + len > t->cap) {
    t->over_cap = true;
    return 0;  // a short count aborts the transfer
  }
  t->body.append(data, len);
  return len;
}

// Refuses a second send within one transfer: libcurl re-sends a request on
// a new connection when a reused one dies first, and a mutation must never
// reach the engine twice.
int once_only(void* user, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(user);
  return ++t->sends > 1 ? CURL_PREREQFUNC_ABORT : CURL_PREREQFUNC_OK;
}

// Whole multiples of 1,048,576 are shown in MiB, so 8,388,608 reads "8 MiB" while 1,500,000 reads
// "1500000 bytes".
std::string size_text(std::uint64_t bytes) {
  if (bytes % (1u << 20) == 0) return fmt::format("{} MiB", bytes >> 20);
  return fmt::format("{} bytes", bytes);
}

// Statuses taken as a definite refusal, which sets the error's rejected flag. Others, such as 429
// or 500, leave it false.
bool is_rejecting_status(long status) {
  return status == 400 || status == 401 || status == 403 || status == 404 || status == 409 ||
         status == 422;
}

// Owns a curl string list. curl keeps only the pointer when the list is set as an option, so the
// object has to outlive the transfer.
struct CurlList {
  curl_slist* list = nullptr;
  ~CurlList() { curl_slist_free_all(list); }
  bool add(const std::string& line) {
    // On failure curl returns null and leaves the old list as it was, so list is replaced only on
    // success and the destructor can still free it.
    auto* next = curl_slist_append(list, line.c_str());
    if (!next) return false;
    list = next;
    return true;
  }
};

EngineRequestError failure(std::string message, bool rejected = false) {
  return EngineRequestError{std::move(message), rejected};
}


// Drives the one transfer `e` on `multi` until it ends. With `cancellable`,
// a set shutdown flag ends it at once (engine_client_shutdown wakes the poll
// with curl_multi_wakeup); the transfer's own result is then meaningless.
struct TransferEnd {
  CURLcode result = CURLE_OK;
  bool cancelled = false;
};

TransferEnd drive_transfer(CURLM* multi, CURL* e, const std::atomic<bool>& shutdown, bool cancellable) {
  TransferEnd end;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      end.result = CURLE_FAILED_INIT;
      return end;
    }
    if (running == 0) {
      int left = 0;
      // Stands unless the loop finds the completion message for this handle, so a transfer that
      // ends without one counts as failed.
      end.result = CURLE_RECV_ERROR;
      while (CURLMsg* m = curl_multi_info_read(multi, &left))
        if (m->msg == CURLMSG_DONE && m->easy_handle == e) end.result = m->data.result;
      return end;
    }
    // Looked at only after a finished transfer has returned above, so a completed answer is not
    // thrown away by a late shutdown. Testing before the poll avoids a needless wait, and testing
    // after it acts on the wake-up without another round.
    if (cancellable && shutdown.load()) break;
    // Sleeps for at most a second, so the flag is noticed even without a wake-up. For a transfer
    // that may not be cancelled, waking only leads to another round.
    curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    if (cancellable && shutdown.load()) break;
  }
  end.cancelled = true;
  return end;
}

}  // namespace

std::expected<JsonValue, EngineRequestError> engine_request(const EngineConfig& config,
                                                            std::string_view method,
                                                            std::string_view path,
                                                            const std::optional<JsonValue>& body,
                                                            const EngineHttpClient& client) {
  auto* shared = client.shared();
  if (!shared || shared->shutdown.load()) return std::unexpected(failure(std::string(kCancelledText)));
  const EngineOptions& opt = shared->options;

  auto prepared = engine_request_headers(config, method, path);
  if (!prepared) return std::unexpected(failure(prepared.error()));
  const bool is_get = method == "GET";
  if (!is_get && method != "POST" && method != "PATCH" && method != "DELETE")
    return std::unexpected(failure(std::string(kConfigureText)));

  CurlList headers;
  bool ok = true;
  for (const auto& h : prepared->headers) ok = ok && headers.add(h);
  // "/message" may stand anywhere in the path, while "/inbox" has to end it: "/inbox?limit=5"
  // would not get the header.
  if (is_get && (path.find("/message") != std::string_view::npos || path.ends_with("/inbox")))
    ok = ok && headers.add("X-Larkspur-Capabilities: experimental-media-uri");
  std::string payload;
  if (body) {
    payload = k7_json::to_json_text(*body);
    ok = ok && headers.add("Content-Type: application/json");
  } else if (!is_get) {
    // A name with nothing after the colon tells curl to leave out the header it would add itself.
    ok = ok && headers.add("Content-Type:");  // curl adds a form type to empty bodies
  }
  ok = ok && headers.add("Expect:");  // and "Expect: 100-continue" to large ones
  if (!ok) return std::unexpected(failure(std::string(kConfigureText)));
  CurlList resolve;
  if (prepared->resolve && !resolve.add(*prepared->resolve))
    return std::unexpected(failure(std::string(kConfigureText)));

  auto slot = shared->acquire();
  if (!slot) {
    if (shared->shutdown.load()) return std::unexpected(failure(std::string(kCancelledText)));
    return std::unexpected(failure(std::string(kConfigureText)));
  }
  // Gives the slot back on every return below, including the early ones for failed options.
  // Without it the slot would stay in active as a dangling pointer.
  struct Return {
    detail::HttpShared* shared;
    std::unique_ptr<detail::Slot>& slot;
    ~Return() { shared->release(std::move(slot)); }
  } give_back{shared, slot};

  Transfer t;
  t.cap = opt.caps.max_body_bytes;
  char errbuf[CURL_ERROR_SIZE] = {};
  CURL* e = slot->easy;
  // A pooled handle still carries the options of its last request, among them pointers into that
  // call's stack. The reset clears them but keeps the open connections.
  curl_easy_reset(e);
  // Rounded up to whole seconds, the unit curl takes here: 1500 ms gives (1500 + 999) / 1000 = 2.
  // The option below raises 0 to 1.
  const long idle_s = static_cast<long>((opt.timings.idle_age.count() + 999) / 1000);
  // The chain stops at the first option that curl refuses, and nothing is sent then. PATH_AS_IS
  // keeps curl from folding dot segments, NOPROXY "*" bypasses proxies for every host, and
  // NOSIGNAL is needed because requests run on several threads. Redirects are not followed, so a
  // 3xx status ends as an error further down. MAXFILESIZE_LARGE refuses an answer whose announced
  // length is over the cap.
  bool set_ok =
      curl_easy_setopt(e, CURLOPT_URL, prepared->url.c_str()) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &open_cloexec_socket) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_PROXY, "") == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_NOPROXY, "*") == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(opt.timings.request_timeout.count())) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(opt.timings.connect_timeout.count())) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, std::max(idle_s, 1L)) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.list) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_WRITEDATA, &t) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(t.cap)) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
  if (set_ok && resolve.list) set_ok = curl_easy_setopt(e, CURLOPT_RESOLVE, resolve.list) == CURLE_OK;
  if (set_ok && !opt.ca_file.empty())
    set_ok = curl_easy_setopt(e, CURLOPT_CAINFO, opt.ca_file.c_str()) == CURLE_OK;
  if (set_ok && is_get) {
    set_ok = curl_easy_setopt(e, CURLOPT_HTTPGET, 1L) == CURLE_OK;
  } else if (set_ok) {
    // curl keeps a pointer to the payload, not a copy, so the string has to live until the
    // transfer ends. The fresh connection avoids the re-send that follows a dead reused one;
    // once_only stops any that remains and keeps the count that not_sent relies on.
    set_ok = curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size())) == CURLE_OK &&
             curl_easy_setopt(e, CURLOPT_POSTFIELDS, payload.c_str()) == CURLE_OK &&
             curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L) == CURLE_OK &&
             curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &once_only) == CURLE_OK &&
             curl_easy_setopt(e, CURLOPT_PREREQDATA, &t) == CURLE_OK;
    // POSTFIELDS has already made this a POST. CUSTOMREQUEST changes just the method word, so
    // PATCH and DELETE share the same body handling.
    if (set_ok && method != "POST") {
      std::string m(method);
      set_ok = curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, m.c_str()) == CURLE_OK;  // copied by curl
    }
  }
  if (!set_ok) return std::unexpected(failure(std::string(kConfigureText)));

  // Run the transfer on the slot's multi handle so that shutdown can wake
  // the wait. GETs end at once on shutdown; other methods run to their end.
  if (curl_multi_add_handle(slot->multi, e) != CURLM_OK)
    return std::unexpected(failure(std::string(kConfigureText)));
  const auto [result, cancelled] = drive_transfer(slot->multi, e, shared->shutdown, is_get);
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  // The handle has to be detached before the slot goes back, since the next request adds it again.
  // The status stays 0 when no response arrived.
  curl_multi_remove_handle(slot->multi, e);

  // Only a GET gets here, because the other methods are driven without cancellation.
  if (cancelled) return std::unexpected(failure(std::string(kCancelledText)));
  if (result != CURLE_OK) {
    // A mutation whose transfer never reached its send (the guard above
    // counts each one) is known not to have reached the engine.
    const bool unsent = !is_get && t.sends == 0;
    auto fail = [&](std::string text) {
      EngineRequestError f = failure(std::move(text));
      f.not_sent = unsent;
      return std::unexpected(std::move(f));
    };
    // A transfer that fails during shutdown is reported as cancelled whatever curl's reason was,
    // and a mutation keeps its not_sent mark.
    if (shared->shutdown.load()) return fail(std::string(kCancelledText));
    // The first test is on_body's own count, the second curl's check of the length; both give the
    // same text.
    if (t.over_cap || result == CURLE_FILESIZE_EXCEEDED)
      return fail(fmt::format("Engine HTTP transport failed (response body larger than {})", size_text(t.cap)));
    // The buffer holds the more specific message but may stay empty, in which case curl's general
    // text for the code is used.
    std::string why = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(result));
    while (!why.empty() && (why.back() == '\n' || why.back() == '\r')) why.pop_back();
    return fail(fmt::format("Engine HTTP transport failed ({})", why));
  }
  if (status < 200 || status > 299) {
    // The query is left out of the text: "/api/fs/find?query=x" is reported as "/api/fs/find".
    // Without a question mark, find gives npos and the whole path is kept.
    auto bare = path.substr(0, path.find('?'));
    return std::unexpected(failure(fmt::format("Engine HTTP {} for {} {}", status, method, bare),
                                   is_rejecting_status(status)));
  }
  if (status == 204 && t.body.empty()) return JsonValue::null();
  k7_json::ParseLimits limits;
  // Follows the body cap, so a body that on_body let through is not refused for its size; the
  // parser gets a limit of at least one byte.
  limits.max_bytes = static_cast<std::size_t>(std::max<std::uint64_t>(t.cap, 1));
  auto parsed = k7_json::parse_json(t.body, limits);
  if (!parsed) return std::unexpected(failure("Invalid Engine JSON response"));
  return std::move(*parsed);
}

// Gathers the "data" items of all pages by following the "next" cursor, one GET after another. The
// result is all or nothing: an error on a later page discards the items read so far.
std::expected<std::vector<JsonValue>, std::string> engine_paginate(const EngineConfig& config,
                                                                   std::string_view first_path,
                                                                   std::string_view next_prefix,
                                                                   const EngineHttpClient& client) {
  const EngineOptions& opt = client.options();
  std::vector<JsonValue> items;
  std::unordered_set<std::string> seen;
  std::string path(first_path);
  for (std::size_t pages = 0;; ) {
    // With a limit of 3 the fourth page is refused before it is requested, while a list that ends
    // on its third page has already returned below.
    if (pages == opt.caps.max_pages)
      return std::unexpected(
          fmt::format("Engine HTTP transport failed (more than {} pages)", opt.caps.max_pages));
    const auto started = opt.clock->now();
    auto answer = engine_request(config, "GET", path, std::nullopt, client);
    if (!answer) return std::unexpected(std::move(answer.error().message));
    ++pages;
    auto data = json_array_field(*answer, "data");
    if (!data) return std::unexpected(std::move(data.error()));
    for (auto item : data->elements()) items.push_back(answer->share(item));
    // items.size() is the running total over all pages so far, not the count of this page.
    k7_stream_trace::stream_trace_record_page(opt.trace.get(), "engine", "page", items.size(), started);
    auto cursor = answer->find("cursor");
    if (!cursor || !cursor->is_object()) return std::unexpected("Engine page missing cursor object");
    std::optional<std::string_view> next;
    // "previous" is held to the same form although only "next" is followed. A missing or null
    // cursor means there is no such page, but an empty string is an error.
    for (std::string_view key : {"previous", "next"}) {
      auto v = cursor->find(key);
      if (!v || v->is_null()) continue;
      auto s = v->as_string();
      if (!s || s->empty()) return std::unexpected("Invalid Engine pagination cursor");
      if (key == "next") next = *s;
    }
    if (!next) return items;
    // A cursor that comes back would make the pages go round in a circle, so it ends the read
    // before the page limit is reached.
    if (!seen.emplace(*next).second) return std::unexpected("Repeated Engine pagination cursor");
    // Later pages are built from next_prefix alone, so any filter in first_path has to be in the
    // prefix as well.
    path = std::string(next_prefix) + percent_encode(*next);
  }
}

namespace {

// Carries the reason for an abort out of the callback, since curl reports a refused status and a
// stop by the caller as the same write error.
struct StreamState {
  CURL* easy = nullptr;
  const std::function<bool(std::string_view)>* on_body = nullptr;
  long status = 0;
  bool status_read = false;
  bool refused = false;  // status of 400 or more
  bool stopped = false;
};

std::size_t on_stream_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* st = static_cast<StreamState*>(user);
  const std::size_t len = size * n;
  // The status is known once body bytes arrive and is read just once. For 400 and above the
  // transfer is aborted, so the caller's callback never sees the text of an error page.
  if (!st->status_read) {
    st->status_read = true;
    curl_easy_getinfo(st->easy, CURLINFO_RESPONSE_CODE, &st->status);
    if (st->status >= 400) {
      st->refused = true;
      return 0;
    }
  }
  if (len == 0) return 0;
  // Returning 0 for a piece that has bytes makes curl abort; the flag marks this as the caller's
  // own wish.
  if (!(*st->on_body)(std::string_view(data, len))) {
    st->stopped = true;
    return 0;
  }
  return len;
}

}  // namespace

// Blocks until the stream ends and runs on_body on the calling thread, piece by piece as data
// arrives; pieces need not match any message boundary.
StreamOutcome engine_stream_get(const PreparedRequest& request, const EngineHttpClient& client,
                                const std::function<bool(std::string_view)>& on_body) {
  using End = StreamOutcome::End;
  StreamOutcome out;
  auto* shared = client.shared();
  if (!shared || shared->shutdown.load()) return {End::Cancelled, 0, {}};
  const EngineOptions& opt = shared->options;
  CurlList headers;
  bool ok = true;
  for (const auto& h : request.headers) ok = ok && headers.add(h);
  CurlList resolve;
  if (request.resolve) ok = ok && resolve.add(*request.resolve);
  if (!ok) return {End::Failed, 0, std::string(kConfigureText)};

  auto slot = shared->acquire();
  if (!slot) {
    if (shared->shutdown.load()) return {End::Cancelled, 0, {}};
    return {End::Failed, 0, std::string(kConfigureText)};
  }
  struct Return {
    detail::HttpShared* shared;
    std::unique_ptr<detail::Slot>& slot;
    ~Return() { shared->release(std::move(slot)); }
  } give_back{shared, slot};

  StreamState st;
  st.easy = slot->easy;
  st.on_body = &on_body;
  char errbuf[CURL_ERROR_SIZE] = {};
  CURL* e = slot->easy;
  curl_easy_reset(e);
  const long idle_s = static_cast<long>((opt.timings.idle_age.count() + 999) / 1000);
  // Unlike engine_request there is no total time limit (TIMEOUT_MS is 0) and no size cap, so a
  // stream can stay open as long as the engine keeps it. Only connecting is timed.
  bool set_ok =
      curl_easy_setopt(e, CURLOPT_URL, request.url.c_str()) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &open_cloexec_socket) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_PROXY, "") == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_NOPROXY, "*") == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, 0L) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(opt.timings.connect_timeout.count())) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, std::max(idle_s, 1L)) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.list) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_stream_body) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_WRITEDATA, &st) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L) == CURLE_OK;
  if (set_ok && resolve.list) set_ok = curl_easy_setopt(e, CURLOPT_RESOLVE, resolve.list) == CURLE_OK;
  if (set_ok && !opt.ca_file.empty())
    set_ok = curl_easy_setopt(e, CURLOPT_CAINFO, opt.ca_file.c_str()) == CURLE_OK;
  if (!set_ok || curl_multi_add_handle(slot->multi, e) != CURLM_OK)
    return {End::Failed, 0, std::string(kConfigureText)};

  const auto [result, cancelled] = drive_transfer(slot->multi, e, shared->shutdown, true);
  // A response without a body never reaches on_stream_body, so its status is fetched here while
  // the handle still holds it.
  if (!st.status_read) curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &st.status);
  curl_multi_remove_handle(slot->multi, e);
  out.status = st.status;
  // Comes first because the callback's abort leaves a write error in result. An error status is
  // thus reported as Complete with its number, even during shutdown; the second half covers one
  // that had no body.
  if (st.refused || (result == CURLE_OK && st.status >= 400)) {
    out.end = End::Complete;
    return out;
  }
  // Shutdown outranks a stop, a transport error and a normal end alike.
  if (cancelled || shared->shutdown.load()) {
    out.end = End::Cancelled;
    return out;
  }
  // Has to precede the test of result, which would report the caller's own stop as a transport
  // failure.
  if (st.stopped) {
    out.end = End::Stopped;
    return out;
  }
  if (result != CURLE_OK) {
    std::string why = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(result));
    while (!why.empty() && (why.back() == '\n' || why.back() == '\r')) why.pop_back();
    out.end = End::Failed;
    out.error = fmt::format("Engine HTTP transport failed ({})", why);
    return out;
  }
  out.end = End::Complete;
  return out;
}

}  // namespace k7_engine
