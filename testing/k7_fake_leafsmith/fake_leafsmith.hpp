// A stand-in for the Leafsmith document tool's control port, written from
// what the program's Leafsmith link expects of it (README.md here). Tests
// and benches link the library; the demo and hand checks run
// k7-fake-leafsmith.
//
//   k7_fake_leafsmith::FakeOptions o{.port = 0, .profile = dir};
//   auto fake = k7_fake_leafsmith::FakeLeafsmith::start(o);   // listening, key written
//   (*fake)->port();  (*fake)->log();  (*fake)->stop();
//
// Any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "client/k7_json/json.hpp"
#include "platform/random.hpp"
#include "platform/tcp.hpp"

namespace k7_fake_leafsmith {

inline constexpr std::uint16_t kDefaultPort = 7987;

// A scripted misbehaviour: on the `occurrence`-th request (1-based, counted
// over all clients) whose method is `method` (empty: any method; 0: every
// such request), the fake does `action` in place of its answer.
struct Fault {
  enum class Action {
    Close,        // closes the connection after reading the request
    NotJson,      // answers a line that is not JSON
    OkText,       // answers {"ok":"true"}
    ErrorObject,  // answers {"ok":false,"error":{"code":3}}
    ErrorText,    // answers {"ok":false,"error":TEXT}
    WrongId,      // answers the right result under another id
    Silent,       // never answers (the connection stays open)
    LongLine,     // answers a line of 16 MiB and one byte
    Quit,         // the whole fake stops, answering nothing
    Result,       // answers {"ok":true,"result":TEXT} (TEXT: JSON) without doing anything
  };
  std::string method;
  int occurrence = 0;
  Action action = Action::Close;
  std::string text;  // ErrorText; Result (JSON text)
};

struct Scenario {
  int listen_after_ms = 0;  // the port is taken at once, listened on only then
  std::vector<Fault> faults;
};

// A scenario file: {"listen_after_ms":N,"faults":[{"method":M,"occurrence":N,
// "action":"close"|"not-json"|"ok-text"|"error-object"|"error-text"|
// "wrong-id"|"silent"|"long-line"|"quit"|"result","text":T}]}; every member optional.
std::expected<Scenario, std::string> parse_scenario(std::string_view text);

struct FakeOptions {
  std::uint16_t port = kDefaultPort;  // 0: a free port
  std::filesystem::path profile;      // where the control key is written
  Scenario scenario;
  std::optional<std::filesystem::path> log;  // JSON lines, flushed per line
  int page_width = 1240, page_height = 1754;  // of rendered pages
  platform::RandomSource random;      // empty: the operating system's
};

struct Document {
  std::uint64_t id = 0;
  std::string path;
};

class FakeLeafsmith {
 public:
  // Takes the port, writes the key file (mode 0600) and serves (listening
  // at once, or after the scenario's delay).
  static std::expected<std::unique_ptr<FakeLeafsmith>, std::string> start(FakeOptions options);
  ~FakeLeafsmith();
  FakeLeafsmith(const FakeLeafsmith&) = delete;
  FakeLeafsmith& operator=(const FakeLeafsmith&) = delete;

  std::uint16_t port() const { return port_; }
  const std::string& key() const { return key_; }
  // Stops listening and ends every connection; idempotent.
  void stop();
  bool stopped() const { return stopped_.load(); }
  // Waits until the fake stopped (a Quit fault) or `seconds` passed.
  bool wait_stopped(double seconds);

  void add_fault(Fault fault);
  // Opens a document as Leafsmith would (made active); its id.
  std::uint64_t open_document(const std::string& path);
  void set_active(std::uint64_t id);
  std::vector<Document> documents() const;
  std::optional<std::uint64_t> active() const;
  // The request log so far, one JSON object per request (as the log file).
  std::vector<k7_json::JsonValue> log() const;
  // The methods of the log, in order.
  std::vector<std::string> methods() const;
  // Connections accepted so far.
  int connections() const { return connections_.load(); }
  // Time spent rendering and writing page files so far, in microseconds.
  std::int64_t render_microseconds() const { return render_us_.load(); }

 private:
  FakeLeafsmith() = default;
  void accept_loop();
  void serve(std::shared_ptr<platform::Socket> client, int client_no);
  struct Answer;
  Answer handle(const k7_json::JsonValue& request, bool& authed);
  void record(int client_no, const k7_json::JsonValue& request, bool authed);

  FakeOptions options_;
  std::uint16_t port_ = 0;
  std::string key_;
  platform::Socket listener_;
  std::thread acceptor_;
  std::atomic<bool> stopped_{false};
  std::atomic<int> connections_{0};
  std::atomic<std::int64_t> render_us_{0};

  mutable std::mutex mutex_;
  std::condition_variable stopped_cv_;
  std::vector<std::shared_ptr<platform::Socket>> clients_;
  std::vector<std::thread> threads_;
  std::vector<Fault> faults_;
  std::vector<std::pair<std::string, int>> method_counts_;
  std::vector<Document> documents_;
  std::optional<std::uint64_t> active_;
  std::uint64_t next_id_ = 1;
  std::vector<k7_json::JsonValue> log_;
  std::unique_ptr<std::ostream> log_file_;
  std::chrono::steady_clock::time_point started_;
};

// The PNG of one page: white, coloured bars drawn from the page's text and
// the page number in a built-in digit font.
std::string render_page_png(std::string_view page_text, std::uint64_t page_number, int width, int height);

// The command line: k7-fake-leafsmith [--port N] [--profile DIR] [--scenario FILE] [--log FILE].
// Usage errors print to `err` and give 2; -h prints to `out` and gives 0.
std::expected<FakeOptions, int> parse_program_args(const std::vector<std::string>& args, std::ostream& out,
                                                   std::ostream& err, const char* profile_env);

}  // namespace k7_fake_leafsmith
