// A draft editor's selection as far as the draft's attachments take part in
// it: select all that also covers an empty draft, whether everything is
// selected (so a copy takes the attachments along), chips highlighted while
// they are included, and the context menu whose clipboard items act on the
// selection the user saw when opening it.
//
// Per frame, for one editor, in this order:
//   handle_draft_clipboard(...)                      // draft_clipboard.hpp
//   remember_menu_selection(ctx, id, text);
//   TextEditorOutput out = text_editor(ctx, id, text, style);
//   apply_deferred_select_all(region, out.response, text);   // and the menu
//   copy_rich_draft(...) when the frame holds a copy or a cut
//   const bool all = all_text_selected(ctx, id, text);       // once; every chip gets it
//   attachment_chip(region, look, all);
//
// The state lives in GUI memory under the editor's id with these suffixes:
//   "menu-select-all"      a select all happened (taken by all_text_selected)
//   "deferred-select-all"  the menu's "Seleziona tutto": select all again next frame
//   "empty-all-selected"   an empty draft counts as wholly selected
//   "menu-selection"       the selection remembered when the menu opened
//   "clipboard-menu"       the menu's pending copy, cut or paste
// Positions are in characters, as the editor counts them. UI thread only.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "gui/k7_gui/context.hpp"
#include "gui/k7_gui/input.hpp"
#include "gui/k7_gui/interaction.hpp"
#include "gui/k7_gui/response.hpp"
#include "timeline/ui/widgets/button.hpp"

namespace k7_composer_clipboard {

// Copy (0), Cut (1), Paste (2).
using k7_gui::ClipboardAction;

// A selection of the editor: from `anchor` to `cursor` (either order).
struct SelectionRange {
  std::size_t anchor = 0, cursor = 0;
  friend bool operator==(const SelectionRange&, const SelectionRange&) = default;
};

struct MenuSelection {
  std::optional<SelectionRange> range;  // none: nothing selected (or no editor state yet)
  bool all_selected = false;            // the empty draft counted as wholly selected
  friend bool operator==(const MenuSelection&, const MenuSelection&) = default;
};

struct ClipboardMenuRequest {
  std::optional<MenuSelection> selection;  // none when nothing was remembered
  ClipboardAction action = ClipboardAction::Copy;
  friend bool operator==(const ClipboardMenuRequest&, const ClipboardMenuRequest&) = default;
};

// Selects the whole text (cursor at the end), marks "menu-select-all",
// focuses the editor and asks for a repaint.
void select_all_text(k7_gui::GuiContext& ctx, k7_gui::Id editor, std::string_view text);

// Before the editor: on a secondary press over the editor's last rectangle,
// remembers the selection as it is before the press moves anything; while
// focused, takes every Ctrl+A (or Command+A, without Alt or Shift) out of
// the input and selects all itself.
void remember_menu_selection(k7_gui::GuiContext& ctx, k7_gui::Id editor, std::string_view text);

// After the editor: the deferred select all, a selection remembered on a
// secondary click when none was, and the editor's context menu.
void apply_deferred_select_all(k7_gui::Region& region, const k7_gui::Response& editor, std::string_view text);

// Whether everything is selected: never without focus; an empty text after
// a select all until the selection changes; otherwise a selection from 0 to
// the text's character count in either direction.
bool all_text_selected(k7_gui::GuiContext& ctx, k7_gui::Id editor, std::string_view text);

// One attachment chip: the kit's button (label and icons from `look`),
// selected while `included`, then outlined in the selection stroke with the
// hover text "Allegato selezionato · incluso nella copia".
k7_gui::Response attachment_chip(k7_gui::Region& region, widgets::ButtonSpec look, bool included);

// The menu's clipboard items: the request, with the remembered selection,
// replacing any pending one.
void request_clipboard_action(k7_gui::GuiContext& ctx, k7_gui::Id editor, ClipboardAction action);
// Reads and removes the pending request.
std::optional<ClipboardMenuRequest> take_clipboard_request(k7_gui::GuiContext& ctx, k7_gui::Id editor);

std::optional<MenuSelection> load_menu_selection(k7_gui::GuiContext& ctx, k7_gui::Id editor);
std::optional<bool> load_empty_all_selected(k7_gui::GuiContext& ctx, k7_gui::Id editor);
// Takes "menu-select-all"; with focus, a changing input clears
// "empty-all-selected" and the taken flag sets it; without focus it is
// cleared. Returns whether it is now set.
bool update_empty_all_selected(k7_gui::GuiContext& ctx, k7_gui::Id editor, bool focused, bool changes);
// Whether this frame's input may change a selection: a cut, a paste, typed
// text, a key press other than Ctrl/Command with A or C, a primary press.
bool input_changes_selection(k7_gui::GuiContext& ctx);

// The context menu's body: "Copia", "Taglia", "Incolla", a separator and
// "Seleziona tutto".
void draft_context_menu(k7_gui::Region& region, k7_gui::Id editor, const k7_gui::Response& editor_response,
                        std::string_view text);

}  // namespace k7_composer_clipboard
