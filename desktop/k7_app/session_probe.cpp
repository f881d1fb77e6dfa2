/*
 * Runs the App without drawing against a live engine and prints how the timeline changes as JSON
 * lines. run_session_probe parses the arguments, starts the engine threads, then steps frames
 * until the session list arrives and each requested session has loaded, optionally sends a prompt,
 * and keeps stepping for the requested time. Each step goes through timeline_frame, which has to
 * run for engine updates to reach the App, so the waits are frame loops too. The last line lists
 * the final timeline.
 */
#include "desktop/k7_app/session_probe.hpp"

#include <charconv>
#include <chrono>
#include <cmath>
#include <thread>

#include <fmt/format.h>

#include "client/k7_engine/streaming_reveal.hpp"
#include "client/k7_engine/worker.hpp"
#include "client/k7_json/json.hpp"
#include "desktop/k7_app/startup.hpp"
#include "gui/k7_gui/headless.hpp"

namespace k7_app {

namespace {

using k7_json::JsonValue;
using Members = std::vector<std::pair<std::string, JsonValue>>;

// Goes to the output stream when help was asked for and to the error stream after a bad argument.
// Its ranges and defaults repeat those in parse_probe_args and ProbeOptions.
constexpr const char* kUsage =
    "usage: k7-session-probe --endpoint URL --password-file F --directory D [--fps 60] [--seconds S]\n"
    "                        [--reduce-motion] --open ID [--open ID]... [--prompt TEXT]\n"
    "       k7-session-probe -h | --help\n"
    "Runs the App headless against the engine and the session view's timeline steps\n"
    "(update pump, timeline sync, streaming reveal) without drawing.\n"
    "  --endpoint URL     the engine's loopback origin, e.g. http://127.0.0.1:4096\n"
    "  --password-file F  the password: the file's text less trailing CR and LF\n"
    "  --directory D      the project directory (absolute)\n"
    "  --fps N            frames per second, 1 to 1000 (default 60)\n"
    "  --seconds S        how long to run the frames after opening (default 10)\n"
    "  --reduce-motion    show streamed text at once (no gradual reveal)\n"
    "  --open ID          a session to open, in order (at least one)\n"
    "  --prompt TEXT      queue TEXT as a prompt in the last opened session\n"
    "Prints one JSON line per frame in which something changed:\n"
    "  {\"frame\",\"ms\",\"shown\",\"messages\",\"queued\",\"revealed\",\"active\",\"status\",\"built\",\"restored\"}\n"
    "then {\"timeline\":[...]} with every shown message.\n"
    "Exit codes: 0 done; 1 the engine could not be reached or a session could not be\n"
    "opened; 2 usage error.\n";

// How long opening waits for the engine (the session list, then each
// session's history).
constexpr auto kOpenLimit = std::chrono::seconds(20);

// Accepts the text only if all of it is a finite number. "60x" fails because parsing stops early,
// and "inf" and "nan" fail the last test although from_chars reads them.
std::optional<double> number(std::string_view text) {
  double v = 0;
  const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || p != text.data() + text.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// Keeps a missing text (null) apart from an empty one ("").
JsonValue text_or_null(const std::optional<std::string>& text) {
  return text ? JsonValue::of_string(*text) : JsonValue::null();
}

}  // namespace

// Has three outcomes: an error text, an empty optional for help, or the options. Arguments are
// read left to right, so help ends the parsing before later mistakes are seen, but not before
// earlier ones.
std::expected<std::optional<ProbeOptions>, std::string> parse_probe_args(std::span<const std::string> args) {
  ProbeOptions o;
  // These record that a flag was given, not that its value has text; an empty value passes here
  // and is left to the later steps.
  bool endpoint = false, password = false, directory = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& flag = args[i];
    if (flag == "-h" || flag == "--help") return std::nullopt;
    if (flag == "--reduce-motion") {
      o.reduce_motion = true;
      continue;
    }
    // Unknown flags are refused before a value is looked for, so a stray last word is reported as
    // unknown and not as lacking a value. It also means the final else below can only be --prompt;
    // a new flag with a value needs an entry here and a branch there.
    if (flag != "--endpoint" && flag != "--password-file" && flag != "--directory" && flag != "--fps" &&
        flag != "--seconds" && flag != "--open" && flag != "--prompt") {
      return std::unexpected(fmt::format("unknown argument {}", flag));
    }
    if (i + 1 >= args.size()) return std::unexpected(fmt::format("{} needs a value", flag));
    // The next argument is taken as the value even if it looks like a flag.
    const std::string& v = args[++i];
    if (flag == "--endpoint") {
      o.endpoint = v;
      endpoint = true;
    } else if (flag == "--password-file") {
      o.password_file = v;
      password = true;
    } else if (flag == "--directory") {
      o.directory = v;
      directory = true;
    } else if (flag == "--fps") {
      const auto n = number(v);
      if (!n || *n < 1 || *n > 1000) return std::unexpected(fmt::format("bad --fps {}", v));
      o.fps = *n;
    } else if (flag == "--seconds") {
      const auto n = number(v);
      if (!n || *n < 0 || *n > 1e6) return std::unexpected(fmt::format("bad --seconds {}", v));
      o.seconds = *n;
    } else if (flag == "--open") {
      if (v.empty()) return std::unexpected(std::string("--open needs a session id"));
      // Sessions add up in the order given, repeats included; the other flags keep their last
      // value.
      o.open.push_back(v);
    } else {
      o.prompt = v;
    }
  }
  if (!endpoint) return std::unexpected(std::string("--endpoint is required"));
  if (!password) return std::unexpected(std::string("--password-file is required"));
  if (!directory) return std::unexpected(std::string("--directory is required"));
  if (o.open.empty()) return std::unexpected(std::string("at least one --open is required"));
  return o;
}

// The updates are pumped first, so the deferred action and the timeline steps work on this frame's
// state.
std::uint64_t timeline_frame(App& app, k7_gui::GuiContext& ctx) {
  app.pump_engine_updates(ctx);
  app.run_deferred_action();
  k7_timeline::TimelineView& view = app.timeline_view;
  view.reveal_enabled = !app.experimental.reduce_motion;
  if (!app.opened_session) return 0;
  const std::string session = *app.opened_session;
  if (app.history_loading || !app.session_loaded) {
    // While the history loads there is nothing to sync, so a cached timeline is shown if there is
    // one; without it the frame reveals nothing.
    if (!view.show_cached(session)) return 0;
  } else {
    app.sync_opened_timeline(session);
  }
  // Read after the sync, so text queued by the sync is part of the starting count. With 120
  // characters queued before the reveal and 90 after it, the frame showed 30. The subtraction is
  // unsigned, so the reveal step must not add to the queue.
  const std::uint64_t before = view.queued_chars();
  view.reveal_and_show(ctx, session, {});
  return before - view.queued_chars();
}

std::string probe_frame_line(const App& app, std::uint64_t frame, double ms, std::uint64_t revealed) {
  const k7_timeline::TimelineView& view = app.timeline_view;
  Members m;
  m.emplace_back("frame", JsonValue::of_unsigned(frame));
  // Rounded to a tenth of a millisecond: 1234.56 becomes 1234.6.
  m.emplace_back("ms", JsonValue::of_double(std::round(ms * 10.0) / 10.0));
  m.emplace_back("shown", text_or_null(view.shown_session));
  m.emplace_back("messages", JsonValue::of_unsigned(view.timeline.size()));
  m.emplace_back("queued", JsonValue::of_unsigned(view.queued_chars()));
  m.emplace_back("revealed", JsonValue::of_unsigned(revealed));
  // A relaxed load is enough, since the flag is only reported and no other data is read on the
  // strength of it.
  m.emplace_back("active", JsonValue::of_bool(k7_engine::STREAMING_REVEAL_ACTIVE.load(std::memory_order_relaxed)));
  m.emplace_back("status", text_or_null(app.turn_status_text()));
  // These two counters come from free functions and not from this App's view.
  m.emplace_back("built", JsonValue::of_unsigned(k7_timeline::timelines_built()));
  m.emplace_back("restored", JsonValue::of_unsigned(k7_timeline::views_restored()));
  return k7_json::to_json_text(JsonValue::object(std::move(m)));
}

std::string probe_timeline_line(const App& app) {
  const k7_timeline::TimelineView& view = app.timeline_view;
  std::vector<JsonValue> rows;
  for (const document::TimelineMessage& message : view.timeline.messages) {
    Members m;
    m.emplace_back("id", JsonValue::of_string(message.id()));
    const auto type = view.message_types.find(std::string_view(message.id()));
    // A message the view holds no type for gets null, so the row still appears.
    m.emplace_back("type", type == view.message_types.end() ? JsonValue::null() : JsonValue::of_string(type->second));
    if (const auto* plain = message.get<document::TimelineMessage::Plain>()) {
      m.emplace_back("text", JsonValue::of_string(plain->text));
    } else {
      std::vector<JsonValue> parts;
      // A message that is not Plain is taken to hold Parts, and the pointer is used without a
      // test; another kind of message would need its own branch above.
      for (const policy::TimelinePart& part : message.get<document::TimelineMessage::Parts>()->parts) {
        // A part of another kind keeps this name with empty text, so the number and order of parts
        // stay visible. For a tool only its name is written.
        std::string kind = "unsupported", text;
        if (const auto* t = part.get<policy::TimelinePart::Text>()) {
          kind = "text";
          text = t->text;
        } else if (const auto* r = part.get<policy::TimelinePart::Reasoning>()) {
          kind = "reasoning";
          text = r->text;
        } else if (const auto* tool = part.get<policy::TimelinePart::Tool>()) {
          kind = "tool";
          text = tool->name;
        }
        parts.push_back(JsonValue::object({{"kind", JsonValue::of_string(kind)}, {"text", JsonValue::of_string(text)}}));
      }
      m.emplace_back("parts", JsonValue::array(std::move(parts)));
    }
    rows.push_back(JsonValue::object(std::move(m)));
  }
  return k7_json::to_json_text(JsonValue::object({{"timeline", JsonValue::array(std::move(rows))}}));
}

int run_session_probe(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  auto parsed = parse_probe_args(args);
  if (!parsed) {
    err << "k7-session-probe: " << parsed.error() << '\n' << kUsage;
    return 2;
  }
  if (!*parsed) {
    out << kUsage;
    return 0;
  }
  // The first star opens the expected and the second the optional. `o` refers into `parsed`, which
  // lives until the function returns.
  const ProbeOptions& o = **parsed;
  auto password = read_password_file(o.password_file);
  if (!password) {
    err << "k7-session-probe: " << password.error().render() << '\n';
    return 1;
  }
  k7_engine::EngineConfig config{o.endpoint, *password, o.directory};
  if (auto valid = k7_engine::validate_engine_config(config, k7_engine::native_path_style()); !valid) {
    err << "k7-session-probe: " << valid.error() << '\n';
    return 1;
  }

  using Clock = std::chrono::steady_clock;
  // The driver starts at time 0.0, so its clock and the printed times both count seconds from this
  // point.
  const Clock::time_point origin = Clock::now();
  const auto seconds_now = [&] { return std::chrono::duration<double>(Clock::now() - origin).count(); };
  k7_gui::HeadlessDriver driver({.size = {1000, 700}, .start_time = 0.0});
  k7_engine::EngineHandles handles = k7_engine::start_engine_threads(nullptr, config);
  App app(std::move(handles.commands), std::move(handles.updates), o.directory);
  app.agent_mode = true;
  // Set before the first step, because timeline_frame copies it into the view in each frame.
  app.experimental.reduce_motion = o.reduce_motion;
  send_first_commands(app);

  std::uint64_t frame = 0;
  std::optional<std::string> last;
  const auto step = [&] {
    driver.set_time(seconds_now());
    std::uint64_t revealed = 0;
    // Added up and not assigned, so a driver frame that runs its layout more than once counts what
    // each run revealed.
    driver.frame([&](k7_gui::GuiContext& ctx) { revealed += timeline_frame(app, ctx); });
    ++frame;
    // The line without its frame number and time: printed when it changed.
    const std::string line = probe_frame_line(app, frame, seconds_now() * 1000.0, revealed);
    // The same line with frame and time set to zero. Comparing the real lines would find a change
    // in each frame, since the frame number differs. `last` starts empty, so the first frame is
    // printed.
    const std::string key = probe_frame_line(app, 0, 0.0, revealed);
    if (key != last) {
      out << line << '\n';
      out.flush();
      last = key;
    }
  };
  // The pause comes on top of the time a step takes, so the rate is an upper bound: at 60 it is
  // about 16.7 ms plus the step.
  const auto pause = std::chrono::duration<double>(1.0 / o.fps);
  // Each call gets the full limit anew, so the session list and each opened session have 20
  // seconds of their own. The condition is tested after a step, because only a step can change the
  // App.
  const auto frames_until = [&](const auto& done) {
    const auto end = Clock::now() + kOpenLimit;
    while (Clock::now() < end) {
      step();
      if (done()) return true;
      std::this_thread::sleep_for(pause);
    }
    return false;
  };
  const auto engine_error = [&]() -> std::optional<std::string> {
    if (app.catalog_error) return app.catalog_error;
    if (app.folder_error) return app.folder_error;
    if (app.session_error) return app.session_error;
    return std::nullopt;
  };

  // An error also ends the wait, which then reports success, so the error is tested once more
  // here. Without an error text, the wait ran out.
  if (!frames_until([&] { return !app.session_list.empty() || engine_error(); }) || engine_error()) {
    err << "k7-session-probe: cannot reach the engine at " << o.endpoint << ": "
        << engine_error().value_or("no answer within 20 seconds") << '\n';
    return 1;
  }
  for (const std::string& id : o.open) {
    app.open_session_by_id(id);
    // Needs the requested id itself to be open and its history complete, since the previous
    // session may still satisfy the other two flags. A session error ends the wait early.
    if (!frames_until([&] {
          return (app.opened_session == id && app.session_loaded && !app.history_loading) || app.session_error;
        }) ||
        app.session_error) {
      err << "k7-session-probe: cannot open " << id << ": " << app.session_error.value_or(app.status_text) << '\n';
      return 1;
    }
  }
  if (o.prompt) {
    // The last id in the list is the session now open, and its draft is what gets sent. Sending
    // comes after the loading loop, so the history is already there.
    app.drafts[o.open.back()] = *o.prompt;
    app.send_prompt(PromptIntent{});
  }
  // Counted from here and not from the start, so slow opening does not shorten the run. With
  // --seconds 0 no more frames run and the final timeline follows at once.
  const double end = seconds_now() + o.seconds;
  while (seconds_now() < end) {
    step();
    std::this_thread::sleep_for(pause);
  }
  out << probe_timeline_line(app) << '\n';
  out.flush();
  return 0;
}

}  // namespace k7_app
