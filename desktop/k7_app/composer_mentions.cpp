/*
 * Runs the @-mention list in two passes over each frame: the key pass takes list keys out of the
 * input before the editor sees them, and the popup pass later draws the list and asks for
 * searches. Both derive the candidates afresh from the stored draft and the editor's cursor, and
 * share only the highlight and the dismissed token in the project's search state. A choice from
 * either pass ends in the same function, which rewrites the draft and the editor together.
 * Separately, a layouter colours the mentions, with a key that tells when its result may differ.
 */
#include "desktop/k7_app/composer_mentions.hpp"

#include "desktop/k7_file_icons/file_icons.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "desktop/k7_app/app.hpp"
#include "gui/k7_gui/access.hpp"
#include "gui/k7_gui/painter.hpp"
#include "gui/k7_gui/text_layout.hpp"
#include "gui/k7_gui/viewport_queries.hpp"
#include "imgui.h"
#include "imgui_internal.h"
#include "timeline/text_filters/text_filters.hpp"
#include "timeline/ui/icon/icon.hpp"
#include "timeline/ui/widgets/basic_widgets.hpp"
#include "timeline/ui/widgets/frames.hpp"
#include "timeline/ui/widgets/labels.hpp"
#include "timeline/ui/widgets/menus.hpp"
#include "timeline/ui/widgets/palette.hpp"
#include "timeline/ui/widgets/scroll_area.hpp"
#include "timeline/ui/widgets/spinner.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace k7_app {

using k7_composer::MentionEntry;
using k7_composer::MentionKind;
using k7_composer::MentionQuery;

// ===========================================================================
// [SECTION] The token and the candidates

std::optional<MentionQuery> draft_mention_query(k7_gui::GuiContext& ctx, App& app, std::string_view session_id,
                                                k7_gui::Id editor_id) {
  const k7_gui::TextEditorState* st = k7_gui::text_editor_state(ctx, editor_id);
  if (!st || st->core.has_selection()) return std::nullopt;
  const auto draft = app.drafts.find(session_id);
  // The text comes from the stored draft but the cursor from the editor, so the two must hold the
  // same text. That is why each change made here writes both. A session without an entry counts as
  // an empty draft.
  const std::string_view text = draft == app.drafts.end() ? std::string_view() : std::string_view(draft->second);
  return k7_composer::active_mention_query(text, st->core.cursor());
}

std::optional<MentionCandidates> composer_mention_candidates(k7_gui::GuiContext& ctx, App& app,
                                                             std::string_view session_id, k7_gui::Id editor_id) {
  auto query = draft_mention_query(ctx, app, session_id, editor_id);
  // The dismissed value is an optional byte offset: when unset it equals no start, so only the
  // token closed with Escape is hidden.
  if (!query || app.mention_search.dismissed == query->start) return std::nullopt;
  std::vector<MentionEntry> entries = k7_composer::mention_suggestions(app.mention_search, app.project_directory,
                                                                      query->query);
  // An empty result for typed text still counts as a list, so the popup can open, start the search
  // and show its progress.
  if (entries.empty() && query->query.empty()) return std::nullopt;
  return MentionCandidates{std::move(*query), std::move(entries)};
}

namespace {

// Joins with "/" unless the directory already ends in either separator: "/work/p" and "a b.txt"
// give "/work/p/a b.txt". An empty directory leaves the relative path as it is.
std::string join_project(std::string_view directory, std::string_view relative) {
  std::string out(directory);
  if (!out.empty() && out.back() != '/' && out.back() != '\\') out += '/';
  out += relative;
  return out;
}

// The path as the list shows and the draft writes it: a folder ends in "/".
std::string shown_path(const MentionEntry& entry) {
  std::string path = entry.name;
  if (entry.directory && !path.ends_with('/')) path += '/';
  return path;
}

// Emptied text removes the map entry instead of storing an empty string; readers here treat a
// missing entry as empty. Takes the text by value, so callers can move theirs in.
void store_draft(App& app, std::string_view session_id, std::string text) {
  if (text.empty()) app.drafts.erase(std::string(session_id));
  else app.drafts.insert_or_assign(std::string(session_id), std::move(text));
  app.mark_client_state_dirty(session_id);
}

// The editor takes the new text without counting it as an outside change
// (which would put the cursor at the end) and gets the cursor and focus.
void put_in_editor(k7_gui::GuiContext& ctx, k7_gui::Id editor_id, const std::string& text, std::size_t cursor) {
  if (k7_gui::TextEditorState* st = k7_gui::text_editor_state(ctx, editor_id)) {
    st->core.set_text(text);
    st->last_written = text;
    st->core.set_cursor(cursor, false);
  }
  ctx.take_focus(editor_id);
}

}  // namespace

// Works on a copy of the draft, so the early return for a refused attachment leaves both the
// stored text and the editor alone. On success the editor and the map receive the same text, and
// the highlight goes back to the first row for the next list.
void apply_mention_choice(k7_gui::GuiContext& ctx, App& app, std::string_view session_id, k7_gui::Id editor_id,
                          const MentionQuery& query, const MentionEntry& entry, bool chosen_with_tab) {
  const auto found = app.drafts.find(session_id);
  std::string draft = found == app.drafts.end() ? std::string() : found->second;
  std::size_t cursor = 0;
  if (k7_composer::is_single_token(entry.name)) {
    // A folder chosen with Tab gets no space, so the cursor stays on the token and typing can go
    // on inside that folder.
    const bool add_space = !entry.directory || !chosen_with_tab;
    cursor = k7_composer::insert_mention(draft, query, shown_path(entry), add_space);
  } else {
    // A path with white space cannot be written as a token: attach it. The
    // token goes only once the file is attached (or was already), so a
    // refused attachment loses nothing the user typed.
    const bool attached = app.attach_path(session_id, join_project(app.project_directory, entry.name));
    // A false result alone does not stop the choice; the token stays only when an attachment error
    // is set as well.
    if (!attached && app.attach_error) {
      ctx.take_focus(editor_id);
      return;
    }
    // Clamped to the draft because erase throws when its start lies past the end of the string.
    const std::size_t start = std::min(query.start, draft.size());
    const std::size_t end = std::clamp(query.end, start, draft.size());
    draft.erase(start, end - start);
    // Query offsets are bytes, while the editor's cursor counts characters. In "é @my" the token
    // starts at byte 3, since "é" takes two, but the cursor goes to character 2.
    cursor = text_filters::byte_to_char(draft, start);
  }
  // Must come before store_draft, which moves the text away.
  put_in_editor(ctx, editor_id, draft, cursor);
  store_draft(app, session_id, std::move(draft));
  app.mention_search.selected = 0;
  app.ui_trace.begin_action("mention", entry.name);
}

void mention_project_file(k7_gui::GuiContext& ctx, App& app, const std::string& session_id, k7_gui::Id editor_id) {
  // Creates the entry when the session has no draft yet. The reference is edited in place, so the
  // map already holds the new text when the editor gets it.
  std::string& draft = app.drafts[session_id];
  const std::size_t cursor = k7_composer::append_mention_start(draft);
  app.mark_client_state_dirty(session_id);
  // The editor may not have run yet (no state): it then starts from the
  // text with the cursor at its end.
  put_in_editor(ctx, editor_id, draft, cursor);
}

// ===========================================================================
// [SECTION] Keys

void composer_mention_keys(k7_gui::GuiContext& ctx, App& app, const std::string& session_id, k7_gui::Id editor_id) {
  // A Tab moves the focus before any layout runs; when the list takes that
  // Tab, the editor gets the focus back.
  const bool tabbed_away = ctx.focused() != editor_id && ctx.focused_before_tab() == editor_id;
  if (ctx.focused() != editor_id && !tabbed_away) return;
  const auto candidates = composer_mention_candidates(ctx, app, session_id, editor_id);
  if (!candidates) return;
  const bool has_entries = !candidates->entries.empty();
  if (tabbed_away) {
    if (!has_entries) return;  // an empty list leaves Tab its move
    ctx.take_focus(editor_id);
  }
  // Keys are first gathered into flags and acted on after the loop, so key repeats within one
  // frame move the highlight a single row.
  bool up = false, down = false, escape = false, enter = false, tab = false;
  for (k7_gui::FrameEvent& fe : ctx.events()) {
    const auto* k = std::get_if<k7_gui::KeyEvent>(&fe.event);
    if (fe.consumed || !k || !k->down || k->mods.ctrl || k->mods.super) continue;
    bool* flag = nullptr;
    switch (k->key) {
      case k7_gui::Key::Up: flag = &up; break;
      case k7_gui::Key::Down: flag = &down; break;
      case k7_gui::Key::Escape: flag = &escape; break;
      // With no rows, Enter and Tab get no flag and stay unconsumed for whoever reads the input
      // next, while the arrows and Escape are still taken.
      case k7_gui::Key::Enter:
      case k7_gui::Key::KeypadEnter: flag = has_entries ? &enter : nullptr; break;
      case k7_gui::Key::Tab: flag = has_entries ? &tab : nullptr; break;
      default: break;
    }
    if (!flag) continue;
    fe.consumed = true;
    *flag = true;
  }
  k7_composer::MentionSearch& search = app.mention_search;
  // Counting at least one row keeps the remainder below defined when the list is empty.
  const std::size_t n = std::max<std::size_t>(candidates->entries.size(), 1);
  // The stored highlight may lie past the end of a list that has shrunk since it was set.
  const std::size_t clamped = std::min(search.selected, n - 1);
  // Adding n before subtracting avoids unsigned wrap: with three rows, Up from row 0 gives (0 + 3
  // - 1) % 3 = 2, and Down from row 2 gives 0. Both start from the clamped row, so Down overwrites
  // Up.
  if (up) search.selected = (clamped + n - 1) % n;
  if (down) search.selected = (clamped + 1) % n;
  if (escape) search.dismissed = candidates->query.start;
  if ((enter || tab) && has_entries)
    apply_mention_choice(ctx, app, session_id, editor_id, candidates->query, candidates->entries[clamped], tab);
}

// ===========================================================================
// [SECTION] The list

namespace {

// The list's height and its scroll offset are computed from this value, so each row has to take up
// exactly this much.
constexpr float kRowHeight = 32.0f;

// Only "/" separates here. The caller strips trailing slashes first, as "src/ui/" would otherwise
// give an empty name instead of "ui".
std::string_view last_component(std::string_view path) {
  const std::size_t cut = path.find_last_of('/');
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// "src/ui/a.cpp" gives "src/ui"; a path without a slash has no parent and gives an empty view.
std::string_view parent_path(std::string_view path) {
  const std::size_t cut = path.find_last_of('/');
  return cut == std::string_view::npos ? std::string_view() : path.substr(0, cut);
}

}  // namespace

k7_gui::Response mention_picker_row(k7_gui::Region& region, bool selected, const MentionEntry& entry) {
  k7_gui::GuiContext& ctx = *region.ctx;
  const std::string path = shown_path(entry);
  const float width = std::max(region.available.x, 1.0f);
  // The id is built from the path and not the row number, so a row keeps its identity when new
  // search results move it.
  const k7_gui::Response r = k7_gui::allocate(ctx, "mention-row:" + path, {width, kRowHeight}, k7_gui::Sense::Click);
  k7_gui::report_mention_row(ctx, r.id, path, selected);
  // A row scrolled out of view has already taken its space and been reported; only the painting is
  // skipped.
  if (!r.visible) return r;
  const k7_gui::Painter& painter = k7_gui::Painter::current();
  const widgets::Palette p = widgets::palette();
  if (selected || r.pressed) painter.rect_filled(r.rect, 6.0f, widgets::overlay_strong_color());
  else if (r.hovered || r.has_focus) painter.rect_filled(r.rect, 6.0f, widgets::overlay_faint_color());
  if (r.has_focus) {
    // The ring lies 2 points outside the row, hence a radius of 8 around the row's 6.
    const k7_gui::Rect ring{r.rect.left - 2, r.rect.top - 2, r.rect.right + 2, r.rect.bottom + 2};
    painter.rect_stroke(ring, 8.0f, {1.5f, widgets::palette_accent_text(), k7_gui::StrokeKind::Middle});
  }
  const float mid = (r.rect.top + r.rect.bottom) * 0.5f;
  const k7_gui::Rect icon_rect{r.rect.left + 10, mid - 8, r.rect.left + 26, mid + 8};
  if (entry.directory) {
    icon::paint_icon(icon::Icon::Folder, painter, icon_rect, 16.0f, p.text_muted);
  } else {
    const k7_file_icons::FileTypeIcon picture = k7_file_icons::file_type_icon(*region.ctx, entry.name);
    painter.image(picture.texture, icon_rect, picture.uv, picture.tint);
  }
  // The name (a folder's with "/"), then 8 points on, the parent path.
  std::string_view trimmed = entry.name;
  while (trimmed.ends_with('/')) trimmed.remove_suffix(1);
  std::string name(last_component(trimmed));
  if (entry.directory) name += '/';
  const auto name_galley =
      k7_gui::layout_text_galley(ctx, k7_text_job::styled_text_job(std::string_view(name), 13.0f, 440.0f, p.text));
  float x = icon_rect.right + 10;
  painter.galley(ctx, {x, mid - name_galley->size.y * 0.5f}, *name_galley);
  x += name_galley->size.x + 8;
  const std::string_view parent = parent_path(trimmed);
  // The parent path is left out when the name already fills the row, and is otherwise cut at the
  // row's edge.
  if (!parent.empty() && x < r.rect.right) {
    const auto parent_galley =
        k7_gui::layout_text_galley(ctx, k7_text_job::styled_text_job(parent, 12.0f, 440.0f, p.text_muted));
    painter.galley(ctx, {x, mid - parent_galley->size.y * 0.5f}, *parent_galley, {.clip = r.rect});
  }
  return r;
}

std::optional<MentionEntry> mention_list(k7_gui::Region& region, float width, const std::vector<MentionEntry>& entries,
                                         std::size_t& selected, bool settled, bool scroll_to_selected) {
  k7_gui::GuiContext& ctx = *region.ctx;
  const float inner_width = std::max(width - 12.0f, 1.0f);
  ImGui::PushItemWidth(inner_width);
  auto spacing = widgets::compact_item_spacing(region);
  std::optional<MentionEntry> chosen;
  if (entries.empty()) {
    ImGui::Dummy({inner_width, 8.0f});
    k7_gui::Region line = k7_gui::current_region(ctx);
    line.available.x = inner_width;
    if (settled) {
      widgets::hint_text(line, "No matching files or folders");
    } else {
      widgets::spinner(line);
      ImGui::SameLine(0, 6);
      k7_gui::Region rest = k7_gui::current_region(ctx);
      widgets::hint_text(rest, "Searching project…");
    }
    // This early return needs its own pop to balance the item width pushed above.
    ImGui::PopItemWidth();
    return chosen;
  }
  // Hovering changes the highlight only in frames where the pointer moved. Otherwise a resting
  // pointer would take it back after each arrow key, or when rows scroll beneath it.
  bool pointer_moved = false;
  for (const k7_gui::FrameEvent& fe : ctx.events())
    if (std::holds_alternative<k7_gui::PointerMoveEvent>(fe.event)) pointer_moved = true;
  // The popup sizes itself to its content, so the area is given its height:
  // the rows, at most the kit's popup height for the screen.
  widgets::ScrollAreaOptions options;
  options.max_size = widgets::popup_max_height(ImGui::GetMainViewport()->Size.y);
  const float content = static_cast<float>(entries.size()) * kRowHeight;
  const float visible = std::min(content, options.max_size);
  options.min_scrolled_size = {inner_width, visible};
  if (scroll_to_selected) {
    // Puts the middle of the highlighted row in the middle of the visible part. With 320 visible,
    // row 9 has its middle at 304, so the offset is 144; row 1 would give -112 and is held at 0.
    options.scroll_to = std::max(0.0f, (static_cast<float>(selected) + 0.5f) * kRowHeight - visible * 0.5f);
  }
  k7_gui::Region outer = k7_gui::current_region(ctx);
  outer.available.x = inner_width;
  widgets::scroll_area(outer, "k7-mention-rows", options, [&](k7_gui::Region& inner) {
    auto rows_spacing = widgets::ItemSpacingScope();
    // Any gap between rows would make the content taller than the height computed from the row
    // count.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {0.0f, 0.0f});
    for (std::size_t i = 0; i < entries.size(); ++i) {
      k7_gui::Region row = k7_gui::current_region(*inner.ctx);
      row.available.x = inner_width;
      const k7_gui::Response r = mention_picker_row(row, i == selected, entries[i]);
      // The row is already painted at this point, so the moved highlight shows in the next frame.
      if (pointer_moved && r.hovered) selected = i;
      if (r.clicked) chosen = entries[i];
    }
    ImGui::PopStyleVar();
  });
  k7_gui::Region sep = k7_gui::current_region(ctx);
  sep.available.x = inner_width;
  widgets::separator_line(sep);
  ImGui::Dummy({inner_width, 8.0f});
  k7_gui::Region hint = k7_gui::current_region(ctx);
  hint.available.x = inner_width;
  widgets::hint_text(hint, kMentionHint);
  ImGui::Dummy({inner_width, 2.0f});
  ImGui::PopItemWidth();
  return chosen;
}

// The steps depend on their order: the dismissed token is forgotten before any return for lack of
// candidates, the highlight is brought into range before the list reads it, and a clicked entry is
// applied only after the window has ended.
void composer_mention_popup(k7_gui::GuiContext& ctx, App& app, const std::string& session_id, k7_gui::Id editor_id,
                            k7_gui::Rect card) {
  if (ctx.focused() != editor_id) return;
  // Presses the mention keys took count too (they stay in the list, consumed).
  bool arrows = false;
  for (const k7_gui::FrameEvent& fe : ctx.events())
    if (const auto* k = std::get_if<k7_gui::KeyEvent>(&fe.event);
        k && k->down && (k->key == k7_gui::Key::Up || k->key == k7_gui::Key::Down))
      arrows = true;
  k7_composer::MentionSearch& search = app.mention_search;
  const auto query = draft_mention_query(ctx, app, session_id, editor_id);
  // Also runs when no token is left. After Escape on a token at byte 4, deleting it clears the
  // mark, so a new "@" typed at byte 4 opens the list again.
  if (search.dismissed && (!query || query->start != *search.dismissed)) search.dismissed.reset();
  auto candidates = composer_mention_candidates(ctx, app, session_id, editor_id);
  if (!candidates) return;
  const std::string& directory = app.project_directory;
  const std::string& typed = candidates->query.query;
  if (!app.benchmark) {
    const k7_composer::MentionSearchStep step =
        k7_composer::mention_search_request(search, directory, typed, app.now());
    if (step.kind == k7_composer::MentionSearchStep::Kind::send) {
      // Straight on the channel: a closed one drops the search quietly (the
      // pair stays in flight; the worker is gone).
      (void)app.command_sender.send(EngineCommand{EngineCommand::FindFiles{directory, typed}});
    } else if (step.kind == k7_composer::MentionSearchStep::Kind::wait) {
      // Without input no further frame might come, so one is requested for the moment the delay
      // has run out.
      ctx.repaint()->request_after(std::chrono::duration<double>(step.wait).count(), "mention search");
    }
  }
  const std::size_t n = std::max<std::size_t>(candidates->entries.size(), 1);
  // Unlike the key pass, which clamps a local copy, this corrects the stored highlight.
  search.selected = std::min(search.selected, n - 1);
  const bool settled = k7_composer::mention_search_settled(search, directory, typed);

  k7_gui::Region screen = k7_gui::current_region(ctx);
  const float width = widgets::fit_available_width(screen, {std::min(card.width(), 480.0f), 0}).x;
  // The session id in the name gives each session its own ImGui window, and so its own remembered
  // size.
  const std::string name = "##k7-mentions" + std::string(session_id);
  // The kit's popup rule by the card (above it while the composer sits at
  // the window's bottom), from the list's size in the last frame.
  const ImGuiWindow* last = ImGui::FindWindowByName(name.c_str());
  // In the first frame there is no window yet, so the list is placed as if it had no height; the
  // next frame uses the real one.
  const float height = last ? last->Size.y : 0.0f;
  const widgets::PopupPlace place = widgets::place_popup(card, {width, height}, widgets::popup_bounds(ctx), 6.0f);
  ImGui::SetNextWindowPos({place.pos.x, place.pos.y}, ImGuiCond_Always);
  // Pins the width and leaves the height free, so automatic resizing follows the rows.
  ImGui::SetNextWindowSizeConstraints({width, 0.0f}, {width, 100000.0f});
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  // Begin reads the padding and border size, so both styles can be popped right after it. The
  // flags keep the window from taking ImGui's focus when it appears.
  ImGui::Begin(name.c_str(), nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav |
                   ImGuiWindowFlags_AlwaysAutoResize);
  ImGui::PopStyleVar(2);
  // The window does not take the focus on appearing, so it is raised explicitly to be drawn over
  // the composer; this changes the drawing order, not the focus.
  ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
  std::optional<MentionEntry> clicked;
  {
    // The braces end the frame's scope before ImGui::End, while its window is still the current
    // one.
    widgets::FrameScope frame(widgets::menu_frame(), width);
    k7_gui::Region body = k7_gui::current_region(ctx);
    clicked = mention_list(body, width, candidates->entries, search.selected, settled, arrows);
  }
  ImGui::End();
  // A press on a row focuses it; the typing goes on in the editor.
  if (ctx.focused() != editor_id) ctx.take_focus(editor_id);
  // A click counts like Enter, not Tab: a chosen folder is followed by a space.
  if (clicked) apply_mention_choice(ctx, app, session_id, editor_id, candidates->query, *clicked, false);
}

// ===========================================================================
// [SECTION] The editor's layouter

namespace {

struct SpanColors {
  k7_gui::Color background, text;
};

// Any kind other than folder takes the file colours.
SpanColors span_colors(MentionKind kind, bool dark) {
  using k7_gui::Color;
  if (kind == MentionKind::folder)
    return dark ? SpanColors{Color::from_rgb(0x5C, 0x44, 0x1E), Color::from_rgb(0xFA, 0xD0, 0x96)}
                : SpanColors{Color::from_rgb(0xF2, 0xE8, 0xD5), Color::from_rgb(0x75, 0x53, 0x1C)};
  return dark ? SpanColors{Color::from_rgb(0x26, 0x36, 0x66), Color::from_rgb(0xB2, 0xC8, 0xFF)}
              : SpanColors{Color::from_rgb(0xE2, 0xE9, 0xF6), Color::from_rgb(0x34, 0x54, 0xA5)};
}

}  // namespace

// Cuts the paragraph into sections that cover it without gaps. For "see @a.txt ok" with a span
// from 4 to 10 they are 0–4 plain, 4–10 coloured and 10–13 plain. The spans must come in ascending
// order without overlap, since each plain piece starts where the last span ended.
k7_text_job::TextJob draft_layout_job(std::string_view text, float wrap_width,
                                      const std::vector<k7_composer::MentionSpan>& spans, bool dark) {
  k7_text_job::TextFormat plain;
  plain.family = k7_text_job::FontFamily::proportional();
  plain.size = 13.0f;
  plain.weight = 440.0f;  // the editor's weight; the colour is the editor's (placeholder)
  k7_text_job::TextJob job;
  job.text = std::string(text);
  job.wrap.max_width = wrap_width;
  std::size_t at = 0;
  for (const k7_composer::MentionSpan& s : spans) {
    if (s.start > at) job.sections.push_back({at, s.start, 0.0f, plain});
    k7_text_job::TextFormat span = plain;
    const SpanColors c = span_colors(s.kind, dark);
    span.color = c.text;
    span.background = c.background;
    job.sections.push_back({s.start, s.end, 0.0f, span});
    at = s.end;
  }
  // Empty text still gets one section, so the job always carries a format.
  if (at < text.size() || job.sections.empty()) job.sections.push_back({at, text.size(), 0.0f, plain});
  return job;
}

void refresh_mention_kinds(App& app) { app.mention_kinds.refresh(app.project_directory, app.now()); }

k7_gui::TextLayouter draft_layouter(App& app, const std::string&) {
  // Holds the App by reference, so it must not outlive it. The spans are found per paragraph,
  // which makes their offsets match the text being laid out.
  return [&app](k7_gui::GuiContext& ctx, std::string_view paragraph, float wrap_width) {
    const auto spans = k7_composer::mention_spans(app.mention_kinds, app.project_directory, paragraph);
    return k7_gui::layout_text_galley(ctx, draft_layout_job(paragraph, wrap_width, spans, widgets::palette().dark));
  };
}

// Whatever the layouter reads beyond its arguments must go into this key, or a kept layout would
// show old colours. The palette takes the lowest bit before the project's hash is mixed in:
// generation 5 gives 10 in light and 11 in dark.
std::uint64_t draft_layout_key(App& app) {
  std::uint64_t key = app.mention_kinds.generation() * 2 + (widgets::palette().dark ? 1 : 0);
  key ^= std::hash<std::string>{}(app.project_directory) * 0x9E3779B97F4A7C15ull;
  return key;
}

}  // namespace k7_app
