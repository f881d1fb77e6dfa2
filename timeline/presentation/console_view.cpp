/*
 * Draws a command and its output as a framed console, laid out afresh on each call.
 * show_console_view opens the frame, narrows the region to the room inside the margins, then gives
 * each non-empty text a header row and a scroll area of limited height. The output fills its area
 * directly, while the command is set beside a "$" prompt. A copy button copies the text passed to
 * the same call. The item spacing pushed inside the frame has to be popped before the frame's
 * scope ends.
 */
#include "timeline/presentation/console_view.hpp"

#include <algorithm>
#include <cmath>

#include "gui/k7_gui/text_layout.hpp"
#include "imgui.h"
#include "timeline/presentation/view_helpers.hpp"
#include "timeline/ui/widgets/frames.hpp"
#include "timeline/ui/widgets/scroll_area.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace presentation {

namespace {

constexpr float kScrollMax = 260.0f;
constexpr float kLineHeight = 19.0f;

widgets::FramePreset console_frame() {
  widgets::FramePreset f;
  f.fill = widgets::palette().background;
  f.inner_margin = {static_cast<std::int8_t>(kConsoleMarginLeft), static_cast<std::int8_t>(kConsoleMarginRight),
                    static_cast<std::int8_t>(kConsoleMarginTop), static_cast<std::int8_t>(kConsoleMarginBottom)};
  f.rounding = {8, 8, 8, 8};
  f.stroke = {0.5f, widgets::overlay_strong_color()};
  return f;
}

// "COMMAND" or "OUTPUT" at the left, the copy button at the right; 22 high.
void section_header(k7_gui::Region& region, std::string_view label, std::string_view copy_label,
                    std::string_view copied) {
  k7_gui::GuiContext& ctx = *region.ctx;
  const float width = std::max(region.available.x, 0.0f);
  const k7_gui::Color muted = widgets::palette_text_muted();
  OneRowText caption{k7_text_job::styled_text_job(label, 11.0f, 530.0f, muted), width, muted};
  const k7_gui::Vec2 caption_size = one_row_size(ctx, caption);
  // Caption and button are both placed from this saved corner, because drawing an item moves the
  // cursor. A caption 14 high starts round((22 - 14) * 0.5) = 4 points below it.
  const ImVec2 start = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos({start.x, start.y + std::round((22.0f - caption_size.y) * 0.5f)});
  one_row_text(region, caption);
  // The button is its label and 6 points on each side.
  const float button_w = one_row_size(ctx, {k7_text_job::styled_text_job(copy_label, 11.5f, 440.0f, muted)}).x + 12.0f;
  // On a row narrower than the button the offset stops at 0, so the button never starts left of
  // the row.
  ImGui::SetCursorScreenPos({start.x + std::max(width - button_w, 0.0f), start.y});
  k7_gui::Region right = region;
  right.available.x = button_w;
  if (small_button(right, copy_label).clicked) ctx.copy_text(std::string(copied));
  // Back at the corner, one dummy covers the whole row, so the layout moves on from a 22-point row
  // whatever the caption and button measured.
  ImGui::SetCursorScreenPos(start);
  ImGui::Dummy({width, 22.0f});
}

}  // namespace

k7_gui::Response show_console_view(k7_gui::Region& region, std::string_view command, std::string_view output) {
  k7_gui::GuiContext& ctx = *region.ctx;
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float outer_width = std::max(region.available.x, 0.0f);
  {
    widgets::FrameScope frame(console_frame(), outer_width);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {ImGui::GetStyle().ItemSpacing.x, 6.0f});
    k7_gui::Region inner = k7_gui::current_region(ctx);
    // A console 400 wide leaves 400 - 14 - 8 = 378 for its sections.
    inner.available.x = std::max(outer_width - kConsoleMarginLeft - kConsoleMarginRight, 0.0f);
    widgets::ScrollAreaOptions area_options;
    area_options.max_size = kScrollMax;
    if (!command.empty()) {
      section_header(inner, "COMMAND", "Copy command", command);
      widgets::scroll_area(inner, "console-command", area_options, [&](k7_gui::Region& area) {
        // The prompt, then the command wrapped in the width left of it.
        const k7_gui::Color muted = widgets::palette_text_muted();
        const auto pg = k7_gui::layout_text_galley(
            ctx, k7_text_job::TextJob::single_section("$", code_text_format(muted, kLineHeight)));
        const ImVec2 at = ImGui::GetCursorScreenPos();
        const k7_gui::Response pr = k7_gui::allocate(ctx, "##prompt", {pg->size.x, pg->size.y}, k7_gui::Sense::Hover);
        if (pr.visible) k7_gui::paint_galley(ctx, nullptr, {pr.rect.left, pr.rect.top}, *pg, {.fallback = muted});
        const float indent = pg->size.x + 8.0f;
        ImGui::SetCursorScreenPos({at.x + indent, at.y});
        // The group makes the current x the left edge for its items, so later lines of the command
        // do not fall back under the prompt.
        ImGui::BeginGroup();
        k7_gui::Region rest = k7_gui::current_region(ctx);
        // With a prompt 7 wide the indent is 15, so an area 378 wide leaves 363 for the command.
        rest.available.x = std::max(area.available.x - indent, 0.0f);
        long_text_label(rest, command, code_text_format(widgets::palette_text(), kLineHeight), "command");
        ImGui::EndGroup();
      });
    }
    if (!command.empty() && !output.empty()) ImGui::Dummy({0.0f, 0.0f});  // the 6-pt gap between sections
    if (!output.empty()) {
      section_header(inner, "OUTPUT", "Copy output", output);
      widgets::scroll_area(inner, "console", area_options, [&](k7_gui::Region& area) {
        long_text_label(area, output, code_text_format(widgets::palette_text_secondary(), kLineHeight), "output");
      });
    }
    ImGui::PopStyleVar();
  }
  // Read after the block, once the frame's scope has ended; inside it this would be the corner of
  // an inner item.
  const ImVec2 end = ImGui::GetItemRectMax();
  k7_gui::Response r;
  r.rect = {start.x, start.y, end.x, end.y};
  return r;
}

}  // namespace presentation
