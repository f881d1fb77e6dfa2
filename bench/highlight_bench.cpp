// highlight_text on a warm thread lexer: code-like texts of a few languages
// at 10 KB, 100 KB and 1 MiB. Reports bytes per second; the program's goal
// is well under 1 ms per 10 KB file at every size. After the benchmarks it
// prints the per-size table: per language, the best milliseconds per 10 KB
// at each size and the growth of the time per byte against 10 KB (1.00x is
// linear); `--table` prints the table alone.
//
// With `--files` the program instead times given files for
// bench/highlight-vs-pygments: it reads "LANG<TAB>PATH" lines on stdin (an
// empty LANG picks the language from the file name through the file-type
// map) and prints one line per file:
//   PATH<TAB>LANGUAGE<TAB>BYTES<TAB>HIGHLIGHT_TEXT_MS<TAB>LEXER_MS<TAB>INTERP_LEXER_MS
// (the best per-call CPU time of several runs; INTERP_LEXER_MS, one run, is "-"
// unless `--interp` is given and the file has at most 256 KiB). A file the program cannot read or place prints
// "PATH<TAB>!<TAB>reason".
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <fstream>
#include <functional>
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

// The calling thread's CPU milliseconds: single-threaded work whose wall
// time on a shared machine also counts the spells other processes held the
// CPU (bench/highlight-vs-pygments times pygments the same way).
double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Best per-call CPU milliseconds of `f`: batches of at least 20 ms (one call
// when a call is slower), about `budget_ms` in all, at least three batches.
template <typename F>
double best_ms(F&& f, double budget_ms) {
  f();  // warm
  const double t0 = thread_cpu_ms();
  f();
  const double one = std::max(thread_cpu_ms() - t0, 1e-6);
  const int per_batch = std::max(1, static_cast<int>(20.0 / one));
  double best = one;
  double spent = one;
  for (int batch = 0; batch < 3 || spent < budget_ms; ++batch) {
    const double t = thread_cpu_ms();
    for (int i = 0; i < per_batch; ++i) f();
    const double ms = thread_cpu_ms() - t;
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

constexpr const char* kLanguages[] = {"rust", "python", "typescript", "json", "markdown"};
constexpr std::size_t kSizes[] = {10 << 10, 100 << 10, 1 << 20};

// Best per-call milliseconds of each of `fs` in the steady state the
// benchmarks above measure (calls of one size one after another), taken in
// turns (a batch of about 20 ms of each, round after round) so that a busy
// spell of the machine falls on all of them alike. Each batch starts with
// one untimed call: the first call after a switch of size finds no freed
// memory of its size and pays for fresh pages (see the note in the output).
std::vector<double> best_ms_interleaved(const std::vector<std::function<void()>>& fs, int rounds) {
  const auto now_ms = thread_cpu_ms;
  std::vector<int> per_batch;
  std::vector<double> best;
  for (const auto& f : fs) {
    f();  // warm
    const double t = now_ms();
    f();
    const double one = std::max(now_ms() - t, 1e-6);
    per_batch.push_back(std::max(1, static_cast<int>(20.0 / one)));
    best.push_back(one);
  }
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t i = 0; i < fs.size(); ++i) {
      fs[i]();
      const double t = now_ms();
      for (int k = 0; k < per_batch[i]; ++k) fs[i]();
      best[i] = std::min(best[i], (now_ms() - t) / per_batch[i]);
    }
  }
  return best;
}

// The per-size table: a growth above 1.00x means time per byte rises with
// the size of the text.
void print_size_table() {
  std::printf("\nper-size table: highlight_text, best CPU ms per 10 KB (growth: time per byte against 10 KB)\n");
  std::printf("%-12s %10s %10s %10s %14s %14s\n", "language", "10 KB", "100 KB", "1 MiB", "growth 100 KB",
              "growth 1 MiB");
  double worst = 0;
  for (const char* language : kLanguages) {
    std::vector<std::string> texts;
    std::vector<std::function<void()>> calls;
    for (const std::size_t size : kSizes) texts.push_back(sample(language, size));
    for (const std::string& text : texts)
      calls.push_back([&text, language] { benchmark::DoNotOptimize(highlight::highlight_text(text, language, true)); });
    const std::vector<double> ms = best_ms_interleaved(calls, 15);
    double per10k[3];
    for (std::size_t i = 0; i < 3; ++i) per10k[i] = ms[i] * 10240.0 / static_cast<double>(kSizes[i]);
    std::printf("%-12s %10.4f %10.4f %10.4f %13.2fx %13.2fx\n", language, per10k[0], per10k[1], per10k[2],
                per10k[1] / per10k[0], per10k[2] / per10k[0]);
    worst = std::max({worst, per10k[1] / per10k[0], per10k[2] / per10k[0]});
  }
  std::printf("worst growth: %.2fx\n", worst);
  std::printf("(steady state; a single cold call also pays for the fresh pages of its result: about 24 bytes\n"
              " per section and per span, a few times the text's size)\n");
}

}  // namespace

BENCHMARK_CAPTURE(BM_Lexer, rust, "rust")->Arg(10 << 10)->Arg(1 << 20);
BENCHMARK_CAPTURE(BM_Lexer, markdown, "markdown")->Arg(10 << 10)->Arg(1 << 20);
BENCHMARK_CAPTURE(BM_HighlightText, rust, "rust")->Arg(10 << 10)->Arg(100 << 10)->Arg(1 << 20);
BENCHMARK_CAPTURE(BM_HighlightText, python, "python")->Arg(10 << 10)->Arg(100 << 10)->Arg(1 << 20);
BENCHMARK_CAPTURE(BM_HighlightText, typescript, "typescript")->Arg(10 << 10)->Arg(100 << 10)->Arg(1 << 20);
BENCHMARK_CAPTURE(BM_HighlightText, json, "json")->Arg(10 << 10)->Arg(100 << 10)->Arg(1 << 20);
BENCHMARK_CAPTURE(BM_HighlightText, markdown, "markdown")->Arg(10 << 10)->Arg(100 << 10)->Arg(1 << 20);

// One 1 MiB highlight before anything is timed, so that every figure is the
// steady state of a program that has run a while. In a fresh process glibc
// gives freed memory back to the kernel as soon as more than 128 KB lies
// free at the top of the heap, until the first large block (one the
// allocator mapped on its own) is freed; a 10 KB highlight's result (about
// 180 KB) then comes back from the kernel, page by page, on every call,
// which on a virtual machine costs ten times the highlight itself.
namespace {
void settle_allocator() { benchmark::DoNotOptimize(highlight::highlight_text(sample("rust", 1 << 20), "rust", true)); }
}  // namespace

int main(int argc, char** argv) {
  settle_allocator();
  if (argc >= 2 && std::string_view(argv[1]) == "--files")
    return time_files(argc >= 3 && std::string_view(argv[2]) == "--interp");
  if (argc >= 2 && std::string_view(argv[1]) == "--table") {
    print_size_table();
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  print_size_table();
  return 0;
}
