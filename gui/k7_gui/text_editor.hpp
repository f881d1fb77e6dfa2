// k7_gui text editor: the multi-line editor over the line editor's core
// (LineEditCore in its multi-line mode), laid out and painted by our own text
// layout, so every character is kept (emoji and everything above U+FFFF) and
// a 10 MB paste stays whole.
//
//   const Id id = text_editor_id("k7-draft" + session_id);
//   TextEditorStyle style;
//   style.hint = styled hint job;  style.desired_rows = 2;  style.margin = {16, 12, 14, 6};
//   TextEditorOutput out = text_editor(ctx, id, app.drafts[session_id], style);
//   if (out.response.changed) ...;  if (out.cursor_moved) scroll_into_view(out.caret_rect);
//
// The editor edits the caller's buffer in place: it reads the buffer every
// frame (a change from outside is taken over) and writes it back when the
// text changed (the response is then marked changed). Caret and selection,
// in characters, live in GUI memory under the editor's id
// (`text_editor_state`), where other routines may read and move them.
//
// Keys while focused: characters; Enter and Shift+Enter insert "\n" unless
// the caller consumed them first; arrows (Ctrl: by word), Home/End of the
// shown row (Ctrl: of the text), Up/Down/PageUp/PageDown by shown rows;
// Shift extends; Backspace/Delete (Ctrl: a word); Ctrl+A; Ctrl+Z, Ctrl+Y and
// Ctrl+Shift+Z. Copy, Cut and Paste arrive as their events. A click places
// the caret (Shift extends), a drag selects, a double click selects a word.
// The input method's composition (CompositionEvent) is shown at the caret
// until committed, and the caret's rectangle goes to the frame output for the
// candidate window. Tab and Escape are left to others.
//
// Layout: the text is cut into paragraphs at "\n" (a line of more than 4,096
// characters into segments of at most that many, each starting a row); each is
// laid out by the layouter for the wrap width when it comes into view and
// kept until its text, the width or the style's layout key changes, so a
// keystroke lays out one paragraph. Only the paragraphs inside the clip
// rectangle are painted; while the kept layouts hold more than 128 Ki
// characters, those out of view are dropped (their heights stay).
//
// A focused, editable editor blinks its caret (two frames a second); with
// reduced motion (style animation time 0) it keeps it steady and asks for no
// frame. Reports a "TextInput" node: label = the style's label or the hint's
// text, value = the text. UI thread only, inside a window.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "gui/k7_gui/color.hpp"
#include "gui/k7_gui/context.hpp"
#include "gui/k7_gui/line_editor.hpp"
#include "gui/k7_gui/response.hpp"
#include "gui/k7_gui/text_layout.hpp"

namespace k7_gui {

// The id of the editor named `text`: the same in every window and id scope,
// so routines outside the editor's drawing find its state and focus.
Id text_editor_id(std::string_view text);

// Lays out one paragraph (a hard line without its "\n") for `wrap_width`.
using TextLayouter = std::function<std::shared_ptr<const Galley>(GuiContext& ctx, std::string_view paragraph,
                                                                 float wrap_width)>;

struct EditorMargins {
  float left = 0, right = 0, top = 0, bottom = 0;
};

struct TextEditorStyle {
  std::optional<TextJob> hint;  // drawn while the text is empty
  FontId font{13.0f, k7_text_job::FontFamily::proportional()};
  float weight = 440.0f;
  Color text_color = Color::from_rgb(230, 230, 230);
  Color selection = Color::from_rgba_premultiplied(40, 70, 140, 140);
  Color cursor = Color::from_rgb(230, 230, 230);
  Color composition_fill = Color::from_rgba_premultiplied(40, 40, 40, 160);
  // Width: the smaller of this and the available width.
  float desired_width = std::numeric_limits<float>::infinity();
  float desired_rows = 1.0f;  // the least height, in rows of the font
  EditorMargins margin;
  std::optional<std::string> label;  // the node's label; the hint's text when none
  bool read_only = false;            // select, copy and move only
  // Empty: the text in `font`, `weight` and `text_color`.
  TextLayouter layouter;
  // Changing it lays every paragraph out again (a palette change, or words
  // the layouter colours).
  std::uint64_t layout_key = 0;
};

struct TextEditorOutput {
  Response response;    // changed: the text changed this frame
  Rect caret_rect;      // screen points
  bool cursor_moved = false;  // caret or selection moved (or the text changed)
  std::size_t paragraphs_laid_out = 0;  // this frame (0 when nothing changed)
  std::size_t chars_held = 0;  // characters whose layout the editor keeps
};

// The editor's state in GUI memory.
struct TextEditorState {
  LineEditCore core{std::string_view{}, LineEditMode::MultiLine};
  std::string last_written;  // the buffer as last read or written
  std::string composition;   // the input method's text being composed
  std::size_t composition_cursor = 0;
  std::optional<float> preferred_x;  // kept over consecutive Up/Down
  double last_activity = 0.0;        // the caret blinks from here
  struct Paragraph;
  struct Layout;
  std::shared_ptr<Layout> layout;
};

TextEditorOutput text_editor(GuiContext& ctx, Id id, std::string& buffer, const TextEditorStyle& style);

// The state of the editor `id` (text_editor_id's), or null before its first
// frame.
TextEditorState* text_editor_state(GuiContext& ctx, Id id);
// The state of the editor `id`, made for `text` (caret at its end) when the
// editor has none yet.
TextEditorState& text_editor_state_or_new(GuiContext& ctx, Id id, std::string_view text);

}  // namespace k7_gui
