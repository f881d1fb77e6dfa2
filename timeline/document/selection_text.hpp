// The plain text of a drawn document, as a text selection sees it.
//
//   SelectionText s = build_selection_text(doc.blocks, doc.selectable, doc.breaks);
//   s.block_spans[i]   // where block i's selectable pieces lie in s.text
//   s.breaks           // barriers a selection never crosses
//
// Selectable blocks (text, link text, code, table cells) give their text;
// every other block, and every break index, is a barrier: four line feeds,
// with the barrier's offset between the second and the third. Neighbouring
// pieces are separated by a blank line ("\n\n"). Offsets count characters
// (one per valid UTF-8 sequence, one per invalid byte), never bytes.
//
// Pure values; any thread. A selectable disclosure is a broken internal
// rule and stops the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "timeline/document/programming_error.hpp"
#include "timeline/markdown/markdown.hpp"

namespace document {

// A half-open range of characters.
struct CharSpan {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  friend bool operator==(const CharSpan&, const CharSpan&) = default;
};

struct SelectionText {
  std::string text;
  std::vector<std::vector<CharSpan>> block_spans;  // one list per block, in block order
  std::vector<std::uint64_t> breaks;               // one offset per barrier, as emitted
  std::uint64_t char_len = 0;                      // characters in `text`
  friend bool operator==(const SelectionText&, const SelectionText&) = default;
};

// `selectable` has one flag per block (missing flags count as clear);
// `breaks` are block indices in front of which a barrier stands (an index
// equal to the block count: after the last block; a repeated index: two
// barriers). Cost: linear in the blocks' text and the breaks times blocks.
SelectionText build_selection_text(std::span<const markdown::Block> blocks, const std::vector<bool>& selectable,
                                   std::span<const std::size_t> breaks);

// The characters [from, to) of `text` as bytes (clamped to the text).
std::string cut_chars(const std::string& text, std::uint64_t from, std::uint64_t to);

// A lazily filled selection text (UI thread only): one per drawn document,
// and one per timeline row. A fill that re-enters the same cell stops the
// program ("reentrant init").
class SelectionTextCell {
 public:
  bool filled() const { return value_.has_value(); }
  const SelectionText* get() const { return value_ ? &*value_ : nullptr; }
  void reset() { value_.reset(); }

  template <class Build>
  const SelectionText& get_or_init(Build&& build) {
    if (!value_) {
      if (filling_) programming_error("reentrant init");
      filling_ = true;
      SelectionText made = build();
      filling_ = false;
      value_ = std::move(made);
    }
    return *value_;
  }

 private:
  std::optional<SelectionText> value_;
  bool filling_ = false;
};

}  // namespace document
