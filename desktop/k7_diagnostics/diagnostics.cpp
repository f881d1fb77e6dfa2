#include "desktop/k7_diagnostics/diagnostics.hpp"

#include "client/k7_stream_trace/file_trace.hpp"

namespace k7_diagnostics {

UiTrace UiTrace::from_env() { return UiTrace{}; }

std::pair<SettleDirective, std::uint64_t> UiTrace::settle(k7_gui::GuiContext&, bool) {
  return {SettleDirective::Nothing, 0};
}

void UiTrace::observe_frame(k7_gui::GuiContext&, double) {}
void UiTrace::write_tick(double, bool) {}

void UiTrace::note_click(const std::vector<k7_gui::InputEvent>& input) {
  if (!enabled_) return;
  for (const auto& e : input)
    if (const auto* b = std::get_if<k7_gui::PointerButtonEvent>(&e); b && b->down) action_ = "click";
}

void UiTrace::begin_action(std::string_view name, std::string_view detail) {
  (void)detail;
  if (!enabled_) return;
  action_ = std::string(name);
  action_updates_ = 0;
}

void UiTrace::record_rect(std::string_view name, k7_gui::Rect rect) {
  if (!enabled_) return;
  for (auto& [n, r] : rects_)
    if (n == name) {
      r = rect;
      return;
    }
  rects_.emplace_back(std::string(name), rect);
}

void UiTrace::store_session_layout(std::string json) {
  if (enabled_) session_layout_ = std::move(json);
}

void UiTrace::write_send_phase(SendPhase phase) {
  send_phase_ = phase;
  phase_started_ = std::chrono::steady_clock::now();
}

double UiTrace::send_phase_age() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - phase_started_).count();
}


void stream_trace_record_busy(std::string_view stage, std::string_view kind, std::string_view session_id) {
  k7_stream_trace::ui_trace().record_busy(stage, kind, session_id);
}
void stream_trace_record_content(std::string_view stage, std::string_view kind, std::string_view session_id,
                                 std::string_view message_id) {
  k7_stream_trace::ui_trace().record_content(stage, kind, session_id, message_id);
}
void stream_trace_record_message(std::string_view stage, std::string_view kind, std::string_view session_id,
                                 std::string_view message_id) {
  k7_stream_trace::ui_trace().record_message(stage, kind, session_id, message_id);
}
void stream_trace_record_part_delta(std::string_view stage, std::string_view kind, std::string_view session_id,
                                    std::string_view message_id, std::string_view delta) {
  k7_stream_trace::ui_trace().record_part_delta(stage, kind, session_id, message_id, delta);
}

}  // namespace k7_diagnostics
