// The composer's draft editor: a keystroke in a 100 KB draft wrapped at
// 696 pt, a 1 MB paste, and a frame where nothing changed (goals: 1 ms,
// 50 ms, 0.1 ms of CPU); and the whole composer of a busy session (3
// permissions, 2 forms of 40 fields, 20 queued prompts, 10 chips, a 5 KB
// draft, 2,000 models: 1 ms; with the model menu open on a query: 2 ms).
// BM_KeystrokeInLongLine/N: a keystroke at the end of a one-line draft of
// N MiB, and the resident memory the editor took for the draft.
// Headless, with the program's fonts.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "desktop/k7_app/app.hpp"
#include "desktop/k7_app/composer.hpp"
#include "gui/k7_gui/headless.hpp"
#include "gui/k7_gui/text_editor.hpp"
#include "timeline/fonts/fonts.hpp"
#include "timeline/ui/widgets/style.hpp"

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

// Resident memory of the process now, in MiB.
double resident_mib() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  unsigned long pages = 0, resident = 0;
  const int n = std::fscanf(f, "%lu %lu", &pages, &resident);
  std::fclose(f);
  return n == 2 ? static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1 << 20) : 0;
}

// A draft of one line of N MiB with no space: a keystroke at its end, and
// the memory the editor takes for it (resident growth over the text's size).
void BM_KeystrokeInLongLine(benchmark::State& state) {
  const std::size_t bytes = static_cast<std::size_t>(state.range(0)) << 20;
  const double before = resident_mib();
  EditorScene s(std::string(bytes, 'y'));
  s.d.key(k7_gui::Key::End, {.ctrl = true});
  s.d.frames_until_idle(s.layout);
  const double after = resident_mib();
  for (auto _ : state) {
    s.d.push(k7_gui::TextEvent{"x"});
    s.d.frame(s.layout);
  }
  state.counters["resident_mib"] = after - before;
  state.counters["resident_per_text_byte"] = (after - before) * (1 << 20) / static_cast<double>(bytes);
}
BENCHMARK(BM_KeystrokeInLongLine)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond)->Iterations(20);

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

// --- the whole composer ---------------------------------------------------------

struct ComposerScene {
  // Tall enough for every card to show (the cards' own scroll areas cap them).
  k7_gui::HeadlessDriver d{{.size = {1000, 2400}}};
  std::pair<platform::Sender<k7_engine::EngineCommand>, platform::Receiver<k7_engine::EngineCommand>> commands =
      platform::make_channel<k7_engine::EngineCommand>();
  std::pair<platform::Sender<k7_engine::EngineUpdate>, platform::Receiver<k7_engine::EngineUpdate>> updates =
      platform::make_channel<k7_engine::EngineUpdate>();
  std::unique_ptr<k7_app::App> app;
  std::function<void(k7_gui::GuiContext&)> layout = [this](k7_gui::GuiContext& ctx) {
    widgets::install_palette(ctx, widgets::kModeDark, 0);
    k7_gui::fullscreen_window("bench", [&] { k7_app::composer_panel(ctx, *app, "ses_1", false); });
    // The worker's end: commands the frame sent are dropped.
    while (commands.second.try_recv()) {
    }
  };

  ComposerScene() {
    fonts::install_fonts(d.gui());
    app = std::make_unique<k7_app::App>(std::move(commands.first), std::move(updates.second), "/proj");
    k7_app::App& a = *app;
    a.opened_session = "ses_1";
    a.session_loaded = true;
    for (int i = 0; i < 3; ++i) {
      k7_engine::PermissionRequest p;
      p.id = "per_" + std::to_string(i);
      p.session_id = "ses_1";
      p.action = i == 0 ? "edit" : i == 1 ? "bash" : "read";
      p.resources = {"src/file_" + std::to_string(i) + ".cpp"};
      a.pending_permissions.push_back(std::move(p));
    }
    for (int f = 0; f < 2; ++f) {
      k7_question::EngineForm form;
      form.id = "frm_" + std::to_string(f);
      form.session_id = "ses_1";
      form.title = "Details " + std::to_string(f);
      for (int i = 0; i < 40; ++i) {
        k7_question::FormField field;
        field.key = "k" + std::to_string(i);
        field.title = "Question number " + std::to_string(i);
        field.type = static_cast<k7_question::FormFieldType>(i % 5);
        if (field.type == k7_question::FormFieldType::string || field.type == k7_question::FormFieldType::multiselect)
          for (int o = 0; o < 4; ++o) field.options.push_back({"v" + std::to_string(o), "Option " + std::to_string(o), {}});
        form.fields.push_back(std::move(field));
      }
      a.pending_forms.push_back(std::move(form));
    }
    for (int i = 0; i < 20; ++i)
      a.queued_items.push_back({"msg_q" + std::to_string(i), "Queued prompt number " + std::to_string(i) + "\nmore", {},
                                i % 4 == 0 ? k7_engine::InboxDelivery::steer : k7_engine::InboxDelivery::queue});
    for (int i = 0; i < 10; ++i)
      a.attachments["ses_1"].push_back({"/proj/file_" + std::to_string(i) + ".txt", "file_" + std::to_string(i) + ".txt",
                                        std::nullopt, false});
    a.drafts["ses_1"] = draft_of(5'000);
    a.agents = {{"build", "Build", std::nullopt}, {"plan", "Plan", std::nullopt}};
    for (int i = 0; i < 2000; ++i) {
      k7_engine::ModelInfo m;
      m.model = {"model-" + std::to_string(i), "provider-" + std::to_string(i % 20), std::nullopt};
      m.name = "Model " + std::to_string(i);
      a.models.push_back(std::move(m));
    }
    a.default_model = a.models.front().model;
    d.frames_until_idle(layout);
  }
};

void BM_ComposerFrame(benchmark::State& state) {
  ComposerScene s;
  for (auto _ : state) s.d.frame(s.layout);
}
BENCHMARK(BM_ComposerFrame)->Unit(benchmark::kMicrosecond);

void BM_ComposerFrameModelMenuOnQuery(benchmark::State& state) {
  ComposerScene s;
  // Open the model menu (its trigger shows the current model's name) and type a query.
  std::optional<k7_gui::Rect> trigger;
  s.d.gui().set_nodes_enabled(true);
  const k7_gui::FrameOutput out = s.d.frame(s.layout);
  for (const auto& n : out.nodes)
    if (n.role == k7_gui::Role::Button && n.label == "Model 0") trigger = n.rect;
  s.d.gui().set_nodes_enabled(false);
  if (!trigger) {
    state.SkipWithError("no model picker");
    return;
  }
  s.d.click_at({(trigger->left + trigger->right) / 2, (trigger->top + trigger->bottom) / 2});
  s.d.frames_until_idle(s.layout);
  s.d.push(k7_gui::TextEvent{"provider-1"});
  s.d.frames_until_idle(s.layout);
  if (s.app->model_search != "provider-1") {
    state.SkipWithError("the search did not take the query");
    return;
  }
  for (auto _ : state) s.d.frame(s.layout);
}
BENCHMARK(BM_ComposerFrameModelMenuOnQuery)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
