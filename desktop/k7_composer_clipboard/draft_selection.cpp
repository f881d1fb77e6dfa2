/*
 * Decides whether a draft counts as wholly selected, so that its attachments go along with a copy,
 * and keeps the selection that the context menu's actions work on. Nothing is held in variables
 * here: each step leaves a value in GUI memory under an id made from the editor's, and a later
 * step, often in the next frame, reads or takes it. A menu click becomes a stored request that
 * run_menu_request in draft_clipboard.cpp takes before the editor runs. A select all leaves a mark
 * that update_empty_all_selected turns into a lasting flag.
 */
#include "desktop/k7_composer_clipboard/draft_selection.hpp"

#include <algorithm>

#include "gui/k7_gui/painter.hpp"
#include "gui/k7_gui/text_editor.hpp"
#include "imgui.h"
#include "timeline/ui/widgets/basic_widgets.hpp"
#include "timeline/ui/widgets/frames.hpp"
#include "timeline/ui/widgets/menus.hpp"
#include "timeline/ui/widgets/style.hpp"
#include "timeline/ui/widgets/tooltip.hpp"

namespace k7_composer_clipboard {

using k7_gui::GuiContext;
using k7_gui::Id;

namespace {

// run_menu_request in draft_clipboard.cpp spells this suffix out again, so the two must change
// together.
Id menu_select_all_id(Id editor) { return editor.with("menu-select-all"); }
Id deferred_select_all_id(Id editor) { return editor.with("deferred-select-all"); }
Id empty_all_selected_id(Id editor) { return editor.with("empty-all-selected"); }
Id menu_selection_id(Id editor) { return editor.with("menu-selection"); }
Id clipboard_menu_id(Id editor) { return editor.with("clipboard-menu"); }

// Characters (code points) of valid UTF-8 text: every byte that does not
// continue a sequence starts one.
std::size_t char_count(std::string_view text) {
  // For "perché" the seven bytes give 6: in é (C3 A9), C3 masks to C0 and counts, A9 masks to 80
  // and does not.
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The editor's selection as its state holds it; none without a selection
// or without a state.
std::optional<SelectionRange> current_range(GuiContext& ctx, Id editor) {
  const k7_gui::TextEditorState* st = k7_gui::text_editor_state(ctx, editor);
  if (!st || !st->core.has_selection()) return std::nullopt;
  return SelectionRange{st->core.selection_start(), st->core.cursor()};
}

// An entry is written even with nothing selected. Its empty range makes run_menu_request collapse
// the selection at the cursor, undoing one that the clicks may have made.
void remember(GuiContext& ctx, Id editor) {
  ctx.memory().put(menu_selection_id(editor),
                   MenuSelection{current_range(ctx, editor), load_empty_all_selected(ctx, editor).value_or(false)});
}

bool inside(k7_gui::Vec2 p, k7_gui::Rect r) { return p.x >= r.left && p.x <= r.right && p.y >= r.top && p.y <= r.bottom; }

bool secondary_pressed(GuiContext& ctx) {
  for (const k7_gui::FrameEvent& fe : ctx.events())
    if (const auto* b = std::get_if<k7_gui::PointerButtonEvent>(&fe.event);
        b && b->down && b->button == k7_gui::PointerButton::Secondary)
      return true;
  return false;
}

}  // namespace

void select_all_text(GuiContext& ctx, Id editor, std::string_view text) {
  k7_gui::TextEditorState& st = k7_gui::text_editor_state_or_new(ctx, editor, text);
  // With an empty text this is the range 0 to 0, which is no selection at all; the mark stored
  // next is what records the select all then.
  st.core.select_range(0, char_count(text));
  ctx.memory().put(menu_select_all_id(editor), true);
  ctx.take_focus(editor);
  ctx.repaint()->request_now("select all");
}

void remember_menu_selection(GuiContext& ctx, Id editor, std::string_view text) {
  if (secondary_pressed(ctx)) {
    // The editor has not run yet in this frame, so its place on screen comes from its previous
    // response.
    const std::optional<k7_gui::Response> last = ctx.previous_response(editor);
    const std::optional<k7_gui::Vec2> at = ctx.pointer();
    if (last && at && inside(*at, last->rect)) remember(ctx, editor);
  }
  // Checked after the secondary press, which is remembered for an unfocused editor too.
  if (ctx.focused() != editor) return;
  bool select_all = false;
  for (k7_gui::FrameEvent& fe : ctx.events()) {
    const auto* k = std::get_if<k7_gui::KeyEvent>(&fe.event);
    if (fe.consumed || !k || !k->down || k->key != k7_gui::Key::A) continue;
    if (!(k->mods.ctrl || k->mods.super) || k->mods.alt || k->mods.shift) continue;
    fe.consumed = true;
    select_all = true;
  }
  if (select_all) select_all_text(ctx, editor, text);
}

void apply_deferred_select_all(k7_gui::Region& region, const k7_gui::Response& editor, std::string_view text) {
  GuiContext& ctx = *region.ctx;
  // Must come before the menu below: its "Seleziona tutto" stores this flag again, and the take
  // would otherwise use it up in the same frame.
  if (ctx.memory().take<bool>(deferred_select_all_id(editor.id)).value_or(false))
    select_all_text(ctx, editor.id, text);
  const bool secondary_click = editor.visible && editor.hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Right);
  // The editor has already handled this click and may have moved the selection, so an entry stored
  // earlier is not overwritten.
  if (secondary_click && !ctx.memory().contains(menu_selection_id(editor.id))) remember(ctx, editor.id);
  const float width = widgets::fit_available_width(region, {200.0f, 0.0f}).x;
  widgets::context_menu(region, editor, width,
                        [&](k7_gui::Region& body) { draft_context_menu(body, editor.id, editor, text); });
}

bool input_changes_selection(GuiContext& ctx) {
  for (const k7_gui::FrameEvent& fe : ctx.events()) {
    const k7_gui::InputEvent& e = fe.event;
    if (std::holds_alternative<k7_gui::CutEvent>(e) || std::holds_alternative<k7_gui::PasteEvent>(e) ||
        std::holds_alternative<k7_gui::TextEvent>(e))
      return true;
    if (const auto* k = std::get_if<k7_gui::KeyEvent>(&e); k && k->down) {
      const bool command = k->mods.ctrl || k->mods.super;
      // Ctrl+C and Ctrl+A keep an empty draft selected, so it can be copied with its attachments;
      // Ctrl+X, an arrow key or a plain A count as a change.
      if (!(command && (k->key == k7_gui::Key::A || k->key == k7_gui::Key::C))) return true;
    }
    if (const auto* b = std::get_if<k7_gui::PointerButtonEvent>(&e);
        b && b->down && b->button == k7_gui::PointerButton::Primary)
      return true;
  }
  return false;
}

std::optional<MenuSelection> load_menu_selection(GuiContext& ctx, Id editor) {
  return ctx.memory().get<MenuSelection>(menu_selection_id(editor));
}

std::optional<bool> load_empty_all_selected(GuiContext& ctx, Id editor) {
  return ctx.memory().get<bool>(empty_all_selected_id(editor));
}

bool update_empty_all_selected(GuiContext& ctx, Id editor, bool focused, bool changes) {
  // Taken before focus is looked at, so a mark left while the editor has no focus is dropped
  // rather than applied later.
  const bool requested = ctx.memory().take<bool>(menu_select_all_id(editor)).value_or(false);
  const Id flag = empty_all_selected_id(editor);
  if (focused) {
    // Clearing comes before setting, so a select all wins over a change in the same frame.
    // "Taglia" on a selected empty draft brings both a cut event and the mark, and the flag ends
    // up set.
    if (changes) ctx.memory().remove(flag);
    if (requested) ctx.memory().put(flag, true);
  } else {
    ctx.memory().remove(flag);
  }
  return load_empty_all_selected(ctx, editor).value_or(false);
}

bool all_text_selected(GuiContext& ctx, Id editor, std::string_view text) {
  const bool focused = ctx.focused() == editor;
  // Runs before the early returns because it also takes the mark and clears the flag. A second
  // call in a frame with both a mark and a change would find the mark gone, clear the flag and
  // answer false for an empty draft.
  const bool flag = update_empty_all_selected(ctx, editor, focused, input_changes_selection(ctx));
  if (!focused) return false;
  if (text.empty()) return flag;
  const k7_gui::TextEditorState* st = k7_gui::text_editor_state(ctx, editor);
  if (!st || !st->core.has_selection()) return false;
  const std::size_t a = st->core.selection_start(), b = st->core.selection_end();
  // A six-character text matches with ends 0 and 6 in either order, so a selection made backwards
  // counts too.
  return std::min(a, b) == 0 && std::max(a, b) == char_count(text);
}

k7_gui::Response attachment_chip(k7_gui::Region& region, widgets::ButtonSpec look, bool included) {
  // Overwrites whatever selected state the caller put in the look.
  look.selected = included;
  const k7_gui::Response r = widgets::button(region, look);
  if (included && r.visible) {
    const widgets::StrokeStyle& stroke = widgets::current_style(*region.ctx).visuals.selection_stroke;
    k7_gui::Painter::current().rect_stroke(r.rect, 6.0f, {stroke.width, stroke.color, k7_gui::StrokeKind::Inside});
    widgets::hover_tooltip(region, r, "Allegato selezionato · incluso nella copia");
  }
  return r;
}

void request_clipboard_action(GuiContext& ctx, Id editor, ClipboardAction action) {
  // Uses the remembered selection, not the current one, which the click on the menu may have
  // moved.
  ctx.memory().put(clipboard_menu_id(editor), ClipboardMenuRequest{load_menu_selection(ctx, editor), action});
}

std::optional<ClipboardMenuRequest> take_clipboard_request(GuiContext& ctx, Id editor) {
  return ctx.memory().take<ClipboardMenuRequest>(clipboard_menu_id(editor));
}

void draft_context_menu(k7_gui::Region& region, Id editor, const k7_gui::Response& editor_response,
                        std::string_view text) {
  (void)editor_response;
  GuiContext& ctx = *region.ctx;
  const widgets::ItemSpacingScope spacing = widgets::compact_item_spacing(region);
  static constexpr std::pair<std::string_view, ClipboardAction> kItems[] = {
      {"Copia", ClipboardAction::Copy}, {"Taglia", ClipboardAction::Cut}, {"Incolla", ClipboardAction::Paste}};
  for (const auto& [label, action] : kItems) {
    if (!widgets::menu_item(region, label, std::nullopt).clicked) continue;
    // Carried out on the next frame, before the editor, which then handles
    // the event as if its shortcut had been pressed.
    request_clipboard_action(ctx, editor, action);
    // handle_draft_clipboard returns early without focus, so a menu paste would otherwise lose the
    // draft's attachments.
    ctx.take_focus(editor);
    ctx.repaint()->request_now("draft menu");
  }
  widgets::separator_line(region);
  if (widgets::menu_item(region, "Seleziona tutto", std::nullopt).clicked) {
    select_all_text(ctx, editor, text);
    // Selects again after the editor's next run, so that what the editor does with the selection
    // in between does not last.
    ctx.memory().put(deferred_select_all_id(editor), true);
  }
}

}  // namespace k7_composer_clipboard
