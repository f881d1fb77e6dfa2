#include "timeline/highlight/highlighted_text.hpp"

#include <cstdint>

#include "timeline/highlight/embedded_lexer.hpp"

namespace highlight {

k7_text_job::Color premultiply(const Rgba& c) {
  const std::uint8_t a = c[3];
  if (a == 0) return k7_text_job::Color::transparent();
  if (a == 255) return k7_text_job::Color::from_rgb(c[0], c[1], c[2]);
  const auto mul = [a](std::uint8_t v) {
    const unsigned t = unsigned{v} * a;
    return static_cast<std::uint8_t>((t + ((t + 128) >> 8) + 128) >> 8);
  };
  return k7_text_job::Color::from_rgba_premultiplied(mul(c[0]), mul(c[1]), mul(c[2]), a);
}

std::string palette_name(bool dark, const Contract& contract) {
  return dark ? contract.selected_palette : std::string("lk-2-light");
}

k7_text_job::TextFormat style_text_format(std::size_t style, std::string_view palette, const Contract& contract) {
  if (style >= contract.styles.size()) style = 0;
  const Style* s = style < contract.styles.size() ? &contract.styles[style] : nullptr;
  const Rgba* color = s ? contract.color(palette, s->role) : nullptr;
  if (!color && !contract.styles.empty()) {
    s = &contract.styles[0];
    color = contract.color(palette, s->role);
  }
  const std::uint16_t weight = s ? s->weight : 0;
  const bool italic = s && s->italic;
  k7_text_job::TextFormat format;
  const k7_text_job::FontId font = k7_text_job::code_font_family(13.0f, weight, italic);
  format.family = font.family;
  format.size = 13.0f;
  format.italics = weight >= 600 && italic;
  if (color) format.color = premultiply(*color);
  return format;
}

namespace {

struct FormatTable {
  std::string palette;
  std::vector<k7_text_job::TextFormat> formats;  // by style index; the last one stands for unknown styles
  std::vector<bool> known;
};

}  // namespace

// Flattened: the per-span loop must not call out (an out-of-line append per
// section was a tenth of a highlight).
[[gnu::flatten]] HighlightedText build_highlighted_text(std::string_view text, std::vector<HighlightSpan> spans,
                                                        std::string_view palette, const Contract& contract) {
  // Each style's format is worked out once, on first use: per thread and
  // palette for the shipped contract (immutable for the process), per call
  // for any other.
  FormatTable local;
  FormatTable* table = &local;
  if (&contract == &highlight_contract()) {
    thread_local FormatTable shipped;
    if (shipped.palette != palette) shipped = FormatTable{std::string(palette), {}, {}};
    table = &shipped;
  }
  if (table->formats.empty()) {
    table->formats.resize(contract.styles.size() + 1);
    table->known.assign(table->formats.size(), false);
  }
  // Adjacent runs of one style share a section (the same text drawn the same
  // way), and every section of a style points at one entry of the job's
  // format table: a section costs a slot, not a format. A first pass counts
  // the sections, so the job allocates its text and its sections once.
  const std::size_t style_count = contract.styles.size();
  std::size_t sections = 0;
  std::vector<unsigned char> used(style_count + 1, 0);
  {
    std::size_t pos = 0, last = SIZE_MAX;
    for (const HighlightSpan& span : spans) {
      if (pos < span.start) sections += last != 0, last = 0, used[0] = 1;
      const std::size_t style = span.style < style_count ? span.style : 0;
      sections += style != last;
      last = style;
      used[style] = 1;
      pos = span.end;
    }
    if (pos < text.size()) sections += last != 0, used[0] = 1;
  }

  // The sections cover the text in order, so the job's text is the text.
  HighlightedText out;
  out.job.text.assign(text);
  k7_text_job::SectionList& list = out.job.sections;
  list.reserve(sections);
  // Each style that occurs gets its entry in the job's format table up
  // front, so the loop below only looks its index up.
  std::vector<std::uint32_t> format_index(style_count + 1, 0);
  for (std::size_t style = 0; style < used.size(); ++style) {
    if (!used[style]) continue;
    if (!table->known[style]) {
      table->formats[style] = style_text_format(style, palette, contract);
      table->known[style] = true;
    }
    format_index[style] = list.add_format(table->formats[style]);
  }
  const std::uint32_t* const format_of = format_index.data();
  // The open run [run_start, run_end) in style `last` (SIZE_MAX: none yet),
  // kept in plain locals: the loop is hot, one step per span.
  std::size_t run_start = 0, run_end = 0, last = SIZE_MAX, pos = 0;
  std::uint32_t run_format = 0;
  for (const HighlightSpan& span : spans) {
    if (pos < span.start) {
      if (last != 0) {
        if (last != SIZE_MAX) list.push_back(run_start, run_end, 0.0f, run_format);
        run_start = pos, run_format = format_of[0], last = 0;
      }
      run_end = span.start;
    }
    const std::size_t style = span.style < style_count ? span.style : 0;
    if (style != last) {
      if (last != SIZE_MAX) list.push_back(run_start, run_end, 0.0f, run_format);
      run_start = span.start, run_format = format_of[style], last = style;
    }
    run_end = pos = span.end;
  }
  if (pos < text.size()) {
    if (last != 0) {
      if (last != SIZE_MAX) list.push_back(run_start, run_end, 0.0f, run_format);
      run_start = pos, run_format = format_of[0], last = 0;
    }
    run_end = text.size();
  }
  if (last != SIZE_MAX) list.push_back(run_start, run_end, 0.0f, run_format);
  out.spans = std::move(spans);
  return out;
}

HighlightedText highlight_text(std::string_view text, std::string_view language, bool dark) {
  const Contract& contract = highlight_contract();
  return build_highlighted_text(text, highlight_on_thread(text, language), palette_name(dark, contract), contract);
}

}  // namespace highlight
