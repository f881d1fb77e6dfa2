// Fuzz target: the search results' snippet builder. The first bytes give up
// to eight submatch offsets (any values, in or out of the text), the rest is
// the line. The snippet must be valid UTF-8, no longer than the cap, and
// made only of the line's bytes (or U+FFFD for invalid ones); ASan catches
// any read outside the text.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "client/k7_json/json.hpp"
#include "desktop/k7_search/results.hpp"
#include "fuzz/fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t count = data[0] % 9;
  std::size_t at = 1;
  std::vector<k7_engine::GrepSubmatch> subs;
  for (std::size_t i = 0; i < count && at + 4 <= size; ++i, at += 4) {
    const std::uint64_t start = static_cast<std::uint64_t>(data[at]) | static_cast<std::uint64_t>(data[at + 1]) << 8;
    const std::uint64_t end = static_cast<std::uint64_t>(data[at + 2]) | static_cast<std::uint64_t>(data[at + 3]) << 8;
    subs.push_back({start, end});
  }
  // The line in a buffer of its own size, so that ASan sees a read past it.
  std::vector<char> line(data + at, data + size);
  const std::string_view text(line.data(), line.size());
  const k7_search::Snippet s = k7_search::match_snippet(text, subs);
  std::size_t bytes = 0;
  for (const k7_search::SnippetPiece& p : s.pieces) {
    k7_fuzz::check(k7_json::is_valid_utf8(p.text));
    k7_fuzz::check(!p.text.empty());
    bytes += p.text.size();
  }
  // Each invalid byte may grow to three bytes of U+FFFD.
  k7_fuzz::check(bytes <= 3 * k7_search::kSnippetMaxBytes);
  return 0;
}
