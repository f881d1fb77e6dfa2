// Bad input and the differential check: the lexer module must answer every
// input without a defect, with valid spans, and the wasm2c translation must
// agree byte for byte with wabt's interpreter running the same module.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "timeline/highlight/contract.hpp"
#include "timeline/highlight/embedded_lexer.hpp"
#include "timeline/highlight/interp/interp_engine.hpp"
#include "timeline/text_filters/text_filters.hpp"

namespace highlight {
namespace {

// Feeds the embedded lexer malformed UTF-8, one very long line and deeply repeated openers, then
// compares two lexer engines on generated text. The first test goes through the thread's lexer,
// looks for a recorded defect after each call and passes the spans to expect_valid. The second
// builds both engines once, runs each case on one and then the other, and compares the spans first
// and the raw module memory after them. The memory comparison must come before the next case,
// which runs in the same two engines.
void expect_valid(const std::vector<HighlightSpan>& spans, const std::string& text, const std::string& what) {
  // Character starts under the shared rule (an invalid byte is a character of its own).
  std::vector<bool> starts(text.size() + 1, false);
  for (std::size_t pos = 0; pos < text.size(); pos += text_filters::decode_utf8(text, pos).length) starts[pos] = true;
  // The end of the text is a boundary too, so a span may reach the last byte; the extra slot in
  // the vector is for this index.
  starts[text.size()] = true;
  std::size_t prev = 0;
  for (const auto& s : spans) {
    ASSERT_LT(s.start, s.end) << what;
    // Spans must be in order without overlap, but may touch: 0..3 followed by 3..5 passes because
    // prev is then 3.
    ASSERT_GE(s.start, prev) << what;
    // Must precede the lookup below: a fatal assertion returns here, so an end past the text never
    // indexes starts.
    ASSERT_LE(s.end, text.size()) << what;
    ASSERT_TRUE(starts[s.start] && starts[s.end]) << what << ": span " << s.start << ".." << s.end;
    prev = s.end;
  }
}

TEST(lexer_bad_input, NoDefectOnHostileTexts) {
  std::vector<std::pair<std::string, std::string>> texts = {
      {"lone continuation", "a \x80 b \"x\x80y\" // \x80"},
      {"overlong", "let \xC0\xAF = \"\xE0\x80\xAF\";"},
      {"encoded surrogate", "x = '\xED\xA0\x80' # \xED\xBF\xBF"},
      {"truncated end", "fn f() { \"abc\xF0\x9F\x98"},
      {"identifier with invalid bytes", "ab\xFF" "cd \xCE\xB1\xFF\xCE\xB2"},
  };
  texts.emplace_back("16 MiB single line", std::string(16u << 20, 'x') + " = 1;");
  // Deep nesting, in the languages whose rules track that opener (and a few others).
  const std::pair<const char*, std::vector<int>> nested[] = {
      {"(", {6, 8, 44, 76, 31}},      {"{", {35, 62, 12, 36, 68, 49, 47}}, {"/*", {62, 6, 14, 41, 64}},
      {"${", {35, 72, 4, 51, 70, 49}}, {"#|", {44, 8}},                     {"[[", {45, 9, 71, 47}},
      {"<a>", {33, 39, 74, 78, 47, 75}}, {"{-", {31, 18, 49}},              {"(*", {53, 22, 54}},
      {"`${", {35, 74, 49, 28}},
  };
  std::vector<std::pair<std::string, std::vector<int>>> deep;
  for (const auto& [open, ids] : nested) {
    std::string s;
    // The opener is never closed; "`${" gives 300,000 bytes of pure nesting.
    for (int i = 0; i < 100000; ++i) s += open;
    deep.emplace_back(std::move(s), ids);
  }
  EmbeddedLexer& lexer = thread_lexer();
  const Contract& contract = highlight_contract();
  for (const auto& [what, text] : texts) {
    const bool big = text.size() > (1u << 20);
    for (int id = 0; id <= 80; ++id) {
      // Leaves ids 2, 12, 22 and so on up to 72, eight runs instead of 81.
      if (big && id % 10 != 2) continue;  // the 16 MiB line in a few languages only
      const auto spans = lexer.highlight_id(text, static_cast<std::uint8_t>(id));
      ASSERT_FALSE(lexer.last_defect()) << what << " in " << id << ": " << *lexer.last_defect();
      // A fatal failure inside the helper ends only the helper, so the loop goes on to the next
      // language.
      expect_valid(spans, text, what);
    }
  }
  for (const auto& [text, ids] : deep) {
    for (const int id : ids) {
      const auto spans = lexer.highlight_id(text, static_cast<std::uint8_t>(id));
      // Only the first four bytes name the case, since the whole text would flood the message.
      ASSERT_FALSE(lexer.last_defect()) << text.substr(0, 4) << " in " << id << ": " << *lexer.last_defect();
      expect_valid(spans, text, text.substr(0, 4));
    }
  }
  (void)contract;
}

// Kind 0 joins syntax fragments, kind 1 is raw random bytes, and any other kind is fragments with
// about one pick in four replaced by a byte from 0x80 to 0xFF. The last pick may overrun n by up
// to 8 bytes, as the longest fragment has 9.
std::string random_text(std::mt19937& rng, int kind, std::size_t n) {
  static const char* const pieces[] = {"fn ", "let ", "if ", "(", ")", "{", "}", "[", "]", "\"", "'", "`", "${",
                                       "#{", "/*", "*/", "//", "#", "\n", " ", "x", "1.5e3", "<a href=\"", ">",
                                       "</a>", "<<EOF\n", "EOF\n", "--", "\\", "$x", "@a", ":k", "\xCE\xB1",
                                       "\xF0\x9F\x98\x80", "```py\n", "```\n", "- ", "# ", "+", "=", ";"};
  std::string s;
  while (s.size() < n) {
    if (kind == 0) s += pieces[rng() % std::size(pieces)];
    else if (kind == 1) s += static_cast<char>(rng() & 0xFF);
    else if (rng() % 4 == 0) s += static_cast<char>(0x80 | (rng() & 0x7F));
    else s += pieces[rng() % std::size(pieces)];
  }
  return s;
}

TEST(lexer_differential, Wasm2cAndInterpreterAgree) {
  std::ifstream f(K7_LEXER_WASM_PATH, std::ios::binary);
  // The braces matter: with parentheses this line could be read as a function declaration.
  const std::vector<std::uint8_t> wasm{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  std::string error;
  auto interp = make_interp_engine(wasm.data(), wasm.size(), &error);
  ASSERT_TRUE(interp) << error;
  auto native = make_wasm2c_lexer_engine();

  std::vector<std::pair<std::uint8_t, std::string>> cases;
  // A fixed seed gives the same cases on each run, so a failure can be repeated.
  std::mt19937 rng(20240611);
  for (int id = 0; id <= 80; ++id)
    for (int kind = 0; kind < 3; ++kind) cases.emplace_back(id, random_text(rng, kind, 300 + rng() % 500));
  std::size_t interp_bytes = 0;
  for (const auto& [id, text] : cases) {
    interp_bytes += text.size();
    const auto a = run_lexer(*native, text, id);
    const auto b = run_lexer(*interp, text, id);
    ASSERT_TRUE(a) << a.error();
    ASSERT_TRUE(b) << b.error();
    EXPECT_EQ(*a, *b) << "language " << int{id};
    // Header, token bytes and page count, not only the spans.
    ASSERT_EQ(native->memory_size(), interp->memory_size());
    // The pointers are fetched anew for each case, after both runs, because growing a module's
    // memory may move it.
    const std::uint8_t* ma = native->memory_data();
    const std::uint8_t* mb = interp->memory_data();
    // The 14 bytes include both fields read below, at offsets 6 and 10. Once they match, the
    // values taken from one memory hold for the other.
    ASSERT_EQ(std::memcmp(ma, mb, 14), 0) << int{id};
    std::uint32_t j = 0, k = 0;
    // Copied rather than read through a cast pointer, as offset 6 is not aligned for a 32-bit
    // value.
    std::memcpy(&j, ma + 6, 4);
    std::memcpy(&k, ma + 10, 4);
    ASSERT_EQ(std::memcmp(ma + j, mb + j, k), 0) << int{id};
  }
  // 243 cases of at most 807 bytes are under 200,000 bytes; the bound guards against the case list
  // growing too large for the interpreter.
  EXPECT_LT(interp_bytes, 4u << 20);
}

}  // namespace
}  // namespace highlight
