/*
 * Collects frame timings along a fixed script and writes them as JSON lines. from_env turns
 * environment variables into settings, and create opens the files and fixes the start time that
 * elapsed measures from. For each frame note_input must run before record_frame: the first injects
 * movement according to phase_, the second stores the timings that result. Both hold back during
 * the warm-up and once done_ is set. When a phase's time is up, record_frame calls end_phase,
 * which summarises the three timing vectors, clears them and advances phase_, and so also flips
 * the scroll direction.
 */
#include "desktop/k7_diagnostics/frame_trace.hpp"

#include <cmath>
#include <cstdlib>
#include <numbers>

#include "client/k7_json/json.hpp"

namespace k7_diagnostics {
namespace {

constexpr double kWarmUpSeconds = 6.0;
constexpr double kPhaseSeconds = 4.0;
constexpr std::uint64_t kPhases = 4;

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

}  // namespace

std::optional<FrameTrace> FrameTrace::from_env() {
  auto path = env_text("QUILLMARSH_FRAME_TRACE");
  if (!path) return std::nullopt;
  FrameTraceSettings s;
  s.path = std::move(*path);
  s.raw_path = env_text("QUILLMARSH_FRAME_TRACE_RAW");
  // Only the variable's presence counts, so a value of "0" also switches fullscreen on; the resize
  // variable works the same way.
  s.fullscreen = std::getenv("QUILLMARSH_FRAME_TRACE_FULLSCREEN") != nullptr;
  s.resize = std::getenv("QUILLMARSH_FRAME_TRACE_RESIZE") != nullptr;
  return create(s);
}

std::optional<FrameTrace> FrameTrace::create(const FrameTraceSettings& settings,
                                             std::shared_ptr<const platform::Clock> clock) {
  auto file = TraceFile::create(settings.path);
  if (!file) return std::nullopt;
  FrameTrace t(std::move(*file), std::move(clock));
  t.fullscreen_ = settings.fullscreen;
  t.resize_ = settings.resize;
  t.presentation_ = settings.presentation;
  // The script's time zero, taken after the summary file is open; the warm-up and phase boundaries
  // are measured from here.
  t.started_at_ = t.clock_->now();
  if (settings.raw_path)
    if (auto raw = TraceFile::create(*settings.raw_path)) t.raw_.emplace(std::move(*raw));
  return t;
}

double FrameTrace::elapsed() const { return std::chrono::duration<double>(clock_->now() - started_at_).count(); }

void FrameTrace::note_input(k7_gui::GuiContext& ctx, std::vector<k7_gui::InputEvent>& input) {
  const double t = elapsed();
  if (t > 1.0) {
    const std::optional<bool> state = ctx.viewport().fullscreen;
    // The state is optional, and an unreported one differs from both true and false, so the
    // request repeats every frame until the window reports the wanted state.
    if (state != fullscreen_) ctx.request_window(k7_gui::WindowRequest::fullscreen(fullscreen_));
  }
  if (std::floor(t) < kWarmUpSeconds || done_) {
    ctx.repaint()->request_now("frame trace");
    return;
  }
  if (resize_) {
    // One swing takes 2 s: the width is 800 at s = 0, 1050 at 0.5 and 550 at 1.5, so a 4 s phase
    // holds two full swings.
    const double s = t - kWarmUpSeconds;
    const auto width = static_cast<float>(800.0 + 250.0 * std::sin(std::numbers::pi * s));
    ctx.request_window(k7_gui::WindowRequest::inner_size({width, 860.0f}));
    return;
  }
  // No raw input carries a screen rectangle here: the window's, as last reported.
  const k7_gui::Vec2 size = ctx.viewport().size;
  // Without a positive size there is no middle to aim at, and the frame gets no input.
  if (!(size.x > 0 && size.y > 0)) return;
  const float direction = phase_ % 2 == 0 ? 1.0f : -1.0f;
  // The cap keeps a stall from causing one huge scroll: a 100 ms frame scrolls 1800 × 0.05 = 90,
  // not 180.
  const float dt = std::min(ctx.delta_time(), 0.05f);
  input.push_back(k7_gui::PointerMoveEvent{size.x / 2, size.y / 2});
  input.push_back(k7_gui::WheelEvent{0.0f, direction * 1800.0f * dt, k7_gui::Modifiers{}});
}

void FrameTrace::record_frame(k7_gui::GuiContext& ctx, double layout_ms) {
  ctx.repaint()->request_now("frame trace");
  if (!adapter_ && ctx.viewport().adapter) adapter_ = ctx.viewport().adapter;
  const platform::SteadyTime now = clock_->now();
  const double t = elapsed();
  if (std::floor(t) < kWarmUpSeconds || done_) {
    // Warm-up frames still move this mark, so the first measured frame has a predecessor to take
    // its interval from.
    last_frame_at_ = now;
    return;
  }
  const bool discard = ctx.will_discard();
  if (discard) ++discards_;
  const auto cpu = static_cast<float>(ctx.viewport().frame_cpu_seconds.value_or(0.0) * 1000.0);
  const auto ui = static_cast<float>(layout_ms);
  // Empty only when no earlier frame was recorded; such a frame adds UI and CPU times but no
  // interval.
  if (last_frame_at_) {
    const auto dt = static_cast<float>(std::chrono::duration<double, std::milli>(now - *last_frame_at_).count());
    intervals_.push_back(dt);
    if (raw_) {
      std::string line = "{";
      put_key(line, "phase");
      line += std::to_string(phase_);
      put_key(line, "atMs");
      put_float(line, static_cast<float>((t - kWarmUpSeconds) * 1000.0));
      put_key(line, "dtMs");
      put_float(line, dt);
      put_key(line, "uiMs");
      put_float(line, ui);
      put_key(line, "cpuMs");
      put_float(line, cpu);
      put_key(line, "discard");
      line += discard ? "true" : "false";
      put_key(line, "tag");
      // The tag goes in verbatim, so it must already be valid JSON.
      line += tag_;
      line += "}\n";
      (void)raw_->write(line);
    }
  }
  last_frame_at_ = now;
  ui_times_.push_back(ui);
  cpu_times_.push_back(cpu);
  // The frame that reaches the boundary still belongs to the ending phase. Phase 0 ends at the
  // first frame at or after 4 × 1 + 6 = 10 s, and one frame ends at most one phase.
  if (std::floor(t) >= kPhaseSeconds * static_cast<double>(phase_ + 1) + kWarmUpSeconds) end_phase(ctx);
}

void FrameTrace::end_phase(k7_gui::GuiContext& ctx) {
  std::vector<float> sorted = intervals_;
  sort_total_order(sorted);
  // A hitch is an interval strictly above 1.5 times the median: with a 100 ms median, 150 ms does
  // not count and 151 ms does.
  const float threshold = 1.5f * percentile_at(sorted, 0.5f);
  std::uint64_t hitches = 0;
  for (float v : intervals_) hitches += v > threshold;

  const k7_gui::ViewportState& v = ctx.viewport();
  std::string line = "{";
  put_key(line, "phase");
  line += resize_ ? "\"resize\"" : (phase_ % 2 == 0 ? "\"up\"" : "\"down\"");
  put_key(line, "fullscreen");
  line += v.fullscreen ? (*v.fullscreen ? "true" : "false") : "null";
  put_key(line, "presentation");
  k7_json::write_json_string(line, presentation_);
  put_key(line, "layerOpaque");
  line += "null";
  put_key(line, "adapter");
  if (adapter_) k7_json::write_json_string(line, *adapter_);
  else line += "null";
  put_key(line, "viewport");
  line += '[';
  put_float(line, v.size.x);
  line += ',';
  put_float(line, v.size.y);
  line += ']';
  put_key(line, "pixelsPerPoint");
  put_float(line, v.pixels_per_point);
  put_key(line, "frames");
  line += std::to_string(intervals_.size());
  put_key(line, "fps");
  // Multiplying by 0.25 divides by the nominal 4 s phase, not the time measured: 41 intervals give
  // 10.25.
  put_float(line, static_cast<float>(intervals_.size()) * 0.25f);
  put_key(line, "intervalMs");
  line += latency_percentiles(sorted);
  put_key(line, "uiMs");
  line += latency_percentiles(ui_times_);
  put_key(line, "cpuMs");
  line += latency_percentiles(cpu_times_);
  put_key(line, "hitches");
  line += std::to_string(hitches);
  put_key(line, "discards");
  line += std::to_string(discards_);
  line += "}\n";
  (void)file_.write(line);
  if (raw_) (void)raw_->flush();
  // last_frame_at_ is left alone, so the next phase's first interval starts at this phase's last
  // frame and no time is lost between them.
  intervals_.clear();
  ui_times_.clear();
  cpu_times_.clear();
  discards_ = 0;
  ++phase_;
  if (phase_ == kPhases) {
    // Later frames return early in record_frame because of this flag, so the close is requested
    // only once.
    done_ = true;
    ctx.request_window(k7_gui::WindowRequest::Close);
  }
}

}  // namespace k7_diagnostics
