// A UI trace on a fake clock, fed synthetic shape journals: the frames of a
// test are lists of shapes over registered regions, and the records are read
// back from the trace file.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "client/k7_json/json.hpp"
#include "desktop/k7_diagnostics/ui_trace.hpp"
#include "testing/scratch_dir.hpp"

namespace k7_diagnostics::ui_trace_testing {

using k7_gui::Color;
using k7_gui::JournalShape;
using k7_gui::Rect;
using k7_gui::ShapeKind;
using Regions = std::vector<std::pair<std::string, Rect>>;

inline constexpr Rect kScreen{0, 0, 1000, 800};

inline JournalShape rect_shape(Rect r, Color fill = Color::from_rgb(40, 40, 40)) {
  JournalShape s;
  s.kind = ShapeKind::Rect;
  s.visual = r;
  s.clip = kScreen;
  s.fill = fill;
  return s;
}

inline JournalShape text_shape(Rect r, std::string text, Rect clip = kScreen) {
  JournalShape s;
  s.kind = ShapeKind::Text;
  s.visual = r;
  s.clip = clip;
  s.text = std::move(text);
  s.section_colors = {Color::from_rgb(230, 230, 230)};
  s.fallback = Color::from_rgb(230, 230, 230);
  return s;
}

// A one-point-wide line from `a` to `b`.
inline JournalShape line_shape(k7_gui::Vec2 a, k7_gui::Vec2 b) {
  JournalShape s;
  s.kind = ShapeKind::Line;
  s.visual = {std::min(a.x, b.x) - 0.5f, std::min(a.y, b.y) - 0.5f, std::max(a.x, b.x) + 0.5f,
              std::max(a.y, b.y) + 0.5f};
  s.clip = kScreen;
  s.stroke = Color::from_rgb(255, 255, 255);
  s.points = {a, b};
  return s;
}

inline std::vector<std::string> lines_of(const std::filesystem::path& p) {
  std::vector<std::string> out;
  std::istringstream in(k7_testing::read_bytes(p));
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

struct TraceRig {
  k7_testing::ScratchDir dir;
  std::shared_ptr<platform::FakeClock> clock = std::make_shared<platform::FakeClock>();
  ActionCounters counters{};
  UiTrace trace;
  Regions regions;

  // A trace with its file open unless `settings` say otherwise (their
  // trace path, when given, is taken inside the scratch folder).
  explicit TraceRig(UiTraceSettings settings = {}, bool with_file = true) {
    if (with_file) settings.trace_path = path("ui.jsonl");
    trace = UiTrace::create(settings, clock, [this] { return counters; });
  }
  std::string path(const std::string& name) const { return (dir / name).string(); }

  // Registers this frame's regions, then observes `shapes`.
  FrameRequests frame(const std::vector<JournalShape>& shapes, std::vector<k7_gui::RepaintCause> causes = {},
                      double layout_ms = 1.0, bool discard = false) {
    for (const auto& [name, r] : regions) trace.record_rect(name, r);
    return trace.observe(shapes, discard, causes, layout_ms);
  }
  void advance(std::chrono::nanoseconds by) { clock->advance(by); }

  std::vector<std::string> lines() const { return lines_of(dir / "ui.jsonl"); }
  // The records of one kind, parsed.
  std::vector<k7_json::JsonValue> records(std::string_view kind) const {
    std::vector<k7_json::JsonValue> out;
    for (const std::string& l : lines()) {
      auto v = k7_json::parse_json(l);
      EXPECT_TRUE(v) << l;
      if (v && v->get("kind").as_string() == kind) out.push_back(std::move(*v));
    }
    return out;
  }
};

inline k7_gui::RepaintCause cause(std::string label, std::string file, std::uint32_t line) {
  return {std::move(label), std::move(file), line, 0.0};
}

}  // namespace k7_diagnostics::ui_trace_testing
