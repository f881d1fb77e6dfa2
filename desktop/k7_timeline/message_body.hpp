// The body of one timeline message inside its row: the message's document
// block by block with the gaps between blocks, its block groups ("context"
// behind a "Context" toggle, "read" as one wrapped line of read calls, the
// others plainly), the timeline's text selection, and a per-block size
// cache that lets blocks outside the visible rect be skipped. A plain user
// message may instead sit in a right-aligned bubble.
//
//   timeline_body(region, view, empty, status, message_body);   // the row body the panel passes
//
// A block may be skipped only after it was drawn twice at the same width
// with the same height on the 1/32-point grid, with no item spacing, and
// without widening the row: its space is then reserved exactly. UI thread
// only, inside the timeline's scroll area.
#pragma once

#include <cstddef>
#include <cstdint>

#include "desktop/k7_timeline/timeline_row.hpp"
#include "timeline/blocks/blocks.hpp"
#include "timeline/document/message_document.hpp"
#include "timeline/document/selection_text.hpp"

namespace k7_timeline {

inline constexpr float kBubbleMaxWidth = 560.0f;
inline constexpr float kBubbleMarginX = 12.0f;
inline constexpr float kBubbleMarginY = 8.0f;
inline constexpr float kBubbleRadius = 10.0f;
inline constexpr float kReadRowHeight = 22.0f;
inline constexpr std::string_view kContextClosed = "\u203A Context";
inline constexpr std::string_view kContextOpen = "\u2304 Context";
inline constexpr std::string_view kReadLabel = "Read";

// The row body `timeline_body` hands to every row: the bubble for a plain
// message while bubbles are on, else the document with its groups.
void message_body(k7_gui::Region& region, document::RowContext& row, RowBodyCall& call);

// Draws the message's document (steps: selection text, gaps, groups, the
// size cache); reports hits, drag starts and anchors into the row report.
void show_context_disclosure(k7_gui::Region& region, document::RowContext& row, RowBodyCall& call);

// One block through its size cache: skipped (its space reserved) when it is
// reusable at this width and wholly outside the clip, else drawn
// (selectable blocks with their spans of `text`). True when drawn.
bool draw_cached_block(k7_gui::Region& region, document::BlockSize& size, const document::MessageDocument& doc,
                       std::size_t block, const document::SelectionText* text, blocks::SelectionFrame& frame);

// A user message in a right-aligned bubble: content width from the natural
// width of its text blocks (other blocks count as the widest allowed), the
// row advancing over the whole width.
void message_bubble(k7_gui::Region& region, document::RowContext& row, RowBodyCall& call);

// The bubble's content width for `blocks` at `available` width (see above);
// at least 1, at most min(0.82 × available, 560) − 24.
float bubble_content_width(k7_gui::GuiContext& ctx, std::span<const document::Block> blocks, float available);

// "Read" and the title line of every presentation of `group`, flowing left
// to right and wrapping in rows 22 points high.
void read_group_line(k7_gui::Region& region, const document::MessageDocument& doc, const document::BlockGroup& group);

// Blocks (and group presentations) drawn and skipped by the body in this
// process; only ever incremented (tests and benchmarks read them).
std::uint64_t body_blocks_drawn();
std::uint64_t body_blocks_skipped();

}  // namespace k7_timeline
