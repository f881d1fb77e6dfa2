/*
 * Builds a TextField from the current palette and shows it through k7_gui::line_edit inside a
 * drawn frame. The search variant takes the same two steps but swaps the field's frame for a
 * default one, puts a magnifier before the editor and draws a line beneath. Colours are read when
 * the field is built, so a field kept across frames keeps its old ones.
 */
#include "timeline/ui/widgets/text_field.hpp"

#include <algorithm>
#include <cmath>

#include "gui/k7_gui/access.hpp"
#include "gui/k7_gui/painter.hpp"
#include "imgui.h"
#include "timeline/ui/icon/icon.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace widgets {

using k7_gui::Response;

TextField text_field(std::string& buffer, std::string_view hint) {
  TextField f;
  // Only the address is kept, so the string must outlive each show call.
  f.buffer = &buffer;
  // The ID comes from the hint alone, so two fields with the same hint need separate ImGui ID
  // scopes.
  f.id = "##text_field:" + std::string(hint);
  const Palette p = palette();
  f.edit.hint = k7_text_job::styled_text_job(hint, 13.0f, 440.0f, p.text_muted);
  f.edit.font = {13.0f, k7_text_job::FontFamily::proportional()};
  f.edit.text_color = p.text;
  f.edit.cursor = p.text;
  f.edit.selection = fade_channels(p.accent, 0.45f);
  f.frame.fill = p.hover;
  f.frame.inner_margin = {12, 12, 8, 8};
  f.frame.rounding = {6, 6, 6, 6};
  f.frame.stroke = {0.5f, tint(41)};
  return f;
}

Response TextField::show(k7_gui::Region& region) const {
  const float margin_x = frame.inner_margin.left + frame.inner_margin.right;
  const float avail = std::max(region.available.x, 0.0f);
  // An infinite width means all that is available; a finite one is held between 0 and that. With
  // 280 available and margins of 24, the editor gets 256.
  const float outer = std::isfinite(desired_width) ? std::min(std::max(desired_width, 0.0f), avail) : avail;
  k7_gui::LineEditStyle style = edit;
  style.size = {std::max(outer - margin_x, min_size.x), std::max(min_size.y, style.font.size * 1.25f)};
  // Takes the text when buffer is null; all such fields share it.
  static std::string scratch;
  std::string& target = buffer ? *buffer : scratch;
  FrameScope scope(frame, outer);
  return k7_gui::line_edit(*region.ctx, id, target, style);
}

Response subtle_outline_frame(k7_gui::Region& region, std::string& buffer, std::string_view hint) {
  k7_gui::GuiContext& ctx = *region.ctx;
  FramePreset outer;
  outer.inner_margin = {14, 14, 6, 6};
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float width = std::max(region.available.x, 0.0f);
  Response editor;
  {
    FrameScope scope(outer, width);
    const Response glass = k7_gui::allocate(ctx, "##magnifier", {16.0f, 32.0f}, k7_gui::Sense::Click);
    k7_gui::report(ctx, glass, [&] { return k7_gui::WidgetInfo{k7_gui::Role::Button, glass.enabled, std::string(hint)}; });
    if (glass.visible)
      icon::paint_icon(icon::Icon::Search, k7_gui::Painter::current(), glass.rect, 16.0f, palette_text_muted());
    ImGui::SameLine(0.0f, 10.0f);
    TextField field = text_field(buffer, hint);
    field.frame = FramePreset{};
    field.min_size = {0.0f, 32.0f};
    if (glass.clicked) {
      // This must be hashed in the ID scope the editor is shown in, or the focus would go to a
      // different ID.
      const ImGuiID id = ImGui::GetID(field.id.data(), field.id.data() + field.id.size());
      ctx.take_focus(k7_gui::Id::of_imgui(id));
    }
    k7_gui::Region inner = k7_gui::current_region(ctx);
    // Margins, magnifier and gap take 54, so a width of 280 leaves 226.
    field.desired_width = std::max(width - 14.0f - 14.0f - 16.0f - 10.0f, 0.0f);
    editor = field.show(inner);
  }
  const ImVec2 end = ImGui::GetItemRectMax();
  const k7_gui::Vec2 line[] = {{start.x, end.y - 0.5f}, {start.x + width, end.y - 0.5f}};
  k7_gui::Painter::current().polyline(line, k7_gui::Stroke{1.0f, tint(20), k7_gui::StrokeKind::Middle});
  return editor;
}

}  // namespace widgets
