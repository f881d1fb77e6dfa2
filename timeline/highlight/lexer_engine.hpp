// The seam between the lexer host and a WebAssembly engine running one
// instance of a lexer module. C++17-clean on purpose: wabt's interpreter
// engine (interp/) compiles as C++17.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace highlight {

inline constexpr std::uint32_t kTextOffset = 65536;
inline constexpr std::uint32_t kPageSize = 65536;
inline constexpr std::uint32_t kUnstyled = 0xFFFFFFFFu;

// What a module call reports back besides its memory: set by the identifier
// callback when the module passes it a bad range.
struct CallbackState {
  std::optional<std::string> defect;
};

// The identifier callback behind both imports: classifies the first scalar
// of memory[p, p + len) as XID_Start (start) or XID_Continue/U+200C/U+200D
// (continue). A range outside the memory, empty, or not valid UTF-8
// throughout flags `state.defect` ("lexer supplies one UTF-8 scalar" for
// invalid UTF-8) and answers 0. Any thread.
std::uint32_t lexer_identifier_callback(const std::uint8_t* memory, std::uint64_t memory_size, std::uint32_t p,
                                        std::uint32_t len, bool start, CallbackState& state);

// One instance of a lexer module in some WebAssembly engine. Not
// thread-safe: one thread uses an instance at a time.
class LexerEngine {
 public:
  virtual ~LexerEngine() = default;
  virtual std::uint8_t* memory_data() = 0;
  virtual std::uint64_t memory_size() = 0;  // bytes, a whole number of pages
  // Grows the memory by `pages`; false when the engine refuses.
  virtual bool grow(std::uint32_t pages) = 0;
  // Calls "highlight". A trap or a callback defect comes back as its text.
  virtual std::optional<std::string> call_highlight() = 0;
};

}  // namespace highlight
