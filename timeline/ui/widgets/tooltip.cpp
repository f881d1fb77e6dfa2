/*
 * Times how long a widget has been hovered and draws its text in a tooltip window once the style's
 * delay is over. hover_tooltip writes the timing record and tooltip_shown reads it through the
 * same derived key. hover_tooltip has to run each frame, also when the widget is not hovered,
 * because that call removes the record and so restarts the delay.
 */
#include "timeline/ui/widgets/tooltip.hpp"

#include <algorithm>

#include "gui/k7_gui/text_layout.hpp"
#include "imgui.h"
#include "timeline/ui/widgets/frames.hpp"
#include "timeline/ui/widgets/menus.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace widgets {

namespace {
struct HoverStart {
  double since = 0.0;
  bool shown = false;
};
}  // namespace

bool hover_tooltip(k7_gui::Region& region, const k7_gui::Response& response, std::string_view text) {
  k7_gui::GuiContext& ctx = *region.ctx;
  const k7_gui::Id key = response.id.with("tooltip");
  if (!response.hovered || text.empty()) {
    ctx.memory().remove(key);
    return false;
  }
  // The initial value is used on the first hovered frame only, so since stays at the start of the
  // hover.
  HoverStart& h = ctx.memory().get_or_insert_with<HoverStart>(key, [&] { return HoverStart{ctx.time(), false}; });
  const StyleForm& style = current_style(ctx);
  const double delay = style.interaction.tooltip_delay;
  const double left = h.since + delay - ctx.time();
  // The small tolerance keeps a rounding remainder from costing another wait.
  if (left > 1e-9) {
    h.shown = false;
    ctx.repaint()->request_after(left, "tooltip");
    return false;
  }
  h.shown = true;
  auto job = k7_text_job::styled_text_job(text, 12.0f, 440.0f, palette_text());
  const FramePreset frame = popover_frame();
  const float pad = frame.inner_margin.left + frame.inner_margin.right;
  job.wrap.max_width = std::max(style.spacing.tooltip_width - pad, 1.0f);
  const auto galley = k7_gui::layout_text_galley(ctx, std::move(job));
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  // The size is worked out by hand because the position must be set before the window begins.
  const k7_gui::Vec2 box{galley->size.x + pad + 2.0f * frame.stroke.width,
                         galley->size.y + frame.inner_margin.top + frame.inner_margin.bottom + 2.0f * frame.stroke.width};
  const ImVec2 screen = ImGui::GetIO().DisplaySize;
  const k7_gui::Vec2 at = tooltip_position({mouse.x, mouse.y}, box, {screen.x, screen.y});
  ImGui::SetNextWindowPos({at.x, at.y});
  // The window's own padding, border and background are removed so that only the frame drawn
  // inside it shows.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleColor(ImGuiCol_PopupBg, 0u);
  ImGui::BeginTooltip();
  {
    FrameScope scope(frame);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImGui::Dummy({galley->size.x, galley->size.y});
    k7_gui::paint_galley(ctx, nullptr, {p.x, p.y}, *galley, {.fallback = palette_text()});
  }
  ImGui::EndTooltip();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(2);
  return true;
}

k7_gui::Vec2 tooltip_position(k7_gui::Vec2 pointer, k7_gui::Vec2 size, k7_gui::Vec2 screen) {
  // The kit's popup rule, with the pointer's 14-point hot spot 12 points to
  // its right as the anchor.
  const k7_gui::Rect anchor{pointer.x + 12.0f, pointer.y, pointer.x + 12.0f, pointer.y + 14.0f};
  // A pointer at (100, 100) gives an anchor ending at y 114; the gap of 4 then puts the box at
  // (112, 118) if it fits.
  return place_popup(anchor, size, {0.0f, 0.0f, screen.x, screen.y}, 4.0f).pos;
}

bool tooltip_shown(k7_gui::GuiContext& ctx, k7_gui::Id id) {
  const auto* h = ctx.memory().get_ptr<HoverStart>(id.with("tooltip"));
  return h && h->shown;
}

}  // namespace widgets
