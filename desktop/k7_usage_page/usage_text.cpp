/*
 * Both helpers turn a string into a styled text job: one cuts it to a single row and shows it as a
 * label, the other only measures it.
 */
#include "desktop/k7_usage_page/usage_text.hpp"

#include <algorithm>

#include "gui/k7_gui/text_layout.hpp"
#include "timeline/ui/widgets/labels.hpp"
#include "timeline/ui/widgets/place.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace k7_usage_page {

k7_gui::Response one_row_label(k7_gui::GuiContext& ctx, std::string_view id, std::string_view text, float size,
                               float weight, k7_gui::Color color, float max_width, bool* cut) {
  auto job = k7_text_job::styled_text_job(text, size, weight, color);
  job.wrap.max_width = std::max(max_width, 1.0f);
  job.wrap.max_rows = 1;
  job.wrap.break_anywhere = true;
  job.wrap.overflow_character = U'\u2026';
  // This layout is needed only to learn whether the text was cut, and it must come before the job
  // is moved into the label.
  if (cut) *cut = k7_gui::layout_text_galley(ctx, job)->elided;
  return widgets::job_label(ctx, widgets::id_text(id, "##label"), std::move(job), text, color);
}

k7_gui::Vec2 text_size(k7_gui::GuiContext& ctx, std::string_view text, float size, float weight) {
  return widgets::measure_text_width(ctx, k7_text_job::styled_text_job(text, size, weight, widgets::palette_text()))->size;
}

}  // namespace k7_usage_page
