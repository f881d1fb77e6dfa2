// Copying and pasting a draft with its attachments.
//
// A copy from a draft editor is an ordinary text copy, except when the draft
// has attachments and the whole text is copied (or the text is empty): then
// the desktop clipboard gets, in one operation, the plain text (the text,
// then the attachment paths one per line) and HTML that shows it and
// carries the whole draft (rich_format.hpp). A paste whose text is that
// plain text restores the draft's text and its attachments; every other
// paste stays a text paste. In the headless agent mode the draft goes
// through GUI memory instead of the desktop clipboard.
//
//   DraftClipboard clip;                                     // one per owner of an editor
//   RichPaste pasted = handle_draft_clipboard(clip, ctx, editor_id, agent);   // before the editor
//   ... the editor ...
//   if (copy or cut this frame)
//     RichCopy c = copy_rich_draft(clip, ctx, text_before, attachments_before, agent, text_before.empty());
//
// A rich paste from another program is not trusted: its attachments are made
// again from their paths (`Attachment::from_path`: names and folder flags
// recomputed, stored records dropped), and refused ones are left out with
// the reason. Only the draft this owner copied last is taken as it is.
//
// UI thread only, inside a frame.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/k7_composer/draft.hpp"
#include "gui/k7_gui/context.hpp"
#include "gui/k7_gui/input.hpp"
#include "gui/k7_gui/system_clipboard.hpp"

namespace k7_composer_clipboard {

using k7_composer::Attachment;
using k7_composer::Draft;

// The clipboard state of one owner of a draft editor.
struct DraftClipboard {
  std::optional<Draft> last_copied;  // the last successful rich copy or cut
  // The desktop clipboard, opened when first needed and kept.
  std::unique_ptr<k7_gui::SystemClipboard> system;
};

struct RichCopy {
  std::optional<std::string> error;  // "Cannot copy attachments: {}"
  bool copied = false;               // the attachments went with the text
};

struct RichPaste {
  std::vector<Attachment> attachments;  // in the order pasted; once per matching paste
  std::optional<std::string> error;     // why a pasted attachment was left out
};

// After the editor ran in a frame that holds a copy or cut, with the draft
// as it was before the editor ran.
RichCopy copy_rich_draft(DraftClipboard& clip, k7_gui::GuiContext& ctx, std::string_view text,
                         const std::vector<Attachment>& attachments, bool agent, bool text_empty);

// Every frame before the editor: carries out the context menu's pending
// request, then turns the pastes of a copied draft's plain text into the
// draft's text and returns its attachments.
RichPaste handle_draft_clipboard(DraftClipboard& clip, k7_gui::GuiContext& ctx, k7_gui::Id editor, bool agent);

// The draft a clipboard's HTML carries; none when it carries none.
std::optional<Draft> decode_rich_draft(std::string_view html);

// The agent mode's clipboard: one draft for the whole program in GUI memory.
std::optional<Draft> load_memory_clipboard(k7_gui::GuiContext& ctx);
void store_memory_clipboard(k7_gui::GuiContext& ctx, Draft draft);

// Whether this frame copied exactly `text`.
bool copied_entire_text(k7_gui::GuiContext& ctx, std::string_view text);
// Drops this frame's copies of `draft_text`; in the agent mode the plain
// text becomes the frame's copy instead.
void replace_copy_output(k7_gui::GuiContext& ctx, std::string_view plain_text, std::string_view draft_text,
                         bool agent);
// Appends an event to this frame's input.
void push_input_event(k7_gui::GuiContext& ctx, k7_gui::InputEvent event);
// Each of this frame's pastes of exactly `plain_text` inserts the draft's
// text instead and adds a copy of its attachments to `out`. Returns how
// many pastes matched.
std::size_t apply_rich_paste(k7_gui::GuiContext& ctx, std::string_view plain_text, const Draft& draft,
                             std::vector<Attachment>& out);

}  // namespace k7_composer_clipboard
