// The window callbacks: logic before each frame, the per-frame update around
// the layout, the raw input hook with the UI trace's send test, and the
// clear colour.
#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "client/k7_json/json.hpp"
#include "client/k7_stream_trace/file_trace.hpp"
#include "desktop/k7_app/app.hpp"
#include "desktop/k7_app/benchmark_host.hpp"
#include "desktop/k7_app/composer.hpp"
#include "desktop/k7_app/layout.hpp"
#include "gui/k7_gui/viewport_queries.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace k7_app {

namespace {

using k7_diagnostics::SendPhase;

// The two curves are inverses, each with a straight piece near black; the thresholds match, since
// 0.04045 / 12.92 is about 0.0031308.
float srgb_to_linear(float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }
float linear_to_srgb(float c) { return c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f; }

// The `index`th scalar value of `text` (0-based), as UTF-8.
std::string scalar_at(std::string_view text, std::size_t index) {
  // Counts lead bytes and skips continuation bytes (10xxxxxx). In "aé", index 1 passes over "a",
  // stops at the first byte of "é" and returns both of its bytes. An index past the end gives an
  // empty string.
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (n++ == index) {
      std::size_t j = i + 1;
      while (j < text.size() && (static_cast<unsigned char>(text[j]) & 0xC0) == 0x80) ++j;
      return std::string(text.substr(i, j - i));
    }
  }
  return {};
}

}  // namespace

// Needs a listed session as well as an open gate, because the trace's switch targets come from the
// list.
bool App::idle() const { return switch_gate() && !session_list.empty(); }

void App::logic(k7_gui::GuiContext& ctx) {
  // The layout pumps in every frame it runs; a hidden window may draw none,
  // so its updates are applied here.
  if (k7_gui::viewport_hidden(ctx)) pump_engine_updates(ctx);
}

void App::ui_trace_switch_step(k7_gui::GuiContext& ctx) {
  // The targets open through open_session (the step comes only while idle),
  // which also opens the session already shown again: every fourth step
  // reopens it.
  const auto [directive, counter] = ui_trace.settle(ctx, idle());
  switch (directive) {
    case k7_diagnostics::SettleDirective::Reopen:
      if (opened_session) {
        // The copy keeps the argument valid even if open_session replaces opened_session.
        const std::string id = *opened_session;
        ui_trace.begin_action("auto_same", id);
        open_session(id);
      }
      break;
    case k7_diagnostics::SettleDirective::Switch: {
      if (session_list.empty()) break;
      // Rotates over the first three sessions at most. With three sessions and counter 4 the pick
      // is index 1; if that one is already shown, (4 + 1) % 3 gives index 2. With a single session
      // both formulas give 0, so it is opened again.
      const std::uint64_t k = std::min<std::uint64_t>(session_list.size(), 3);
      std::uint64_t i = counter % k;
      if (opened_session && session_list[i].id == *opened_session) i = (counter + 1) % k;
      const std::string id = session_list[i].id;
      ui_trace.begin_action("auto_switch", id);
      open_session(id);
      break;
    }
    case k7_diagnostics::SettleDirective::Close: close_requested = true; break;
    case k7_diagnostics::SettleDirective::Nothing: break;
  }
}

void App::update(k7_gui::GuiContext& ctx) {
  // 1-2. The UI trace's automatic switching.
  ui_trace_switch_step(ctx);

  // 3. The layout, timed.
  const auto started = std::chrono::steady_clock::now();
  app_layout(*this, ctx);
  const double layout_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();

  // 4. Frame trace.
  if (frame_trace) {
    // Moved out so that the App can be passed along while the trace is being written. A moved-from
    // optional still holds a value, hence the reset; without the move back, tracing would end
    // after this frame.
    k7_diagnostics::FrameTrace trace = std::move(*frame_trace);
    frame_trace.reset();
    session_view_counts_json(trace, *this);
    trace.record_frame(ctx, layout_ms);
    frame_trace = std::move(trace);
  }

  // 5. UI trace.
  const bool discarded = ctx.will_discard();
  ui_trace.observe_frame(ctx, layout_ms);
  ui_trace.write_tick(layout_ms, discarded);
  // A discarded pass is still timed and traced above, but must not advance the submission count,
  // the memory samples or the benchmark.
  if (discarded) return;

  // 6. Only in the pass that will be shown.
  activity.update(ctx);
  const std::uint64_t in_flight = k7_diagnostics::MemoryTrace::track_submission(submissions, ctx);
  if (memory_trace) {
    if (std::optional<std::string> path = memory_trace->take_due_open_path()) {
      files.set_project_root(project_directory);
      files.open_file(ctx, *path, std::nullopt);
      file_open_refused.reset();
    }
    memory_trace->sample_frame(ctx, submissions, in_flight, [this] { return memory_context(*this); });
  }
  // 7. Benchmark.
  if (benchmark) {
    // During the tick the App's own benchmark member is empty, so App code called from the host
    // that tests it sees none.
    k7_diagnostics::Benchmark run = std::move(*benchmark);
    benchmark.reset();
    AppBenchmarkHost host(*this, ctx);
    run.tick(host);
    benchmark = std::move(run);
  }
}

void App::raw_input_hook(k7_gui::GuiContext& ctx, std::vector<k7_gui::InputEvent>& input) {
  if (frame_trace) frame_trace->note_input(ctx, input);
  ui_trace.note_click(ctx, input);
  // Everything below drives the send test, which needs both a text and a phase. The phase is
  // copied, so the switch keeps working on the old value after go() has stored the next one.
  if (!ui_trace.send_text() || !ui_trace.send_phase()) return;
  const std::string& text = *ui_trace.send_text();
  const SendPhase phase = *ui_trace.send_phase();
  const double t = ui_trace.send_phase_age();
  const bool waiting = phase.kind == SendPhase::Kind::Sent || phase.kind == SendPhase::Kind::Running;
  // The test advances only when this hook runs, so each call asks for another frame: four a second
  // while waiting on the engine, about sixty otherwise.
  ctx.repaint()->request_after(waiting ? 0.25 : 0.016, "ui trace send test");
  auto go = [&](SendPhase next) { ui_trace.write_send_phase(next); };
  switch (phase.kind) {
    case SendPhase::Kind::Wait:
      // Creates the session once the phase is 3 seconds old and switching is allowed, and gives up
      // at 30 seconds.
      if (t >= 3.0 && switch_gate() && !sessions_requested) {
        create_session();
        go({SendPhase::Kind::Created, 0});
      } else if (t >= 30.0) {
        go({SendPhase::Kind::Failed, 0});
      }
      break;
    case SendPhase::Kind::Created:
      // Typing must not begin before the new session is open, loaded and free of pending history,
      // or the draft editor might not be there to take the text.
      if (opened_session && session_loaded && session_load.is_none() && !history_loading) {
        if (t >= 0.8) go({SendPhase::Kind::Typing, 0});
      } else if (t >= 30.0) {
        go({SendPhase::Kind::Failed, 0});
      }
      break;
    case SendPhase::Kind::Typing: {
      // Focus is taken again on each call, so the injected characters reach the draft editor even
      // if focus has moved.
      if (opened_session) ctx.take_focus(draft_editor_id(*opened_session));
      const std::size_t n = phase.typed;
      // Sends one scalar value per call, with phase.typed as the index of the next. For "hé", "h"
      // goes out once the phase is 0.1 seconds old, "é" on the next call, and then typed equals
      // the count and Enter waits for an age of 0.4 seconds.
      if (k7_stream_trace::scalar_count(text) > n) {
        if (n > 0 || t >= 0.1) {
          input.push_back(k7_gui::TextEvent{scalar_at(text, n)});
          go({SendPhase::Kind::Typing, n + 1});
        }
      } else if (t >= 0.4) {
        // Press and release go in together, so Enter is not left held down.
        input.push_back(k7_gui::KeyEvent{k7_gui::Key::Enter, true, {}});
        input.push_back(k7_gui::KeyEvent{k7_gui::Key::Enter, false, {}});
        go({SendPhase::Kind::Sent, 0});
      }
      break;
    }
    case SendPhase::Kind::Sent:
      if (session_activity == SessionActivity::Running) go({SendPhase::Kind::Running, 0});
      else if (t >= 180.0) go({SendPhase::Kind::Failed, 0});
      break;
    case SendPhase::Kind::Running:
      // The timeout is tested first, so a turn found idle at 180 seconds or later still counts as
      // failed. An idle state that is only assumed does not finish the test.
      if (t >= 180.0) go({SendPhase::Kind::Failed, 0});
      else if (session_activity == SessionActivity::IdleReported) go({SendPhase::Kind::Finished, 0});
      break;
    case SendPhase::Kind::Finished:
    case SendPhase::Kind::Failed:
      // Either outcome stays for 3 seconds before the window is asked to close.
      if (t >= 3.0) close_requested = true;
      break;
  }
}

std::array<float, 4> App::clear_color(k7_gui::GuiContext& ctx) const {
  const k7_gui::Color fill = widgets::current_style(ctx).visuals.panel_fill;
  const float alpha = fill.a / 255.0f;
  std::array<float, 4> out{};
  const std::uint8_t channels[3] = {fill.r, fill.g, fill.b};
  for (int i = 0; i < 3; ++i) {
    float linear = srgb_to_linear(channels[i] / 255.0f);
    // Undoes premultiplied alpha in linear light; a zero alpha is skipped to avoid dividing by
    // zero. With alpha 128, a channel of 64 is about 0.051 linear, becomes about 0.102 and comes
    // back as 90.
    if (alpha > 0.0f) linear /= alpha;
    const float srgb = std::clamp(linear_to_srgb(std::clamp(linear, 0.0f, 1.0f)), 0.0f, 1.0f);
    // Snaps to a whole 8-bit step, so an opaque fill gives back its own channel values.
    out[i] = std::round(srgb * 255.0f) / 255.0f;
  }
  // The cleared background is opaque whatever the fill's alpha, which has already been divided out
  // of the channels.
  out[3] = 1.0f;
  return out;
}

std::string memory_context(const App& app) {
  std::string out = "{\"session\":";
  if (app.opened_session) k7_json::write_json_string(out, *app.opened_session);
  else out += "null";
  std::size_t text = 0;
  for (const auto& m : app.messages) text += m.text.size();
  // The shift rounds down to whole kibibytes, so 1535 bytes of text are written as 1.
  out += fmt::format(R"(,"messages":{},"textKB":{},"busy":)", app.messages.size(), text >> 10);
  switch (app.session_activity) {
    case SessionActivity::Running: out += "true"; break;
    case SessionActivity::IdleReported: out += "false"; break;
    // Null marks a state the engine has not reported, as distinct from a reported false.
    case SessionActivity::AssumedIdle: out += "null"; break;
  }
  out += ",\"viewer\":";
  if (app.files.viewer) {
    const k7_file_view::LoadedFile& loaded = app.files.viewer->loaded;
    out += "{\"path\":";
    k7_json::write_json_string(out, app.files.viewer->path.string());
    out += ",\"kind\":";
    k7_json::write_json_string(out, k7_file_view::trace_key(loaded));
    // Pages: a picture is one; a PDF or Leafsmith document counts the pages
    // rendered so far.
    std::size_t pages = 0;
    if (loaded.kind == k7_file_view::LoadedFile::Kind::Image) pages = 1;
    for (const k7_file_view::PageSlot& slot : loaded.pages.slots)
      if (slot.texture || slot.image.encoded || slot.image.rgba) ++pages;
    out += fmt::format(R"(,"pages":{}}})", pages);
  } else {
    out += "null";
  }
  std::size_t running = 0;
  for (const auto& [key, tabs] : app.terminals.tabs)
    for (const k7_terminal::TerminalTab& tab : tabs.tabs) running += tab.running.has_value() ? 1 : 0;
  // The doubled brace prints a single one, which closes the object opened at the top.
  out += fmt::format(R"(,"terminals":{}}})", running);
  return out;
}

void session_view_counts_json(k7_diagnostics::FrameTrace& trace, const App& app) {
  // Leaving here also leaves the update counter alone, so updates pumped in untagged frames are
  // added to the next tag.
  if (!trace.wants_tag()) return;
  std::size_t text = 0;
  for (const auto& m : app.messages) text += m.text.size();
  std::size_t parts = 0;
  for (const auto& [id, list] : app.live_parts) parts += list.size();
  // Reads and clears the counter in one step, so an update pumped meanwhile is neither lost nor
  // counted twice.
  const std::uint64_t events = pumped_update_count.exchange(0);
  // Holds finished JSON, either the bare null or an escaped string with its quotes, because the
  // format below inserts it as it is.
  std::string activity = "null";
  if (const std::optional<std::string> status = app.turn_status_text()) {
    activity.clear();
    k7_json::write_json_string(activity, *status);
  }
  trace.set_tag(fmt::format(R"({{"messages":{},"text":{},"parts":{},"activity":{},"events":{}}})", app.messages.size(),
                            text, parts, activity, events));
}

}  // namespace k7_app
