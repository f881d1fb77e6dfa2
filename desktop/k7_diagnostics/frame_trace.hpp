// The frame trace: a scripted 22-second timing run of the window. After a
// 6 s warm-up, four 4 s phases ("up", "down", "up", "down"; "resize" in
// resize mode) inject a wheel scroll over the window's middle (or swing its
// width) every frame, ask for a repaint every frame, and write one summary
// line per phase; an optional raw file gets one line per recorded frame.
// After the fourth phase the trace closes the window.
//
//   app.frame_trace = FrameTrace::from_env();        // QUILLMARSH_FRAME_TRACE
//   trace.note_input(ctx, raw_input);                // before each frame
//   if (trace.wants_tag()) trace.set_tag(counts);    // after the layout
//   trace.record_frame(ctx, layout_ms);
//
// UI thread only. Files that cannot be created leave their output off;
// failed writes are ignored.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/k7_diagnostics/trace_file.hpp"
#include "gui/k7_gui/context.hpp"
#include "platform/clock.hpp"

namespace k7_diagnostics {

struct FrameTraceSettings {
  std::string path;                     // the summary file
  std::optional<std::string> raw_path;  // one line per frame
  bool fullscreen = false;              // drive the window into fullscreen (else out of it)
  bool resize = false;                  // swing the width instead of scrolling
  std::string presentation = "default";  // the presentation mode's name
};

class FrameTrace {
 public:
  // From QUILLMARSH_FRAME_TRACE, _RAW, _FULLSCREEN and _RESIZE; none when
  // the variable is unset or its file cannot be created.
  static std::optional<FrameTrace> from_env();
  static std::optional<FrameTrace> create(const FrameTraceSettings& settings,
                                          std::shared_ptr<const platform::Clock> clock = platform::system_clock());

  // Before each frame: keeps the fullscreen state, injects the phase's
  // input, asks for a repaint.
  void note_input(k7_gui::GuiContext& ctx, std::vector<k7_gui::InputEvent>& input);
  // Whether the raw lines' tag is wanted (only with a raw file).
  bool wants_tag() const { return raw_.has_value(); }
  // The tag of the next raw lines (a compact JSON object).
  void set_tag(std::string json) { tag_ = std::move(json); }
  // After each frame's layout, with its duration.
  void record_frame(k7_gui::GuiContext& ctx, double layout_ms);

  // The presentation mode's name the summaries report ("default" first).
  void set_presentation(std::string name) { presentation_ = std::move(name); }
  std::uint64_t phase() const { return phase_; }
  bool done() const { return done_; }

 private:
  FrameTrace(TraceFile file, std::shared_ptr<const platform::Clock> clock) : file_(std::move(file)), clock_(std::move(clock)) {}
  double elapsed() const;
  void end_phase(k7_gui::GuiContext& ctx);

  std::vector<float> intervals_, ui_times_, cpu_times_;
  std::optional<BufferedTraceFile> raw_;
  std::optional<std::string> adapter_;
  std::string tag_ = "null";
  TraceFile file_;
  std::shared_ptr<const platform::Clock> clock_;
  platform::SteadyTime started_at_{};
  std::optional<platform::SteadyTime> last_frame_at_;
  std::uint64_t phase_ = 0;
  std::uint64_t discards_ = 0;
  bool fullscreen_ = false;
  bool resize_ = false;
  bool done_ = false;
  std::string presentation_ = "default";
};

}  // namespace k7_diagnostics
