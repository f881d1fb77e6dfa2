/*
 * Builds three pseudo-random byte streams in memory and lends them out by reference. Each
 * generator owns a std::mt19937 with a constant seed, so no stream depends on another, and appends
 * whole pieces until the target length is reached. The first vt_stream call builds all three, and
 * later calls return the same strings.
 */
#include "bench/vt_streams.hpp"

#include <cstring>
#include <random>

namespace k7_bench {
namespace {

constexpr std::size_t kStreamBytes = kVtStreamBytes;

std::string ascii_stream() {
  std::mt19937 rng(1);
  std::string s;
  // The length is tested only between lines, so the last one may overshoot; at most 190 + 2 bytes
  // fit in the spare 256.
  s.reserve(kStreamBytes + 256);
  while (s.size() < kStreamBytes) {
    const int len = std::uniform_int_distribution<int>(0, 190)(rng);
    for (int i = 0; i < len; ++i) s.push_back(static_cast<char>(' ' + (rng() % 95)));
    s += "\r\n";
  }
  return s;
}

std::string sgr_stream() {
  std::mt19937 rng(2);
  std::string s;
  s.reserve(kStreamBytes + 256);
  const char* words[] = {"error", "warn", "ok", "build", "src/main.rs", "42", "->", "fn", "let", "match"};
  int col = 0;
  while (s.size() < kStreamBytes) {
    switch (rng() % 6) {
      case 0: s += "\x1b[" + std::to_string(30 + rng() % 8) + "m"; break;
      case 1: s += "\x1b[1;" + std::to_string(90 + rng() % 8) + "m"; break;
      case 2: s += "\x1b[38;5;" + std::to_string(rng() % 256) + "m"; break;
      case 3:
        s += "\x1b[38;2;" + std::to_string(rng() % 256) + ";" + std::to_string(rng() % 256) + ";" +
             std::to_string(rng() % 256) + "m";
        break;
      case 4: s += "\x1b[0m"; break;
      default: break;
    }
    const char* w = words[rng() % 10];
    s += w;
    s += ' ';
    col += static_cast<int>(std::strlen(w)) + 1;
    // Only visible characters count, not escape bytes. The longest word with its space adds 12, so
    // a row ends by column 192.
    if (col > 180) {
      s += "\x1b[0m\r\n";
      col = 0;
    }
  }
  return s;
}

std::string cjk_stream() {
  std::mt19937 rng(3);
  std::string s;
  s.reserve(kStreamBytes + 256);
  const char* pieces[] = {"\xe4\xb8\x96\xe7\x95\x8c",          // 世界
                          "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e",  // 日本語
                          "\xf0\x9f\x98\x80",                  // 😀
                          "\xf0\x9f\x9a\x80",                  // 🚀
                          "e\xcc\x81",                         // e + combining acute
                          "n\xcc\x83",                         // n + combining tilde
                          "\xed\x95\x9c\xea\xb8\x80",          // 한글
                          " "};
  int cells = 0;
  while (s.size() < kStreamBytes) {
    const int k = static_cast<int>(rng() % 8);
    s += pieces[k];
    // Terminal cells, not bytes: 4 for piece 0, 6 for piece 1, 2 for an emoji, 4 for piece 6, 1
    // for the rest. A row stays within 190 + 6.
    cells += k <= 1 ? 4 + 2 * (k == 1) : k <= 3 ? 2 : k == 6 ? 4 : 1;
    if (cells > 190) {
      s += "\r\n";
      cells = 0;
    }
  }
  return s;
}


}  // namespace

const std::string& vt_stream(VtStream which) {
  // Order must match the VtStream values, which index this array.
  static const std::string streams[3] = {ascii_stream(), sgr_stream(), cjk_stream()};
  return streams[static_cast<int>(which)];
}

}  // namespace k7_bench
