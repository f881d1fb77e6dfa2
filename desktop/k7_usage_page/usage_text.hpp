// The usage views' one-row texts: a label cut with "…" to a width, and the
// size a text takes. UI thread only, inside a window.
#pragma once

#include <string_view>

#include "gui/k7_gui/color.hpp"
#include "gui/k7_gui/interaction.hpp"

namespace k7_usage_page {

// `text` at `size` and `weight` on one row, cut with "…" at `max_width`
// (at least 1), reported as a Label; `cut` (when given) tells whether it
// was cut. The id is `id` in the current ImGui id scope.
k7_gui::Response one_row_label(k7_gui::GuiContext& ctx, std::string_view id, std::string_view text, float size,
                               float weight, k7_gui::Color color, float max_width, bool* cut = nullptr);

// The laid-out size of `text` on one row.
k7_gui::Vec2 text_size(k7_gui::GuiContext& ctx, std::string_view text, float size, float weight);

}  // namespace k7_usage_page
