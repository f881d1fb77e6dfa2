/*
 * Draws the settings page and the floating toast from the notifications record. On the page, two
 * constant tables tie each row to a switch, the widgets change the record directly, and a
 * comparison of the settings text before and after decides whether to save. The toast takes its
 * text and start time from notify(), and is dropped here when the window is out of sight, when its
 * time is up or when its button is clicked. Both run once in a frame and keep nothing between
 * frames outside the record.
 */
#include "desktop/k7_notifications/page.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "gui/k7_gui/modal.hpp"
#include "gui/k7_gui/viewport_queries.hpp"
#include "imgui.h"
#include "timeline/ui/icon/icon.hpp"
#include "timeline/ui/widgets/basic_widgets.hpp"
#include "timeline/ui/widgets/frames.hpp"
#include "timeline/ui/widgets/icon_button.hpp"
#include "timeline/ui/widgets/labels.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace k7_notifications {

namespace {

// The member pointer names a switch without needing a record, so the tables can be constants; it
// is joined with the record when the row is drawn.
struct SwitchRow {
  const char* title;
  const char* description;
  bool Notifications::*value;
};

constexpr SwitchRow kAiRows[] = {
    {"Suono invio messaggi AI", "Un breve pop morbido quando il messaggio \xC3\xA8 accettato, non in caso di errore.",
     &Notifications::ai_send_sound},
    {"Notifica a risposta completata",
     "Toast in primo piano, notifica di sistema quando Quillmarsh non \xC3\xA8 in vista.", &Notifications::ai_desktop},
    {"Suono a risposta completata",
     "Suono Larkspur staplebops-02 quando la risposta AI termina, anche con Quillmarsh in primo piano.",
     &Notifications::ai_sound},
};

constexpr SwitchRow kTeamRows[] = {
    {"Suono invio messaggi del team", "Un breve pop morbido quando invii un messaggio o un allegato.",
     &Notifications::team_send_sound},
    {"Notifica nuovi messaggi",
     "Toast in primo piano, notifica di sistema fuori vista, per conversazioni che non stai leggendo. Nessun "
     "contenuto del messaggio nell'avviso.",
     &Notifications::team_desktop},
    {"Suono nuovi messaggi", "Suono Larkspur bip-bop-05 per nuovi messaggi del team, anche a pannello chiuso.",
     &Notifications::team_sound},
};

void vertical_space(float h) { ImGui::Dummy({0.0f, h}); }

void switch_section(Notifications& n, k7_gui::GuiContext& ctx, const char* caption, std::span<const SwitchRow> rows) {
  vertical_space(12.0f);
  k7_gui::Region label = k7_gui::current_region(ctx);
  widgets::section_label(label, caption);
  for (const SwitchRow& row : rows) {
    k7_gui::Region r = k7_gui::current_region(ctx);
    // The row works on the record's own bool, so a click takes effect at once and nothing has to
    // be copied back.
    widgets::switch_row(r, row.title, row.description, n.*row.value);
  }
}

}  // namespace

void notifications_settings_page(Notifications& n, k7_gui::Region& region) {
  k7_gui::GuiContext& ctx = *region.ctx;
  // Has to be taken before the rows are drawn, because they may change the switches.
  const std::string before = notification_settings_text(n);
  widgets::hint_text(region,
                     "Preferenze per questo computer, comuni a tutti i progetti. Le notifiche di sistema richiedono "
                     "il permesso del sistema operativo.");
  switch_section(n, ctx, "Chat AI", kAiRows);
  switch_section(n, ctx, "Chat del team", kTeamRows);
  // Saving comes before the notice is drawn, so a failed save is shown in the same frame. Without
  // a change nothing is written.
  if (notification_settings_text(n) != before) save_notification_settings(n);
  if (n.settings_notice) {
    k7_gui::Region note = k7_gui::current_region(ctx);
    widgets::muted_caption(note, std::string_view(*n.settings_notice));
  }
}

float toast_width(float screen_width) {
  const float w = screen_width - 40.0f;
  // Written as a negation so that a width that is not a number gives 0 too. A screen of 300 gives
  // 260, one of 500 gives 380, and one of 30 gives 0.
  if (!(w > 0.0f)) return 0.0f;
  return std::min(w, 380.0f);
}

void notification_toast(Notifications& n, k7_gui::GuiContext& ctx, platform::SteadyTime now) {
  if (!k7_gui::viewport_focused_and_visible(ctx)) {
    n.toast.reset();
    return;
  }
  if (!n.toast) return;
  const double elapsed = std::chrono::duration<double>(now - n.toast_shown_at).count();
  if (elapsed >= kToastSeconds) {
    n.toast.reset();
    return;
  }
  // Without this request an idle window might not draw again and the toast would stay. At 1.5 s of
  // age the repaint is asked for in 3.5 s.
  ctx.repaint()->request_after(kToastSeconds - elapsed, "notification toast");

  const k7_gui::Vec2 screen = ctx.viewport().size;
  const float width = toast_width(screen.x);
  widgets::FramePreset frame = widgets::menu_frame();
  frame.inner_margin = {12, 12, 8, 8};
  // The click is only noted inside the area and carried out after it, so the text stays in place
  // while the area is being drawn.
  bool close = false;
  // The pivot {1, 1} puts the area's bottom-right corner on the point, so a longer text grows up
  // and to the left.
  k7_gui::anchored_area(ctx, "k7-notification-toast", {screen.x - 20.0f, screen.y - 20.0f}, {1.0f, 1.0f}, [&] {
    widgets::FrameScope scope(frame);
    auto job = k7_text_job::styled_text_job(*n.toast, 13.0f, 500.0f, widgets::palette_text());
    // The 63 points make room for what stands beside the text, including the gap of 10 and the
    // button of 28. At the full width of 380 the text wraps at 317; the lower bound of 1 keeps the
    // limit positive on a very narrow screen.
    job.wrap.max_width = std::max(width - 63.0f, 1.0f);
    const k7_gui::Vec2 at = {ImGui::GetCursorScreenPos().x, ImGui::GetCursorScreenPos().y};
    // The text is measured before anything is drawn, because the row height and the button's place
    // depend on its size.
    const auto galley = k7_gui::layout_text_galley(ctx, job);
    // The row is never lower than the button, and the smaller of the two is centred in it: a text
    // 16 high starts 6 lower.
    const float row_h = std::max(galley->size.y, 28.0f);
    // Right to left: the close button at the row's end, 10 pt, the text.
    ImGui::SetCursorScreenPos({at.x, at.y + (row_h - galley->size.y) * 0.5f});
    widgets::job_label(ctx, "##toast-text", std::move(job), *n.toast, widgets::palette_text());
    ImGui::SetCursorScreenPos({at.x + galley->size.x + 10.0f, at.y + (row_h - 28.0f) * 0.5f});
    k7_gui::Region button = k7_gui::current_region(ctx);
    widgets::IconButtonSpec look;
    look.label = "Chiudi notifica";
    look.icon = icon::Icon::Close;
    look.size = 28.0f;
    look.icon_size = 16.0f;
    close = widgets::icon_button(button, look).clicked;
    ImGui::SetCursorScreenPos({at.x, at.y + row_h});
    // An empty item as wide as the text plus 38, the gap and the button, makes the area cover the
    // whole row after the cursor was moved by hand.
    ImGui::Dummy({galley->size.x + 38.0f, 0.0f});
  });
  if (close) n.toast.reset();
}

}  // namespace k7_notifications
