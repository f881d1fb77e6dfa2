// highlight_text on a warm thread lexer: code-like texts of a few languages
// at 10 KB and 1 MiB. Reports bytes per second; the program's goal is well
// under 1 ms per 10 KB file.
//
// With `--files` the program instead times given files for
// bench/highlight-vs-pygments: it reads "LANG<TAB>PATH" lines on stdin (an
// empty LANG picks the language from the file name through the file-type
// map) and prints one line per file:
//   PATH<TAB>LANGUAGE<TAB>BYTES<TAB>HIGHLIGHT_TEXT_MS<TAB>LEXER_MS<TAB>INTERP_LEXER_MS
// (the best per-call time of several runs; INTERP_LEXER_MS, one run, is "-"
// unless `--interp` is given and the file has at most 256 KiB). A file the program cannot read or place prints
// "PATH<TAB>!<TAB>reason".
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "timeline/highlight/contract.hpp"
#include "timeline/highlight/embedded_lexer.hpp"
#include "timeline/highlight/highlighted_text.hpp"
#include "timeline/highlight/interp/interp_engine.hpp"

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

// --- per-file timing -----------------------------------------------------------

// Best per-call milliseconds of `f`: batches of at least 20 ms (one call when
// a call is slower), about `budget_ms` in all, at least three batches.
template <typename F>
double best_ms(F&& f, double budget_ms) {
  using Clock = std::chrono::steady_clock;
  const auto ms_since = [](Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
  };
  f();  // warm
  const auto t0 = Clock::now();
  f();
  const double one = std::max(ms_since(t0), 1e-6);
  const int per_batch = std::max(1, static_cast<int>(20.0 / one));
  double best = one;
  double spent = one;
  for (int batch = 0; batch < 3 || spent < budget_ms; ++batch) {
    const auto t = Clock::now();
    for (int i = 0; i < per_batch; ++i) f();
    const double ms = ms_since(t);
    best = std::min(best, ms / per_batch);
    spent += ms;
    if (batch > 1000) break;
  }
  return best;
}

// The contract language of `path`'s file name or extension, or "".
std::string language_of_path(const std::string& path) {
  const std::string name = path.substr(path.find_last_of('/') + 1);
  const auto lookup = [](std::string_view key) -> std::string {
    for (const auto& [k, v] : highlight::filetype_map())
      if (k == key) return v;
    return {};
  };
  std::string lang = lookup(name);
  const auto dot = name.find_last_of('.');
  if (lang.empty() && dot != std::string::npos) lang = lookup(std::string_view(name).substr(dot + 1));
  std::uint8_t id = 0;
  return !lang.empty() && highlight::highlight_contract().language_id(lang, id) ? lang : std::string();
}

int time_files(bool with_interp) {
  std::unique_ptr<highlight::LexerEngine> interp;
  if (with_interp) {
    std::ifstream f(K7_LEXER_WASM_PATH, std::ios::binary);
    const std::vector<std::uint8_t> wasm{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    std::string error;
    interp = highlight::make_interp_engine(wasm.data(), wasm.size(), &error);
    if (!interp) {
      std::cerr << "interpreter: " << error << "\n";
      return 1;
    }
  }
  const highlight::Contract& contract = highlight::highlight_contract();
  std::string line;
  while (std::getline(std::cin, line)) {
    const auto tab = line.find('\t');
    if (tab == std::string::npos) continue;
    std::string lang = line.substr(0, tab);
    const std::string path = line.substr(tab + 1);
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      std::cout << path << "\t!\tunreadable\n" << std::flush;
      continue;
    }
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (lang.empty()) lang = language_of_path(path);
    std::uint8_t id = 0;
    if (lang.empty() || !contract.language_id(lang, id)) {
      std::cout << path << "\t!\tno contract language for this file\n" << std::flush;
      continue;
    }
    const double budget = 300.0;
    const double full = best_ms([&] { benchmark::DoNotOptimize(highlight::highlight_text(text, lang, true)); }, budget);
    auto& lexer = highlight::thread_lexer();
    const double lex = best_ms([&] { benchmark::DoNotOptimize(lexer.highlight_id(text, id)); }, budget);
    std::string interp_ms = "-";
    if (interp && text.size() <= (256u << 10)) {
      const auto t = std::chrono::steady_clock::now();
      const auto spans = highlight::run_lexer(*interp, text, id);
      benchmark::DoNotOptimize(spans);
      interp_ms = std::to_string(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count());
    }
    std::cout << path << '\t' << lang << '\t' << text.size() << '\t' << full << '\t' << lex << '\t' << interp_ms
              << '\n'
              << std::flush;
  }
  return 0;
}

}  // namespace

BENCHMARK_CAPTURE(BM_Lexer, rust, "rust")->Arg(10 << 10);
BENCHMARK_CAPTURE(BM_Lexer, markdown, "markdown")->Arg(10 << 10);
BENCHMARK_CAPTURE(BM_HighlightText, rust, "rust")->Arg(10 << 10)->Arg(1 << 20);
BENCHMARK_CAPTURE(BM_HighlightText, python, "python")->Arg(10 << 10)->Arg(1 << 20);
BENCHMARK_CAPTURE(BM_HighlightText, typescript, "typescript")->Arg(10 << 10)->Arg(1 << 20);
BENCHMARK_CAPTURE(BM_HighlightText, json, "json")->Arg(10 << 10)->Arg(1 << 20);
BENCHMARK_CAPTURE(BM_HighlightText, markdown, "markdown")->Arg(10 << 10)->Arg(1 << 20);

int main(int argc, char** argv) {
  if (argc >= 2 && std::string_view(argv[1]) == "--files")
    return time_files(argc >= 3 && std::string_view(argv[2]) == "--interp");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
