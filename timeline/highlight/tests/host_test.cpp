/*
 * Tests the host side of a lexer that runs as a WebAssembly module: passing text in, turning
 * tokens into UTF-8 byte spans, answering the identifier callback and reporting defects. Most
 * tests use a probe module whose language id picks a fixed behaviour, and hold a compiled engine
 * and an interpreter to the same expectations. Values that the probe leaves in its memory are read
 * back with word_at after the call. The other tests use the real module, once with a tiny step
 * budget and once through the per-thread lexer.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "lexer_budget.h"  // the real module with a budget of a few steps
#include "probe_host.h"    // tests/probes/probe_host.wat
#include "timeline/highlight/embedded_lexer.hpp"
#include "timeline/highlight/interp/interp_engine.hpp"
#include "timeline/highlight/wasm2c_engine.hpp"

namespace highlight {
namespace {

using ProbeEngine = Wasm2cEngine<Z_probe_host_instance_t, Z_probe_host_init_module, Z_probe_host_instantiate,
                                 Z_probe_host_free, Z_probe_hostZ_memory, Z_probe_hostZ_highlight>;
using BudgetEngine = Wasm2cEngine<Z_lexer_budget_instance_t, Z_lexer_budget_init_module, Z_lexer_budget_instantiate,
                                  Z_lexer_budget_free, Z_lexer_budgetZ_memory, Z_lexer_budgetZ_highlight>;

// A file that cannot be opened gives an empty vector rather than an error, so a missing module
// shows up only when an engine is built from the bytes.
std::vector<std::uint8_t> read_bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// The probe through both engines: the same host code must behave alike.
std::vector<std::unique_ptr<EmbeddedLexer>> probe_lexers() {
  std::vector<std::unique_ptr<EmbeddedLexer>> out;
  out.push_back(std::make_unique<EmbeddedLexer>(std::make_unique<ProbeEngine>()));
  const auto wasm = read_bytes(std::string(K7_HL_GEN_DIR) + "/probe_host.wasm");
  std::string error;
  auto engine = make_interp_engine(wasm.data(), wasm.size(), &error);
  // Not fatal: without an interpreter the tests still run on the compiled engine alone.
  EXPECT_TRUE(engine) << error;
  if (engine) out.push_back(std::make_unique<EmbeddedLexer>(std::move(engine)));
  return out;
}

// Reads a little-endian 32-bit word. The base pointer is fetched on each call, since highlight_id
// may grow the memory in between. The top byte is widened first because shifting an int by 24
// could reach its sign bit.
std::uint32_t word_at(EmbeddedLexer& lexer, std::uint32_t offset) {
  const std::uint8_t* m = lexer.engine().memory_data() + offset;
  return m[0] | m[1] << 8 | m[2] << 16 | std::uint32_t{m[3]} << 24;
}

// The emoji takes four bytes and the letter one, so the expected span is 0 to 5 although the text
// is only three UTF-16 units long. In the third row the first two bytes stay uncovered and the
// span starts at 2.
TEST(lexer_host, TokensBecomeUtf8Spans) {
  const struct {
    const char* name;
    std::uint8_t probe;
    std::string text;
    std::vector<HighlightSpan> spans;
  } rows[] = {
      {"no tokens", 1, "abc", {}},
      {"an end between surrogate halves maps to the character's start", 2, "\xF0\x9F\x98\x80" "a", {{0, 5, 3}}},
      {"unstyled and zero-length tokens give no spans", 3, "abcd", {{2, 4, 7}}},
      {"one token over an ASCII text", 200, "hello", {{0, 5, 3}}},
      {"empty text", 200, "", {}},
  };
  for (auto& lexer : probe_lexers()) {
    for (const auto& row : rows) {
      EXPECT_EQ(lexer->highlight_id(row.text, row.probe), row.spans) << row.name;
      EXPECT_FALSE(lexer->last_defect()) << row.name << ": " << *lexer->last_defect();
    }
    // The header and the 0 byte after the text, as the module sees them.
    lexer->highlight_id("xyz", 15);
    // This word follows the text length: 3 here, and 0 for the empty text below.
    EXPECT_EQ(word_at(*lexer, 2048), 3u);
    EXPECT_EQ(word_at(*lexer, 2052), 0u);
    EXPECT_EQ(word_at(*lexer, 2056), 3u);  // mode
    lexer->highlight_id("", 15);
    EXPECT_EQ(word_at(*lexer, 2048), 0u);
    EXPECT_EQ(word_at(*lexer, 2052), 0u);
  }
}

TEST(lexer_host, MemoryGrowsToOnePageMoreThanTheTextNeeds) {
  // The limit lies 96 bytes short of two 65536-byte pages. Up to there two pages plus the extra
  // one make three, and one byte more makes four. Each size gets new lexers, because growth would
  // carry over.
  for (const auto& [size, pages] : {std::pair{130976u, 3u}, std::pair{130977u, 4u}}) {
    for (auto& lexer : probe_lexers()) {
      EXPECT_EQ(lexer->memory_pages(), 3u);
      lexer->highlight_id(std::string(size, 'a'), 1);
      EXPECT_EQ(lexer->memory_pages(), pages) << size;
      lexer->highlight_id("a", 1);
      EXPECT_EQ(lexer->memory_pages(), pages) << "memory never shrinks";
    }
  }
}

// Probe 14 leaves the callback's two answers at 2048 and 2052: whether the scalar may start an
// identifier and whether it may continue one. An underscore or a digit may only continue, and a
// dollar sign may do neither.
TEST(lexer_host, IdentifierCallbackClassifiesTheFirstScalar) {
  const struct {
    const char* text;
    std::uint32_t start, cont;
  } rows[] = {
      {"a", 1, 1}, {"Z", 1, 1}, {"_", 0, 1}, {"$", 0, 0}, {"7", 0, 1},
      {"\xCE\xB1", 1, 1},          // Greek alpha
      {"\xE2\x80\x8D", 0, 1},      // U+200D
      {"\xE2\x80\x8C", 0, 1},      // U+200C
      {"\xCE\xB1_", 1, 1},         // further scalars are ignored
  };
  for (auto& lexer : probe_lexers()) {
    for (const auto& row : rows) {
      lexer->highlight_id(row.text, 14);
      EXPECT_FALSE(lexer->last_defect()) << row.text;
      EXPECT_EQ(word_at(*lexer, 2048), row.start) << row.text;
      EXPECT_EQ(word_at(*lexer, 2052), row.cont) << row.text;
    }
  }
}

// A module that traps or returns bad data must cost only the styling: the spans come back empty
// and last_defect names the cause. The trap rows, such as unreachable and the out-of-bounds load,
// share one substring, so this table does not tell them apart.
TEST(lexer_host, ModuleDefectsGivePlainText) {
  const struct {
    const char* name;
    std::uint8_t probe;
    std::string text;
    const char* defect;  // substring
  } rows[] = {
      {"token array outside the memory", 4, "abc", "outside the memory"},
      {"token bytes not a multiple of 8", 5, "abc", "not whole tokens"},
      {"an end past the text", 6, "abc", "past the text"},
      {"an end below the previous one", 7, "abcd", "before the previous end"},
      // Texts beyond ASCII take the host's character-by-character mapping.
      {"an end past a non-ASCII text", 6, "\xCE\xB1" "bc", "past the text"},
      {"an end below the previous one, non-ASCII", 7, "\xCE\xB1" "bcd", "before the previous end"},
      {"unreachable", 8, "abc", "production lexer highlight"},
      {"invalid UTF-8 to the callback", 9, "\xFF", "lexer supplies one UTF-8 scalar"},
      {"truncated UTF-8 to the callback", 14, "a\xCE", "lexer supplies one UTF-8 scalar"},
      {"callback range outside the memory", 10, "abc", "outside its memory"},
      {"empty callback range", 11, "abc", "empty range"},
      {"runaway recursion", 12, "abc", "production lexer highlight"},
      {"out-of-bounds load", 13, "abc", "production lexer highlight"},
  };
  for (auto& lexer : probe_lexers()) {
    for (const auto& row : rows) {
      EXPECT_EQ(lexer->highlight_id(row.text, row.probe), std::vector<HighlightSpan>{}) << row.name;
      ASSERT_TRUE(lexer->last_defect()) << row.name;
      EXPECT_NE(lexer->last_defect()->find(row.defect), std::string::npos) << row.name << ": " << *lexer->last_defect();
      // The same instance still answers afterwards.
      EXPECT_EQ(lexer->highlight_id("ok", 200), (std::vector<HighlightSpan>{{0, 2, 3}})) << row.name;
    }
  }
}

// Running out of steps surfaces like the traps above, with the same message and no spans.
TEST(lexer_host, StepBudgetTripsOnTheRealModule) {
  EmbeddedLexer lexer(std::make_unique<BudgetEngine>());
  EXPECT_TRUE(lexer.highlight_id("fn main() { let x = 1; }", 62).empty());
  ASSERT_TRUE(lexer.last_defect());
  EXPECT_NE(lexer.last_defect()->find("production lexer highlight"), std::string::npos);
}

TEST(lexer_host, ThreadCellRecoversAfterADefectAndResolvesNames) {
  // A new thread gets its own lexer, so state left behind by other tests cannot reach these
  // checks. The join keeps the test open until they have run.
  std::thread([] {
    EXPECT_FALSE(highlight_on_thread("fn main() {}", "rust").empty());
    EXPECT_FALSE(thread_lexer_defect());
    // Unknown names and names that differ in case highlight as "text".
    EXPECT_TRUE(highlight_on_thread("let x = 1;", "TypeScript").empty());
    EXPECT_TRUE(highlight_on_thread("let x = 1;", "no-such-language").empty());
    EXPECT_FALSE(highlight_on_thread("let x = 1;", "typescript").empty());
  }).join();
}

TEST(lexer_host, OversizeTextsFailBeforeTheModuleRuns) {
  // The limit is reached through the size arithmetic alone.
  struct HugeView {
    // The pointer is not a readable address, so the size has to be refused before the text is
    // touched.
    static std::string_view make(std::size_t n) { return {reinterpret_cast<const char*>(1), n}; }
  };
  for (auto& lexer : probe_lexers()) {
    // 2^32 does not fit a 32-bit length. The second size, 4294901760, does, and is refused as
    // well, so the check must allow for more than the text itself.
    for (const std::size_t n : {std::size_t{1} << 32, (std::size_t{1} << 32) - 65536}) {
      const auto r = run_lexer(lexer->engine(), HugeView::make(n), 1);
      ASSERT_FALSE(r) << n;
      EXPECT_NE(r.error().find("32-bit limits"), std::string::npos) << r.error();
    }
  }
}

}  // namespace
}  // namespace highlight
