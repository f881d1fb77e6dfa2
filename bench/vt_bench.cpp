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

#include "bench/vt_streams.hpp"
#include "desktop/k7_vt/vt.hpp"

namespace {

constexpr int kCols = 200;
constexpr int kRows = 60;
constexpr std::size_t kScrollback = 10000;

const std::string& stream(int which) { return k7_bench::vt_stream(static_cast<k7_bench::VtStream>(which)); }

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
