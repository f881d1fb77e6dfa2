// Start-up: the process entry `run_app_main`, its command line, the password
// file, the client state path, and the two roads: the window (the native
// window shell around the App) and headless (the agent script driver).
//
//   int main(int argc, char** argv) { return k7_app::run_app_main(argc, argv); }
//
// Every failure before the window opens prints "Error: " and the error's
// rendering (a text in double quotes with \n, \", \\, \t, \r and \u{..}
// escapes) on standard error and exits 1; no window and no engine thread
// exists at that point. `-h`/`--help` prints the usage on standard output
// and exits 0.
//
// `create_app` builds the App inside the shell: fonts, palette, the pass
// limit, the engine threads (their repaints reach the GUI through
// `EngineRepaintAdapter`), the client state, the traces and the first
// LoadProject and LoadCatalog. UI thread (the main thread) only.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/k7_engine/options.hpp"
#include "client/k7_engine/repaint.hpp"
#include "client/k7_engine/worker.hpp"
#include "client/k7_json/unicode.hpp"
#include "desktop/k7_agent/agent.hpp"
#include "desktop/k7_app/app.hpp"
#include "gui/k7_gui/offscreen.hpp"
#include "gui/k7_gui/repaint.hpp"
#include "gui/k7_gui/window.hpp"

namespace k7_app {

// The four lines of the usage text, joined by line feeds, no final one.
inline constexpr std::string_view kUsageText =
    "Usage: quillmarsh-k7 --endpoint URL --password-file PATH --directory PATH [--state-file PATH] "
    "[--benchmark PLAN.json | --agent SCRIPT.json|-]\n"
    "--agent drives the same UI headless (no window) from JSON steps; see k7_agent. It uses client state only "
    "with an explicit --state-file.\n"
    "Client state defaults to client-state.json beside the password file; disabled in benchmarks.\n"
    "Connect to an explicitly supplied isolated Engine. No server discovery or startup.";

// A start-up error: a text of this program (rendered quoted), or one that a
// lower layer already rendered (the window shell's kind and error).
struct StartError {
  std::string text;
  bool rendered = false;
  std::string render() const;
};

// Reads the password file: plain UTF-8 up to 1 MiB, trailing CR and LF
// removed (in any order and number), nothing else trimmed.
std::expected<std::string, StartError> read_password_file(const std::filesystem::path& path);

// The text in double quotes, escaped (k7_json/unicode.hpp).
using k7_json::debug_quoted;

// The password file's folder (or "." when the path has no folder part at
// all: empty, or a bare root) joined with "client-state.json"; a bare file
// name gives the relative "client-state.json".
std::filesystem::path default_client_state_path(const std::filesystem::path& password_file);

struct StartPlan;

// Where start-up spends its time (milliseconds), for the start-up bench.
// Each phase is measured once, on the road taken.
struct StartupTimings {
  double args = 0;          // parse_start: arguments, password file, checks
  double icon = 0;          // decoding the window icon
  double window = 0;        // WindowShell::open: window and GL set-up
  double fonts = 0;         // install_fonts and the palette
  double engine = 0;        // start_engine_threads
  double client_state = 0;  // load_client_state
  double creator_rest = 0;  // the rest of create_app (traces, first commands)
  double first_frame = 0;   // the first frame: logic, layout, render, swap
  double first_layout = 0;  // of which the App's update (the layout passes)
  double total = 0;         // from entering run_app_main to the first swap
  double headless_first_layout = 0;  // headless: from entering to the first layout's end
};

// What the environment gives start-up; every member may be left empty for
// the process's own.
struct StartupEnv {
  std::vector<std::string> args;  // after the program name
  std::function<const char*(const char*)> getenv;
  std::function<std::optional<std::filesystem::path>()> current_dir;
  std::ostream* out = nullptr;
  std::ostream* err = nullptr;
  // Engine threads (tests put a fake worker here); empty: start_engine_threads.
  std::function<k7_engine::EngineHandles(std::shared_ptr<k7_engine::RepaintSink>, k7_engine::EngineConfig)>
      start_engine;
  // The roads (tests replace them to see the plan); empty: the real ones.
  std::function<std::expected<void, StartError>(StartPlan&, const StartupEnv&)> window_road;
  std::function<std::expected<void, StartError>(StartPlan&, const StartupEnv&)> headless_road;
  // Window road: called after each frame with the App (window tests).
  std::function<void(App&, k7_gui::WindowShell&)> after_frame;
  // Window road: a benchmark-size window without a benchmark (the start-up
  // bench) and a limit on frames (0: none).
  std::uint64_t max_frames = 0;
  // Filled when set (the start-up bench).
  StartupTimings* timings = nullptr;
  // Headless road: where the agent reads stdin-mode steps and writes its
  // result lines (standard input and output unless a test says otherwise).
  k7_agent::AgentStreams agent_io;

  const char* env(const char* name) const;
};

// Everything the command line decided, handed to a road.
struct StartPlan {
  Instant origin;  // when run_app_main began
  EngineArgs engine;
  std::filesystem::path state_path;  // absolute
  bool explicit_state_file = false;
  std::optional<k7_diagnostics::Benchmark> benchmark;
  std::optional<std::string> agent_script;
};

// Steps 1-10 of start-up. A value without a plan: the usage was asked for
// (and printed on env.out).
std::expected<std::optional<StartPlan>, StartError> parse_start(const StartupEnv& env, Instant origin);

// QUILLMARSH_FRAME_LATENCY: 1..3 (optional leading "+"); anything else 2.
std::uint32_t read_frame_latency(const char* value);
// QUILLMARSH_PRESENT_MODE as a swap interval: "immediate" and "auto" 0,
// "fifo" 1, anything else (or unset) -1 (adaptive, falling back to 1).
int read_swap_interval(const char* value);

// The window road's options for the plan and the environment.
k7_gui::WindowOptions window_options(const StartPlan& plan, const StartupEnv& env);
// The embedded icon, decoded to RGBA.
std::expected<k7_gui::Image, std::string> decode_window_icon();

// Hands the engine threads' repaint requests (a delay) to the GUI's
// scheduler: zero is "now", anything else "after", both labelled.
std::shared_ptr<k7_engine::RepaintSink> make_engine_repaint_sink(k7_gui::RepaintHandle handle);

// What create_app owns, moved in.
struct CreateArgs {
  EngineArgs engine;
  std::filesystem::path state_path;
  std::string project_directory;
  std::optional<k7_diagnostics::Benchmark> benchmark;
  std::function<k7_engine::EngineHandles(std::shared_ptr<k7_engine::RepaintSink>, k7_engine::EngineConfig)>
      start_engine;  // empty: start_engine_threads
  StartupTimings* timings = nullptr;
};

// The application creator of the window road (see the header comment).
std::unique_ptr<App> create_app(k7_gui::GuiContext& ctx, CreateArgs args);

// LoadProject unless the sessions were requested, then LoadCatalog unless
// one is loading, both through send_engine_command.
void send_first_commands(App& app);

// The headless frame step: the layout, then the URLs it queued go to the
// driver's output in order and the queue is emptied.
void agent_frame(App& app, k7_gui::GuiContext& ctx);
// Appends a request to open `url` in a new tab to the frame's platform
// output (in agent mode the runner reports it; nothing is launched).
void emit_open_url(k7_gui::GuiContext& ctx, std::string_view url);

// The process entry. Exit code 0 or 1 (help: 0).
int run_app_main(const StartupEnv& env);
int run_app_main(int argc, char** argv);

}  // namespace k7_app
