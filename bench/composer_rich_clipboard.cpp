// The rich draft clipboard (compiled into composer_bench): copying a 100 KB
// draft with 20 attachments in both flavours, and recognising it when it is
// pasted back, as this program's own copy and as another program's (whose
// attachments are made again from their paths). Goal: 5 ms each. Only the
// clipboard routine is timed, not the frame around it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "desktop/k7_composer_clipboard/draft_clipboard.hpp"
#include "gui/k7_gui/headless.hpp"

namespace {

using k7_composer::Attachment;
using k7_composer::Draft;
namespace clip = k7_composer_clipboard;

std::string text_of(std::size_t bytes) {
  std::string out;
  const std::string line = "Move the <parser> & its tests from src/old to src/new, then run them again. ";
  while (out.size() < bytes) out += line + (out.size() % 3 == 0 ? "\n" : "");
  out.resize(bytes);
  return out;
}

// 20 attachments of files that exist (the foreign paste looks each up).
std::vector<Attachment> twenty() {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "k7-bench-rich-clipboard";
  std::filesystem::create_directories(dir);
  std::vector<Attachment> out;
  for (int i = 0; i < 20; ++i) {
    const std::filesystem::path p = dir / ("file-" + std::to_string(i) + ".txt");
    if (!std::filesystem::exists(p)) std::ofstream(p) << "x";
    out.push_back(*Attachment::from_path(p.string()));
  }
  return out;
}

template <class F>
double seconds(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_RichCopy100KB20Attachments(benchmark::State& state) {
  k7_gui::HeadlessDriver d;
  const std::string text = text_of(100'000);
  const std::vector<Attachment> attachments = twenty();
  clip::DraftClipboard board;
  for (auto _ : state) {
    double took = 0;
    d.frame([&](k7_gui::GuiContext& ctx) {
      ctx.copy_text(text);  // the editor copied the whole text
      took = seconds([&] {
        auto copied = clip::copy_rich_draft(board, ctx, text, attachments, false, false);
        benchmark::DoNotOptimize(copied);
      });
    });
    state.SetIterationTime(took);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_RichCopy100KB20Attachments)->UseManualTime()->Unit(benchmark::kMicrosecond);

void rich_paste(benchmark::State& state, bool own_copy) {
  k7_gui::HeadlessDriver d;
  const Draft draft{text_of(100'000), twenty()};
  const std::string plain = k7_composer::draft_plain_text(draft);
  clip::DraftClipboard board;
  d.frame([&](k7_gui::GuiContext& ctx) {
    ctx.copy_text(draft.text);
    (void)clip::copy_rich_draft(board, ctx, draft.text, draft.attachments, false, false);
  });
  if (!own_copy) board.last_copied.reset();
  const k7_gui::Id editor = k7_gui::Id::from("bench-editor");
  std::size_t restored = 0;
  for (auto _ : state) {
    d.push(k7_gui::PasteEvent{plain});
    double took = 0;
    d.frame([&](k7_gui::GuiContext& ctx) {
      ctx.take_focus(editor);
      took = seconds([&] { restored = clip::handle_draft_clipboard(board, ctx, editor, false).attachments.size(); });
    });
    state.SetIterationTime(took);
  }
  if (restored != draft.attachments.size()) state.SkipWithError("the paste was not recognised");
}

void BM_RichPasteOwnCopy100KB20Attachments(benchmark::State& state) { rich_paste(state, true); }
BENCHMARK(BM_RichPasteOwnCopy100KB20Attachments)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_RichPasteForeign100KB20Attachments(benchmark::State& state) { rich_paste(state, false); }
BENCHMARK(BM_RichPasteForeign100KB20Attachments)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
