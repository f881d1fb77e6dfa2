/*
 * Draws the project search and turns its input into requests, without running a search or opening
 * a file itself. In each frame the fields and toggles edit the shared SearchState, state.step()
 * turns those edits into requests for the caller, and the status line, error and rows are then
 * read from the same state. search_rows() flattens the results into a list of indices so that the
 * clipper can draw just the visible part. A clicked result goes back to the caller, while a
 * header's click changes the folded set after the list is drawn.
 */
#include "desktop/k7_files/search_panel.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "desktop/k7_files/row_paint.hpp"
#include "desktop/k7_search/results.hpp"
#include "gui/k7_gui/access.hpp"
#include "gui/k7_gui/line_editor.hpp"
#include "gui/k7_gui/painter.hpp"
#include "imgui.h"
#include "timeline/ui/icon/icon.hpp"
#include "timeline/ui/widgets/frames.hpp"
#include "timeline/ui/widgets/labels.hpp"
#include "timeline/ui/widgets/palette.hpp"
#include "timeline/ui/widgets/scroll_area.hpp"
#include "timeline/ui/widgets/spinner.hpp"
#include "timeline/ui/widgets/style.hpp"
#include "timeline/ui/widgets/tooltip.hpp"

namespace k7_files {

namespace {

// Must match the height given to the clipper, like the tree's row height.
constexpr float kResultRowHeight = 22.0f;

// Moves the cursor without submitting an item, so no item spacing is added to the distance.
void space(float points) { ImGui::SetCursorScreenPos({ImGui::GetCursorScreenPos().x, ImGui::GetCursorScreenPos().y + points}); }

// Looks at the frame's events without regard to focus; the caller combines the result with each
// field's has_focus.
bool enter_pressed(k7_gui::GuiContext& ctx) {
  for (const k7_gui::FrameEvent& e : ctx.events()) {
    const auto* k = std::get_if<k7_gui::KeyEvent>(&e.event);
    if (k && k->down && (k->key == k7_gui::Key::Enter || k->key == k7_gui::Key::KeypadEnter)) return true;
  }
  return false;
}

// A single-line field of the query row; its hint in the muted colour.
k7_gui::Response search_field(k7_gui::GuiContext& ctx, const char* id, std::string& buffer, std::string_view hint,
                              float size, float width) {
  k7_gui::LineEditStyle style;
  style.hint = k7_text_job::styled_text_job(hint, size, 440.0f, widgets::palette_text_muted());
  style.font = k7_text_job::FontId{size, k7_text_job::FontFamily::proportional()};
  style.text_color = widgets::palette_text();
  style.cursor = widgets::palette_text();
  // The width never falls below 40, so in a very narrow panel the field runs past its share of the
  // row and doesn't vanish.
  style.size = {std::max(width, 40.0f), 22.0f};
  // The hint doubles as the field's accessible label.
  style.label = std::string(hint);
  return k7_gui::line_edit(ctx, id, buffer, style);
}

// One of the query row's toggles: 24 x 24, "Aa", "ab" or ".*".
bool toggle_button(k7_gui::Region& region, const char* label, const char* tip, bool& on) {
  k7_gui::GuiContext& ctx = *region.ctx;
  // The label is also the id, so two toggles in one window need different labels.
  const k7_gui::Response r = k7_gui::allocate(ctx, label, {24, 24}, k7_gui::Sense::Click);
  k7_gui::report(ctx, r, [&] { return k7_gui::WidgetInfo{k7_gui::Role::Button, true, label, on}; });
  if (r.visible) {
    const k7_gui::Painter p = k7_gui::Painter::current();
    if (on) p.rect_filled(r.rect, 4, widgets::overlay_strong_color());
    else if (r.hovered) p.rect_filled(r.rect, 4, widgets::overlay_faint_color());
    const auto g = k7_gui::layout_text_galley(
        ctx, k7_text_job::styled_text_job(std::string_view(label), 12.0f, 440.0f,
                                          on || r.hovered ? widgets::palette_text() : widgets::palette_text_muted()));
    p.galley(ctx, {(r.rect.left + r.rect.right - g->size.x) * 0.5f, (r.rect.top + r.rect.bottom - g->size.y) * 0.5f}, *g);
  }
  widgets::hover_tooltip(region, r, tip);
  // Flipped after painting, so the new look appears with the next frame. The return value says
  // that a click happened, not whether the option is on.
  if (r.clicked) on = !on;
  return r.clicked;
}

// The path label: the name at 12.5 pt, then its folder at 11.5 pt muted.
k7_text_job::TextJob path_label(std::string_view path) {
  // Either slash separates, and the last one counts: "src/ui/theme.css" is cut at 6 into the name
  // "theme.css" and the folder "src/ui".
  const std::size_t cut = path.find_last_of("/\\");
  const std::string_view name = cut == std::string_view::npos ? path : path.substr(cut + 1);
  k7_text_job::TextJob job = k7_text_job::styled_text_job(name, 12.5f, 440.0f, widgets::palette_text());
  // A path whose only slash is its first character has no folder text to add.
  if (cut != std::string_view::npos && cut > 0) {
    // Copied from the name's format so that the folder keeps its font and weight and differs in
    // size and colour alone.
    k7_text_job::TextFormat folder = job.sections.format(0);
    folder.size = 11.5f;
    folder.color = widgets::palette_text_muted();
    job.append(path.substr(0, cut), 6.0f, folder);
  }
  return job;
}

k7_text_job::TextJob snippet_job(const k7_engine::GrepMatch& m) {
  const k7_search::Snippet s = k7_search::match_snippet(m.text, m.submatches);
  k7_text_job::TextJob job = k7_text_job::styled_text_job(std::string_view(s.ellipsis ? "…" : ""), 12.5f, 440.0f,
                                                          widgets::palette_text_secondary());
  k7_text_job::TextFormat plain = job.sections.format(0);
  // Highlighted pieces change colour and background but not the font, so a line is spaced the same
  // with or without them.
  k7_text_job::TextFormat lit = plain;
  lit.background = widgets::match_highlight_fill();
  lit.color = widgets::match_highlight_text();
  for (const k7_search::SnippetPiece& piece : s.pieces) job.append(piece.text, 0.0f, piece.highlight ? lit : plain);
  return job;
}

}  // namespace

// Row indices point into the state's own lists, so the rows are valid only until the state
// changes. For matches in a, a, b the result is caption, header (0, count 2), match 0, match 1,
// header (2, count 1), match 2. With a folded, matches 0 and 1 drop out while the header keeps its
// count.
std::vector<SearchRow> search_rows(const k7_search::SearchState& state, std::string_view directory) {
  std::vector<SearchRow> rows;
  // Without a usable query there are no rows, even if earlier results are still held.
  if (!state.wanted_query(directory)) return rows;
  if (const auto* files = state.shown_files(directory)) {
    // A caption's index picks its text: 0 for "Files", 1 for "Matches".
    rows.push_back({SearchRow::Kind::Caption, 0, 0});
    for (std::size_t i = 0; i < files->size(); ++i) rows.push_back({SearchRow::Kind::File, i, 0});
  }
  const k7_search::GrepResults* results = state.shown_results(directory);
  // With no results, an error or zero matches, the list ends after the file rows and has no
  // "Matches" caption.
  if (!results || !results->outcome || results->outcome->matches.empty()) return rows;
  const auto& matches = results->outcome->matches;
  rows.push_back({SearchRow::Kind::Caption, 1, 0});
  for (std::size_t i = 0; i < matches.size();) {
    // Finds the end of the run of equal paths. The match at i equals itself, so end passes i and
    // the loop moves on. Only neighbours are joined: a path that came back later would get a
    // second header.
    std::size_t end = i;
    while (end < matches.size() && matches[end].path == matches[i].path) ++end;
    rows.push_back({SearchRow::Kind::FileHeader, i, end - i});
    if (!state.collapsed.contains(matches[i].path))
      for (std::size_t k = i; k < end; ++k) rows.push_back({SearchRow::Kind::Match, k, 0});
    i = end;
  }
  return rows;
}

SearchPanelOutput show_search_results(k7_gui::Region& region, k7_search::SearchState& state, std::string_view directory,
                                      bool& focus_query, k7_search::Instant now) {
  k7_gui::GuiContext& ctx = *region.ctx;
  SearchPanelOutput out;
  k7_search::SearchEdits edits;
  // Read once and shared by both fields; whichever has focus claims it.
  const bool enter = enter_pressed(ctx);
  const k7_gui::Color muted = widgets::palette_text_muted();

  // 1-2. The query row.
  space(8);
  widgets::FramePreset frame = widgets::list_frame();
  frame.inner_margin = {8, 3, 2, 2};
  {
    widgets::FrameScope scope(frame);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {2.0f, 0.0f});
    const ImVec2 at = ImGui::GetCursorScreenPos();
    icon::paint_icon(icon::Icon::Search, k7_gui::Painter::current(), {at.x + 1, at.y + 6, at.x + 15, at.y + 20}, 14, muted);
    ImGui::Dummy({16, 26});
    ImGui::SameLine(0, 2 + 4);
    // The 82 points hold three 24-point toggles with a 2-point gap before each, 78 in all, and 4
    // to spare. With 300 available the field gets 218.
    const float field_width = ImGui::GetContentRegionAvail().x - 82;
    // Centres the 22-point field in the 26-point row; the 24-point toggles below need an offset of
    // 1.
    ImGui::SetCursorScreenPos({ImGui::GetCursorScreenPos().x, at.y + 2});
    const k7_gui::Response q = search_field(ctx, "k7-search-query", state.query, "Search in project", 13, field_width);
    // The field's id is known only after it has been drawn. Clearing the flag makes this a single
    // grab; left set, it would pull focus back to the query in every frame.
    if (focus_query) {
      ctx.take_focus(q.id);
      focus_query = false;
    }
    edits.text_changed = q.changed;
    edits.enter = enter && q.has_focus;
    ImGui::SameLine(0, 2);
    ImGui::SetCursorScreenPos({ImGui::GetCursorScreenPos().x, at.y + 1});
    // The compound form evaluates its right side each time. A short-circuiting || would leave the
    // remaining toggles undrawn in the frame of a click.
    edits.toggled |= toggle_button(region, "Aa", "Match case (otherwise smart case)", state.match_case);
    ImGui::SameLine(0, 2);
    edits.toggled |= toggle_button(region, "ab", "Whole word", state.match_word);
    ImGui::SameLine(0, 2);
    edits.toggled |= toggle_button(region, ".*", "Regular expression", state.regex);
    ImGui::PopStyleVar();
  }
  // 3-4. The include row.
  space(4);
  {
    widgets::FrameScope scope(frame);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    icon::paint_icon(icon::Icon::File, k7_gui::Painter::current(), {at.x + 1, at.y + 6, at.x + 15, at.y + 20}, 14, muted);
    ImGui::Dummy({16, 26});
    ImGui::SameLine(0, 2 + 4);
    ImGui::SetCursorScreenPos({ImGui::GetCursorScreenPos().x, at.y + 2});
    const k7_gui::Response inc = search_field(ctx, "k7-search-include", state.include,
                                              "Files to include, e.g. *.rs, src/**", 12,
                                              ImGui::GetContentRegionAvail().x - 2);
    edits.text_changed |= inc.changed;
    edits.enter |= enter && inc.has_focus;
  }

  // 5. The requests.
  k7_search::SearchStep step = state.step(directory, now, edits);
  out.requests = std::move(step.requests);
  // With no input nothing else would bring a new frame, and the delayed request would wait for the
  // next mouse move or key.
  if (step.repaint_after)
    ctx.repaint()->request_after(std::chrono::duration<double>(*step.repaint_after).count(), "search debounce");

  // 6-7. The status line.
  space(6);
  const k7_search::GrepResults* results = state.shown_results(directory);
  const std::optional<k7_search::GrepQuery> wanted = state.wanted_query(directory);
  if (state.searching(directory)) {
    ImGui::BeginGroup();
    widgets::spinner(region);
    ImGui::SameLine(0, 6);
    widgets::muted_caption(region, std::string_view("Searching…"));
    ImGui::EndGroup();
  } else {
    std::string status;
    if (!wanted) status = "Type 2+ characters · uppercase matches case";
    else if (results && results->outcome && results->query == *wanted)
      status = k7_search::search_summary(results->outcome->matches.size(),
                                         k7_search::distinct_files(results->outcome->matches), results->outcome->truncated);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    if (!status.empty()) k7_gui::Painter::current().text(ctx, {at.x, at.y}, status, muted, 12, 440);
    // Takes up the line even when the status is empty, so the rows beneath don't jump.
    ImGui::Dummy({1, 16});
  }

  // 8. An engine error, whatever the query.
  if (results && !results->outcome) {
    space(4);
    widgets::tone_row(region, widgets::Tone::Danger, [&](k7_gui::Region& row, widgets::Tone tone, k7_gui::Color text) {
      widgets::tone_note(row, tone, text, results->outcome.error());
    });
  }

  // 9-10. The rows, only the visible ones laid out.
  const std::vector<SearchRow> rows = search_rows(state, directory);
  space(4);
  // Holds a copy of the path; the folded set stays unchanged while rows are being drawn from it.
  std::optional<std::string> toggle;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {ImGui::GetStyle().ItemSpacing.x, 0.0f});
  widgets::ScrollAreaOptions options;
  options.max_size = std::max(ImGui::GetContentRegionAvail().y, 1.0f);
  options.auto_shrink = false;
  // May be null, but then search_rows() made no File rows, so the dereference below is not
  // reached. In the same way, header and match rows exist only when `results` has an outcome.
  const auto* files = state.shown_files(directory);
  widgets::scroll_area(region, "k7-search-results", options, [&](k7_gui::Region&) {
    ImGuiListClipper clipper;
    clipper.Begin(static_cast<int>(rows.size()), kResultRowHeight);
    while (clipper.Step()) {
      for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
        const SearchRow& row = rows[static_cast<std::size_t>(i)];
        // The position serves as the id because a path can occur several times: as a found file,
        // as a header and in each match.
        ImGui::PushID(i);
        const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
        if (row.kind == SearchRow::Kind::Caption) {
          const k7_gui::Response r = k7_gui::allocate(ctx, "caption", {width, kResultRowHeight}, k7_gui::Sense::Hover);
          if (r.visible)
            paint_line(ctx, k7_gui::Painter::current(),
                       k7_text_job::styled_text_job(std::string_view(row.index == 0 ? "Files" : "Matches"), 11.5f, 440.0f, muted),
                       {r.rect.left + 4, r.rect.top, r.rect.right, r.rect.bottom});
          ImGui::PopID();
          continue;
        }
        std::string label;
        const k7_engine::GrepMatch* match = nullptr;
        const std::string* path = nullptr;
        if (row.kind == SearchRow::Kind::File) {
          path = &(*files)[row.index].path;
          label = fmt::format("Open {}", *path);
        } else {
          match = &results->outcome->matches[row.index];
          path = &match->path;
          // A match is announced as "src/lantern.rs:12", a header as the bare path.
          label = row.kind == SearchRow::Kind::Match ? fmt::format("{}:{}", *path, match->line) : *path;
        }
        const k7_gui::Response r = k7_gui::allocate(ctx, "row", {width, kResultRowHeight}, k7_gui::Sense::Click);
        k7_gui::report(ctx, r, [&] { return k7_gui::WidgetInfo{k7_gui::Role::Button, true, label, std::nullopt}; });
        if (r.visible) {
          const k7_gui::Painter p = k7_gui::Painter::current();
          if (r.hovered) p.rect_filled(r.rect, 4, widgets::overlay_faint_color());
          const float top = r.rect.top, bottom = r.rect.bottom, c = (top + bottom) * 0.5f, left = r.rect.left;
          if (row.kind == SearchRow::Kind::File) {
            paint_file_icon(ctx, p, *path, {left + 4, c - 7, left + 18, c + 7});
            paint_line(ctx, p, path_label(*path), {left + 24, top, r.rect.right - 4, bottom});
          } else if (row.kind == SearchRow::Kind::FileHeader) {
            const bool folded = state.collapsed.contains(*path);
            icon::paint_icon(folded ? icon::Icon::ChevronRight : icon::Icon::ChevronDown, p, {left + 2, c - 7, left + 16, c + 7},
                             14, muted);
            paint_file_icon(ctx, p, *path, {left + 18, c - 7, left + 32, c + 7});
            const std::string count = std::to_string(row.count);
            // An estimate of 7 points per digit plus 8 of padding: a count of 12 gives a badge 22
            // wide. The path's box ends 4 points before it.
            const float badge_w = 7.0f * static_cast<float>(count.size()) + 8.0f;
            const k7_gui::Rect badge{r.rect.right - 4 - badge_w, c - 8, r.rect.right - 4, c + 8};
            p.rect_filled(badge, 8, widgets::palette_hover());
            const auto g = k7_gui::layout_text_galley(
                ctx, k7_text_job::styled_text_job(count, 11.0f, 440.0f, widgets::palette_text_secondary()));
            p.galley(ctx, {(badge.left + badge.right - g->size.x) * 0.5f, c - g->size.y * 0.5f}, *g);
            paint_line(ctx, p, path_label(*path), {left + 38, top, std::max(left + 38, badge.left - 4), bottom});
          } else {
            const auto g = k7_gui::layout_text_galley(
                ctx, k7_text_job::styled_text_job(std::to_string(match->line), 11.0f, 440.0f, muted));
            // Right-aligned to left + 64, so a number 18 wide starts at left + 46. The snippet
            // begins 8 points further on, at the same place for each line.
            p.galley(ctx, {left + 64 - g->size.x, c - g->size.y * 0.5f}, *g);
            paint_line(ctx, p, snippet_job(*match), {left + 72, top, std::max(left + 72, r.rect.right - 4), bottom});
          }
        }
        if (r.clicked) {
          if (row.kind == SearchRow::Kind::FileHeader) toggle = *path;
          else out.open = SearchOpen{*path, match ? std::optional<std::uint64_t>(match->line) : std::nullopt};
        }
        ImGui::PopID();
      }
    }
    clipper.End();
  });
  ImGui::PopStyleVar();

  // 11. A header's click folds or unfolds its file.
  if (toggle && !state.collapsed.erase(*toggle)) state.collapsed.insert(*toggle);
  return out;
}

}  // namespace k7_files
