// k7_fake_chat: a stand-in for the team chat service, for tests, benches and
// the demo. It serves on 127.0.0.1 only: GET /chat/state (the snapshot),
// GET /chat/events (the snapshot at once, then one event per change) and the
// POST requests of the chat client, each answered {"ok":true} or
// {"ok":false,"error":"…"} and published to every open stream. It logs every
// request and injects faults per route and occurrence. See README.md beside
// this file.
//
//   k7_fake_chat::FakeChat chat({.scenario = k7_fake_chat::demo_scenario()});
//   auto port = chat.start();                 // http://127.0.0.1:PORT
//   chat.colleague_message("generale", "ciao");
//   chat.log();                               // what arrived, in order
//
// Thread safety: every public member may be called from any thread while
// the server runs.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <optional>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "client/k7_chat_client/snapshot.hpp"
#include "client/k7_json/json.hpp"

namespace k7_fake_chat {

using k7_chat_client::ChatSnapshot;

// One injected fault: applies to requests whose method and path match, on
// the `occurrence`-th such request (1-based) or on every one when 0. Every
// set field applies.
struct Fault {
  std::string method;  // "" matches any
  std::string path;    // e.g. "/chat/config"
  unsigned occurrence = 0;
  int status = 0;                           // 0: the route's own
  std::optional<std::string> body;          // answer text in place of the route's
  std::optional<std::string> content_type;  // the answer's content type
  int delay_ms = 0;                         // before answering (ends early on stop)
  bool drop = false;  // the request is handled (and logged), then the connection closes unanswered
  // Event stream only:
  bool silent = false;                   // open, but no event and no comment
  std::optional<std::string> raw_bytes;  // written first, as they are
  std::size_t oversized_bytes = 0;       // one event whose data line has this many bytes
  bool close_mid_event = false;          // half of the first event, then close
};

// A timed step of a scenario, run with --paced (or by run_step).
struct Step {
  int at_ms = 0;       // after the start (steps run in order)
  int every_ms = 0;    // > 0: repeats at this interval after at_ms
  std::string kind;    // message, file, suggestion, presence, connected, last_error, workspace,
                       // drop_stream, pause_ms
  k7_json::JsonValue data;  // the step's object
};

struct Scenario {
  std::string name = "demo";
  // The signed-in state (auth is set by the fake: signed out at the start
  // unless FakeChatOptions::signed_in).
  ChatSnapshot account;
  // Messages and channels of the other workspaces, by org.
  std::vector<std::pair<std::string, std::vector<k7_chat_client::ChatMessage>>> other_messages;
  std::string code = "123456";
  std::vector<Step> steps;
};

// The demo: workspace "Torvale" (generale, progetto, design) and a personal
// one; three peers, one offline; 40 messages over three days with a reply, a
// mention and three files; two suggestions; two devices; a colleague writing
// every 20 s. `files` is the folder the demo's files are written to.
Scenario demo_scenario(const std::filesystem::path& files);

// "demo" or a scenario file (JSON; README.md gives its members).
std::expected<Scenario, std::string> load_scenario(const std::string& name_or_file,
                                                   const std::filesystem::path& files);

struct LogEntry {
  std::uint64_t seq = 0;
  std::string method;
  std::string target;
  std::optional<std::string> accept;
  std::optional<std::string> content_type;
  bool credentials = false;  // an Authorization or Cookie header came
  std::string body;
  int status = 0;
  double start_ms = 0;
  double end_ms = 0;
  // The log line; `mask_code` writes a body's "code" as "******".
  std::string to_json_line(bool mask_code = false) const;
};

struct FakeChatOptions {
  std::optional<Scenario> scenario;  // none: the demo
  bool signed_in = false;
  std::filesystem::path files;  // empty: a temporary folder
  std::string log_file;
  int port = 0;  // 0: a free port
  bool paced = false;
  // Faults from the start (the program's --fault).
  std::vector<Fault> faults;
  // The wall clock of message times (ms since the Unix epoch); empty: the
  // system's.
  std::function<std::uint64_t()> now_ms;
};

class FakeChat {
 public:
  explicit FakeChat(FakeChatOptions options = {});
  ~FakeChat();
  FakeChat(const FakeChat&) = delete;
  FakeChat& operator=(const FakeChat&) = delete;

  // Binds 127.0.0.1 and serves on threads of its own; gives the port.
  std::expected<int, std::string> start();
  // Stops serving and the paced steps; idempotent.
  void stop();
  void wait();
  int port() const;
  std::string origin() const;  // http://127.0.0.1:PORT
  std::filesystem::path files_dir() const;

  void add_fault(Fault fault);
  void clear_faults();
  std::vector<LogEntry> log() const;
  // Requests of `method` on `path` that have arrived so far.
  unsigned arrivals(const std::string& method, const std::string& path) const;
  // Event streams open right now.
  unsigned open_streams() const;

  // The snapshot as GET /chat/state would serve it now.
  ChatSnapshot snapshot() const;
  // Changes the state and publishes it to every open stream.
  void edit(const std::function<void(ChatSnapshot& account, bool& signed_in)>& change);
  // A colleague (the first other peer that is online, else the first other
  // peer) writes in `channel`; gives the new message's id.
  std::string colleague_message(const std::string& channel, const std::string& text,
                                std::vector<std::string> mentions = {});
  // Runs one step now.
  void run_step(const Step& step);
  // Closes every open event stream.
  void drop_streams();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The command line (without the program name):
//   k7-fake-chat [--port N] [--scenario NAME|FILE] [--signed-in] [--files DIR] [--log FILE] [--paced]
//                [--fault PATH=STATUS]...
// (--fault answers every request of PATH with STATUS and an HTML body.)
// The options, or the exit code once its text is printed (0 help, 2 usage
// error, 1 a scenario that does not load).
std::expected<FakeChatOptions, int> parse_program_args(std::span<const std::string> args, std::ostream& out,
                                                       std::ostream& err);

}  // namespace k7_fake_chat
