// Fuzz target: the lexer module through its host. The first byte picks the
// language id (modulo 81), the rest is the text. The module must never
// report a defect (trap, bad callback argument, bad token array), and its
// spans must ascend without overlapping, lie within the text, start and end
// on character boundaries (an invalid byte is a character of its own) and
// carry a style of the contract; the highlighted text's sections must cover
// the text once. Any broken invariant aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "timeline/highlight/contract.hpp"
#include "timeline/highlight/embedded_lexer.hpp"
#include "timeline/highlight/highlighted_text.hpp"
#include "timeline/text_filters/text_filters.hpp"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "highlight_fuzz invariant broken: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto language = static_cast<std::uint8_t>(data[0] % 81);
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  highlight::EmbeddedLexer& lexer = highlight::thread_lexer();
  const std::vector<highlight::HighlightSpan> spans = lexer.highlight_id(text, language);
  if (lexer.last_defect()) {
    std::fprintf(stderr, "lexer defect in language %d: %s\n", language, lexer.last_defect()->c_str());
    std::abort();
  }
  check(language != 0 || spans.empty(), "plain text has no spans");

  std::vector<bool> boundary(text.size() + 1, false);
  for (std::size_t pos = 0; pos < text.size(); pos += text_filters::decode_utf8(text, pos).length) boundary[pos] = true;
  boundary[text.size()] = true;

  const highlight::Contract& contract = highlight::highlight_contract();
  std::size_t prev_end = 0;
  for (const highlight::HighlightSpan& span : spans) {
    check(span.start < span.end, "span is not empty");
    check(span.start >= prev_end, "spans ascend without overlapping");
    check(span.end <= text.size(), "span lies within the text");
    check(boundary[span.start] && boundary[span.end], "span falls on character boundaries");
    check(span.style < contract.styles.size(), "span style is in the contract");
    prev_end = span.end;
  }

  const highlight::HighlightedText h =
      highlight::build_highlighted_text(text, spans, highlight::palette_name(true, contract), contract);
  check(h.job.text == text, "highlighted text keeps the text");
  std::size_t pos = 0;
  for (const auto& section : h.job.sections) {
    check(section.byte_start == pos && section.byte_end > pos, "sections cover the text once, in order");
    pos = section.byte_end;
  }
  check(pos == text.size(), "sections reach the end of the text");
  return 0;
}
