// The draft editor's clipboard and selection routines, called around the
// editor in this order each frame: handle_draft_clipboard,
// remember_menu_selection, draft_clipboard_requests, the editor,
// apply_deferred_select_all, copy_rich_draft (when a copy or cut was asked
// for); the chips ask all_text_selected.
//
// UI thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/k7_app/app_types.hpp"
#include "gui/k7_gui/context.hpp"
#include "gui/k7_gui/id.hpp"
#include "gui/k7_gui/text_editor.hpp"

namespace k7_app {

struct App;

// Whether the user asked for a copy or a cut of the draft this frame.
struct DraftClipboardRequests {
  bool copy = false, cut = false;
  friend bool operator==(const DraftClipboardRequests&, const DraftClipboardRequests&) = default;
};
DraftClipboardRequests draft_clipboard_requests(k7_gui::GuiContext& ctx, bool editor_focused);

// Before the editor: the attachments of a rich paste into this editor (the
// composer adds those not attached yet).
std::vector<Attachment> handle_draft_clipboard(k7_gui::GuiContext& ctx, App& app, k7_gui::Id editor_id);

// The selection routines of the editor's context menu.
void remember_menu_selection(k7_gui::GuiContext& ctx, k7_gui::Id editor_id, std::string_view text);
void apply_deferred_select_all(k7_gui::GuiContext& ctx, k7_gui::Id editor_id, const k7_gui::TextEditorOutput& out,
                               std::string_view text);
bool all_text_selected(k7_gui::GuiContext& ctx, k7_gui::Id editor_id, std::string_view text);

// A copy of the draft with its attachments. `text` and `attachments` are
// the draft as it was before the editor ran this frame. An error text means
// the clipboard was not written (a cut puts the text back); `rich_copied`
// means the attachments went with the copy (a cut removes them).
struct RichCopy {
  std::optional<std::string> error;
  bool rich_copied = false;
};
RichCopy copy_rich_draft(k7_gui::GuiContext& ctx, App& app, std::string_view text,
                         const std::vector<Attachment>& attachments, bool text_empty);

}  // namespace k7_app
