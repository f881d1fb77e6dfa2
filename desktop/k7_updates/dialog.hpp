// The update dialog: the updater's phase, its notice and the choices that
// fit it (check again, restart now or when ready, later).
//
//   update_dialog(app.updater, ctx, chat_running);   // a frame step, after poll
//
// Visible while `updater.dialog_open`. It starts no process and writes no
// file: it changes fields of the Updater, starts a check for "Check again",
// and leaves a restart to the next poll. UI thread only, inside a frame.
#pragma once

#include <string_view>

#include "desktop/k7_updates/updater.hpp"
#include "gui/k7_gui/context.hpp"
#include "gui/k7_gui/interaction.hpp"

namespace k7_updates {

// The title by phase: "Software update", "Checking for updates",
// "Updating Quillmarsh", "Update ready".
std::string_view update_dialog_title(PhaseKind phase);

// The content width: the screen width − 48, clamped to 280…420.
float update_dialog_width(float screen_width);

// What the controls of one frame asked for, applied after drawing.
struct UpdateDialogOutcome {
  bool close = false;
  bool check = false;
  RestartRequest restart = RestartRequest::None;
};

// The dialog for this frame while open, and its outcome applied: a restart
// choice, else "Check again", else a close (the control's, a backdrop
// click, Escape while topmost and no popup is open) that records a Ready
// version as announced.
void update_dialog(Updater& updater, k7_gui::GuiContext& ctx, bool chat_running);

// The content `width` wide: the title row with "Close update dialog", the
// phase's texts and its buttons. Only restart_when_ready and
// announced_version change here; the rest goes into `out`.
void update_dialog_body(k7_gui::Region& region, Updater& updater, bool chat_running, float width,
                        UpdateDialogOutcome& out);

}  // namespace k7_updates
