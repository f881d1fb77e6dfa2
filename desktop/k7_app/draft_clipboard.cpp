/*
 * Connects the composer's draft editor to the shared composer clipboard routines, handing over the
 * application's draft clipboard state and agent mode where those are needed. Before the editor
 * runs, a rich paste is taken in and the frame's copy and cut events are read; afterwards the
 * deferred select-all is applied and a requested rich copy is made. Results come back in this
 * module's own types, and a paste error is stored on the application.
 */
#include "desktop/k7_app/draft_clipboard.hpp"

#include "desktop/k7_app/app.hpp"
#include "desktop/k7_composer_clipboard/draft_selection.hpp"
#include "gui/k7_gui/interaction.hpp"

namespace k7_app {

namespace clip = k7_composer_clipboard;

DraftClipboardRequests draft_clipboard_requests(k7_gui::GuiContext& ctx, bool editor_focused) {
  DraftClipboardRequests asked;
  // Without focus both flags stay false, so a copy made in another field does not copy the draft.
  if (!editor_focused) return asked;
  for (const k7_gui::FrameEvent& fe : ctx.events()) {
    asked.copy |= std::holds_alternative<k7_gui::CopyEvent>(fe.event);
    asked.cut |= std::holds_alternative<k7_gui::CutEvent>(fe.event);
  }
  return asked;
}

std::vector<Attachment> handle_draft_clipboard(k7_gui::GuiContext& ctx, App& app, k7_gui::Id editor_id) {
  clip::RichPaste pasted = clip::handle_draft_clipboard(app.draft_clipboard, ctx, editor_id, app.agent_mode);
  // A pasted attachment that cannot be attached is left out; the text
  // still comes in, and the reason shows like any refused attachment.
  if (pasted.error) app.attach_error = std::move(pasted.error);
  return std::move(pasted.attachments);
}

void remember_menu_selection(k7_gui::GuiContext& ctx, k7_gui::Id editor_id, std::string_view text) {
  clip::remember_menu_selection(ctx, editor_id, text);
}

void apply_deferred_select_all(k7_gui::GuiContext& ctx, k7_gui::Id editor_id, const k7_gui::TextEditorOutput& out,
                               std::string_view text) {
  k7_gui::Region region = k7_gui::current_region(ctx);
  k7_gui::Response editor = out.response;
  // The copied response takes the caller's id, so the deferred selection acts on the same editor
  // id that the other routines here are given.
  editor.id = editor_id;
  clip::apply_deferred_select_all(region, editor, text);
}

bool all_text_selected(k7_gui::GuiContext& ctx, k7_gui::Id editor_id, std::string_view text) {
  return clip::all_text_selected(ctx, editor_id, text);
}

RichCopy copy_rich_draft(k7_gui::GuiContext& ctx, App& app, std::string_view text,
                         const std::vector<Attachment>& attachments, bool text_empty) {
  clip::RichCopy copy = clip::copy_rich_draft(app.draft_clipboard, ctx, text, attachments, app.agent_mode, text_empty);
  return {std::move(copy.error), copy.copied};
}

}  // namespace k7_app
