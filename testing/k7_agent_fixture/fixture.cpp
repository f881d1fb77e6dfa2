/*
 * Draws one fixed screen of widgets and keeps the few values that show what was done to them.
 * install() sets the fonts and palette that the drawing reads, so it runs before the first frame.
 * Each call of FixtureScreen lays the whole screen out again: it moves the ImGui cursor to an
 * absolute place, shows a widget, and uses the response at once to change a counter, a text or the
 * drag total. Those fields carry over to the next frame and are painted back as text.
 */
#include "testing/k7_agent_fixture/fixture.hpp"

#include <cmath>

#include <fmt/format.h>

#include "gui/k7_gui/access.hpp"
#include "gui/k7_gui/headless.hpp"
#include "gui/k7_gui/interaction.hpp"
#include "gui/k7_gui/painter.hpp"
#include "gui/k7_gui/text_layout.hpp"
#include "imgui.h"
#include "timeline/fonts/fonts.hpp"
#include "timeline/ui/widgets/basic_widgets.hpp"
#include "timeline/ui/widgets/button.hpp"
#include "timeline/ui/widgets/icon_button.hpp"
#include "timeline/ui/widgets/style.hpp"
#include "timeline/ui/widgets/text_field.hpp"
#include "timeline/ui/widgets/tooltip.hpp"

namespace k7_agent_fixture {

namespace {

using k7_gui::GuiContext;
using k7_gui::Response;

void at(float x, float y) { ImGui::SetCursorScreenPos({x, y}); }

void paint_text(GuiContext& ctx, k7_gui::Vec2 pos, const std::string& text) {
  const auto g = k7_gui::layout_text_galley(ctx, k7_text_job::styled_text_job(text, 13.0f, 440.0f,
                                                                              widgets::palette_text()));
  k7_gui::paint_galley(ctx, nullptr, pos, *g, {.fallback = widgets::palette_text()});
}

// A width of 0 leaves the width to the widget; a positive one is set as both minimum and maximum,
// which pins it.
Response button(k7_gui::Region& region, const char* label, float width = 0.0f, float height = 28.0f) {
  widgets::ButtonSpec desc;
  desc.label = label;
  desc.height = height;
  if (width > 0.0f) desc.min_width = desc.max_width = width;
  return widgets::button(region, desc);
}

// Enter pressed in this frame's events (before the field consumes them).
bool enter_pressed(GuiContext& ctx) {
  for (const k7_gui::FrameEvent& fe : ctx.events())
    if (const auto* k = std::get_if<k7_gui::KeyEvent>(&fe.event);
        k && k->down && (k->key == k7_gui::Key::Enter || k->key == k7_gui::Key::KeypadEnter))
      return true;
  return false;
}

}  // namespace

void install(GuiContext& ctx) {
  fonts::install_fonts(ctx);
  widgets::install_default_palette(ctx);
}

void FixtureScreen::operator()(GuiContext& ctx) {
  k7_gui::fullscreen_window("Fixture", [&] {
    const ImVec2 screen = ImGui::GetMainViewport()->Size;
    k7_gui::Region region = k7_gui::current_region(ctx);

    // Top row.
    at(16, 48);
    const Response send = button(region, "Send");
    if (send.clicked) ++send_clicks;
    widgets::hover_tooltip(region, send, "Sends the message");
    at(100, 48);
    button(region, "Save");
    at(184, 48);
    ImGui::BeginDisabled();
    {
      // Taken inside the disabled block, because the outer region was read before BeginDisabled.
      k7_gui::Region disabled = k7_gui::current_region(ctx);
      button(disabled, "Delete");
    }
    ImGui::EndDisabled();
    paint_text(ctx, {16, 84}, fmt::format("Send clicked {}", send_clicks));

    at(300, 48);
    {
      k7_gui::Region row = k7_gui::current_region(ctx);
      row.available.x = 240.0f;
      widgets::switch_row(row, "Wrap lines", "", wrap);
    }

    // The message field: Enter submits what it holds.
    at(16, 120);
    {
      widgets::TextField field = widgets::text_field(message, "Message");
      field.desired_width = 260.0f;
      // ImGui hashes the text with the current ID stack, so this has to run in the same window and
      // ID scope as the field's show() to name the same widget.
      const k7_gui::Id field_id =
          k7_gui::Id::of_imgui(ImGui::GetID(field.id.data(), field.id.data() + field.id.size()));
      // Runs before show(), so the emptied message is what the field draws in this frame.
      if (ctx.focused() == field_id && enter_pressed(ctx)) {
        submitted = message;
        // Kept apart from the text, so that Enter on an empty field still paints the line.
        has_submitted = true;
        message.clear();
      }
      k7_gui::Region inner = k7_gui::current_region(ctx);
      field.show(inner);
    }
    if (has_submitted) paint_text(ctx, {16, 164}, "Submitted: " + submitted);

    at(300, 120);
    if (button(region, "Open docs").clicked) ctx.open_url(kUrl);
    at(420, 120);
    if (button(region, "Copy greeting").clicked) ctx.copy_text(kGreeting);

    // The drag handle.
    at(600, 80);
    {
      const Response handle = k7_gui::allocate(ctx, "Drag me", {40, 40}, k7_gui::Sense::Click);
      k7_gui::report(ctx, handle, [&] { return k7_gui::WidgetInfo{k7_gui::Role::Button, handle.enabled, "Drag me"}; });
      // Only one pass of a frame adds the mouse delta; a frame laid out twice would otherwise
      // count the same movement twice.
      if (handle.pressed && ctx.pass_index() == 1) {
        const ImVec2 delta = ImGui::GetIO().MouseDelta;
        // A NaN or infinity added once would stay in the total for good.
        if (std::isfinite(delta.x) && std::isfinite(delta.y)) {
          dragged.x += delta.x;
          dragged.y += delta.y;
        }
      }
      if (handle.visible)
        k7_gui::Painter::current().rect_filled(handle.rect, 6.0f, widgets::palette().hover);
      paint_text(ctx, {650, 90},
                 fmt::format("Dragged {} {}", static_cast<long long>(std::lround(dragged.x)),
                             static_cast<long long>(std::lround(dragged.y))));
    }

    // Off the corner and past the right edge.
    at(-20, -10);
    // Spans x -20 to 80 and y -10 to 30, which leaves 80 x 30 points inside the viewport.
    button(region, "Corner", 100, 40);
    at(screen.x, 300);
    button(region, "Edge", 80, 28);

    // The list: every row laid out, most of them clipped.
    at(16, 200);
    // Pushed before the child so that it covers the rows: 50 rows at 32 points make 1600, against
    // 300 in view.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 4));
    if (ImGui::BeginChild("Rows", {300, 300}, false)) {
      k7_gui::Region list = k7_gui::current_region(ctx);
      for (int i = 0; i < 50; ++i) {
        widgets::NavRowSpec row;
        row.label = fmt::format("Row {}", i);
        widgets::nav_row(list, row);
      }
      k7_gui::Region after = k7_gui::current_region(ctx);
      button(after, "Save");
    }
    // ImGui wants EndChild whatever BeginChild returned, so it stands outside the if.
    ImGui::EndChild();
    ImGui::PopStyleVar();

    if (ctx.time() > 1.0) paint_text(ctx, {16, 520}, "Ready");
  });
}

}  // namespace k7_agent_fixture
