// highlight_text on a warm thread lexer: code-like texts of a few languages
// at 10 KB and 1 MiB. Reports bytes per second; the program's goal is well
// under 1 ms per 10 KB file.
#include <benchmark/benchmark.h>

#include <string>

#include "timeline/highlight/embedded_lexer.hpp"
#include "timeline/highlight/highlighted_text.hpp"

namespace {

std::string sample(const char* language, std::size_t bytes) {
  std::string unit;
  const std::string lang = language;
  if (lang == "rust")
    unit = "/// Adds.\nfn add<'a>(x: &'a u32, y: u32) -> u32 { let s = r#\"raw\"#; x + y /* sum */ }\n";
  else if (lang == "python")
    unit = "@cached\ndef f(self, x=None):\n    return f\"{x!r}\" if x else 'no'  # note\n";
  else if (lang == "typescript")
    unit = "export const f = async (a: number): Promise<string> => `v=${a * 2}`; // c\n";
  else if (lang == "json")
    unit = "{\"key\": \"value\", \"n\": [1, 2.5, true, null], \"s\": \"a\\nb\"},\n";
  else
    unit = "# Title\n\nSome `code`, **bold** and a [link](http://x).\n\n```rust\nfn main() {}\n```\n";
  std::string s;
  while (s.size() < bytes) s += unit;
  s.resize(bytes);
  return s;
}

void BM_HighlightText(benchmark::State& state, const char* language) {
  const std::string text = sample(language, static_cast<std::size_t>(state.range(0)));
  highlight::highlight_text(text, language, true);  // warm the thread's lexer
  for (auto _ : state) benchmark::DoNotOptimize(highlight::highlight_text(text, language, true));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// The lexer alone (module run and span mapping), without building the job.
void BM_Lexer(benchmark::State& state, const char* language) {
  const std::string text = sample(language, static_cast<std::size_t>(state.range(0)));
  auto& lexer = highlight::thread_lexer();
  for (auto _ : state) benchmark::DoNotOptimize(lexer.highlight(text, language));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

}  // namespace

BENCHMARK_CAPTURE(BM_Lexer, rust, "rust")->Arg(10 << 10);
BENCHMARK_CAPTURE(BM_Lexer, markdown, "markdown")->Arg(10 << 10);
BENCHMARK_CAPTURE(BM_HighlightText, rust, "rust")->Arg(10 << 10)->Arg(1 << 20);
BENCHMARK_CAPTURE(BM_HighlightText, python, "python")->Arg(10 << 10)->Arg(1 << 20);
BENCHMARK_CAPTURE(BM_HighlightText, typescript, "typescript")->Arg(10 << 10)->Arg(1 << 20);
BENCHMARK_CAPTURE(BM_HighlightText, json, "json")->Arg(10 << 10)->Arg(1 << 20);
BENCHMARK_CAPTURE(BM_HighlightText, markdown, "markdown")->Arg(10 << 10)->Arg(1 << 20);

BENCHMARK_MAIN();
