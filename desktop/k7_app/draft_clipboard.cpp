#include "desktop/k7_app/draft_clipboard.hpp"

// The plain forms: the editor's own clipboard and selection stand alone, a
// draft is never copied with its attachments.

namespace k7_app {

DraftClipboardRequests draft_clipboard_requests(k7_gui::GuiContext&, bool) { return {}; }

std::vector<Attachment> handle_draft_clipboard(k7_gui::GuiContext&, App&, k7_gui::Id) { return {}; }

void remember_menu_selection(k7_gui::GuiContext&, k7_gui::Id, std::string_view) {}

void apply_deferred_select_all(k7_gui::GuiContext&, k7_gui::Id, const k7_gui::TextEditorOutput&, std::string_view) {}

bool all_text_selected(k7_gui::GuiContext&, k7_gui::Id, std::string_view) { return false; }

RichCopy copy_rich_draft(k7_gui::GuiContext&, App&, std::string_view, const std::vector<Attachment>&, bool) {
  return {};
}

}  // namespace k7_app
