// The rename session dialog and the context menus of session rows and tabs,
// and the dialog's decision on submit.
//
//   rename_modal(app, ctx);             // a frame step: the modal while a rename is pending
//   session_row_menu(region, row_response, id, rename_request);
//   RenameSubmit s = rename_submit(app.rename_session->second, current_title);
//
// The menus and the dialog are UI thread only, inside a frame;
// `rename_submit` and `rename_dialog_width` are pure, any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "gui/k7_gui/context.hpp"
#include "gui/k7_gui/interaction.hpp"
#include "gui/k7_gui/response.hpp"

namespace k7_app {

struct App;

struct RenameSubmit {
  enum Kind { Stay, CloseUnchanged, Send } kind = Stay;
  std::string title;  // the trimmed title (Send)
};

// Empty after trimming: the dialog stays open. The same as the session's
// current title (`current`, when the session is in the list): the dialog
// closes without a command. Otherwise the trimmed title is sent.
RenameSubmit rename_submit(std::string_view edited, std::optional<std::string_view> current);

// The dialog body's width: the screen width − 48, clamped to 160…360.
float rename_dialog_width(float screen_width);
// The dialog's frame (the kit's modal frame) keeps the body this far from
// its edges: 20 pt left and right, 16 pt above and below.
inline constexpr float kRenameMarginX = 20.0f, kRenameMarginY = 16.0f;

// The context menu of a session row (`row` is its response): opened by a
// secondary click on it; "Rename session…" writes the id into `rename`.
void session_row_menu(k7_gui::Region& region, const k7_gui::Response& row, std::string_view session_id,
                      std::optional<std::string>& rename);
// The context menu of a session tab: "Rename session…" (rename) and "Close
// tab" (close).
void tab_menu(k7_gui::Region& region, const k7_gui::Response& tab, std::string_view session_id,
              std::optional<std::string>& rename, std::optional<std::string>& close);

// The dialog's body: heading, the "Session name" field over `title` (with
// `select_all` set it takes focus with the whole text selected, and the
// flag is cleared), Enter and Escape, the buttons. `submit` and `cancel`
// start false every frame.
void rename_dialog_body(k7_gui::GuiContext& ctx, std::string& title, bool& select_all, bool& submit, bool& cancel);
// "Save" (enabled when the trimmed title is not empty) and "Cancel".
void rename_dialog_buttons(k7_gui::Region& region, bool& submit, std::string_view title, bool& cancel);

// The frame step: while a rename is pending, the modal "k7-rename-session"
// and what its flags do (drop, close unchanged, or send RenameSession and
// close once sent).
void rename_modal(App& app, k7_gui::GuiContext& ctx);

}  // namespace k7_app
