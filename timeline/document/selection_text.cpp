/*
 * Flattens a message's blocks into one string with character offsets, and cuts pieces back out of
 * it. Blocks are separated by blank lines; each selectable piece records its span, and each
 * unselectable block or break leaves a barrier offset. Offsets count characters, not bytes, so the
 * builder and the cutter must agree on what one character is.
 */
#include "timeline/document/selection_text.hpp"

#include <algorithm>
#include <variant>

#include "timeline/text_filters/text_filters.hpp"

namespace document {

namespace {

// Byte length of the character that starts at text[i], as the layout
// counts characters.
std::size_t char_bytes(const std::string& text, std::size_t i) {
  if (static_cast<unsigned char>(text[i]) < 0x80) return 1;
  // At least one byte, so the loops in cut_chars advance even if decoding reports a length of 0.
  return std::max<std::size_t>(1, text_filters::decode_utf8(text, i).length);
}

struct Builder {
  SelectionText out;
  std::uint64_t c = 0;

  void blank_line() {
    out.text += "\n\n";
    c += 2;
  }
  void barrier() {
    // The barrier sits between its two newlines, strictly inside the gap. After "ab" and a
    // separator the count is 4, so the barrier is 5 and the next text starts at 6.
    out.breaks.push_back(c + 1);
    blank_line();
  }
  CharSpan piece(const std::string& text) {
    const std::uint64_t start = c;
    out.text += text;
    c += markdown::char_count(text);
    return {start, c};
  }
};

}  // namespace

SelectionText build_selection_text(std::span<const markdown::Block> blocks, const std::vector<bool>& selectable,
                                   std::span<const std::size_t> breaks) {
  Builder b;
  b.out.block_spans.resize(blocks.size());
  bool emitted = false;
  // Runs one step past the last block so that a break placed after it is still emitted.
  for (std::size_t i = 0; i <= blocks.size(); ++i) {
    for (const std::size_t at : breaks) {
      if (at != i) continue;
      if (emitted) b.blank_line();
      b.barrier();
      emitted = true;
    }
    if (i == blocks.size()) break;
    if (emitted) b.blank_line();
    const bool can_select = i < selectable.size() && selectable[i];
    const auto& block = blocks[i].value;
    auto& spans = b.out.block_spans[i];
    if (!can_select) {
      b.barrier();
    } else if (const auto* t = std::get_if<markdown::TextBlock>(&block)) {
      spans.push_back(b.piece(t->job.text));
    } else if (const auto* l = std::get_if<markdown::LinkTextBlock>(&block)) {
      spans.push_back(b.piece(l->job.text));
    } else if (const auto* code = std::get_if<markdown::CodeBlock>(&block)) {
      spans.push_back(b.piece(code->job.text));
    } else if (const auto* table = std::get_if<markdown::TableBlock>(&block)) {
      for (std::size_t r = 0; r < table->rows.size(); ++r) {
        if (r > 0) {
          // Cell and row separators advance the count but stay outside the spans, so span edges
          // fall on cell text.
          b.out.text += '\n';
          ++b.c;
        }
        for (std::size_t k = 0; k < table->rows[r].size(); ++k) {
          if (k > 0) {
            b.out.text += '\t';
            ++b.c;
          }
          spans.push_back(b.piece(table->rows[r][k].text));
        }
      }
    } else {
      programming_error("internal error: entered unreachable code: disclosures are barriers");
    }
    emitted = true;
  }
  b.out.char_len = b.c;
  return std::move(b.out);
}

std::string cut_chars(const std::string& text, std::uint64_t from, std::uint64_t to) {
  // An empty or reversed range gives an empty string; a range past the end is cut at the text's
  // end.
  if (to <= from) return {};
  std::size_t i = 0;
  std::uint64_t ch = 0;
  while (i < text.size() && ch < from) {
    i += char_bytes(text, i);
    ++ch;
  }
  const std::size_t begin = i;
  while (i < text.size() && ch < to) {
    i += char_bytes(text, i);
    ++ch;
  }
  return text.substr(begin, i - begin);
}

}  // namespace document
