// Drawing document blocks.
//
// [SECTION] layouts kept on blocks
// [SECTION] links
// [SECTION] labels of the timeline's selection
// [SECTION] code frames and tables
// [SECTION] blocks and documents
#include "timeline/blocks/blocks.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "gui/k7_gui/access.hpp"
#include "gui/k7_gui/painter.hpp"
#include "imgui.h"
#include "imgui_internal.h"
#include "timeline/ui/widgets/button.hpp"
#include "timeline/ui/widgets/frames.hpp"
#include "timeline/ui/widgets/labels.hpp"
#include "timeline/ui/widgets/place.hpp"
#include "timeline/ui/widgets/scroll_area.hpp"
#include "timeline/ui/widgets/selectable_label.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace blocks {

using k7_gui::Galley;
using k7_gui::Rect;
using k7_gui::Response;
using k7_gui::Vec2;
using k7_text_job::TextJob;

namespace {

// Used both as the wrap width of text that must not wrap and as the edges of a clip when the
// context has none.
constexpr float kInf = std::numeric_limits<float>::infinity();

// =============================================================================
// [SECTION] layouts kept on blocks
// =============================================================================

// One laid-out job of a block, with what it was laid out from. The text's
// address and size tell a block changed in place from the one laid out.
struct CachedGalley {
  // Only compared, never read through, so it may outlive the text it pointed at.
  const char* data = nullptr;
  std::size_t size = 0;
  std::size_t sections = 0;
  // The wrap width that was asked for, not the width the text came to; infinite for code.
  float width = 0.0f;
  std::shared_ptr<const Galley> galley;
};

struct DrawnBlock {
  float pixels_per_point = 0.0f;
  std::size_t bytes = 0;  // held by the layouts
  // A slot may be empty (no galley) when its cell has not been laid out yet.
  std::vector<CachedGalley> slots;  // text and code: 0; tables: the cells in row order
  float table_width = 0.0f;          // the column width the row heights are for
  std::vector<float> row_heights;    // tables: 0 while unknown
};

// Bytes a layout holds: its glyphs, rows and the copy of its job's text.
std::size_t galley_bytes(const Galley* g) {
  if (g == nullptr) return 0;
  return sizeof(Galley) + g->glyphs.capacity() * sizeof(k7_gui::Glyph) + g->rows.capacity() * sizeof(k7_gui::Row) +
         g->job.text.capacity();
}

// Finds the layouts kept on the block, or starts an empty set when there is none or the pixel
// density changed. That drops the table row heights along with the galleys. The cast is unchecked,
// so block.drawn.value must hold nothing but a DrawnBlock. The state is written through a const
// Block, so drawing a block changes it.
DrawnBlock& drawn_of(k7_gui::GuiContext& ctx, const Block& block) {
  const float ppp = ctx.viewport().pixels_per_point;
  auto* d = static_cast<DrawnBlock*>(block.drawn.value.get());
  if (d == nullptr || d->pixels_per_point != ppp) {
    auto fresh = std::make_shared<DrawnBlock>();
    fresh->pixels_per_point = ppp;
    // Taken before the move below; from then on the block owns the object.
    d = fresh.get();
    block.drawn.value = std::move(fresh);
    block.drawn.bytes = 0;
  }
  return *d;
}

bool same_width(float a, float b) { return a == b || (std::isinf(a) && std::isinf(b)); }

// Null for a slot that does not exist, is empty or was laid out from something else. The pointer
// leads into d.slots, so a later galley_for that grows the list makes it invalid.
const CachedGalley* cached(const DrawnBlock& d, std::size_t slot, const TextJob& job, float width) {
  if (slot >= d.slots.size()) return nullptr;
  const CachedGalley& c = d.slots[slot];
  if (!c.galley || c.data != job.text.data() || c.size != job.text.size() || c.sections != job.sections.size() ||
      !same_width(c.width, width))
    return nullptr;
  return &c;
}

// The block's layout of `job` at `width` (infinite: no wrapping), laid out
// on a change only. Never through the context's cache: a long code block
// would be hashed for nothing.
std::shared_ptr<const Galley> galley_for(k7_gui::GuiContext& ctx, const Block& block, DrawnBlock& d, std::size_t slot,
                                         const TextJob& job, float width,
                                         k7_text_job::Align halign = k7_text_job::Align::Left) {
  if (const CachedGalley* c = cached(d, slot, job, width)) return c->galley;
  // Slots below the new one stay empty and count as misses: asking for slot 5 first makes six
  // slots, five of them without a galley.
  if (d.slots.size() <= slot) d.slots.resize(slot + 1);
  // The block's own job stays as it is; wrap width and alignment are set on the copy.
  TextJob copy = job;
  copy.wrap.max_width = width;
  copy.halign = halign;
  auto g = std::make_shared<const Galley>(k7_gui::layout_text(k7_gui::text_system(ctx), std::move(copy)));
  // The replaced layout's bytes come off before the new ones go on. The min keeps the unsigned
  // subtraction from wrapping below zero.
  d.bytes -= std::min(d.bytes, galley_bytes(d.slots[slot].galley.get()));
  d.bytes += galley_bytes(g.get());
  // The key is the address of the block's own text, not of the copy moved into the layout;
  // otherwise the next frame would never match.
  d.slots[slot] = CachedGalley{job.text.data(), job.text.size(), job.sections.size(), width, g};
  block.drawn.bytes = d.bytes;
  return g;
}

k7_gui::Color text_color(k7_gui::GuiContext& ctx) { return widgets::current_style(ctx).visuals.text_color; }

// Never negative, infinite or NaN, so the widths computed from it stay usable.
float available_width() {
  const float w = ImGui::GetContentRegionAvail().x;
  return std::isfinite(w) && w > 0 ? w : 0.0f;
}

// Item spacing 0 while a block lays out: its own gaps are explicit.
struct NoItemSpacing {
  NoItemSpacing() { ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0)); }
  ~NoItemSpacing() { ImGui::PopStyleVar(); }
  NoItemSpacing(const NoItemSpacing&) = delete;
  NoItemSpacing& operator=(const NoItemSpacing&) = delete;
};

// Keeps equal ids apart: blocks all use names like "text", and every cell of a table uses "cell".
// Scopes must end in reverse order, as ImGui's ID stack demands.
struct IdScope {
  explicit IdScope(int n) { ImGui::PushID(n); }
  ~IdScope() { ImGui::PopID(); }
  IdScope(const IdScope&) = delete;
  IdScope& operator=(const IdScope&) = delete;
};

}  // namespace

// =============================================================================
// [SECTION] links
// =============================================================================

std::optional<std::size_t> link_at(const Galley& galley, Vec2 pointer, std::span<const BlockLink> links) {
  // `pointer` is relative to the top left of the galley, and link ranges are half open, counted in
  // its characters.
  if (links.empty() || galley.rows.empty()) return std::nullopt;
  const std::size_t c = galley.cursor_from_pos(pointer).chr;
  auto containing = [&](std::size_t ch) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < links.size(); ++i)
      if (links[i].start <= ch && ch < links[i].end) return i;
    return std::nullopt;
  };
  // For a link over characters 3 and 4 (start 3, end 5), the left half of character 4 gives cursor
  // 4 and hits here; its right half gives cursor 5, which misses and needs the check below.
  if (auto hit = containing(c)) return hit;
  if (c == 0) return std::nullopt;
  // The right half of a character gives the cursor after it: still that character.
  const Rect before = galley.cursor_rect(galley.cursor_at_char(c - 1));
  const Rect at = galley.cursor_rect(galley.cursor_at_char(c));
  // Both cursors must be on one row and the pointer between them. This keeps a pointer in the
  // empty space after a line's end from hitting the link that ends there.
  if (std::fabs(before.top - at.top) < 1.0f && pointer.x >= before.left && pointer.x <= at.left)
    return containing(c - 1);
  return std::nullopt;
}

// True when a URL was handed to the context or a file request was posted; false when the target
// leads nowhere.
bool activate_link(k7_gui::GuiContext& ctx, std::string_view target) {
  const markdown::LinkAction action = markdown::link_action(target);
  switch (action.kind) {
    case markdown::LinkAction::Kind::OpenUrl:
      // Only web addresses leave the process, whatever classified the target.
      if (std::optional<std::string> url = markdown::web_link_url(action.url)) {
        ctx.open_url(std::move(*url));
        return true;
      }
      return false;
    case markdown::LinkAction::Kind::OpenFile:
      // Nothing is opened here; the request waits in the context for whoever takes it.
      post_open_file_request(ctx, OpenFileRequest{action.file.line, action.file.path});
      return true;
    case markdown::LinkAction::Kind::None: return false;
  }
  return false;
}

void handle_link_interaction(k7_gui::Region& region, Vec2 pos, const Galley& galley, const Response& response,
                             std::span<const BlockLink> links) {
  // Works in two steps: each link in view first gets its own id, node and click, then the pointer
  // is tested against the text itself, which also covers the later rows of a wrapped link. `pos`
  // is the galley's top left on the screen, so subtracting it turns screen points into galley
  // points.
  if (links.empty() || region.ctx == nullptr) return;
  k7_gui::GuiContext& ctx = *region.ctx;
  const bool enabled = region.enabled && response.enabled;

  // Nodes and accessibility clicks of the links in view.
  if (response.visible && !galley.rows.empty()) {
    const Rect clip = ctx.current_clip().value_or(response.rect);
    // The characters at the clip's top left and bottom right bound what can be seen. With the
    // clip's top at 300 and the label at 100, the search starts 200 points into the galley.
    const std::size_t first = galley.cursor_from_pos({0.0f, clip.top - pos.y}).chr;
    const std::size_t last = galley.cursor_from_pos({galley.size.x, clip.bottom - pos.y}).chr;
    for (std::size_t i = 0; i < links.size(); ++i) {
      const BlockLink& l = links[i];
      // Passes over links that end before the view, start after it or are empty.
      if (l.end <= first || l.start > last || l.start >= l.end) continue;
      const Rect a = galley.cursor_rect(galley.cursor_at_char(l.start));
      const std::size_t row = galley.row_of_cursor(galley.cursor_at_char(l.start));
      const Rect b = galley.cursor_rect(galley.cursor_at_char(l.end));
      // A link that wraps gets a rectangle for its first row only, up to that row's right edge,
      // since its end cursor lies on a lower row.
      const float right = std::fabs(a.top - b.top) < 1.0f ? b.left : galley.rows[row].rect.right;
      const Rect rect{pos.x + a.left, pos.y + a.top, pos.x + std::max(right, a.left + 1.0f), pos.y + a.bottom};
      // The id comes from the link's index, so it stays the same between frames as long as the
      // links keep their order.
      const k7_gui::Id id = response.id.with(fmt::format("link {}", i));
      const Response lr = ctx.interact(id, rect, k7_gui::Sense::Click, enabled, false, false, false, false, false);
      k7_gui::report(ctx, lr, [&] {
        k7_gui::WidgetInfo info{k7_gui::Role::Link, lr.enabled, widgets::galley_text_between(galley, l.start, l.end),
                                std::nullopt};
        info.value = l.target;
        return info;
      });
      if (lr.clicked) activate_link(ctx, l.target);
    }
  }

  if (!response.hovered || !enabled) return;
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  // ImGui reports a missing mouse as -FLT_MAX; such a position must not reach the hit test.
  if (!std::isfinite(mouse.x) || !std::isfinite(mouse.y) || mouse.x <= -FLT_MAX / 2) return;
  const std::optional<std::size_t> hit = link_at(galley, {mouse.x - pos.x, mouse.y - pos.y}, links);
  if (!hit) return;
  ctx.set_cursor(k7_gui::CursorShape::PointingHand);
  if (response.clicked) activate_link(ctx, links[*hit].target);
}

// =============================================================================
// [SECTION] labels of the timeline's selection
// =============================================================================

SelectableLabelResult show_selectable_label(k7_gui::Region& region, std::string_view id,
                                            std::shared_ptr<const Galley> galley, std::optional<CharRange> range,
                                            SelectionFrame& frame) {
  // Senses the label first, then paints, then answers what the frame asks for: reveal, probe,
  // press and regions. Offsets in `range` and `frame` count through the whole message, while the
  // galley counts from zero, so range->start is subtracted on the way in and added on the way out.
  k7_gui::GuiContext& ctx = *region.ctx;
  const Galley& g = *galley;
  const widgets::LabelSense s = widgets::sense_label(region, id, g.size);
  const Response& r = s.response;
  k7_gui::report(ctx, r, [&] {
    return k7_gui::WidgetInfo{k7_gui::Role::Label, r.enabled, g.job.text, std::nullopt};  // a Label's text is its value
  });
  const Vec2 pos{r.rect.left, r.rect.top};
  SelectableLabelResult out{galley, pos, r};
  if (r.visible) {
    if (range && frame.active) {
      // Cuts the selection to this label. With range 100 to 140 and selection 120 to 500, a is 120
      // and b is 140, so characters 20 to 40 are painted. A selection elsewhere gives a == b and
      // paints nothing. The max keeps clamp's bounds in order when a range ends before it starts.
      const std::uint64_t a = std::clamp(frame.selection_start, range->start, std::max(range->start, range->end));
      const std::uint64_t b = std::clamp(frame.selection_end, range->start, std::max(range->start, range->end));
      // Painted before the text, so the glyphs lie on top.
      if (a < b) widgets::paint_text_selection(ctx, pos, g, a - range->start, b - range->start);
    }
    if (!g.job.sections.empty()) k7_gui::Painter::current().galley(ctx, pos, g, {.fallback = text_color(ctx)});
  }
  // A label without a range is drawn but takes no part in the message's selection.
  if (!range) return out;

  const std::uint64_t length = range->end > range->start ? range->end - range->start : 0;
  const Rect visible = ctx.current_clip().value_or(r.rect);
  // Not tied to r.visible: the place to scroll to is usually outside the view. The result is a
  // screen y.
  if (frame.reveal_request && frame.reveal_request->message_id == frame.message_id &&
      frame.reveal_request->offset >= range->start && frame.reveal_request->offset < range->end) {
    const std::size_t ch = frame.reveal_request->offset - range->start;
    frame.reveal = {true, r.rect.top + g.cursor_rect(g.cursor_at_char(ch)).top};
  }
  // Looks for the character at or just below the line probe_y, such as the one to hold in place.
  // Among the labels in view the smallest distance wins, and a tie keeps the earlier label. With
  // probe_y 100, a label at 90 with rows 20 high gives -10 and beats a label at 130, which gives
  // 30.
  if (frame.probe_requested && frame.probe_y < r.rect.bottom && widgets::overlaps(r.rect, visible) && length > 0) {
    std::size_t ch = g.cursor_from_pos({0.0f, std::max(frame.probe_y - r.rect.top, 0.0f)}).chr;
    // The cursor can stand after the last character, but a probe must name a character, hence
    // length - 1; the test for length > 0 above keeps that from wrapping.
    ch = std::min<std::size_t>(ch, length - 1);
    const float distance = r.rect.top + g.cursor_rect(g.cursor_at_char(ch)).top - frame.probe_y;
    if (!frame.probe || distance < frame.probe->distance)
      frame.probe = ProbeResult{frame.message_id, range->start + ch, distance};
  }
  if (r.hovered && s.press_now && visible.contains(s.press_origin)) {
    std::size_t ch = g.cursor_from_pos({s.press_origin.x - pos.x, s.press_origin.y - pos.y}).chr;
    // Unlike the probe, a press may land after the last character, so `length` itself is allowed.
    ch = std::min<std::size_t>(ch, length);
    frame.press = SelectionPoint{frame.message_id, range->start + ch};
  }
  // The region holds the visible cut for hit tests but the uncut `pos`, since galley points are
  // measured from there. Labels with nothing in view add no region.
  if (frame.collect) {
    const Rect cut{std::max(r.rect.left, visible.left), std::max(r.rect.top, visible.top),
                   std::min(r.rect.right, visible.right), std::min(r.rect.bottom, visible.bottom)};
    if (cut.width() > 0 && cut.height() > 0)
      frame.regions.push_back(SelectableTextRegion{frame.message_id, galley, cut, pos, range->start, length});
  }
  return out;
}

// Lays the job out through the context on the spot, for labels that have no block to keep a galley
// on.
SelectableLabelResult show_selectable_label(k7_gui::Region& region, std::string_view id, const TextJob& job,
                                            std::optional<CharRange> range, SelectionFrame& frame) {
  return show_selectable_label(region, id, k7_gui::layout_text_galley(*region.ctx, job), range, frame);
}

namespace {

// =============================================================================
// [SECTION] code frames and tables
// =============================================================================

// How a block's labels are drawn: with the label's own selection (show) or
// through the message's selection (show_selectable). Returns the label's
// position and response.
struct LabelDrawer {
  SelectionFrame* frame = nullptr;  // none: the label's own selection
  std::span<const CharRange> span;
  // The index in `span` of the next label's range. Labels must take their ranges in the order
  // `span` was built in, or selections land on the wrong text.
  std::size_t next_range = 0;

  std::optional<CharRange> take_range() {
    if (next_range < span.size()) return span[next_range++];
    // Counts on past the end, so the position stays true; such labels are drawn without a
    // selection.
    ++next_range;
    return std::nullopt;
  }

  // Plain text (selectable), or linked text (clicks and drags, links live).
  void label(k7_gui::Region& region, std::string_view id, const std::shared_ptr<const Galley>& g,
             std::span<const BlockLink> links) {
    k7_gui::GuiContext& ctx = *region.ctx;
    if (frame != nullptr) {
      const SelectableLabelResult r = show_selectable_label(region, id, g, take_range(), *frame);
      handle_link_interaction(region, r.pos, *g, r.response, links);
      return;
    }
    // The plain widget keeps its own selection. Linked text is sensed and painted below instead,
    // because the link code needs the label's response and position.
    if (links.empty()) {
      widgets::selectable_label(region, id, g, text_color(ctx));
      return;
    }
    const widgets::LabelSense s = widgets::sense_label(region, id, g->size);
    const Response& r = s.response;
    k7_gui::report(ctx, r, [&] {
      return k7_gui::WidgetInfo{k7_gui::Role::Label, r.enabled, g->job.text, std::nullopt};
    });
    const Vec2 pos{r.rect.left, r.rect.top};
    if (r.visible && !g->job.sections.empty())
      k7_gui::Painter::current().galley(ctx, pos, *g, {.fallback = text_color(ctx)});
    handle_link_interaction(region, pos, *g, r, links);
  }
};

// The region at the present ImGui cursor. Disabling carries over from `outer`, which the current
// region alone would not know.
k7_gui::Region region_here(k7_gui::Region& outer) {
  k7_gui::Region r = k7_gui::current_region(*outer.ctx);
  r.enabled = r.enabled && outer.enabled;
  return r;
}

// Draws the frame, a header placed by absolute cursor positions, and the unwrapped code in a
// sideways scroll area.
void code_block(k7_gui::Region& region, const Block& block, const markdown::CodeBlock& code, std::size_t index,
                LabelDrawer& drawer) {
  k7_gui::GuiContext& ctx = *region.ctx;
  // Read before the frame opens, as the frame needs the full outer width.
  const float avail = available_width();
  widgets::FramePreset preset;
  preset.fill = widgets::palette_raised();
  preset.inner_margin = {12, 8, 6, 12};
  preset.rounding = {8, 8, 8, 8};
  preset.stroke = {0.5f, widgets::tint(20)};
  // Takes off the left and right margins: 696 points outside leave 676 inside.
  const float inner_w = std::max(avail - 12.0f - 8.0f, 1.0f);
  widgets::FrameScope frame(preset, avail);

  // Header: the language at the left, "Copy code" at the right, both centred in 24 points.
  const ImVec2 top = ImGui::GetCursorScreenPos();
  {
    const auto lang =
        k7_gui::layout_text_galley(ctx, k7_text_job::styled_text_job(code.language, 12.0f, 440.0f,
                                                                     widgets::palette_text_muted()));
    // A language label 14 points high starts (24 - 14) / 2 = 5 points down.
    ImGui::SetCursorScreenPos({top.x, top.y + std::round((24.0f - lang->size.y) * 0.5f)});
    const Response r = k7_gui::allocate(ctx, "language", lang->size, k7_gui::Sense::Hover);
    k7_gui::report(ctx, r, [&] {
      return k7_gui::WidgetInfo{k7_gui::Role::Label, r.enabled, code.language, std::nullopt};
    });
    if (r.visible && !lang->job.sections.empty())
      k7_gui::Painter::current().galley(ctx, {r.rect.left, r.rect.top}, *lang, {.fallback = text_color(ctx)});

    widgets::ButtonSpec copy;
    copy.label = "Copy code";
    copy.styled_label = widgets::copy_label_job("Copy code");
    copy.height = 22.0f;
    copy.margin_x = 6.0f;
    const float width = widgets::measure_text_width(ctx, *copy.styled_label)->size.x + 2.0f * copy.margin_x;
    // The width was measured beforehand so the button ends at inner_w. In a narrow frame it starts
    // at the left edge instead of outside it. One point down centres 22 in 24.
    ImGui::SetCursorScreenPos({top.x + std::max(inner_w - width, 0.0f), top.y + 1.0f});
    k7_gui::Region row = region_here(region);
    // Copies the whole code text, whatever is selected.
    if (widgets::button(row, copy).clicked) ctx.copy_text(code.job.text);
  }
  // Back to the left edge and 30 points below the top, whichever header item was drawn last.
  ImGui::SetCursorScreenPos({top.x, top.y + 24.0f + 6.0f});

  DrawnBlock& d = drawn_of(ctx, block);
  const auto g = galley_for(ctx, block, d, 0, code.job, kInf);
  k7_gui::Region here = region_here(region);
  widgets::ScrollAreaOptions area_options;
  area_options.axis = widgets::ScrollAxis::Horizontal;
  area_options.max_size = inner_w;
  // The frame spans the width anyway; a growing line then never resizes the area.
  area_options.auto_shrink = false;
  widgets::scroll_area(here, fmt::format("code {}", index), area_options,
                       [&](k7_gui::Region& inner) { drawer.label(inner, "code", g, {}); });
}

void table_block(k7_gui::Region& region, const Block& block, const markdown::TableBlock& table, std::size_t index,
                 LabelDrawer& drawer) {
  k7_gui::GuiContext& ctx = *region.ctx;
  const float avail = available_width();
  // At least one column, so the division below never meets zero.
  const std::size_t cols = std::max<std::size_t>(table.alignments.size(), 1);
  const float n = static_cast<float>(cols);
  // Each column has 12 points of padding on both sides. With 696 points and 4 columns, col_w is
  // (696 - 96) / 4 = 150 and the row is 696 wide. With 8 columns it would be 63, so 84 applies and
  // the row is 8 * 108 = 864 wide, which scrolls.
  const float col_w = std::max((avail - 24.0f * n) / n, 84.0f);
  const float row_w = n * (col_w + 24.0f);
  DrawnBlock& d = drawn_of(ctx, block);
  // Heights depend on the wrap width and belong to row numbers, so a change of either forgets them
  // all.
  if (d.table_width != col_w || d.row_heights.size() != table.rows.size()) {
    d.table_width = col_w;
    d.row_heights.assign(table.rows.size(), 0.0f);
  }
  const k7_gui::Color stripe = widgets::current_style(ctx).visuals.faint_bg_color;
  auto align_of = [&](std::size_t k) {
    const markdown::ColumnAlign a = k < table.alignments.size() ? table.alignments[k] : markdown::ColumnAlign::None;
    return a == markdown::ColumnAlign::Center ? k7_text_job::Align::Center
           : a == markdown::ColumnAlign::Right ? k7_text_job::Align::Right
                                               : k7_text_job::Align::Left;
  };
  // Where each row's cells begin in row order (cells past the columns count too).
  std::vector<std::size_t> first_cell(table.rows.size() + 1, 0);
  // Rows of 3, 2 and 3 cells give 0, 3, 5, 8. first_cell[i] + k is a cell's index in both the
  // layout slots and the selection ranges.
  for (std::size_t i = 0; i < table.rows.size(); ++i) first_cell[i + 1] = first_cell[i] + table.rows[i].size();

  k7_gui::Region here = region_here(region);
  widgets::ScrollAreaOptions area_options;
  area_options.axis = widgets::ScrollAxis::Horizontal;
  widgets::scroll_area(here, fmt::format("table {}", index), area_options, [&](k7_gui::Region& inner) {
    const Rect clip = ctx.current_clip().value_or(Rect{-kInf, -kInf, kInf, kInf});
    for (std::size_t i = 0; i < table.rows.size(); ++i) {
      const auto& row = table.rows[i];
      const ImVec2 origin = ImGui::GetCursorScreenPos();
      float known = d.row_heights[i];
      // Rows outside the clip at a known height are not laid out; rows below
      // it never seen yet take one line's height until they come into view.
      const bool above = known > 0 && origin.y + known < clip.top;
      // A row above the view needs a known height to be passed over, since a guess there would
      // shift everything below it. A row below the view may be guessed.
      const bool below = origin.y > clip.bottom;
      if (above || below) {
        // Moves past the ranges of the cells not drawn, so the next row takes its own.
        if (drawer.frame != nullptr) drawer.next_range = std::max(drawer.next_range, first_cell[i + 1]);
        ImGui::Dummy({row_w, known > 0 ? known : 36.0f});
        continue;
      }
      std::vector<std::shared_ptr<const Galley>> cells(row.size());
      float tallest = 0.0f;
      for (std::size_t k = 0; k < row.size(); ++k) {
        const float x = origin.x + 12.0f + static_cast<float>(k) * (col_w + 24.0f);
        const std::size_t slot = first_cell[i] + k;
        const CachedGalley* c = cached(d, slot, row[k], col_w);
        // A cell already laid out is kept even when out of view sideways, so its height still
        // counts. The row's height comes from the cells laid out so far and can grow as the table
        // is scrolled sideways.
        if (c == nullptr && (x > clip.right || x + col_w < clip.left)) continue;  // not laid out while out of view
        cells[k] = c ? c->galley : galley_for(ctx, block, d, slot, row[k], col_w, align_of(k));
        tallest = std::max(tallest, cells[k]->size.y);
      }
      // 8 points above the tallest cell and 8 below.
      const float row_h = tallest + 16.0f;
      d.row_heights[i] = row_h;
      // Reserves the row first; the cursor then goes back into it for each cell.
      ImGui::Dummy({row_w, row_h});
      if (i % 2 == 1)
        k7_gui::Painter::current().rect_filled({origin.x, origin.y, origin.x + row_w, origin.y + row_h}, 0.0f, stripe);
      for (std::size_t k = 0; k < row.size(); ++k) {
        const std::size_t slot = first_cell[i] + k;
        // Must come before the continue below, so a cell left out does not shift the ranges of
        // those after it.
        drawer.next_range = slot;  // one range per cell in row order, also for cells not drawn
        if (!cells[k]) continue;
        const Galley& g = *cells[k];
        const float x = origin.x + 12.0f + static_cast<float>(k) * (col_w + 24.0f);
        const k7_text_job::Align al = align_of(k);
        // In a column of 150, a galley 100 wide moves by 25 when centred and by 50 when right
        // aligned. One wider than the column gives a negative value, which the max below turns
        // into the left edge.
        const float dx = al == k7_text_job::Align::Center  ? std::round((col_w - g.size.x) * 0.5f)
                         : al == k7_text_job::Align::Right ? col_w - g.size.x
                                                           : 0.0f;
        ImGui::SetCursorScreenPos({x + std::max(dx, 0.0f), origin.y + 8.0f + std::round((tallest - g.size.y) * 0.5f)});
        const IdScope cell(static_cast<int>(slot));
        const std::span<const BlockLink> links =
            i < table.cell_links.size() && k < table.cell_links[i].size() ? std::span<const BlockLink>(table.cell_links[i][k])
                                                                          : std::span<const BlockLink>();
        k7_gui::Region cell_region = region_here(inner);
        drawer.label(cell_region, "cell", cells[k], links);
      }
      drawer.next_range = first_cell[i + 1];
      // The cells left the cursor anywhere in the row. The empty Dummy follows because ImGui wants
      // an item after a cursor move before it counts towards the content size.
      ImGui::SetCursorScreenPos({origin.x, origin.y + row_h});
      ImGui::Dummy({0.0f, 0.0f});
    }
  });
}

// The common path of all the show functions. Kinds other than text, code and tables draw only when
// a disclosure drawer is given and the block has a presentation; otherwise they take no space.
void draw_block(k7_gui::Region& region, const Block& block, std::size_t index, LabelDrawer& drawer,
                const DisclosureDrawer* disclosure = nullptr) {
  k7_gui::GuiContext& ctx = *region.ctx;
  const NoItemSpacing spacing;
  const IdScope scope(static_cast<int>(index));
  std::visit(
      [&](const auto& b) {
        using B = std::decay_t<decltype(b)>;
        if constexpr (std::is_same_v<B, markdown::TextBlock>) {
          DrawnBlock& d = drawn_of(ctx, block);
          drawer.label(region, "text", galley_for(ctx, block, d, 0, b.job, available_width()), {});
        } else if constexpr (std::is_same_v<B, markdown::LinkTextBlock>) {
          DrawnBlock& d = drawn_of(ctx, block);
          drawer.label(region, "text", galley_for(ctx, block, d, 0, b.job, available_width()), b.links);
        } else if constexpr (std::is_same_v<B, markdown::CodeBlock>) {
          code_block(region, block, b, index, drawer);
        } else if constexpr (std::is_same_v<B, markdown::TableBlock>) {
          table_block(region, block, b, index, drawer);
        } else if (disclosure != nullptr && *disclosure && b.presentation) {
          (*disclosure)(region, *b.presentation, index);
        }
      },
      block.value);
}

// =============================================================================
// [SECTION] blocks and documents
// =============================================================================

// The last heights of a document's blocks at one width.
struct BlockHeights {
  // available_width() is never negative, so -1 makes the first frame set everything up.
  float width = -1.0f;
  std::vector<float> heights;  // 0: not drawn yet
  std::vector<float> gaps;     // before each block; < 0: not known yet
};

}  // namespace

void show(k7_gui::Region& region, const Block& block, std::size_t index) {
  LabelDrawer drawer;
  k7_gui::Region here = region_here(region);
  draw_block(here, block, index, drawer);
}

void show(k7_gui::Region& region, const Block& block, std::size_t index, const DisclosureDrawer& disclosure) {
  LabelDrawer drawer;
  k7_gui::Region here = region_here(region);
  draw_block(here, block, index, drawer, &disclosure);
}

// `span` must hold the block's ranges in drawing order, for tables one per cell, row by row.
void show_selectable(k7_gui::Region& region, const Block& block, std::size_t index, std::span<const CharRange> span,
                     SelectionFrame& frame) {
  LabelDrawer drawer{&frame, span, 0};
  k7_gui::Region here = region_here(region);
  draw_block(here, block, index, drawer);
}

void show_blocks(k7_gui::Region& region, std::span<const Block> list) {
  ShowBlocksStats stats;
  show_blocks(region, list, stats);
}

// Draws the blocks that touch the clip and passes over the rest at the heights measured earlier.
// `stats` is added to, not reset.
void show_blocks(k7_gui::Region& region, std::span<const Block> list, ShowBlocksStats& stats) {
  if (list.empty()) return;
  k7_gui::GuiContext& ctx = *region.ctx;
  const NoItemSpacing spacing;
  const float width = available_width();
  // The key comes from ImGui's current ID stack, so two lists drawn under the same IDs would share
  // one set of heights.
  BlockHeights& kept = ctx.memory().get_or_insert_with<BlockHeights>(
      k7_gui::Id::of_imgui(ImGui::GetID("##blocks")).with("heights"), [] { return BlockHeights{}; });
  // A new width makes every height unknown, so this frame draws and measures each block again. The
  // gaps stay, as they depend on the neighbouring blocks and not on the width.
  if (kept.width != width) {
    kept.heights.assign(list.size(), 0.0f);
    kept.width = width;
  }
  // A grown list keeps what it knew of its first blocks; the changed ones
  // near its end are drawn (and measured) anyway.
  kept.heights.resize(list.size(), 0.0f);
  kept.gaps.resize(list.size(), -1.0f);
  const Rect clip = ctx.current_clip().value_or(Rect{-kInf, -kInf, kInf, kInf});
  // Blocks outside the clip are passed over in runs: one allocation per run.
  float top = ImGui::GetCursorScreenPos().y;
  float skipped_run = 0.0f;
  // `extra` is the gap before the block about to be drawn. Skipped blocks of 300 points in all and
  // a gap of 8 become one Dummy 308 high.
  auto flush = [&](float extra) {
    if (skipped_run + extra > 0.0f) ImGui::Dummy({skipped_run > 0 ? width : 0.0f, skipped_run + extra});
    skipped_run = 0.0f;
  };
  for (std::size_t i = 0; i < list.size(); ++i) {
    float gap = 0.0f;
    if (i > 0) {
      if (kept.gaps[i] < 0.0f) kept.gaps[i] = rounded_gap(gap_after(list[i - 1], list[i]));
      gap = kept.gaps[i];
    }
    const float h = kept.heights[i];
    const float y = top + gap;
    // A height of 0 means not measured, and such a block is drawn wherever it lies, so the heights
    // become known.
    if (h > 0 && (y + h < clip.top || y > clip.bottom)) {
      skipped_run += gap + h;
      // The ImGui cursor stands still during a run, so the position is carried here by hand.
      top = y + h;
      ++stats.skipped;
      continue;
    }
    // Drawn: its gap is computed afresh (the block may have changed since).
    if (i > 0) gap = kept.gaps[i] = rounded_gap(gap_after(list[i - 1], list[i]));
    // Comes before block_top is read, so the measured height leaves out the gap.
    flush(gap);
    const float block_top = ImGui::GetCursorScreenPos().y;
    k7_gui::Region here = region_here(region);
    show(here, list[i], i);
    ++stats.drawn;
    // Takes the real cursor again, which corrects `top` if the block's height has changed.
    top = ImGui::GetCursorScreenPos().y;
    // A block ends where the layout cursor went (at least a hair, so it counts as measured).
    kept.heights[i] = std::max(top - block_top, 1.0f / 64.0f);
  }
  // Blocks skipped at the end still take their space, so the content height does not change with
  // the scroll position.
  flush(0.0f);
}

}  // namespace blocks
