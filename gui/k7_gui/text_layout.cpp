/*
 * Turns a TextJob into a Galley of positioned glyphs and rows, answers caret and selection
 * questions on it, and paints it into an ImGui draw list. Layout walks the text once: characters
 * become glyphs at a moving pen, rows close at newlines, wrap points or the row limit, and a last
 * step stacks and aligns the rows. The hit-testing methods binary-search that result, so they
 * depend on rows and glyphs being in text order. The cached entry points share galleys through the
 * context's TextSystem, which also supplies faces for layout and the glyph atlas for painting.
 */
#include "gui/k7_gui/text_layout.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "gui/k7_gui/context.hpp"
#include "gui/k7_gui/shape_capture.hpp"
#include "gui/k7_gui/text_system.hpp"
#include "imgui.h"

namespace k7_gui {

namespace {

constexpr float kEpsilon = 1e-3f;  // points; absorbs float sums of equal advances

// One code point of UTF-8 at `p` (before `end`); a bad byte gives U+FFFD
// and a length of 1.
struct Decoded {
  char32_t cp;
  std::uint32_t len;
};
// Needs p < end, since the first byte is read unchecked. The length is at least 1, so loops that
// add it move on over bad input too. Example: E2 82 AC gives (2 << 12) | (2 << 6) | 0x2C = U+20AC
// with length 3.
[[gnu::always_inline]] inline Decoded decode(const unsigned char* p, const unsigned char* end) {
  const unsigned c = p[0];
  if (c < 0x80) return {c, 1};
  auto cont = [&](std::ptrdiff_t i) { return p + i < end && (p[i] & 0xC0) == 0x80; };
  // Lead bytes C0 and C1 are left out because they could only spell values below 0x80 in an
  // overlong form.
  if (c >= 0xC2 && c <= 0xDF && cont(1)) return {((c & 0x1Fu) << 6) | (p[1] & 0x3Fu), 2};
  if (c >= 0xE0 && c <= 0xEF && cont(1) && cont(2)) {
    const char32_t v = ((c & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
    // Overlong forms and surrogates fall through to the bad-byte result, and their continuation
    // bytes are then decoded one by one: ED A0 80 (0xD800) becomes three U+FFFD characters.
    if (v >= 0x800 && (v < 0xD800 || v > 0xDFFF)) return {v, 3};
  } else if (c >= 0xF0 && c <= 0xF4 && cont(1) && cont(2) && cont(3)) {
    const char32_t v = ((c & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
    if (v >= 0x10000 && v <= 0x10FFFF) return {v, 4};
  }
  return {0xFFFD, 1};
}

// Counts as decode does with `to` as the end, so a sequence cut off by `to` counts one character
// per byte.
std::size_t count_chars(const std::string& s, std::size_t from, std::size_t to) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t n = 0;
  for (std::size_t i = from; i < to; ++n) i += decode(p + i, p + to).len;
  return n;
}

// White space after which a row may break (no-break spaces excluded).
inline bool is_break_space(char32_t c) {
  // The gap at 0x2007 is the figure space, which is no-break. U+200B is included, so a zero-width
  // space offers a break as well.
  return c == U' ' || c == U'\t' || c == 0x1680 || (c >= 0x2000 && c <= 0x2006) || (c >= 0x2008 && c <= 0x200B) ||
         c == 0x205F || c == 0x3000;
}
// Ideographs and kana. A row may break between two neighbours of this set without white space; CJK
// punctuation such as U+3002 is outside the ranges, so it offers no such break on either side.
inline bool is_cjk(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x3040 && c <= 0x30FF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x3134F);
}
inline bool is_combining(char32_t c) {
  return (c >= 0x0300 && c <= 0x036F) || (c >= 0x0483 && c <= 0x0489) || (c >= 0x0591 && c <= 0x05BD) ||
         (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) || (c >= 0x20D0 && c <= 0x20FF) ||
         (c >= 0xFE20 && c <= 0xFE2F);
}
// Covers the tab and the newline too, so callers that treat these differently must test for them
// first or exempt them.
inline bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

// A section's format resolved once to a face chain and metrics in points. It stays invalid when
// the font size is not above zero; the section's characters are then counted but get no glyphs.
struct SectionInfo {
  bool valid = false;
  std::uint32_t chain = 0;
  FaceChain* faces = nullptr;  // stable: chains are never moved
  float size = 0, line_height = 0, above = 0, below = 0, space = 0;
};

// Layout, glyph_width and painting all go through this cap; if one of them skipped it, glyph
// images would no longer match their advances.
float clamp_size(float size) { return std::min(size, kMaxTextSize); }

// The seam for shaping: today one glyph per code point, no kerning, which
// is right for the Latin, Greek, Cyrillic and CJK text the program shows.
inline ResolvedGlyph shape_run(TextSystem& system, const SectionInfo& s, char32_t c) {
  // The chain's ASCII table answers without a lookup once an entry is marked known; other
  // characters go through resolve.
  if (c < 128 && s.faces->ascii_known[c]) return s.faces->ascii[c];
  return system.resolve(s.chain, c);
}

// The galley's glyph vector filled through a raw pointer: the capacity (one
// glyph per byte, plus the overflow character) is set once, so adding a
// glyph is a store and an increment.
class GlyphBuffer {
 public:
  // Resizes rather than reserves, because glyphs are stored through the raw pointer. The vector
  // must not be resized again until building ends, or that pointer would dangle.
  void start(std::vector<Glyph>& v, std::size_t capacity) {
    v.resize(capacity);
    data_ = v.data();
  }
  std::size_t size() const { return n_; }
  Glyph& operator[](std::size_t i) { return data_[i]; }
  const Glyph& operator[](std::size_t i) const { return data_[i]; }
  Glyph& back() { return data_[n_ - 1]; }
  void push_back(const Glyph& g) { data_[n_++] = g; }
  void pop_back() { --n_; }
  void shrink(std::size_t n) { n_ = std::min(n_, n); }

 private:
  Glyph* data_ = nullptr;
  std::size_t n_ = 0;
};

// Lays out one galley and is used once. It reads the job inside the galley it fills, so that job
// must stay unchanged while run() works. `pen_` is the x within the current row, and `last_break_`
// is the glyph index the row may break before; when it equals `row_start_` the row has no break
// opportunity yet.
class Builder {
 public:
  Builder(TextSystem& system, Galley& g) : sys_(system), g_(g), job_(g.job) {}

  void run() {
    const std::string& text = job_.text;
    infos_.resize(job_.sections.size());
    bool any = false;
    for (std::size_t i = 0; i < job_.sections.size(); ++i) {
      const TextFormat& f = job_.sections.format(i);
      // Written as a negation so that a NaN size is skipped as well.
      if (!(f.size > 0)) continue;
      SectionInfo& s = infos_[i];
      s.valid = true;
      any = true;
      s.size = clamp_size(f.size);
      const float weight = std::isfinite(f.weight) ? f.weight : 400.0f;
      s.chain = sys_.chain(f.family, weight, f.italics);
      s.faces = &sys_.chain_at(s.chain);
      const FaceChain& c = *s.faces;
      const float natural = (c.ascent + c.descent) * s.size;
      s.line_height = f.line_height > 0 && std::isfinite(f.line_height) ? f.line_height : natural + c.line_gap * s.size;
      // The difference between the wanted and the natural height is split evenly above and below.
      // With size 10, ascent 0.9, descent 0.3 and line height 16, natural is 12 and extra 4,
      // giving 11 above and 5 below. A smaller line height makes extra negative and tightens the
      // row.
      const float extra = s.line_height - natural;
      s.above = c.ascent * s.size + extra * 0.5f;
      s.below = c.descent * s.size + extra * 0.5f;
      s.space = c.space * s.size;
      // The first usable section gives an empty text's row its height.
      if (cur_section_ == kNone) cur_section_ = static_cast<std::uint16_t>(i);
    }
    // Set before the early return, so cursor_at_char can clamp to it even when the galley has no
    // rows.
    g_.char_count = count_chars(text, 0, text.size());
    if (!any || job_.wrap.max_rows == 0) return;

    const float w = job_.wrap.max_width;
    // An infinite or NaN width turns wrapping off. A negative width becomes 0, which still leaves
    // at least one glyph on each wrapped row, as a break needs a glyph before it.
    wraps_ = std::isfinite(w);
    width_ = wraps_ ? std::max(w, 0.0f) : INFINITY;
    buf_.start(g_.glyphs, text.size() + 1);

    const auto* base = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t pos = 0;
    for (std::size_t si = 0; si < job_.sections.size() && !done_; ++si) {
      const auto& sec = job_.sections.slot(si);
      // Starting no earlier than `pos` keeps overlapping sections from laying out the same byte
      // twice. Bytes that lie between sections are added to `chr_` but get no glyph.
      const std::size_t start = std::max(sec.byte_start, pos), end = std::min(sec.byte_end, text.size());
      if (start > pos) chr_ += count_chars(text, pos, std::min(start, text.size()));
      // An empty section still moves the pen by its leading space, and its format sizes the row if
      // that row ends up without glyphs.
      if (start >= end) {
        pos = std::max(pos, std::min(start, text.size()));
        if (infos_[si].valid) {
          cur_section_ = static_cast<std::uint16_t>(si);
          pen_ += sec.leading_space;
        }
        continue;
      }
      pos = end;
      if (!infos_[si].valid) {
        chr_ += count_chars(text, start, end);
        continue;
      }
      cur_section_ = static_cast<std::uint16_t>(si);
      pen_ += sec.leading_space;
      const SectionInfo& info = infos_[si];
      for (std::size_t b = start; b < end && !done_;) {
        const Decoded d = decode(base + b, base + end);
        add(d.cp, static_cast<std::uint32_t>(b), info, static_cast<std::uint16_t>(si));
        b += d.len;
        ++chr_;
      }
    }
    // Closes the last row even when it holds no glyphs: an empty text gets one row, and "a\n" gets
    // a second, empty one for the caret.
    if (!done_) finish_row(buf_.size(), g_.char_count, text.size(), false);
    g_.glyphs.resize(buf_.size());
    place_rows();
  }

 private:
  static constexpr std::uint16_t kNone = 0xFFFF;

  // Places one character at the pen, first ending the row if it does not fit. The caller advances
  // `chr_` afterwards, also for characters that leave no glyph, so glyph indices and character
  // indices can differ.
  void add(char32_t cp, std::uint32_t byte, const SectionInfo& info, std::uint16_t section) {
    auto& glyphs = buf_;
    // The unsigned subtraction tests 0x21 to 0x7E in one comparison, as smaller values wrap to
    // huge ones. These characters offer no break, so a fitting one needs only the store; one that
    // does not fit falls through to the wrapping code below with nothing stored yet.
    if (cp - 0x21u < 0x5Eu && cp < 128 && info.faces->ascii_known[cp]) {  // printable ASCII, glyph known
      const ResolvedGlyph& rg = info.faces->ascii[cp];
      const float adv = rg.advance * info.size;
      const std::size_t n = glyphs.size();
      if (!(wraps_ && n > row_start_ && pen_ + adv > width_ + kEpsilon)) {
        glyphs.push_back({pen_, adv, byte, static_cast<std::uint32_t>(chr_), cp, rg.glyph, rg.face, section});
        pen_ += adv;
        return;
      }
    }
    if (cp == U'\n') {
      // The current row is not yet in `rows`, hence the + 1. A newline in the last permitted row
      // cuts the text there, even if nothing follows it.
      if (g_.rows.size() + 1 >= job_.wrap.max_rows) return elide(glyphs.size(), chr_, byte);
      finish_row(glyphs.size(), chr_, byte, true);
      row_start_ = glyphs.size();
      // The newline has no glyph and lies between the two rows' ranges: in "ab\ncd" row 0 covers
      // characters 0 to 2 (end excluded) and row 1 begins at 3.
      row_char_ = chr_ + 1;
      row_byte_ = byte + 1;
      pen_ = 0;
      last_break_ = row_start_;
      return;
    }
    if (is_control(cp) && cp != U'\t') return;
    ResolvedGlyph rg;
    float adv;
    const bool space = is_break_space(cp);
    if (cp == U'\t') {
      rg = shape_run(sys_, info, U' ');
      // A tab has a fixed width and does not align to tab stops.
      adv = kTabSpaces * info.space;
    } else {
      rg = shape_run(sys_, info, cp);
      adv = rg.advance * info.size;
    }
    const std::size_t n = glyphs.size();
    if (is_cjk(cp) && n > row_start_ && is_cjk(glyphs[n - 1].code_point)) last_break_ = n;
    // A space does not start a new row; it is stored past the edge, and finish_row leaves it out
    // of the rectangle. The n > row_start_ test lets a glyph wider than the wrap width stand on a
    // row of its own instead of breaking forever.
    if (!space && wraps_ && n > row_start_ && pen_ + adv > width_ + kEpsilon) {
      std::size_t bp;
      if (!job_.wrap.break_anywhere && last_break_ > row_start_) {
        bp = last_break_;
      } else {
        bp = n;
        if (is_combining(cp)) {  // keep the mark with its base
          bp = n - 1;
          while (bp > row_start_ && is_combining(glyphs[bp].code_point)) --bp;
        }
      }
      // When marks reach back to the start of the row there is no place to cut, and the row runs
      // past the width.
      if (bp > row_start_) {
        // The cut lies at the first glyph that moves down, or at the incoming character when no
        // stored glyph moves.
        const std::size_t cut_chr = bp < n ? glyphs[bp].chr : chr_;
        const std::size_t cut_byte = bp < n ? glyphs[bp].byte : byte;
        if (g_.rows.size() + 1 >= job_.wrap.max_rows) return elide(bp, cut_chr, cut_byte);
        finish_row(bp, cut_chr, cut_byte, false, true);
        // Moves the unfinished word to x = 0 of the new row. With 10-point glyphs and width 50,
        // "aa bbb" overflows at the third b: the break is at glyph 3 (x = 30), the two stored b's
        // move to 0 and 10, and the pen goes from 50 to 20.
        const float offset = bp < n ? glyphs[bp].x : pen_;
        for (std::size_t i = bp; i < n; ++i) glyphs[i].x -= offset;
        pen_ -= offset;
        row_start_ = bp;
        row_char_ = cut_chr;
        row_byte_ = cut_byte;
        last_break_ = row_start_;
      }
    }
    glyphs.push_back({pen_, adv, byte, static_cast<std::uint32_t>(chr_), cp, rg.glyph, rg.face, section});
    pen_ += adv;
    // The break lies after the space, so the space stays on the row it ends.
    if (space) last_break_ = n + 1;
  }

  // The text is cut: the current row ends at glyph `keep`, shortened until
  // the overflow character fits, which is appended.
  void elide(std::size_t keep, std::size_t cut_chr, std::size_t cut_byte) {
    auto& glyphs = buf_;
    glyphs.shrink(keep);
    const char32_t oc = job_.wrap.overflow_character;
    if (oc != 0) {
      // The overflow character takes the format of the last glyph kept, or the current section's
      // if the row is empty.
      const std::uint16_t sec = glyphs.size() > row_start_ ? glyphs.back().section : cur_section_;
      const SectionInfo& info = infos_[sec];
      const ResolvedGlyph rg = shape_run(sys_, info, oc);
      const float adv = rg.advance * info.size;
      // With 10-point glyphs, width 30 and one row, "abcd" is cut at d; c ends at 30 and leaves no
      // room, so it goes too, and the overflow character stands at x = 20 with character index 2.
      // If the whole row is removed it stands at 0, whether it fits or not.
      while (wraps_ && glyphs.size() > row_start_ && glyphs.back().x + glyphs.back().advance + adv > width_ + kEpsilon) {
        cut_chr = glyphs.back().chr;
        cut_byte = glyphs.back().byte;
        glyphs.pop_back();
      }
      const float x = glyphs.size() > row_start_ ? glyphs.back().x + glyphs.back().advance : 0.0f;
      glyphs.push_back({x, adv, static_cast<std::uint32_t>(cut_byte), static_cast<std::uint32_t>(cut_chr), oc,
                        rg.glyph, rg.face, sec});
    }
    finish_row(glyphs.size(), cut_chr, cut_byte, false);
    g_.elided = true;
    // Stops both loops in run() and its final finish_row, as the last row is already closed here.
    done_ = true;
  }

  // `wrapped`: the row ends at a wrap point, so its trailing spaces hang
  // outside its rectangle.
  void finish_row(std::size_t end, std::size_t char_end, std::size_t byte_end, bool newline, bool wrapped = false) {
    Row r;
    r.glyph_begin = static_cast<std::uint32_t>(row_start_);
    r.glyph_end = static_cast<std::uint32_t>(end);
    r.char_begin = row_char_;
    r.char_end = std::max(char_end, row_char_);
    r.byte_begin = row_byte_;
    r.byte_end = std::max(byte_end, row_byte_);
    r.ends_with_newline = newline;
    float above = 0, below = 0, lh = 0;
    std::uint16_t last = kNone;
    for (std::size_t i = row_start_; i < end; ++i) {
      const std::uint16_t s = buf_[i].section;
      if (s == last) continue;
      last = s;
      // The largest extents above and below are taken separately so that sections share one
      // baseline. Sections of 11 + 3 and 8 + 6 points make a row of 17, although each line height
      // is 14.
      above = std::max(above, infos_[s].above);
      below = std::max(below, infos_[s].below);
      lh = std::max(lh, infos_[s].line_height);
    }
    if (end == row_start_ && cur_section_ != kNone) {
      const SectionInfo& s = infos_[cur_section_];
      above = s.above, below = s.below, lh = s.line_height;
    }
    r.baseline = above;
    const float height = std::max(lh, above + below);
    float w = 0;
    if (end > row_start_) {
      const Glyph& g = buf_[end - 1];
      w = g.x + g.advance;
      if (wrapped || (wraps_ && w > width_)) {  // trailing spaces hang past the row end
        std::size_t k = end;
        while (k > row_start_ && is_break_space(buf_[k - 1].code_point)) --k;
        const float ink = k > row_start_ ? buf_[k - 1].x + buf_[k - 1].advance : 0.0f;
        // With width 30, ink ending at 20 and spaces running to 40, a wrapped row is 20 wide and
        // an unwrapped last row 30. Centring and right alignment thus ignore the spaces at a wrap,
        // while a typed trailing space still widens the row up to the edge.
        w = wrapped ? ink : std::max(ink, std::min(w, width_));
      }
    }
    r.rect = {0, 0, w, height};
    g_.rows.push_back(r);
  }

  // Runs once all rows are known, since alignment without wrapping depends on the widest one.
  void place_rows() {
    float y = 0, widest = 0;
    for (Row& r : g_.rows) {
      const float h = r.rect.bottom;
      r.rect.top = y;
      r.rect.bottom = y + h;
      y += h;
      widest = std::max(widest, r.rect.right);
    }
    if (job_.halign != k7_text_job::Align::Left) {
      // Taking the larger value keeps the offset from going negative when a row is wider than the
      // wrap width. Example: a 40-point row centred in 100 moves by 30.
      const float target = wraps_ ? std::max(width_, widest) : widest;
      const float f = job_.halign == k7_text_job::Align::Center ? 0.5f : 1.0f;
      for (Row& r : g_.rows) {
        // Only the rectangle moves. Glyph x values stay relative to the row's left edge, and
        // hit-testing and painting add that edge back.
        const float off = (target - r.rect.right) * f;
        r.rect.left += off;
        r.rect.right += off;
      }
    }
    float right = 0;
    for (const Row& r : g_.rows) right = std::max(right, r.rect.right);
    g_.size = {right, y};
  }

  TextSystem& sys_;
  Galley& g_;
  const TextJob& job_;
  std::vector<SectionInfo> infos_;
  GlyphBuffer buf_;
  bool wraps_ = false, done_ = false;
  float width_ = INFINITY, pen_ = 0;
  // Units differ: `row_start_` and `last_break_` index glyphs, `chr_` and `row_char_` count
  // characters, `row_byte_` counts bytes.
  std::size_t chr_ = 0, row_start_ = 0, last_break_ = 0, row_char_ = 0, row_byte_ = 0;
  std::uint16_t cur_section_ = kNone;
};

// Maps -0.0 to 0.0, as the two compare equal but differ in bits and would give two cache keys for
// one width.
std::uint32_t float_bits(float v) { return std::bit_cast<std::uint32_t>(v == 0.0f ? 0.0f : v); }

}  // namespace

Galley layout_text(TextSystem& system, TextJob job) {
  Galley g;
  // The job must be in the galley before the Builder is made, because the Builder keeps a
  // reference to it there.
  g.job = std::move(job);
  Builder(system, g).run();
  return g;
}

// --- hit-testing ---------------------------------------------------------

namespace {
// Gives the x, relative to the row, of the first glyph at or after the character. A character
// without a glyph thus shares the next glyph's position, and one past the last glyph gets that
// glyph's right edge.
float x_in_row(const Galley& g, const Row& r, std::size_t chr) {
  auto glyphs = g.row_glyphs(r);
  auto it = std::lower_bound(glyphs.begin(), glyphs.end(), chr, [](const Glyph& a, std::size_t c) { return a.chr < c; });
  if (it != glyphs.end()) return it->x;
  return glyphs.empty() ? 0.0f : glyphs.back().x + glyphs.back().advance;
}
}  // namespace

// Finds the last row that begins at or before the character; the cursor's byte is not used. At a
// wrap point the caret belongs to the following row: with rows beginning at 0 and 4, character 3
// is on row 0 and 4 on row 1. Characters hidden by a cut fall on the last row.
std::size_t Galley::row_of_cursor(TextCursor c) const {
  if (rows.empty()) return 0;
  auto it = std::upper_bound(rows.begin(), rows.end(), c.chr, [](std::size_t v, const Row& r) { return v < r.char_begin; });
  return it == rows.begin() ? 0 : static_cast<std::size_t>(it - rows.begin()) - 1;
}

TextCursor Galley::cursor_at_char(std::size_t chr) const {
  chr = std::min(chr, char_count);
  if (rows.empty()) return {chr, chr == 0 ? 0 : job.text.size()};
  const Row& r = rows[row_of_cursor({chr, 0})];
  const auto* p = reinterpret_cast<const unsigned char*>(job.text.data());
  const auto* end = p + job.text.size();
  std::size_t byte = std::min(r.byte_begin, job.text.size());
  // Decodes from the start of the row only, so finding the byte does not cost a walk over the
  // whole text.
  for (std::size_t c = r.char_begin; c < chr && byte < job.text.size(); ++c) byte += decode(p + byte, end).len;
  return {chr, byte};
}

// A zero-width rectangle as high as the row. Clamping to the row's end puts a caret inside the
// cut-off part at the cut.
Rect Galley::cursor_rect(TextCursor c) const {
  if (rows.empty()) return {};
  const Row& r = rows[row_of_cursor(c)];
  const float x = r.rect.left + x_in_row(*this, r, std::min(c.chr, r.char_end));
  return {x, r.rect.top, x, r.rect.bottom};
}

TextCursor Galley::cursor_from_pos(Vec2 p) const {
  if (rows.empty()) return {};
  // A point above the text takes the first row and a point below it the last.
  auto it = std::upper_bound(rows.begin(), rows.end(), p.y, [](float y, const Row& r) { return y < r.rect.bottom; });
  const Row& r = it == rows.end() ? rows.back() : *it;
  const float px = p.x - r.rect.left;
  // The nearer edge wins: for a glyph 10 wide at x = 20, 24 gives the place before it and 25 the
  // place after. Beyond the last midpoint the result is the row's end.
  for (const Glyph& g : row_glyphs(r))
    if (px < g.x + g.advance * 0.5f) return {g.chr, g.byte};
  return {r.char_end, r.byte_end};
}

// One rectangle for each row touched, with the cursors accepted in either order. Equal cursors
// give a single rectangle of zero width.
std::vector<Rect> Galley::selection_rects(TextCursor a, TextCursor b) const {
  std::vector<Rect> out;
  if (rows.empty()) return out;
  if (b.chr < a.chr) std::swap(a, b);
  const std::size_t first = row_of_cursor(a), last = row_of_cursor(b);
  for (std::size_t i = first; i <= last; ++i) {
    const Row& r = rows[i];
    const float x0 = i == first ? x_in_row(*this, r, a.chr) : 0.0f;
    // Rows before the last one extend to the end of their glyphs, so selected spaces that hang
    // past the row's rectangle are covered too.
    const float x1 = i == last ? x_in_row(*this, r, b.chr) : x_in_row(*this, r, r.char_end);
    out.push_back({r.rect.left + x0, r.rect.top, r.rect.left + x1, r.rect.bottom});
  }
  return out;
}

// --- cache ---------------------------------------------------------------

namespace {
template <class Job>
std::shared_ptr<const Galley> cached_layout(GuiContext& ctx, Job&& job) {
  TextSystem& s = text_system(ctx);
  s.begin_pass(ctx.pass_serial());
  // Built before the job is forwarded below, as the rvalue overload moves the job away.
  const TextSystem::Key key{job.hash(), float_bits(job.wrap.max_width), float_bits(ctx.viewport().pixels_per_point)};
  auto& cache = s.galleys();
  // The full comparison guards against two jobs with the same hash; the newer one then replaces
  // the entry, while holders of the old galley keep it alive through their pointer.
  if (auto it = cache.find(key); it != cache.end() && it->second.galley->job == job) {
    it->second.used = s.serial();
    ++s.hits;
    return it->second.galley;
  }
  ++s.misses;
  auto galley = std::make_shared<const Galley>(layout_text(s, std::forward<Job>(job)));
  cache[key] = {galley, s.serial()};
  return galley;
}
}  // namespace

// Copies the job only on a miss; a hit just compares it.
std::shared_ptr<const Galley> layout_text_galley(GuiContext& ctx, const TextJob& job) { return cached_layout(ctx, job); }
std::shared_ptr<const Galley> layout_text_galley(GuiContext& ctx, TextJob&& job) {
  return cached_layout(ctx, std::move(job));
}

// Uses weight 400 upright, so it matches laid-out text of that style. Tabs and control characters
// follow the layout's rules: a fixed width for the tab and 0 for the rest, the newline included.
float glyph_width(GuiContext& ctx, const FontId& font, char32_t c) {
  if (!(font.size > 0)) return 0.0f;
  TextSystem& s = text_system(ctx);
  const std::uint32_t chain = s.chain(font.family, 400.0f, false);
  const float size = clamp_size(font.size);
  if (c == U'\t') return kTabSpaces * s.chain_at(chain).space * size;
  if (is_control(c)) return 0.0f;
  return s.resolve(chain, c).advance * size;
}

// --- painting --------------------------------------------------------------

namespace {

void paint_rows(GuiContext& ctx, ImDrawList* list, Vec2 pos, const Galley& galley, const PaintOptions& o) {
  TextSystem& sys = text_system(ctx);
  const float ppp = ctx.viewport().pixels_per_point > 0 ? ctx.viewport().pixels_per_point : 1.0f;
  const auto& sections = galley.job.sections;
  auto text_color = [&](const TextFormat& f) {
    // An override wins over everything; otherwise the placeholder colour is replaced by the
    // fallback, and other colours are used as they are.
    Color c = o.override_color ? *o.override_color : f.color == Color::placeholder() ? o.fallback : f.color;
    return to_imgui(with_opacity(c, o.opacity));
  };
  auto col = [&](Color c) { return to_imgui(with_opacity(c, o.opacity)); };

  // Rows and glyphs outside the clip in effect are skipped, so a long text
  // costs only what shows.
  Rect clip = o.clip.value_or(Rect{-INFINITY, -INFINITY, INFINITY, INFINITY});
  if (o.clip) list->PushClipRect({clip.left, clip.top}, {clip.right, clip.bottom}, true);
  if (!list->_ClipRectStack.empty()) {
    const ImVec2 lo = list->GetClipRectMin(), hi = list->GetClipRectMax();
    // Narrows the rectangle used for skipping to what the draw list will really show, including
    // clips set by the caller's window.
    clip = {std::max(clip.left, lo.x), std::max(clip.top, lo.y), std::min(clip.right, hi.x), std::min(clip.bottom, hi.y)};
  }
  if (ctx.nodes_enabled()) {
    // The agent's painted texts: the whole text, also when the galley was cut.
    ctx.add_painted_text({galley.job.text, {pos.x, pos.y, pos.x + galley.size.x, pos.y + galley.size.y}, clip});
  }
  // Rows are stacked downwards, so a binary search finds the first one that ends below the clip's
  // top, and the loop stops at the first that starts beyond its bottom.
  auto first = std::upper_bound(galley.rows.begin(), galley.rows.end(), clip.top - pos.y,
                                [](float y, const Row& r) { return y < r.rect.bottom; });
  bool pushed = false;
  std::uint32_t page = 0;
  for (auto it = first; it != galley.rows.end() && pos.y + it->rect.top <= clip.bottom; ++it) {
    const Row& r = *it;
    const Vec2 origin{pos.x + r.rect.left, pos.y + r.rect.top};
    auto glyphs = galley.row_glyphs(r);
    auto g0 = std::lower_bound(glyphs.begin(), glyphs.end(), clip.left - origin.x,
                               [](const Glyph& g, float x) { return g.x + g.advance < x; });
    auto g1 = g0;
    while (g1 != glyphs.end() && origin.x + g1->x <= clip.right) ++g1;
    const float baseline = origin.y + r.baseline;

    // Runs of one section: backgrounds, then glyphs, then lines.
    for (auto a = g0; a != g1;) {
      auto b = a;
      while (b != g1 && b->section == a->section) ++b;
      const TextFormat& f = sections.format(a->section);
      // Backgrounds come before any atlas texture is pushed, because they need ImGui's white
      // pixel. They keep the format's own colour even under an override; only opacity applies.
      if (f.background.a)
        list->AddRectFilled({origin.x + a->x, origin.y}, {origin.x + (b - 1)->x + (b - 1)->advance, r.rect.bottom + pos.y},
                            col(f.background));
      a = b;
    }
    // The format's size and colour are worked out once per section, not per glyph.
    std::optional<std::uint16_t> run_section;
    float size = 0.0f;
    ImU32 color = 0;
    // Rounded to a whole pixel so that the row's glyphs share one vertical position; only the
    // horizontal position keeps a fraction.
    const float baseline_px = std::round(baseline * ppp);
    for (auto g = g0; g != g1; ++g) {
      if (g->advance == 0 && g->glyph_id == 0) continue;
      if (g->code_point == U'\t' || is_break_space(g->code_point)) continue;
      if (run_section != g->section) {
        const TextFormat& f = sections.format(g->section);
        size = clamp_size(f.size);
        color = text_color(f);
        run_section = g->section;
      }
      // The pen to a quarter pixel: the whole pixel here, the fraction in
      // the glyph's rasterisation.
      const float pen = (origin.x + g->x) * ppp;
      float whole = std::floor(pen);
      // pen - whole lies in [0, 1): rounding half up is lround's answer.
      int sub = static_cast<int>((pen - whole) * kGlyphSubpixels + 0.5f);
      // A fraction that rounds up to a full pixel moves to the next one: with four steps, a pen at
      // 12.9 gives 0.9 * 4 + 0.5 = 4.1, so 4, which becomes pixel 13 with fraction 0.
      if (sub == kGlyphSubpixels) whole += 1.0f, sub = 0;
      const AtlasGlyph* ag =
          sys.atlas().get(ctx.textures(), sys.ft_face(g->face), g->face, g->glyph_id, size * ppp, sub);
      if (!ag || ag->width == 0) continue;
      // The texture changes only when the page does, so neighbouring glyphs of one page stay in
      // the same draw command.
      if (!pushed || ag->page != page) {
        if (pushed) list->PopTextureID();
        list->PushTextureID(imgui_texture_id(sys.atlas().page_texture(ag->page)));
        pushed = true;
        page = ag->page;
      }
      const float px = whole + static_cast<float>(ag->left);
      const float py = baseline_px - static_cast<float>(ag->top);
      // Six indices and four vertices are exactly what one PrimRectUV writes; the two calls must
      // stay paired.
      list->PrimReserve(6, 4);
      list->PrimRectUV({px / ppp, py / ppp}, {(px + ag->width) / ppp, (py + ag->height) / ppp}, {ag->u0, ag->v0},
                       {ag->u1, ag->v1}, color);
    }
    // Shapes use ImGui's own white pixel: draw them with its texture again.
    if (pushed) list->PopTextureID();
    pushed = false;
    for (auto a = g0; a != g1;) {
      auto b = a;
      while (b != g1 && b->section == a->section) ++b;
      const TextFormat& f = sections.format(a->section);
      const float size = clamp_size(f.size);
      const float x0 = origin.x + a->x, x1 = origin.x + (b - 1)->x + (b - 1)->advance;
      // Centres the stroke on y and draws nothing for a zero width or a fully transparent colour.
      auto line = [&](const k7_text_job::Stroke& s, float y) {
        if (!(s.width > 0) || s.color.a == 0) return;
        const Color c = o.override_color ? *o.override_color : s.color;
        list->AddRectFilled({x0, y - s.width * 0.5f}, {x1, y + s.width * 0.5f}, col(c));
      };
      if (sys.face_count() > a->face) {
        // The face of the run's first visible glyph sets the line positions for the whole run, so
        // fallback faces within it do not make the line jump.
        const FaceInfo& face = sys.face(a->face);
        line(f.underline, baseline - face.underline_pos * size);
        line(f.strikethrough, baseline - face.strike_pos * size);
      }
      a = b;
    }
  }
  if (o.clip) list->PopClipRect();
  // Quads already added may refer to atlas content from before the clearing, so another frame is
  // requested to draw them again.
  if (sys.atlas().take_cleared()) ctx.repaint()->request_now("glyph atlas refilled");
}

}  // namespace

// A null `list` means the current window's. Painting runs inside journaled so that the shape
// recorded by the second callback belongs to this drawing.
void paint_galley(GuiContext& ctx, ImDrawList* list, Vec2 pos, const Galley& galley, const PaintOptions& o) {
  if (galley.rows.empty()) return;
  if (!list) list = ImGui::GetWindowDrawList();
  journaled(list, [&] { paint_rows(ctx, list, pos, galley, o); }, [&](JournalShape& shape, int, Rect list_clip) {
    shape.kind = ShapeKind::Text;
    shape.visual = {pos.x, pos.y, pos.x + galley.size.x, pos.y + galley.size.y};
    shape.clip = list_clip;
    if (o.clip)
      shape.clip = {std::max(o.clip->left, list_clip.left), std::max(o.clip->top, list_clip.top),
                    std::min(o.clip->right, list_clip.right), std::min(o.clip->bottom, list_clip.bottom)};
    // The shape carries the whole text even if the galley was cut, and the formats' raw colours
    // next to the override, fallback and opacity, so a reader has to combine them as paint_rows
    // does.
    shape.text.assign(galley.job.text);
    galley.job.sections.for_each([&](const auto&, const TextFormat& f) { shape.section_colors.push_back(f.color); });
    shape.override_color = o.override_color;
    shape.fallback = o.fallback;
    shape.opacity = o.opacity;
  });
}

}  // namespace k7_gui
