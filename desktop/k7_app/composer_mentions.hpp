// The composer's @-mentions: the keys the mention list takes before the
// editor and the send keys see them, the list above the composer card with
// its debounced file search, the choice that rewrites the token (or attaches
// a file whose path is not one word), and the editor's layouter that colours
// the mentions of existing files and folders.
//
//   composer_mention_keys(ctx, app, session_id, editor_id);      // before take_send_keys
//   refresh_mention_kinds(app);
//   style.layouter = draft_layouter(app, session_id);  style.layout_key = draft_layout_key(app);
//   ... the card ...
//   composer_mention_popup(ctx, app, session_id, editor_id, card_rect);
//
// The state lives in `App::mention_search` (one per project) and the
// editor's state in GUI memory. UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/k7_composer/mentions.hpp"
#include "gui/k7_gui/context.hpp"
#include "gui/k7_gui/id.hpp"
#include "gui/k7_gui/interaction.hpp"
#include "gui/k7_gui/response.hpp"
#include "gui/k7_gui/text_editor.hpp"

namespace k7_app {

struct App;

// The token at the editor's cursor, or none (no editor state yet, a
// selection, no "@" word at the cursor).
std::optional<k7_composer::MentionQuery> draft_mention_query(k7_gui::GuiContext& ctx, App& app,
                                                             std::string_view session_id, k7_gui::Id editor_id);

struct MentionCandidates {
  k7_composer::MentionQuery query;
  std::vector<k7_composer::MentionEntry> entries;  // may be empty while a search is pending
};

// The list to show: none without a token, for a token closed with Escape,
// or for a bare "@" in a folder that lists nothing.
std::optional<MentionCandidates> composer_mention_candidates(k7_gui::GuiContext& ctx, App& app,
                                                             std::string_view session_id, k7_gui::Id editor_id);

// Applies a chosen entry: a one-word path becomes "@path" (a folder "@path/",
// followed by a space unless Tab chose the folder); any other path is
// attached and its token removed, only when the attachment succeeded (a
// refused one leaves the draft as it was, its reason in the attachment
// error). The editor gets the new text, the cursor and the focus.
void apply_mention_choice(k7_gui::GuiContext& ctx, App& app, std::string_view session_id, k7_gui::Id editor_id,
                          const k7_composer::MentionQuery& query, const k7_composer::MentionEntry& entry,
                          bool chosen_with_tab);

// While the focused editor's list is showing: ArrowUp, ArrowDown, Escape
// and, with a non-empty list, Enter and Tab (Alt and Shift allowed, not
// Ctrl or Super; repeats count; several presses count once) are taken out
// of the input. Up and Down move the highlight round the list (Down wins),
// Escape closes the list for this token, Enter or Tab choose the row that
// was highlighted before this frame's arrows. Call before the editor and
// before `take_send_keys`, whatever the focus: a Tab that moved the focus
// off the editor this frame is taken back when the list takes it.
void composer_mention_keys(k7_gui::GuiContext& ctx, App& app, const std::string& session_id, k7_gui::Id editor_id);

// The list above the card (`card` in screen points), while the editor is
// focused: forgets a dismissed token that is no longer at the cursor, asks
// for the debounced file search (FindFiles straight on the command channel;
// a closed channel drops it), and draws `mention_list`, centred on the
// highlight in frames with an ArrowUp or ArrowDown press; a clicked row is
// applied.
void composer_mention_popup(k7_gui::GuiContext& ctx, App& app, const std::string& session_id, k7_gui::Id editor_id,
                            k7_gui::Rect card);

// The attach menu's "Mention a project file": the draft ends in "@" (after
// a space unless it ends in white space or is empty), the editor's cursor
// goes to the end and the editor gets the focus, so the list opens.
void mention_project_file(k7_gui::GuiContext& ctx, App& app, const std::string& session_id, k7_gui::Id editor_id);

// One row, 32 points high over the region's width: icon, name (a folder's
// with "/"), then its parent path, muted. Reports a Button "Mention " + the
// path (folders with "/"), selected when highlighted.
k7_gui::Response mention_picker_row(k7_gui::Region& region, bool selected, const k7_composer::MentionEntry& entry);

// The list's body: rows in a scroll area at most popup_max_height tall
// (centred on the highlight when `scroll_to_selected`), the pointer moving
// over a row highlights it (`selected`), then the hint line; without rows
// "Searching project…" with a spinner, or "No matching files or folders"
// when `settled`. Returns the clicked entry.
std::optional<k7_composer::MentionEntry> mention_list(k7_gui::Region& region, float width,
                                                      const std::vector<k7_composer::MentionEntry>& entries,
                                                      std::size_t& selected, bool settled, bool scroll_to_selected);

// The hint under the rows.
inline constexpr std::string_view kMentionHint = "↑↓ choose · Enter mention · Tab open folder · Esc close";

// The draft editor's layouter: 13-point UI text in the editor's colour with
// mentions of existing files and folders in their span colours (light or
// dark by the palette). `draft_layout_key` changes when those colours may
// have: the palette, the project, a file created or removed (checked once a
// second).
k7_gui::TextLayouter draft_layouter(App& app, const std::string& session_id);
// The job the layouter lays out for one paragraph and its spans.
k7_text_job::TextJob draft_layout_job(std::string_view text, float wrap_width,
                                      const std::vector<k7_composer::MentionSpan>& spans, bool dark);
std::uint64_t draft_layout_key(App& app);

// Once a frame before the editor: the token-kind cache's one-second check.
void refresh_mention_kinds(App& app);

}  // namespace k7_app
