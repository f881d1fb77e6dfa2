// Fuzz target: terminal output with resizes mixed in. The input is a list of
// chunks: a byte below 8 is a resize (the next two bytes give columns and
// rows), a byte from 8 to 15 starts a selection of that kind at the next two
// bytes, any other byte n feeds the next n bytes (or what is left).
// Invariants: the cursor stays in the grid; the scrollback holds at most its
// limit; every wide character has its spacer; replies, titles and the
// selection's text are valid UTF-8 of bounded length.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_check.hpp"
#include "desktop/k7_vt/vt.hpp"

namespace {

using k7_fuzz::check;

constexpr std::size_t kScrollback = 200;

void check_terminal(const k7_vt::Terminal& t) {
  const auto cursor = t.cursor();
  check(cursor.line >= 0 && static_cast<std::size_t>(cursor.line) < t.rows());
  check(cursor.column >= 0 && static_cast<std::size_t>(cursor.column) < t.columns());
  check(t.history_size() <= kScrollback);
  check(t.display_offset() <= t.history_size());
  for (int line = -static_cast<int>(t.history_size()); line < static_cast<int>(t.rows()); ++line) {
    for (int c = 0; c < static_cast<int>(t.columns()); ++c) {
      const auto cell = t.cell({line, c});
      if (cell.has(k7_vt::kWideChar)) {
        check(c + 1 < static_cast<int>(t.columns()));
        check(t.cell({line, c + 1}).has(k7_vt::kWideSpacer));
      }
      if (cell.has(k7_vt::kWideSpacer)) check(c > 0 && t.cell({line, c - 1}).has(k7_vt::kWideChar));
    }
  }
  if (auto title = t.title()) check(k7_json::is_valid_utf8(*title) && title->size() <= k7_vt::Terminal::kMaxTitleBytes);
  if (auto text = t.selection_text())
    check(k7_json::is_valid_utf8(*text) && text->size() <= (t.history_size() + t.rows()) * (t.columns() + 1) * 28);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  k7_vt::Terminal t({.columns = 20, .rows = 6, .scrollback = kScrollback}, [](const k7_vt::Event& e) {
    check(k7_json::is_valid_utf8(e.text));
    check(e.text.size() <= k7_vt::Terminal::kMaxStringBytes + 64);
  });
  std::size_t i = 0;
  while (i < size) {
    const std::uint8_t op = data[i++];
    if (op < 8) {
      if (i + 2 > size) break;
      t.resize(data[i] % 120, data[i + 1] % 60);
      i += 2;
    } else if (op < 16) {
      if (i + 2 > size) break;
      const int line = static_cast<int>(data[i] % 16) - 8;
      const int col = data[i + 1] % 40;
      t.start_selection(static_cast<k7_vt::SelectionKind>(op % 4), {line, col}, k7_vt::Side::Left);
      t.update_selection({line + 2, col / 2}, k7_vt::Side::Right);
      i += 2;
    } else {
      const std::size_t n = std::min<std::size_t>(op, size - i);
      t.feed(std::string_view(reinterpret_cast<const char*>(data + i), n));
      i += n;
    }
    check_terminal(t);
  }
  return 0;
}
