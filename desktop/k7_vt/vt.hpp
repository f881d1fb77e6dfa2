// Our terminal emulator core: an xterm-compatible escape-sequence parser over
// a primary screen with scrollback and an alternate screen, with the
// selection model and the renderable snapshot the terminal panel draws.
//
//   k7_vt::Terminal term({.columns = 80, .rows = 24, .scrollback = 10000}, &listener);
//   term.feed(bytes);                 // the shell's output
//   term.resize(100, 30);             // soft-wrapped lines reflow
//   for (const auto& cell : term.snapshot().cells) draw(cell);
//
// No GUI and no locking of its own: the owner serialises access (the
// running terminal holds it under its emulator lock). Replies to queries and
// everything else the outside must know of go to the listener, synchronously,
// from inside feed().
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace k7_vt {

// Colour indexes past the 256-colour palette.
enum NamedColor : std::uint16_t {
  kForeground = 256,
  kBackground = 257,
  kCursorColor = 258,
  kDimBlack = 259,  // 259..266: dim black .. dim white
  kBrightForeground = 267,
  kDimForeground = 268,
  kColorCount = 269,
};

// A cell colour: a named index (0-15 and 256-268), a palette index (0-255,
// from SGR 38;5 / 48;5), or a direct RGB colour.
struct Color {
  enum class Kind : std::uint8_t { Named, Indexed, Rgb };
  std::uint32_t bits = (0u << 24) | kForeground;

  static constexpr Color named(std::uint16_t index) { return Color{(0u << 24) | index}; }
  static constexpr Color indexed(std::uint8_t index) { return Color{(1u << 24) | index}; }
  static constexpr Color rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return Color{(2u << 24) | (std::uint32_t(r) << 16) | (std::uint32_t(g) << 8) | b};
  }
  constexpr Kind kind() const { return Kind(bits >> 24); }
  constexpr std::uint16_t index() const { return std::uint16_t(bits & 0xFFFF); }
  constexpr std::uint8_t r() const { return std::uint8_t(bits >> 16); }
  constexpr std::uint8_t g() const { return std::uint8_t(bits >> 8); }
  constexpr std::uint8_t b() const { return std::uint8_t(bits); }
  friend constexpr bool operator==(Color, Color) = default;
};

// Cell flags. The underline style sits in three bits of its own.
enum CellFlag : std::uint16_t {
  kInverse = 1u << 0,
  kBold = 1u << 1,
  kItalic = 1u << 2,
  kDim = 1u << 3,
  kHidden = 1u << 4,
  kStrikeout = 1u << 5,
  kWideChar = 1u << 6,
  kWideSpacer = 1u << 7,
  kLeadingWideSpacer = 1u << 8,
  kWrapline = 1u << 9,      // the line continues on the next row (soft wrap)
  kHasZeroWidth = 1u << 10, // zero-width characters are attached
  kUnderlineShift = 12,
  kUnderlineMask = 7u << 12,
};
enum class Underline : std::uint8_t { None, Single, Double, Curly, Dotted, Dashed };

constexpr std::size_t kMaxZeroWidth = 6;

struct Cell {
  char32_t ch = U' ';
  Color fg = Color::named(kForeground);
  Color bg = Color::named(kBackground);
  std::uint16_t flags = 0;
  std::uint16_t extra = 0;  // 1-based slot of its zero-width characters in the row

  Underline underline() const { return Underline((flags & kUnderlineMask) >> kUnderlineShift); }
  bool has(std::uint16_t flag) const { return (flags & flag) != 0; }
};

enum class CursorShape : std::uint8_t { Block, Underline, Beam, HollowBlock, Hidden };

// A place on the terminal: `line` counts from the top of the screen (0 is
// its first row, negative lines are scrollback), `column` from the left.
struct Point {
  int line = 0;
  int column = 0;
  friend bool operator==(const Point&, const Point&) = default;
};
enum class Side : std::uint8_t { Left, Right };
enum class SelectionKind : std::uint8_t { Simple, Word, Line, Block };

struct SelectionRange {
  Point start;
  Point end;
  bool block = false;
};

// What the outside hears of. Formatter-style events carry the reply ready
// to send; the listener decides (a colour reply is formatted from the
// colour it looks up with `format_color_reply`).
struct Event {
  enum class Kind : std::uint8_t {
    Title,           // text
    ResetTitle,
    ClipboardStore,  // text (decoded), clipboard: 'c' or the selection letter
    ClipboardLoad,
    ColorRequest,    // index, terminator
    PtyWrite,        // text: a reply to send to the program as input
    TextAreaSizeRequest,  // terminator unused; reply with format_text_area_size
    CursorBlinkingChange,
    Wakeup,
    Bell,
    Exit,
  };
  Kind kind;
  std::string text;
  std::uint16_t index = 0;
  char clipboard = 'c';
  std::string_view terminator = "\x07";
};

using Listener = std::function<void(const Event&)>;

// The reply to a colour query of `index` (as the program asked, ended as it
// ended its request).
std::string format_color_reply(std::uint16_t index, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                               std::string_view terminator);
// The reply to "CSI 14 t": the text area in pixels.
std::string format_text_area_size(std::uint16_t rows, std::uint16_t columns, std::uint16_t cell_width,
                                  std::uint16_t cell_height);

// Mode bits the input side reads.
struct Modes {
  bool app_cursor = false;       // DECCKM (1)
  bool bracketed_paste = false;  // 2004
  bool alt_screen = false;       // 47, 1047, 1049
  bool alternate_scroll = false; // 1007
  bool show_cursor = true;       // DECTCEM (25)
  bool origin = false;           // DECOM (6)
  bool autowrap = true;          // DECAWM (7)
  bool insert = false;           // IRM (4)
  bool linefeed_newline = false; // LNM (20)
};

struct Config {
  std::size_t columns = 80;
  std::size_t rows = 24;
  std::size_t scrollback = 10000;
};

// One visible cell of the snapshot.
struct RenderCell {
  Point point;
  char32_t ch;
  std::array<char32_t, kMaxZeroWidth> zero_width{};
  std::uint8_t zero_width_count = 0;
  Color fg;
  Color bg;
  std::uint16_t flags;
  Underline underline() const { return Underline((flags & kUnderlineMask) >> kUnderlineShift); }
};

struct Snapshot {
  std::size_t display_offset = 0;
  std::size_t columns = 0;
  std::size_t rows = 0;
  std::vector<RenderCell> cells;  // row by row, left to right
  Point cursor;
  CursorShape cursor_shape = CursorShape::Block;
  std::optional<SelectionRange> selection;
  std::array<std::optional<std::array<std::uint8_t, 3>>, kColorCount> color_overrides{};
  Modes modes;
};

class Terminal {
 public:
  // Bounds on what outside input can make us hold.
  static constexpr std::size_t kMaxStringBytes = 1 << 20;   // OSC payloads
  static constexpr std::size_t kMaxTitleBytes = 4096;
  static constexpr std::size_t kMaxParams = 32;
  static constexpr std::size_t kMaxColumns = 1000;
  static constexpr std::size_t kMaxRows = 1000;

  explicit Terminal(Config config, Listener listener = {});
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Parses the program's output. Raises Wakeup once when anything was fed.
  void feed(std::string_view bytes);

  // A new grid size (clamped to 2..kMaxColumns × 1..kMaxRows). The primary
  // screen's soft-wrapped lines reflow when the width changes; the cursor
  // stays on its character.
  void resize(std::size_t columns, std::size_t rows);

  std::size_t columns() const;
  std::size_t rows() const;
  const Modes& modes() const;
  Point cursor() const;
  CursorShape cursor_shape() const;
  std::optional<std::string> title() const;
  std::size_t history_size() const;  // scrollback lines held (0 on the alternate screen)

  // The view's distance from the bottom, in lines (0..history_size()).
  std::size_t display_offset() const;
  void scroll_display(int lines);  // positive: into the scrollback
  void scroll_to_bottom();

  // The cell at a point (screen or scrollback); a blank for points outside.
  Cell cell(Point point) const;
  // A row as text (trailing blanks dropped, wide spacers skipped).
  std::string line_text(int line) const;
  bool line_wrapped(int line) const;

  std::optional<std::array<std::uint8_t, 3>> color_override(std::size_t index) const;

  // Selection, in points as above; they follow the text as it scrolls.
  void start_selection(SelectionKind kind, Point point, Side side);
  void update_selection(Point point, Side side);
  void clear_selection();
  bool has_selection() const;
  std::optional<SelectionRange> selection_range() const;
  // The selected text: soft wraps joined, trailing blanks of a line dropped;
  // nothing when there is no selection or it covers no cell.
  std::optional<std::string> selection_text() const;

  Snapshot snapshot() const;

  // Whether the last feed wanted the program to exit (not used by shells;
  // kept for the listener's Exit).
 private:
  struct Impl;
  Impl* impl_;
};

// The display width of a code point as glibc's wcwidth reports it in the
// C.UTF-8 locale: 0 for combining and format characters, 2 for East Asian
// wide and full-width ones, 1 otherwise; -1 for controls.
int char_width(char32_t cp);

}  // namespace k7_vt
