/*
 * Takes the process from its command line to an exit code. Arguments become a StartPlan, which
 * goes either to a window road, with a real window and its frame loop, or to a headless road that
 * runs an agent script. Both roads start the engine, give its command and update ends to an App,
 * install the views, and only then load stored state and send the first commands. Failures travel
 * back as StartError values and are printed in one place, while the optional timings are filled
 * along the way.
 */
#include "desktop/k7_app/startup.hpp"

#include "desktop/k7_app/files_view.hpp"
#include "desktop/k7_app/leafsmith_follow.hpp"
#include "platform/standard_streams.hpp"

#include <unistd.h>

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include <fmt/format.h>
#include <stb/stb_image.h>

#include "client/k7_json/json.hpp"
#include "desktop/k7_agent/agent.hpp"
#include "client/k7_stream_trace/file_trace.hpp"
#include "desktop/k7_app/layout.hpp"
#include "desktop/k7_app/session_view.hpp"
#include "desktop/k7_app/terminal_view.hpp"
#include "desktop/k7_app/team_chat_view.hpp"
#include "gui/k7_gui/headless.hpp"
#include "timeline/fonts/fonts.hpp"
#include "timeline/ui/widgets/style.hpp"

// The window icon, assembled into the program (read-only data).
asm(".section .rodata\n"
    ".balign 16\n"
    ".globl k7_window_icon_begin\nk7_window_icon_begin:\n"
    ".incbin \"" K7_ASSETS_DIR "/icons/window-icon.png\"\n"
    ".globl k7_window_icon_end\nk7_window_icon_end:\n"
    ".byte 0\n"
    ".previous\n");
// Both symbols are declared as arrays so that their names are addresses; the image's byte count is
// end minus begin. The zero byte in the assembly comes after the end symbol and is not counted.
extern "C" const std::uint8_t k7_window_icon_begin[];
extern "C" const std::uint8_t k7_window_icon_end[];

namespace k7_app {

namespace {

// The order matters: parse_start stores each value at its flag's index here, requires the first
// three and treats the fourth as optional. A reordering must be matched there.
constexpr std::string_view kProgramFlags[] = {"--endpoint", "--password-file", "--directory", "--state-file"};
// 1 MiB, or 1048576 bytes; a file of exactly this size is still accepted.
constexpr std::uintmax_t kMaxPasswordFileBytes = std::uintmax_t{1} << 20;

// Builds an error whose text is still raw, so StartError::render quotes it when it is printed.
StartError error(std::string text) { return StartError{std::move(text), false}; }

std::string with_usage(std::string_view head) { return fmt::format("{}\n{}", head, kUsageText); }

// Equal spellings match at once, without touching the disk. Otherwise both paths are resolved
// through the file system, so a symbolic link to the password file is recognised as the same file.
// A path that can't be resolved, such as a state file that doesn't exist yet, counts as different.
bool same_file_paths(const std::filesystem::path& state, const std::filesystem::path& password,
                     const std::filesystem::path& cwd) {
  if (state == password) return true;
  std::error_code ec;
  const std::filesystem::path a = std::filesystem::canonical(state, ec);
  if (ec) return false;
  const std::filesystem::path b = std::filesystem::canonical(password.is_absolute() ? password : cwd / password, ec);
  if (ec) return false;
  return a == b;
}

std::optional<std::filesystem::path> process_cwd() {
  std::error_code ec;
  auto p = std::filesystem::current_path(ec);
  if (ec) return std::nullopt;
  return p;
}

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Clamps each channel to 0..1 and rounds to the nearest byte: 0.5 gives 127.5 + 0.5 = 128, and
// anything above 1 gives 255.
k7_gui::Color to_color(const std::array<float, 4>& c) {
  auto channel = [](float v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
  return {channel(c[0]), channel(c[1]), channel(c[2]), channel(c[3])};
}

// A custom starter replaces the engine threads entirely and receives only the sink and the
// configuration; the trace option is set just for the built-in start.
k7_engine::EngineHandles start_engine(const std::function<k7_engine::EngineHandles(
                                          std::shared_ptr<k7_engine::RepaintSink>, k7_engine::EngineConfig)>& custom,
                                      std::shared_ptr<k7_engine::RepaintSink> sink, k7_engine::EngineConfig config) {
  if (custom) return custom(std::move(sink), std::move(config));
  // The stream trace is the process's, on both roads.
  k7_engine::EngineOptions options;
  options.trace = k7_stream_trace::process_trace();
  return k7_engine::start_engine_threads(std::move(sink), std::move(config), std::move(options));
}

// Order of the run: decode the icon, open the window, create the App on the window's GUI, hook the
// App into the window, step until something ends the loop, then tear down App before window.
std::expected<void, StartError> real_window_road(StartPlan& plan, const StartupEnv& env) {
  StartupTimings* timings = env.timings;
  auto t0 = std::chrono::steady_clock::now();
  k7_gui::WindowOptions options = window_options(plan, env);
  // Decoded before the window opens, so a bad icon ends the start with no window shown.
  auto icon = decode_window_icon();
  if (!icon) return std::unexpected(error(icon.error()));
  options.icon = std::move(*icon);
  if (timings) timings->icon = ms_since(t0);
  t0 = std::chrono::steady_clock::now();
  auto shell = k7_gui::WindowShell::open(std::move(options));
  // The shell's message is quoted here already; the true flag makes render print the text as it is
  // instead of quoting it a second time.
  if (!shell) return std::unexpected(StartError{fmt::format("Windowing({})", debug_quoted(shell.error())), true});
  k7_gui::WindowShell& window = **shell;
  if (timings) timings->window = ms_since(t0);

  // The completion flag is shared out now because the next statement moves the benchmark into the
  // App's arguments, and the flag is read after the App is gone.
  std::shared_ptr<std::atomic<bool>> completed = plan.benchmark ? plan.benchmark->completed : nullptr;
  CreateArgs args{plan.engine, plan.state_path, plan.engine.directory, std::move(plan.benchmark), env.start_engine,
                  timings};
  std::unique_ptr<App> app = create_app(window.gui(), std::move(args));
  install_leafsmith_hooks(window.gui());
  app->frame_latency = read_frame_latency(env.env("QUILLMARSH_FRAME_LATENCY"));

  // This callback and the next hold the local app pointer by reference, so no step may run once
  // app has been reset.
  window.set_logic([&](k7_gui::GuiContext& ctx) { app->logic(ctx); });
  window.set_raw_input_hook([&](std::vector<k7_gui::InputEvent>& input) { app->raw_input_hook(window.gui(), input); });
  bool first_layout = true;
  // One frame can take several layout passes. Each discarded pass adds its time to first_layout,
  // and the first pass that is kept closes the sum: passes of 8 ms (discarded) and 5 ms (kept)
  // record 13 ms.
  const auto frame = [&](k7_gui::GuiContext& ctx) {
    const auto started = std::chrono::steady_clock::now();
    app->update(ctx);
    if (timings && first_layout) timings->first_layout += ms_since(started);
    if (!ctx.will_discard()) first_layout = false;
  };
  // The first frame is drawn at once, not when the window system first
  // reports the window.
  window.gui().repaint()->request_now("first frame");
  while (!app->close_requested) {
    t0 = std::chrono::steady_clock::now();
    // A step may return without having drawn, so the count is taken before it; the first-frame
    // times are stored only for the step that moves the count from 0 to 1.
    const std::uint64_t drawn = window.stats().frames;
    if (!window.step(frame, to_color(app->clear_color(window.gui())))) break;
    if (timings && drawn == 0 && window.stats().frames == 1) {
      timings->first_frame = ms_since(t0);
      timings->total = ms_since(plan.origin);
    }
    if (env.after_frame) env.after_frame(*app, window);
    if (env.max_frames && window.stats().frames >= env.max_frames) break;
  }
  app.reset();  // stores the workspace and sends Shutdown while the GUI lives
  shell->reset();
  // Applies to benchmark runs only, as completed is null otherwise. A window closed before the
  // benchmark finished thus gives a failing exit code.
  if (completed && !completed->load()) return std::unexpected(error("K7 benchmark incomplete or failed; inspect JSONL markers"));
  return {};
}

// Runs the agent script against a GUI without a window. It repeats the setup of create_app without
// the repaint sink, the traces and the updater, so a new view has to be installed in both places.
std::expected<void, StartError> real_headless_road(StartPlan& plan, const StartupEnv& env) {
  k7_gui::HeadlessDriver driver({.size = {1360, 860}, .nodes = true});
  k7_gui::GuiContext& ctx = driver.gui();
  install_leafsmith_hooks(ctx);
  fonts::install_fonts(ctx);
  widgets::install_default_palette(ctx);
  ctx.set_pass_limit(4);
  // No repaint sink is passed, as there is no window to wake; frames come from the script runner.
  k7_engine::EngineHandles handles = start_engine(env.start_engine, nullptr, plan.engine);
  auto app = std::make_unique<App>(std::move(handles.commands), std::move(handles.updates), plan.engine.directory);
  app->agent_mode = true;
  install_session_view(*app);
  install_team_chat_view(*app);
  install_files_views(*app);
  install_terminal_view(*app);
  // State is loaded only when --state-file was given. The default path next to the password file
  // is ignored here, so a script doesn't depend on what an earlier window run stored.
  if (plan.explicit_state_file) load_client_state(*app, plan.state_path, false, ctx);
  send_first_commands(*app);
  bool first = true;
  auto result = k7_agent::run_agent_script(
      driver, *plan.agent_script,
      [&](k7_gui::GuiContext& c) {
        agent_frame(*app, c);
        // Measured from the process origin, so it covers parsing, engine start and setup as well
        // as the first layout.
        if (first && env.timings) env.timings->headless_first_layout = ms_since(plan.origin);
        first = false;
      },
      env.agent_io);
  app.reset();
  // Two levels of failure: an error value means that the run itself failed and carries its text,
  // while a false result means that a step failed, with the details in the output lines.
  if (!result) return std::unexpected(error(result.error()));
  if (!*result) return std::unexpected(error("agent step failed; see the last JSON line"));
  return {};
}

}  // namespace

// Returns the file's text without its trailing line breaks: "abc\r\n" gives "abc", while spaces
// and inner line breaks stay. A file holding only line breaks gives an empty string, not an error.
// Every failure yields the same message, whichever check it came from.
std::expected<std::string, StartError> read_password_file(const std::filesystem::path& path) {
  const StartError failure = error("Could not read --password-file as plain UTF-8");
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  // The size is checked before reading, so an oversized file is never loaded into memory.
  if (ec || size > kMaxPasswordFileBytes) return std::unexpected(failure);
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(failure);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || !k7_json::is_valid_utf8(text)) return std::unexpected(failure);
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
  return text;
}


// --- texts --------------------------------------------------------------------

std::string StartError::render() const { return rendered ? text : debug_quoted(text); }


// Places the state file beside the password file: "/a/b/pw" gives "/a/b/client-state.json" and a
// bare "pw" gives "client-state.json". An empty path or a bare root gives "./client-state.json",
// so nothing is placed in the root on that account.
std::filesystem::path default_client_state_path(const std::filesystem::path& password_file) {
  const std::filesystem::path folder = password_file.parent_path();
  const bool bare_root = !password_file.empty() && password_file == password_file.root_path();
  if (password_file.empty() || bare_root) return std::filesystem::path(".") / "client-state.json";
  return folder / "client-state.json";
}

const char* StartupEnv::env(const char* name) const { return getenv ? getenv(name) : std::getenv(name); }

// Accepts whole numbers from 1 to 3 with at most one leading plus: "+3" gives 3. Unset, empty,
// "0", "4", "-1" and "2x" all fall back to 2.
std::uint32_t read_frame_latency(const char* value) {
  if (!value) return 2;
  std::string_view v(value);
  if (v.starts_with('+')) v.remove_prefix(1);
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (v.empty() || ec != std::errc() || end != v.data() + v.size() || n < 1 || n > 3) return 2;
  return static_cast<std::uint32_t>(n);
}

// The match is exact and case-sensitive; -1 stands for unset or unrecognised values.
int read_swap_interval(const char* value) {
  if (!value) return -1;
  const std::string_view v(value);
  if (v == "immediate" || v == "auto") return 0;
  if (v == "fifo") return 1;
  return -1;
}

// --- the command line ------------------------------------------------------------

std::expected<std::optional<StartPlan>, StartError> parse_start(const StartupEnv& env, Instant origin) {
  // The steps below run in a fixed order that decides which error is reported first. --benchmark
  // and --agent are removed from the list with their values, so the later loop sees only the
  // program flags and help.
  StartPlan plan;
  plan.origin = origin;
  // 1.
  std::vector<std::string> args = env.args;
  // 2. --benchmark, loaded before anything else is looked at.
  if (auto it = std::find(args.begin(), args.end(), "--benchmark"); it != args.end()) {
    if (it + 1 == args.end()) return std::unexpected(error("Missing --benchmark plan"));
    // Copied before the erase, which invalidates the iterator.
    const std::string path = *(it + 1);
    args.erase(it, it + 2);
    auto run = k7_diagnostics::BenchmarkPlan::load(path, origin);
    if (!run) return std::unexpected(error(run.error()));
    plan.benchmark = std::move(*run);
  }
  // 3. --agent.
  if (auto it = std::find(args.begin(), args.end(), "--agent"); it != args.end()) {
    if (plan.benchmark) return std::unexpected(error("--agent and --benchmark are exclusive"));
    if (it + 1 == args.end()) return std::unexpected(error("Missing --agent script (a JSON file, or - for stdin)"));
    plan.agent_script = *(it + 1);
    args.erase(it, it + 2);
  }
  // 4.
  plan.explicit_state_file = std::find(args.begin(), args.end(), "--state-file") != args.end();
  // 5.
  std::optional<std::string> values[4];
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-h" || a == "--help") {
      if (env.out) *env.out << kUsageText << '\n';
      // An empty optional is a success with nothing to run. Help wins over missing required flags,
      // but an invalid argument placed before it is reported instead.
      return std::optional<StartPlan>{};
    }
    const auto flag = std::find(std::begin(kProgramFlags), std::end(kProgramFlags), a);
    if (flag == std::end(kProgramFlags)) return std::unexpected(error(with_usage("Unknown option.")));
    const bool has_value = i + 1 < args.size();
    const std::string_view value = has_value ? std::string_view(args[i + 1]) : std::string_view{};
    // A following word that starts with "--" counts as a missing value, so a forgotten value isn't
    // filled with the next flag. A single dash, as in "-x", is accepted.
    if (!has_value || value.empty() || (value.size() >= 2 && value.starts_with("--")))
      return std::unexpected(error(with_usage(fmt::format("Missing {} value.", a))));
    std::optional<std::string>& slot = values[flag - std::begin(kProgramFlags)];
    if (slot) return std::unexpected(error(with_usage("Duplicate option.")));
    slot = std::string(value);
    // Steps over the value, so that it isn't read as a flag itself.
    ++i;
  }
  // 6.
  for (int i = 0; i < 3; ++i)
    if (!values[i]) return std::unexpected(error(with_usage(fmt::format("{} is required.", kProgramFlags[i]))));
  const std::filesystem::path password_path = *values[1];
  // 7.
  std::filesystem::path state = values[3] ? std::filesystem::path(*values[3]) : default_client_state_path(password_path);
  // The working directory may be unavailable. That is fatal only for a relative state path; a
  // relative password path is then used as given.
  std::optional<std::filesystem::path> cwd = env.current_dir ? env.current_dir() : process_cwd();
  if (!state.is_absolute()) {
    if (!cwd) return std::unexpected(error("Could not resolve client state path"));
    state = *cwd / state;
  }
  // 8.
  if (same_file_paths(state, password_path, cwd.value_or(std::filesystem::path("/"))))
    return std::unexpected(error("--state-file must not be the password file."));
  // 9.
  auto password = read_password_file(password_path.is_absolute() || !cwd ? password_path : *cwd / password_path);
  if (!password) return std::unexpected(password.error());
  // 10.
  plan.engine = EngineArgs{*values[0], std::move(*password), *values[2]};
  // Checked before either road starts, so an invalid configuration is reported without a window or
  // engine threads.
  if (auto valid = k7_engine::validate_engine_config(plan.engine); !valid)
    return std::unexpected(error(valid.error()));
  plan.state_path = std::move(state);
  return std::optional<StartPlan>(std::move(plan));
}

// --- the window --------------------------------------------------------------------

k7_gui::WindowOptions window_options(const StartPlan& plan, const StartupEnv& env) {
  k7_gui::WindowOptions options;
  options.title = "Quillmarsh";
  // A benchmark run gets its own initial window size, different from the normal one.
  options.size = plan.benchmark ? k7_gui::Vec2{1280, 800} : k7_gui::Vec2{1360, 860};
  options.min_size = {420, 360};
  options.swap_interval = read_swap_interval(env.env("QUILLMARSH_PRESENT_MODE"));
  return options;
}

std::expected<k7_gui::Image, std::string> decode_window_icon() {
  const auto size = static_cast<int>(k7_window_icon_end - k7_window_icon_begin);
  int w = 0, h = 0, channels = 0;
  // The final 4 asks for RGBA output whatever the file holds; channels receives the file's own
  // count and isn't used.
  stbi_uc* pixels = stbi_load_from_memory(k7_window_icon_begin, size, &w, &h, &channels, 4);
  if (!pixels) return std::unexpected(fmt::format("window icon: {}", stbi_failure_reason()));
  k7_gui::Image image;
  image.width = w;
  image.height = h;
  // Four bytes per pixel, so 2 by 2 pixels give 16 bytes. The cast comes first so that the product
  // is computed in size_t rather than int.
  image.rgba.assign(pixels, pixels + static_cast<std::size_t>(w) * h * 4);
  stbi_image_free(pixels);
  return image;
}

// Turns the engine's repaint wishes into GUI requests: a delay of zero or less asks for a frame
// now, and a longer one is converted from milliseconds to seconds, 250 becoming 0.25. The sink
// keeps its own handle.
std::shared_ptr<k7_engine::RepaintSink> make_engine_repaint_sink(k7_gui::RepaintHandle handle) {
  return std::make_shared<k7_engine::RepaintSink>([handle = std::move(handle)](std::chrono::milliseconds delay) {
    if (delay.count() <= 0) handle->request_now("engine update");
    else handle->request_after(std::chrono::duration<double>(delay).count(), "engine update (paced)");
  });
}

// --- the App's creation ----------------------------------------------------------------

void send_first_commands(App& app) {
  // Does nothing until the engine is ready. The flag is set only when the send succeeds, so a
  // later call tries again after a failure but doesn't ask twice after a success.
  if (!app.sessions_requested && app.engine_ready && app.send_engine_command(EngineCommand::LoadProject{}))
    app.sessions_requested = true;
  // Unlike the project load, this can be sent again once catalog_loading has been cleared; a new
  // request drops the previous error.
  if (app.engine_ready && !app.catalog_loading && app.send_engine_command(EngineCommand::LoadCatalog{})) {
    app.catalog_loading = true;
    app.catalog_error.reset();
  }
}

// Builds the App for the window road. The engine starts before the App exists because the App
// takes over its command and update ends, and the sink must exist before the engine.
std::unique_ptr<App> create_app(k7_gui::GuiContext& ctx, CreateArgs args) {
  StartupTimings* timings = args.timings;
  auto t0 = std::chrono::steady_clock::now();
  fonts::install_fonts(ctx);
  widgets::install_default_palette(ctx);
  ctx.set_pass_limit(4);
  if (timings) timings->fonts = ms_since(t0);
  t0 = std::chrono::steady_clock::now();
  std::shared_ptr<k7_engine::RepaintSink> sink = make_engine_repaint_sink(ctx.repaint());
  k7_engine::EngineHandles handles = start_engine(args.start_engine, sink, args.engine);
  auto app = std::make_unique<App>(std::move(handles.commands), std::move(handles.updates), args.project_directory);
  app->repaint_sink = std::move(sink);
  install_session_view(*app);
  install_team_chat_view(*app);
  install_files_views(*app);
  install_terminal_view(*app);
  if (timings) timings->engine = ms_since(t0);
  t0 = std::chrono::steady_clock::now();
  load_client_state(*app, args.state_path, args.benchmark.has_value(), ctx);
  if (timings) timings->client_state = ms_since(t0);
  t0 = std::chrono::steady_clock::now();
  app->benchmark = std::move(args.benchmark);
  app->frame_trace = k7_diagnostics::FrameTrace::from_env();
  if (app->frame_trace) app->frame_trace->set_presentation(std::string(metal_presentation_name(app->metal_presentation)));
  app->memory_trace = k7_diagnostics::MemoryTrace::from_env();
  app->ui_trace = k7_diagnostics::UiTrace::from_env(app->clock);
  app->updater = app->updater.discover();
  // Sent last, after the views are installed and the stored state is loaded.
  send_first_commands(*app);
  if (timings) timings->creator_rest = ms_since(t0);
  return app;
}

void agent_frame(App& app, k7_gui::GuiContext& ctx) {
  app_layout(app, ctx);
  // Links are never opened from a headless run: the runner reports them.
  for (const std::string& url : app.agent_urls) emit_open_url(ctx, url);
  // Cleared so that a link is emitted once and not again on the next frame.
  app.agent_urls.clear();
}

void emit_open_url(k7_gui::GuiContext& ctx, std::string_view url) { ctx.open_url(std::string(url)); }

// --- the entry ------------------------------------------------------------------------------

int run_app_main(const StartupEnv& env) {
  // Taken before parsing; the total and headless times are counted from this moment.
  const Instant origin = platform::system_clock()->now();
  std::ostream& err = env.err ? *env.err : std::cerr;
  auto parsed = parse_start(env, origin);
  if (env.timings) env.timings->args = ms_since(origin);
  std::expected<void, StartError> result;
  // Three outcomes: a parse error, an empty plan after help, or a plan to run. Roads supplied in
  // env replace the built-in ones.
  if (!parsed) {
    result = std::unexpected(parsed.error());
  } else if (!*parsed) {
    return 0;  // the usage was printed
  } else {
    StartPlan& plan = **parsed;
    if (plan.agent_script) result = env.headless_road ? env.headless_road(plan, env) : real_headless_road(plan, env);
    else result = env.window_road ? env.window_road(plan, env) : real_window_road(plan, env);
  }
  if (result) return 0;
  err << "Error: " << result.error().render() << '\n';
  err.flush();
  return 1;
}

int run_app_main(int argc, char** argv) {
  // Before anything opens a file or a socket, which would take a closed
  // standard stream's number.
  const platform::ClosedStandardStreams closed = platform::open_closed_standard_streams();
  StartupEnv env;
  // The result lines of the agent mode have nowhere to go: the first one
  // fails the run.
  if (closed.out) env.agent_io.out_fd = -1;
  // Starts at 1 to leave out the program name, which parse_start would reject as an unknown
  // option.
  for (int i = 1; i < argc; ++i) env.args.emplace_back(argv[i]);
  env.out = &std::cout;
  env.err = &std::cerr;
  return run_app_main(env);
}

}  // namespace k7_app
