// k7_fake_engine: a stand-in for the Larkspur engine's HTTP API, for tests,
// benches and the demo. It serves on 127.0.0.1 only, checks the engine's
// authentication and directory headers, routes on the raw request target (so
// "%2F" and "%2E%2E" stay inside one id), logs every request, and injects
// faults per route and occurrence. See README.md beside this file.
//
// Thread safety: every public member may be called from any thread while the
// server runs.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <iosfwd>
#include <memory>
#include <span>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "client/k7_json/json.hpp"
#include "testing/k7_fake_engine/event_feed.hpp"
#include "testing/k7_fake_engine/session_model.hpp"
#include "testing/k7_fake_engine/usage_data.hpp"

namespace httplib {
class Server;
}

namespace k7_fake_engine {

class CommandRoutes;

// How the session list pages misbehave.
enum class PagingFault {
  None,            // pages with next cursors, the last with both cursors null
  NoCursorObject,  // the first page has no "cursor"
  EmptyNext,       // the first page's "next" is ""
  Repeated,        // the second page names the first page's "next" again
  Endless,         // every page names a new "next", forever
  DataNotArray,    // the first page's "data" is an object
};

// One injected fault: applies to requests whose method and raw path (the
// target before "?") match, on the `occurrence`-th such request (1-based) or
// on every one when 0. Every set field applies.
struct Fault {
  std::string method;                 // "" matches any method
  std::string path;                   // raw path, e.g. "/api/agent"
  unsigned occurrence = 0;
  int status = 0;                     // 0: the route's own status
  std::optional<std::string> body;    // answer text in place of the route's
  std::size_t oversized_bytes = 0;    // answer of at least this many bytes
  int delay_ms = 0;                   // before answering (ends early on stop)
  bool drop_after_headers = false;    // send the headers, then close
  // The answer's error message names the request body's "key" ("invalid
  // key sk-…"): an engine echoing a refused API key.
  bool body_echoes_key = false;
};

struct Scenario {
  std::string name = "demo";
  // The project directory requests must name; empty: any absolute one.
  std::string directory;
  std::vector<k7_json::JsonValue> sessions;  // session objects, list order
  std::vector<std::string> active_sessions;  // ids of running sessions
  k7_json::JsonValue agents;                 // array
  k7_json::JsonValue models;                 // array
  k7_json::JsonValue default_model;          // object or null
  k7_json::JsonValue integrations;           // array
  PagingFault paging = PagingFault::None;
  // How long the context route waits before it answers a capture request.
  int context_delay_ms = 0;
  // Faults the engine starts with, as if each were passed to add_fault.
  std::vector<Fault> faults;
  // The generated usage statistics the stats and usage routes answer with
  // (usage_data.hpp); none: one fixed day.
  std::optional<UsageData> usage;
  // The scenario file's whole object (null for the demo): the session model
  // reads its "messages", the program its "feed_script".
  k7_json::JsonValue document;
};

// The demo project: a few sessions, a catalog and integrations, with the
// fixed ids README.md lists.
Scenario demo_scenario();

// The demo project with one more session first, ses_bigdiff01, whose history
// holds an "edit" of a generated 100,000-line file with 1 % of its lines
// changed and a "write" of a 100,000-line file (big_diff_texts, fixed seed).
Scenario big_diff_scenario();

// The demo project with one more session first, ses_long0001 "Walk the long
// history", holding 10,000 generated messages (long_session_messages).
Scenario long_session_scenario();

// The benchmark run's engine: the demo project with two idle sessions first,
// ses_bench0001 and ses_bench0002, of 300 generated messages each
// (long_session_messages with the id prefixes msg_bench1_ and msg_bench2_).
inline constexpr std::string_view kBenchmarkSessionIds[] = {"ses_bench0001", "ses_bench0002"};
inline constexpr std::size_t kBenchmarkSessionMessages = 300;
Scenario benchmark_scenario();

// "demo", "big-diff", "long-session", "benchmark" or a scenario file (JSON; README.md gives its members).
std::expected<Scenario, std::string> load_scenario(const std::string& name_or_file);

// One logged request. `to_json_line` gives the log's JSON line.
struct LogEntry {
  std::uint64_t seq = 0;
  std::string method;
  std::string target;          // raw request target
  std::string auth;            // "ok", "bad" or "missing"
  std::optional<std::string> directory;  // decoded X-Larkspur-Directory
  std::optional<std::string> capabilities;
  std::optional<std::string> content_type;
  std::optional<std::uint64_t> content_length;
  std::string body;
  int status = 0;
  double start_ms = 0;
  double end_ms = 0;
  unsigned in_flight = 0;      // requests being handled when this one began
  int client_port = 0;
  bool had_expect = false;     // in memory only: an "Expect" header came
  // "stream-closed" for the line logged when a feed stream ends; that line
  // holds only seq, event and target.
  std::string event;
  std::string to_json_line() const;
};

struct FakeEngineOptions {
  // The password clients must send; empty: any non-empty password passes.
  std::string password;
  Scenario scenario = demo_scenario();
  std::string log_file;  // also write each log line here, flushed per line
  int port = 0;          // 0: a free port
  // HTTPS with this certificate and key (PEM files) when both are set.
  std::string tls_cert_file;
  std::string tls_key_file;
};

class FakeEngine {
 public:
  explicit FakeEngine(FakeEngineOptions options);
  ~FakeEngine();
  FakeEngine(const FakeEngine&) = delete;
  FakeEngine& operator=(const FakeEngine&) = delete;

  // Binds 127.0.0.1 and serves on a thread of its own; gives the port.
  std::expected<int, std::string> start();
  // Stops serving; delayed answers end at once. Idempotent.
  void stop();
  // Blocks until stop() (from any thread).
  void wait();

  int port() const { return port_; }
  std::string origin() const;  // http://127.0.0.1:PORT (https:// with TLS)

  void add_fault(Fault fault);
  void clear_faults();
  std::vector<LogEntry> log() const;
  // Requests answered so far (each is logged when its answer is ready).
  std::size_t request_count() const;
  // Requests of `method` on `path` (without the query) that have arrived so
  // far, answered or still being served.
  unsigned arrivals(const std::string& method, const std::string& path) const;

  // The session model the HTTP reads serve and the event feed.
  SessionModel& model();
  // The command routes (prompt outcomes, key storage).
  CommandRoutes& commands();
  EventFeed& feed();
  // True once stop() began; pause waits `ms` or until then (false).
  bool stopping() const;
  bool pause(int ms);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

// The program's command line (arguments without the program name), in any
// order:
//   k7-fake-engine [--port N] [--password-file F] [--scenario NAME|FILE] [--log FILE]
//   k7-fake-engine -h | --help
// Gives the options, or the exit code once its text is printed: 0 after the
// usage on `out` for help; 2 after the usage on `err` for a usage error;
// 1 after "k7-fake-engine: cannot read F" for a password file that cannot be
// read (a directory included), a message for an empty one (serving without a
// password would accept any), or a scenario that does not load.
std::expected<FakeEngineOptions, int> parse_program_args(std::span<const std::string> args, std::ostream& out,
                                                         std::ostream& err);

// Percent-decoding of one raw piece; nullopt when a "%" is not followed by
// two hexadecimal digits.
std::optional<std::string> percent_decode(std::string_view raw);

}  // namespace k7_fake_engine
