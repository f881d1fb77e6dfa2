// LexerEngine on wabt's interpreter: compiles module bytes at run time and
// links the two env imports by name. Used by tests (probe modules, the
// differential check against the wasm2c translation) and k7-highlight's
// --interp option. C++17 header: wabt's interpreter headers compile only as
// C++17 with g++ 12, so they stay inside interp_engine.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "timeline/highlight/lexer_engine.hpp"

namespace highlight {

// Builds an instance from `wasm`. On failure returns nullptr and sets
// `error` to the step's text: "embedded production lexer module" (compile),
// "production Unicode callback" (imports), "instantiate embedded production
// lexer" (instantiation), followed by ": " and the engine's message; a
// missing or mistyped export names the export.
std::unique_ptr<LexerEngine> make_interp_engine(const std::uint8_t* wasm, std::size_t size, std::string* error);

}  // namespace highlight
