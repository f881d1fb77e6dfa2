// vt_bench: parse throughput of the terminal emulator core beside libvterm
// 0.1.4's screen layer, both at 200 x 60 cells with 10,000 scrollback lines
// (libvterm's pushed lines kept in a ring of our own, as a terminal would).
//
//   vt_bench                         # three 50 MB streams
//   vt_bench --benchmark_filter=Ascii
//
// Streams (fixed seed): plain ASCII lines; SGR-heavy colour (a colour or
// attribute change every few characters, 256-colour and RGB among them);
// CJK, emoji and combining marks.
#include <benchmark/benchmark.h>
#include <vterm.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "desktop/k7_vt/vt.hpp"

namespace {

constexpr int kCols = 200;
constexpr int kRows = 60;
constexpr std::size_t kScrollback = 10000;
constexpr std::size_t kStreamBytes = 50u << 20;

std::string ascii_stream() {
  std::mt19937 rng(1);
  std::string s;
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
    cells += k <= 1 ? 4 + 2 * (k == 1) : k <= 3 ? 2 : k == 6 ? 4 : 1;
    if (cells > 190) {
      s += "\r\n";
      cells = 0;
    }
  }
  return s;
}

const std::string& stream(int which) {
  static const std::string streams[3] = {ascii_stream(), sgr_stream(), cjk_stream()};
  return streams[which];
}

void BM_Ours(benchmark::State& state, int which) {
  const std::string& input = stream(which);
  for (auto _ : state) {
    k7_vt::Terminal t({.columns = kCols, .rows = kRows, .scrollback = kScrollback});
    constexpr std::size_t kChunk = 64 << 10;  // as the reader hands it over
    for (std::size_t at = 0; at < input.size(); at += kChunk)
      t.feed(std::string_view(input).substr(at, kChunk));
    benchmark::DoNotOptimize(t.cursor());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

// libvterm with the scrollback a terminal keeps: each pushed line copied
// into a ring of kScrollback lines.
struct VtermRing {
  std::vector<std::vector<VTermScreenCell>> lines;
  std::size_t next = 0;
};

int push_line(int cols, const VTermScreenCell* cells, void* user) {
  auto* ring = static_cast<VtermRing*>(user);
  if (ring->lines.size() < kScrollback) {
    ring->lines.emplace_back(cells, cells + cols);
  } else {
    ring->lines[ring->next].assign(cells, cells + cols);
    ring->next = (ring->next + 1) % kScrollback;
  }
  return 1;
}

void BM_Libvterm(benchmark::State& state, int which) {
  const std::string& input = stream(which);
  for (auto _ : state) {
    VtermRing ring;
    VTerm* vt = vterm_new(kRows, kCols);
    vterm_set_utf8(vt, 1);
    VTermScreen* screen = vterm_obtain_screen(vt);
    static VTermScreenCallbacks callbacks{};
    callbacks.sb_pushline = push_line;
    vterm_screen_set_callbacks(screen, &callbacks, &ring);
    vterm_screen_reset(screen, 1);
    constexpr std::size_t kChunk = 64 << 10;
    for (std::size_t at = 0; at < input.size(); at += kChunk) {
      const std::size_t n = std::min(kChunk, input.size() - at);
      vterm_input_write(vt, input.data() + at, n);
    }
    vterm_free(vt);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

BENCHMARK_CAPTURE(BM_Ours, Ascii, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Libvterm, Ascii, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Ours, Sgr, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Libvterm, Sgr, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Ours, Cjk, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Libvterm, Cjk, 2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
