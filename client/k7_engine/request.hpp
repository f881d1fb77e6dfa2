// The engine request layer: configuration check, the pooled HTTP client with
// its shutdown flag, request headers, one request, paged reads, and the text
// helpers every caller shares (path segments, redaction, hex).
//
// Every engine request goes through engine_request / engine_paginate. Both are
// re-entrant: the worker, query threads and snapshot readers call them at once
// with copies of one EngineHttpClient while the relay may shut it down.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "client/k7_engine/options.hpp"
#include "client/k7_json/json.hpp"

namespace k7_engine {

// ---------------------------------------------------------------------------
// Configuration

struct EngineConfig {
  std::string endpoint;   // origin such as http://127.0.0.1:4096
  std::string password;   // never empty once validated
  std::string directory;  // absolute project directory
  bool operator==(const EngineConfig&) const = default;
};

// Path rules to check the directory with.
enum class PathStyle { Posix, Windows };
// The rules of the platform this program was built for.
PathStyle native_path_style();

// True when `path` is absolute: Posix "/..."; Windows a drive letter with a
// separator after it ("C:\x", "C:/x"), a UNC prefix ("\\srv\share") or a
// device prefix ("\\?\C:\", "\\.\"). "C:" and "C:x" are relative.
bool is_absolute_directory(std::string_view path, PathStyle style);

// Checks, in order, endpoint scheme, host and port, password, directory; the
// first failure's text, nothing when acceptable. The host is exactly
// "127.0.0.1", "localhost" or "[::1]"; the port an optional "+" and decimal
// digits worth 1..65535; trailing "/" are ignored. Control characters are
// code points U+0000..U+001F and U+007F..U+009F; a password or directory that
// is not valid UTF-8 is refused with its text too. Pure.
std::expected<void, std::string> validate_engine_config(const EngineConfig& config,
                                                        PathStyle style = native_path_style());

// ---------------------------------------------------------------------------
// Counters (process-wide; read by the UI trace)

inline std::atomic<std::uint64_t> ENGINE_HTTP_REQUESTS{0};       // headers built
inline std::atomic<std::uint64_t> ENGINE_FEED_SUBSCRIPTIONS{0};  // feed subscriptions

// ---------------------------------------------------------------------------
// Client

namespace detail {
struct HttpShared;
}

// The pooled HTTP client and its shutdown flag. Copies share the pool and the
// flag. Cheap to copy; any thread.
class EngineHttpClient {
 public:
  EngineHttpClient() = default;
  explicit EngineHttpClient(std::shared_ptr<detail::HttpShared> s) : shared_(std::move(s)) {}
  bool shut_down() const;
  const EngineOptions& options() const;
  detail::HttpShared* shared() const { return shared_.get(); }

 private:
  std::shared_ptr<detail::HttpShared> shared_;
};

// A new client with a clear flag. Settings: whole-request and connect
// time-outs and idle age from `options.timings`; no redirects; HTTP/1.1 over
// http/https only; no proxy (the environment's proxy variables are ignored);
// certificate checks always on (`options.ca_file` replaces the trusted CAs
// when set). GETs run on a wake-able wait that shutdown ends at once; other
// methods use a fresh connection and are never sent twice.
EngineHttpClient build_http_agent(const EngineOptions& options = {});

// Sets the shared flag (never cleared again), drops idle connections and
// ends every GET in progress with "Engine request cancelled by Shutdown".
// POST, PATCH and DELETE already on the wire run to their end. Any thread.
void engine_client_shutdown(const EngineHttpClient& client);

// ---------------------------------------------------------------------------
// Requests

struct EngineRequestError {
  std::string message;
  bool rejected = false;  // the engine refused: 400, 401, 403, 404, 409, 422
  // POST, PATCH, DELETE: the transport failed before the request was sent
  // (no connection), so the engine cannot have seen it.
  bool not_sent = false;
  bool operator==(const EngineRequestError&) const = default;
};

// One prepared request: method, full URL and header lines ("Name: value").
// The Authorization line is among them: never log a PreparedRequest.
struct PreparedRequest {
  std::string method;
  std::string url;
  std::vector<std::string> headers;
  // For https://localhost:P, "localhost:P:127.0.0.1" (the name stays for the
  // certificate check; the address is pinned).
  std::optional<std::string> resolve;
};

// Increments ENGINE_HTTP_REQUESTS and builds the request for `method` on the
// engine URL of `path` with the Authorization (Basic larkspur:password) and
// X-Larkspur-Directory headers. Fails with "Could not configure Engine
// request" when the endpoint does not parse.
std::expected<PreparedRequest, std::string> engine_request_headers(const EngineConfig& config,
                                                                    std::string_view method,
                                                                    std::string_view path);

// One request ("GET", "POST", "PATCH" or "DELETE"; `path` starts with "/" and
// may hold a query). Gives the parsed body of a 2xx answer (JSON null for a
// 204 without body) or the failure; see the texts in request.cpp. Blocks the
// calling thread up to the configured time-outs; never retries.
std::expected<k7_json::JsonValue, EngineRequestError> engine_request(
    const EngineConfig& config, std::string_view method, std::string_view path,
    const std::optional<k7_json::JsonValue>& body, const EngineHttpClient& client);

// Reads a paged list to its end: `first_path`, then `next_prefix` followed by
// the encoded "next" cursor, until "next" is null or absent. Gives every
// item in page order, or the first failure's text (nothing is kept). Records
// one "page" trace line per page with the running item count. Bounded by
// `options.caps.max_pages`.
std::expected<std::vector<k7_json::JsonValue>, std::string> engine_paginate(
    const EngineConfig& config, std::string_view first_path, std::string_view next_prefix,
    const EngineHttpClient& client);

// ---------------------------------------------------------------------------
// Text helpers

// One path segment for an id: percent_encode of it, except that a whole "."
// or ".." becomes "%2E" / "%2E%2E", so an id never steers the path. An empty
// id fails with "Could not configure Engine request".
std::expected<std::string, std::string> path_segment(std::string_view id);

// Two lower-case hexadecimal digits per byte, in order.
std::string hex_lower(std::span<const std::uint8_t> bytes);

// Replaces every occurrence of the password in `text` by "[redacted]", in
// each form it can take in a text: as is, percent-encoded, and inside the
// base64 of "larkspur:" + password. One left-to-right pass, longest form
// first at each place, output never rescanned. An empty password changes
// nothing.
std::string redact_password(std::string_view text, std::string_view password);

// Standard base64 (RFC 4648 alphabet, "=" padding).
std::string base64_encode(std::string_view bytes);

// ---------------------------------------------------------------------------
// Streamed reads (the event feed)

struct StreamOutcome {
  enum class End {
    Complete,   // the body ended (or a status of 400 or more came)
    Stopped,    // on_body asked to stop
    Cancelled,  // the client was shut down
    Failed,     // the transport failed; `error` says how
  };
  End end = End::Failed;
  long status = 0;  // 0 when no answer came
  std::string error;
};

// Sends `request` (a GET from engine_request_headers; extra header lines may
// be appended) through `client` with its settings but without a
// whole-request time-out, and hands the body to `on_body` piece by piece as
// it arrives. A status of 400 or more ends the transfer before any body is
// handed on. engine_client_shutdown(client) ends the transfer at once, also
// while on_body blocks if on_body's wait is woken too. Blocks the calling
// thread for as long as the stream lasts.
StreamOutcome engine_stream_get(const PreparedRequest& request, const EngineHttpClient& client,
                                const std::function<bool(std::string_view)>& on_body);

}  // namespace k7_engine
