// Drawing document blocks: paragraphs and headings, linked text, code frames
// with "Copy code", zebra tables; the timeline's cross-block selection hooks
// (SelectionFrame); and what a click on a link does.
//
//   blocks::show_blocks(region, doc.blocks);                  // a whole document, top to bottom
//   blocks::show(region, block, index);                       // one block, with the label's own selection
//
//   blocks::SelectionFrame frame{.active = true, .selection_start = 10, .selection_end = 40, .message_id = "m1"};
//   const blocks::CharRange span[] = {{0, 120}};
//   blocks::show_selectable(region, block, index, span, frame);   // the timeline's selection
//   if (frame.press) ...
//
// Geometry: code frames have a 0.5-pt outline in the subtle overlay, fill
// raised, radius 8, margins 12 left, 8 right, 6 top, 12 bottom, a 24-pt
// header (language, "Copy code"), 6 pt of space and the code in a
// horizontal scroll area ("code", index) that never wraps. Tables: column
// width max((available − 24 × columns) / columns, 84), rows as tall as
// their tallest cell + 16, odd rows filled with the faint background, in a
// horizontal scroll area ("table", index).
//
// Links: hovering one shows the pointing hand and underlines nothing new
// (the link's own underline is its format's); a primary click opens web
// addresses (http, https, "www.") through the frame's open-URL command and
// file links through an open-file request; other targets do nothing. Each
// visible link reports a "Link" node (label its text, value its target,
// action click).
//
// Each block keeps its last layout (Block::drawn) for its width and pixels
// per point; `show_blocks` skips blocks wholly outside the clip at their
// last height (kept in GUI memory under the current id scope). Colours come
// from the current thread's palette and the kit's visuals. UI thread only,
// inside a window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "gui/k7_gui/interaction.hpp"
#include "gui/k7_gui/response.hpp"
#include "gui/k7_gui/text_layout.hpp"
#include "timeline/blocks/gaps.hpp"
#include "timeline/blocks/open_file.hpp"
#include "timeline/markdown/markdown.hpp"

namespace blocks {

using markdown::Block;
using markdown::BlockLink;

// A half-open range of characters of a message's selection text.
struct CharRange {
  std::uint64_t start = 0, end = 0;
  friend bool operator==(const CharRange&, const CharRange&) = default;
};

// A visible selectable label, recorded while the frame collects.
struct SelectableTextRegion {
  std::string message_id;
  std::shared_ptr<const k7_gui::Galley> galley;
  k7_gui::Rect visible;  // the label's rectangle clipped to the visible area
  k7_gui::Vec2 pos;      // the text's screen position
  std::uint64_t start = 0;  // offset of the label's first character
  std::uint64_t count = 0;  // its characters
};

struct SelectionPoint {
  std::string message_id;
  std::uint64_t offset = 0;
  friend bool operator==(const SelectionPoint&, const SelectionPoint&) = default;
};

struct ProbeResult {
  std::string message_id;
  std::uint64_t offset = 0;
  float distance = 0.0f;
  friend bool operator==(const ProbeResult&, const ProbeResult&) = default;
};

struct RevealResult {
  bool found = false;
  float y = 0.0f;
  friend bool operator==(const RevealResult&, const RevealResult&) = default;
};

// The selection context of one message for one frame: built by the session
// view, filled in by the labels drawn with show_selectable.
struct SelectionFrame {
  bool active = false;
  std::uint64_t selection_start = 0, selection_end = 0;
  bool probe_requested = false;
  float probe_y = 0.0f;
  std::string message_id;
  std::vector<SelectableTextRegion> regions;
  std::optional<SelectionPoint> press;
  std::optional<ProbeResult> probe;
  RevealResult reveal;
  std::optional<SelectionPoint> reveal_request;
  bool collect = false;
};

// --- drawing -----------------------------------------------------------------

// The blocks top to bottom with `show`, separated by `rounded_gap(gap_after)`.
void show_blocks(k7_gui::Region& region, std::span<const Block> blocks);
// The same, counting what it did (for benchmarks and tests).
struct ShowBlocksStats {
  std::size_t drawn = 0;    // blocks drawn (laid out when changed)
  std::size_t skipped = 0;  // blocks outside the clip, allocated at their last height
};
void show_blocks(k7_gui::Region& region, std::span<const Block> blocks, ShowBlocksStats& stats);

// One block at the layout cursor, as wide as the region's available width.
void show(k7_gui::Region& region, const Block& block, std::size_t index);

// One block as part of a message's selection: its labels go through
// show_selectable_label with the ranges of `span` (one for text and code,
// one per cell in row order for a table; empty: none).
void show_selectable(k7_gui::Region& region, const Block& block, std::size_t index, std::span<const CharRange> span,
                     SelectionFrame& frame);

struct SelectableLabelResult {
  std::shared_ptr<const k7_gui::Galley> galley;
  k7_gui::Vec2 pos;
  k7_gui::Response response;
};

// A laid-out label that senses clicks and drags, painting the frame's
// selection over the characters inside both it and `range`, and answering
// the frame's reveal, probe, press and collect (see SelectionFrame). The
// label's id is `id` in the current ImGui id scope.
SelectableLabelResult show_selectable_label(k7_gui::Region& region, std::string_view id,
                                            std::shared_ptr<const k7_gui::Galley> galley,
                                            std::optional<CharRange> range, SelectionFrame& frame);
// The same with `job` laid out first (its wrap as given).
SelectableLabelResult show_selectable_label(k7_gui::Region& region, std::string_view id,
                                            const k7_gui::TextJob& job, std::optional<CharRange> range,
                                            SelectionFrame& frame);

// The link under the pointer of a label drawn at `pos`: the hand cursor
// while over it, its "Link" nodes, and its action on a primary click.
// Nothing without links, hover, pointer or when disabled (nodes and
// accessibility clicks still work while not hovered).
void handle_link_interaction(k7_gui::Region& region, k7_gui::Vec2 pos, const k7_gui::Galley& galley,
                             const k7_gui::Response& response, std::span<const BlockLink> links);

// The link index under `pointer` (relative to the galley), by the
// nearest-cursor rule with the right half of a link's last character: none
// when no link is there.
std::optional<std::size_t> link_at(const k7_gui::Galley& galley, k7_gui::Vec2 pointer,
                                   std::span<const BlockLink> links);

// What a click on a link does: opens a web address, posts an open-file
// request, or nothing. Returns whether anything was done.
bool activate_link(k7_gui::GuiContext& ctx, std::string_view target);

}  // namespace blocks
