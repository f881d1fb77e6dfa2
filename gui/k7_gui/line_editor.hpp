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
// thread only, inside a frame. Newlines in pasted or typed text become
// spaces; invalid UTF-8 becomes U+FFFD; a buffer is capped at 1 Mi code
// points (typing past the cap is ignored).
#pragma once

#include <cstddef>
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

class LineEditCore {
 public:
  explicit LineEditCore(std::string_view utf8 = {});
  ~LineEditCore();
  LineEditCore(const LineEditCore&);
  LineEditCore& operator=(const LineEditCore&);

  // Replaces the text; the cursor goes to its end; the undo history is cleared.
  void set_text(std::string_view utf8);
  std::string text() const;
  const std::u32string& chars() const { return chars_; }

  // Cursor and selection in code points (the selection may run backwards).
  std::size_t cursor() const;
  std::size_t selection_start() const;
  std::size_t selection_end() const;
  bool has_selection() const { return selection_start() != selection_end(); }
  void select_all();
  void set_cursor(std::size_t chr, bool extend_selection);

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
  // extends the selection. Returns true when the text changed.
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
