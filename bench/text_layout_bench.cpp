// Text layout, galley cache, glyph atlas and palette costs.
//
//   text_layout_bench --benchmark_counters_tabular=true
//
// 2,000 lines of prose and code (about 60 characters each) wrapped at 696 pt:
// relayout with warm glyph caches (goal < 2 ms), the cold first layout, a
// frame of cache hits, the atlas upload bytes of painting them all; then the
// allocations of one styled_text_job call and the cost of a preset palette.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "gui/k7_gui/headless.hpp"
#include "gui/k7_gui/text_layout.hpp"
#include "gui/k7_gui/text_system.hpp"
#include "timeline/fonts/fonts.hpp"
#include "timeline/ui/widgets/palette.hpp"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
// Counts calls to the replaced operator new below, for the whole process. It is never reset: a
// reader takes its value before and after the code it measures and uses the difference, as
// BM_StyledTextJobAllocations does. Relaxed order is enough, because no other data is published
// through it.
std::atomic<long> g_allocations{0};
}  // namespace

// A request for 0 bytes asks malloc for 1, because malloc(0) may return null and that would be
// thrown as bad_alloc. The standard array form forwards here and is counted too; the over-aligned
// forms are not.
void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// Memory from the operator new above comes from malloc, so both delete forms must hand it to free.
// Change the three together.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using k7_text_job::FontFamily;
using k7_text_job::TextFormat;
using k7_text_job::TextJob;

constexpr int kLines = 2000;
constexpr float kWrap = 696.0f;

// Even indices give prose, odd ones code, and (i / 2) % 4 walks the four samples of each: 0, 2, 4,
// 6 take prose 0 to 3 and 1, 3, 5, 7 take code 0 to 3. The index at the end of each line keeps all
// 2,000 texts distinct.
std::vector<TextJob> make_jobs() {
  const char* prose[] = {
      "The engine answered with a plan and three files to change now.",
      "Quillmarsh keeps every session in the sidebar, newest first.",
      "Select a model, then describe the change you want to make, ok?",
      "Results stream in as the assistant works through each step.",
  };
  const char* code[] = {
      "    for (std::size_t i = 0; i < rows.size(); ++i) total += i;",
      "fn layout(job: &TextJob, width: f32) -> Galley { todo!() }",
      "  const galley = layoutTextGalley(ctx, job); // cached by hash",
      "if err != nil { return fmt.Errorf(\"open %s: %w\", path, err) }",
  };
  std::vector<TextJob> jobs;
  jobs.reserve(kLines);
  for (int i = 0; i < kLines; ++i) {
    TextJob job;
    if (i % 2 == 0) {
      job = k7_text_job::styled_text_job(std::string_view(prose[(i / 2) % 4]), 13, i % 6 == 0 ? 530 : 440,
                                         k7_gui::Color::placeholder());
      job.text += " #" + std::to_string(i);
      // The suffix went straight into the text, so section 0 still ends before it. Moving its end
      // to the new size makes the section cover the whole line again.
      job.sections.set_byte_end(0, job.text.size());
    } else {
      const std::string line = std::string(code[(i / 2) % 4]) + " " + std::to_string(i);
      TextFormat f;
      f.family = FontFamily::monospace();
      f.size = 13;
      TextFormat kw = f;
      kw.family = FontFamily::named("production-code-bold");
      // Splits each code line into two sections with different fonts, such as "if err" and the
      // rest. Every sample is longer than six bytes, which substr(6) needs in order not to throw.
      job.append(std::string_view(line).substr(0, 6), 0, kw);
      job.append(std::string_view(line).substr(6), 0, f);
    }
    job.wrap.max_width = kWrap;
    jobs.push_back(std::move(job));
  }
  return jobs;
}

// Each Fixture owns its driver and installs the fonts before anything is laid out.
// BM_ColdFirstLayout depends on this: a new Fixture is what makes its layouts cold.
struct Fixture {
  k7_gui::HeadlessDriver driver;
  std::vector<TextJob> jobs = make_jobs();
  Fixture() { fonts::install_fonts(driver.gui()); }
};

// Calls layout_text on the text system rather than layout_text_galley, so each pass does the
// layout again instead of fetching a finished galley.
void BM_RelayoutWarm(benchmark::State& state) {
  Fixture f;
  k7_gui::TextSystem& sys = k7_gui::text_system(f.driver.gui());
  for (const TextJob& j : f.jobs) k7_gui::layout_text(sys, j);  // warm glyph caches
  std::size_t glyphs = 0;
  for (auto _ : state) {
    // Starting from zero in each pass leaves the count of a single pass, which the rate below
    // multiplies by the iterations.
    glyphs = 0;
    for (const TextJob& j : f.jobs) {
      k7_gui::Galley g = k7_gui::layout_text(sys, j);
      glyphs += g.glyphs.size();
      benchmark::DoNotOptimize(g);
    }
  }
  state.counters["glyphs"] = static_cast<double>(glyphs);
  // The rate divides the glyphs by the elapsed time and the inversion turns that into seconds per
  // glyph: 100,000 glyphs in 10 iterations over 0.02 s give 2e-8, shown as 20n.
  state.counters["ns_per_glyph"] =
      benchmark::Counter(static_cast<double>(glyphs) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RelayoutWarm)->Unit(benchmark::kMillisecond);

void BM_ColdFirstLayout(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto f = std::make_unique<Fixture>();
    state.ResumeTiming();
    for (const TextJob& j : f->jobs) benchmark::DoNotOptimize(k7_gui::layout_text_galley(f->driver.gui(), j));
    state.PauseTiming();
    // Destroys the fixture while the clock is stopped; left to the end of the loop body, its
    // destructor would run after ResumeTiming.
    f.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ColdFirstLayout)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_CacheHitFrame(benchmark::State& state) {
  Fixture f;
  // This untimed pass requests every galley once, so the timed loop only repeats requests already
  // made.
  for (const TextJob& j : f.jobs) k7_gui::layout_text_galley(f.driver.gui(), j);
  for (auto _ : state)
    for (const TextJob& j : f.jobs) benchmark::DoNotOptimize(k7_gui::layout_text_galley(f.driver.gui(), j));
  const auto stats = k7_gui::text_stats(f.driver.gui());
  state.counters["misses"] = static_cast<double>(stats.cache_misses);
}
BENCHMARK(BM_CacheHitFrame)->Unit(benchmark::kMillisecond);

// Paints every line once, 50 lines a frame as a scrolling view would (no GL
// needed), and reports what the atlas handed to the texture registry.
void BM_PaintAllAtlasUpload(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto f = std::make_unique<Fixture>();
    state.ResumeTiming();
    // 2,000 jobs make 40 frames, with first running from 0 to 1,950. The std::min below keeps a
    // last frame of fewer than 50 lines in bounds if kLines changes.
    for (std::size_t first = 0; first < f->jobs.size(); first += 50) {
      f->driver.frame([&](k7_gui::GuiContext& ctx) {
        k7_gui::fullscreen_window("bench", [&] {
          float y = 0;
          for (std::size_t i = first; i < std::min(first + 50, f->jobs.size()); ++i) {
            const auto g = k7_gui::layout_text_galley(ctx, f->jobs[i]);
            k7_gui::paint_galley(ctx, nullptr, {0, y}, *g, {});
            y += g->size.y;
          }
        });
      });
    }
    const auto stats = k7_gui::text_stats(f->driver.gui());
    // Each iteration overwrites the counters, so they describe one complete painting from a new
    // fixture, not a sum over the iterations.
    state.counters["upload_bytes"] = static_cast<double>(stats.atlas_upload_bytes);
    state.counters["atlas_glyphs"] = static_cast<double>(stats.atlas_glyphs);
    state.PauseTiming();
    f.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PaintAllAtlasUpload)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_StyledTextJobAllocations(benchmark::State& state) {
  const std::string label = "Open the session settings for this project";
  long allocs = 0;
  for (auto _ : state) {
    const long before = g_allocations.load(std::memory_order_relaxed);
    TextJob job = k7_text_job::styled_text_job(std::string_view(label), 13, 440, k7_gui::Color::placeholder());
    // Only operator new is counted, so freeing the previous job does not change the result. The
    // counter is read right after the call, before other code can allocate.
    allocs += g_allocations.load(std::memory_order_relaxed) - before;
    benchmark::DoNotOptimize(job);
  }
  state.counters["allocs_per_call"] = static_cast<double>(allocs) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_StyledTextJobAllocations);

void BM_PaletteForThemePresetDark(benchmark::State& state) {
  std::uint8_t theme = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(widgets::palette_for_theme(theme, true));
    // Cycles the theme through 1, 2, 3, 4 and back to 1 (4 % 4 + 1), so the average covers four
    // presets and the argument changes on each call.
    theme = static_cast<std::uint8_t>(theme % 4 + 1);
  }
}
BENCHMARK(BM_PaletteForThemePresetDark);

}  // namespace

BENCHMARK_MAIN();
