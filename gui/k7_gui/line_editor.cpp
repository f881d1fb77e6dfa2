/*
 * Edits text as an array of code points and wraps that in a one-line widget. LineEditCore holds
 * the characters and leaves cursor, selection and undo to stb_textedit, which reaches the text
 * through a short-lived StbLine and the helper functions below. UTF-8 is decoded on the way in and
 * encoded on the way out, so positions count code points, not bytes. line_edit() keeps a core in
 * the context's memory between frames, feeds it the frame's unconsumed events while focused,
 * writes the caller's buffer when something changed, then paints.
 */
#include "gui/k7_gui/line_editor.hpp"

#include <algorithm>
#include <cstring>

#include "gui/k7_gui/access.hpp"
#include "gui/k7_gui/interaction.hpp"
#include "gui/k7_gui/painter.hpp"
#include "gui/k7_gui/text_layout.hpp"
#include "imgui.h"

namespace k7_gui {

// --- stb_textedit over char32_t ----------------------------------------------

struct StbLine {
  // Borrowed from a LineEditCore for one call, so stb_textedit edits the core's own text in place.
  std::u32string* chars;
  const std::vector<float>* advances;
  bool multiline = false;
  std::uint64_t* edits = nullptr;  // counts insertions and deletions
};

namespace stb32 {
// imstb_textedit.h is included twice. This first time gives only the types, which the helpers
// below need in their signatures; the second, with STB_TEXTEDIT_IMPLEMENTATION, gives the code
// that calls those helpers. The namespace keeps this char32_t build apart from the one inside
// ImGui.
#define STB_TEXTEDIT_STRING StbLine
#define STB_TEXTEDIT_CHARTYPE char32_t
#define STB_TEXTEDIT_POSITIONTYPE int
#define STB_TEXTEDIT_UNDOSTATECOUNT 99
// Removed characters kept for undo, shared by the records. Inserted text takes no room here until
// it is undone.
#define STB_TEXTEDIT_UNDOCHARCOUNT 999
#define STB_TEXTEDIT_memmove std::memmove
#include "imstb_textedit.h"
}  // namespace stb32

namespace {

// Above the last code point, 0x10FFFF, so a command can never be mistaken for a typed character.
constexpr int kKeyBase = 0x200000;
enum : int {
  kLeft = kKeyBase, kRight, kUp, kDown, kLineStart, kLineEnd, kTextStart, kTextEnd, kDelete, kBackspace,
  kUndo, kRedo, kWordLeft, kWordRight, kPageUp, kPageDown
};
// A bit of its own above the command numbers: Shift+Left is 0x200000 | 0x400000 = 0x600000.
constexpr int kShift = 0x400000;

int string_len(const StbLine* s) { return static_cast<int>(s->chars->size()); }
float advance_of(const StbLine* s, int i) {
  const auto n = static_cast<std::size_t>(i);
  return n < s->advances->size() ? (*s->advances)[n] : 1.0f;
}
// One row per hard line, with no wrapping; the '\n' counts in its row. For "ab\ncd", start 0 gives
// 3 characters and start 3 gives 2. Rows are one unit high.
void layout_row(stb32::StbTexteditRow* r, StbLine* s, int start) {
  float w = 0;
  int end = start;
  while (end < string_len(s)) {
    w += advance_of(s, end);
    if ((*s->chars)[static_cast<std::size_t>(end++)] == U'\n') break;  // a hard line ends its row
  }
  r->x0 = 0;
  r->x1 = w;
  r->baseline_y_delta = 1;
  r->ymin = 0;
  r->ymax = 1;
  r->num_chars = end - start;
}
int insert_chars(StbLine* s, int at, const char32_t* c, int n) {
  // All or nothing: returning 0 tells stb_textedit that nothing went in, so it records no undo and
  // leaves the cursor.
  if (!s->multiline && s->chars->size() + static_cast<std::size_t>(n) > kLineEditMaxChars) return 0;
  s->chars->insert(static_cast<std::size_t>(at), c, static_cast<std::size_t>(n));
  if (s->edits) ++*s->edits;
  return 1;
}
void delete_chars(StbLine* s, int at, int n) {
  s->chars->erase(static_cast<std::size_t>(at), static_cast<std::size_t>(n));
  if (s->edits) ++*s->edits;
}
bool is_space(char32_t c) { return c == U' ' || c == U'\t' || c == U'\n' || c == 0x3000 || c == 0xA0; }

}  // namespace

namespace stb32 {
// These have to stand after the helpers and before the second include, whose code expands them.
#define STB_TEXTEDIT_STRINGLEN(obj) string_len(obj)
#define STB_TEXTEDIT_LAYOUTROW(r, obj, n) layout_row(r, obj, n)
#define STB_TEXTEDIT_GETWIDTH(obj, n, i) advance_of(obj, (n) + (i))
#define STB_TEXTEDIT_KEYTOTEXT(k) ((k) >= kKeyBase ? -1 : (k))
#define STB_TEXTEDIT_GETCHAR(obj, i) ((*(obj)->chars)[static_cast<std::size_t>(i)])
#define STB_TEXTEDIT_NEWLINE U'\n'
#define STB_TEXTEDIT_IS_SPACE(c) is_space(c)
#define STB_TEXTEDIT_DELETECHARS(obj, i, n) delete_chars(obj, i, n)
#define STB_TEXTEDIT_INSERTCHARS(obj, i, c, n) insert_chars(obj, i, c, n)
#define STB_TEXTEDIT_K_SHIFT kShift
#define STB_TEXTEDIT_K_LEFT kLeft
#define STB_TEXTEDIT_K_RIGHT kRight
#define STB_TEXTEDIT_K_UP kUp
#define STB_TEXTEDIT_K_DOWN kDown
#define STB_TEXTEDIT_K_LINESTART kLineStart
#define STB_TEXTEDIT_K_LINEEND kLineEnd
#define STB_TEXTEDIT_K_TEXTSTART kTextStart
#define STB_TEXTEDIT_K_TEXTEND kTextEnd
#define STB_TEXTEDIT_K_DELETE kDelete
#define STB_TEXTEDIT_K_BACKSPACE kBackspace
#define STB_TEXTEDIT_K_UNDO kUndo
#define STB_TEXTEDIT_K_REDO kRedo
#define STB_TEXTEDIT_K_WORDLEFT kWordLeft
#define STB_TEXTEDIT_K_WORDRIGHT kWordRight
#define STB_TEXTEDIT_K_PGUP kPageUp
#define STB_TEXTEDIT_K_PGDOWN kPageDown
#define STB_TEXTEDIT_IMPLEMENTATION
#include "imstb_textedit.h"
}  // namespace stb32

// --- UTF-8 <-> UTF-32 ----------------------------------------------------------

namespace {

// UTF-8 to code points; line breaks ("\r\n", "\r", "\n") become "\n" when
// kept, else spaces.
// Calls `out` with each code point of `s`; invalid bytes give U+FFFD.
template <class Out>
void decode_each(std::string_view s, bool keep_newlines, Out&& out) {
  const std::size_t n = s.size();
  for (std::size_t i = 0; i < n;) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80 && b0 != '\n' && b0 != '\r') {
      out(static_cast<char32_t>(b0));
      ++i;
      continue;
    }
    // Tests the bounds before reading, so a sequence cut off at the end of the text is never read
    // past.
    auto cont = [&](std::size_t k) { return i + k < n && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80; };
    auto bits = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k]) & 0x3F); };
    // Stays so when no branch accepts the sequence: one U+FFFD for this single byte, and decoding
    // resumes at the next. E2 82 followed by 'a' gives U+FFFD, U+FFFD, 'a'.
    char32_t c = 0xFFFD;
    std::size_t len = 1;
    if (b0 < 0x80) {
      c = b0;
    } else if (b0 >= 0xC2 && b0 <= 0xDF && cont(1)) {
      c = (char32_t(b0 & 0x1F) << 6) | bits(1), len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF && cont(1) && cont(2)) {
      const char32_t v = (char32_t(b0 & 0x0F) << 12) | (bits(1) << 6) | bits(2);
      // Refuses overlong forms and surrogates. E2 80 A2 gives 0x2000 | 0 | 0x22 = U+2022.
      if (v >= 0x800 && (v < 0xD800 || v > 0xDFFF)) c = v, len = 3;
    } else if (b0 >= 0xF0 && b0 <= 0xF4 && cont(1) && cont(2) && cont(3)) {
      const char32_t v = (char32_t(b0 & 0x07) << 18) | (bits(1) << 12) | (bits(2) << 6) | bits(3);
      if (v >= 0x10000 && v <= 0x10FFFF) c = v, len = 4;
    }
    if (c == U'\n' || c == U'\r') {
      if (c == U'\r' && i + 1 < n && s[i + 1] == '\n') ++len;
      c = keep_newlines ? U'\n' : U' ';
    }
    out(c);
    i += len;
  }
}

// UTF-8 to code points; line breaks ("\r\n", "\r", "\n") become "\n" when
// kept, else spaces.
std::u32string decode(std::string_view s, bool keep_newlines) {
  std::u32string out;
  out.reserve(s.size());
  decode_each(s, keep_newlines, [&](char32_t c) { out.push_back(c); });
  return out;
}

std::string encode(std::u32string_view s) {
  // Sized first, then written in place: no growth checks per byte.
  std::size_t bytes = 0;
  // These limits must match the branches below, which write through a bare pointer without
  // checking the size.
  for (const char32_t c : s) bytes += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
  std::string out(bytes, '\0');
  char* to = out.data();
  for (const char32_t c : s) {
    if (c < 0x80) {
      *to++ = static_cast<char>(c);
    } else if (c < 0x800) {
      *to++ = static_cast<char>(0xC0 | (c >> 6));
      *to++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      *to++ = static_cast<char>(0xE0 | (c >> 12));
      *to++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *to++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      *to++ = static_cast<char>(0xF0 | (c >> 18));
      *to++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      *to++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *to++ = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace

std::string utf8_of(std::u32string_view chars) { return encode(chars); }

// --- LineEditCore --------------------------------------------------------------

struct LineEditCore::State {
  // Cursor, selection ends and undo records, all tied to positions in chars_; replacing the text
  // wholesale makes them stale.
  stb32::STB_TexteditState stb;
};

LineEditCore::LineEditCore(std::string_view utf8, LineEditMode mode)
    : multiline_(mode == LineEditMode::MultiLine), state_(std::make_unique<State>()) {
  set_text(utf8);
}
// Defined here, where State is complete, as unique_ptr needs in order to delete it.
LineEditCore::~LineEditCore() = default;
// Copies the state itself, so the copy has its own cursor and undo history.
LineEditCore::LineEditCore(const LineEditCore& o)
    : chars_(o.chars_), advances_(o.advances_), multiline_(o.multiline_), edits_(o.edits_),
      state_(std::make_unique<State>(*o.state_)) {}
LineEditCore& LineEditCore::operator=(const LineEditCore& o) {
  if (this != &o) {
    chars_ = o.chars_;
    advances_ = o.advances_;
    multiline_ = o.multiline_;
    edits_ = o.edits_;
    state_ = std::make_unique<State>(*o.state_);
  }
  return *this;
}

void LineEditCore::rebuild_state() {
  // Drops selection and undo history; the cursor then goes to the end, so chars_ must already hold
  // the new text.
  stb32::stb_textedit_initialize_state(&state_->stb, multiline_ ? 0 : 1);
  state_->stb.cursor = static_cast<int>(chars_.size());
}

void LineEditCore::set_text(std::string_view utf8) {
  chars_ = decode(utf8, multiline_);
  if (!multiline_ && chars_.size() > kLineEditMaxChars) chars_.resize(kLineEditMaxChars);
  ++edits_;
  rebuild_state();
}

std::string LineEditCore::text() const { return encode(chars_); }

std::size_t LineEditCore::cursor() const { return static_cast<std::size_t>(state_->stb.cursor); }
// Without a selection both ends are the cursor (the editing rules leave
// the old ends behind).
std::size_t LineEditCore::selection_start() const {
  const auto& s = state_->stb;
  return static_cast<std::size_t>(s.select_start == s.select_end ? s.cursor : s.select_start);
}
std::size_t LineEditCore::selection_end() const {
  const auto& s = state_->stb;
  return static_cast<std::size_t>(s.select_start == s.select_end ? s.cursor : s.select_end);
}

void LineEditCore::select_all() { select_range(0, chars_.size()); }

void LineEditCore::select_range(std::size_t anchor, std::size_t cursor) {
  auto& s = state_->stb;
  // The anchor may lie after the cursor; copy() sorts the two ends. Both are clamped to the text.
  s.select_start = static_cast<int>(std::min(anchor, chars_.size()));
  s.select_end = s.cursor = static_cast<int>(std::min(cursor, chars_.size()));
  s.has_preferred_x = 0;
}

void LineEditCore::set_cursor(std::size_t chr, bool extend) {
  const int c = static_cast<int>(std::min(chr, chars_.size()));
  auto& s = state_->stb;
  if (extend) {
    // Without a selection the old cursor becomes the anchor. From cursor 3, extending to 7 gives
    // 3..7, and then to 1 gives 3..1.
    if (s.select_start == s.select_end) s.select_start = s.cursor;
    s.select_end = c;
  } else {
    s.select_start = s.select_end = c;
  }
  s.cursor = c;
  s.has_preferred_x = 0;
}

namespace {
// Word selection classes: white space, punctuation (ASCII), and the rest
// (letters, digits, every other script, emoji) as word characters.
int char_class(char32_t c) {
  if (is_space(c)) return 0;
  if (c < 0x80 && c > 0x20 && !((c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') ||
                                c == U'_'))
    return 1;
  return 2;
}
}  // namespace

void LineEditCore::select_word_at(std::size_t chr) {
  if (chars_.empty()) return set_cursor(0, false);
  std::size_t at = std::min(chr, chars_.size() - 1);
  // Past a line's end (or the text's), the word before the click.
  if (at > 0 && (chr >= chars_.size() || chars_[at] == U'\n') && chars_[at - 1] != U'\n') --at;
  if (chars_[at] == U'\n') return set_cursor(chr, false);
  const int cls = char_class(chars_[at]);
  // Grows both ways over one class within the line. In "foo, bar" a click at 1 selects 0..3 and
  // one at 3 only the comma, 3..4.
  std::size_t a = at, b = at + 1;
  auto same = [&](char32_t c) { return c != U'\n' && char_class(c) == cls; };
  while (a > 0 && same(chars_[a - 1])) --a;
  while (b < chars_.size() && same(chars_[b])) ++b;
  select_range(a, b);
}

bool LineEditCore::type(std::string_view utf8) {
  const std::u32string add = decode(utf8, multiline_);
  const std::uint64_t before = edits_;
  StbLine line{&chars_, &advances_, multiline_, &edits_};
  for (char32_t c : add) {
    if (c < 0x20 && c != U'\t' && !(multiline_ && c == U'\n')) continue;
    // Each character is its own insertion: the first replaces the selection, and in a nearly full
    // single line those that fit go in.
    stb32::stb_textedit_key(&line, &state_->stb, static_cast<int>(c));
  }
  return edits_ != before;
}

bool LineEditCore::paste(std::string_view utf8) {
  // Decoded straight into its place: a large paste fills one buffer, the
  // text's own, rather than a copy first (fresh memory is what it costs).
  auto kept = [&](char32_t c) { return !(c < 0x20 && c != U'\t' && !(multiline_ && c == U'\n')); };
  // Counted first with the same filter that fills the gap below, so exactly n slots are opened and
  // written.
  std::size_t n = 0;
  decode_each(utf8, multiline_, [&](char32_t c) { n += kept(c) ? 1 : 0; });
  // Nothing to insert: the selection is left alone.
  if (n == 0) return false;
  const std::uint64_t before = edits_;
  StbLine line{&chars_, &advances_, multiline_, &edits_};
  stb32::STB_TexteditState& stb = state_->stb;
  // What stb_textedit_paste does, with the insertion done here.
  stb32::stb_textedit_clamp(&line, &stb);
  stb32::stb_textedit_delete_selection(&line, &stb);
  // Checked after the selection is gone, since that frees room. A paste still too long is refused
  // whole, but removing the selection counts as an edit.
  if (!multiline_ && chars_.size() + n > kLineEditMaxChars) return edits_ != before;
  const auto at = static_cast<std::size_t>(stb.cursor);
  chars_.insert(at, n, U'\0');
  char32_t* to = chars_.data() + at;
  decode_each(utf8, multiline_, [&](char32_t c) {
    if (kept(c)) *to++ = c;
  });
  // insert_chars() is bypassed, so the edit is counted by hand.
  ++edits_;
  // Records the insertion as one undo step at the cursor's old place, so it must come before the
  // cursor moves.
  stb32::stb_text_makeundo_insert(&stb, stb.cursor, static_cast<int>(n));
  stb.cursor += static_cast<int>(n);
  stb.has_preferred_x = 0;
  return true;
}

std::string LineEditCore::copy() const {
  const auto a = std::min(selection_start(), selection_end()), b = std::max(selection_start(), selection_end());
  if (a == b || b > chars_.size()) return {};
  return encode(std::u32string_view(chars_).substr(a, b - a));
}

std::string LineEditCore::cut() {
  // Copied before stb_textedit_cut() removes it; without a selection nothing is touched.
  std::string out = copy();
  if (!out.empty()) {
    StbLine line{&chars_, &advances_, multiline_, &edits_};
    stb32::stb_textedit_cut(&line, &state_->stb);
  }
  return out;
}

std::size_t LineEditCore::line_start(std::size_t chr) const {
  const std::size_t at = std::min(chr, chars_.size());
  if (at == 0) return 0;
  // Searches from at - 1, so a cursor on a '\n' belongs to the line it ends. In "ab\ncd" position
  // 2 gives 0 and position 3 gives 3.
  const std::size_t nl = std::u32string_view(chars_).rfind(U'\n', at - 1);
  return nl == std::u32string_view::npos ? 0 : nl + 1;
}

std::size_t LineEditCore::line_end(std::size_t chr) const {
  const std::size_t nl = std::u32string_view(chars_).find(U'\n', std::min(chr, chars_.size()));
  return nl == std::u32string_view::npos ? chars_.size() : nl;
}

bool LineEditCore::key(Key key, Modifiers mods) {
  const bool word = mods.ctrl || mods.alt;
  // Several lines: Home, End, Up and Down move over the hard lines here
  // (the widget moves over its wrapped rows before this is reached).
  if (multiline_ && !mods.ctrl &&
      (key == Key::Home || key == Key::End || key == Key::Up || key == Key::Down)) {
    const std::size_t c = cursor();
    std::size_t to = c;
    if (key == Key::Home) {
      to = line_start(c);
    } else if (key == Key::End) {
      to = line_end(c);
    } else {
      const std::size_t column = c - line_start(c);
      if (key == Key::Up) {
        const std::size_t start = line_start(c);
        if (start == 0) {
          to = 0;
        } else {
          const std::size_t prev = line_start(start - 1);
          // Keeps the column, but goes no further than the line's '\n'. In "ab\ncdef", Up from 6
          // (column 3) gives min(0 + 3, 2) = 2.
          to = std::min(prev + column, start - 1);
        }
      } else {
        const std::size_t end = line_end(c);
        if (end == chars_.size()) {
          to = end;
        } else {
          // The same downwards: from 2 in that text, min(2 + 1 + 2, 7) = 5.
          to = std::min(end + 1 + column, line_end(end + 1));
        }
      }
    }
    set_cursor(to, mods.shift);
    // The result tells whether the text changed; moving the cursor does not count.
    return false;
  }
  int k = 0;
  switch (key) {
    case Key::Left: k = word ? kWordLeft : kLeft; break;
    case Key::Right: k = word ? kWordRight : kRight; break;
    case Key::Home: k = mods.ctrl ? kTextStart : kLineStart; break;
    case Key::End: k = mods.ctrl ? kTextEnd : kLineEnd; break;
    case Key::Up: k = kUp; break;
    case Key::Down: k = kDown; break;
    case Key::Delete:
    case Key::Backspace: {
      if (word && !has_selection()) {  // delete a word: select it, then delete
        const std::size_t from = cursor();
        // Calls itself once with Ctrl+Shift to extend over the word. In "foo bar" with the cursor
        // at 7, Ctrl+Backspace selects 4..7 and leaves "foo ".
        this->key(key == Key::Delete ? Key::Right : Key::Left, {.ctrl = true, .shift = true});
        if (cursor() == from) return false;
      }
      k = key == Key::Delete ? kDelete : kBackspace;
      break;
    }
    case Key::Z:
      if (!mods.ctrl) return false;
      k = mods.shift ? kRedo : kUndo;
      // stb_textedit knows no shifted redo; with kShift added the command would match nothing.
      mods.shift = false;
      break;
    case Key::Y:
      if (!mods.ctrl) return false;
      k = kRedo;
      break;
    case Key::A:
      if (!mods.ctrl) return false;
      select_all();
      return false;
    default: return false;
  }
  if (mods.shift) k |= kShift;
  const std::uint64_t before = edits_;
  StbLine line{&chars_, &advances_, multiline_, &edits_};
  stb32::stb_textedit_key(&line, &state_->stb, k);
  return edits_ != before;
}

// --- the widget ----------------------------------------------------------------

namespace {
struct EditorMemory {
  LineEditCore core;
  // The buffer as the editor last left it; a difference means the program changed it.
  std::string last_written;
  std::string composition;  // the input method's text being composed
};
}  // namespace

Response line_edit(GuiContext& ctx, std::string_view id_text, std::string& buffer, const LineEditStyle& style) {
  Response r = allocate(ctx, id_text, style.size, Sense::Click);
  // focus_and_select_all() looks the memory up under the same text, so change both together.
  const Id mem_id = r.id.with("line-editor");
  EditorMemory& mem = ctx.memory().get_or_insert_with<EditorMemory>(mem_id, [&] {
    EditorMemory m{LineEditCore(buffer), buffer};
    return m;
  });
  if (buffer != mem.last_written) {  // changed outside the editor
    // Resets cursor, selection and undo, so this must not run for the editor's own edits.
    mem.core.set_text(buffer);
    mem.last_written = buffer;
  }
  LineEditCore& core = mem.core;

  // Text layout of the current text (also gives the advances for clicks).
  // An obscured field lays out one dot per character, so positions and
  // clicks map one to one and the text itself never reaches a painter.
  auto shown = [&](std::string_view text, std::size_t chars) {
    if (!style.obscured) return std::string(text);
    std::string dots;
    dots.reserve(chars * 3);
    for (std::size_t i = 0; i < chars; ++i) dots += "\xE2\x80\xA2";
    return dots;
  };
  auto layout = [&] {
    k7_text_job::TextFormat f;
    f.family = style.font.family;
    f.size = style.font.size;
    f.weight = style.weight;
    return layout_text_galley(ctx, k7_text_job::TextJob::single_section(shown(core.text(), core.chars().size()), f));
  };
  auto galley = layout();
  const float text_h = galley->size.y;
  // Centres the text vertically: a field from 10 to 34 and text 16 high put its top at 22 - 8 =
  // 14.
  const Vec2 origin{r.rect.left, (r.rect.top + r.rect.bottom) * 0.5f - text_h * 0.5f};

  bool changed = false;
  if (r.enabled && r.has_focus) {
    // A click places the cursor (Shift extends the selection); dragging with
    // the button held selects.
    const float pointer_x = ImGui::GetIO().MousePos.x - origin.x;
    if (r.hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
      const std::size_t at = galley->cursor_from_pos({pointer_x, 0}).chr;
      if (ImGui::GetIO().MouseClickedCount[0] == 2) core.select_word_at(at);
      else core.set_cursor(at, ImGui::GetIO().KeyShift);
    } else if (r.pressed && ImGui::IsMouseDragging(ImGuiMouseButton_Left, 0.0f) &&
               ImGui::GetIO().MouseClickedCount[0] < 2) {
      // Only after a single click; following the pointer during a double click would undo the word
      // selection.
      core.set_cursor(galley->cursor_from_pos({pointer_x, 0}).chr, true);
    }
    for (FrameEvent& fe : ctx.events()) {
      if (fe.consumed) continue;
      if (const auto* t = std::get_if<TextEvent>(&fe.event)) {
        changed |= core.type(t->text);
        mem.composition.clear();
        fe.consumed = true;
      } else if (const auto* ce = std::get_if<CompositionEvent>(&fe.event)) {
        mem.composition = ce->text;
        fe.consumed = true;
      } else if (const auto* p = std::get_if<PasteEvent>(&fe.event)) {
        changed |= core.paste(p->text);
        fe.consumed = true;
      } else if (std::get_if<CopyEvent>(&fe.event)) {
        // An obscured field gives nothing to the clipboard, yet the event is still consumed.
        if (core.has_selection() && !style.obscured) ctx.copy_text(core.copy());
        fe.consumed = true;
      } else if (std::get_if<CutEvent>(&fe.event)) {
        if (core.has_selection() && !style.obscured) {
          ctx.copy_text(core.cut());
          changed = true;
        }
        fe.consumed = true;
      } else if (const auto* k = std::get_if<KeyEvent>(&fe.event)) {
        if (!k->down || k->key == Key::Tab || k->key == Key::Escape) continue;
        if (clipboard_shortcut(k->key, k->mods)) continue;  // its Copy/Cut/Paste event follows
        changed |= core.key(k->key, k->mods);
        // Consumed even when the core has no use for the key, such as Enter.
        fe.consumed = true;
      }
    }
  }
  if (changed) {
    buffer = core.text();
    // Without this the next frame would take the edit for an outside change and reset the cursor.
    mem.last_written = buffer;
    r.mark_changed();
    // Cursor and selection are painted from the galley, so it has to match the new text.
    galley = layout();
  }
  report(ctx, r, [&] {
    WidgetInfo info{Role::TextInput, r.enabled, style.label, std::nullopt, std::nullopt};
    if (!info.label && style.hint) info.label = style.hint->text;
    if (!style.masked) info.value = buffer;
    return info;
  });
  // Only painting is skipped: a clipped editor that has focus has already handled its input above.
  if (!r.visible) return r;

  ImDrawList* list = ImGui::GetWindowDrawList();
  // One point wider on both sides, so the caret at either edge is not cut.
  ImGui::PushClipRect({r.rect.left - 1, r.rect.top}, {r.rect.right + 1, r.rect.bottom}, true);
  const Painter painter(list);
  if (r.has_focus && core.has_selection()) {
    for (Rect s : galley->selection_rects(galley->cursor_at_char(core.selection_start()),
                                          galley->cursor_at_char(core.selection_end())))
      painter.rect_filled({origin.x + s.left, origin.y + s.top, origin.x + s.right, origin.y + s.bottom}, 0,
                          style.selection);
  }
  if (core.chars().empty() && style.hint) {
    const auto hint = layout_text_galley(ctx, *style.hint);
    paint_galley(ctx, list, {origin.x, (r.rect.top + r.rect.bottom) * 0.5f - hint->size.y * 0.5f}, *hint,
                 {.fallback = style.text_color});
  } else {
    paint_galley(ctx, list, origin, *galley, {.fallback = style.text_color});
  }
  if (r.has_focus) {
    const Rect c = galley->cursor_rect(galley->cursor_at_char(core.cursor()));
    const float x = origin.x + c.left;
    const float h = std::max(c.height(), style.font.size);
    ctx.set_text_input_rect({x, origin.y + c.top, x + 1.0f, origin.y + c.top + h});
    if (!mem.composition.empty()) {  // shown at the caret, underlined, until committed
      k7_text_job::TextFormat f;
      f.family = style.font.family;
      f.size = style.font.size;
      f.weight = style.weight;
      f.underline = {1.0f, style.cursor};
      const std::size_t composing = decode(mem.composition, false).size();
      const auto g = layout_text_galley(ctx, k7_text_job::TextJob::single_section(shown(mem.composition, composing), f));
      // The composition is not part of the core's text: it is painted over what follows the caret,
      // and this fill dims that.
      painter.rect_filled({x, origin.y + c.top, x + g->size.x, origin.y + c.top + g->size.y}, 0,
                          Color::from_rgba_premultiplied(40, 40, 40, 160));
      paint_galley(ctx, list, {x, origin.y + c.top}, *g, {.fallback = style.text_color});
    }
    const Vec2 line[] = {{x, origin.y + c.top}, {x, origin.y + c.top + h}};
    painter.polyline(line, Stroke{1.0f, style.cursor, StrokeKind::Middle});
  }
  ImGui::PopClipRect();
  return r;
}

bool focus_and_select_all(GuiContext& ctx, Id editor) {
  EditorMemory* mem = ctx.memory().get_ptr<EditorMemory>(editor.with("line-editor"));
  // No memory under this id, as before the editor's first frame.
  if (!mem) return false;
  // Lost again if the buffer is changed from outside before the next line_edit(), since set_text()
  // clears the selection.
  mem->core.select_all();
  ctx.take_focus(editor);
  return true;
}

}  // namespace k7_gui
