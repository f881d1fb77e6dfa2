// Diagnostics as the application core drives them: the UI trace (its settle
// directive, frame hooks, action timing and send test), the frame trace, the
// memory trace, the benchmark run, and the UI side's stream-trace records.
//
//   app.ui_trace = UiTrace::from_env();
//   auto [directive, counter] = app.ui_trace.settle(ctx, idle);
//   app.ui_trace.begin_action("open_session", id);
//
// Each is configured from its environment variables by the diagnostics
// subsystem; until that exists every trace is off (from_env gives the
// disabled trace or none). The benchmark run is in benchmark_plan.hpp and
// benchmark_runner.hpp. UI thread only, except the shared counters named
// below.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/k7_diagnostics/benchmark_plan.hpp"
#include "desktop/k7_diagnostics/frame_trace.hpp"
#include "desktop/k7_diagnostics/memory_trace.hpp"
#include "gui/k7_gui/context.hpp"

namespace k7_app {
struct App;
}

namespace k7_diagnostics {

// --- UI trace --------------------------------------------------------------

// The UI trace's settle step: what the application does before its layout.
enum class SettleDirective : std::uint8_t { Switch = 0, Reopen = 1, Close = 2, Nothing = 3 };

// The send test's phase.
struct SendPhase {
  enum class Kind : std::uint8_t { Wait, Created, Typing, Sent, Running, Finished, Failed };
  Kind kind = Kind::Wait;
  std::size_t typed = 0;  // Typing: characters typed so far
  friend bool operator==(const SendPhase&, const SendPhase&) = default;
};

class UiTrace {
 public:
  // Disabled.
  UiTrace() = default;
  // Recording or not, as a test or a run wants it.
  explicit UiTrace(bool enabled) : enabled_(enabled) {}
  // Configured from QUILLMARSH_UI_TRACE and its companions; disabled while
  // the diagnostics do not read them.
  static UiTrace from_env();

  bool enabled() const { return enabled_; }
  // Decides the frame's directive from the idle predicate; Nothing while
  // disabled.
  std::pair<SettleDirective, std::uint64_t> settle(k7_gui::GuiContext& ctx, bool idle);
  void observe_frame(k7_gui::GuiContext& ctx, double layout_ms);
  void write_tick(double layout_ms, bool discarded);
  // Opens a pending "click" action on a pointer click.
  void note_click(const std::vector<k7_gui::InputEvent>& input);
  // Starts timing a user action (no-op while disabled).
  void begin_action(std::string_view name, std::string_view detail);
  // Stores the send phase and restarts its clock.
  void write_send_phase(SendPhase phase);

  // The send test's message text (absent: no send test) and phase.
  const std::optional<std::string>& send_text() const { return send_text_; }
  const std::optional<SendPhase>& send_phase() const { return send_phase_; }
  // Seconds since the send phase began.
  double send_phase_age() const;

  // Counters the update pump grows by each batch's size.
  void count_updates(std::uint64_t n) {
    received_ += n;
    if (action_) action_updates_ += n;
  }
  std::uint64_t received_updates() const { return received_; }
  std::uint64_t action_updates() const { return action_updates_; }
  const std::optional<std::string>& current_action() const { return action_; }

  // Named rectangles of the views (the composer among them), the latest
  // one of each name; nothing is kept while disabled.
  void record_rect(std::string_view name, k7_gui::Rect rect);
  const std::vector<std::pair<std::string, k7_gui::Rect>>& rects() const { return rects_; }
  // The session view's latest layout (compact JSON), replacing the previous.
  void store_session_layout(std::string json);
  const std::optional<std::string>& session_layout() const { return session_layout_; }

 private:
  bool enabled_ = false;
  std::optional<std::string> send_text_;
  std::optional<SendPhase> send_phase_;
  std::chrono::steady_clock::time_point phase_started_{};
  std::uint64_t received_ = 0, action_updates_ = 0;
  std::optional<std::string> action_;
  std::vector<std::pair<std::string, k7_gui::Rect>> rects_;
  std::optional<std::string> session_layout_;
};


// --- stream trace, UI side ------------------------------------------------------
// Each writes one line to the process's stream trace when it is on
// (QUILLMARSH_STREAM_TRACE); k7_stream_trace::ScopedUiTrace redirects them.
void stream_trace_record_busy(std::string_view stage, std::string_view kind, std::string_view session_id);
void stream_trace_record_content(std::string_view stage, std::string_view kind, std::string_view session_id,
                                 std::string_view message_id);
void stream_trace_record_message(std::string_view stage, std::string_view kind, std::string_view session_id,
                                 std::string_view message_id);
void stream_trace_record_part_delta(std::string_view stage, std::string_view kind, std::string_view session_id,
                                    std::string_view message_id, std::string_view delta);

}  // namespace k7_diagnostics
