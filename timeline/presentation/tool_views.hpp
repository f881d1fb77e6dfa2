// presentation tool views: the header row of every tool presentation, the
// scrollable output body, the small text views of execute and search
// bodies, the rows of an execute call's nested calls with their inputs, and
// the one-line title rows of grouped calls.
//
//   bool toggle = false;
//   show_presentation_header(region, {p, running, failed, &toggle, open, details_id});
//   if (toggle) open = !open;
//   if (open) show_tool_output(region, p);
//
// Views are immediate: they draw the presentation as it is in this frame and
// keep state only in GUI memory (scroll offsets under "tool-output",
// "call-input", the nested rows' open state under ("execute-call", row)), in
// the caller's id scope. Body blocks are built on first draw and kept in the
// presentation. UI thread only, inside a window.
#pragma once

#include <cstddef>
#include <string_view>

#include "gui/k7_gui/interaction.hpp"
#include "gui/k7_gui/response.hpp"
#include "timeline/presentation/model/presentation.hpp"

namespace presentation {

// What the caller hands to the header row.
struct HeaderContext {
  const ToolPresentation& presentation;
  bool running = false;          // an activity indicator left of the title
  bool failed = false;           // the title in the danger colour
  bool* toggle_request = nullptr;  // set when the title, subtitle or mark is clicked
  bool open = false;             // the body's open state (the mark shows it)
  k7_gui::Id details_id;         // where "View code" stores true
};

// Whether the header reacts to clicks: the presentation has details and,
// for "search", "question" and "websearch", is not running.
bool header_clickable(const ToolPresentation& presentation, bool running);

// One header row, 22 points high at least, items 6 points apart and
// centred, texts cut with "…" to one row: title, mark (with details),
// subtitle, arguments, match count, "Stopped", "View code". A webfetch link
// is a hyperlink only when it is an http or https address (anything else
// shows as the plain subtitle); a read's subtitle opens its file.
void show_presentation_header(k7_gui::Region& region, const HeaderContext& context);

// The generic body: the body blocks, directly for reasoning, else in a
// scroll area "tool-output" at most 260 points tall.
void show_tool_output(k7_gui::Region& region, ToolPresentation& presentation);

// The small views of execute and search bodies:
// the body blocks without a scroll area (search output);
void show_body_blocks(k7_gui::Region& region, ToolPresentation& presentation);
// `output_text` and `command_text` in 13-pt code, the palette's text colour,
// wrapped at the available width;
void show_output_text(k7_gui::Region& region, const ToolPresentation& presentation);
void show_command_text(k7_gui::Region& region, const ToolPresentation& presentation);
// the title and, when not empty, the subtitle on one row (plain labels).
void show_heading_row(k7_gui::Region& region, const ToolPresentation& presentation);

// One nested call of an execute call: a collapsing section (closed until
// opened) labelled `nested_call_label`, cut to one row, whose body is the
// call-input view. Its id comes from ("execute-call", index). Rows outside
// the clip rectangle lay nothing out.
void show_nested_call_row(k7_gui::Region& region, const ToolCallRecord& record, std::size_t index);
// The record's status, then each input key and value (the value in 13-pt
// code), in a scroll area "call-input" at most 260 points tall.
void show_call_input(k7_gui::Region& region, const ToolCallRecord& record);

// The one-line row of a grouped call: subtitle, arguments and "," when
// asked (nothing for an empty subtitle); a read's row opens its file.
void tool_title_line(k7_gui::Region& region, const ToolPresentation& presentation, bool trailing_comma);
// `text` (13 pt, weight 440, Palette.text_muted, cut to `max_width`) as a
// link to the presentation's read target: a click asks the main window to
// open that file (at the line, for a target with one).
k7_gui::Response tool_header_row(k7_gui::Region& region, std::string_view text, const ToolPresentation& presentation,
                                 float max_width);

}  // namespace presentation
