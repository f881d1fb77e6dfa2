/*
 * Draws the settings page and the toast together in one fixed picture for the scene runner. The
 * state is made by hand rather than loaded, and time is a constant, so the toast has the same age
 * in each frame. The page goes into an area placed by coordinates; the toast is then drawn from
 * the same Notifications object.
 */
#include "desktop/k7_notifications/scenes.hpp"

#include <algorithm>

#include "desktop/k7_notifications/page.hpp"
#include "gui/k7_gui/headless.hpp"
#include "gui/k7_gui/modal.hpp"
#include "imgui.h"
#include "timeline/ui/widgets/frames.hpp"
#include "timeline/ui/widgets/scroll_area.hpp"

namespace k7_notifications {

namespace {

int draw(widgets::SceneRun& run) {
  Notifications n;
  n.ai_sound = false;
  n.settings_notice = std::string(kSettingsNotSavedPrefix) + "Is a directory (os error 21)";
  const auto now = platform::SteadyTime{} + std::chrono::seconds(100);
  n.toast = toast_text("Nuovo messaggio del team",
                       "Torvale \xC2\xB7 #revisione-trimestrale-del-piano \xC2\xB7 Marco Bellandi e altri 2");
  n.toast_shown_at = now - std::chrono::seconds(1);
  auto d = run.driver();
  const auto layout = run.with_palette([&](k7_gui::GuiContext& ctx) {
    const k7_gui::Vec2 screen = ctx.viewport().size;
    const float width = std::min(screen.x - 32.0f, 640.0f);
    // At 1280 x 800 the page is 640 wide, from 16 to 656; at a width of 420 it is 388, from 16 to
    // 404. The max calls keep the area at least 1 by 1 on a tiny screen.
    const k7_gui::Rect rect{16.0f, 16.0f, 16.0f + std::max(width, 1.0f), std::max(screen.y - 16.0f, 17.0f)};
    k7_gui::fixed_area(ctx, "k7-notifications-scene-page", rect, [&] {
      widgets::FramePreset frame = widgets::modal_frame();
      widgets::paint_frame(rect, frame);
      ImGui::SetCursorScreenPos({rect.left + 20.0f, rect.top + 16.0f});
      ImGui::BeginChild("page", {rect.width() - 40.0f, rect.height() - 32.0f}, false, ImGuiWindowFlags_NoBackground);
      k7_gui::Region body = k7_gui::current_region(ctx);
      widgets::scroll_area(body, "##notifications", {},
                           [&](k7_gui::Region& inner) { notifications_settings_page(n, inner); });
      ImGui::EndChild();
    });
    notification_toast(n, ctx, now);
  });
  k7_gui::FrameOutput last;
  // The same layout is run three times so that areas sized by their content can settle; only the
  // last frame is handed on.
  for (int i = 0; i < 3; ++i) last = d->frame(layout);
  return run.finish(*d, last);
}

}  // namespace

widgets::Scene notifications_scene() {
  return {.name = "notifications",
          .summary = "the notification settings page with a save notice, and the toast (--width 420: narrow)",
          .size = {1280, 800},
          .flags = {},
          .run = draw};
}

}  // namespace k7_notifications
