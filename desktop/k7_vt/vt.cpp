// The emulator: a DEC-style parser (ground, escape, CSI, OSC and the
// ignored string states) driving the screen operations below.
#include "desktop/k7_vt/vt.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#ifdef __linux__
#include <sys/mman.h>
#endif

#include "client/k7_json/unicode.hpp"

namespace k7_vt {
namespace {

// The combining marks of one cell. Rows keep these in `Row::zero_width`, and `Cell::extra` refers
// to them by slot number plus one, so that 0 can mean no marks.
struct ZeroWidth {
  std::array<char32_t, kMaxZeroWidth> cps{};
  std::uint8_t count = 0;
};

// All five fields must match, so a space with a coloured background does not count as blank.
// `Row::reset` uses this to decide how much to rewrite, and the reflow uses it to tell padding
// from content.
bool is_default_blank(const Cell& c) {
  return c.ch == U' ' && c.fg == Color::named(kForeground) && c.bg == Color::named(kBackground) && c.flags == 0 &&
         c.extra == 0;
}

// Cell storage for rows of one width, carved out of large blocks: growing
// the scrollback to its full length then costs neither a heap call nor a
// page fault per line. Cells handed back are kept for the next row; the
// blocks go back to the system once no row holds cells from them. The
// terminal keeps its pools until it goes, after every row.
class RowPool {
 public:
  // A freed row stores the free list's link in its own first bytes, so one row of cells has to be
  // at least as large as a pointer.
  explicit RowPool(std::size_t cells_per_row) : cells_per_row_(cells_per_row), row_bytes_(cells_per_row * sizeof(Cell)) {}
  ~RowPool() { release(); }
  RowPool(const RowPool&) = delete;
  RowPool& operator=(const RowPool&) = delete;

  std::size_t cells_per_row() const { return cells_per_row_; }

  // Hands out raw memory for one row: a returned row first, the last one given back being reused
  // first, then the next piece of the newest block. Before the first block both block pointers are
  // null, their distance is 0, and so the first call grows the pool.
  void* take() {
    ++live_;
    if (free_) {
      void* p = free_;
      free_ = *static_cast<void**>(p);
      return p;
    }
    // When a block's tail is too short for one more row it is left unused, and `next_` moves on to
    // a new block.
    if (static_cast<std::size_t>(block_end_ - next_) < row_bytes_) grow();
    void* p = next_;
    next_ += row_bytes_;
    return p;
  }

  // The cells must be finished with before this call, because the link overwrites their first
  // bytes. Once the last live row is back, every block is freed, including the one `p` lies in,
  // and the free list is dropped with them.
  void give_back(void* p) {
    *static_cast<void**>(p) = free_;
    free_ = p;
    if (--live_ == 0) release();
  }

 private:
  // Blocks double from 64 KiB up to 2 MiB; the large ones are aligned so the
  // system may back them with huge pages.
  static constexpr std::size_t kFirstBlock = 64 << 10;
  static constexpr std::size_t kLargeBlock = 2 << 20;

  void grow() {
    // The shift is capped at 5, which gives the largest block: 64 KiB, 128 KiB and so on up to 64
    // KiB << 5 = 2 MiB. The cap also keeps the shift small however many blocks there are.
    std::size_t size = std::min(kLargeBlock, kFirstBlock << std::min<std::size_t>(blocks_.size(), 5));
    // A row larger than the planned block gets a block of its own size, rounded up to 64 bytes:
    // 100 bytes become 128.
    size = std::max(size, (row_bytes_ + 63) / 64 * 64);
    const std::size_t align = size >= kLargeBlock ? kLargeBlock : 64;
    // `aligned_alloc` wants a size that is a multiple of the alignment. A 3 MiB row therefore ends
    // up in a 4 MiB block aligned to 2 MiB.
    size = (size + align - 1) / align * align;
    void* block = std::aligned_alloc(align, size);
    if (!block) throw std::bad_alloc();
#ifdef __linux__
    // The result is ignored because this is a hint: if the system refuses, the block still works
    // with ordinary pages.
    if (align == kLargeBlock) madvise(block, size, MADV_HUGEPAGE);
#endif
    blocks_.push_back(block);
    next_ = static_cast<char*>(block);
    block_end_ = next_ + size;
  }

  // Frees the blocks whole, so it may run only when no row still points into them: from
  // `give_back` once `live_` is 0, or from the destructor. All pointers are cleared so that the
  // next `take` starts with a fresh first block.
  void release() {
    for (void* block : blocks_) std::free(block);
    blocks_.clear();
    free_ = nullptr;
    next_ = block_end_ = nullptr;
  }

  std::size_t cells_per_row_;
  std::size_t row_bytes_;
  std::vector<void*> blocks_;
  char* next_ = nullptr;
  char* block_end_ = nullptr;
  void* free_ = nullptr;  // cells handed back, linked through their first bytes
  // Rows handed out and not yet given back. Its return to 0 is what permits `release`.
  std::size_t live_ = 0;
};

// Takes a row's cells from its pool when they are one row of the pool's
// width, from the heap otherwise (and without a pool).
template <class T>
struct RowAllocator {
  using value_type = T;
  using propagate_on_container_copy_assignment = std::true_type;
  using propagate_on_container_move_assignment = std::true_type;
  using propagate_on_container_swap = std::true_type;

  // The propagation traits above make this pointer travel with the cells when a vector is moved,
  // swapped or copy-assigned, so the cells go back to the pool they came from. Null means the
  // heap.
  RowPool* pool = nullptr;

  RowAllocator() = default;
  explicit RowAllocator(RowPool* p) : pool(p) {}
  // Containers may rebind an allocator to another element type, which needs this conversion. The
  // `is_same_v` test in `pooled` then keeps such other types out of the pool.
  template <class U>
  RowAllocator(const RowAllocator<U>& other) : pool(other.pool) {}

  // Allocation and release both ask this question, and must get the same answer for the same `n`.
  // The vector passes its capacity back on release, so a buffer that was one pool row long is
  // recognised again, and a longer or shorter one goes to the heap.
  bool pooled(std::size_t n) const { return std::is_same_v<T, Cell> && pool && n == pool->cells_per_row(); }
  T* allocate(std::size_t n) {
    if (pooled(n)) return static_cast<T*>(pool->take());
    return std::allocator<T>{}.allocate(n);
  }
  void deallocate(T* p, std::size_t n) {
    if (pooled(n)) pool->give_back(p);
    else std::allocator<T>{}.deallocate(p, n);
  }
  template <class U>
  friend bool operator==(const RowAllocator& a, const RowAllocator<U>& b) {
    return a.pool == b.pool;
  }
};

using CellVector = std::vector<Cell, RowAllocator<Cell>>;

// One line of a screen. Each writer of a cell must keep `used` at or beyond the last cell that is
// not a default blank; a missed `touch` would leave old text behind when the row is reset.
// `zero_width` may hold slots that no cell refers to any more, until it is compacted.
struct Row {
  CellVector cells;
  std::vector<ZeroWidth> zero_width;  // slots referenced by Cell::extra
  // Cells from `used` on are default blanks, so that clearing a row for a
  // new line touches only what was written on it.
  std::uint32_t used = 0;
  bool wrapped = false;               // continues on the next row

  // Clamped to the row's width, so `used` can be taken as a valid end of a cell range.
  void touch(std::size_t end) { used = std::max(used, static_cast<std::uint32_t>(std::min(end, cells.size()))); }
  void touch_all() { used = static_cast<std::uint32_t>(cells.size()); }

  // Turns the row into an empty line of `columns` cells, keeping its buffer where the width fits.
  // The cheap path needs a default blank: with 80 columns and `used` at 5, five cells are written.
  // A coloured blank has to be written to the whole row, and then counts as used to the end.
  void reset(std::size_t columns, const Cell& blank) {
    const bool plain = is_default_blank(blank);
    if (plain && cells.size() == columns) std::fill_n(cells.begin(), std::min<std::size_t>(used, columns), blank);
    else cells.assign(columns, blank);
    used = plain ? 0 : static_cast<std::uint32_t>(columns);
    zero_width.clear();
    wrapped = false;
  }
};
// A deque finds a row by shifts alone while a power of two of them fill
// its blocks: the cursor's row is looked up for every character printed.
static_assert(sizeof(Row) == 64);

// The template of what printing writes: colours and flags.
struct Pen {
  Color fg = Color::named(kForeground);
  Color bg = Color::named(kBackground);
  std::uint16_t flags = 0;
};

enum class Charset : std::uint8_t { Ascii, LineDrawing };

// What saving the cursor keeps besides the position. Each screen has its own slot, though the pen,
// the origin mode and the character sets restored from it are shared by both screens.
struct SavedCursor {
  int row = 0;
  int col = 0;
  bool pending_wrap = false;
  Pen pen;
  bool origin = false;
  std::array<Charset, 2> charsets{Charset::Ascii, Charset::Ascii};
  int active_charset = 0;
};

// One screen's lines and cursor. `lines` holds `history` scrollback rows followed by `rows`
// visible ones, and `row`, `top` and `bottom` count from 0 at the first visible row. Code that
// adds or removes lines has to keep `history` in step, since `at` finds a visible row by adding
// it.
struct Screen {
  std::deque<Row> lines;  // scrollback (primary only) then the visible rows
  std::size_t rows = 0;
  std::size_t columns = 0;
  std::size_t history = 0;      // lines above the visible rows
  std::uint64_t dropped = 0;    // lines ever dropped off the top (for selection anchors)
  int row = 0;
  int col = 0;
  // Set after a character was written in the last column with autowrap on. The cursor stays on
  // that column, and the wrap happens when the next character is printed, so a line filled exactly
  // does not open an empty one.
  bool pending_wrap = false;
  int top = 0;     // scroll region, inclusive
  int bottom = 0;
  std::optional<SavedCursor> saved;

  // `screen_row` must lie in 0 to `rows` - 1; there is no check. The reference is good until lines
  // are rotated, added or removed.
  [[gnu::flatten]] Row& at(int screen_row) { return lines[history + static_cast<std::size_t>(screen_row)]; }
  [[gnu::flatten]] const Row& at(int screen_row) const { return lines[history + static_cast<std::size_t>(screen_row)]; }
};

// The DEC special graphics set for 0x5F..0x7E.
constexpr char32_t kLineDrawing[32] = {
    0x00A0, 0x25C6, 0x2592, 0x2409, 0x240C, 0x240D, 0x240A, 0x00B0, 0x00B1, 0x2424, 0x240B,
    0x2518, 0x2510, 0x250C, 0x2514, 0x253C, 0x23BA, 0x23BB, 0x2500, 0x23BC, 0x23BD, 0x251C,
    0x2524, 0x2534, 0x252C, 0x2502, 0x2264, 0x2265, 0x03C0, 0x2260, 0x00A3, 0x00B7};

// The parser's position between bytes. It lives in the terminal, so a sequence may be cut anywhere
// between two calls of `feed`. `CsiEntry` differs from `CsiParam` in one thing: it still accepts a
// private marker.
enum class State : std::uint8_t {
  Ground,
  Escape,
  EscapeIntermediate,
  CsiEntry,
  CsiParam,
  CsiIntermediate,
  CsiIgnore,
  OscString,
  IgnoreString,  // DCS, SOS, PM, APC: swallowed until ST
};


int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "rgb:R/G/B" with 1-4 hex digits per channel, or "#RGB" in 1-4 digits per
// channel; each channel scaled to 8 bits.
std::optional<std::array<std::uint8_t, 3>> parse_color_spec(std::string_view text) {
  // Scales by the largest value the digit count can hold, rounding to the nearest: "8" gives (8 *
  // 255 + 7) / 15 = 136, "f" and "ffff" both give 255. Four digits at most keep the product within
  // 32 bits.
  auto scale = [](std::string_view digits) -> std::optional<std::uint8_t> {
    if (digits.empty() || digits.size() > 4) return std::nullopt;
    unsigned value = 0;
    for (char c : digits) {
      const int v = hex_value(c);
      if (v < 0) return std::nullopt;
      value = value * 16 + static_cast<unsigned>(v);
    }
    const unsigned max = (1u << (4 * digits.size())) - 1;
    return static_cast<std::uint8_t>((value * 255 + max / 2) / max);
  };
  std::array<std::uint8_t, 3> out{};
  if (text.starts_with("rgb:")) {
    text.remove_prefix(4);
    for (int i = 0; i < 3; ++i) {
      const auto slash = text.find('/');
      // The first two channels must be followed by a slash and the third must not, so both
      // "rgb:1/2" and "rgb:1/2/3/4" are refused.
      if ((i < 2) != (slash != std::string_view::npos)) return std::nullopt;
      auto part = scale(text.substr(0, slash));
      if (!part) return std::nullopt;
      out[static_cast<std::size_t>(i)] = *part;
      text = i < 2 ? text.substr(slash + 1) : std::string_view{};
    }
    return out;
  }
  if (text.starts_with('#')) {
    text.remove_prefix(1);
    // Leaves 3, 6, 9 or 12 digits, that is one to four for each channel.
    if (text.empty() || text.size() % 3 != 0 || text.size() > 12) return std::nullopt;
    const std::size_t n = text.size() / 3;
    for (std::size_t i = 0; i < 3; ++i) {
      // "#RGB" forms keep the high bits: #F00 is (0xF0, 0, 0) in xterm.
      auto part = scale(text.substr(i * n, n));
      if (!part) return std::nullopt;
      unsigned v = 0;
      // `scale` served here to check the digits; the value is made from the first two of them.
      // "#123456789" gives 0x12, 0x45 and 0x78.
      for (char c : text.substr(i * n, std::min<std::size_t>(n, 2))) v = v * 16 + static_cast<unsigned>(hex_value(c));
      out[i] = n == 1 ? static_cast<std::uint8_t>(v << 4) : static_cast<std::uint8_t>(v);
    }
    return out;
  }
  return std::nullopt;
}

// Collects six bits per character and puts out a byte whenever eight are there. "TWE=" gives 'M'
// after the second character and 'a' after the third. Missing padding is accepted; a foreign
// character, spaces and line breaks included, refuses the whole input.
std::optional<std::string> decode_base64(std::string_view in, std::size_t max_out) {
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  std::size_t padding = 0;
  for (char c : in) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else if (c == '=') {
      ++padding;
      continue;
    } else return std::nullopt;
    if (padding) return std::nullopt;  // data after padding
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
      // Checked after each byte, so an oversized input is given up as soon as it passes the limit
      // and not after decoding all of it.
      if (out.size() > max_out) return std::nullopt;
    }
  }
  // Six bits left over mean that the last group had a single character, which is too little for a
  // byte. Two or four left over are the normal rest of a short group.
  if (padding > 2 || bits >= 6) return std::nullopt;
  return out;
}

// Cuts valid UTF-8 at a character boundary at most `max` bytes long.
std::string_view cut_utf8(std::string_view text, std::size_t max) {
  if (text.size() <= max) return text;
  // `text[end]` is the first byte to be cut off. While that is a continuation byte, the cut would
  // split a character, so it moves left: a two-byte character cut at 1 leaves an empty text.
  std::size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

// Builds the answer to a colour query: the palette form for an index below 256, otherwise the code
// of the foreground, the background or, for whatever else is passed, the cursor. Each 8-bit
// channel is written twice to make 16 bits, so index 1 with 205, 0, 0 reads
// "4;1;rgb:cdcd/0000/0000".
std::string format_color_reply(std::uint16_t index, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                               std::string_view terminator) {
  std::string prefix;
  if (index < 256) prefix = fmt::format("4;{}", index);
  else if (index == kForeground) prefix = "10";
  else if (index == kBackground) prefix = "11";
  else prefix = "12";
  return fmt::format("\x1b]{};rgb:{:02x}{:02x}/{:02x}{:02x}/{:02x}{:02x}{}", prefix, r, r, g, g, b, b, terminator);
}

std::string format_text_area_size(std::uint16_t rows, std::uint16_t columns, std::uint16_t cell_width,
                                  std::uint16_t cell_height) {
  // Height comes before width, both in pixels: 24 rows of 16 and 80 columns of 8 give "4;384;640".
  return fmt::format("\x1b[4;{};{}t", unsigned(rows) * cell_height, unsigned(columns) * cell_width);
}

// The whole state behind `Terminal`: two screens, the modes and pen they share, the parser and the
// selection. Bytes enter through `feed_bytes`, the dispatch methods turn sequences into screen
// operations on `*screen`, and answers and notices leave through `emit`.
struct Terminal::Impl {
  Config config;
  Listener listener;
  // Cells of the scrollback's new lines, a pool per width met; declared
  // before the screens so that it outlives their rows.
  std::vector<std::unique_ptr<RowPool>> row_pools;
  RowPool* row_pool = nullptr;  // the current width's
  Screen primary;
  Screen alternate;
  // Points at a member of this very object, so an `Impl` must not be copied or moved.
  Screen* screen = &primary;
  Pen pen;
  Modes modes;
  std::array<Charset, 2> charsets{Charset::Ascii, Charset::Ascii};
  int active_charset = 0;
  std::vector<bool> tabs;
  CursorShape shape = CursorShape::Block;
  std::optional<std::string> title;
  std::array<std::optional<std::array<std::uint8_t, 3>>, kColorCount> overrides{};
  // How many lines the view is scrolled back, from 0 to the current screen's `history`. Whatever
  // shortens the history must lower this too.
  std::size_t display_offset = 0;
  // Kept for the repeat sequence, after translation by the character set; 0 means nothing has been
  // printed.
  char32_t last_printed = 0;

  // Parser.
  State state = State::Ground;
  std::uint32_t utf8_cp = 0;
  // Continuation bytes still to come. Nonzero between two calls when a character was split across
  // them.
  int utf8_need = 0;
  // The range allowed for the next continuation byte. It is narrower after E0, ED, F0 and F4,
  // which shuts out overlong forms, surrogates and values above U+10FFFF.
  unsigned char utf8_lo = 0x80, utf8_hi = 0xBF;
  std::vector<std::uint32_t> params;      // values, at most kMaxParams
  std::vector<std::uint8_t> param_subs;   // 1 where the value is a sub-parameter (after ':')
  // True while digits go into the last entry of `params`. A separator ends that entry, and the
  // next digit then opens a new one.
  bool param_started = false;
  bool next_is_sub = false;
  bool separator_pending = false;
  char private_marker = 0;
  std::string intermediates;
  std::string osc;
  bool osc_overflow = false;
  bool string_escape = false;  // ESC seen inside a string

  // Selection, anchored to absolute lines (lines dropped + index from the oldest).
  struct Anchor {
    // Counting dropped lines as well keeps the anchor on its text while output scrolls: when a
    // line enters the history or falls off its top, the sum of `dropped` and `history` grows by
    // one, and the text's own number stays.
    std::int64_t line = 0;
    int column = 0;
    Side side = Side::Left;
  };
  struct Selection {
    SelectionKind kind;
    Anchor start;
    Anchor end;
  };
  std::optional<Selection> selection;

  Impl(Config c, Listener l) : config(c), listener(std::move(l)) {
    // Two columns is the least in which a wide character fits; printing and the reflow both rely
    // on it.
    config.columns = std::clamp<std::size_t>(config.columns, 2, kMaxColumns);
    config.rows = std::clamp<std::size_t>(config.rows, 1, kMaxRows);
    init_screen(primary);
    init_screen(alternate);
    reset_tabs();
  }

  // The listener runs at once, in the middle of parsing, so it sees the terminal as it is after
  // the bytes handled so far.
  void emit(Event e) {
    if (listener) listener(e);
  }
  void reply(std::string text) { emit(Event{.kind = Event::Kind::PtyWrite, .text = std::move(text)}); }

  std::size_t cols() const { return config.columns; }
  std::size_t nrows() const { return config.rows; }

  // Erased and scrolled-in cells take the pen's background but neither its foreground nor its
  // attributes.
  Cell blank() const {
    Cell c;
    c.bg = pen.bg;
    return c;
  }

  // Rebuilds the screen with blank rows and the region set to its full height. `dropped` is left
  // alone, as the caller has to decide how the line numbering goes on. These rows take their cells
  // from the heap.
  void init_screen(Screen& s) {
    s.lines.clear();
    s.rows = config.rows;
    s.columns = config.columns;
    s.history = 0;
    Cell b;
    for (std::size_t i = 0; i < config.rows; ++i) {
      Row r;
      r.reset(config.columns, b);
      s.lines.push_back(std::move(r));
    }
    s.row = s.col = 0;
    s.pending_wrap = false;
    s.top = 0;
    s.bottom = static_cast<int>(config.rows) - 1;
    s.saved.reset();
  }

  void reset_tabs() {
    tabs.assign(cols(), false);
    // Stops stand at columns 8, 16, 24 and so on, counted from 0; column 0 has none.
    for (std::size_t i = 8; i < tabs.size(); i += 8) tabs[i] = true;
  }

  // ---- Cells -------------------------------------------------------------

  void clear_cell(Row& row, std::size_t c, const Cell& with) {
    row.cells[c] = with;
  }

  // Blanks the halves of wide characters cut by an edit of [from, to).
  void fix_wide_edges(Row& row, std::size_t from, std::size_t to) {
    // This has to run before the range is overwritten, as it judges by the old flags. Writing on
    // column 5 when 4 and 5 hold a wide character blanks column 4. With `from` equal to `to` only
    // the left side is looked at.
    const std::size_t n = row.cells.size();
    const Cell b = blank();
    if (from < n && row.cells[from].has(kWideSpacer) && from > 0 && row.cells[from - 1].has(kWideChar))
      row.cells[from - 1] = b;  // inside `used`: a wide character was there
    // The spacer right of the range loses its character, which the range holds.
    if (to > from && to < n && row.cells[to].has(kWideSpacer)) row.cells[to] = b;
  }

  // After cells moved within a row: no spacer without its character, no
  // wide character without its spacer.
  void repair_row(Row& row) {
    // One pass from the left is enough: a wide character blanked at one column makes the test for
    // its spacer fail at the next. A filler for a wide character that did not fit is allowed in
    // the last column alone.
    const std::size_t n = row.cells.size();
    const Cell b = blank();
    for (std::size_t c = 0; c < n; ++c) {
      Cell& cell = row.cells[c];
      if (cell.has(kWideChar) && (c + 1 >= n || !row.cells[c + 1].has(kWideSpacer))) cell = b;
      else if (cell.has(kWideSpacer) && (c == 0 || !row.cells[c - 1].has(kWideChar))) cell = b;
      else if (cell.has(kLeadingWideSpacer) && c + 1 != n) cell = b;
    }
  }

  void attach_zero_width(Row& row, std::size_t c, char32_t cp) {
    // The mark may land on a blank cell beyond `used`, which from now on is no default blank.
    row.touch(c + 1);
    Cell& cell = row.cells[c];
    if (cell.extra == 0 || cell.extra > row.zero_width.size()) {
      // Overwriting a cell leaves its slot behind, so slots pile up on a line that is redrawn
      // often. With 80 columns the row is compacted at 168 slots.
      if (row.zero_width.size() >= 2 * row.cells.size() + 8) compact_zero_width(row);
      // `extra` has 16 bits, so a row that still has this many slots takes no further ones and the
      // mark is dropped.
      if (row.zero_width.size() >= 0xFFFF) return;
      row.zero_width.push_back({});
      cell.extra = static_cast<std::uint16_t>(row.zero_width.size());
      cell.flags |= kHasZeroWidth;
    }
    // Taken after the push, which may have moved the slots. Marks beyond `kMaxZeroWidth` are
    // dropped.
    ZeroWidth& zw = row.zero_width[cell.extra - 1];
    if (zw.count < kMaxZeroWidth) zw.cps[zw.count++] = cp;
  }

  // Keeps one slot for each cell that refers to one, in column order, and renumbers the cells to
  // match. The result is never longer than the row is wide.
  void compact_zero_width(Row& row) {
    std::vector<ZeroWidth> kept;
    for (Cell& cell : row.cells) {
      if (cell.extra == 0) continue;
      if (cell.extra <= row.zero_width.size()) {
        kept.push_back(row.zero_width[cell.extra - 1]);
        cell.extra = static_cast<std::uint16_t>(kept.size());
      } else {
        cell.extra = 0;
        cell.flags &= ~kHasZeroWidth;
      }
    }
    row.zero_width = std::move(kept);
  }

  // ---- Scrolling ---------------------------------------------------------

  std::size_t scrollback_limit() const { return screen == &primary ? config.scrollback : 0; }

  // Remembers the last pool, then searches the others, then makes one. Pools of earlier widths
  // stay, because rows hold plain pointers to them; `unique_ptr` keeps their addresses fixed while
  // the vector grows.
  RowPool* pool_for_width() {
    if (row_pool && row_pool->cells_per_row() == cols()) return row_pool;
    for (const auto& pool : row_pools)
      if (pool->cells_per_row() == cols()) return row_pool = pool.get();
    row_pools.push_back(std::make_unique<RowPool>(cols()));
    return row_pool = row_pools.back().get();
  }

  // Scrolls [top, bottom] up by n lines; with the whole screen as region on
  // the primary screen the lines go into the scrollback.
  void scroll_up(int top, int bottom, std::size_t n) {
    Screen& s = *screen;
    const std::size_t height = static_cast<std::size_t>(bottom - top + 1);
    // Scrolling by more than the region's height gives the same result as scrolling by the height.
    n = std::min(n, height);
    if (n == 0) return;
    const Cell b = blank();
    // Four things must hold for lines to be kept: the primary screen, a region from the first row
    // to the last, and a scrollback that is not 0 long. A program that fixes a status line with a
    // scroll region therefore adds nothing to the history.
    const bool to_history = &s == &primary && top == 0 && bottom == static_cast<int>(s.rows) - 1 &&
                            config.scrollback > 0;
    if (to_history) {
      for (std::size_t i = 0; i < n; ++i) {
        // While there is room, a row appended at the end is all it takes: raising `history` by one
        // moves the visible window down by one line.
        if (s.history < config.scrollback) {
          Row r{.cells = CellVector(RowAllocator<Cell>(pool_for_width()))};
          r.reset(cols(), b);
          s.lines.push_back(std::move(r));
          ++s.history;
        } else {
          // With the history full, the oldest row is moved to the end together with its cell
          // buffer, so nothing is allocated. Counting it in `dropped` keeps absolute line numbers
          // true.
          Row r = std::move(s.lines.front());
          s.lines.pop_front();
          ++s.dropped;
          r.reset(cols(), b);
          s.lines.push_back(std::move(r));
          // The next line to recycle is long out of the cache: start fetching
          // what its clearing will write while this line is printed.
          const Row& next = s.lines.front();
          const char* bytes = reinterpret_cast<const char*>(next.cells.data());
          for (std::size_t at = 0; at < next.used * sizeof(Cell); at += 64) __builtin_prefetch(bytes + at, 1);
        }
      }
      // A view that is scrolled back moves along, so it stays on the same text: offset 10 becomes
      // 11 after one line. At the oldest line it can go no further and the text slides by.
      if (display_offset > 0) display_offset = std::min(display_offset + n, s.history);
      return;
    }
    auto first = s.lines.begin() + static_cast<std::ptrdiff_t>(s.history + static_cast<std::size_t>(top));
    auto last = first + static_cast<std::ptrdiff_t>(height);
    // The top `n` rows of the region go round to its bottom, where they are cleared and serve as
    // the new lines. With region rows A B C D and `n` 1 the order becomes B C D A, and A is
    // blanked. Their text is lost.
    std::rotate(first, first + static_cast<std::ptrdiff_t>(n), last);
    for (auto it = last - static_cast<std::ptrdiff_t>(n); it != last; ++it) it->reset(cols(), b);
  }

  void scroll_down(int top, int bottom, std::size_t n) {
    Screen& s = *screen;
    const std::size_t height = static_cast<std::size_t>(bottom - top + 1);
    n = std::min(n, height);
    if (n == 0) return;
    const Cell b = blank();
    auto first = s.lines.begin() + static_cast<std::ptrdiff_t>(s.history + static_cast<std::size_t>(top));
    auto last = first + static_cast<std::ptrdiff_t>(height);
    // The reverse of the rotation in `scroll_up`: the last `n` rows come to the top of the region
    // and are blanked. Nothing is ever taken back from the scrollback.
    std::rotate(first, last - static_cast<std::ptrdiff_t>(n), last);
    for (auto it = first; it != first + static_cast<std::ptrdiff_t>(n); ++it) it->reset(cols(), b);
  }

  // Scrolls when the cursor is exactly on the region's bottom row. Below the region it moves down
  // and stops at the last row, without scrolling. The column stays.
  void linefeed() {
    Screen& s = *screen;
    s.pending_wrap = false;
    if (s.row == s.bottom) scroll_up(s.top, s.bottom, 1);
    else if (s.row < static_cast<int>(s.rows) - 1) ++s.row;
  }

  void reverse_index() {
    Screen& s = *screen;
    s.pending_wrap = false;
    // The mirror of `linefeed`: scrolling happens on the region's top row alone, and a cursor
    // above the region stops at row 0.
    if (s.row == s.top) scroll_down(s.top, s.bottom, 1);
    else if (s.row > 0) --s.row;
  }

  // ---- Printing ----------------------------------------------------------

  void wrap_line() {
    Screen& s = *screen;
    // Must come before the line feed, which may move both the cursor and the rows. The mark is
    // what later lets the reflow, the selection and copied text treat the two rows as one line.
    s.at(s.row).wrapped = true;
    linefeed();
    s.col = 0;
  }

  // Writes one character at the cursor with all the cases: translation by the character set,
  // combining marks, wide characters, insert mode and the delayed wrap. The order matters, since
  // the width is that of the translated character and the wrap has to happen before the target
  // cell is chosen.
  void print(char32_t cp) {
    Screen& s = *screen;
    if (charsets[static_cast<std::size_t>(active_charset)] == Charset::LineDrawing && cp >= 0x5F && cp <= 0x7E)
      cp = kLineDrawing[cp - 0x5F];
    const int width = char_width(cp);
    if (width < 0) return;
    if (width == 0) {
      // Attach to the character before the cursor.
      int c = s.pending_wrap ? s.col : s.col - 1;
      if (c < 0) return;
      Row& row = s.at(s.row);
      // After a wide character the cell before the cursor is its spacer; the mark belongs one cell
      // further left.
      if (row.cells[static_cast<std::size_t>(c)].has(kWideSpacer) && c > 0) --c;
      attach_zero_width(row, static_cast<std::size_t>(c), cp);
      return;
    }
    // Stored after translation. Repeating it through `print` does not translate it twice, since
    // the line-drawing characters lie outside 0x5F to 0x7E.
    last_printed = cp;
    const int n = static_cast<int>(s.columns);
    if (s.pending_wrap && modes.autowrap) wrap_line();
    s.pending_wrap = false;
    // A wide character needs two cells and one is left. With autowrap the last cell gets a filler
    // flag and the character starts the next row; without it the character is put on the last two
    // columns. Either way `s.col` + `width` no longer exceeds the row, which the shift for insert
    // mode below needs.
    if (width == 2 && s.col == n - 1) {
      if (modes.autowrap) {
        Row& row = s.at(s.row);
        fix_wide_edges(row, static_cast<std::size_t>(s.col), static_cast<std::size_t>(s.col) + 1);
        Cell lead = blank();
        lead.flags = kLeadingWideSpacer;
        row.cells[static_cast<std::size_t>(s.col)] = lead;
        row.touch_all();
        wrap_line();
      } else {
        s.col = n - 2;
      }
    }
    Row& row = s.at(s.row);
    const auto c = static_cast<std::size_t>(s.col);
    // Cells from the cursor on move right by the character's width, and those pushed past the edge
    // are lost. Wide characters torn by the move are blanked afterwards.
    if (modes.insert) {
      std::move_backward(row.cells.begin() + static_cast<std::ptrdiff_t>(c),
                         row.cells.end() - width, row.cells.end());
      row.touch_all();
      repair_row(row);
    }
    row.touch(c + static_cast<std::size_t>(width));
    // Before the cells are written, while the old flags still tell whether half of a wide
    // character is being covered.
    fix_wide_edges(row, c, c + static_cast<std::size_t>(width));
    Cell& cell = row.cells[c];
    cell.ch = cp;
    cell.fg = pen.fg;
    cell.bg = pen.bg;
    cell.flags = pen.flags;
    cell.extra = 0;
    if (width == 2) {
      cell.flags |= kWideChar;
      // The second half holds a space in the same colours and carries no marks of its own, so code
      // that reads cells one by one must test its flag.
      Cell& spacer = row.cells[c + 1];
      spacer.ch = U' ';
      spacer.fg = pen.fg;
      spacer.bg = pen.bg;
      spacer.flags = static_cast<std::uint16_t>((pen.flags & ~kWideChar) | kWideSpacer);
      spacer.extra = 0;
    }
    if (s.col + width < n) {
      s.col += width;
    } else {
      // The cursor stays on the last column. Without autowrap no wrap is noted, and each further
      // character overwrites this cell.
      s.col = n - 1;
      s.pending_wrap = modes.autowrap;
    }
  }

  // Printable ASCII with the ASCII set, no insert mode: the common case.
  // Works a row at a time: the printable bytes that fit before the right
  // edge are written in one pass, and only when one of the cells they cover
  // holds part of a wide character does it go cell by cell.
  const char* print_ascii_run(const char* p, const char* end) {
    // The caller must have made sure that the ASCII set is active and insert mode is off; neither
    // is looked at here. Returns the first byte not printed, which is past `p` if `*p` was
    // printable.
    Screen& s = *screen;
    const auto n = static_cast<std::size_t>(s.columns);
    Cell written;
    written.fg = pen.fg;
    written.bg = pen.bg;
    written.flags = pen.flags;
    while (p < end && is_printable_ascii(*p)) {
      if (s.pending_wrap) {
        if (modes.autowrap) wrap_line();
        else s.pending_wrap = false;
      }
      Row& row = s.at(s.row);
      const auto c = static_cast<std::size_t>(s.col);
      // The cursor is on a valid column, so at least one cell is free and every round of the loop
      // makes progress.
      const std::size_t limit = std::min(n - c, static_cast<std::size_t>(end - p));
      std::size_t k = 1;
      while (k < limit && is_printable_ascii(p[k])) ++k;
      // Cells from `used` on are default blanks: no wide character there.
      std::uint16_t covered = 0;
      // The flags of all covered cells are joined so that one test serves the whole run. Stopping
      // at `used` spares new lines the scan altogether.
      for (std::size_t i = c, stop = std::min<std::size_t>(c + k, row.used); i < stop; ++i) covered |= row.cells[i].flags;
      if (covered & (kWideChar | kWideSpacer)) {
        // `fix_wide_edges` looks at the two ends of its range, so it is called for each affected
        // cell on its own.
        for (std::size_t i = 0; i < k; ++i)
          if (row.cells[c + i].flags & (kWideChar | kWideSpacer)) fix_wide_edges(row, c + i, c + i + 1);
      }
      Cell* cell = row.cells.data() + c;
      for (std::size_t i = 0; i < k; ++i) {
        Cell one = written;
        one.ch = static_cast<unsigned char>(p[i]);
        cell[i] = one;
      }
      row.used = std::max(row.used, static_cast<std::uint32_t>(c + k));
      last_printed = static_cast<unsigned char>(p[k - 1]);
      p += k;
      if (c + k < n) {
        // With 80 columns, a run of 100 characters from column 0 writes 80 here, notes the pending
        // wrap, and puts the other 20 on the next row in the second round.
        s.col = static_cast<int>(c + k);
      } else {
        s.col = static_cast<int>(n) - 1;
        s.pending_wrap = modes.autowrap;
      }
    }
    return p;
  }

  static bool is_printable_ascii(char byte) {
    const auto b = static_cast<unsigned char>(byte);
    return b >= 0x20 && b <= 0x7E;
  }

  // ---- Controls ----------------------------------------------------------

  void carriage_return() {
    screen->col = 0;
    screen->pending_wrap = false;
  }

  // The single-byte controls, and the C1 ones that `ground_code_point` does not take for starting
  // a sequence. Unknown ones do nothing. It is also called in the middle of an escape sequence, so
  // it must not touch the parser's state.
  void execute(char32_t c) {
    Screen& s = *screen;
    switch (c) {
      case 0x07: emit(Event{.kind = Event::Kind::Bell}); break;
      case 0x08:
        if (s.pending_wrap) s.pending_wrap = false;
        if (s.col > 0) --s.col;
        break;
      case 0x09: tab_forward(1); break;
      // Line feed, vertical tab and form feed act alike; the return to column 0 is added when the
      // newline mode is on.
      case 0x0A:
      case 0x0B:
      case 0x0C:
        linefeed();
        if (modes.linefeed_newline) carriage_return();
        break;
      case 0x0D: carriage_return(); break;
      case 0x0E: active_charset = 1; break;
      case 0x0F: active_charset = 0; break;
      case 0x84: linefeed(); break;                        // IND
      case 0x85: linefeed(); carriage_return(); break;     // NEL
      case 0x88: tabs[static_cast<std::size_t>(s.col)] = true; break;  // HTS
      case 0x8D: reverse_index(); break;                   // RI
      default: break;
    }
  }

  // A pending wrap survives a tab at the last column: the next character
  // still goes to the next line.
  void tab_forward(int count) {
    Screen& s = *screen;
    const int n = static_cast<int>(s.columns);
    // The last column stops a tab even where no stop is set, so a large count ends there.
    while (count-- > 0 && s.col < n - 1) {
      ++s.col;
      while (s.col < n - 1 && !tabs[static_cast<std::size_t>(s.col)]) ++s.col;
    }
  }

  void tab_backward(int count) {
    Screen& s = *screen;
    s.pending_wrap = false;
    while (count-- > 0 && s.col > 0) {
      --s.col;
      while (s.col > 0 && !tabs[static_cast<std::size_t>(s.col)]) --s.col;
    }
  }

  // ---- Cursor ------------------------------------------------------------

  void goto_rc(int row, int col) {
    // Takes positions counted from 0. In origin mode the row is relative to the region and cannot
    // leave it: with `top` 4 and `bottom` 9, row 0 becomes 4 and row 20 becomes 9. The column is
    // not affected by the mode.
    Screen& s = *screen;
    const int n = static_cast<int>(s.columns);
    int lo = 0, hi = static_cast<int>(s.rows) - 1;
    if (modes.origin) {
      row += s.top;
      lo = s.top;
      hi = s.bottom;
    }
    s.row = std::clamp(row, lo, hi);
    s.col = std::clamp(col, 0, n - 1);
    s.pending_wrap = false;
  }

  void move_up(int n) {
    Screen& s = *screen;
    // A cursor at or below the region's top stops at that margin; one already above it may go up
    // to row 0. Unlike `reverse_index` this does not scroll.
    const int limit = s.row >= s.top ? s.top : 0;
    s.row = std::max(limit, s.row - n);
    s.pending_wrap = false;
  }
  void move_down(int n) {
    // The bottom margin holds back a cursor at or above it; one below may go on to the last row.
    Screen& s = *screen;
    const int limit = s.row <= s.bottom ? s.bottom : static_cast<int>(s.rows) - 1;
    s.row = std::min(limit, s.row + n);
    s.pending_wrap = false;
  }
  void move_col(int delta) {
    Screen& s = *screen;
    s.col = std::clamp(s.col + delta, 0, static_cast<int>(s.columns) - 1);
    s.pending_wrap = false;
  }

  void save_cursor() {
    Screen& s = *screen;
    // Overwrites what was saved before, on the current screen only.
    s.saved = SavedCursor{s.row, s.col, s.pending_wrap, pen, modes.origin, charsets, active_charset};
  }
  void restore_cursor() {
    Screen& s = *screen;
    // With nothing saved, restoring means the home position and default attributes.
    if (!s.saved) {
      s.row = s.col = 0;
      s.pending_wrap = false;
      pen = Pen{};
      modes.origin = false;
      charsets = {Charset::Ascii, Charset::Ascii};
      active_charset = 0;
      return;
    }
    const SavedCursor& c = *s.saved;
    s.row = std::clamp(c.row, 0, static_cast<int>(s.rows) - 1);
    s.col = std::clamp(c.col, 0, static_cast<int>(s.columns) - 1);
    // The wrap is pending again only if the cursor is still on the last column, which a resize may
    // have changed.
    s.pending_wrap = c.pending_wrap && s.col == static_cast<int>(s.columns) - 1;
    pen = c.pen;
    modes.origin = c.origin;
    charsets = c.charsets;
    active_charset = c.active_charset;
  }

  // ---- Erasing and editing -----------------------------------------------

  void erase_cells(Row& row, std::size_t from, std::size_t to) {
    to = std::min(to, row.cells.size());
    if (from >= to) return;
    fix_wide_edges(row, from, to);
    const Cell b = blank();
    // Default blanks beyond `used` change nothing there, but a coloured background does and has to
    // be recorded.
    if (!is_default_blank(b)) row.touch(to);
    for (std::size_t c = from; c < to; ++c) row.cells[c] = b;
    // With its end erased, the row no longer runs on into the next one, and the reflow and copying
    // must not join them.
    if (to == row.cells.size()) row.wrapped = false;
  }

  // Mode 0 erases from the cursor to the end, 1 from the start up to and including the cursor, 2
  // the whole row. Other values do nothing.
  void erase_in_line(int mode) {
    Screen& s = *screen;
    Row& row = s.at(s.row);
    const auto c = static_cast<std::size_t>(s.col);
    if (mode == 0) erase_cells(row, c, s.columns);
    else if (mode == 1) erase_cells(row, 0, c + 1);
    else if (mode == 2) erase_cells(row, 0, s.columns);
  }

  // Mode 0 clears from the cursor down, 1 up to the cursor, 2 all visible rows, 3 the scrollback
  // alone. The cursor stays where it is, and cleared rows do not go into the history.
  void erase_in_display(int mode) {
    Screen& s = *screen;
    const int rows = static_cast<int>(s.rows);
    if (mode == 0) {
      erase_in_line(0);
      for (int r = s.row + 1; r < rows; ++r) erase_cells(s.at(r), 0, s.columns);
    } else if (mode == 1) {
      for (int r = 0; r < s.row; ++r) erase_cells(s.at(r), 0, s.columns);
      erase_in_line(1);
    } else if (mode == 2) {
      for (int r = 0; r < rows; ++r) erase_cells(s.at(r), 0, s.columns);
    } else if (mode == 3) {
      clear_history();
    }
  }

  void clear_history() {
    Screen& s = *screen;
    if (&s != &primary) return;
    // Moving the count from `history` to `dropped` leaves their sum unchanged, so the visible rows
    // keep their absolute numbers.
    s.dropped += s.history;
    s.lines.erase(s.lines.begin(), s.lines.begin() + static_cast<std::ptrdiff_t>(s.history));
    s.history = 0;
    display_offset = 0;
  }

  void insert_chars(std::size_t n) {
    Screen& s = *screen;
    Row& row = s.at(s.row);
    const auto c = static_cast<std::size_t>(s.col);
    // At most the rest of the row, which also keeps the iterators below in range.
    n = std::min(n, s.columns - c);
    // With the cursor on a spacer, its character is blanked here; the spacer itself moves right
    // and is cleared by `repair_row`.
    fix_wide_edges(row, c, c);
    std::move_backward(row.cells.begin() + static_cast<std::ptrdiff_t>(c),
                       row.cells.end() - static_cast<std::ptrdiff_t>(n), row.cells.end());
    const Cell b = blank();
    row.touch_all();
    for (std::size_t i = c; i < c + n; ++i) row.cells[i] = b;
    repair_row(row);
  }

  void delete_chars(std::size_t n) {
    Screen& s = *screen;
    Row& row = s.at(s.row);
    const auto c = static_cast<std::size_t>(s.col);
    n = std::min(n, s.columns - c);
    // Both ends matter here: the range may begin on a spacer, and it may end between a wide
    // character and its spacer.
    fix_wide_edges(row, c, c + n);
    std::move(row.cells.begin() + static_cast<std::ptrdiff_t>(c + n), row.cells.end(),
              row.cells.begin() + static_cast<std::ptrdiff_t>(c));
    const Cell b = blank();
    row.touch_all();
    // The gap opens at the right edge and takes the pen's background.
    for (std::size_t i = s.columns - n; i < s.columns; ++i) row.cells[i] = b;
    repair_row(row);
  }

  void erase_chars(std::size_t n) {
    Screen& s = *screen;
    const auto c = static_cast<std::size_t>(s.col);
    erase_cells(s.at(s.row), c, c + std::min(n, s.columns - c));
  }

  void insert_lines(std::size_t n) {
    Screen& s = *screen;
    // Outside the scroll region the sequence has no effect.
    if (s.row < s.top || s.row > s.bottom) return;
    scroll_down(s.row, s.bottom, n);
  }

  void delete_lines(std::size_t n) {
    Screen& s = *screen;
    if (s.row < s.top || s.row > s.bottom) return;
    // Deleting lines never feeds the scrollback.
    const std::size_t height = static_cast<std::size_t>(s.bottom - s.row + 1);
    n = std::min(n, height);
    const Cell b = blank();
    auto first = s.lines.begin() + static_cast<std::ptrdiff_t>(s.history + static_cast<std::size_t>(s.row));
    auto last = first + static_cast<std::ptrdiff_t>(height);
    // The rotation is done here and not by `scroll_up`, which would put the lines into the history
    // when the cursor is on row 0 and the region is the whole screen.
    std::rotate(first, first + static_cast<std::ptrdiff_t>(n), last);
    for (auto it = last - static_cast<std::ptrdiff_t>(n); it != last; ++it) it->reset(cols(), b);
  }

  // Takes rows counted from 1, both inclusive: 2 and 5 become `top` 1 and `bottom` 4. A bottom of
  // 0 or beyond the screen means the last row. A region of fewer than two rows is refused, and
  // then the cursor does not move either.
  void set_scroll_region(int top, int bottom) {
    Screen& s = *screen;
    const int rows = static_cast<int>(s.rows);
    if (top < 1) top = 1;
    if (bottom < 1 || bottom > rows) bottom = rows;
    if (top >= bottom) return;
    s.top = top - 1;
    s.bottom = bottom - 1;
    goto_rc(0, 0);
  }

  void screen_alignment() {
    Screen& s = *screen;
    for (int r = 0; r < static_cast<int>(s.rows); ++r) {
      Row& row = s.at(r);
      for (Cell& c : row.cells) c = Cell{.ch = U'E'};
      row.touch_all();
      // The new cells refer to no slots, so the old marks can go at once.
      row.zero_width.clear();
      row.wrapped = false;
    }
    s.top = 0;
    s.bottom = static_cast<int>(s.rows) - 1;
    goto_rc(0, 0);
  }

  // ---- Screens and resets ------------------------------------------------

  void enter_alternate(bool clear) {
    if (screen == &alternate) {
      if (clear) erase_all(alternate);
      return;
    }
    alternate.row = primary.row;
    alternate.col = primary.col;
    alternate.pending_wrap = false;
    screen = &alternate;
    modes.alt_screen = true;
    display_offset = 0;
    selection.reset();
    if (clear) erase_all(alternate);
  }

  // The primary screen still has the cursor it had on the switch, since each screen stores its
  // own. Putting back the pen and modes is left to the caller.
  void leave_alternate(bool clear_first) {
    if (screen != &alternate) return;
    if (clear_first) erase_all(alternate);
    screen = &primary;
    modes.alt_screen = false;
    selection.reset();
  }

  void erase_all(Screen& s) {
    const Cell b = blank();
    for (std::size_t r = 0; r < s.rows; ++r) s.lines[s.history + r].reset(s.columns, b);
  }

  // Resets modes, pen, character sets, the current screen's region and both saved cursors. Text,
  // cursor position, tab stops, title and colours stay.
  void soft_reset() {
    modes.insert = false;
    modes.origin = false;
    modes.autowrap = true;
    modes.show_cursor = true;
    modes.app_cursor = false;
    pen = Pen{};
    charsets = {Charset::Ascii, Charset::Ascii};
    active_charset = 0;
    screen->top = 0;
    screen->bottom = static_cast<int>(screen->rows) - 1;
    primary.saved.reset();
    alternate.saved.reset();
  }

  void full_reset() {
    screen = &primary;
    modes = Modes{};
    pen = Pen{};
    charsets = {Charset::Ascii, Charset::Ascii};
    active_charset = 0;
    // All history goes away, so it is counted as dropped. `init_screen` sets `history` to 0, which
    // is why the sum is taken before.
    const std::uint64_t dropped = primary.dropped + primary.history;
    init_screen(primary);
    primary.dropped = dropped;
    init_screen(alternate);
    reset_tabs();
    shape = CursorShape::Block;
    overrides = {};
    display_offset = 0;
    selection.reset();
    // The notice is sent only if a title was set.
    if (title) {
      title.reset();
      emit(Event{.kind = Event::Kind::ResetTitle});
    }
  }

  // ---- CSI ---------------------------------------------------------------

  std::size_t param_count() const { return params.size(); }
  // The n-th top-level parameter (sub-parameters skipped), `def` when absent or 0.
  std::uint32_t arg(std::size_t n, std::uint32_t def) const {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < params.size(); ++i) {
      if (param_subs[i]) continue;
      if (seen++ == n) return params[i] == 0 ? def : params[i];
    }
    return def;
  }
  // Like `arg`, but an explicit 0 and a missing value both come back as 0. For sequences where 0
  // is a choice of its own, such as the erase modes.
  std::uint32_t arg_raw(std::size_t n) const {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < params.size(); ++i) {
      if (param_subs[i]) continue;
      if (seen++ == n) return params[i];
    }
    return 0;
  }
  // Between 1 and 65536, so adding it to a row or column cannot overflow an `int`.
  int count_arg(std::size_t n) const {
    return static_cast<int>(std::min<std::uint32_t>(arg(n, 1), 1u << 16));
  }

  // Runs one complete control sequence. Without marker and intermediates the final byte decides;
  // the few marked forms follow below. Whatever matches none of them is ignored without a trace on
  // the screen.
  void csi_dispatch(char final) {
    Screen& s = *screen;
    if (private_marker == 0 && intermediates.empty()) {
      switch (final) {
        case '@': insert_chars(static_cast<std::size_t>(count_arg(0))); return;
        case 'A': move_up(count_arg(0)); return;
        case 'B':
        case 'e': move_down(count_arg(0)); return;
        case 'C':
        case 'a': move_col(count_arg(0)); return;
        case 'D': move_col(-count_arg(0)); return;
        case 'E': move_down(count_arg(0)); carriage_return(); return;
        case 'F': move_up(count_arg(0)); carriage_return(); return;
        case 'G':
        case '`':
          s.col = std::clamp(count_arg(0) - 1, 0, static_cast<int>(s.columns) - 1);
          s.pending_wrap = false;
          return;
        case 'H':
        case 'f': goto_rc(count_arg(0) - 1, count_arg(1) - 1); return;
        case 'I': tab_forward(count_arg(0)); return;
        case 'J': erase_in_display(static_cast<int>(arg_raw(0))); return;
        case 'K': erase_in_line(static_cast<int>(arg_raw(0))); return;
        case 'L': insert_lines(static_cast<std::size_t>(count_arg(0))); return;
        case 'M': delete_lines(static_cast<std::size_t>(count_arg(0))); return;
        case 'P': delete_chars(static_cast<std::size_t>(count_arg(0))); return;
        case 'S': scroll_up(s.top, s.bottom, static_cast<std::size_t>(count_arg(0))); return;
        case 'T': scroll_down(s.top, s.bottom, static_cast<std::size_t>(count_arg(0))); return;
        case 'X': erase_chars(static_cast<std::size_t>(count_arg(0))); return;
        case 'Z': tab_backward(count_arg(0)); return;
        case 'b': {
          if (last_printed == 0) return;
          const std::size_t limit = s.columns * s.rows;
          // One screenful is the limit, 1920 characters at 80 by 24, so a huge count cannot keep
          // the parser busy.
          const std::size_t n = std::min<std::size_t>(arg(0, 1), limit);
          const char32_t ch = last_printed;
          for (std::size_t i = 0; i < n; ++i) print(ch);
          return;
        }
        case 'c':
          if (arg_raw(0) == 0) reply("\x1b[?62;22c");
          return;
        case 'd':
          goto_rc(count_arg(0) - 1, s.col);
          return;
        case 'g': {
          const auto mode = arg_raw(0);
          if (mode == 0) tabs[static_cast<std::size_t>(s.col)] = false;
          else if (mode == 3) std::fill(tabs.begin(), tabs.end(), false);
          return;
        }
        case 'h':
        case 'l':
          // One sequence may set several modes, and they are applied in order.
          for (std::size_t i = 0; i < params.size(); ++i) {
            if (param_subs[i]) continue;
            set_ansi_mode(params[i], final == 'h');
          }
          return;
        case 'm': sgr(); return;
        // Status queries: 5 asks whether the terminal is alive, 6 for the cursor. The position
        // counts from 1 and, in origin mode, from the region's top, so it can be sent back as it
        // is to return there.
        case 'n': {
          const auto what = arg_raw(0);
          if (what == 5) reply("\x1b[0n");
          else if (what == 6)
            reply(fmt::format("\x1b[{};{}R", s.row + 1 - (modes.origin ? s.top : 0), s.col + 1));
          return;
        }
        // A missing top becomes 1 and a missing bottom 0, which `set_scroll_region` reads as the
        // last row.
        case 'r': set_scroll_region(static_cast<int>(arg(0, 1)), static_cast<int>(std::min<std::uint32_t>(arg(1, 0), 1u << 16))); return;
        case 's': save_cursor(); return;
        case 'u': restore_cursor(); return;
        case 't': {
          // The size in characters is known here and is answered directly. The size in pixels
          // depends on the font cell, so that request goes to the listener, and
          // `format_text_area_size` makes its reply.
          const auto op = arg_raw(0);
          if (op == 14) emit(Event{.kind = Event::Kind::TextAreaSizeRequest});
          else if (op == 18) reply(fmt::format("\x1b[8;{};{}t", s.rows, s.columns));
          return;
        }
        default: return;
      }
    }
    if (private_marker == '?' && intermediates.empty() && (final == 'h' || final == 'l')) {
      for (std::size_t i = 0; i < params.size(); ++i) {
        if (param_subs[i]) continue;
        set_dec_mode(params[i], final == 'h');
      }
      return;
    }
    if (private_marker == '>' && intermediates.empty() && final == 'c') {
      if (arg_raw(0) == 0) reply("\x1b[>0;10;1c");
      return;
    }
    if (private_marker == 0 && intermediates == " " && final == 'q') {
      // The values come in pairs that differ in blinking, and both of a pair give the same shape.
      // Unknown values change nothing and send no event.
      switch (arg_raw(0)) {
        case 0:
        case 1:
        case 2: shape = CursorShape::Block; break;
        case 3:
        case 4: shape = CursorShape::Underline; break;
        case 5:
        case 6: shape = CursorShape::Beam; break;
        default: return;
      }
      emit(Event{.kind = Event::Kind::CursorBlinkingChange});
      return;
    }
    if (private_marker == 0 && intermediates == "!" && final == 'p') {
      soft_reset();
      return;
    }
  }

  void set_ansi_mode(std::uint32_t mode, bool on) {
    if (mode == 4) modes.insert = on;
    else if (mode == 20) modes.linefeed_newline = on;
  }

  void set_dec_mode(std::uint32_t mode, bool on) {
    switch (mode) {
      case 1: modes.app_cursor = on; break;
      case 6:
        modes.origin = on;
        // Changing the mode in either direction sends the cursor home, to the region's top row
        // when it is switched on.
        goto_rc(0, 0);
        break;
      case 7:
        modes.autowrap = on;
        // Without this the next character would still start a new row, though wrapping is now off.
        if (!on) screen->pending_wrap = false;
        break;
      case 12: emit(Event{.kind = Event::Kind::CursorBlinkingChange}); break;
      case 25: modes.show_cursor = on; break;
      case 47:
        if (on) enter_alternate(false);
        else leave_alternate(false);
        break;
      case 1047:
        if (on) enter_alternate(false);
        else leave_alternate(true);
        break;
      case 1048:
        if (on) save_cursor();
        else restore_cursor();
        break;
      // Combines the cursor with the screen switch. The cursor is saved before the switch because
      // `save_cursor` writes to the current screen, and the copy given to the alternate screen is
      // what a restore finds there. Asking for the screen already shown does nothing.
      case 1049:
        if (on) {
          if (screen == &alternate) return;
          save_cursor();
          const SavedCursor saved = *primary.saved;
          enter_alternate(true);
          alternate.saved = saved;
        } else {
          if (screen != &alternate) return;
          // Taken from the alternate screen, so a cursor saved while it was shown is the one
          // restored on the primary.
          const auto saved = alternate.saved;
          leave_alternate(false);
          if (saved) primary.saved = saved;
          restore_cursor();
        }
        break;
      case 1007: modes.alternate_scroll = on; break;
      case 2004: modes.bracketed_paste = on; break;
      default: break;
    }
  }

  // Reads an extended colour from params starting at index i (the 38/48/58
  // itself); returns the colour and advances i past what it used.
  std::optional<Color> extended_color(std::size_t& i) {
    const std::size_t start = i;
    ++i;
    if (i < params.size() && param_subs[i]) {
      // Colon form: 38:5:n or 38:2:[id]:r:g:b
      std::vector<std::uint32_t> sub;
      while (i < params.size() && param_subs[i]) sub.push_back(params[i++]);
      if (sub.size() >= 2 && sub[0] == 5) return Color::indexed(static_cast<std::uint8_t>(std::min(sub[1], 255u)));
      if (sub[0] == 2) {
        // With five or more values the second is a colour space id and is skipped: 38:2::1:2:3
        // gives 2, 0, 1, 2, 3 and the channels start at 2. In 38:2:1:2:3 they start at 1.
        std::size_t at = sub.size() >= 5 ? 2 : 1;
        if (sub.size() >= at + 3)
          return Color::rgb(static_cast<std::uint8_t>(std::min(sub[at], 255u)),
                            static_cast<std::uint8_t>(std::min(sub[at + 1], 255u)),
                            static_cast<std::uint8_t>(std::min(sub[at + 2], 255u)));
      }
      // `i` is already past all the sub-parameters, so a malformed colour does not disturb the
      // attributes after it.
      return std::nullopt;
    }
    (void)start;
    if (i >= params.size()) return std::nullopt;
    // The semicolon form, 38;5;n or 38;2;r;g;b, where the values are ordinary parameters and have
    // to be counted off here.
    const auto kind = params[i++];
    if (kind == 5) {
      if (i >= params.size()) return std::nullopt;
      return Color::indexed(static_cast<std::uint8_t>(std::min(params[i++], 255u)));
    }
    if (kind == 2) {
      if (i + 3 > params.size()) {
        // Uses up what is left, so that the first channels of a truncated colour are not read as
        // attributes.
        i = params.size();
        return std::nullopt;
      }
      const auto r = std::min(params[i], 255u), g = std::min(params[i + 1], 255u), b = std::min(params[i + 2], 255u);
      i += 3;
      return Color::rgb(static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b));
    }
    return std::nullopt;
  }

  void set_underline(Underline u) {
    // The style is a small number stored in several bits, so the old one must be cleared before
    // the new one is put in.
    pen.flags = static_cast<std::uint16_t>((pen.flags & ~kUnderlineMask) | (static_cast<unsigned>(u) << kUnderlineShift));
  }

  // Applies the attributes to the pen from left to right; cells already written do not change. For
  // "0;1;31" the pen is reset, then made bold, then red.
  void sgr() {
    if (params.empty()) {
      pen = Pen{};
      return;
    }
    std::size_t i = 0;
    while (i < params.size()) {
      // Sub-parameters that the attribute before them did not use up end here. In 4:3;1 the 3 is
      // read by the underline case and then skipped, and 1 makes the pen bold.
      if (param_subs[i]) {
        ++i;
        continue;
      }
      const std::uint32_t p = params[i];
      const bool has_sub = i + 1 < params.size() && param_subs[i + 1];
      switch (p) {
        case 0: pen = Pen{}; break;
        case 1: pen.flags |= kBold; break;
        case 2: pen.flags |= kDim; break;
        case 3: pen.flags |= kItalic; break;
        case 4:
          if (has_sub) {
            const auto style = params[i + 1];
            set_underline(style <= 5 ? Underline(style) : Underline::Single);
          } else {
            set_underline(Underline::Single);
          }
          break;
        case 7: pen.flags |= kInverse; break;
        case 8: pen.flags |= kHidden; break;
        case 9: pen.flags |= kStrikeout; break;
        case 21: set_underline(Underline::Double); break;
        case 22: pen.flags &= static_cast<std::uint16_t>(~(kBold | kDim)); break;
        case 23: pen.flags &= static_cast<std::uint16_t>(~kItalic); break;
        case 24: set_underline(Underline::None); break;
        case 27: pen.flags &= static_cast<std::uint16_t>(~kInverse); break;
        case 28: pen.flags &= static_cast<std::uint16_t>(~kHidden); break;
        case 29: pen.flags &= static_cast<std::uint16_t>(~kStrikeout); break;
        case 38:
        case 48:
        case 58: {
          // 58 is read like the other two so that its values are not taken for attributes, but its
          // colour is not stored.
          auto color = extended_color(i);
          if (color && p == 38) pen.fg = *color;
          if (color && p == 48) pen.bg = *color;
          // `extended_color` has already moved `i` to the next attribute; the increment below
          // would skip one.
          continue;
        }
        case 39: pen.fg = Color::named(kForeground); break;
        case 49: pen.bg = Color::named(kBackground); break;
        default:
          // 30 to 37 become palette entries 0 to 7, and the bright codes follow at 8: 91 gives 9.
          if (p >= 30 && p <= 37) pen.fg = Color::named(static_cast<std::uint16_t>(p - 30));
          else if (p >= 40 && p <= 47) pen.bg = Color::named(static_cast<std::uint16_t>(p - 40));
          else if (p >= 90 && p <= 97) pen.fg = Color::named(static_cast<std::uint16_t>(p - 90 + 8));
          else if (p >= 100 && p <= 107) pen.bg = Color::named(static_cast<std::uint16_t>(p - 100 + 8));
          break;
      }
      ++i;
    }
  }

  // ---- ESC ---------------------------------------------------------------

  void esc_dispatch(char final) {
    if (intermediates.empty()) {
      switch (final) {
        case '7': save_cursor(); return;
        case '8': restore_cursor(); return;
        case 'D': linefeed(); return;
        case 'E': linefeed(); carriage_return(); return;
        case 'H': tabs[static_cast<std::size_t>(screen->col)] = true; return;
        case 'M': reverse_index(); return;
        case 'c': full_reset(); return;
        default: return;
      }
    }
    if (intermediates.size() == 1) {
      const char i = intermediates[0];
      if (i == '(' || i == ')') {
        // '(' sets the first of the two character sets and ')' the second; which one is in use is
        // chosen by the controls 0x0E and 0x0F. Every final byte other than '0' selects ASCII.
        charsets[i == '(' ? 0 : 1] = final == '0' ? Charset::LineDrawing : Charset::Ascii;
      } else if (i == '#' && final == '8') {
        screen_alignment();
      }
    }
  }

  // ---- OSC ---------------------------------------------------------------

  void osc_dispatch(std::string_view terminator) {
    // A string that grew too long is dropped whole, as a cut title or clipboard text could
    // mislead.
    if (osc_overflow) return;
    // A view into `osc`, as are all the pieces below, so `osc` must not change until this returns.
    std::string_view body = osc;
    const auto semi = body.find(';');
    const std::string_view code = body.substr(0, semi);
    const std::string_view rest = semi == std::string_view::npos ? std::string_view{} : body.substr(semi + 1);
    if (code == "0" || code == "2") {
      // "0" alone is ignored, while "0;" with an empty text takes the title away.
      if (semi == std::string_view::npos) return;
      if (rest.empty()) {
        title.reset();
        emit(Event{.kind = Event::Kind::ResetTitle});
        return;
      }
      // The text is made valid UTF-8 first, because `cut_utf8` finds character boundaries by the
      // continuation bytes.
      std::string text(cut_utf8(k7_json::lossy_utf8(rest), kMaxTitleBytes));
      title = text;
      emit(Event{.kind = Event::Kind::Title, .text = std::move(text)});
      return;
    }
    if (code == "4") {
      std::string_view r = rest;
      // Pairs of index and colour: "4;1;#F00;2;?" sets entry 1 and asks for entry 2. `r` is moved
      // past the pair before it is checked, so `continue` skips a bad one and the rest still
      // counts.
      while (!r.empty()) {
        const auto a = r.find(';');
        if (a == std::string_view::npos) return;
        const auto index_text = r.substr(0, a);
        r = r.substr(a + 1);
        const auto b = r.find(';');
        const auto spec = r.substr(0, b);
        r = b == std::string_view::npos ? std::string_view{} : r.substr(b + 1);
        unsigned index = 0;
        if (index_text.empty() || index_text.size() > 3) continue;
        bool ok = true;
        for (char c : index_text) {
          if (c < '0' || c > '9') ok = false;
          else index = index * 10 + static_cast<unsigned>(c - '0');
        }
        if (!ok || index > 255) continue;
        if (spec == "?") {
          emit(Event{.kind = Event::Kind::ColorRequest, .index = static_cast<std::uint16_t>(index), .terminator = terminator});
        } else if (auto color = parse_color_spec(spec)) {
          overrides[index] = *color;
        }
      }
      return;
    }
    if (code == "10" || code == "11" || code == "12") {
      // Stepping `index` below relies on the three constants following one another in this order.
      // In "10;;#000" the first spec is empty and changes nothing, and the second sets the
      // background.
      std::uint16_t index = code == "10" ? kForeground : code == "11" ? kBackground : kCursorColor;
      std::string_view r = rest;
      // Several specs may follow, for 10, 11, 12 in turn.
      while (semi != std::string_view::npos && index <= kCursorColor) {
        const auto b = r.find(';');
        const auto spec = r.substr(0, b);
        if (spec == "?")
          emit(Event{.kind = Event::Kind::ColorRequest, .index = index, .terminator = terminator});
        else if (auto color = parse_color_spec(spec))
          overrides[index] = *color;
        if (b == std::string_view::npos) break;
        r = r.substr(b + 1);
        ++index;
      }
      return;
    }
    if (code == "104") {
      if (rest.empty()) {
        // Without a list all palette entries return to the defaults; foreground, background and
        // cursor have codes of their own.
        for (std::size_t i = 0; i < 256; ++i) overrides[i].reset();
        return;
      }
      std::string_view r = rest;
      while (!r.empty()) {
        const auto b = r.find(';');
        const auto t = r.substr(0, b);
        unsigned index = 0;
        bool ok = !t.empty() && t.size() <= 3;
        for (char c : t) {
          if (c < '0' || c > '9') ok = false;
          else index = index * 10 + static_cast<unsigned>(c - '0');
        }
        if (ok && index < 256) overrides[index].reset();
        r = b == std::string_view::npos ? std::string_view{} : r.substr(b + 1);
      }
      return;
    }
    if (code == "110") overrides[kForeground].reset();
    else if (code == "111") overrides[kBackground].reset();
    else if (code == "112") overrides[kCursorColor].reset();
    else if (code == "52") {
      // Clipboard access: a selection letter, then base64 data or "?". An empty letter means 'c',
      // and of several only the first counts. The terminal stores nothing itself; both directions
      // are left to the listener.
      const auto b = rest.find(';');
      if (b == std::string_view::npos) return;
      const auto which = rest.substr(0, b);
      const auto data = rest.substr(b + 1);
      const char clipboard = which.empty() ? 'c' : which[0];
      if (data == "?") {
        emit(Event{.kind = Event::Kind::ClipboardLoad, .clipboard = clipboard, .terminator = terminator});
        return;
      }
      auto decoded = decode_base64(data, kMaxStringBytes);
      if (!decoded) return;
      emit(Event{.kind = Event::Kind::ClipboardStore, .text = k7_json::lossy_utf8(*decoded), .clipboard = clipboard});
    }
  }

  // ---- Parser ------------------------------------------------------------

  void clear_sequence() {
    params.clear();
    param_subs.clear();
    param_started = false;
    next_is_sub = false;
    separator_pending = false;
    private_marker = 0;
    intermediates.clear();
  }

  // Parameters: digits accumulate into the current value; ';' starts the
  // next value, ':' the next sub-parameter of the current one. At most
  // kMaxParams values are kept, each at most 99999.
  void param_digit(unsigned d) {
    if (!param_started) {
      // Digits of surplus values are ignored and do not run into the last value kept.
      if (params.size() >= kMaxParams) return;
      params.push_back(0);
      param_subs.push_back(next_is_sub ? 1 : 0);
      param_started = true;
    }
    auto& v = params.back();
    // The cap holds after every digit, so 99999 * 10 + 9 is the largest intermediate value and
    // fits easily.
    v = std::min<std::uint32_t>(v * 10 + d, 99999);
  }

  void param_separator(bool colon) {
    // A separator with no digits before it stands for a value of 0: ";5H" gives 0 and 5.
    if (!param_started && params.size() < kMaxParams) {
      params.push_back(0);
      param_subs.push_back(next_is_sub ? 1 : 0);
    }
    param_started = false;
    next_is_sub = colon;
    separator_pending = true;
  }

  // Called before dispatch: "1;" has an empty (zero) last value.
  void finish_params() {
    if (separator_pending && !param_started && params.size() < kMaxParams) {
      params.push_back(0);
      param_subs.push_back(next_is_sub ? 1 : 0);
    }
  }

  // A well-formed UTF-8 sequence read whole: its length, its code point in
  // `cp`; 0 when it is cut short or broken, for the byte-wise decoding.
  static std::size_t whole_utf8(const char* p, const char* end, std::uint32_t& cp) {
    // Nothing is stored in the parser, so after a 0 the caller can start over with the same lead
    // byte. E2 82 AC gives 0x2000 | 0x80 | 0x2C = U+20AC.
    const auto at = [p](std::size_t i) { return static_cast<unsigned char>(p[i]); };
    const auto tail = [](unsigned char b) { return b >= 0x80 && b <= 0xBF; };
    const unsigned char lead = at(0);
    const auto left = static_cast<std::size_t>(end - p);
    if (lead >= 0xC2 && lead <= 0xDF) {
      if (left < 2 || !tail(at(1))) return 0;
      cp = (lead & 0x1Fu) << 6 | (at(1) & 0x3Fu);
      return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
      if (left < 3) return 0;
      // After E0 a second byte below A0 would be an overlong form, and after ED one above 9F would
      // be a surrogate.
      const unsigned char lo = lead == 0xE0 ? 0xA0 : 0x80, hi = lead == 0xED ? 0x9F : 0xBF;
      if (at(1) < lo || at(1) > hi || !tail(at(2))) return 0;
      cp = (lead & 0x0Fu) << 12 | (at(1) & 0x3Fu) << 6 | (at(2) & 0x3Fu);
      return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
      if (left < 4) return 0;
      // The same for four bytes: F0 needs at least 90, and F4 at most 8F, to stay within U+10000
      // to U+10FFFF.
      const unsigned char lo = lead == 0xF0 ? 0x90 : 0x80, hi = lead == 0xF4 ? 0x8F : 0xBF;
      if (at(1) < lo || at(1) > hi || !tail(at(2)) || !tail(at(3))) return 0;
      cp = (lead & 0x07u) << 18 | (at(1) & 0x3Fu) << 12 | (at(2) & 0x3Fu) << 6 | (at(3) & 0x3Fu);
      return 4;
    }
    return 0;
  }

  void utf8_reset() {
    utf8_need = 0;
    utf8_lo = 0x80;
    utf8_hi = 0xBF;
  }

  // Handles one decoded code point in the ground state or a C1 control.
  void ground_code_point(char32_t cp) {
    // C1 controls count when they arrive encoded as UTF-8: C2 9B starts a control sequence just
    // like ESC [. A bare byte 9B is broken UTF-8 and becomes a replacement character.
    if (cp >= 0x80 && cp < 0xA0) {
      switch (cp) {
        case 0x90: enter_string(State::IgnoreString); return;  // DCS
        case 0x98:
        case 0x9E:
        case 0x9F: enter_string(State::IgnoreString); return;  // SOS, PM, APC
        case 0x9B:
          clear_sequence();
          state = State::CsiEntry;
          return;
        case 0x9D:
          osc.clear();
          osc_overflow = false;
          enter_string(State::OscString);
          return;
        default: execute(cp); return;
      }
    }
    print(cp);
  }

  void enter_string(State s) {
    state = s;
    string_escape = false;
  }

  // The main loop. Ground text is decoded here, with runs of plain ASCII and whole UTF-8
  // characters handled at once; in every other state the bytes go one by one to `step`. All
  // progress is kept in members, so the result does not depend on how the stream is cut into
  // calls.
  void feed_bytes(std::string_view bytes) {
    const char* p = bytes.data();
    const char* end = p + bytes.size();
    while (p < end) {
      const auto byte = static_cast<unsigned char>(*p);
      if (state == State::Ground) {
        if (utf8_need == 0) {
          if (byte >= 0x20 && byte < 0x7F && charsets[static_cast<std::size_t>(active_charset)] == Charset::Ascii &&
              !modes.insert) {
            p = print_ascii_run(p, end);
            continue;
          }
          ++p;
          if (byte < 0x80) {
            if (byte == 0x1B) {
              clear_sequence();
              state = State::Escape;
            } else if (byte < 0x20) {
              execute(byte);
            } else if (byte != 0x7F) {
              print(byte);
            }
            continue;
          }
          std::uint32_t cp = 0;
          // `p` is already past the lead byte, hence the -1 here and in the line below.
          if (const std::size_t n = whole_utf8(p - 1, end, cp)) {
            p += n - 1;
            ground_code_point(cp);
            continue;
          }
          // Reached when the sequence is broken or continues in the next call. Only the lead is
          // taken now, and the remaining bytes are checked one at a time.
          if (byte >= 0xC2 && byte <= 0xDF) {
            utf8_need = 1;
            utf8_cp = byte & 0x1F;
          } else if (byte >= 0xE0 && byte <= 0xEF) {
            utf8_need = 2;
            utf8_cp = byte & 0x0F;
            if (byte == 0xE0) utf8_lo = 0xA0;
            if (byte == 0xED) utf8_hi = 0x9F;
          } else if (byte >= 0xF0 && byte <= 0xF4) {
            utf8_need = 3;
            utf8_cp = byte & 0x07;
            if (byte == 0xF0) utf8_lo = 0x90;
            if (byte == 0xF4) utf8_hi = 0x8F;
          } else {
            ground_code_point(k7_json::kReplacementChar);
          }
          continue;
        }
        // Inside a multi-byte sequence.
        if (byte < utf8_lo || byte > utf8_hi) {
          // The state must be cleared first, so that the byte, which was not consumed, is read as
          // a new start. E2 82 41 gives one replacement character and then 'A'.
          utf8_reset();
          ground_code_point(k7_json::kReplacementChar);
          continue;  // the byte is read again on its own
        }
        ++p;
        utf8_cp = (utf8_cp << 6) | (byte & 0x3F);
        // The narrowed range applies to the second byte alone.
        utf8_lo = 0x80;
        utf8_hi = 0xBF;
        if (--utf8_need == 0) ground_code_point(utf8_cp);
        continue;
      }
      ++p;
      step(byte);
    }
  }

  // One byte in any state but Ground.
  void step(unsigned char byte) {
    // Strings first: they take almost any byte.
    if (state == State::OscString || state == State::IgnoreString) {
      // The byte after ESC decides. A backslash completes the terminator; anything else also ends
      // the string, and then begins an escape sequence of its own.
      if (string_escape) {
        string_escape = false;
        if (state == State::OscString) osc_dispatch("\x1b\\");
        state = State::Ground;
        if (byte == '\\') return;
        // Any other byte after ESC starts a new escape sequence.
        clear_sequence();
        state = State::Escape;
        // The recursion is one level deep, since the state is now `Escape` and no longer a string.
        step(byte);
        return;
      }
      if (byte == 0x1B) {
        string_escape = true;
        return;
      }
      // BEL ends an OSC string but is swallowed in the other strings. The terminator is passed on
      // so that a reply can end the same way as the request.
      if (byte == 0x07 && state == State::OscString) {
        osc_dispatch("\x07");
        state = State::Ground;
        return;
      }
      // CAN and SUB abandon the string without acting on it.
      if (byte == 0x18 || byte == 0x1A) {
        state = State::Ground;
        return;
      }
      if (state == State::OscString) {
        if (osc.size() < kMaxStringBytes) osc.push_back(static_cast<char>(byte));
        else osc_overflow = true;
      }
      return;
    }

    // Controls act in every sequence state.
    if (byte < 0x20) {
      if (byte == 0x1B) {
        clear_sequence();
        state = State::Escape;
      } else if (byte == 0x18 || byte == 0x1A) {
        state = State::Ground;
      } else {
        // The control acts at once and the sequence goes on: a line feed between "ESC [ 1" and "A"
        // moves the cursor down before the sequence moves it up.
        execute(byte);
      }
      return;
    }
    if (byte == 0x7F) return;
    if (byte >= 0x80) {
      // 8-bit bytes inside a sequence are not part of it: drop the sequence.
      state = State::Ground;
      return;
    }

    switch (state) {
      case State::Escape:
        if (byte >= 0x20 && byte <= 0x2F) {
          intermediates.push_back(static_cast<char>(byte));
          state = State::EscapeIntermediate;
          return;
        }
        // Set before dispatching, so that the cases below can choose another state and all others
        // end up in the ground state.
        state = State::Ground;
        switch (byte) {
          case '[':
            clear_sequence();
            state = State::CsiEntry;
            return;
          case ']':
            osc.clear();
            osc_overflow = false;
            enter_string(State::OscString);
            return;
          case 'P':
          case 'X':
          case '^':
          case '_': enter_string(State::IgnoreString); return;
          case '\\': return;  // a lone ST
          default: esc_dispatch(static_cast<char>(byte)); return;
        }
      case State::EscapeIntermediate:
        if (byte >= 0x20 && byte <= 0x2F) {
          // Two are enough to tell the sequence apart from the known ones, which have one at most.
          // Further ones are dropped to keep the string short.
          if (intermediates.size() < 2) intermediates.push_back(static_cast<char>(byte));
          return;
        }
        state = State::Ground;
        esc_dispatch(static_cast<char>(byte));
        return;
      case State::CsiEntry:
        if (byte >= 0x3C && byte <= 0x3F) {
          private_marker = static_cast<char>(byte);
          state = State::CsiParam;
          return;
        }
        [[fallthrough]];
      case State::CsiParam:
        if (byte >= '0' && byte <= '9') {
          param_digit(static_cast<unsigned>(byte - '0'));
          state = State::CsiParam;
          return;
        }
        if (byte == ';' || byte == ':') {
          param_separator(byte == ':');
          state = State::CsiParam;
          return;
        }
        // A private marker is valid only as the first byte; later it spoils the sequence, which is
        // then skipped up to its final byte.
        if (byte >= 0x3C && byte <= 0x3F) {
          state = State::CsiIgnore;
          return;
        }
        [[fallthrough]];
      case State::CsiIntermediate:
        if (byte >= 0x20 && byte <= 0x2F) {
          if (intermediates.size() < 2) intermediates.push_back(static_cast<char>(byte));
          state = State::CsiIntermediate;
          return;
        }
        // Parameters cannot follow an intermediate byte.
        if (byte >= 0x30 && byte <= 0x3F) {
          state = State::CsiIgnore;
          return;
        }
        // The ranges checked so far leave 0x40 to 0x7E, the final bytes.
        state = State::Ground;
        finish_params();
        csi_dispatch(static_cast<char>(byte));
        return;
      case State::CsiIgnore:
        if (byte >= 0x40 && byte <= 0x7E) state = State::Ground;
        return;
      default: state = State::Ground; return;
    }
  }

  // ---- Resize ------------------------------------------------------------

  // Re-wraps the primary screen to a new width and height; the cursor keeps
  // its character.
  void reflow_primary(std::size_t new_cols, std::size_t new_rows) {
    Screen& s = primary;
    const std::size_t total = s.lines.size();
    // The cursor's index in `lines`, which is followed through the reflow as an offset within its
    // logical line.
    const std::size_t cursor_line = s.history + static_cast<std::size_t>(s.row);
    // Logical lines: rows joined while wrapped.
    struct Logical {
      std::vector<Cell> cells;
      std::vector<ZeroWidth> zero_width;
    };
    std::vector<Logical> logical;
    std::size_t cursor_logical = 0, cursor_offset = 0;
    Logical current;
    for (std::size_t i = 0; i < total; ++i) {
      Row& row = s.lines[i];
      std::size_t width = row.cells.size();
      // The filler in the last column is there because a wide character did not fit; at another
      // width it has no place.
      if (row.wrapped && width > 0 && row.cells[width - 1].has(kLeadingWideSpacer)) --width;
      if (i == cursor_line) {
        cursor_logical = logical.size();
        // `current` holds the cells of the earlier rows of this line. On the second 80-column row
        // at column 5 the offset is 85.
        cursor_offset = current.cells.size() + static_cast<std::size_t>(s.col);
      }
      for (std::size_t c = 0; c < width; ++c) {
        Cell cell = row.cells[c];
        // Slot numbers are valid within one row, so joined rows need the marks copied and the
        // cells renumbered.
        if (cell.extra != 0 && cell.extra <= row.zero_width.size()) {
          current.zero_width.push_back(row.zero_width[cell.extra - 1]);
          cell.extra = static_cast<std::uint16_t>(std::min<std::size_t>(current.zero_width.size(), 0xFFFF));
        } else {
          cell.extra = 0;
        }
        cell.flags &= static_cast<std::uint16_t>(~kWrapline);
        current.cells.push_back(cell);
      }
      if (!row.wrapped || i + 1 == total) {
        // Trailing default blanks carry nothing.
        std::size_t keep = current.cells.size();
        while (keep > 0 && is_default_blank(current.cells[keep - 1])) --keep;
        current.cells.resize(keep);
        logical.push_back(std::move(current));
        current = Logical{};
      }
    }
    // Blank lines below the cursor are screen area, not content.
    while (logical.size() > cursor_logical + 1 && logical.back().cells.empty()) logical.pop_back();

    const Cell b{};
    std::deque<Row> out;
    std::size_t new_cursor_line = 0, new_cursor_col = 0;
    for (std::size_t li = 0; li < logical.size(); ++li) {
      Logical& l = logical[li];
      Row row;
      row.reset(new_cols, b);
      std::size_t c = 0;
      const bool has_cursor = li == cursor_logical;
      bool cursor_placed = false;
      for (std::size_t k = 0; k < l.cells.size(); ++k) {
        Cell cell = l.cells[k];
        if (cell.has(kWideSpacer)) {
          if (has_cursor && k == cursor_offset && !cursor_placed) {
            new_cursor_line = out.size();
            // The spacer itself is not copied, so the cursor goes to the column just written as
            // the second half of the character.
            new_cursor_col = c == 0 ? 0 : c - 1;
            cursor_placed = true;
          }
          continue;  // written with its character
        }
        const std::size_t span = cell.has(kWideChar) ? 2 : 1;
        // The row is full. With 4 columns and "abc" written, a wide character would need 3 + 2 =
        // 5: column 3 gets the filler, the row is marked as wrapped and the character opens the
        // next one.
        if (c + span > new_cols) {
          if (span == 2 && c < new_cols) {
            Cell lead{};
            lead.flags = kLeadingWideSpacer;
            row.cells[c] = lead;
            row.touch_all();
          }
          row.wrapped = true;
          out.push_back(std::move(row));
          row = Row{};
          row.reset(new_cols, b);
          c = 0;
        }
        if (has_cursor && k == cursor_offset && !cursor_placed) {
          // The row being filled is not in `out` yet, so the size of `out` is its index.
          new_cursor_line = out.size();
          new_cursor_col = c;
          cursor_placed = true;
        }
        if (cell.extra != 0) {
          row.zero_width.push_back(l.zero_width[cell.extra - 1]);
          cell.extra = static_cast<std::uint16_t>(row.zero_width.size());
        }
        row.cells[c] = cell;
        row.touch_all();
        if (span == 2) {
          Cell spacer = cell;
          spacer.ch = U' ';
          spacer.extra = 0;
          spacer.flags = static_cast<std::uint16_t>((cell.flags & ~(kWideChar | kHasZeroWidth)) | kWideSpacer);
          row.cells[c + 1] = spacer;
        }
        c += span;
      }
      if (has_cursor && !cursor_placed) {
        // The cursor stands past the text: keep its distance from it.
        const std::size_t past = cursor_offset >= l.cells.size() ? cursor_offset - l.cells.size() : 0;
        new_cursor_line = out.size();
        // With 5 cells of text and the cursor at offset 8 it lands on column 8 again, or on the
        // last column if the new width is smaller.
        new_cursor_col = std::min(c + past, new_cols - 1);
      }
      out.push_back(std::move(row));
    }
    while (out.size() < new_rows) {
      Row row;
      row.reset(new_cols, b);
      out.push_back(std::move(row));
    }
    // The screen is the last rows, moved up so that the cursor is on it.
    std::size_t screen_start = out.size() - new_rows;
    // The cursor would be above the window, so the window starts at its line and the rows below
    // the window are cut. With 30 rows, a height of 10 and the cursor on 15, the screen is rows 15
    // to 24.
    if (new_cursor_line < screen_start) {
      screen_start = new_cursor_line;
      out.resize(screen_start + new_rows);
    }
    std::size_t history = screen_start;
    std::uint64_t dropped = s.dropped;
    // A narrower screen makes more rows, so the history can pass its limit. The cut is less than
    // the history and the cursor is on the screen below it, so the subtraction cannot go below 0.
    if (history > config.scrollback) {
      const std::size_t cut = history - config.scrollback;
      out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(cut));
      history -= cut;
      dropped += cut;
      new_cursor_line -= cut;
    }
    s.lines = std::move(out);
    s.history = history;
    s.dropped = dropped;
    s.rows = new_rows;
    s.columns = new_cols;
    s.row = static_cast<int>(new_cursor_line - history);
    s.col = static_cast<int>(std::min(new_cursor_col, new_cols - 1));
    s.pending_wrap = false;
  }

  // Cuts or pads the rows without wrapping them again. Used for the alternate screen.
  void resize_plain(Screen& s, std::size_t new_cols, std::size_t new_rows) {
    const Cell b{};
    for (Row& row : s.lines) {
      row.cells.resize(new_cols, b);
      row.used = std::min(row.used, static_cast<std::uint32_t>(new_cols));
      // The new edge may have cut a wide character in two, and a filler may no longer be in the
      // last column.
      repair_row(row);
    }
    // Rows: drop from the top while the cursor would fall off, else from the bottom.
    while (s.lines.size() - s.history > new_rows) {
      if (s.row > 0) {
        s.lines.erase(s.lines.begin() + static_cast<std::ptrdiff_t>(s.history));
        --s.row;
      } else {
        s.lines.pop_back();
      }
    }
    while (s.lines.size() - s.history < new_rows) {
      Row row;
      row.reset(new_cols, b);
      s.lines.push_back(std::move(row));
    }
    s.rows = new_rows;
    s.columns = new_cols;
    s.row = std::clamp(s.row, 0, static_cast<int>(new_rows) - 1);
    s.col = std::clamp(s.col, 0, static_cast<int>(new_cols) - 1);
    s.pending_wrap = false;
  }

  void resize(std::size_t new_cols, std::size_t new_rows) {
    new_cols = std::clamp<std::size_t>(new_cols, 2, kMaxColumns);
    new_rows = std::clamp<std::size_t>(new_rows, 1, kMaxRows);
    // The same size is no change at all: the selection and the scroll region survive.
    if (new_cols == cols() && new_rows == nrows()) return;
    reflow_primary(new_cols, new_rows);
    resize_plain(alternate, new_cols, new_rows);
    config.columns = new_cols;
    config.rows = new_rows;
    // Margins for the old height may not fit the new one, so both screens get the whole height as
    // their region.
    for (Screen* s : {&primary, &alternate}) {
      s->top = 0;
      s->bottom = static_cast<int>(new_rows) - 1;
      if (s->saved) {
        s->saved->row = std::clamp(s->saved->row, 0, static_cast<int>(new_rows) - 1);
        s->saved->col = std::clamp(s->saved->col, 0, static_cast<int>(new_cols) - 1);
      }
    }
    const std::size_t old_tabs = tabs.size();
    tabs.resize(new_cols, false);
    // Stops in the columns that remain are kept as the program set them; added columns get the
    // usual one in eight.
    for (std::size_t i = old_tabs; i < new_cols; ++i) tabs[i] = i % 8 == 0 && i > 0;
    display_offset = std::min(display_offset, screen->history);
    // The reflow has given the lines new numbers, so the anchors point at nothing meaningful.
    selection.reset();
  }

  // ---- Reading -----------------------------------------------------------

  const Row* row_at(int line) const {
    const Screen& s = *screen;
    const auto index = static_cast<std::int64_t>(s.history) + line;
    if (index < 0 || index >= static_cast<std::int64_t>(s.lines.size())) return nullptr;
    return &s.lines[static_cast<std::size_t>(index)];
  }

  std::int64_t absolute(int line) const {
    return static_cast<std::int64_t>(screen->dropped) + static_cast<std::int64_t>(screen->history) + line;
  }
  // The inverse of `absolute`. The result may lie above the oldest line when the text has been
  // dropped since.
  int relative(std::int64_t abs) const {
    return static_cast<int>(abs - static_cast<std::int64_t>(screen->dropped) - static_cast<std::int64_t>(screen->history));
  }

  static bool is_word_separator(char32_t ch) {
    constexpr std::u32string_view kSeparators = U",│`|:\"' ()[]{}<>\t";
    return kSeparators.find(ch) != std::u32string_view::npos;
  }

  // Word bounds around a point, following soft wraps.
  Point word_edge(Point p, int direction) const {
    const int top = -static_cast<int>(screen->history);
    const int bottom = static_cast<int>(screen->rows) - 1;
    const int last_col = static_cast<int>(screen->columns) - 1;
    auto ch_at = [&](Point q) {
      const Row* r = row_at(q.line);
      return r ? r->cells[static_cast<std::size_t>(q.column)].ch : U' ';
    };
    // A point on a separator selects just that cell.
    if (is_word_separator(ch_at(p))) return p;
    Point cur = p;
    while (true) {
      Point next = cur;
      if (direction < 0) {
        if (next.column > 0) --next.column;
        else {
          if (next.line <= top) break;
          const Row* above = row_at(next.line - 1);
          if (!above || !above->wrapped) break;
          --next.line;
          next.column = last_col;
        }
      } else {
        if (next.column < last_col) ++next.column;
        else {
          const Row* here = row_at(next.line);
          if (next.line >= bottom || !here || !here->wrapped) break;
          ++next.line;
          next.column = 0;
        }
      }
      const Row* r = row_at(next.line);
      // A spacer holds a space, which is a separator. Unless it is stepped over first, a word of
      // wide characters would end after each of them.
      if (r && r->cells[static_cast<std::size_t>(next.column)].has(kWideSpacer)) {
        cur = next;
        continue;
      }
      if (is_word_separator(ch_at(next))) break;
      cur = next;
    }
    return cur;
  }

  // Turns the two anchors into a range of cells, both ends included, in lines relative to the
  // current screen. It is computed anew on each call, since scrolling moves the text under the
  // fixed anchors.
  std::optional<SelectionRange> range() const {
    if (!selection) return std::nullopt;
    const int last_col = static_cast<int>(screen->columns) - 1;
    const int top = -static_cast<int>(screen->history);
    const int bottom = static_cast<int>(screen->rows) - 1;
    Anchor a = selection->start, b = selection->end;
    // Puts the anchors in reading order, so dragging backwards gives the same range. Within one
    // cell the left half comes first.
    const bool swapped = a.line > b.line || (a.line == b.line && a.column > b.column) ||
                         (a.line == b.line && a.column == b.column && a.side == Side::Right && b.side == Side::Left);
    if (swapped) std::swap(a, b);
    Point start{relative(a.line), a.column};
    Point end{relative(b.line), b.column};
    if (end.line < top || start.line > bottom) return std::nullopt;
    switch (selection->kind) {
      case SelectionKind::Simple: {
        if (a.line == b.line && a.column == b.column && a.side == b.side) return std::nullopt;
        // A boundary lies between cells: starting on the right half leaves that cell out, and so
        // does ending on the left half. From column 2 right to column 5 left selects columns 3 and
        // 4.
        if (a.side == Side::Right) {
          if (start.column >= last_col) {
            ++start.line;
            start.column = 0;
          } else {
            ++start.column;
          }
        }
        if (b.side == Side::Left) {
          if (end.column == 0) {
            --end.line;
            end.column = last_col;
          } else {
            --end.column;
          }
        }
        // Two touching halves enclose nothing: column 2 right to column 3 left gives a start of 3
        // and an end of 2.
        if (start.line > end.line || (start.line == end.line && start.column > end.column)) return std::nullopt;
        break;
      }
      case SelectionKind::Word:
        // Clamped first, so that the search starts on a line that exists even if the anchor has
        // scrolled out of the history.
        start = word_edge(Point{std::max(start.line, top), start.column}, -1);
        end = word_edge(Point{std::min(end.line, bottom), end.column}, 1);
        break;
      case SelectionKind::Line: {
        // Extends over soft wraps in both directions, so a long line is selected whole.
        while (start.line > top) {
          const Row* above = row_at(start.line - 1);
          if (!above || !above->wrapped) break;
          --start.line;
        }
        while (end.line < bottom) {
          const Row* here = row_at(end.line);
          if (!here || !here->wrapped) break;
          ++end.line;
        }
        start.column = 0;
        end.column = last_col;
        break;
      }
      case SelectionKind::Block: {
        int left = std::min(a.column, b.column), right = std::max(a.column, b.column);
        const Side left_side = a.column <= b.column ? a.side : b.side;
        const Side right_side = a.column <= b.column ? b.side : a.side;
        if (left == right && left_side == right_side) {
          // A zero-width block still selects the column when it spans lines.
        }
        // The second test sees the result of the first, so at least one column remains: 2 right to
        // 3 left becomes column 3 alone.
        if (left_side == Side::Right && left < right) ++left;
        if (right_side == Side::Left && right > left) --right;
        start.column = left;
        end.column = right;
        break;
      }
    }
    start.line = std::max(start.line, top);
    end.line = std::min(end.line, bottom);
    return SelectionRange{start, end, selection->kind == SelectionKind::Block};
  }

  std::string row_text(const Row& row, std::size_t from, std::size_t to) const {
    std::string out;
    to = std::min(to, row.cells.size());
    for (std::size_t c = from; c < to; ++c) {
      const Cell& cell = row.cells[c];
      // The character was written with its first cell, and the filler stands for no text at all.
      if (cell.has(kWideSpacer) || cell.has(kLeadingWideSpacer)) continue;
      k7_json::append_utf8(out, cell.ch);
      if (cell.extra != 0 && cell.extra <= row.zero_width.size()) {
        const ZeroWidth& zw = row.zero_width[cell.extra - 1];
        for (std::size_t i = 0; i < zw.count; ++i) k7_json::append_utf8(out, zw.cps[i]);
      }
    }
    return out;
  }

  static void trim_trailing_blanks(std::string& s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
  }

  // Joins the text of the selected rows. Nothing is returned when there is no range or when all
  // that was selected is blank on a single line.
  std::optional<std::string> selected_text() const {
    auto r = range();
    if (!r) return std::nullopt;
    std::string out;
    const std::size_t ncols = screen->columns;
    for (int line = r->start.line; line <= r->end.line; ++line) {
      const Row* row = row_at(line);
      if (!row) continue;
      std::size_t from = 0, to = ncols;
      if (r->block) {
        from = static_cast<std::size_t>(r->start.column);
        // The range includes its last column, while `row_text` takes an exclusive end.
        to = static_cast<std::size_t>(r->end.column) + 1;
      } else {
        if (line == r->start.line) from = static_cast<std::size_t>(r->start.column);
        if (line == r->end.line) to = static_cast<std::size_t>(r->end.column) + 1;
      }
      std::string piece = row_text(*row, from, to);
      // Across a soft wrap no line break is put in and blanks at the row's end are kept, as they
      // stand between words of the same line. A block takes each row by itself.
      const bool joined = !r->block && row->wrapped && line != r->end.line && to >= ncols;
      if (!joined) trim_trailing_blanks(piece);
      out += piece;
      if (!joined && line != r->end.line) out.push_back('\n');
    }
    if (out.empty()) return std::nullopt;
    return out;
  }
};

Terminal::Terminal(Config config, Listener listener) : impl_(new Impl(config, std::move(listener))) {}
Terminal::~Terminal() { delete impl_; }

// One wakeup follows each call that had bytes, after all of them have been handled, however many
// other events came before it.
void Terminal::feed(std::string_view bytes) {
  if (bytes.empty()) return;
  impl_->feed_bytes(bytes);
  impl_->emit(Event{.kind = Event::Kind::Wakeup});
}

void Terminal::resize(std::size_t columns, std::size_t rows) { impl_->resize(columns, rows); }
std::size_t Terminal::columns() const { return impl_->cols(); }
std::size_t Terminal::rows() const { return impl_->nrows(); }
const Modes& Terminal::modes() const { return impl_->modes; }
Point Terminal::cursor() const { return Point{impl_->screen->row, impl_->screen->col}; }
// The shape set by the program is kept while the cursor is hidden and comes back when it is shown.
CursorShape Terminal::cursor_shape() const {
  return impl_->modes.show_cursor ? impl_->shape : CursorShape::Hidden;
}
std::optional<std::string> Terminal::title() const { return impl_->title; }
std::size_t Terminal::history_size() const { return impl_->screen->history; }
std::size_t Terminal::display_offset() const { return impl_->display_offset; }

void Terminal::scroll_display(int lines) {
  const auto current = static_cast<std::int64_t>(impl_->display_offset);
  // Positive counts go back into the history. The signed 64-bit sum lets an offset of 3 moved by
  // -10 end at 0, where unsigned arithmetic would wrap round.
  const auto wanted = std::clamp<std::int64_t>(current + lines, 0, static_cast<std::int64_t>(impl_->screen->history));
  impl_->display_offset = static_cast<std::size_t>(wanted);
}
void Terminal::scroll_to_bottom() { impl_->display_offset = 0; }

Cell Terminal::cell(Point point) const {
  const Row* row = impl_->row_at(point.line);
  // Outside the lines or the row the answer is a default cell, so callers need not check the
  // point.
  if (!row || point.column < 0 || static_cast<std::size_t>(point.column) >= row->cells.size()) return Cell{};
  return row->cells[static_cast<std::size_t>(point.column)];
}

std::string Terminal::line_text(int line) const {
  const Row* row = impl_->row_at(line);
  if (!row) return {};
  std::string text = impl_->row_text(*row, 0, row->cells.size());
  Impl::trim_trailing_blanks(text);
  return text;
}

bool Terminal::line_wrapped(int line) const {
  const Row* row = impl_->row_at(line);
  return row && row->wrapped;
}

std::optional<std::array<std::uint8_t, 3>> Terminal::color_override(std::size_t index) const {
  if (index >= kColorCount) return std::nullopt;
  return impl_->overrides[index];
}

void Terminal::start_selection(SelectionKind kind, Point point, Side side) {
  const int last = static_cast<int>(impl_->screen->columns) - 1;
  point.column = std::clamp(point.column, 0, last);
  Impl::Anchor a{impl_->absolute(point.line), point.column, side};
  // Both ends start at the same anchor, so a simple selection covers nothing until it is updated,
  // while a word or line selection already covers its word or line.
  impl_->selection = Impl::Selection{kind, a, a};
}

void Terminal::update_selection(Point point, Side side) {
  // Without a started selection there is no kind or first anchor to extend, and the call does
  // nothing.
  if (!impl_->selection) return;
  const int last = static_cast<int>(impl_->screen->columns) - 1;
  point.column = std::clamp(point.column, 0, last);
  impl_->selection->end = Impl::Anchor{impl_->absolute(point.line), point.column, side};
}

void Terminal::clear_selection() { impl_->selection.reset(); }
bool Terminal::has_selection() const { return impl_->selection.has_value(); }
std::optional<SelectionRange> Terminal::selection_range() const { return impl_->range(); }
std::optional<std::string> Terminal::selection_text() const { return impl_->selected_text(); }

// Copies all that is needed to draw one frame, so the result stays valid while the terminal is fed
// further. The cells are those of the scrolled view, whereas the cursor is given relative to the
// live screen.
Snapshot Terminal::snapshot() const {
  const Impl& m = *impl_;
  Snapshot snap;
  snap.display_offset = m.display_offset;
  snap.columns = m.cols();
  snap.rows = m.nrows();
  snap.cursor = cursor();
  snap.cursor_shape = cursor_shape();
  snap.selection = m.range();
  snap.color_overrides = m.overrides;
  snap.modes = m.modes;
  snap.cells.reserve(snap.columns * snap.rows);
  // With an offset of 3 and 24 rows the view covers lines -3 to 20. Each cell carries its own
  // point, in these same line numbers.
  const int first = -static_cast<int>(m.display_offset);
  for (int line = first; line < first + static_cast<int>(snap.rows); ++line) {
    const Row* row = m.row_at(line);
    if (!row) continue;
    for (std::size_t c = 0; c < row->cells.size(); ++c) {
      const Cell& cell = row->cells[c];
      RenderCell rc{.point = {line, static_cast<int>(c)}, .ch = cell.ch, .fg = cell.fg, .bg = cell.bg, .flags = cell.flags};
      // The marks are copied out of the row, since a slot number would mean nothing without it.
      if (cell.extra != 0 && cell.extra <= row->zero_width.size()) {
        const ZeroWidth& zw = row->zero_width[cell.extra - 1];
        rc.zero_width = zw.cps;
        rc.zero_width_count = zw.count;
      }
      snap.cells.push_back(rc);
    }
  }
  return snap;
}

}  // namespace k7_vt
