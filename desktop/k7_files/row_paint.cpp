/*
 * Lays out and paints the single text line and the file-type icon that list rows are made of.
 */
#include "desktop/k7_files/row_paint.hpp"

#include <algorithm>

#include "desktop/k7_file_icons/file_icons.hpp"

namespace k7_files {

float paint_line(k7_gui::GuiContext& ctx, const k7_gui::Painter& painter, k7_text_job::TextJob job, k7_gui::Rect box) {
  // A box narrower than nothing counts as width 0.
  job.wrap.max_width = std::max(box.right - box.left, 0.0f);
  job.wrap.max_rows = 1;
  job.wrap.break_anywhere = true;
  const auto galley = k7_gui::layout_text_galley(ctx, std::move(job));
  // Text 14 high in a box from 0 to 24 starts at 5.
  const float y = box.top + (box.bottom - box.top - galley->size.y) * 0.5f;
  painter.galley(ctx, {box.left, y}, *galley);
  return galley->size.x;
}

void paint_file_icon(k7_gui::GuiContext& ctx, const k7_gui::Painter& painter, std::string_view path, k7_gui::Rect rect) {
  const k7_file_icons::FileTypeIcon icon = k7_file_icons::file_type_icon(ctx, path);
  painter.image(icon.texture, rect, icon.uv, icon.tint);
}

}  // namespace k7_files
