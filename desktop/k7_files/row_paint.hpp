// Painting helpers shared by the tree and the search results: one line of
// text cut with "…" to a box, centred vertically, and a file-type icon.
// UI thread only, inside a window.
#pragma once

#include <string_view>

#include "gui/k7_gui/context.hpp"
#include "gui/k7_gui/painter.hpp"
#include "gui/k7_gui/text_layout.hpp"

namespace k7_files {

// Lays `job` out as one row no wider than the box (cut with "…") and paints
// it at the box's left, centred vertically. Returns the laid-out width.
float paint_line(k7_gui::GuiContext& ctx, const k7_gui::Painter& painter, k7_text_job::TextJob job, k7_gui::Rect box);

// The file-type icon of `path` in `rect`.
void paint_file_icon(k7_gui::GuiContext& ctx, const k7_gui::Painter& painter, std::string_view path, k7_gui::Rect rect);

}  // namespace k7_files
