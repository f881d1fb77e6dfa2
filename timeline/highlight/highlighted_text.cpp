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

HighlightedText build_highlighted_text(std::string_view text, std::vector<HighlightSpan> spans,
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
  {
    std::size_t pos = 0, last = SIZE_MAX;
    for (const HighlightSpan& span : spans) {
      if (pos < span.start) sections += last != 0, last = 0;
      const std::size_t style = span.style < style_count ? span.style : 0;
      sections += style != last;
      last = style;
      pos = span.end;
    }
    if (pos < text.size()) sections += last != 0;
  }

  // The sections cover the text in order, so the job's text is the text.
  HighlightedText out;
  out.job.text.assign(text);
  k7_text_job::SectionList& list = out.job.sections;
  list.reserve(sections);
  constexpr std::uint32_t kNoFormat = UINT32_MAX;
  std::vector<std::uint32_t> format_index(table->formats.size(), kNoFormat);
  const auto format_of = [&](std::size_t style) {
    if (format_index[style] == kNoFormat) {
      if (!table->known[style]) {
        table->formats[style] = style_text_format(style, palette, contract);
        table->known[style] = true;
      }
      format_index[style] = list.add_format(table->formats[style]);
    }
    return format_index[style];
  };
  // The open run: [run.byte_start, run.byte_end) in style `last`.
  k7_text_job::SectionSlot run;
  std::size_t last = SIZE_MAX, pos = 0;
  const auto extend = [&](std::size_t from, std::size_t to, std::size_t style) {
    if (style == last) {
      run.byte_end = to;
      return;
    }
    if (last != SIZE_MAX) list.push_back(run);
    run = {from, to, 0.0f, format_of(style)};
    last = style;
  };
  for (const HighlightSpan& span : spans) {
    if (pos < span.start) extend(pos, span.start, 0);
    extend(span.start, span.end, span.style < style_count ? span.style : 0);
    pos = span.end;
  }
  if (pos < text.size()) extend(pos, text.size(), 0);
  if (last != SIZE_MAX) list.push_back(run);
  out.spans = std::move(spans);
  return out;
}

HighlightedText highlight_text(std::string_view text, std::string_view language, bool dark) {
  const Contract& contract = highlight_contract();
  return build_highlighted_text(text, highlight_on_thread(text, language), palette_name(dark, contract), contract);
}

}  // namespace highlight
