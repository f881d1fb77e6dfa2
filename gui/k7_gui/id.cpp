#include "gui/k7_gui/id.hpp"

namespace k7_gui {

namespace {
// FNV-1a over the bytes, starting from `seed`.
std::uint64_t fnv1a(std::uint64_t seed, std::string_view text) {
  std::uint64_t h = seed;
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}
constexpr std::uint64_t kOffset = 0xcbf29ce484222325ull;
}  // namespace

Id Id::from(std::string_view text) { return Id{fnv1a(kOffset, text)}; }

Id Id::with(std::string_view text) const {
  // Mix the parent in first so that "a".with("b") differs from Id::from("ab").
  std::uint64_t h = kOffset;
  for (int i = 0; i < 8; ++i) {
    h ^= (value >> (8 * i)) & 0xFF;
    h *= 0x100000001b3ull;
  }
  return Id{fnv1a(h ^ 0x2f, text)};
}

}  // namespace k7_gui
