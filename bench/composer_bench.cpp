// The composer's draft editor: a keystroke in a 100 KB draft wrapped at
// 696 pt, a 1 MB paste, and a frame where nothing changed (goals: 1 ms,
// 50 ms, 0.1 ms of CPU). Headless, with the program's fonts.
#include <benchmark/benchmark.h>

#include <string>

#include "gui/k7_gui/headless.hpp"
#include "gui/k7_gui/text_editor.hpp"
#include "timeline/fonts/fonts.hpp"

namespace {

std::string draft_of(std::size_t bytes) {
  std::string out;
  const std::string line = "The garden path runs from the east gate to the bench, past the old pear tree. ";
  std::size_t n = 0;
  while (out.size() < bytes) {
    out += line;
    if (++n % 6 == 0) out += "\n";
  }
  out.resize(bytes);
  return out;
}

struct EditorScene {
  k7_gui::HeadlessDriver d{{.size = {696, 400}}};
  std::string buffer;
  k7_gui::TextEditorStyle style;
  k7_gui::Id id = k7_gui::text_editor_id("k7-draft-bench");
  std::function<void(k7_gui::GuiContext&)> layout = [this](k7_gui::GuiContext& ctx) {
    k7_gui::fullscreen_window("bench", [&] { k7_gui::text_editor(ctx, id, buffer, style); });
  };
  explicit EditorScene(std::string text) : buffer(std::move(text)) {
    fonts::install_fonts(d.gui());
    style.desired_rows = 2;
    style.margin = {16, 12, 14, 6};
    d.frames_until_idle(layout);
    d.click_at({40, 20});  // focus, caret near the start
    d.frames_until_idle(layout);
  }
};

void BM_KeystrokeIn100KB(benchmark::State& state) {
  EditorScene s(draft_of(100'000));
  for (auto _ : state) {
    s.d.push(k7_gui::TextEvent{"x"});
    s.d.frame(s.layout);
  }
}
BENCHMARK(BM_KeystrokeIn100KB)->Unit(benchmark::kMicrosecond);

void BM_Paste1MB(benchmark::State& state) {
  const std::string paste = draft_of(1'000'000);
  for (auto _ : state) {
    state.PauseTiming();
    EditorScene s("");
    state.ResumeTiming();
    s.d.push(k7_gui::PasteEvent{paste});
    s.d.frame(s.layout);
    benchmark::DoNotOptimize(s.buffer.size());
  }
}
BENCHMARK(BM_Paste1MB)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_UnchangedFrame5KB(benchmark::State& state) {
  EditorScene s(draft_of(5'000));
  for (auto _ : state) s.d.frame(s.layout);
}
BENCHMARK(BM_UnchangedFrame5KB)->Unit(benchmark::kMicrosecond);

void BM_UnchangedFrame100KB(benchmark::State& state) {
  EditorScene s(draft_of(100'000));
  for (auto _ : state) s.d.frame(s.layout);
}
BENCHMARK(BM_UnchangedFrame100KB)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
