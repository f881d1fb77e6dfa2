// The terminal benches' byte streams (fixed seeds, the same bytes on every
// machine), each about kVtStreamBytes long and laid out for 200 columns:
// plain ASCII lines; SGR-heavy colour (a colour or attribute change every
// few characters, 256-colour and RGB among them); CJK, emoji and combining
// marks.
#pragma once

#include <cstddef>
#include <string>

namespace k7_bench {

inline constexpr std::size_t kVtStreamBytes = 50u << 20;

enum class VtStream { Ascii = 0, Sgr = 1, Cjk = 2 };

// The stream, made once per process.
const std::string& vt_stream(VtStream which);

}  // namespace k7_bench
