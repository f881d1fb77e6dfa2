// markdown_bench: markdown to blocks against cmark-gfm alone, and streaming
// through append_markdown_blocks.
//
// The corpus is a seeded 1 MB of answer-like markdown: prose, links, lists,
// tasks, quotes, tables and fences in six languages (Python slices among
// them); no carriage return and no reference definition.
//
//   BM_cmark_parse_walk      cmark-gfm (same extensions) parse + iterate
//   BM_markdown_to_blocks/0  ours, highlighting off; /1 highlighting on
//   BM_stream/100000, /1000000  10-byte deltas over the first N bytes;
//                            counters: fallbacks, reparsed bytes, new-block bytes,
//                            time growing the first and the last tenth
//   BM_stream_fence/0, /1    a 200 KB fence streamed alone, plain and highlighted
//   BM_bare_addresses/N      a paragraph of N bare addresses
//   BM_wide_table/N          a table N columns wide
//   BM_stream_layout/100000, /1000000  the same, laying each changed block out
//                            at 696 pt; counter laid_out_bytes
//   BM_draw_blocks           show_blocks of the whole corpus (highlighted) in a
//                            696 x 900 scroll area, warm, one frame per
//                            iteration cycling 20 scroll positions; counters:
//                            blocks drawn and skipped per frame (all passes)
//
// Measured here (8 shared cores, Release): cmark-gfm 42.9 ms CPU per MB, ours
// 67.3 ms without highlighting (1.6x), 70.0 ms with; streaming 1 MB costs
// 11.1x the first 100 KB in CPU (11.0x with layout) and 10.2x in re-parsed
// bytes, with no fallback; drawing: 173 us CPU per frame, 16 blocks drawn
// of 8,470. The 200 KB fence alone re-parsed 2.0 GB (13 s, last tenth 24x
// the first) before a growing fence restarted at its last line; now 354 KB
// (11.5 ms, last tenth 0.9x the first). Highlighted, each step still
// highlights the whole fence again (the lexer does not resume mid-text).
// 50,000 bare addresses: 8.5 s before one scan found them, now 0.13 s. Wide
// tables stay quadratic inside cmark-gfm (its cell list appends walk the
// list): 10,000 columns 0.4 s.
#include <benchmark/benchmark.h>
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <random>
#include <string>

#include "gui/k7_gui/headless.hpp"
#include "gui/k7_gui/text_layout.hpp"
#include "imgui.h"
#include "timeline/blocks/blocks.hpp"
#include "timeline/fonts/fonts.hpp"
#include "timeline/markdown/markdown.hpp"
#include "timeline/ui/widgets/scroll_area.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace {

std::string make_corpus(std::size_t size) {
  std::mt19937 rng(20);
  const char* words[] = {"the", "parser", "keeps", "blocks", "stable", "while", "answers", "grow", "and",
                         "tables", "render", "quickly", "with", "links", "code", "lists"};
  auto word = [&] { return std::string(words[rng() % std::size(words)]); };
  auto sentence = [&] {
    std::string s = word();
    s[0] = static_cast<char>(s[0] - 'a' + 'A');
    const int n = 6 + static_cast<int>(rng() % 10);
    for (int i = 0; i < n; ++i) {
      s += ' ';
      switch (rng() % 12) {
        case 0: s += "**" + word() + "**"; break;
        case 1: s += "`" + word() + "()`"; break;
        case 2: s += "[" + word() + "](https://example.com/" + word() + ")"; break;
        case 3: s += "https://docs.example.org/" + word() + "/" + word(); break;
        case 4: s += "*" + word() + "*"; break;
        default: s += word();
      }
    }
    return s + ". ";
  };
  const char* fences[] = {
      "```python\nfor x in xs[1:]:\n    total += x[0]\nprint(d['k'][2:])\n```\n\n",
      "```rust\nfn main() {\n    let v: Vec<u8> = vec![1, 2];\n    println!(\"{:?}\", v);\n}\n```\n\n",
      "```cpp\nint main() {\n  std::vector<int> v{1, 2};\n  return v[0];\n}\n```\n\n",
      "```javascript\nconst a = [1, 2].map((x) => x * 2);\nconsole.log(a);\n```\n\n",
      "```go\nfunc main() {\n\tfmt.Println(\"hi\")\n}\n```\n\n",
      "```bash\nfor f in *.md; do\n  echo \"$f\"\ndone\n```\n\n",
  };
  std::string out;
  while (out.size() < size) {
    switch (rng() % 8) {
      case 0: out += "## " + word() + " " + word() + "\n\n"; break;
      case 1:
        for (int i = 0; i < 3; ++i) out += "- " + sentence() + "\n";
        out += "  - " + sentence() + "\n\n";
        break;
      case 2: out += "1. " + sentence() + "\n2. " + sentence() + "\n\n"; break;
      case 3: out += "- [ ] " + word() + "\n- [x] " + word() + "\n\n"; break;
      case 4: out += "> " + sentence() + "\n\n"; break;
      case 5:
        out += "| name | value | note |\n|:--|--:|:-:|\n";
        for (int i = 0; i < 4; ++i) out += "| " + word() + " | " + std::to_string(rng() % 1000) + " | " + word() + " |\n";
        out += "\n";
        break;
      case 6: out += fences[rng() % std::size(fences)]; break;
      default: out += sentence() + sentence() + sentence() + "\n\n";
    }
  }
  return out;
}

const std::string& corpus() {
  static const std::string c = make_corpus(1 << 20);
  return c;
}

void BM_cmark_parse_walk(benchmark::State& state) {
  cmark_gfm_core_extensions_ensure_registered();
  const std::string& text = corpus();
  for (auto _ : state) {
    cmark_parser* p = cmark_parser_new(CMARK_OPT_DEFAULT);
    for (const char* name : {"table", "strikethrough", "tasklist"})
      cmark_parser_attach_syntax_extension(p, cmark_find_syntax_extension(name));
    cmark_parser_feed(p, text.data(), text.size());
    cmark_node* doc = cmark_parser_finish(p);
    cmark_iter* it = cmark_iter_new(doc);
    std::size_t n = 0;
    while (cmark_iter_next(it) != CMARK_EVENT_DONE) ++n;
    benchmark::DoNotOptimize(n);
    cmark_iter_free(it);
    cmark_node_free(doc);
    cmark_parser_free(p);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_cmark_parse_walk)->Unit(benchmark::kMillisecond);

void BM_markdown_to_blocks(benchmark::State& state) {
  const std::string& text = corpus();
  const bool highlight = state.range(0) != 0;
  for (auto _ : state) {
    auto r = markdown::markdown_to_blocks(text, false, highlight, markdown::MarkdownColors{});
    benchmark::DoNotOptimize(r.blocks.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_markdown_to_blocks)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

std::size_t block_bytes(const markdown::Block& b) {
  if (const auto* t = std::get_if<markdown::TextBlock>(&b.value)) return t->job.text.size();
  if (const auto* l = std::get_if<markdown::LinkTextBlock>(&b.value)) return l->job.text.size();
  if (const auto* c = std::get_if<markdown::CodeBlock>(&b.value)) return c->job.text.size();
  std::size_t n = 0;
  for (const auto& row : std::get<markdown::TableBlock>(b.value).rows)
    for (const auto& cell : row) n += cell.text.size();
  return n;
}

// Lays the block's jobs out at 696 pt as drawing would; returns their bytes.
std::size_t lay_out_block(k7_gui::GuiContext& ctx, const markdown::Block& b) {
  auto one = [&](const k7_text_job::TextJob& job, float width) {
    k7_text_job::TextJob copy = job;
    copy.wrap.max_width = width;
    const k7_gui::Galley g = k7_gui::layout_text(k7_gui::text_system(ctx), std::move(copy));
    benchmark::DoNotOptimize(g.size);
    return job.text.size();
  };
  if (const auto* t = std::get_if<markdown::TextBlock>(&b.value)) return one(t->job, 696.0f);
  if (const auto* l = std::get_if<markdown::LinkTextBlock>(&b.value)) return one(l->job, 696.0f);
  if (const auto* c = std::get_if<markdown::CodeBlock>(&b.value)) return one(c->job, INFINITY);
  std::size_t n = 0;
  const auto& table = std::get<markdown::TableBlock>(b.value);
  const float cols = static_cast<float>(std::max<std::size_t>(table.alignments.size(), 1));
  for (const auto& row : table.rows)
    for (const auto& cell : row) n += one(cell, std::max((696.0f - 24.0f * cols) / cols, 84.0f));
  return n;
}

void stream(benchmark::State& state, std::string_view text, std::size_t delta, k7_gui::GuiContext* layout = nullptr,
            bool highlight = false) {
  double fallbacks = 0, reparsed = 0, new_bytes = 0, laid_out = 0;
  double first_tenth = 0, last_tenth = 0;  // seconds spent growing the first and the last tenth of the text
  for (auto _ : state) {
    fallbacks = reparsed = new_bytes = laid_out = first_tenth = last_tenth = 0;
    markdown::MarkdownBlocks prev;
    for (std::size_t pos = 0; pos < text.size();) {
      pos = std::min(text.size(), pos + delta);
      while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
      const std::size_t from = prev.restarts.empty() ? 0 : prev.restarts.back().offset;
      const auto t0 = std::chrono::steady_clock::now();
      auto r = markdown::append_markdown_blocks(std::move(prev), text.substr(0, pos), false, highlight,
                                                markdown::MarkdownColors{});
      const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      if (pos * 10 <= text.size()) first_tenth += took;
      if (pos * 10 > text.size() * 9) last_tenth += took;
      if (r.reparsed_from == 0 && from > 0) ++fallbacks;
      reparsed += static_cast<double>(pos - r.reparsed_from);
      for (std::size_t i = r.kept; i < r.blocks.size(); ++i) {
        new_bytes += static_cast<double>(block_bytes(r.blocks[i]));
        if (layout) laid_out += static_cast<double>(lay_out_block(*layout, r.blocks[i]));
      }
      prev = markdown::MarkdownBlocks{std::move(r.blocks), std::move(r.restarts)};
    }
  }
  state.counters["fallbacks"] = fallbacks;
  state.counters["reparsed_bytes"] = reparsed;
  state.counters["new_block_bytes"] = new_bytes;
  if (layout) state.counters["laid_out_bytes"] = laid_out;
  state.counters["first_tenth_ms"] = first_tenth * 1e3;
  state.counters["last_tenth_ms"] = last_tenth * 1e3;
  state.counters["last_over_first"] = first_tenth > 0 ? last_tenth / first_tenth : 0.0;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// A headless GUI context with the program's fonts and the dark palette.
struct Gui {
  k7_gui::HeadlessDriver d;
  Gui() : d({.size = {696, 900}}) { fonts::install_fonts(d.gui()); }
};

void BM_stream(benchmark::State& state) {
  stream(state, std::string_view(corpus()).substr(0, static_cast<std::size_t>(state.range(0))), 10);
}
BENCHMARK(BM_stream)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_stream_fence(benchmark::State& state) {
  std::string fence = "```python\n";
  while (fence.size() < 200000) fence += "for x in xs[1:]:\n    total += x[0]\n";
  fence += "```\n";
  stream(state, fence, 10, nullptr, state.range(0) != 0);
}
BENCHMARK(BM_stream_fence)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

// One paragraph of N bare addresses ("http://a.b/ " each).
void BM_bare_addresses(benchmark::State& state) {
  std::string text;
  for (std::int64_t i = 0; i < state.range(0); ++i) text += "http://a.b/ ";
  for (auto _ : state) {
    auto r = markdown::markdown_to_blocks(text, false, false, markdown::MarkdownColors{});
    benchmark::DoNotOptimize(r.blocks.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_bare_addresses)->Arg(12500)->Arg(50000)->Arg(200000)->Unit(benchmark::kMillisecond);

// A table of one row under its header, N columns wide.
void BM_wide_table(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  std::string text = "|";
  text.append(n, '|');
  text += "\n|";
  for (std::size_t i = 0; i < n; ++i) text += "-|";
  text += "\n|";
  for (std::size_t i = 0; i < n; ++i) text += "x|";
  text += "\n";
  for (auto _ : state) {
    auto r = markdown::markdown_to_blocks(text, false, false, markdown::MarkdownColors{});
    benchmark::DoNotOptimize(r.blocks.data());
  }
}
BENCHMARK(BM_wide_table)->Arg(2500)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

void BM_stream_layout(benchmark::State& state) {
  Gui gui;
  gui.d.frame([](k7_gui::GuiContext& ctx) { widgets::install_default_palette(ctx); });
  stream(state, std::string_view(corpus()).substr(0, static_cast<std::size_t>(state.range(0))), 10, &gui.d.gui());
}
BENCHMARK(BM_stream_layout)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_draw_blocks(benchmark::State& state) {
  Gui gui;
  markdown::MarkdownBlocks doc;
  gui.d.frame([&](k7_gui::GuiContext& ctx) {
    widgets::install_default_palette(ctx);
    const widgets::Palette p = widgets::palette();
    doc = markdown::markdown_to_blocks(corpus(), false, true,
                                       markdown::MarkdownColors{p.text, p.text_secondary, p.accent_text, p.dark});
  });
  std::optional<float> to;
  widgets::ScrollAreaOutput area;
  blocks::ShowBlocksStats stats;
  auto layout = [&](k7_gui::GuiContext& ctx) {
    widgets::install_default_palette(ctx);
    k7_gui::fullscreen_window("bench", [&] {
      k7_gui::Region region = k7_gui::current_region(ctx);
      widgets::ScrollAreaOptions area_options;
      area_options.scroll_to = to;
      area = widgets::scroll_area(region, "document", area_options,
                                  [&](k7_gui::Region& inner) { blocks::show_blocks(inner, doc.blocks, stats); });
    });
  };
  gui.d.frame(layout);
  gui.d.frame(layout);
  auto position = [&](int k) { return area.max_offset * static_cast<float>(k) / 19.0f; };
  // Warm: every position drawn once (layouts made and heights known).
  for (int k = 0; k < 20; ++k) {
    to = position(k);
    gui.d.frame(layout);
    gui.d.frame(layout);
  }
  int k = 0;
  double drawn = 0, skipped = 0, frames = 0, passes = 0;
  for (auto _ : state) {
    to = position(k);
    k = (k + 1) % 20;
    stats = {};
    const k7_gui::FrameOutput out = gui.d.frame(layout);
    passes += out.passes;
    drawn += static_cast<double>(stats.drawn);
    skipped += static_cast<double>(stats.skipped);
    frames += 1;
  }
  state.counters["blocks_drawn_per_frame"] = drawn / std::max(frames, 1.0);
  state.counters["blocks_skipped_per_frame"] = skipped / std::max(frames, 1.0);
  state.counters["blocks"] = static_cast<double>(doc.blocks.size());
  state.counters["passes_per_frame"] = passes / std::max(frames, 1.0);
}
BENCHMARK(BM_draw_blocks)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
