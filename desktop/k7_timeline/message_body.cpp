/*
 * Draws one message's document and reports what the pointer and the scroll position hit in it.
 * Both ways of showing a message, plain or in a bubble, end in `show_context_disclosure`, which
 * fills a selection frame, sets the item spacing to zero and sends the block groups through
 * `BodyPass`. Single blocks and group presentations pass through `cached`, which reads and updates
 * the sizes stored in the document itself. Drawing adds its findings to the selection frame, and
 * these are copied to the row report once all groups are done.
 */
#include "desktop/k7_timeline/message_body.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <optional>
#include <variant>
#include <vector>

#include "gui/k7_gui/access.hpp"
#include "gui/k7_gui/painter.hpp"
#include "gui/k7_gui/text_layout.hpp"
#include "imgui.h"
#include "imgui_internal.h"
#include "timeline/blocks/gaps.hpp"
#include "timeline/document/disclosure_drawer.hpp"
#include "timeline/presentation/presentation_view.hpp"
#include "timeline/presentation/tool_views.hpp"
#include "timeline/presentation/view_helpers.hpp"
#include "timeline/ui/widgets/frames.hpp"
#include "timeline/ui/widgets/palette.hpp"
#include "timeline/ui/widgets/place.hpp"
#include "timeline/ui/widgets/style.hpp"
#include "timeline/ui/widgets/temp_memory.hpp"

namespace k7_timeline {

namespace {

using document::Block;
using document::BlockGroup;
using document::BlockSize;
using document::MessageDocument;

// Relaxed order is enough for these two counters, since no other data is published through them.
std::atomic<std::uint64_t> g_drawn{0};
std::atomic<std::uint64_t> g_skipped{0};

constexpr float kGrid = 32.0f;
// Below this much room a read line starts its next row.
constexpr float kReadMinEntry = 48.0f;

// True for finite multiples of 1/32. A height of 20.03125 gives 641 and passes, while 20.01 gives
// about 640.32 and fails. Such heights are exact in binary floating point, so adding them up
// brings in no rounding at ordinary scroll positions.
bool on_grid(float h) { return std::isfinite(h) && std::round(h * kGrid) == h * kGrid; }

// The rightmost point reached by the items of the current window so far; comparing it before and
// after a draw shows whether that draw widened the content.
float used_right() { return ImGui::GetCurrentWindow()->DC.CursorMaxPos.x; }

// Draws `draw` through `size`: skipped while reusable and off the clip,
// else drawn and the cache brought up to date. True when drawn.
template <class Draw>
bool cached(k7_gui::Region& region, BlockSize& size, Draw&& draw) {
  const float w = region.available.x;
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float y = start.y;
  const k7_gui::Rect clip = region.ctx->current_clip().value_or(region.clip);
  // Both comparisons are strict, so a block that only touches the clip is drawn. With y 100 and
  // height 40, a clip starting at 140 still draws it and one starting at 141 skips it.
  if (size.width == w && size.settled && (y > clip.bottom || y + size.height < clip.top)) {
    ImGui::Dummy({w, size.height});
    g_skipped.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  // Has to be read before drawing, because the block itself may move this limit.
  const float right_before = used_right();
  draw();
  // Whatever the block drew, the cursor continues at the row's left edge.
  const float h = ImGui::GetCursorScreenPos().y - y;
  ImGui::SetCursorScreenPos({start.x, y + h});
  // Items may span the window's content width (labels sense the whole
  // line); only what reaches past it, or past the block's own width where
  // that is wider, widened the row.
  const float content_right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
  // With start.x 10, w 300, a content edge at 320 and earlier items reaching 200, the limit is
  // 320.01: a block reaching 318 is fine, one reaching 330 widened the row.
  const bool widened = used_right() > std::max({right_before, start.x + w, content_right}) + 0.01f;
  // `size` still holds the previous draw here, so this must come before it is overwritten. If the
  // first draw at width 300 stores height 40, the second finds the same 40 and settles, and the
  // third may be skipped. A change of width or height starts this over.
  const bool reusable = size.width == w && size.height == h && on_grid(h) && ImGui::GetStyle().ItemSpacing.y == 0.0f &&
                        !widened;
  size = BlockSize{w, h, reusable};
  g_drawn.fetch_add(1, std::memory_order_relaxed);
  return true;
}

void gap(float points) {
  if (points > 0.0f) ImGui::Dummy({0.0f, points});
}

// Tracks the last block drawn, for the gap in front of the next one.
struct GapCursor {
  const MessageDocument& doc;
  std::optional<std::size_t> previous;
  // Adds nothing before the first block. `previous` is not moved here: the caller sets it after
  // drawing, and for a range of blocks it must be the last one covered.
  void before(std::size_t block) {
    if (previous && *previous < doc.blocks.size() && block < doc.blocks.size())
      gap(blocks::rounded_gap(blocks::gap_after(doc.blocks[*previous], doc.blocks[block])));
  }
};

// The "› Context" / "⌄ Context" toggle of a context group; its state is a
// temporary flag per message (the row's id scope) and group. Returns the
// state to use in this frame.
bool context_header(k7_gui::Region& region, std::size_t first_part) {
  k7_gui::GuiContext& ctx = *region.ctx;
  ImGui::PushID("context-open");
  // The part index keeps the flags of several context groups in one message apart. Both scopes are
  // popped once the id is made, since the widget below is given that id explicitly.
  ImGui::PushID(static_cast<int>(first_part));
  const k7_gui::Id id = widgets::scope_memory_id("context-open");
  ImGui::PopID();
  ImGui::PopID();
  // A group without a stored flag starts closed.
  bool open = widgets::load_temp_flag(ctx.memory(), id).value_or(false);
  const std::string_view text = open ? kContextOpen : kContextClosed;
  const auto galley = k7_gui::layout_text_galley(
      ctx, k7_text_job::styled_text_job(text, 12.0f, 530.0f, widgets::palette_text_muted()));
  // Four points of padding left and right, and at least 20 points of height: a text 14 high gives
  // 18 and is raised to 20, one 18 high gives 22.
  const k7_gui::Vec2 size{galley->size.x + 8.0f, std::max(galley->size.y + 4.0f, 20.0f)};
  k7_gui::Response r = k7_gui::allocate_id(ctx, widgets::imgui_id_of(id), size, k7_gui::Sense::Click);
  if (r.clicked) {
    open = !open;
    widgets::store_temp_flag(ctx.memory(), id, open);
  }
  // Taken after the click is handled, so the reported label and state are the new ones. The text
  // laid out above still shows the old state, which is why a clicked header is laid out again
  // before painting.
  const std::string label(open ? kContextOpen : kContextClosed);
  k7_gui::report(ctx, r, [&] { return k7_gui::WidgetInfo{k7_gui::Role::Button, r.enabled, label, open}; });
  if (r.visible) {
    const k7_gui::Painter painter = k7_gui::Painter::current();
    if (r.hovered || r.has_focus) painter.rect_filled(r.rect, 4.0f, widgets::overlay_faint_color());
    const auto shown = r.clicked ? k7_gui::layout_text_galley(ctx, k7_text_job::styled_text_job(
                                                                       label, 12.0f, 530.0f,
                                                                       widgets::palette_text_muted()))
                                 : galley;
    k7_gui::paint_galley(ctx, nullptr,
                         {r.rect.left + 4.0f, (r.rect.top + r.rect.bottom - shown->size.y) * 0.5f}, *shown,
                         {.fallback = widgets::palette_text_muted()});
  }
  // This already includes a click made in this frame, so the blocks appear or vanish without a
  // frame's delay.
  return open;
}

// The presentation starting at block `b` of `group`, if any.
const document::GroupPresentation* presentation_at(const BlockGroup& group, std::size_t b) {
  for (const auto& p : group.presentations)
    if (p.first_block == b && p.presentation) return &p;
  return nullptr;
}

// Walks the blocks and groups of one message in order, carrying the gap state from one to the
// next. `doc` must stay declared before `gaps`, whose initializer uses it.
struct BodyPass {
  k7_gui::Region& region;
  MessageDocument& doc;
  const document::SelectionText* text = nullptr;
  blocks::SelectionFrame& frame;
  GapCursor gaps{doc, std::nullopt};

  void block(std::size_t b) {
    if (b >= doc.blocks.size()) return;
    // The gap moves the cursor, so it has to come before the region is taken and before the cache
    // measures the block's top.
    gaps.before(b);
    k7_gui::Region r = k7_gui::current_region(*region.ctx);
    // The width is the body's own, so inside a bubble blocks wrap at the bubble's content width
    // and their cached sizes are compared with that width.
    r.available.x = region.available.x;
    draw_cached_block(r, doc.block_sizes[b], doc, b, text, frame);
    gaps.previous = b;
  }
  void blocks_of(std::size_t first, std::size_t end) {
    for (std::size_t b = first; b < std::min(end, doc.blocks.size()); ++b) block(b);
  }
  // Draws one presentation in place of all the blocks it covers. Its size is kept in the slot of
  // its first block; the slots of the other covered blocks are not touched.
  void group_presentation(const document::GroupPresentation& p) {
    gaps.before(p.first_block);
    k7_gui::Region r = k7_gui::current_region(*region.ctx);
    r.available.x = region.available.x;
    cached(r, doc.block_sizes[p.first_block], [&] {
      // Documents share presentations read-only; drawing fills only their
      // laid-out cells, on this thread.
      presentation::show_presentation_body(const_cast<presentation::ToolPresentation&>(*p.presentation), r,
                                           p.first_block);
    });
    // The next gap is measured from the last covered block: a presentation over blocks 3 up to but
    // not including 6 leaves 5 here. An empty range counts as its first block.
    gaps.previous = p.end_block > p.first_block ? p.end_block - 1 : p.first_block;
  }
  void group(const BlockGroup& g) {
    const std::size_t end = std::min(g.end_block, doc.blocks.size());
    // The toggle itself does not move `gaps.previous`. The first block inside an open group, or
    // the next one after a closed group, gets its gap from the last block drawn before the toggle.
    if (g.kind == "context") {
      k7_gui::Region r = k7_gui::current_region(*region.ctx);
      if (context_header(r, g.part_indices.empty() ? 0 : g.part_indices.front())) blocks_of(g.first_block, end);
      return;
    }
    if (g.kind == "read") {
      // An empty range draws nothing, not even the "Read" label, and keeps `end - 1` below from
      // wrapping around.
      if (g.first_block >= end) return;
      gaps.before(g.first_block);
      k7_gui::Region r = k7_gui::current_region(*region.ctx);
      r.available.x = region.available.x;
      read_group_line(r, doc, g);
      gaps.previous = end - 1;
      return;
    }
    for (std::size_t b = g.first_block; b < end;) {
      // Requiring an end beyond `b` makes every turn of the loop advance; otherwise the block is
      // drawn singly. In a group of blocks 2 to 6 with a presentation over 3 and 4, this draws
      // block 2, the presentation, then blocks 5 and 6.
      if (const auto* p = presentation_at(g, b); p && p->end_block > b) {
        group_presentation(*p);
        b = p->end_block;
      } else {
        block(b);
        ++b;
      }
    }
  }
};

}  // namespace

std::uint64_t body_blocks_drawn() { return g_drawn.load(std::memory_order_relaxed); }
std::uint64_t body_blocks_skipped() { return g_skipped.load(std::memory_order_relaxed); }

bool draw_cached_block(k7_gui::Region& region, BlockSize& size, const MessageDocument& doc, std::size_t b,
                       const document::SelectionText* text, blocks::SelectionFrame& frame) {
  const Block& block = doc.blocks[b];
  return cached(region, size, [&] {
    // Tested before selectability, so a disclosure block goes to its drawer even if it is marked
    // selectable.
    if (std::holds_alternative<markdown::DisclosureBlock>(block.value)) {
      blocks::show(region, block, b, document::disclosure_drawer());
    } else if (b < doc.selectable.size() && doc.selectable[b]) {
      // Built only when the block is really drawn. The list stays empty without a selection text,
      // which is the case while the row is not interacting.
      std::vector<blocks::CharRange> spans;
      if (text != nullptr && b < text->block_spans.size())
        for (const auto& s : text->block_spans[b]) spans.push_back({s.start, s.end});
      blocks::show_selectable(region, block, b, spans, frame);
    } else {
      blocks::show(region, block, b);
    }
  });
}

void show_context_disclosure(k7_gui::Region& region, document::RowContext& row, RowBodyCall& call) {
  document::Timeline& t = row.timeline;
  MessageDocument& doc = call.document;
  // Only grows the cache, so sizes already stored stay in place and new blocks start with a
  // default entry. `BodyPass` indexes it by block and relies on this length.
  if (doc.block_sizes.size() < doc.blocks.size()) doc.block_sizes.resize(doc.blocks.size());
  const std::size_t i = row.row;

  // 1. Selection.
  blocks::SelectionFrame frame;
  frame.message_id = doc.id;
  const document::SelectionText* text = nullptr;
  if (call.interacting) {
    text = &t.selection_text(i);
    const auto& range = row.selection;
    // Both end messages are included. For a selection from message 2 at offset 5 to message 4 at
    // offset 3, row 2 is selected from 5 to its end, row 3 entirely and row 4 from 0 to 3.
    if (range && range->start_message <= i && i <= range->end_message) {
      frame.active = true;
      frame.selection_start = i == range->start_message ? range->start_offset : 0;
      frame.selection_end = i == range->end_message ? range->end_offset : text->char_len;
    }
    frame.collect = call.pressing;
    // The row's top counts as inside and its bottom does not, so an edge exactly between two
    // adjoining rows belongs to the lower one. A row whose height is not recorded yet is not
    // probed.
    if (row.top_edge && i < t.row_heights.size() && row.row_top <= *row.top_edge &&
        *row.top_edge < row.row_top + t.row_heights[i]) {
      frame.probe_requested = true;
      frame.probe_y = *row.top_edge;
    }
    // Matched by message id and not by row index, so the anchor still finds its message after rows
    // have shifted.
    if (row.offered_anchor && row.offered_anchor->message_id == doc.id)
      frame.reveal_request = blocks::SelectionPoint{doc.id, row.offered_anchor->char_offset};
  }

  ImGuiStyle& style = ImGui::GetStyle();
  const float spacing = style.ItemSpacing.y;
  // The gaps between blocks are added explicitly, and `cached` settles no block while this spacing
  // is nonzero. The style is shared by the whole UI, so each path from here must reach the line
  // that restores it.
  style.ItemSpacing.y = 0.0f;
  const float left = ImGui::GetCursorScreenPos().x;
  BodyPass pass{region, doc, text, frame};
  if (doc.groups.empty()) {
    pass.blocks_of(0, doc.blocks.size());
  } else {
    for (const BlockGroup& g : doc.groups) pass.group(g);
  }
  ImGui::SetCursorScreenPos({left, ImGui::GetCursorScreenPos().y});
  style.ItemSpacing.y = spacing;

  // What the row reports to the scroll host.
  if (frame.press && !row.report.drag_start)
    row.report.drag_start = document::SelectionPoint{frame.press->message_id, frame.press->offset};
  // The regions are moved out, which is fine because `frame` is local and they are not read again.
  if (call.pressing)
    for (auto& r : frame.regions) row.report.row_hits.push_back(std::move(r));
  // An anchor already proposed in the report is kept.
  if (frame.probe && !row.report.anchor_proposal)
    row.report.anchor_proposal =
        std::pair{document::SelectionPoint{frame.probe->message_id, frame.probe->offset}, frame.probe->distance};
  if (frame.reveal.found) row.report.anchor_found = frame.reveal.y;
}

float bubble_content_width(k7_gui::GuiContext& ctx, std::span<const Block> blocks, float available) {
  const float avail = std::isfinite(available) ? std::max(available, 0.0f) : 0.0f;
  // At 600 points available this is 492 − 24 = 468; at 1000 the 560 limit applies and gives 536. A
  // width that is not finite counts as 0 and ends at 1.
  const float d = std::max(std::min(0.82f * avail, kBubbleMaxWidth) - 2.0f * kBubbleMarginX, 1.0f);
  if (blocks.empty()) return std::clamp(2.0f, 1.0f, d);
  float natural = 1.0f;
  for (const Block& b : blocks) {
    const k7_text_job::TextJob* job = nullptr;
    if (const auto* text = std::get_if<markdown::TextBlock>(&b.value)) job = &text->job;
    else if (const auto* linked = std::get_if<markdown::LinkTextBlock>(&b.value)) job = &linked->job;
    if (job == nullptr) {
      natural = std::max(natural, d);
      continue;
    }
    // A copy, because the wrap width is changed for measuring and the document's own job must keep
    // its value.
    k7_text_job::TextJob wrapped = *job;
    wrapped.wrap.max_width = d;
    natural = std::max(natural, k7_gui::layout_text_galley(ctx, std::move(wrapped))->size.x);
  }
  // Rounding up and adding a point leaves slack, so text laid out again at this width does not
  // wrap its longest line: 99.3 becomes 101.
  return std::clamp(std::ceil(natural) + 1.0f, 1.0f, d);
}

void message_bubble(k7_gui::Region& region, document::RowContext& row, RowBodyCall& call) {
  k7_gui::GuiContext& ctx = *region.ctx;
  const float available = std::max(region.available.x, 1.0f);
  const float content = bubble_content_width(ctx, call.document.blocks, available);
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float right = start.x + available;
  // Leaves 2 points free on the right. With start.x 0, 600 available and content 200, the bubble
  // runs from 374 to 598.
  const float outer_left = right - 2.0f - content - 2.0f * kBubbleMarginX;

  // bubble_frame
  widgets::FramePreset frame;
  frame.fill = widgets::palette_hover();
  // The margins and the radius are narrowed to 8-bit fields, so the constants must stay within 127
  // and 255.
  frame.inner_margin = {static_cast<std::int8_t>(kBubbleMarginX), static_cast<std::int8_t>(kBubbleMarginX),
                        static_cast<std::int8_t>(kBubbleMarginY), static_cast<std::int8_t>(kBubbleMarginY)};
  const auto r = static_cast<std::uint8_t>(kBubbleRadius);
  frame.rounding = {r, r, r, r};
  ImGui::SetCursorScreenPos({outer_left, start.y});
  {
    widgets::FrameScope scope(frame, content + 2.0f * kBubbleMarginX);
    // bubble_body
    k7_gui::Region inner = k7_gui::current_region(ctx);
    inner.available.x = content;
    show_context_disclosure(inner, row, call);
  }
  // Reads the last item's rectangle once the frame scope has closed, so no other item may be
  // placed in between.
  const float bottom = ImGui::GetItemRectMax().y;
  // Going back to the start and reserving the whole width makes the row as wide as a plain one and
  // leaves the cursor at its left edge.
  ImGui::SetCursorScreenPos(start);
  ImGui::Dummy({available, bottom - start.y});
}

void read_group_line(k7_gui::Region& region, const MessageDocument& doc, const BlockGroup& group) {
  k7_gui::GuiContext& ctx = *region.ctx;
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float width = std::max(region.available.x, 1.0f);
  const float right = start.x + width;
  const float gap = 6.0f;
  float x = start.x;
  float y = start.y;

  // Borrowed pointers into the document, used only during this call. Blocks without a presentation
  // are left out.
  std::vector<const presentation::ToolPresentation*> entries;
  const std::size_t end = std::min(group.end_block, doc.blocks.size());
  for (std::size_t b = group.first_block; b < end; ++b)
    if (const auto* d = std::get_if<markdown::DisclosureBlock>(&doc.blocks[b].value); d && d->presentation)
      entries.push_back(d->presentation.get());

  const auto place = [&](float min_width) {
    // Wraps only when something already stands on the row, so an item wider than the whole line
    // does not leave an empty row before it. With a right edge of 300 and x at 270, the 30 points
    // left are under 48 and the next entry starts 22 lower.
    if (x > start.x && right - x < min_width) {
      x = start.x;
      y += kReadRowHeight;
    }
    ImGui::SetCursorScreenPos({x, y});
  };
  const auto advance = [&] {
    const float item_right = ImGui::GetItemRectMax().x;
    x = std::max(item_right, x) + gap;
  };

  const auto read = k7_gui::layout_text_galley(
      ctx, k7_text_job::styled_text_job(kReadLabel, 13.0f, 530.0f, widgets::palette_text_muted()));
  place(read->size.x);
  {
    k7_gui::Region r = k7_gui::current_region(ctx);
    r.available.x = right - x;
    // Centres the label in the row: a text 16 high starts 3 points down.
    ImGui::SetCursorScreenPos({x, y + (kReadRowHeight - read->size.y) * 0.5f});
    presentation::wrapped_label(r, read->job);
    advance();
  }
  for (std::size_t k = 0; k < entries.size(); ++k) {
    place(kReadMinEntry);
    ImGui::PushID(static_cast<int>(k));
    k7_gui::Region r = k7_gui::current_region(ctx);
    r.available.x = std::max(right - x, 1.0f);
    const float before = ImGui::GetCursorScreenPos().y;
    presentation::tool_title_line(r, *entries[k], k + 1 < entries.size());
    // A title line that left the cursor where it was placed no item, so the last item is still the
    // earlier one and advancing would add its gap again.
    if (ImGui::GetCursorScreenPos().y > before) advance();
    ImGui::PopID();
  }
  // Only the last row is reserved from here, as `y` already includes the earlier ones: three rows
  // end 66 points below the start.
  ImGui::SetCursorScreenPos({start.x, y});
  ImGui::Dummy({width, kReadRowHeight});
}

void message_body(k7_gui::Region& region, document::RowContext& row, RowBodyCall& call) {
  if (call.bubble) message_bubble(region, row, call);
  else show_context_disclosure(region, row, call);
}

}  // namespace k7_timeline
