// TextJob: a text laid out as styled sections, as pure data. What a label, a
// code line or a diff line hands to the text layout of gui/k7_gui: UTF-8 text,
// sections (byte range, leading space, format), wrapping and alignment. No
// layout and no ImGui here; the layout side caches its results under `hash()`.
//
// Thread: plain values; build on any thread, read from any number of threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "gui/k7_text_job/color.hpp"

namespace k7_text_job {

// Which font family a format draws in.
struct FontFamily {
  enum class Kind : std::uint8_t { Proportional, Monospace, Named };
  Kind kind = Kind::Proportional;
  std::string name;  // only for Kind::Named, e.g. "production-code-bold"

  static FontFamily proportional() { return {}; }
  static FontFamily monospace() { return {Kind::Monospace, {}}; }
  static FontFamily named(std::string family) { return {Kind::Named, std::move(family)}; }

  friend bool operator==(const FontFamily&, const FontFamily&) = default;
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
  float size = 14.0f;          // points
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

struct TextJob {
  std::string text;                   // UTF-8
  std::vector<TextSection> sections;  // in order, covering the text they style
  TextWrapping wrap;
  Align halign = Align::Left;
  bool justify = false;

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

// Hash of one format (the part of `TextJob::hash` for one section).
std::uint64_t hash_format(const TextFormat& format);

}  // namespace k7_text_job
