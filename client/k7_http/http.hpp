// k7_http: the HTTP/1.1 layer over libcurl that the engine connection and
// the team chat share: the settings every request gets (no proxy whatever
// the environment says, no redirects, HTTP/1.1 over http/https only,
// certificate checks on, the path sent as written), the transfer loop on a
// multi handle that another thread can wake, the refusal of a second send,
// and the line cutter of event-stream bodies.
//
//   k7_http::Request r{.method = "POST", .url = url, .body = text};
//   r.headers.push_back("content-type: application/json");
//   r.timeout = std::chrono::seconds(15);
//   auto reply = k7_http::perform(r);          // status, content type, body
//
//   k7_http::Waker waker;                       // shared with another thread
//   k7_http::stream(r, on_head, on_bytes, &waker);   // waker.cancel() ends it
//
// Every call is blocking and re-entrant; any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

typedef void CURL;
typedef void CURLM;

namespace k7_http {

// One request. Methods other than GET use a fresh connection and are never
// sent twice (a connection that dies unanswered is a failure, not a resend).
struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::string body;                  // sent for every method but GET
  // "host:port:address" pins a name to an address (the name stays for the
  // certificate check).
  std::optional<std::string> resolve;
  std::chrono::milliseconds timeout{0};          // whole request; 0: none
  std::chrono::milliseconds connect_timeout{0};  // 0: libcurl's default
  std::uint64_t max_body = std::uint64_t{64} << 20;
  // TCP keep-alive probes (idle, interval), so a stream whose peer vanished
  // ends; zero: none.
  std::chrono::seconds keepalive_idle{0};
  std::chrono::seconds keepalive_interval{0};
  std::string ca_file;  // replaces the trusted CAs when set
};

struct Response {
  long status = 0;
  // The raw value of the last Content-Type header (spaces around it
  // removed); nullopt without one.
  std::optional<std::string> content_type;
  std::string body;
};

// Ends a blocking transfer from another thread: cancel() sets the flag and
// wakes the transfer's poll at once; a transfer that starts after cancel()
// ends at once too. Shared between the transfer's thread and the canceller.
class Waker {
 public:
  void cancel();
  bool cancelled() const { return cancelled_.load(); }

  // For the transfer loop: the multi handle being polled (nullptr: none).
  void attach(CURLM* multi);

 private:
  std::mutex mutex_;
  CURLM* multi_ = nullptr;
  std::atomic<bool> cancelled_{false};
};

// The failure text of a cancelled transfer.
inline constexpr std::string_view kCancelledText = "Request cancelled";

// One request to its end: the answer whatever its status, or the transport's
// failure text (libcurl's), "Request cancelled", or "Response body larger
// than {cap}".
std::expected<Response, std::string> perform(const Request& request, Waker* waker = nullptr);

// A streamed GET. `on_head(status, content_type)` runs once the headers are
// in; false stops there (the body is not read). `on_bytes` gets the body as
// it arrives; false stops the read. Gives nothing when the answer came (and
// was read as far as the callbacks wanted) or the transport's failure text.
using HeadCallback = std::function<bool(long status, const std::optional<std::string>& content_type)>;
using BytesCallback = std::function<bool(std::string_view bytes)>;
std::expected<void, std::string> stream(const Request& request, const HeadCallback& on_head,
                                        const BytesCallback& on_bytes, Waker* waker = nullptr);

// ---------------------------------------------------------------------------
// Pieces for request layers with their own handles (the engine's pool).

// A curl_slist that frees itself.
struct HeaderList {
  void* list = nullptr;  // curl_slist*
  HeaderList() = default;
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  ~HeaderList();
  bool add(const std::string& line);
};

// Sets the shared settings on `e`: URL as written, http/https only, no
// redirect, no proxy, HTTP/1.1, no signals, certificate checks. False when
// libcurl refused one.
bool apply_common_settings(CURL* e, const std::string& url);

// Makes `e` send its request at most once; `counter` must outlive the
// transfer and start at 0.
bool refuse_second_send(CURL* e, int* counter);

// Drives the one transfer `e` on `multi` until it ends, or until `stop()`
// returns true (checked after every poll; wake the poll with
// curl_multi_wakeup). Gives libcurl's result, or nullopt when stopped.
std::optional<int> drive_transfer(CURLM* multi, CURL* e, const std::function<bool()>& stop);

// libcurl's process-wide set-up, once.
void global_init();

// ---------------------------------------------------------------------------
// Event-stream lines

// Cuts pushed bytes into lines: a line ends at "\n"; every "\r" at the end of
// a line is removed (a lone "\r" does not end one). Lines longer than
// `max_line` are refused.
class LineCutter {
 public:
  explicit LineCutter(std::size_t max_line = std::size_t{64} << 20) : max_line_(max_line) {}

  // Calls `line(text)` for each complete line in `bytes`; stops and gives
  // false as soon as `line` does, or when a line outgrows the cap
  // (over_cap() then tells).
  bool feed(std::string_view bytes, const std::function<bool(std::string_view)>& line);
  // The bytes of the unfinished line.
  std::string_view partial() const { return partial_; }
  bool over_cap() const { return over_cap_; }

 private:
  std::size_t max_line_;
  std::string partial_;
  bool over_cap_ = false;
};

}  // namespace k7_http
