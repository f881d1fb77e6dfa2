// The composer's mentions, compiled into composer_bench: a keystroke in a
// 100 KB draft of 2,000 lines holding 300 mentions of existing files (at the
// end and in the middle; goals: frame CPU median < 2 ms, p99 < 4 ms), the
// frame in which the token-kind cache expires (< 8 ms), and "@" in a project
// root of 50,000 entries (the listing once < 50 ms, then < 0.1 ms of mention
// work per frame). Frame figures are the whole composer frame, headless;
// median and p99 are counters in microseconds of thread CPU.
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "desktop/k7_app/app.hpp"
#include "desktop/k7_app/composer.hpp"
#include "desktop/k7_composer/mentions.hpp"
#include "gui/k7_gui/headless.hpp"
#include "gui/k7_gui/text_editor.hpp"
#include "imgui.h"
#include "testing/k7_app_testing/fake_worker.hpp"
#include "timeline/fonts/fonts.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

double thread_cpu_us() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

// A scratch folder removed at exit.
struct Scratch {
  fs::path root;
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  explicit Scratch(const std::string& name) {
    root = fs::temp_directory_path() / ("k7-bench-" + name + "-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

// 300 files under src/ and a draft of 2,000 lines (about 100 KB) mentioning
// each once, spread over the lines.
struct MentionProject {
  Scratch dir{"mentions"};
  std::string draft;
  MentionProject() {
    fs::create_directories(dir.root / "src");
    for (int i = 0; i < 300; ++i) std::ofstream(dir.root / "src" / ("mod" + std::to_string(i) + ".rs")) << "x";
    int mention = 0;
    for (int line = 0; line < 2000; ++line) {
      std::string text = "Line " + std::to_string(line) + " of the plan: keep the parser small and the tests quick";
      if (line % 7 == 3 && mention < 300) text += ", see @src/mod" + std::to_string(mention++) + ".rs,";
      while (text.size() < 49) text += " and so on";
      draft += text;
      draft += '\n';
    }
  }
};

struct ComposerScene {
  std::shared_ptr<platform::FakeClock> clock = std::make_shared<platform::FakeClock>();
  k7_app_testing::FakeWorker worker;
  std::unique_ptr<k7_app::App> app;
  k7_gui::HeadlessDriver d{{.size = {760, 900}}};
  std::function<void(k7_gui::GuiContext&)> layout;

  explicit ComposerScene(const std::string& directory, std::string draft) {
    auto ends = k7_app_testing::FakeWorker::make();
    worker = std::move(ends.worker);
    app = std::make_unique<k7_app::App>(std::move(ends.commands), std::move(ends.updates), directory);
    app->clock = clock;
    app->opened_session = "ses_1";
    app->session_loaded = true;
    app->focus_draft_requested = true;
    if (!draft.empty()) app->drafts["ses_1"] = std::move(draft);
    fonts::install_fonts(d.gui());
    layout = [this](k7_gui::GuiContext& ctx) {
      widgets::install_palette(ctx, widgets::kModeDark, 0);
      k7_gui::fullscreen_window("bench", [&] {
        ImGui::Dummy({1, 300});
        k7_app::composer_panel(ctx, *app, "ses_1", false);
      });
    };
    d.frames_until_idle(layout);
  }
  void cursor_at(std::size_t chr) {
    k7_gui::text_editor_state(d.gui(), k7_app::draft_editor_id("ses_1"))->core.set_cursor(chr, false);
    d.frames_until_idle(layout);
  }
  // One keystroke frame's thread CPU, microseconds.
  double keystroke() {
    d.push(k7_gui::TextEvent{"x"});
    const double t0 = thread_cpu_us();
    d.frame(layout);
    return thread_cpu_us() - t0;
  }
};

void report(benchmark::State& state, std::vector<double> us) {
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  state.counters["median_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
  state.counters["max_us"] = us.back();
}

MentionProject& project() {
  static MentionProject p;
  return p;
}

void keystroke_bench(benchmark::State& state, bool middle) {
  MentionProject& p = project();
  ComposerScene s(p.dir.root.string(), p.draft);
  const std::size_t chars = p.draft.size();
  s.cursor_at(middle ? chars / 2 : chars);
  std::vector<double> us;
  for (auto _ : state) us.push_back(s.keystroke());  // the clock stands: the kind cache stays fresh
  report(state, std::move(us));
  state.counters["kind_reads"] = static_cast<double>(s.app->mention_kinds.reads());
}

void BM_MentionDraftKeystrokeAtEnd(benchmark::State& state) { keystroke_bench(state, false); }
BENCHMARK(BM_MentionDraftKeystrokeAtEnd)->Unit(benchmark::kMicrosecond)->Iterations(1000);

void BM_MentionDraftKeystrokeInMiddle(benchmark::State& state) { keystroke_bench(state, true); }
BENCHMARK(BM_MentionDraftKeystrokeInMiddle)->Unit(benchmark::kMicrosecond)->Iterations(1000);

// Every frame a second later: each one re-reads the kinds of all 300 tokens.
void BM_MentionDraftKindCacheExpiry(benchmark::State& state) {
  MentionProject& p = project();
  ComposerScene s(p.dir.root.string(), p.draft);
  s.cursor_at(p.draft.size() / 2);
  std::vector<double> us;
  for (auto _ : state) {
    s.clock->advance(1s);
    us.push_back(s.keystroke());
  }
  report(state, std::move(us));
}
BENCHMARK(BM_MentionDraftKindCacheExpiry)->Unit(benchmark::kMicrosecond)->Iterations(200);

// 50,000 entries at the top of the project.
Scratch& big_root() {
  static Scratch dir("root50k");
  static const bool filled = [] {
    for (int i = 0; i < 50'000; ++i) std::ofstream(dir.root / ("entry-" + std::to_string(i) + ".txt"));
    return true;
  }();
  (void)filled;
  return dir;
}

void BM_MentionRootListing50k(benchmark::State& state) {
  const std::string dir = big_root().root.string();
  for (auto _ : state) {
    auto entries = k7_composer::list_mention_directory(dir);
    benchmark::DoNotOptimize(entries.data());
  }
}
BENCHMARK(BM_MentionRootListing50k)->Unit(benchmark::kMillisecond)->Iterations(10);

// After the listing: what each frame does for a bare "@" (the token at the
// cursor, the cached listing, the debounce answer).
void BM_MentionBareAtPerFrame50k(benchmark::State& state) {
  const std::string dir = big_root().root.string();
  k7_composer::MentionSearch search;
  const std::string text = "please look at @";
  k7_composer::mention_suggestions(search, dir, "");
  const platform::SteadyTime now{std::chrono::hours(1)};
  for (auto _ : state) {
    auto q = k7_composer::active_mention_query(text, text.size());
    auto entries = k7_composer::mention_suggestions(search, dir, q->query);
    auto step = k7_composer::mention_search_request(search, dir, q->query, now);
    benchmark::DoNotOptimize(entries.data());
    benchmark::DoNotOptimize(step);
  }
}
BENCHMARK(BM_MentionBareAtPerFrame50k)->Unit(benchmark::kMicrosecond);

// The whole composer frame with the "@" list of the 50,000-entry root open.
void BM_MentionBareAtComposerFrame50k(benchmark::State& state) {
  ComposerScene s(big_root().root.string(), "");
  s.d.push(k7_gui::TextEvent{"@"});
  s.d.frames_until_idle(s.layout);
  std::vector<double> us;
  for (auto _ : state) {
    const double t0 = thread_cpu_us();
    s.d.frame(s.layout);
    us.push_back(thread_cpu_us() - t0);
  }
  report(state, std::move(us));
}
BENCHMARK(BM_MentionBareAtComposerFrame50k)->Unit(benchmark::kMicrosecond)->Iterations(500);

}  // namespace
