// TextJob: a text laid out as styled sections, as pure data. What a label, a
// code line or a diff line hands to the text layout of gui/k7_gui: UTF-8 text,
// sections (byte range, leading space, format), wrapping and alignment. No
// layout and no ImGui here; the layout side caches its results under `hash()`.
//
// Thread: plain values; build on any thread, read from any number of threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/k7_text_job/color.hpp"

namespace k7_text_job {

// Which font family a format draws in. A named family's name is kept inline
// (at most kMaxNameBytes bytes; longer names are cut), so building and
// copying a family never allocates.
class FontFamily {
 public:
  enum class Kind : std::uint8_t { Proportional, Monospace, Named };
  static constexpr std::size_t kMaxNameBytes = 31;

  constexpr FontFamily() = default;
  static constexpr FontFamily proportional() { return {}; }
  static constexpr FontFamily monospace() { return FontFamily(Kind::Monospace, {}); }
  static constexpr FontFamily named(std::string_view family) { return FontFamily(Kind::Named, family); }

  constexpr Kind kind() const { return kind_; }
  // Empty unless kind() is Named, e.g. "production-code-bold".
  constexpr std::string_view name() const { return {name_, len_}; }

  friend constexpr bool operator==(const FontFamily& a, const FontFamily& b) {
    return a.kind_ == b.kind_ && a.name() == b.name();
  }

 private:
  constexpr FontFamily(Kind kind, std::string_view name) : kind_(kind) {
    len_ = static_cast<std::uint8_t>(name.size() < kMaxNameBytes ? name.size() : kMaxNameBytes);
    for (std::size_t i = 0; i < len_; ++i) name_[i] = name[i];
  }
  Kind kind_ = Kind::Proportional;
  std::uint8_t len_ = 0;
  char name_[kMaxNameBytes] = {};
};

// A font choice: a size in points and a family.
struct FontId {
  float size = 14.0f;
  FontFamily family;
  friend constexpr bool operator==(const FontId&, const FontId&) = default;
};

// A line drawn under or through text; width 0 draws nothing.
struct Stroke {
  float width = 0.0f;  // points
  Color color = Color::transparent();

  friend bool operator==(const Stroke&, const Stroke&) = default;
};

// How one section looks. Defaults: the toolkit's defaults (14 pt proportional,
// regular weight, the widget's text colour, no decoration).
struct TextFormat {
  FontFamily family;
  float size = 14.0f;          // points; <= 0 or NaN lays out nothing, above 512 is clamped
  float line_height = 0.0f;    // points; 0 = the font's own row height
  float weight = 400.0f;       // on the variable font's "wght" axis
  bool italics = false;
  Color color = Color::placeholder();  // placeholder: the widget's text colour
  Stroke underline;
  Stroke strikethrough;
  Color background = Color::transparent();

  friend bool operator==(const TextFormat&, const TextFormat&) = default;
};

// One run of `TextJob::text` in one format.
struct TextSection {
  std::size_t byte_start = 0;  // into TextJob::text, on a UTF-8 boundary
  std::size_t byte_end = 0;    // exclusive
  float leading_space = 0.0f;  // points of empty space before the section
  TextFormat format;

  friend bool operator==(const TextSection&, const TextSection&) = default;
};

// Line breaking. The defaults never wrap.
struct TextWrapping {
  float max_width = std::numeric_limits<float>::infinity();  // points
  std::size_t max_rows = std::numeric_limits<std::size_t>::max();
  bool break_anywhere = false;    // false: break at word boundaries when possible
  char32_t overflow_character = U'\u2026';  // ends a cut last row; 0 = none

  friend bool operator==(const TextWrapping&, const TextWrapping&) = default;
};

enum class Align : std::uint8_t { Left, Center, Right };

// One section as a job stores it: its range, its leading space and the index
// of its format in the list's format table.
struct SectionSlot {
  std::size_t byte_start = 0;
  std::size_t byte_end = 0;
  float leading_space = 0.0f;
  std::uint32_t format = 0;  // index into SectionList::format_at

  friend bool operator==(const SectionSlot&, const SectionSlot&) = default;
};

// The sections of a job. Formats live once in a small table that sections
// point into, so a job of many runs in a few looks (highlighted code: one
// section per token) costs 24 bytes a section instead of a whole format each.
// The first section and the first format are kept inline, so a one-section
// job (every label) costs no allocation beyond its text.
//
// Reading gives sections as values (`operator[]`, iteration) or, without a
// copy, a section's slot and format. Changing a section goes through `set`
// or `set_byte_end`: a section's format is never changed in place, since
// other sections may share it.
class SectionList {
 public:
  SectionList() = default;
  SectionList(std::initializer_list<TextSection> init) {
    for (const auto& s : init) push_back(s);
  }

  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }

  // The section at `i`, assembled from its slot and its format.
  TextSection operator[](std::size_t i) const {
    const SectionSlot& s = slot(i);
    return {s.byte_start, s.byte_end, s.leading_space, format_at(s.format)};
  }
  TextSection back() const { return (*this)[count_ - 1]; }
  const SectionSlot& slot(std::size_t i) const { return i == 0 ? first_ : rest_[i - 1]; }
  const TextFormat& format(std::size_t i) const { return format_at(slot(i).format); }

  // Calls f(slot, format) for every section in order, without assembling
  // the sections.
  template <class F>
  void for_each(F&& f) const {
    if (count_ == 0) return;
    f(first_, format_at(first_.format));
    for (const SectionSlot& s : rest_) f(s, format_at(s.format));
  }

  // The format table.
  std::size_t format_count() const { return formats_; }
  const TextFormat& format_at(std::size_t f) const { return f == 0 ? format0_ : more_formats_[f - 1]; }
  // Adds a format to the table (no sharing check) and returns its index.
  std::uint32_t add_format(const TextFormat& format);

  // Appends a section; it shares the format of the last section when equal,
  // else the format is added to the table.
  void push_back(const TextSection& s);
  // Appends a section whose format is already in the table.
  void push_back(const SectionSlot& s) { push_back(s.byte_start, s.byte_end, s.leading_space, s.format); }
  [[gnu::always_inline]] void push_back(std::size_t byte_start, std::size_t byte_end, float leading_space,
                                        std::uint32_t format) {
    if (count_ == 0) first_ = {byte_start, byte_end, leading_space, format};
    else rest_.emplace_back(byte_start, byte_end, leading_space, format);  // built in place
    ++count_;
  }
  void pop_back() {
    if (count_ > 1) rest_.pop_back();
    --count_;
  }
  void clear();
  void reserve(std::size_t n) { rest_.reserve(n > 1 ? n - 1 : 0); }
  // Room for `n` formats in the table, so a job that knows how many looks it
  // uses adds them without growing the table step by step.
  void reserve_formats(std::size_t n) { more_formats_.reserve(n > 1 ? n - 1 : 0); }

  // Changes every format of the table in place, and so every section (a
  // line height for a whole job, say), keeping how formats are shared.
  template <class F>
  void edit_formats(F&& f) {
    if (formats_ == 0) return;
    f(format0_);
    for (TextFormat& t : more_formats_) f(t);
  }

  // Replaces section `i` (its format becomes its own unless equal to the one
  // it had).
  void set(std::size_t i, const TextSection& s);
  void set_byte_end(std::size_t i, std::size_t byte_end) { edit(i).byte_end = byte_end; }

  template <class List>
  class Iter {
   public:
    using difference_type = std::ptrdiff_t;
    using value_type = TextSection;
    Iter() = default;
    Iter(List* list, std::size_t i) : list_(list), i_(i) {}
    TextSection operator*() const { return (*list_)[i_]; }
    Iter& operator++() { return ++i_, *this; }
    Iter operator++(int) { Iter t = *this; ++i_; return t; }
    friend bool operator==(const Iter& a, const Iter& b) { return a.i_ == b.i_; }
   private:
    List* list_ = nullptr;
    std::size_t i_ = 0;
  };
  using const_iterator = Iter<const SectionList>;
  using iterator = const_iterator;
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }

  // Equal when the sections read equal, however their formats are shared.
  friend bool operator==(const SectionList& a, const SectionList& b);

 private:
  SectionSlot& edit(std::size_t i) { return i == 0 ? first_ : rest_[i - 1]; }

  std::size_t count_ = 0;
  SectionSlot first_;
  std::vector<SectionSlot> rest_;
  std::uint32_t formats_ = 0;
  TextFormat format0_;
  std::vector<TextFormat> more_formats_;
};

struct TextJob {
  std::string text;      // UTF-8
  SectionList sections;  // in order, covering the text they style
  TextWrapping wrap;
  Align halign = Align::Left;
  bool justify = false;  // kept for callers; the layout does not stretch rows

  // A job of one section holding `text` in `format`.
  static TextJob single_section(std::string text, TextFormat format);

  bool empty() const { return text.empty() && sections.empty(); }

  // Appends `text` to the job's text and one section over exactly those bytes.
  // An empty text still adds its (empty) section, so leading space counts.
  void append(std::string_view text, float leading_space, const TextFormat& format);

  // A 64-bit hash of every field (text, sections, wrapping, alignment); equal
  // jobs hash equal. Floats hash by value (0.0 and -0.0 alike). Cost: linear
  // in the text and the sections.
  std::uint64_t hash() const;

  friend bool operator==(const TextJob&, const TextJob&) = default;
};

// --- the kit's standard text jobs ---------------------------------------------

// The kit's styled text: one section over the text in the proportional
// family (led by "production-ui"), at `size` points, `weight` on the
// variable font's "wght" axis and `color` (which may be
// Color::placeholder()); everything else off. The layout draws the weight
// with the nearest cut instance. Allocates at most the copy of the text
// (none for the moved-in variant). Any thread.
TextJob styled_text_job(std::string_view text, float size, float weight, Color color);
TextJob styled_text_job(const std::string& text, float size, float weight, Color color);
TextJob styled_text_job(std::string&& text, float size, float weight, Color color);

// The code face for a weight and a slant: "production-code-bold" from weight
// 600 on (italic or not), else "production-code-italic" when italic, else
// the monospace family (led by "production-code"). The size passes through.
FontId code_font_family(float size, std::uint16_t weight, bool italic);

// Hash of one format (the part of `TextJob::hash` for one section).
std::uint64_t hash_format(const TextFormat& format);

}  // namespace k7_text_job
