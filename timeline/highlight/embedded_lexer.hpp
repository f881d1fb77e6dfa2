// The embedded lexer host: runs the lexer module (assets/lexer, translated
// ahead of time by wasm2c) on a text and turns its token array into UTF-8
// `HighlightSpan`s.
//
// The host logic is written once over `LexerEngine`, a small seam (memory
// view, grow, call "highlight"); the program's engine is the wasm2c
// translation, tests add wabt's interpreter and probe modules.
//
// Threads: one `EmbeddedLexer` per thread (`thread_lexer`), made on the
// thread's first highlight and dropped at thread exit. Calls into translated
// code take one process-wide mutex (the wasm2c runtime keeps its trap jump
// buffer and call depth in globals); instances are never shared.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "timeline/highlight/highlight_span.hpp"
#include "timeline/highlight/lexer_engine.hpp"

namespace highlight {

// The host's algorithm on any engine: writes header and text, calls the
// module, validates the token array and maps UTF-16 ends to UTF-8 spans.
// Errors (module defects) as texts: "production lexer highlight: …" for a
// trap, the callback's defect text, "token array …" for a malformed array,
// "text of N bytes exceeds the lexer's 32-bit limits" for oversize texts.
std::expected<std::vector<HighlightSpan>, std::string> run_lexer(LexerEngine& engine, std::string_view text,
                                                                 std::uint8_t language);

// The wasm2c engine running the shipped module (never fails).
std::unique_ptr<LexerEngine> make_wasm2c_lexer_engine();

// One thread's lexer.
class EmbeddedLexer {
 public:
  explicit EmbeddedLexer(std::unique_ptr<LexerEngine> engine) : engine_(std::move(engine)) {}

  // The shipped module through wasm2c. Instantiation cannot fail: the module
  // is linked into the program and its imports are link-time symbols.
  static std::unique_ptr<EmbeddedLexer> instantiate();

  // Spans of `text` in `language` (a contract name compared exactly; unknown
  // names highlight as "text"), ascending, non-overlapping. Any module
  // defect gives no spans (the whole text unstyled) and is kept in
  // `last_defect()`; callers then drop the instance (`highlight_on_thread`
  // does). Cost: linear in the text.
  std::vector<HighlightSpan> highlight(std::string_view text, std::string_view language);
  std::vector<HighlightSpan> highlight_id(std::string_view text, std::uint8_t language);

  const std::optional<std::string>& last_defect() const { return defect_; }
  std::uint64_t memory_pages() const { return engine_->memory_size() / kPageSize; }
  LexerEngine& engine() { return *engine_; }

 private:
  std::unique_ptr<LexerEngine> engine_;
  std::optional<std::string> defect_;
};

// The calling thread's lexer cell (`embedded_lexer_tls_init`): built on the
// thread's first use, dropped at thread exit.
EmbeddedLexer& thread_lexer();

// Highlights on the calling thread's lexer. After a defect the thread's
// instance is dropped (it may be stuck mid-call) and the next call builds a
// fresh one; the defect text stays readable through `thread_lexer_defect`.
// An instance whose memory grew past kKeptLexerPages is dropped too, so a
// thread keeps no large memory after highlighting a large text.
inline constexpr std::uint64_t kKeptLexerPages = 256;  // 16 MiB
std::vector<HighlightSpan> highlight_on_thread(std::string_view text, std::string_view language);
const std::optional<std::string>& thread_lexer_defect();

}  // namespace highlight
