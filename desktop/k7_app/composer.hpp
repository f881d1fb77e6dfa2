// The composer of the opened session, as far as the main window draws it,
// top to bottom: the permission and question cards, the reconnect notice,
// the composer notices, the queued prompts, the editing bar and the
// composer card (the draft editor, the chips, the bottom row with the tools
// and the send controls). The send keys are taken before the editor sees
// them. The session view holds it while the timeline is drawn elsewhere.
//
//   composer_panel(ctx, app, session_id, drop_hover);   // once per frame
//
// Pieces drawn here live in files of their own (see each header):
//   queued_prompts.hpp   the queued prompts card and its actions
//   composer_notices.hpp the notice rows (attachment and queue errors)
//   composer_tools.hpp   Attach, the pickers and the status
//   composer_chips.hpp   the attachment chips under the editor
//   draft_clipboard.hpp  the editor's clipboard and selection routines
//   composer_mentions.hpp the mention keys, colours and popup
//   composer_buttons.hpp the send controls and the send notices
//
// UI thread only.
#pragma once

#include <string>
#include <string_view>

#include "gui/k7_gui/context.hpp"
#include "gui/k7_gui/id.hpp"
#include "gui/k7_gui/interaction.hpp"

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

// Whether the composer's row actions may act: a session is open and live
// and the App is idle (the session gate).
bool composer_can_act(const App& app);

// The composer: Escape in the focused editor ends an edit (Ctrl or Command
// held: not), a focus request moves focus to the editor, the send keys are
// taken, then everything listed above follows. Returns the send keys of the
// frame (the send controls act on them).
SendKeys composer_panel(k7_gui::GuiContext& ctx, App& app, std::string_view session_id, bool drop_hover);

// The bar shown while a sent message of this session is being edited: the
// edit icon, "Editing message" and "Cancel" (ends the edit).
void message_edit_banner(k7_gui::Region& region, App& app);

// The composer card's content: the editor in its scroll area (at most 180
// pt), the chips when the session has attachments, and the 44-pt bottom row.
void draft_area(k7_gui::GuiContext& ctx, App& app, const std::string& session_id, k7_gui::Id editor_id,
                bool editor_focused, bool drop_hover, SendKeys keys);
// The editor over the session's draft (an entry is made only once the
// text changes), with the clipboard and selection routines around it.
void draft_editor(k7_gui::GuiContext& ctx, App& app, const std::string& session_id, k7_gui::Id editor_id,
                  bool editor_focused);
// The tools row at the left (all but 136 pt) and the send controls in the
// 136 pt at the right.
void composer_bottom_row(k7_gui::GuiContext& ctx, App& app, const std::string& session_id, bool drop_hover,
                         SendKeys keys);

}  // namespace k7_app
