/*
 * Draws a tool presentation in pieces: the header row, the output body, the nested calls of an
 * execute call and the one-line rows of grouped calls. The header changes no open state itself; it
 * sets the caller's toggle flag, and the caller passes the state in again as `open`. One-row texts
 * are measured first, then placed with RowLayout and drawn in the same format, so the height used
 * for centring is the drawn one. Bodies that build markdown blocks take a mutable presentation
 * because the blocks are kept in it.
 */
#include "timeline/presentation/tool_views.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "gui/k7_gui/text_layout.hpp"
#include "imgui.h"
#include "timeline/blocks/blocks.hpp"
#include "timeline/presentation/view_helpers.hpp"
#include "timeline/ui/widgets/basic_widgets.hpp"
#include "timeline/ui/widgets/button.hpp"
#include "timeline/ui/widgets/collapsing.hpp"
#include "timeline/ui/widgets/hyperlink.hpp"
#include "timeline/ui/widgets/palette.hpp"
#include "timeline/ui/widgets/place.hpp"
#include "timeline/ui/widgets/scroll_area.hpp"
#include "timeline/ui/widgets/spinner.hpp"
#include "timeline/ui/widgets/style.hpp"
#include "timeline/ui/widgets/temp_memory.hpp"

namespace presentation {

using k7_gui::Response;
using k7_text_job::styled_text_job;

namespace {

constexpr float kRowHeight = 22.0f;
constexpr float kScrollMax = 260.0f;
constexpr float kDisclosureWidth = 16.0f;

k7_text_job::TextJob code_job(std::string_view text, float size, k7_gui::Color color) {
  k7_text_job::TextFormat f;
  f.family = k7_text_job::FontFamily::monospace();
  f.size = size;
  f.color = color;
  return k7_text_job::TextJob::single_section(std::string(text), f);
}

widgets::ScrollAreaOptions capped_area() {
  widgets::ScrollAreaOptions area_options;
  area_options.max_size = kScrollMax;
  return area_options;
}

// The document blocks, one after another.
void draw_blocks(k7_gui::Region& region, const std::vector<markdown::Block>& blocks) {
  blocks::show_blocks(region, blocks);
}

bool is_one_of(std::string_view kind, std::initializer_list<std::string_view> kinds) {
  return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

}  // namespace

// Without details there is nothing to open, so the answer is false whatever the kind. A running
// search, question or websearch is false too, while a running shell call with details stays
// clickable.
bool header_clickable(const ToolPresentation& p, bool running) {
  if (!p.has_details) return false;
  if (running && is_one_of(p.kind, {kind::kSearch, kind::kQuestion, kind::kWebsearch})) return false;
  return true;
}

// --- header row ----------------------------------------------------------------

void show_presentation_header(k7_gui::Region& region, const HeaderContext& c) {
  k7_gui::GuiContext& ctx = *region.ctx;
  const ToolPresentation& p = c.presentation;
  const widgets::Palette pal = widgets::palette();
  const bool clickable = header_clickable(p, c.running);
  auto request_toggle = [&] {
    if (c.toggle_request) *c.toggle_request = true;
  };

  // The subtitle is dropped only in an open header: for a shell call with command text, whatever
  // its status, and for reasoning while it runs. Closing the body brings it back.
  const bool show_subtitle =
      !p.subtitle.empty() && !(c.open && ((p.kind == kind::kShell && !p.command_text.empty()) ||
                                          (p.kind == kind::kReasoning && p.status == "running")));
  const bool view_code = p.kind == kind::kExecute && p.status != "streaming" && !p.command_text.empty();

  // The items after the subtitle keep their room; the texts before them
  // are cut first.
  std::vector<OneRowText> trailing;
  // The 1e9 width leaves these texts practically uncut, so the sum below is their full natural
  // width; the real limit is set when they are drawn.
  for (const std::string& a : p.arguments) trailing.push_back({code_job(a, 12.0f, pal.text_muted), 1e9f, pal.text_muted});
  if (!p.match_count.empty())
    trailing.push_back({styled_text_job(p.match_count, 12.0f, 440.0f, pal.text_muted), 1e9f, pal.text_muted});
  if (p.status == "interrupted")
    trailing.push_back({styled_text_job(std::string_view("Stopped"), 11.0f, 440.0f, pal.text_muted), 1e9f, pal.text_muted});
  float trailing_width = 0.0f;
  for (const OneRowText& t : trailing) trailing_width += one_row_size(ctx, t).x + 6.0f;
  // Text width plus the button's 6-point margin on both sides (12) and the gap before it (6). The
  // format must follow small_button, 11.5 at 440, or the room held back is wrong.
  const float view_code_width =
      view_code ? one_row_size(ctx, {styled_text_job(std::string_view("View code"), 11.5f, 440.0f, pal.text)}).x + 12.0f + 6.0f
                : 0.0f;
  trailing_width += view_code_width;

  RowLayout row(region, kRowHeight, 6.0f);
  // Room the title must leave for the mark and its gap. In a row 400 wide with one 50-point
  // argument and no "View code", the trailing items take 56 and the mark 22, so the title is cut
  // at 322. The subtitle later gets what the title left unused.
  const float reserved_mark = p.has_details ? kDisclosureWidth + 6.0f : 0.0f;

  // Title.
  OneRowText title{styled_text_job(p.title, 13.0f, 530.0f, pal.text_secondary),
                   std::max(row.remaining() - reserved_mark - trailing_width, 0.0f),
                   c.failed ? widgets::palette_danger() : pal.text_secondary, pal.text, clickable};
  title.id = "##title";
  row.place(one_row_size(ctx, title).y);
  const Response title_r = one_row_text(row.region(), title);
  if (clickable && title_r.clicked) request_toggle();
  row.advance(title_r);

  if (c.running) {
    // A 12-point square centred 12 points left of the title, so it spans from 18 to 6 points
    // before the title's edge. It takes no room in the row, as advance() is not called for it.
    const float cx = title_r.rect.left - 12.0f, cy = (title_r.rect.top + title_r.rect.bottom) * 0.5f;
    const k7_gui::Rect square{cx - 6.0f, cy - 6.0f, cx + 6.0f, cy + 6.0f};
    if (widgets::overlaps(square, region.clip))
      widgets::indicator_spinner(region, square, title_r.id.with("activity"), widgets::chrome_fill());
  }

  if (p.has_details) {
    row.place(22.0f);
    // A presentation with details that cannot be toggled right now still shows its mark, disabled,
    // so the items after it do not shift when the call ends.
    if (!clickable) ImGui::BeginDisabled();
    const Response mark = widgets::disclosure_toggle(row.region(), c.open);
    if (!clickable) ImGui::EndDisabled();
    if (clickable && mark.clicked) request_toggle();
    row.advance(mark);
  }

  if (show_subtitle) {
    const float room = std::max(row.remaining() - trailing_width, 0.0f);
    auto subtitle_job = styled_text_job(p.subtitle, 13.0f, 440.0f, pal.text_muted);
    // A read target wins over a link, and a link wins over the plain text. Only the plain subtitle
    // toggles the body; the other two open their target instead.
    const auto web = p.link.empty() ? std::nullopt : markdown::web_link_url(p.link);
    Response sub;
    if (!p.read_target.is_none()) {
      row.place(one_row_size(ctx, {subtitle_job, room}).y);
      sub = tool_header_row(row.region(), p.subtitle, p, room);
    } else if (web) {
      row.place(one_row_size(ctx, {subtitle_job, room}).y);
      sub = widgets::hyperlink(row.region(), p.subtitle, {.size = 13.0f, .weight = 440.0f, .max_width = room});
      if (sub.clicked) ctx.open_url(*web);
    } else {
      OneRowText s{std::move(subtitle_job), room, pal.text_muted, std::nullopt, clickable};
      s.id = "##subtitle";
      row.place(one_row_size(ctx, s).y);
      sub = one_row_text(row.region(), s);
      if (clickable && sub.clicked) request_toggle();
    }
    row.advance(sub);
  }

  for (std::size_t i = 0; i < trailing.size(); ++i) {
    OneRowText& t = trailing[i];
    // OneRowText holds only a view of its id, so this string has to live through the drawing call
    // below, which it does until the iteration ends.
    const std::string id = fmt::format("##trailing{}", i);
    t.id = id;
    t.max_width = row.remaining();
    row.place(one_row_size(ctx, t).y);
    row.advance(one_row_text(row.region(), t));
  }

  if (view_code) {
    row.place(22.0f);
    if (small_button(row.region(), "View code").clicked) widgets::mark_temp_flag(ctx, c.details_id);
    row.advance_by(0.0f);
  }
}

// --- bodies --------------------------------------------------------------------

void show_tool_output(k7_gui::Region& region, ToolPresentation& p) {
  const auto& blocks = presentation_blocks_cell_init(p, palette_markdown_colors());
  if (p.kind == kind::kReasoning) {
    draw_blocks(region, blocks);
    return;
  }
  widgets::scroll_area(region, "tool-output", capped_area(), [&](k7_gui::Region& inner) { draw_blocks(inner, blocks); });
}

void show_body_blocks(k7_gui::Region& region, ToolPresentation& p) {
  draw_blocks(region, presentation_blocks_cell_init_b(p, p.body_text, palette_markdown_colors()));
}

void show_output_text(k7_gui::Region& region, const ToolPresentation& p) {
  // The id keeps this text's run table apart from the one of "command-text" when both are drawn in
  // the same scope.
  long_text_label(region, p.output_text, code_text_format(widgets::palette_text()), "output-text");
}

void show_command_text(k7_gui::Region& region, const ToolPresentation& p) {
  long_text_label(region, p.command_text, code_text_format(widgets::palette_text()), "command-text");
}

void show_heading_row(k7_gui::Region& region, const ToolPresentation& p) {
  k7_gui::GuiContext& ctx = *region.ctx;
  const k7_text_job::TextFormat f = plain_text_format();
  OneRowText title{k7_text_job::TextJob::single_section(p.title, f), region.available.x, f.color};
  title.id = "##heading-title";
  // The row is as tall as its texts (one row of the body style).
  const float h = one_row_size(ctx, title).y;
  RowLayout row(region, h, 6.0f);
  title.max_width = row.remaining();
  row.place(h);
  row.advance(one_row_text(row.region(), title));
  if (!p.subtitle.empty()) {
    OneRowText sub{k7_text_job::TextJob::single_section(p.subtitle, f), row.remaining(), f.color};
    sub.id = "##heading-subtitle";
    row.place(h);
    row.advance(one_row_text(row.region(), sub));
  }
}

// --- nested calls ----------------------------------------------------------------

void show_nested_call_row(k7_gui::Region& region, const ToolCallRecord& record, std::size_t index) {
  k7_gui::GuiContext& ctx = *region.ctx;
  // The id is taken inside both scopes, which are popped at once, so the early return below leaves
  // no scope open. The index tells apart rows whose labels are the same.
  ImGui::PushID("execute-call");
  ImGui::PushID(static_cast<int>(index));
  const k7_gui::Id id = widgets::scope_memory_id("row");
  ImGui::PopID();
  ImGui::PopID();
  // A closed row out of view reserves its height without laying out its
  // label (an execute call may hold thousands).
  const bool open = widgets::load_temp_flag(ctx.memory(), id).value_or(false);
  const float y = ImGui::GetCursorScreenPos().y;
  // Stands in for the height of a real closed row. If the section's row height changes, this must
  // follow, or the content would jump while scrolling.
  const float closed_height = 20.0f;
  // Only closed rows may be skipped, as an open row's height is not known here. With a clip from
  // 100 to 500, a row at y 70 ends at 90 and is skipped; one at 85 ends at 105 and is drawn.
  if (!open && (y > region.clip.bottom || y + closed_height < region.clip.top)) {
    ImGui::Dummy({std::max(region.available.x, 0.0f), closed_height});
    return;
  }
  widgets::collapsing_section(region, id, policy::nested_call_label(record),
                              [&](k7_gui::Region& body) { show_call_input(body, record); });
}

void show_call_input(k7_gui::Region& region, const ToolCallRecord& record) {
  widgets::scroll_area(region, "call-input", capped_area(), [&](k7_gui::Region& inner) {
    const k7_text_job::TextFormat f = plain_text_format();
    wrapped_label(inner, k7_text_job::TextJob::single_section(record.status, f), "##status");
    for (std::size_t i = 0; i < record.input_fields.size(); ++i) {
      const auto& [key, value] = record.input_fields[i];
      // Every field uses the ids "##key" and "value"; the index scope keeps their labels and run
      // tables apart.
      ImGui::PushID(static_cast<int>(i));
      wrapped_label(inner, k7_text_job::TextJob::single_section(key, f), "##key");
      long_text_label(inner, value, code_text_format(widgets::palette_text()), "value");
      ImGui::PopID();
    }
  });
}

// --- grouped rows ----------------------------------------------------------------

Response tool_header_row(k7_gui::Region& region, std::string_view text, const ToolPresentation& p, float max_width) {
  const widgets::Palette pal = widgets::palette();
  OneRowText t{styled_text_job(text, 13.0f, 440.0f, pal.text_muted), max_width, pal.text_muted, pal.text, true,
               k7_gui::Role::Link};
  t.id = "##read-target";
  const Response r = one_row_text(region, t);
  if (r.hovered) region.ctx->set_cursor(k7_gui::CursorShape::PointingHand);
  if (r.clicked && !p.read_target.is_none()) {
    k7_gui::OpenFileRequest request;
    request.path = p.read_target.path;
    if (p.read_target.state == ReadTarget::State::Line) request.line = p.read_target.line;
    blocks::post_open_file_request(*region.ctx, std::move(request));
  }
  return r;
}

void tool_title_line(k7_gui::Region& region, const ToolPresentation& p, bool trailing_comma) {
  if (p.subtitle.empty()) return;
  // The comma is part of the line's text, so on a read's row it belongs to the link as well.
  const std::string line = tool_title_text(p, trailing_comma);
  if (!p.read_target.is_none()) {
    tool_header_row(region, line, p, region.available.x);
    return;
  }
  wrapped_label(region, k7_text_job::TextJob::single_section(line, plain_text_format()), "##title-line");
}

}  // namespace presentation
