/*
 * Logs memory and GPU backlog figures as JSON lines. Each frame, track_submission updates the
 * tracker and returns the backlog, which sample_frame then takes to update its peaks and decide
 * whether a line is due. The footprint arrives by another path: a detached thread runs
 * memory_footprint_sampler, which stores parsed tool output in two atomic cells that the UI thread
 * only loads. Every line goes through write_event, which puts the common keys before the event's
 * own.
 */
#include "desktop/k7_diagnostics/memory_trace.hpp"

#include <unistd.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "client/k7_json/json.hpp"
#include "imgui.h"
#include "platform/process.hpp"

namespace k7_diagnostics {
namespace {

constexpr std::size_t kMaxToolOutput = 64 * 1024;

void put_optional_bool(std::string& out, std::optional<bool> v) { out += v ? (*v ? "true" : "false") : "null"; }

}  // namespace

std::uint64_t SubmissionTracker::in_flight() const {
  const std::uint64_t done = completed->load();
  // The comparison prevents unsigned wrap-around: 3 submitted and 5 completed would otherwise give
  // a huge backlog.
  return submitted > done ? submitted - done : 0;
}

std::optional<MemoryTrace> MemoryTrace::from_env() {
  const char* path = std::getenv("QUILLMARSH_MEMORY_TRACE");
  if (!path) return std::nullopt;
  MemoryTraceSettings s;
  s.path = path;
  if (const char* open = std::getenv("QUILLMARSH_MEMORY_TRACE_OPEN")) s.open_path = std::string(open);
  return create(s);
}

std::optional<MemoryTrace> MemoryTrace::create(const MemoryTraceSettings& settings,
                                               std::shared_ptr<const platform::Clock> clock) {
  auto file = TraceFile::create(settings.path);
  if (!file) return std::nullopt;
  MemoryTrace t(std::move(*file), std::move(clock));
  t.started_ = t.window_started_ = t.clock_->now();
  const std::uint64_t pid = settings.pid ? settings.pid : static_cast<std::uint64_t>(::getpid());
  // The probe starts a process each second: only when the tool exists.
  if (platform::is_regular_file(settings.footprint_tool) && ::access(settings.footprint_tool.c_str(), X_OK) == 0) {
    // Starting a thread can throw, and the trace is still useful without footprint figures, so a
    // failure here does not stop create.
    try {
      // The detached thread gets copies and weak pointers, nothing that refers to t itself. The
      // cells live on the heap, so they stay put when the trace is moved to the caller, and the
      // thread ends once the trace's cells are gone.
      std::thread(memory_footprint_sampler, std::weak_ptr(t.footprint_), std::weak_ptr(t.peak_footprint_),
                  settings.footprint_tool, pid)
          .detach();
    } catch (const std::exception&) {
      // No sampler: the footprint stays 0.
    }
  }
  t.open_path_ = settings.open_path;
  t.write_event("start", "{\"pid\":" + std::to_string(pid) + "}");
  return t;
}

std::uint64_t MemoryTrace::track_submission(SubmissionTracker& tracker, k7_gui::GuiContext& ctx) {
  k7_gui::GpuSubmissions* gpu = ctx.gpu_submissions();
  if (!gpu) return 0;
  ++tracker.submitted;
  tracker.completed->fetch_add(gpu->take_completed());
  // Measured before any wait, so the caller sees the backlog that triggered the guard. Fences that
  // finish during the wait are counted by a later call's take_completed.
  const std::uint64_t in_flight = tracker.in_flight();
  if (in_flight > 8) {
    ++tracker.guard_waits;
    gpu->wait_oldest(0.25);
  }
  return in_flight;
}

void MemoryTrace::write_event(std::string_view event, std::string_view extra) {
  std::string line = "{";
  put_key(line, "event");
  line += '"';
  // Written without escaping, so an event name must not contain quotes, backslashes or control
  // characters.
  line += event;
  line += '"';
  put_key(line, "elapsedMs");
  line += std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(clock_->now() - started_).count());
  put_key(line, "footprintMB");
  // The shift by 20 turns bytes into whole MiB and drops the remainder.
  line += std::to_string(footprint_->load() >> 20);
  put_key(line, "peakFootprintMB");
  line += std::to_string(peak_footprint_->load() >> 20);
  put_key(line, "peakInFlight");
  line += std::to_string(peak_in_flight_);
  // Strips the outer braces to splice the members in: {"pid":77} becomes ,"pid":77. The size check
  // leaves out an empty object, which would put a dangling comma before the closing brace.
  if (extra.size() > 2 && extra.front() == '{' && extra.back() == '}') {
    line += ',';
    line += extra.substr(1, extra.size() - 2);
  }
  line += "}\n";
  (void)file_.write(line);
}

std::optional<std::string> MemoryTrace::take_due_open_path() {
  if (!open_path_) return std::nullopt;
  // The cast truncates to whole seconds, so 2999 ms counts as 2 and is not yet due.
  if (std::chrono::duration_cast<std::chrono::seconds>(clock_->now() - started_).count() < 3) return std::nullopt;
  std::optional<std::string> out = std::move(open_path_);
  // A moved-from optional still holds a value, so without this reset a later call would hand out a
  // path again.
  open_path_.reset();
  return out;
}

double window_fps(std::uint64_t frames, double seconds) {
  // The lower bound avoids a division by zero when no time has passed.
  return std::round(static_cast<double>(frames) / std::max(seconds, 0.001));
}

void MemoryTrace::sample_frame(k7_gui::GuiContext& ctx, const SubmissionTracker& tracker, std::uint64_t in_flight,
                               const std::function<std::string()>& context) {
  ++window_frames_;
  peak_in_flight_ = std::max(peak_in_flight_, in_flight);
  window_peak_in_flight_ = std::max(window_peak_in_flight_, in_flight);

  std::optional<std::uint64_t> threshold;
  // Steps past every threshold reached and keeps the last: a jump to 300 passes 16 and 64 and
  // reports 256. The index never goes back, so each threshold is used at most once per trace, even
  // if the backlog drains and grows again.
  while (next_threshold_ < std::size(kBacklogThresholds) && in_flight >= kBacklogThresholds[next_threshold_])
    threshold = kBacklogThresholds[next_threshold_++];

  const std::uint64_t footprint = footprint_->load();
  // Zero means no baseline yet; the first non-zero reading becomes the baseline and cannot itself
  // count as a jump.
  if (footprint_baseline_ == 0) footprint_baseline_ = footprint;
  // Adding to the baseline, rather than subtracting it from the reading, keeps a shrinking
  // footprint from wrapping into a false jump.
  const bool jump = footprint_baseline_ != 0 && footprint >= footprint_baseline_ + kJumpBytes;

  const platform::SteadyTime now = clock_->now();
  const double window = std::chrono::duration<double>(now - window_started_).count();
  const bool window_done = window >= 2.0;
  // Most of the cost lies below, in the texture walk and the context callback, so frames with
  // nothing to report stop here.
  if (!window_done && !threshold && !jump) return;

  std::uint64_t textures = 0, texture_bytes = 0;
  for (const auto& [id, data] : ctx.textures().textures()) {
    ++textures;
    // An estimate at 4 bytes per pixel: 1024 × 1024 counts as 4 MiB. Widening before the
    // multiplication keeps large sizes from overflowing.
    texture_bytes += static_cast<std::uint64_t>(data.width) * static_cast<std::uint64_t>(data.height) * 4;
  }
  if (ImGuiContext* imgui = ctx.imgui()) {
    ImGuiContext* previous = ImGui::GetCurrentContext();
    // GetIO reads whichever ImGui context is current, so this one is made current for the lookup
    // and the previous one is put back afterwards.
    ImGui::SetCurrentContext(imgui);
    const ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    if (atlas && atlas->TexWidth > 0 && atlas->TexHeight > 0) {
      ++textures;
      texture_bytes += static_cast<std::uint64_t>(atlas->TexWidth) * static_cast<std::uint64_t>(atlas->TexHeight) * 4;
    }
    ImGui::SetCurrentContext(previous);
  }

  const k7_gui::ViewportState& v = ctx.viewport();
  // This object stays without its closing brace because up to three events share it; each write
  // adds the brace to a copy. Keys appended for an earlier event therefore also appear in later
  // lines of the same frame.
  std::string frame = "{";
  put_key(frame, "context");
  frame += context ? context() : std::string("null");
  put_key(frame, "textures");
  frame += std::to_string(textures);
  put_key(frame, "textureMB");
  frame += std::to_string(texture_bytes >> 20);
  put_key(frame, "windowFrames");
  frame += std::to_string(window_frames_);
  put_key(frame, "windowFps");
  k7_json::write_json_double(frame, window_fps(window_frames_, window));
  put_key(frame, "windowPeakInFlight");
  frame += std::to_string(window_peak_in_flight_);
  put_key(frame, "inFlight");
  frame += std::to_string(tracker.in_flight());
  put_key(frame, "guardWaits");
  frame += std::to_string(tracker.guard_waits);
  put_key(frame, "visible");
  frame += '[';
  put_optional_bool(frame, v.focused);
  frame += ',';
  put_optional_bool(frame, v.minimized);
  frame += ',';
  put_optional_bool(frame, v.occluded);
  frame += ']';

  if (threshold) {
    put_key(frame, "threshold");
    frame += std::to_string(*threshold);
    write_event("gpu-backlog", frame + "}");
  }
  if (jump) {
    put_key(frame, "sinceLastMB");
    frame += std::to_string((footprint - footprint_baseline_) >> 20);
    // Moved only after the difference is written. From a baseline of 200 MiB, a reading of 270
    // reports 70, and the next jump needs 334.
    footprint_baseline_ = footprint;
    write_event("footprint-jump", frame + "}");
  }
  // A backlog or jump line alone does not end the window; its frame count and peak carry on to the
  // next sample.
  if (!window_done) return;
  write_event("sample", frame + "}");
  window_started_ = now;
  window_frames_ = 0;
  // Starts from the current backlog, not 0, because frames still in flight belong to the new
  // window too.
  window_peak_in_flight_ = tracker.in_flight();
}

std::optional<std::uint64_t> parse_footprint(std::string_view output) {
  static constexpr std::string_view kMarker = "Footprint: ";
  const std::size_t at = output.find(kMarker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = output.substr(at + kMarker.size());
  // Skips white space, returns the next token and removes it from rest, so two calls yield the
  // number and then the unit. At the end of the text it returns an empty view, which the checks
  // below refuse.
  auto word = [&rest]() -> std::string_view {
    std::size_t b = 0;
    while (b < rest.size() && std::isspace(static_cast<unsigned char>(rest[b]))) ++b;
    std::size_t e = b;
    while (e < rest.size() && !std::isspace(static_cast<unsigned char>(rest[e]))) ++e;
    std::string_view w = rest.substr(b, e - b);
    rest.remove_prefix(e);
    return w;
  };
  const std::string_view number = word();
  const std::string_view unit = word();
  double value = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  // The whole token must be a number, so "12x" fails. from_chars accepts "nan", which is why that
  // needs its own test.
  if (ec != std::errc() || end != number.data() + number.size() || std::isnan(value)) return std::nullopt;
  double scale = 0;
  if (unit == "B") scale = 1;
  else if (unit == "KB") scale = 1024;
  else if (unit == "MB") scale = 1048576;
  else if (unit == "GB") scale = 1073741824;
  else return std::nullopt;
  const double bytes = value * scale;
  if (!(bytes > 0)) return 0;
  // The bound is 2^64. Converting a double this large to a 64-bit integer is undefined, so the
  // limit must be tested before the cast.
  if (bytes >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(bytes);
}

std::optional<std::uint64_t> read_process_footprint(const std::string& tool, std::uint64_t pid) {
  auto out = platform::run_and_capture({tool, "-p", std::to_string(pid)}, kMaxToolOutput);
  if (!out) return std::nullopt;
  return parse_footprint(out->output);
}

void memory_footprint_sampler(std::weak_ptr<std::atomic<std::uint64_t>> footprint,
                              std::weak_ptr<std::atomic<std::uint64_t>> peak, std::string tool, std::uint64_t pid) {
  for (;;) {
    {
      // The strong references live only in this inner block. Held through the sleep, they would
      // keep the cells alive and delay noticing that the trace is gone.
      auto cell = footprint.lock();
      auto top = peak.lock();
      if (!cell || !top) return;
      // A failed read leaves the last footprint and peak in place.
      if (auto bytes = read_process_footprint(tool, pid)) {
        cell->store(*bytes);
        std::uint64_t seen = top->load();
        // Raises the peak and never lowers it: with a peak of 300 and a reading of 270 the loop
        // does not run. A failed exchange reloads seen, so the comparison is made again against
        // the newer value.
        while (seen < *bytes && !top->compare_exchange_weak(seen, *bytes)) {
        }
      }
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
}

}  // namespace k7_diagnostics
