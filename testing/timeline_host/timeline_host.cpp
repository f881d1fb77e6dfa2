/*
 * Draws a document timeline in an ImGui window and reports back what happened in it. For each
 * frame the host resets its press and pointer state, then lets the timeline call draw_row for the
 * rows it shows; draw_row draws the blocks and fills the row's report with hits, drag start and
 * anchors. Press and pointer state hold for one frame only, while the selection texts are kept by
 * message id across frames. The headless wrapper queues input on a driver and runs frames until
 * the result settles.
 */
#include "testing/timeline_host/timeline_host.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <variant>

#include "imgui.h"
#include "timeline/fonts/fonts.hpp"
#include "timeline/document/scroll_host.hpp"
#include "timeline/document/disclosure_drawer.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace timeline_host {

namespace {

using document::MessageDocument;
using document::Timeline;

// The timeline keeps its own scroll offset, so ImGui must not scroll the window. Without NoMove, a
// drag over the text could move the window instead of selecting.
constexpr ImGuiWindowFlags kWindowFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                          ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoSavedSettings |
                                          ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoFocusOnAppearing |
                                          ImGuiWindowFlags_NoBringToFrontOnFocus;

}  // namespace

// A disclosure drawer passed in by the caller wins. With neither a drawer nor presentation views,
// disclosure blocks are not drawn at all.
TimelineHost::TimelineHost(Timeline& timeline, HostOptions options) : t_(timeline), options_(std::move(options)) {
  if (!options_.disclosure && options_.use_presentation_views) options_.disclosure = document::disclosure_drawer();
}

// Adds up the cached documents anew on each call, so the sum follows evictions.
std::uint64_t TimelineHost::cache_bytes() const {
  std::uint64_t n = 0;
  for (const auto& d : t_.document_cache) n += d.heap_bytes;
  return n;
}

// Null when the message has no cell or its text has not been built since the last reset.
const document::SelectionText* TimelineHost::drawn_selection_text(const std::string& id) const {
  const auto it = cells_.find(id);
  return it == cells_.end() ? nullptr : it->second.get();
}

MessageDocument& TimelineHost::document_for(std::size_t i, FrameStats& stats) {
  bool built = false;
  MessageDocument& doc = t_.row_document(i, widgets::palette_text(), &built);
  if (built) {
    // A newly built document invalidates the text kept under the same id, whose offsets belong to
    // the old build. The cell is emptied here and filled again only on demand.
    cells_[doc.id].reset();
    built_now_.insert(doc.id);
    ++stats.documents_built;
  }
  return doc;
}

// Must run inside frame(), which opens the window and sets the pointer state. The selection frame
// carries requests into the block drawing (range, probe, reveal) and brings the answers back for
// the row's report.
void TimelineHost::draw_row(k7_gui::GuiContext& ctx, document::RowContext& row, FrameStats& stats) {
  MessageDocument& doc = document_for(row.row, stats);
  const std::string& id = doc.id;
  const std::size_t i = row.row;
  const float width = row.width;
  const k7_gui::Rect clip = ctx.current_clip().value_or(t_.timeline_rect);

  // The drawn document's selection text is built only when a selection
  // covers the row, the pointer may start or move one, or the row holds the
  // viewport's top or the offered anchor: a streaming answer is not copied
  // into it every frame.
  blocks::SelectionFrame frame;
  frame.message_id = id;
  const auto& r = row.selection;
  const bool covered = r && r->start_message <= i && i <= r->end_message;
  // The bottom edge is excluded: a row at 100 with height 50 holds an edge at 100 but not one at
  // 150, which falls to the next row.
  const bool at_top = row.top_edge && row.row_top <= *row.top_edge && *row.top_edge < row.row_top + t_.row_heights[i];
  const bool anchored = row.offered_anchor && row.offered_anchor->message_id == id;
  const document::SelectionText* st = nullptr;
  if (covered || pointer_active_ || at_top || anchored) {
    st = &document::document_selection_cell_init(doc, cells_[id]);
    // A row that only answers a probe or an anchor needs the text, but collects no hit regions.
    frame.collect = covered || pointer_active_;
  }
  if (covered) {
    frame.active = true;
    // For a selection from row 2, offset 5 to row 4, offset 3, row 2 is marked from 5 to its end,
    // row 3 in full and row 4 from 0 to 3.
    frame.selection_start = i == r->start_message ? r->start_offset : 0;
    frame.selection_end = i == r->end_message ? r->end_offset : st->char_len;
  }
  if (at_top) {
    frame.probe_requested = true;
    frame.probe_y = *row.top_edge;
  }
  if (anchored) frame.reveal_request = blocks::SelectionPoint{id, row.offered_anchor->char_offset};

  std::vector<blocks::CharRange> spans;
  // Blocks settled at this width and wholly outside the clip only move the
  // pen.
  const float x = ImGui::GetCursorScreenPos().x;
  float y = ImGui::GetCursorScreenPos().y;
  for (std::size_t b = 0; b < doc.blocks.size(); ++b) {
    // The gap is added before the skip test, so skipped and drawn blocks arrive at the same
    // positions.
    if (b > 0) y += blocks::rounded_gap(blocks::gap_after(doc.blocks[b - 1], doc.blocks[b]));
    markdown::BlockSize& size = doc.block_sizes[b];
    // A stored height counts only at the exact width it was measured at. With the clip starting at
    // 0, a block at -120 of height 100 ends at -20 and is skipped. A block of height 0 is always
    // visited again, so one that drew nothing can still appear later.
    if (size.settled && size.width == width && size.height > 0 && (y + size.height < clip.top || y > clip.bottom)) {
      y += size.height;
      continue;
    }
    ImGui::SetCursorScreenPos({x, y});
    k7_gui::Region region = k7_gui::current_region(ctx);
    region.available.x = width;
    const markdown::Block& block = doc.blocks[b];
    if (std::holds_alternative<markdown::DisclosureBlock>(block.value)) {
      if (options_.disclosure) blocks::show(region, block, b, options_.disclosure);
    } else if (b < doc.selectable.size() && doc.selectable[b]) {
      spans.clear();
      // Without a selection text the spans stay empty and the block is still drawn.
      if (st != nullptr && b < st->block_spans.size())
        for (const auto& s : st->block_spans[b]) spans.push_back({s.start, s.end});
      blocks::show_selectable(region, block, b, spans, frame);
    } else {
      blocks::show(region, block, b);
    }
    ++stats.blocks_drawn;
    // The height is how far drawing moved the cursor; stored in the document, it lets later frames
    // skip the block.
    const float h = ImGui::GetCursorScreenPos().y - y;
    size = markdown::BlockSize{width, h, true};
    y += h;
  }
  // If the last blocks were skipped, ImGui's cursor is still further up, so it is set to the end
  // of the row before the gap is added as an item.
  ImGui::SetCursorScreenPos({x, y});
  ImGui::Dummy({width, kRowGap});

  // What the row reports to the scroll host.
  if (frame.press && !row.report.drag_start) {
    row.report.drag_start = document::SelectionPoint{frame.press->message_id, frame.press->offset};
    press_ = frame.press;
  }
  for (auto& region : frame.regions) row.report.row_hits.push_back(std::move(region));
  // The first proposal in the row's report is kept, as with the drag start above.
  if (frame.probe && !row.report.anchor_proposal) {
    row.report.anchor_proposal =
        std::pair{document::SelectionPoint{frame.probe->message_id, frame.probe->offset}, frame.probe->distance};
  }
  if (frame.reveal.found) row.report.anchor_found = frame.reveal.y;
  stats.drawn.push_back(id);
}

// The order matters: press_ is cleared before the rows are drawn, because draw_row sets it and the
// check after the window reads it.
FrameStats TimelineHost::frame(k7_gui::GuiContext& ctx, k7_gui::Rect viewport) {
  FrameStats stats;
  built_now_.clear();
  press_.reset();
  // Copied before show(), which may change the timeline's key; the comparison afterwards then
  // drops all selection texts of the old layout.
  const std::optional<widgets::Palette> key = t_.layout_key;
  // On the frame of the click no selection is under way yet, but the rows already need their texts
  // to find the character that was hit.
  pointer_active_ = t_.selecting || ImGui::IsMouseClicked(ImGuiMouseButton_Left);
  const double total_before = t_.total_height;

  ImGui::SetNextWindowPos({viewport.left, viewport.top});
  // ImGui takes a size of 0 as a request to fit the content, hence the minimum of 1.
  ImGui::SetNextWindowSize({std::max(viewport.width(), 1.0f), std::max(viewport.height(), 1.0f)});
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::Begin("k7-timeline", nullptr, kWindowFlags);
  t_.show(ctx, [&](k7_gui::Region&, document::RowContext& row) { draw_row(ctx, row, stats); });
  ImGui::End();
  ImGui::PopStyleVar(2);
  if (t_.layout_key != key) cells_.clear();

  // A press that started no text selection clears the selection.
  const ImGuiIO& io = ImGui::GetIO();
  // Presses outside the viewport leave the selection alone.
  if (ImGui::IsMouseClicked(ImGuiMouseButton_Left) && viewport.contains({io.MousePos.x, io.MousePos.y}) && !press_)
    t_.clear_selection();

  stats.rows_laid_out = t_.rendered_rows;
  // Asks for another frame when newly measured rows changed the total height by more than half a
  // pixel, or when this frame's output will be discarded.
  stats.wants_frame = std::fabs(t_.total_height - total_before) > 0.5 || ctx.will_discard();
  for (const auto& e : ctx.events())
    if (e.consumed && std::holds_alternative<k7_gui::CopyEvent>(e.event)) stats.copied = true;

  // Selection cells follow the cache.
  if (cells_.size() > 2 * document::kCacheEntries) {
    // The sweep waits until there are more than twice as many cells as the cache allows documents,
    // so most frames pay nothing. Cells whose document has left the cache go.
    for (auto it = cells_.begin(); it != cells_.end();) {
      if (t_.cached_document(it->first) == nullptr)
        it = cells_.erase(it);
      else
        ++it;
    }
  }
  return stats;
}

HeadlessTimeline::HeadlessTimeline(Timeline& timeline, k7_gui::Vec2 size, bool nodes, HostOptions options)
    : d_({.size = size, .nodes = nodes}), host_(timeline, std::move(options)), size_(size) {
  // The fonts must be in place before the first frame measures any text.
  fonts::install_fonts(d_.gui());
  d_.gui().set_nodes_enabled(nodes);
  d_.gui().viewport().focused = true;
}

// The palette is installed in each frame before the host draws, since the rows are built with its
// text colours. The statistics are kept for settle() and last().
k7_gui::FrameOutput HeadlessTimeline::frame() {
  return d_.frame([&](k7_gui::GuiContext& ctx) {
    widgets::install_palette(ctx, widgets::kModeDark, 0);
    last_ = host_.frame(ctx, {0, 0, size_.x, size_.y});
  });
}

// Runs 1 to 17 frames and stops early once no input waits and the heights are steady. At the limit
// it returns the last frame as it is.
k7_gui::FrameOutput HeadlessTimeline::settle() {
  k7_gui::FrameOutput out = frame();
  for (int i = 0; i < 16 && (out.input_waiting || last_.wants_frame); ++i) out = frame();
  return out;
}

// The pointer passes through the midpoint in a frame of its own, so the timeline sees a movement
// with the button held and not a jump. The release is queued last and handled by the first frame
// of settle().
void HeadlessTimeline::drag(k7_gui::Vec2 from, k7_gui::Vec2 to) {
  d_.move_to(from);
  d_.push(k7_gui::PointerButtonEvent{k7_gui::PointerButton::Primary, true});
  frame();
  frame();
  d_.move_to({(from.x + to.x) / 2, (from.y + to.y) / 2});
  frame();
  d_.move_to(to);
  frame();
  d_.push(k7_gui::PointerButtonEvent{k7_gui::PointerButton::Primary, false});
  settle();
}

// The copy event is handled by the frames settle() runs; the result is empty when there was
// nothing to copy.
std::optional<std::string> HeadlessTimeline::copy() {
  d_.push(k7_gui::CopyEvent{});
  return settle().copied_text;
}

}  // namespace timeline_host
