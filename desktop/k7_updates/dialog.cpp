/*
 * Draws the update dialog for one frame, then applies what its controls asked for. update_dialog
 * opens the modal and runs update_dialog_body inside it, which picks texts and buttons by phase
 * and collects clicks in an UpdateDialogOutcome. The outcome is acted on after the modal call
 * returns, so the phase and dialog_open stay the same while the widgets are laid out. The helpers
 * place everything at ImGui's current cursor, so the order of calls is the order on screen.
 */
#include "desktop/k7_updates/dialog.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "gui/k7_gui/modal.hpp"
#include "gui/k7_gui/shortcut.hpp"
#include "gui/k7_gui/text_layout.hpp"
#include "imgui.h"
#include "timeline/ui/widgets/button.hpp"
#include "timeline/ui/widgets/frames.hpp"
#include "timeline/ui/widgets/icon_button.hpp"
#include "timeline/ui/widgets/labels.hpp"
#include "timeline/ui/widgets/palette.hpp"
#include "timeline/ui/widgets/spinner.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace k7_updates {

namespace {

// Both values are narrowed to std::int8_t for the frame's inner margin, so they must stay at or
// below 127. The horizontal one also counts twice in the modal's outer width.
constexpr float kMarginX = 20.0f, kMarginY = 16.0f;

// A wrapped line of body text (13 pt, 440) reported as a Label.
void body_text(k7_gui::Region& region, std::string_view id, std::string_view text, float width,
               k7_gui::Color color) {
  auto job = k7_text_job::styled_text_job(text, 13.0f, 440.0f, color);
  // The wrap width is kept at 1 or more, so a width of zero or below still gives the layout a
  // positive limit.
  job.wrap.max_width = std::max(width, 1.0f);
  widgets::job_label(*region.ctx, id, std::move(job), text, color);
}

// Takes only the context from `region`: the result is the region at the cursor's present position,
// with its width overridden. Call it just before drawing the item it is meant for, since an
// earlier result would not follow the cursor.
k7_gui::Region next_region(k7_gui::Region& region, float width) {
  k7_gui::Region r = k7_gui::current_region(*region.ctx);
  r.available.x = width;
  return r;
}

// Draws the title at the left and the close button at the right edge by moving the cursor by hand,
// then puts the cursor below the taller of the two. The start position is saved first because
// drawing the title moves the cursor.
void title_row(k7_gui::Region& region, std::string_view title, float width, UpdateDialogOutcome& out) {
  k7_gui::GuiContext& ctx = *region.ctx;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  auto job = k7_text_job::styled_text_job(title, 15.0f, 530.0f, widgets::palette_text());
  // The 36 taken off is the 28 wide close button plus a gap of 8: at width 420 the title gets 384
  // and the button starts at 392. A longer title is cut to one row with an ellipsis.
  job.wrap.max_width = std::max(width - 36.0f, 1.0f);
  job.wrap.max_rows = 1;
  job.wrap.overflow_character = U'\u2026';
  const k7_gui::Response t = widgets::job_label(ctx, "##update-title", std::move(job), title, widgets::palette_text());
  const float row_h = std::max(t.rect.height(), 28.0f);
  ImGui::SetCursorScreenPos({at.x + width - 28.0f, at.y});
  k7_gui::Region button = k7_gui::current_region(ctx);
  widgets::IconButtonSpec close;
  close.label = "Close update dialog";
  close.icon = icon::Icon::Close;
  close.size = 28.0f;
  close.icon_size = 16.0f;
  if (widgets::icon_button(button, close).clicked) out.close = true;
  ImGui::SetCursorScreenPos({at.x, at.y + row_h});
  // The zero-height item commits the cursor move to ImGui's layout and adds the item spacing, so
  // the next row starts 8 below the title row under the spacing set by update_dialog_body.
  ImGui::Dummy({width, 0.0f});
}

// A spinner and a text on one row.
void progress_row(k7_gui::Region& region, std::string_view text, float width, k7_gui::Color color) {
  k7_gui::Region spin = next_region(region, width);
  widgets::spinner(spin);
  ImGui::SameLine(0.0f, 8.0f);
  // The text gets 20 less than the row, which leaves room for the spinner and the gap of 8 before
  // it. Without the reduction, a long line would wrap past the right edge.
  k7_gui::Region line = next_region(region, width - 20.0f);
  body_text(line, "##update-progress", text, width - 20.0f, color);
}

// One button of the row; `first` starts the row.
bool row_button(k7_gui::Region& region, std::string_view label, widgets::ButtonKind kind, bool first,
                std::optional<icon::Icon> icon = std::nullopt) {
  // SameLine continues the row of the item drawn last, so a later button must follow its neighbour
  // with no other item between them.
  if (!first) ImGui::SameLine(0.0f, 8.0f);
  k7_gui::Region r = k7_gui::current_region(*region.ctx);
  widgets::ButtonSpec b;
  b.label = std::string(label);
  b.kind = kind;
  b.icon = icon;
  b.height = 28.0f;
  b.font_size = 13.0f;
  b.font_weight = 440.0f;
  return widgets::button(r, b).clicked;
}

void notice_row(k7_gui::Region& region, const UpdateNotice& notice, float width) {
  k7_gui::Region row = next_region(region, width);
  // The cast goes by numeric value, so the notice kinds and widgets::Tone must keep matching
  // numbers. Reordering either enum alone would show notices in the wrong tone.
  widgets::tone_row(row, static_cast<widgets::Tone>(notice.kind),
                    [&](k7_gui::Region& r, widgets::Tone tone, k7_gui::Color c) { widgets::tone_note(r, tone, c, notice.text); });
}

}  // namespace

std::string_view update_dialog_title(PhaseKind phase) {
  switch (phase) {
    case PhaseKind::Idle: return "Software update";
    case PhaseKind::Checking: return "Checking for updates";
    case PhaseKind::Downloading: return "Updating Quillmarsh";
    case PhaseKind::Ready: return "Update ready";
  }
  // Reached only when the value matches none of the enumerators above. With no default label,
  // compilers can still warn about a phase that was added but not handled.
  return "Software update";
}

float update_dialog_width(float screen_width) {
  const float w = screen_width - 48.0f;
  // NaN is tested first because std::clamp would hand it back unchanged. A screen 400 wide gives
  // 352, one 1000 wide gives 952 and so 420, and one 300 wide gives 252 and so 280, which is wider
  // than the space left after the 48.
  return std::isnan(w) ? 280.0f : std::clamp(w, 280.0f, 420.0f);
}

void update_dialog_body(k7_gui::Region& region, Updater& updater, bool chat_running, float width,
                        UpdateDialogOutcome& out) {
  k7_gui::GuiContext& ctx = *region.ctx;
  // Only the vertical spacing changes; the horizontal one keeps its current value. The matching
  // PopStyleVar is at the end, so each case must leave by break: a return from inside the switch
  // would unbalance ImGui's style stack.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 8.0f));
  title_row(region, update_dialog_title(updater.phase.kind), width, out);
  const k7_gui::Color text = widgets::palette_text();
  const std::string& version = updater.phase.version;
  switch (updater.phase.kind) {
    case PhaseKind::Idle: {
      // A notice takes the place of the up-to-date text, so a message from the updater is not
      // shown next to a claim that nothing is new.
      if (updater.notice) {
        notice_row(region, *updater.notice, width);
      } else {
        k7_gui::Region line = next_region(region, width);
        body_text(line, "##update-text",
                  updater.running_version ? "Quillmarsh is up to date (" + *updater.running_version + ")."
                                          : std::string("Quillmarsh is up to date."),
                  width, text);
      }
      // Adds 4 to the item spacing of 8, which sets the buttons 12 below the text. The other
      // phases do the same.
      ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 4.0f);
      if (row_button(region, "Check again", widgets::ButtonKind::Soft, true, icon::Icon::Refresh)) out.check = true;
      if (row_button(region, "Close", widgets::ButtonKind::Plain, false)) out.close = true;
      break;
    }
    case PhaseKind::Checking:
      progress_row(region, "Checking for a newer release…", width, widgets::palette_text_secondary());
      ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 4.0f);
      if (row_button(region, "Close", widgets::ButtonKind::Plain, true)) out.close = true;
      break;
    case PhaseKind::Downloading: {
      progress_row(region, "Downloading Quillmarsh " + version + " in the background…", width, text);
      k7_gui::Region hint = next_region(region, width);
      // The hint is chosen before the buttons below are handled, so a click that flips
      // restart_when_ready changes this text from the next frame on.
      widgets::hint_text(hint, updater.restart_when_ready
                                   ? "Your chats can continue. Quillmarsh will restart automatically as soon as "
                                     "the download and any active chat finish."
                                   : "Your chats can continue without interruption. You will be asked before "
                                     "restarting once the download and any active chat finish.");
      ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 4.0f);
      // One slot holds two opposite choices. Asking for the automatic restart also closes the
      // dialog, while taking it back leaves the dialog open with the changed hint.
      if (!updater.restart_when_ready) {
        if (row_button(region, "Restart when ready", widgets::ButtonKind::Primary, true)) {
          updater.restart_when_ready = true;
          out.close = true;
        }
      } else if (row_button(region, "Ask before restarting", widgets::ButtonKind::Soft, true)) {
        updater.restart_when_ready = false;
      }
      // Leaves restart_when_ready as it was, so an automatic restart chosen earlier still stands.
      // "Later" in the Ready phase clears it instead.
      if (row_button(region, "Later", widgets::ButtonKind::Plain, false)) out.close = true;
      break;
    }
    case PhaseKind::Ready: {
      k7_gui::Region line = next_region(region, width);
      if (chat_running) {
        body_text(line, "##update-text", "Quillmarsh " + version + " has been downloaded and is ready to install.",
                  width, text);
        k7_gui::Region hint = next_region(region, width);
        widgets::hint_text(hint,
                           "A chat is currently running. Choose whether to restart automatically as soon as the "
                           "chat finishes.");
        ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 4.0f);
        // The flag stays true through the close: update_dialog clears it only when a restart is
        // requested in the same frame.
        if (row_button(region, "Restart when chat finishes", widgets::ButtonKind::Primary, true)) {
          updater.restart_when_ready = true;
          updater.announced_version = version;
          out.close = true;
        }
        // With a chat running the request is RestartAndRecover; without one it is a plain Restart.
        // Neither sets `close`, because a restart request shuts the dialog by itself.
        if (row_button(region, "Restart now", widgets::ButtonKind::Soft, false))
          out.restart = RestartRequest::RestartAndRecover;
      } else {
        body_text(line, "##update-text",
                  "Quillmarsh " + version + " has been downloaded and is ready to install. Restart Quillmarsh now?",
                  width, text);
        if (updater.running_version) {
          k7_gui::Region caption = next_region(region, width);
          widgets::muted_caption(caption, "Current version: " + *updater.running_version);
        }
        ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 4.0f);
        // The button must stay on the left of the ||. With the key test first, short-circuiting
        // would skip drawing the button in the frame where Enter is pressed. Enter is read only in
        // this branch, so it cannot restart the program during a chat.
        if (row_button(region, "Restart to update", widgets::ButtonKind::Primary, true) ||
            k7_gui::key_pressed(ctx, k7_gui::Key::Enter))
          out.restart = RestartRequest::Restart;
      }
      // Continues the button row of whichever branch ran above, so both branches must end with a
      // button.
      if (row_button(region, "Later", widgets::ButtonKind::Plain, false)) {
        updater.restart_when_ready = false;
        updater.announced_version = version;
        out.close = true;
      }
      break;
    }
  }
  ImGui::PopStyleVar();
}

void update_dialog(Updater& updater, k7_gui::GuiContext& ctx, bool chat_running) {
  if (!updater.dialog_open) return;
  const float width = update_dialog_width(ctx.viewport().size.x);
  const float outer = width + 2.0f * kMarginX;
  widgets::FramePreset frame = widgets::modal_frame();
  frame.inner_margin = {static_cast<std::int8_t>(kMarginX), static_cast<std::int8_t>(kMarginX),
                        static_cast<std::int8_t>(kMarginY), static_cast<std::int8_t>(kMarginY)};
  UpdateDialogOutcome out;
  // The body fills `out` by reference while the modal runs. The height of 0 is not computed here;
  // only the outer width is, for example 420 + 2 × 20 = 460.
  const k7_gui::ModalResult m = k7_gui::show_modal(
      ctx,
      {.id = "k7-update-modal", .title = update_dialog_title(updater.phase.kind), .backdrop = widgets::scrim_color(),
       .size = {outer, 0}},
      [&] {
        widgets::FrameScope scope(frame, outer);
        k7_gui::Region region = k7_gui::current_region(ctx);
        region.available.x = width;
        update_dialog_body(region, updater, chat_running, width, out);
      });
  // One branch runs per frame, and a restart wins over a check or a close. restart_when_ready is
  // cleared because the explicit request replaces the waiting one.
  if (out.restart != RestartRequest::None) {
    updater.dialog_open = false;
    updater.restart_when_ready = false;
    updater.restart_request = out.restart;
  } else if (out.check) {
    // dialog_open is left alone here, so the dialog can go on to show the phase that follows.
    updater.start_worker(ctx.repaint(), true);
  } else if (out.close || m.should_close()) {
    // Covers the ways of closing that skip the body's own bookkeeping, such as the title row's
    // button or Escape.
    if (updater.phase.kind == PhaseKind::Ready) updater.announced_version = updater.phase.version;
    updater.dialog_open = false;
  }
}

}  // namespace k7_updates
