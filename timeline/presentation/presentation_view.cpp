/*
 * Draws one tool or reasoning presentation with ImGui on every frame. show_presentation_body skips
 * hidden records and opens an id scope from the record's id. draw_presentation then either draws
 * the file cards directly or draws a header, the separate execute window and, when open, a body
 * chosen by kind. What the user opened or expanded is kept as flags in the context's temporary
 * memory, under ids made within that scope, so the record supplies only the initial open state.
 * Line counts are cached in the record, which is why it is passed as non-const.
 */
#include "timeline/presentation/presentation_view.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "gui/k7_gui/text_layout.hpp"
#include "imgui.h"
#include "timeline/markdown/markdown.hpp"
#include "timeline/presentation/console_view.hpp"
#include "timeline/presentation/file_card.hpp"
#include "timeline/presentation/tool_views.hpp"
#include "timeline/presentation/view_helpers.hpp"
#include "timeline/ui/widgets/button.hpp"
#include "timeline/ui/widgets/collapsing.hpp"
#include "timeline/ui/widgets/floating_window.hpp"
#include "timeline/ui/widgets/hyperlink.hpp"
#include "timeline/ui/widgets/scroll_area.hpp"
#include "timeline/ui/widgets/style.hpp"
#include "timeline/ui/widgets/temp_memory.hpp"

namespace presentation {

namespace {

// Links listed before the user asks for the rest; see draw_websearch.
constexpr std::size_t kUrlsShown = 10;

widgets::ScrollAreaOptions capped_area() {
  widgets::ScrollAreaOptions area_options;
  area_options.max_size = 260.0f;
  return area_options;
}

// Passes both ends of the text, because a string_view need not be null-terminated.
void push_id(std::string_view text) { ImGui::PushID(text.data(), text.data() + text.size()); }

// --- file changes ------------------------------------------------------------------

void draw_file_changes(ToolPresentation& p, k7_gui::Region& region) {
  // Cards carry their own headings, so this row appears only when there are none to show what the
  // call was.
  if (p.file_changes.empty() && (p.title == "Edit" || p.title == "Patch" || p.is_group)) show_heading_row(region, p);
  // Chips are held back only for a single call that is still running and is not a patch.
  const bool show_chips = p.is_group || p.title == "Patch" || !status_running(p.status);
  for (std::size_t i = 0; i < p.file_changes.size(); ++i) {
    file_change::FileChange& change = p.file_changes[i];
    // Exactly 8 points between cards, whatever the item spacing.
    if (i > 0) vertical_gap(8.0f);
    push_id(change.path);
    // Taken anew for each card, after the gap, so that it starts at the current cursor. The width
    // is carried over from the outer region.
    k7_gui::Region r = k7_gui::current_region(*region.ctx);
    r.available.x = region.available.x;
    show_file_change_card(r, {p.title, show_chips, change});
    ImGui::PopID();
  }
  const k7_text_job::TextFormat f = plain_text_format();
  for (std::size_t i = 0; i < p.diagnostics.size(); ++i) {
    // The labels share one id string, so the index keeps them apart, even when two diagnostics
    // read the same.
    ImGui::PushID(static_cast<int>(i));
    wrapped_label(region, k7_text_job::TextJob::single_section(p.diagnostics[i], f), "##diagnostic");
    ImGui::PopID();
  }
}

// --- the execute window ----------------------------------------------------------

void draw_execute_window(ToolPresentation& p, k7_gui::GuiContext& ctx, k7_gui::Id details_id) {
  bool open = true;
  widgets::execute_code_window(ctx, details_id, open, [&](k7_gui::Region& region) {
    if (copy_button(region, "Copy code").clicked) ctx.copy_text(p.command_text);
    widgets::scroll_area(region, "execute-code", capped_area(),
                         [&](k7_gui::Region& inner) { show_command_text(inner, p); });
  });
  // Stored after the window has run. draw_presentation reads this flag on the next frame to decide
  // whether the window is drawn at all.
  widgets::store_temp_flag(ctx.memory(), details_id, open);
}

// --- bodies by kind ----------------------------------------------------------------

void draw_websearch(ToolPresentation& p, k7_gui::Region& region) {
  k7_gui::GuiContext& ctx = *region.ctx;
  const k7_gui::Id links_id = widgets::scope_memory_id("all-links");
  const bool show_all = widgets::load_temp_flag(ctx.memory(), links_id).value_or(false);
  const std::size_t n = show_all ? p.urls.size() : std::min(p.urls.size(), kUrlsShown);
  // Every link is one row of one height: rows out of view only take their
  // space (a search may list thousands).
  const float row = k7_gui::layout_text_galley(ctx, k7_text_job::styled_text_job(std::string_view("M"), 13.0f, 440.0f,
                                                                                  k7_gui::Color::placeholder()))
                        ->size.y;
  // The distance from one row to the next, including the spacing ImGui adds after each item.
  const float step = row + ImGui::GetStyle().ItemSpacing.y;
  float skipped = 0.0f;
  auto flush = [&] {
    // ImGui adds one spacing after the dummy, so one is taken off. With rows of 18 and a spacing
    // of 4, three skipped rows make 66: a dummy of 62 plus 4.
    if (skipped > 0.0f) ImGui::Dummy({0.0f, skipped - ImGui::GetStyle().ItemSpacing.y});
    skipped = 0.0f;
  };
  for (std::size_t i = 0; i < n; ++i) {
    // Skipped rows have not moved the cursor yet, so their height is added to find where this row
    // would be.
    const float y = ImGui::GetCursorScreenPos().y + skipped;
    if (y + row < region.clip.top || y > region.clip.bottom) {
      skipped += step;
      continue;
    }
    // The collected space must be laid out before the link, or the link would be drawn at the
    // place of the first skipped row.
    flush();
    ImGui::PushID(static_cast<int>(i));
    const k7_gui::Response r = widgets::hyperlink(region, p.urls[i]);
    // Only web addresses leave the process.
    if (r.clicked) {
      if (const auto url = markdown::web_link_url(p.urls[i])) ctx.open_url(*url);
    }
    ImGui::PopID();
  }
  // Rows skipped at the end still need their space, otherwise the content height would change
  // while scrolling.
  flush();
  if (!show_all && p.urls.size() > kUrlsShown) {
    widgets::ButtonSpec more;
    // With 25 links the button reads "15 more".
    more.label = fmt::format("{} more", p.urls.size() - kUrlsShown);
    if (widgets::button(region, more).clicked) {
      widgets::mark_temp_flag(ctx, links_id);
      // The number of rows for this frame was fixed above, so another frame is needed to show the
      // full list.
      ctx.repaint()->request_now("all links");
    }
  }
}

void draw_execute_body(ToolPresentation& p, k7_gui::Region& region) {
  for (std::size_t i = 0; i < p.nested_calls.size(); ++i) show_nested_call_row(region, p.nested_calls[i], i);
  if (!p.body_text.empty()) {
    widgets::scroll_area(region, "execute-source", capped_area(), [&](k7_gui::Region& inner) {
      long_text_label(inner, p.body_text, plain_text_format(), "execute-source-text");
    });
  }
  if (!p.output_text.empty()) {
    // Counted once and kept in the record, so a long output is not scanned again on every frame.
    const std::uint64_t lines = line_count_cell_init(p);
    widgets::collapsing_section(region, widgets::scope_memory_id("execute-output"), fmt::format("Output {} lines", lines),
                                [&](k7_gui::Region& body) {
                                  if (copy_button(body, "Copy output").clicked) body.ctx->copy_text(p.output_text);
                                  widgets::scroll_area(body, "execute-result", capped_area(),
                                                       [&](k7_gui::Region& inner) { show_output_text(inner, p); });
                                });
  }
}

void draw_questions(ToolPresentation& p, k7_gui::Region& region) {
  const k7_text_job::TextFormat f = plain_text_format();
  for (std::size_t i = 0; i < p.answers.size(); ++i) {
    // Every pair uses the same two label ids, which the index makes distinct.
    ImGui::PushID(static_cast<int>(i));
    wrapped_label(region, k7_text_job::TextJob::single_section(p.answers[i].first, f), "##question");
    wrapped_label(region, k7_text_job::TextJob::single_section(p.answers[i].second, f), "##answer");
    ImGui::PopID();
  }
}

void draw_body(ToolPresentation& p, k7_gui::Region& region, std::uint64_t salt) {
  if (p.kind == kind::kShell) {
    // Returns before the gap, so a shell call with nothing to show takes no space.
    if (p.command_text.empty() && p.output_text.empty()) return;
    vertical_gap(4.0f);
    k7_gui::Region r = k7_gui::current_region(*region.ctx);
    r.available.x = region.available.x;
    show_console_view(r, p.command_text, p.output_text);
  } else if (p.kind == kind::kWebsearch) {
    draw_websearch(p, region);
  } else if (p.kind == kind::kExecute) {
    draw_execute_body(p, region);
  } else if (p.kind == kind::kQuestion) {
    draw_questions(p, region);
  } else if (p.kind == kind::kSearch) {
    widgets::scroll_area(region, "search-output", capped_area(), [&](k7_gui::Region& inner) { show_body_blocks(inner, p); });
  } else {
    // The caller's salt becomes part of the scope, here the index given to show_presentation_body.
    const std::string scope = fmt::format("body-{}", salt);
    push_id(scope);
    k7_gui::Region r = k7_gui::current_region(*region.ctx);
    r.available.x = region.available.x;
    show_tool_output(r, p);
    ImGui::PopID();
  }
}

}  // namespace

void draw_presentation(ToolPresentation& p, k7_gui::Region& region, std::uint64_t salt) {
  k7_gui::GuiContext& ctx = *region.ctx;
  if (p.kind == kind::kFileChange) {
    draw_file_changes(p, region);
    return;
  }
  const k7_gui::Id open_id = widgets::scope_memory_id("disclosure-open");
  const k7_gui::Id details_id = widgets::scope_memory_id("execute-details");
  // The built state counts only until the first toggle stores a flag; after that the user's choice
  // wins, even if initially_open changes.
  bool open = widgets::load_temp_flag(ctx.memory(), open_id).value_or(p.initially_open);
  bool toggle = false;
  {
    ImGui::PushID("header");
    k7_gui::Region r = k7_gui::current_region(ctx);
    r.available.x = region.available.x;
    show_presentation_header(r, {p, status_running(p.status), status_failed(p.status), &toggle, open, details_id});
    ImGui::PopID();
  }
  // Applied after the header is drawn, so in the frame of the click the header still shows the old
  // state while the body already follows the new one.
  if (toggle) {
    open = !open;
    widgets::store_temp_flag(ctx.memory(), open_id, open);
  }
  // Does not depend on open: the window stays up while the row itself is collapsed.
  if (p.kind == kind::kExecute && widgets::load_temp_flag(ctx.memory(), details_id).value_or(false))
    draw_execute_window(p, ctx, details_id);
  if (open && p.has_details) draw_body(p, region, salt);
}

void show_presentation_body(ToolPresentation& p, k7_gui::Region& region, std::size_t index) {
  // Leaves before the id is pushed, which keeps PushID and PopID paired.
  if (p.hidden) return;
  push_id(p.id);
  k7_gui::Region r = k7_gui::current_region(*region.ctx);
  r.available.x = region.available.x;
  draw_presentation(p, r, index);
  ImGui::PopID();
}

}  // namespace presentation
