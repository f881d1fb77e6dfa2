// The composer's draft editor: a keystroke in a 100 KB draft wrapped at
// 696 pt, a 1 MB paste, and a frame where nothing changed (goals: 1 ms,
// 50 ms, 0.1 ms of CPU). Headless, with the program's fonts.
#include <benchmark/benchmark.h>

#include <chrono>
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

// The same paste into an editor whose glyphs are already in the atlas (as
// in the running program, which has shown these letters before): the cost
// of the paste itself, without the first use of a fresh atlas page.
void BM_Paste1MBWarm(benchmark::State& state) {
  const std::string paste = draft_of(1'000'000);
  for (auto _ : state) {
    state.PauseTiming();
    EditorScene s(paste.substr(0, 4'000));
    s.d.key(k7_gui::Key::A, {.ctrl = true});
    s.d.key(k7_gui::Key::Delete);
    s.d.frames_until_idle(s.layout);
    state.ResumeTiming();
    s.d.push(k7_gui::PasteEvent{paste});
    s.d.frame(s.layout);
    benchmark::DoNotOptimize(s.buffer.size());
  }
}
BENCHMARK(BM_Paste1MBWarm)->Unit(benchmark::kMillisecond)->Iterations(10);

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

// The editor's own share of an unchanged frame: only the text_editor call
// is timed, not the frame around it (ImGui's frame, the draw lists).
void editor_call_unchanged(benchmark::State& state, std::size_t bytes) {
  EditorScene s(draft_of(bytes));
  double seconds = 0;
  auto timed = [&](k7_gui::GuiContext& ctx) {
    k7_gui::fullscreen_window("bench", [&] {
      const auto start = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(k7_gui::text_editor(ctx, s.id, s.buffer, s.style));
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    });
  };
  for (auto _ : state) {
    s.d.frame(timed);
    state.SetIterationTime(seconds);
  }
}
void BM_EditorCallUnchanged5KB(benchmark::State& state) { editor_call_unchanged(state, 5'000); }
BENCHMARK(BM_EditorCallUnchanged5KB)->UseManualTime()->Unit(benchmark::kMicrosecond);
void BM_EditorCallUnchanged100KB(benchmark::State& state) { editor_call_unchanged(state, 100'000); }
BENCHMARK(BM_EditorCallUnchanged100KB)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
