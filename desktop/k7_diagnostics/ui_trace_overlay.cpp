// The UI trace's overlays, painted on ImGui's foreground list (over every
// window, modals and tooltips included) so that nothing of the window hides
// them; the root area's shape journal never sees them.
#include <algorithm>
#include <cmath>

#include "desktop/k7_diagnostics/ui_trace.hpp"
#include "gui/k7_gui/painter.hpp"
#include "gui/k7_gui/text_layout.hpp"
#include "imgui.h"

namespace k7_diagnostics {

namespace {

constexpr float kHudTextSize = 11.0f;
constexpr float kHudInset = 12.0f;
constexpr float kHudMargin = 8.0f;
constexpr float kHudRounding = 6.0f;

// Rounding comes before the clamp, so the cast only sees values from 0 to 255.
std::uint8_t channel(float v) { return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f)); }

// The flash's premultiplied red at `age` seconds: fades out over 250 ms.
k7_gui::Color flash_color(double age) {
  // Linear in age: at 0.125 s alpha is 0.5 and the colour is (128, 32, 32, 128); at 0.25 s
  // everything is 0. The clamp holds older flashes at zero and one stamped later than now at full
  // strength.
  const float alpha = std::clamp(1.0f - 4.0f * static_cast<float>(age), 0.0f, 1.0f);
  return {channel(255.0f * alpha), channel(64.0f * alpha), channel(64.0f * alpha), channel(255.0f * alpha)};
}

k7_gui::Color hud_line_color(std::size_t i) {
  if (i == 0) return k7_gui::Color::from_rgb(255, 255, 255);
  if (i == 1) return k7_gui::Color::from_rgb(220, 220, 220);
  return k7_gui::Color::from_rgb(255, 120, 120);
}

}  // namespace

void paint_trace_overlays(k7_gui::GuiContext& ctx, std::span<const Flash> flashes, platform::SteadyTime now,
                          std::span<const std::string> hud_lines) {
  ImDrawList* list = ImGui::GetForegroundDrawList();
  const k7_gui::Painter painter(list);

  ImGui::PushID(kFlashId.data(), kFlashId.data() + kFlashId.size());
  for (const Flash& f : flashes) {
    // Age alone decides how a flash looks: one past 250 ms is still stroked, but fully
    // transparent.
    const double age = std::chrono::duration<double>(now - f.at).count();
    painter.rect_stroke(f.rect, 0.0f, {2.0f, flash_color(age), k7_gui::StrokeKind::Middle});
  }
  ImGui::PopID();

  if (hud_lines.empty()) return;
  ImGui::PushID(kHudId.data(), kHudId.data() + kHudId.size());
  // All rows are laid out before any is painted: the box hangs from the bottom-right corner, so
  // its top-left is known only from the widest row and the summed heights.
  std::vector<std::shared_ptr<const k7_gui::Galley>> rows;
  float width = 0.0f, height = 0.0f;
  for (std::size_t i = 0; i < hud_lines.size(); ++i) {
    k7_text_job::TextFormat f;
    f.family = k7_text_job::FontFamily::monospace();
    f.size = kHudTextSize;
    f.color = hud_line_color(i);
    rows.push_back(k7_gui::layout_text_galley(ctx, k7_text_job::TextJob::single_section(hud_lines[i], f)));
    width = std::max(width, rows.back()->size.x);
    height += rows.back()->size.y;
  }
  const k7_gui::Vec2 screen = ctx.viewport().size;
  // On an 800 by 500 screen, rows 200 wide and 40 high in total give a box from (572, 432) to
  // (788, 488).
  const k7_gui::Rect box{screen.x - kHudInset - width - 2 * kHudMargin, screen.y - kHudInset - height - 2 * kHudMargin,
                         screen.x - kHudInset, screen.y - kHudInset};
  // The background goes into the draw list before the rows, otherwise it would cover them.
  painter.rect_filled(box, kHudRounding, k7_gui::Color::from_rgba_premultiplied(0, 0, 0, 200));
  float y = box.top + kHudMargin;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    painter.galley(ctx, {box.left + kHudMargin, y}, *rows[i], {.fallback = hud_line_color(i)});
    y += rows[i]->size.y;
  }
  ImGui::PopID();
}

}  // namespace k7_diagnostics
