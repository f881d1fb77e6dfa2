// k7_gui line editor: single-line text editing over 32-bit code points, so
// that no character is ever lost (ImGui 1.86's InputText edits a 16-bit copy
// and drops everything above U+FFFF). The editing rules are those of Dear
// ImGui's bundled stb_textedit: cursor and selection moves, word moves,
// delete and backspace, undo and redo, paste as one undoable step.
//
//   LineEditCore core("draft");
//   core.paste("a\xF0\x9F\x98\x80" "b");   // at the cursor
//   core.key(Key::Left, {});
//   core.key(Key::Z, {.ctrl = true});      // undo
//   std::string utf8 = core.text();
//
//   Response r = line_edit(ctx, "rename", buffer, style);   // the widget
//
// LineEditCore is plain data (any thread, one at a time). `line_edit` is UI
// thread only, inside a frame. On one line (the default mode), newlines in
// pasted or typed text become spaces and a buffer is capped at 1 Mi code
// points (typing past the cap is ignored); in the multi-line mode (the text
// editor's, text_editor.hpp) line breaks stay ("\r\n" and "\r" become
// "\n") and nothing is capped. Invalid UTF-8 becomes U+FFFD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/k7_gui/color.hpp"
#include "gui/k7_gui/context.hpp"
#include "gui/k7_gui/input.hpp"
#include "gui/k7_gui/response.hpp"
#include "gui/k7_text_job/text_job.hpp"

namespace k7_gui {

inline constexpr std::size_t kLineEditMaxChars = 1u << 20;

// Code points as UTF-8.
std::string utf8_of(std::u32string_view chars);

enum class LineEditMode : std::uint8_t { SingleLine, MultiLine };

class LineEditCore {
 public:
  explicit LineEditCore(std::string_view utf8 = {}, LineEditMode mode = LineEditMode::SingleLine);
  ~LineEditCore();
  LineEditCore(const LineEditCore&);
  LineEditCore& operator=(const LineEditCore&);

  // Replaces the text; the cursor goes to its end; the undo history is cleared.
  void set_text(std::string_view utf8);
  std::string text() const;
  const std::u32string& chars() const { return chars_; }

  // Cursor and selection in code points (the selection may run backwards;
  // without one, both ends are the cursor).
  std::size_t cursor() const;
  std::size_t selection_start() const;
  std::size_t selection_end() const;
  bool has_selection() const { return selection_start() != selection_end(); }
  void select_all();
  void set_cursor(std::size_t chr, bool extend_selection);
  // Selects from `anchor` to `cursor` (clamped; the cursor ends there).
  void select_range(std::size_t anchor, std::size_t cursor);
  // Selects the word (a run of letters and digits of any script, of
  // punctuation, or of white space) at the character `chr`; at a line's end
  // the word before it. A line break is never selected this way.
  void select_word_at(std::size_t chr);
  bool multiline() const { return multiline_; }
  // Counts every change of the text (edits, undo, set_text).
  std::uint64_t edits() const { return edits_; }
  // First character of the hard line holding `chr`, and the end of that
  // line (its "\n" or the text's end).
  std::size_t line_start(std::size_t chr) const;
  std::size_t line_end(std::size_t chr) const;

  // Inserts typed text at the cursor, replacing the selection; one undo
  // step per character. Returns true when the text changed.
  bool type(std::string_view utf8);
  // Inserts text as one undo step, replacing the selection.
  bool paste(std::string_view utf8);
  // The selected text (empty without a selection); cut also deletes it.
  std::string copy() const;
  std::string cut();
  // A key press: arrows, Home/End, Delete/Backspace (with Ctrl: by word),
  // Ctrl+Z undo, Ctrl+Y and Ctrl+Shift+Z redo, Ctrl+A select all; Shift
  // extends the selection. With several lines, Home/End go to the hard
  // line's ends and Up/Down to the same column of the line above or below
  // (Ctrl+Home/End to the text's ends). Returns true when the text changed.
  bool key(Key key, Modifiers mods);

  // Advances of the characters (points), used for clicks; default 1 each.
  void set_advances(std::vector<float> advances) { advances_ = std::move(advances); }
  const std::vector<float>& advances() const { return advances_; }

 private:
  friend struct LineEditAccess;
  struct State;
  void rebuild_state();
  std::u32string chars_;
  std::vector<float> advances_;
  bool multiline_ = false;
  std::uint64_t edits_ = 0;
  std::unique_ptr<State> state_;
};

// Look of the widget.
struct LineEditStyle {
  std::optional<k7_text_job::TextJob> hint;  // drawn while the text is empty
  k7_text_job::FontId font{13.0f, k7_text_job::FontFamily::proportional()};
  float weight = 440.0f;
  Color text_color = Color::from_rgb(230, 230, 230);
  Color selection = Color::from_rgba_premultiplied(40, 70, 140, 140);
  Color cursor = Color::from_rgb(230, 230, 230);
  Vec2 size{200, 20};  // allocated size
  // The accessible name of the field's "TextInput" node; the hint's text
  // when none. A masked field's node carries no value (its text is secret).
  std::optional<std::string> label;
  bool masked = false;
  // An obscured field paints one "â¢" per character (also while composing)
  // and never copies: copy and cut do nothing, paste works. Secrets set both
  // flags.
  bool obscured = false;
};

// An editable single line in a rectangle of `style.size`, with our focus
// (click or Tab) and clipboard events. A click places the cursor, Shift+click
// and dragging select. The buffer is read every frame (an
// outside change is taken over) and written back when the text changed
// (then the response is marked changed). The editor's id is the returned
// response's id; `ctx.take_focus(id)` gives it the keyboard. It reports a
// "TextInput" node (label, value unless masked, click and focus).
Response line_edit(GuiContext& ctx, std::string_view id_text, std::string& buffer, const LineEditStyle& style);

// Gives the editor `editor` (the id of line_edit's response) keyboard focus
// and selects its whole text, so that typing replaces it. The selection
// shows from the editor's next pass. False (and nothing changes) when that
// editor has not been shown yet.
bool focus_and_select_all(GuiContext& ctx, Id editor);

}  // namespace k7_gui
