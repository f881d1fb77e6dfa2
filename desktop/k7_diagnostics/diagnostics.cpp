#include "desktop/k7_diagnostics/diagnostics.hpp"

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

std::optional<FrameTrace> FrameTrace::from_env() { return std::nullopt; }
void FrameTrace::note_input(const std::vector<k7_gui::InputEvent>&) {}
void FrameTrace::record_frame(k7_gui::GuiContext&, double) { ++frames; }

std::optional<MemoryTrace> MemoryTrace::from_env() { return std::nullopt; }

SubmissionCounts MemoryTrace::track_submission(const GpuInFlight& in_flight) {
  return {in_flight ? in_flight->load() : 0, 0};
}

void MemoryTrace::sample_frame(k7_gui::GuiContext&, const GpuInFlight&, const SubmissionCounts&, const k7_app::App&) {
  ++samples;
}

void stream_trace_record_busy(std::string_view, std::string_view, std::string_view) {}
void stream_trace_record_content(std::string_view, std::string_view, std::string_view, std::string_view) {}
void stream_trace_record_message(std::string_view, std::string_view, std::string_view, std::string_view) {}
void stream_trace_record_part_delta(std::string_view, std::string_view, std::string_view, std::string_view,
                                    std::string_view) {}

}  // namespace k7_diagnostics
