/*
 * Shows the draft's attachments as wrapping chips and reports which one was clicked. One builder
 * turns an attachment into button settings, and both the wrap test and the drawing start from it,
 * so a change to the look also changes the measured width. The list is never altered here: the row
 * returns an index once its loop is done, and the removal is left to the caller.
 */
#include "desktop/k7_app/composer_chips.hpp"

#include "desktop/k7_file_icons/file_icons.hpp"

#include "desktop/k7_composer_clipboard/draft_selection.hpp"
#include "imgui.h"
#include "timeline/ui/widgets/button.hpp"

namespace k7_app {

namespace {

widgets::ButtonSpec chip_spec(k7_gui::GuiContext& ctx, const Attachment& attachment) {
  widgets::ButtonSpec chip;
  chip.label = attachment.name;
  chip.kind = widgets::ButtonKind::Soft;
  chip.height = 24.0f;
  chip.margin_x = 8.0f;
  chip.font_size = 12.0f;
  chip.font_weight = 440.0f;
  chip.max_width = 240.0f;
  chip.trailing_icon = icon::Icon::CloseSmall;
  if (attachment.directory) {
    chip.icon = icon::Icon::Folder;
  } else {
    const k7_file_icons::FileTypeIcon picture = k7_file_icons::file_type_icon(ctx, attachment.name);
    chip.image = widgets::ButtonImage{picture.texture, picture.uv, picture.tint};
  }
  return chip;
}

}  // namespace

k7_gui::Response attachment_chip(k7_gui::Region& region, const Attachment& attachment, bool all_selected) {
  return k7_composer_clipboard::attachment_chip(region, chip_spec(*region.ctx, attachment), all_selected);
}

std::optional<std::size_t> attachment_chips_row(k7_gui::Region& region, const std::vector<Attachment>& attachments,
                                                bool all_selected) {
  std::optional<std::size_t> removal;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {4.0f, 4.0f});
  // Taken once, before the first chip moves the cursor.
  const float right = ImGui::GetCursorPosX() + region.available.x;
  for (std::size_t i = 0; i < attachments.size(); ++i) {
    ImGui::PushID(static_cast<int>(i));
    // The first chip never wraps, so an overlong one leaves no blank line above it.
    if (i > 0) {
      // Wrap before a chip that would pass the row's right edge.
      ImGui::SameLine();
      k7_gui::Region probe = k7_gui::current_region(*region.ctx);
      const widgets::ButtonSpec size_of = chip_spec(*region.ctx, attachments[i]);
      // With the row starting at 0 and 300 wide, a 180 chip puts the next at 184; a 120 one would
      // end at 304, so NewLine undoes the SameLine.
      if (ImGui::GetCursorPosX() + widgets::button_size(probe, size_of).x > right) ImGui::NewLine();
    }
    k7_gui::Region r = k7_gui::current_region(*region.ctx);
    if (attachment_chip(r, attachments[i], all_selected).clicked) removal = i;
    ImGui::PopID();
  }
  ImGui::PopStyleVar();
  return removal;
}

}  // namespace k7_app
