// presentation_bench: building and drawing tool-call presentations.
//
//   BM_build/<kind>        10,000 seeded calls of one kind, one built per
//                          iteration: time per call (outputs 0.1-20 KB,
//                          50-URL searches, 20-call executes)
//   BM_message_200         the presentations of a 200-call message of mixed
//                          kinds, with the display policy (goal: < 5 ms)
//   BM_reasoning_stream/P/O  1 MB grown 100 bytes per rebuild, each rebuild
//                          taking over the previous presentation; P = 0
//                          paragraphs, 1 one line; O = 1 the body blocks are
//                          read as an open presentation draws them (cells
//                          grow from the previous ones), 0 closed (header
//                          only). Counters: µs per rebuild in the first and
//                          last tenth and their ratio (goal: <= 1.5); the last
//                          tenth starts from a fresh build at 900 KB, which
//                          is what the rebuilds before it leave.
//   BM_tool_input_stream   a `write` input grown to 1 MB in 100-byte steps
//                          while streaming: µs per rebuild
//   BM_reasoning_heading, BM_clean_console_text   1 MB: MB/s
//   BM_draw/<kind>/<open>  one warm frame drawing 100 presentations of one
//                          kind (and reasoning) in a 696-pt timeline scroll
//                          area, headless (layout and draw lists, no
//                          rendering); open = every disclosure open (goal:
//                          < 2 ms CPU per frame), closed = headers only.
//                          Measured (Debian 12, g++ 12, Release, load ~35):
//                          open 0.06-0.65 ms CPU (shell and websearch
//                          slowest), closed 0.05-0.41 ms
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gui/k7_gui/headless.hpp"
#include "imgui.h"
#include "timeline/fonts/fonts.hpp"
#include "timeline/policy/text_cleaning.hpp"
#include "timeline/presentation/presentation_view.hpp"
#include "timeline/presentation/view_helpers.hpp"
#include "timeline/ui/widgets/scroll_area.hpp"
#include "timeline/ui/widgets/style.hpp"
#include "timeline/presentation/model/presentation.hpp"

namespace {

using policy::PresentationOptions;
using policy::TimelinePart;
using policy::ToolPartState;
using presentation::ToolPresentation;

// The position in this table is the benchmark argument and also goes into the seeds, so reordering
// it changes both what BM_build/3 means and the data it gets. "error" is an outcome and not a
// tool; make_calls gives it the tool name "shell".
const char* const kKinds[] = {"read",    "project_read", "list",     "glob",      "grep",          "project_index",
                              "project_search", "edit",  "write",    "patch",     "skill",         "shell",
                              "execute", "subagent",     "question", "webfetch",  "websearch",     "mcp_tool",
                              "error"};
// BM_draw also uses this value as an index of its own, one past the last kind, to mean reasoning.
constexpr int kKindCount = static_cast<int>(std::size(kKinds));

// Text that does not parse gives a default value and no error, so the templates in
// Generator::state have to stay valid JSON when they are edited.
k7_json::JsonValue parse(const std::string& text) {
  auto v = k7_json::parse_json(text);
  return v ? *v : k7_json::JsonValue();
}

// The templates add no quotes around the result, so it has to be a complete JSON literal.
std::string quoted(const std::string& text) {
  std::string out;
  k7_json::write_json_string(out, text);
  return out;
}

class Generator {
 public:
  explicit Generator(unsigned seed) : rng_(seed) {}

  std::string word() {
    static const char* words[] = {"alpha", "beta", "src", "main", "render", "parse", "value", "config", "test", "node"};
    return words[rng_() % std::size(words)];
  }

  // Starts with the same /home/u/proj that the benchmarks put in their PresentationOptions.
  std::string path() { return "/home/u/proj/" + word() + "/" + word() + "_" + std::to_string(rng_() % 100) + ".rs"; }

  // 0.1-20 KB of output lines.
  std::string output(bool escapes) {
    // The target is 100 to 20,479 bytes. Whole lines are added until it is reached, so the result
    // can be up to a line longer.
    const std::size_t size = 100 + rng_() % (20 * 1024 - 100);
    std::string out;
    while (out.size() < size) {
      // About one line in four opens with a colour sequence, ESC [30m to ESC [37m, and with
      // `escapes` the lines end in CR LF. This is the input that gives clean_console_text
      // something to remove.
      if (escapes && rng_() % 4 == 0) out += "\x1b[3" + std::to_string(rng_() % 8) + "m";
      out += word() + " " + word() + " " + std::to_string(rng_() % 1000) + (escapes ? "\r\n" : "\n");
    }
    return out;
  }

  // Input and metadata are put together as JSON text and parsed once at the end; a branch that
  // leaves one of them alone gets an empty object. The final else serves "mcp_tool" and any name
  // not listed, so a new kind falls there until it has its own branch.
  ToolPartState state(const std::string& kind) {
    ToolPartState s;
    s.status = "completed";
    std::string input = "{}";
    std::string metadata = "{}";
    if (kind == "read" || kind == "project_read") {
      input = R"({"path":)" + quoted(path()) + R"(,"offset":)" + std::to_string(rng_() % 500) + R"(,"limit":200})";
      s.content = {output(false)};
    } else if (kind == "list" || kind == "glob" || kind == "grep") {
      input = R"({"path":"/home/u/proj/src","pattern":)" + quoted(word() + "*") + "}";
      metadata = R"({"count":)" + std::to_string(rng_() % 50) + R"(,"matches":)" + std::to_string(rng_() % 50) + "}";
      s.content = {output(false)};
    } else if (kind == "project_index" || kind == "project_search") {
      input = R"({"query":)" + quoted(word()) + "}";
      metadata = R"({"count":)" + std::to_string(rng_() % 50) + "}";
      s.content = {output(false)};
    } else if (kind == "edit" || kind == "write" || kind == "patch") {
      // The path is drawn once and kept, because the diagnostics are keyed by the path in the
      // input. A second path() call would usually name another file.
      const std::string p = path();
      input = R"({"path":)" + quoted(p) + R"(,"oldString":"a","newString":)" + quoted(output(false)) + "}";
      metadata = R"({"diagnostics":{)" + quoted(p) +
                 R"(:[{"severity":1,"range":{"start":{"line":3,"character":4}},"message":"unused"},{"severity":2,"range":{"start":{"line":1,"character":1}},"message":"w"}]}})";
    } else if (kind == "skill") {
      metadata = R"({"name":)" + quoted(word()) + "}";
    } else if (kind == "shell") {
      input = R"({"command":)" + quoted("cargo test " + word()) + "}";
      metadata = R"({"exit":0})";
      s.content = {output(true)};
    } else if (kind == "execute") {
      std::string calls = "[";
      // The comma goes before each entry but the first, so the 20 calls form a valid array. Each
      // has a nested object and array in its input, not only plain values.
      for (int i = 0; i < 20; ++i)
        calls += std::string(i ? "," : "") + R"({"tool":"read","status":"completed","input":{"path":)" + quoted(path()) +
                 R"(,"opts":{"n":1,"deep":[1,2,3]}}})";
      calls += "]";
      input = R"({"code":)" + quoted("for f in files:\n    read(f)\n") + "}";
      metadata = R"({"toolCalls":)" + calls + "}";
      s.content = {output(true)};
    } else if (kind == "subagent") {
      input = R"({"agent":"explore","description":)" + quoted(word() + " " + word()) + "}";
    } else if (kind == "question") {
      input = R"({"questions":[{"question":"Which?"},{"question":"Why?"}]})";
      metadata = R"({"answers":[["a","b"],["c"]]})";
    } else if (kind == "webfetch") {
      input = R"({"url":"https://example.com/)" + word() + "\"}";
      s.content = {output(false)};
    } else if (kind == "websearch") {
      input = R"({"query":)" + quoted(word()) + "}";
      metadata = R"({"provider":"tinyfish"})";
      std::string text;
      // The hosts run from site0 to site49, so no two of the 50 addresses are equal.
      for (int i = 0; i < 50; ++i) text += "Result " + word() + " https://site" + std::to_string(i) + ".example/" + word() + ").\n";
      s.content = {text + output(false)};
    } else if (kind == "error") {
      s.status = "error";
      s.error = "Error: " + word() + " failed";
      s.content = {output(false)};
    } else {
      // Holds one number, one string, one boolean and one array beside the description, so the
      // arguments are of mixed types.
      input = R"({"description":)" + quoted(word()) + R"(,"a":1,"b":"two","c":true,"d":[1]})";
      s.content = {output(false)};
    }
    s.input = parse(input);
    s.metadata = parse(metadata);
    return s;
  }

 private:
  std::mt19937 rng_;
};

struct Call {
  std::string tool;
  // Kept as a whole part because apply_display_policy takes the part, while present_tool_call
  // takes the fields of the Tool inside it.
  TimelinePart part;
};

// Identifiers start again at call-0 in each returned vector. They are unique within one kind, but
// repeat in the mix that BM_message_200 makes.
std::vector<Call> make_calls(const std::string& kind, std::size_t n, unsigned seed) {
  Generator g(seed);
  std::vector<Call> calls;
  calls.reserve(n);
  const std::string tool = kind == "error" ? "shell" : kind;
  for (std::size_t i = 0; i < n; ++i)
    calls.push_back({tool, TimelinePart::Tool{"call-" + std::to_string(i), tool, g.state(kind)}});
  return calls;
}

void BM_build(benchmark::State& state) {
  const std::string kind = kKinds[state.range(0)];
  // All the calls are generated before the loop, so neither drawing random data nor parsing JSON
  // is timed.
  const auto calls = make_calls(kind, 10000, 7 + static_cast<unsigned>(state.range(0)));
  const PresentationOptions options{std::string("/home/u/proj"), false, policy::kNoDisplayPolicy};
  const markdown::MarkdownColors colors;
  std::size_t i = 0;
  for (auto _ : state) {
    // Dereferenced without a check because make_calls puts a Tool into each part.
    const auto& tool = *calls[i].part.get<TimelinePart::Tool>();
    ToolPresentation p = presentation::present_tool_call(tool.call_id, tool.name, tool.state, options, colors);
    benchmark::DoNotOptimize(p.title.data());
    // Wraps round, so the time is an average over calls of many sizes. A run of fewer than 10,000
    // iterations covers only the first calls.
    if (++i == calls.size()) i = 0;
  }
  state.SetLabel(kind);
}
// DenseRange includes its upper end, hence the - 1.
BENCHMARK(BM_build)->DenseRange(0, kKindCount - 1)->Unit(benchmark::kMicrosecond);

void BM_message_200(benchmark::State& state) {
  std::vector<Call> calls;
  for (int k = 0; k < kKindCount; ++k) {
    // Rounded up so that there are enough calls to cut down: 200 / 19 + 1 is 11 per kind, 209 in
    // all, and the resize below drops nine. Without the + 1 there would be 190, and resize would
    // add ten empty calls that hold no Tool to dereference.
    auto some = make_calls(kKinds[k], 200 / kKindCount + 1, 100 + static_cast<unsigned>(k));
    for (auto& c : some) calls.push_back(std::move(c));
  }
  // Mixes the kinds before the cut, so the nine dropped calls are not all of the last kind. The
  // fixed seed gives the same order on each run with the same standard library.
  std::shuffle(calls.begin(), calls.end(), std::mt19937(3));
  calls.resize(200);
  const PresentationOptions options{std::string("/home/u/proj"), false, 1};
  const markdown::MarkdownColors colors;
  for (auto _ : state) {
    // Created inside the loop, so allocating and freeing the 200 presentations is part of the
    // measured time.
    std::vector<ToolPresentation> built;
    built.reserve(calls.size());
    for (const auto& c : calls) {
      const auto& tool = *c.part.get<TimelinePart::Tool>();
      built.push_back(presentation::present_tool_call(tool.call_id, tool.name, tool.state, options, colors));
      presentation::apply_display_policy(built.back(), c.part, options);
    }
    benchmark::DoNotOptimize(built.data());
  }
}
BENCHMARK(BM_message_200)->Unit(benchmark::kMillisecond);

std::string reasoning_text(bool paragraphs, std::size_t size) {
  Generator g(11);
  std::string text;
  int n = 0;
  while (text.size() < size) {
    // `n` counts words, and only in paragraph mode, because the && stops before the increment
    // otherwise. The 40th word is preceded by the heading "Step 1", the 80th by "Step 2", and a
    // line break follows each 13th word. One-line mode has no line break at all.
    if (paragraphs && ++n % 40 == 0) text += "\n\n**Step " + std::to_string(n / 40) + "**\n\n";
    text += g.word() + " ";
    if (paragraphs && n % 13 == 0) text += "\n";
  }
  // Cuts to the exact size, possibly within a word or heading. The text is plain ASCII, so no
  // character can be split.
  text.resize(size);
  return text;
}

// Rebuilds from `from` to `to` bytes in 100-byte steps, starting from a
// fresh build at `from`; the mean µs per rebuild.
double stream_tenth(const std::string& text, std::size_t from, std::size_t to, bool open) {
  const markdown::MarkdownColors colors;
  const std::optional<policy::ReasoningTime> running = policy::ReasoningTime{0, std::nullopt};
  // The first build has no predecessor and is not timed. From 0 it starts with empty text; for the
  // last tenth it stands in for the rebuilds that would have led there.
  auto previous = std::make_unique<ToolPresentation>(
      presentation::present_reasoning(0, std::string_view(text).substr(0, from), running, nullptr, colors));
  // Fills the cells before the clock starts, so that the first timed step grows from filled cells
  // as the later ones do.
  if (open) presentation::presentation_blocks_cell_init(*previous, colors);
  double total = 0;
  std::size_t steps = 0;
  // Only whole steps of 100 are taken: from 0 to 104,857 there are 1,048 rebuilds, and the last 57
  // bytes are left out. A range shorter than 100 gives no step, and the function returns 0.
  for (std::size_t n = from + 100; n <= to; n += 100, ++steps) {
    const auto t0 = std::chrono::steady_clock::now();
    // Hands the previous presentation over, so `previous` must not be read again until it is
    // replaced below. That replacement comes after the time is added and is not counted.
    auto next = std::make_unique<ToolPresentation>(
        presentation::present_reasoning(0, std::string_view(text).substr(0, n), running, std::move(previous), colors));
    if (open) presentation::presentation_blocks_cell_init(*next, colors);
    total += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    previous = std::move(next);
  }
  return steps ? total / static_cast<double>(steps) : 0.0;
}

void BM_reasoning_stream(benchmark::State& state) {
  const bool paragraphs = state.range(0) == 0;
  const bool open = state.range(1) == 1;
  const std::size_t size = 1 << 20;
  const std::string text = reasoning_text(paragraphs, size);
  double first = 0, last = 0;
  for (auto _ : state) {
    first = stream_tenth(text, 0, size / 10, open);
    // Both tenths have the same number of steps, so the two means compare directly. If each
    // rebuild went through the whole text, the mean lengths would be about 5 and 95 percent of the
    // size and the ratio near 19; a ratio near 1 means the cost follows the added bytes.
    last = stream_tenth(text, size - size / 10, size, open);
  }
  state.counters["first_tenth_us"] = first;
  state.counters["last_tenth_us"] = last;
  state.counters["ratio"] = first > 0 ? last / first : 0;
  state.SetLabel(std::string(paragraphs ? "paragraphs" : "one line") + (open ? ", open" : ", closed"));
}
// One iteration is enough because each tenth already averages over a thousand rebuilds. The
// benchmark's own time also includes the untimed fresh builds, so the counters are the figures to
// read.
BENCHMARK(BM_reasoning_stream)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

void BM_tool_input_stream(benchmark::State& state) {
  const std::size_t size = 1 << 20;
  Generator g(5);
  // The content is escaped JSON, with a backslash and an n between words. The closing quote and
  // brace come last, so each prefix but the full text is unfinished JSON, as a streaming input is.
  std::string raw = R"({"path":"/home/u/proj/src/big.txt","content":")";
  while (raw.size() < size) raw += g.word() + "\\n";
  raw += "\"}";
  const PresentationOptions options;
  const markdown::MarkdownColors colors;
  double total = 0;
  std::size_t steps = 0;
  for (auto _ : state) {
    total = 0;
    steps = 0;
    ToolPartState s;
    s.status = "streaming";
    s.metadata = k7_json::JsonValue::object({});
    // The + 99 lets a last, shorter step reach the end: with 250 bytes n takes 100, 200 and 300,
    // and the last is clipped to 250. With exactly 200 bytes it stops at 200, so the full text is
    // built once in either case.
    for (std::size_t n = 100; n <= raw.size() + 99; n += 100, ++steps) {
      // The input is a JSON string holding the raw text so far, not an object. It is made before
      // the clock starts, so only present_tool_call is timed. Unlike the reasoning stream, no
      // earlier presentation is passed in.
      s.input = k7_json::JsonValue::of_string(std::string_view(raw).substr(0, std::min(n, raw.size())));
      const auto t0 = std::chrono::steady_clock::now();
      ToolPresentation p = presentation::present_tool_call("w", "write", s, options, colors);
      total += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
      benchmark::DoNotOptimize(p.title.data());
    }
  }
  // Total and steps are reset in each iteration, so the counters describe the last one: about
  // 10,486 rebuilds for 1 MB.
  state.counters["rebuilds"] = static_cast<double>(steps);
  state.counters["us_per_rebuild"] = steps ? total / static_cast<double>(steps) : 0;
}
BENCHMARK(BM_tool_input_stream)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_reasoning_heading(benchmark::State& state) {
  // Headings in bold exist only in the paragraph text; the other argument gives 1 MB without a
  // single line break.
  const std::string text = reasoning_text(state.range(0) == 0, 1 << 20);
  for (auto _ : state) benchmark::DoNotOptimize(policy::reasoning_heading(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.SetLabel(state.range(0) == 0 ? "paragraphs" : "one line");
}
BENCHMARK(BM_reasoning_heading)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_clean_console_text(benchmark::State& state) {
  Generator g(9);
  std::string text;
  while (text.size() < (1u << 20)) text += g.output(true);
  for (auto _ : state) benchmark::DoNotOptimize(policy::clean_console_text(text));
  // Uses the real length, since the last piece of output can carry the text up to about 20 KB past
  // 1 MB.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_clean_console_text)->Unit(benchmark::kMillisecond);

// --- drawing -------------------------------------------------------------------

void BM_draw(benchmark::State& state) {
  const bool reasoning = state.range(0) == kKindCount;
  const bool open = state.range(1) == 1;
  k7_gui::HeadlessDriver d({.size = {696, 900}});
  fonts::install_fonts(d.gui());
  // Installed ahead of the first frame because the presentations below are built with
  // palette_markdown_colors.
  widgets::install_default_palette(d.gui());
  d.gui().style().animation_time = 0.0f;
  const markdown::MarkdownColors colors = presentation::palette_markdown_colors();
  std::vector<ToolPresentation> shown;
  if (reasoning) {
    const std::string text = reasoning_text(true, 4000);
    // The 100 presentations share one text of 4,000 bytes and differ in their identifier.
    for (int i = 0; i < 100; ++i)
      shown.push_back(presentation::present_reasoning(static_cast<std::uint64_t>(i), text,
                                                      policy::ReasoningTime{0, 5000}, nullptr, colors));
  } else {
    const PresentationOptions options{std::string("/home/u/proj"), false, policy::kNoDisplayPolicy};
    for (const auto& c : make_calls(kKinds[state.range(0)], 100, 21 + static_cast<unsigned>(state.range(0)))) {
      const auto& tool = *c.part.get<TimelinePart::Tool>();
      shown.push_back(presentation::present_tool_call(tool.call_id, tool.name, tool.state, options, colors));
    }
  }
  // Sets both levels, the presentation and each file change inside it, whatever the build chose.
  // Otherwise an "open" run could leave file changes closed and a "closed" run could start with
  // some open.
  for (ToolPresentation& p : shown) {
    p.initially_open = open;
    for (auto& change : p.file_changes) change.initially_open = open;
  }
  auto layout = [&](k7_gui::GuiContext& ctx) {
    widgets::install_default_palette(ctx);
    k7_gui::fullscreen_window("timeline", [&] {
      k7_gui::Region region = k7_gui::current_region(ctx);
      widgets::ScrollAreaOptions area_options;
      // As high as the 900 of the headless window.
      area_options.max_size = 900;
      widgets::scroll_area(region, "timeline", area_options, [&](k7_gui::Region& inner) {
        for (std::size_t i = 0; i < shown.size(); ++i) presentation::show_presentation_body(shown[i], inner, i);
      });
    });
  };
  for (int i = 0; i < 4; ++i) d.frame(layout);  // warm: cells filled, texts laid out
  for (auto _ : state) {
    // Moves the clock on by a sixtieth of a second, so the frames follow each other as at 60 per
    // second and do not share one instant.
    d.advance(1.0 / 60);
    benchmark::DoNotOptimize(d.frame(layout).passes);
  }
  // The test for reasoning also guards the table: its index is one past the end of kKinds and must
  // not be looked up.
  state.SetLabel(std::string(reasoning ? "reasoning" : kKinds[state.range(0)]) + (open ? ", open" : ", closed"));
}
// The dense range includes kKindCount here, unlike in BM_build, to add the reasoning case: 20
// indexes, each open and closed, make 40 runs.
BENCHMARK(BM_draw)->ArgsProduct({benchmark::CreateDenseRange(0, kKindCount, 1), {1, 0}})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
