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
//                            counters: fallbacks, reparsed bytes, new-block bytes
//   BM_stream_fence          a 200 KB fence streamed alone
#include <benchmark/benchmark.h>
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <random>
#include <string>

#include "timeline/markdown/markdown.hpp"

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

void stream(benchmark::State& state, std::string_view text, std::size_t delta) {
  double fallbacks = 0, reparsed = 0, new_bytes = 0;
  for (auto _ : state) {
    fallbacks = reparsed = new_bytes = 0;
    markdown::MarkdownBlocks prev;
    for (std::size_t pos = 0; pos < text.size();) {
      pos = std::min(text.size(), pos + delta);
      while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
      const std::size_t from = prev.restarts.empty() ? 0 : prev.restarts.back().offset;
      auto r = markdown::append_markdown_blocks(std::move(prev), text.substr(0, pos), false, false,
                                                markdown::MarkdownColors{});
      if (r.kept == 0 && from > 0) ++fallbacks;
      reparsed += static_cast<double>(pos - (r.kept == 0 ? 0 : from));
      for (std::size_t i = r.kept; i < r.blocks.size(); ++i) new_bytes += static_cast<double>(block_bytes(r.blocks[i]));
      prev = markdown::MarkdownBlocks{std::move(r.blocks), std::move(r.restarts)};
    }
  }
  state.counters["fallbacks"] = fallbacks;
  state.counters["reparsed_bytes"] = reparsed;
  state.counters["new_block_bytes"] = new_bytes;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_stream(benchmark::State& state) {
  stream(state, std::string_view(corpus()).substr(0, static_cast<std::size_t>(state.range(0))), 10);
}
BENCHMARK(BM_stream)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_stream_fence(benchmark::State& state) {
  std::string fence = "```python\n";
  while (fence.size() < 200000) fence += "for x in xs[1:]:\n    total += x[0]\n";
  fence += "```\n";
  stream(state, fence, 10);
}
BENCHMARK(BM_stream_fence)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
