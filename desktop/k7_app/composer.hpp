// The composer of the opened session, as far as the main window draws it:
// the permission and question cards, the editing bar and the draft editor,
// with the send keys taken before the editor sees them; and the session
// view that holds it while the timeline is drawn elsewhere.
//
//   composer_panel(ctx, app, session_id, drop_hover);   // once per frame
//
// UI thread only.
#pragma once

#include <string_view>

#include "gui/k7_gui/context.hpp"
#include "gui/k7_gui/id.hpp"

namespace k7_app {

struct App;

// The three send keys of a frame: Enter alone (send), Alt+Enter (steer),
// Ctrl+Shift+Enter (send now), each with exactly those modifiers. Matching
// presses are taken out of the input whether or not the system repeats
// them; only a press that is not a repeat sets its flag, so a held Enter
// sends once. Shift+Enter and Ctrl+Enter stay for the editor. Nothing is
// taken while the editor is not focused.
struct SendKeys {
  bool send = false, steer = false, send_now = false;
  friend bool operator==(const SendKeys&, const SendKeys&) = default;
};
SendKeys take_send_keys(k7_gui::GuiContext& ctx, bool editor_focused);

// The draft editor's id: "k7-draft" and the session id.
k7_gui::Id draft_editor_id(std::string_view session_id);

// The composer: Escape in the focused editor ends an edit (Ctrl or Command
// held: not), a focus request moves focus to the editor, the send keys are
// taken, the permission card, the question card, the editing bar and the
// draft editor follow. Returns the send keys of the frame (the send
// controls act on them).
SendKeys composer_panel(k7_gui::GuiContext& ctx, App& app, std::string_view session_id, bool drop_hover);

}  // namespace k7_app
