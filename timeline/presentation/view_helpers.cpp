/*
 * Lays out and draws the text pieces and small buttons that presentation views are built from.
 * One-row texts share one job builder for measuring and drawing, so both give the same size for
 * the same width. Long texts are cut into runs when the text changes; only runs that touch the
 * clip rectangle are laid out, and heights kept in GUI memory stand in for the others. RowLayout
 * keeps the horizontal position: place() before an item, advance() with its response after it, and
 * the destructor hands the row to ImGui as one item.
 */
#include "timeline/presentation/view_helpers.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "gui/k7_gui/painter.hpp"
#include "gui/k7_gui/text_layout.hpp"
#include "imgui.h"
#include "timeline/ui/widgets/button.hpp"
#include "timeline/ui/widgets/place.hpp"
#include "timeline/ui/widgets/selectable_label.hpp"
#include "timeline/ui/widgets/style.hpp"
#include "timeline/ui/widgets/temp_memory.hpp"

namespace presentation {

using k7_gui::Response;
using k7_gui::Vec2;

markdown::MarkdownColors palette_markdown_colors() {
  const widgets::Palette p = widgets::palette();
  return {p.text, p.text_secondary, p.accent_text, p.dark};
}

namespace {

k7_text_job::TextJob one_row_job(k7_text_job::TextJob job, float max_width) {
  // NaN needs its own test because std::max(NaN, 0) returns NaN; a negative width becomes 0.
  job.wrap.max_width = std::isnan(max_width) ? 0.0f : std::max(max_width, 0.0f);
  job.wrap.max_rows = 1;
  job.wrap.break_anywhere = true;
  job.wrap.overflow_character = U'\u2026';
  return job;
}

}  // namespace

Vec2 one_row_size(k7_gui::GuiContext& ctx, const OneRowText& text) {
  return k7_gui::layout_text_galley(ctx, one_row_job(text.job, text.max_width))->size;
}

Response one_row_text(k7_gui::Region& region, const OneRowText& text) {
  k7_gui::GuiContext& ctx = *region.ctx;
  const auto g = k7_gui::layout_text_galley(ctx, one_row_job(text.job, text.max_width));
  const std::string_view id = widgets::id_text(text.id.empty() ? std::string_view(text.job.text) : text.id, "##text");
  const Response r = k7_gui::allocate(ctx, id, {g->size.x, g->size.y},
                                      text.clickable ? k7_gui::Sense::Click : k7_gui::Sense::Hover);
  k7_gui::report(ctx, r, [&] {
    const k7_gui::Role role = text.clickable ? text.role : k7_gui::Role::Label;
    return k7_gui::WidgetInfo{role, r.enabled, text.job.text, {}};
  });
  if (!r.visible) return r;
  const k7_gui::Color c = (r.hovered && text.hover_color) ? *text.hover_color : text.color;
  k7_gui::paint_galley(ctx, nullptr, {r.rect.left, r.rect.top}, *g, {.fallback = c, .override_color = c});
  if (text.clickable && widgets::shows_focus_ring(region, r)) widgets::paint_focus_ring(r.rect, 3.0f);
  return r;
}

Response wrapped_label(k7_gui::Region& region, k7_text_job::TextJob job, std::string_view id) {
  k7_gui::GuiContext& ctx = *region.ctx;
  job.wrap.max_width = std::max(region.available.x, 0.0f);
  const auto g = k7_gui::layout_text_galley(ctx, std::move(job));
  // By now the job has been moved into the layout, so the fallback id is read from the galley's
  // text.
  const std::string_view key = widgets::id_text(id.empty() ? std::string_view(g->job.text) : id, "##label");
  return widgets::selectable_label(region, key, g, widgets::palette_text()).response;
}

k7_text_job::TextFormat code_text_format(k7_gui::Color color, float line_height) {
  k7_text_job::TextFormat f;
  f.family = k7_text_job::FontFamily::monospace();
  f.size = 13.0f;
  f.line_height = line_height;
  f.color = color;
  return f;
}

void vertical_gap(float points) {
  // The cursor already sits one item spacing below the last item, so that spacing is taken off
  // again. With a spacing of 4, a gap of 10 moves it down by 6 and a gap of 2 moves it up by 2.
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + points - ImGui::GetStyle().ItemSpacing.y);
}

k7_text_job::TextFormat plain_text_format() {
  k7_text_job::TextFormat f;
  f.family = k7_text_job::FontFamily::proportional();
  f.size = 12.5f;
  f.color = widgets::palette_text();
  return f;
}

Response copy_button(k7_gui::Region& region, std::string_view label) {
  widgets::ButtonSpec look;
  look.label = std::string(label);
  look.styled_label = widgets::copy_label_job(label);
  look.height = 22.0f;
  look.margin_x = 6.0f;
  return widgets::button(region, look);
}

Response small_button(k7_gui::Region& region, std::string_view label) {
  widgets::ButtonSpec look;
  look.label = std::string(label);
  look.height = 22.0f;
  look.margin_x = 6.0f;
  look.font_size = 11.5f;
  look.font_weight = 440.0f;
  return widgets::button(region, look);
}

// --- long texts --------------------------------------------------------------

namespace {

constexpr std::size_t kRunLines = 64;
constexpr std::size_t kRunBytes = 16 * 1024;

// Runs of a long text: byte ranges of at most kRunLines lines or about
// kRunBytes bytes, cut after a line feed where one is near.
struct LongTextRuns {
  const char* data = nullptr;
  std::size_t size = 0;
  std::uint64_t sample = 0;  // hash of the text's ends: a new text at the same address
  float width = -1.0f;
  std::uint64_t format_hash = 0;
  std::vector<std::size_t> starts;  // run i is [starts[i], starts[i + 1])
  std::vector<std::uint32_t> lines;
  // One entry per run, as in `lines`; `starts` has one more. Each is an estimate of one row per
  // counted line until the run is drawn, then its measured height.
  std::vector<float> heights;
};

std::uint64_t sample_hash(std::string_view text) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  auto mix = [&](std::string_view part) {
    for (unsigned char c : part) h = (h ^ c) * 0x100000001b3ull;
  };
  mix(text.substr(0, 256));
  // The tail starts no earlier than the head ended: a 300-byte text mixes its first 256 bytes and
  // then the last 44. At most 512 bytes are read per call.
  if (text.size() > 256) mix(text.substr(text.size() - std::min<std::size_t>(256, text.size() - 256)));
  return h;
}

// A UTF-8 boundary at or before `at`.
std::size_t char_boundary(std::string_view text, std::size_t at) {
  while (at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  return at;
}

void cut_runs(LongTextRuns& runs, std::string_view text) {
  runs.starts.clear();
  runs.lines.clear();
  std::size_t pos = 0;
  do {
    runs.starts.push_back(pos);
    std::size_t end = pos;
    std::uint32_t lines = 1;
    while (end < text.size()) {
      const void* nl = std::memchr(text.data() + end, '\n', text.size() - end);
      const std::size_t next = nl ? static_cast<const char*>(nl) - text.data() + 1 : text.size();
      // A line that would push the run past 16384 bytes starts the next run. One too long by
      // itself is cut: 40000 ASCII bytes without a line feed give runs of 16384, 16384 and 7232.
      // Taking at least pos + 1 keeps the loop moving.
      if (next - pos > kRunBytes) {
        // A line longer than a run is cut (at a character boundary).
        if (end == pos) end = std::max(char_boundary(text, pos + kRunBytes), pos + 1);
        break;
      }
      end = next;
      if (!nl || lines == kRunLines) break;
      ++lines;
    }
    runs.lines.push_back(lines);
    pos = end;
  } while (pos < text.size());
  runs.starts.push_back(text.size());
}

}  // namespace

void long_text_label(k7_gui::Region& region, std::string_view text, const k7_text_job::TextFormat& format,
                     std::string_view id) {
  k7_gui::GuiContext& ctx = *region.ctx;
  const float width = std::max(region.available.x, 0.0f);
  ImGui::PushID(id.data(), id.data() + id.size());
  const k7_gui::Id key = widgets::scope_memory_id("long-text");
  LongTextRuns& runs = ctx.memory().get_or_insert_with<LongTextRuns>(key, [] { return LongTextRuns{}; });
  const std::uint64_t sample = sample_hash(text);
  if (runs.data != text.data() || runs.size != text.size() || runs.sample != sample) {
    runs.data = text.data();
    runs.size = text.size();
    runs.sample = sample;
    runs.width = -1.0f;
    cut_runs(runs, text);
  }
  const std::uint64_t fhash = k7_text_job::hash_format(format);
  // A new width or format changes the wrapping, so the measured heights are dropped and every run
  // falls back to its estimate.
  if (runs.width != width || runs.format_hash != fhash) {
    runs.width = width;
    runs.format_hash = fhash;
    const float row = k7_gui::layout_text_galley(ctx, k7_text_job::TextJob::single_section("M", format))->size.y;
    runs.heights.assign(runs.lines.size(), 0.0f);
    for (std::size_t i = 0; i < runs.lines.size(); ++i) runs.heights[i] = row * runs.lines[i];
  }

  ImGui::BeginGroup();
  // The runs must join without gaps, as y below counts no spacing between them.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {ImGui::GetStyle().ItemSpacing.x, 0.0f});
  const float clip_top = ImGui::GetWindowDrawList()->GetClipRectMin().y;
  const float clip_bottom = ImGui::GetWindowDrawList()->GetClipRectMax().y;
  float y = ImGui::GetCursorScreenPos().y;
  float skipped = 0.0f;
  // Neighbouring skipped runs become one Dummy. With a clip from 100 to 500 and runs 300 tall
  // starting at -550, the first two make one Dummy of 600, the next two are drawn, and the rest go
  // into the flush after the loop.
  auto flush = [&] {
    if (skipped > 0.0f) ImGui::Dummy({width, skipped});
    skipped = 0.0f;
  };
  const std::size_t count = runs.lines.size();
  for (std::size_t i = 0; i < count; ++i) {
    const float h = runs.heights[i];
    if (y + h < clip_top || y > clip_bottom) {
      skipped += h;
      y += h;
      continue;
    }
    flush();
    std::size_t begin = runs.starts[i], end = runs.starts[i + 1];
    // The line feed that ends a run belongs between it and the next run.
    if (end > begin && text[end - 1] == '\n' && end < text.size()) --end;
    auto job = k7_text_job::TextJob::single_section(std::string(text.substr(begin, end - begin)), format);
    job.wrap.max_width = width;
    const auto g = k7_gui::layout_text_galley(ctx, std::move(job));
    ImGui::PushID(static_cast<int>(i));
    widgets::selectable_label(region, "##run", g, format.color);
    ImGui::PopID();
    runs.heights[i] = g->size.y;
    y += g->size.y;
  }
  flush();
  ImGui::PopStyleVar();
  ImGui::EndGroup();
  ImGui::PopID();
}

// --- rows --------------------------------------------------------------------

RowLayout::RowLayout(k7_gui::Region& region, float height, float spacing)
    : outer_(region), item_(region), height_(height), spacing_(spacing) {
  const ImVec2 p = ImGui::GetCursorScreenPos();
  left_ = x_ = p.x;
  top_ = p.y;
  right_ = p.x + std::max(region.available.x, 0.0f);
}

RowLayout::~RowLayout() {
  // Items have moved the cursor about, so it returns to the row's corner and one Dummy covers the
  // row. Its height is height_ even when an item was taller.
  ImGui::SetCursorScreenPos({left_, top_});
  ImGui::Dummy({std::max(x_ - left_, 0.0f), height_});
}

void RowLayout::place(float item_height) {
  // The gap goes between items only, and a second place() before advance() does not add it again.
  if (!first_ && !placed_) x_ += spacing_;
  first_ = false;
  placed_ = true;
  // Rounded to whole points: an item 17 tall in a row of 22 starts 3 below the top, from 2.5.
  ImGui::SetCursorScreenPos({x_, top_ + std::round((height_ - item_height) * 0.5f)});
}

void RowLayout::advance(const Response& item) {
  x_ = std::max(x_, item.rect.right);
  placed_ = false;
}

void RowLayout::advance_by(float width) {
  if (!first_) x_ += spacing_;
  first_ = false;
  x_ += std::max(width, 0.0f);
}

float RowLayout::remaining() const {
  // Takes off the gap that the next place() will add, so the answer is the same before and after
  // it: a 300-point row with 100 used and a spacing of 6 gives 194 both times.
  return std::max(right_ - x_ - ((first_ || placed_) ? 0.0f : spacing_), 0.0f);
}

k7_gui::Region& RowLayout::region() {
  item_ = outer_;
  item_.available.x = remaining();
  return item_;
}

}  // namespace presentation
