// timeline_bench: the timeline host's frames, streaming, selection and the
// row-height tree, headless (CPU, no GL).
//
// The corpus is 10,000 seeded messages in a 696 x 1,000 viewport: 40 % user
// texts, 40 % answers of 0.5-8 KB with code, tables and lists, 20 % with tool
// calls and reasoning.
//
//   BM_warm_frame/P         frames at scroll position P of 20, after a warm-up
//                           there; counters: documents built and rows laid out
//                           per frame (goal: < 4 ms, 0 documents)
//   BM_scroll_viewport      one viewport further per frame; documents per frame
//   BM_cold_jump            a jump to an unvisited middle position, frames until
//                           heights settle
//   BM_stream               a 100 KB answer grown 10 bytes per frame while
//                           following; counters: documents per frame, first and
//                           last tenth's frame ms (thread CPU) and their ratio (goal: 1
//                           document per frame, ratio <= 1.5), re-parsed bytes
//   BM_drag_selection/0,1   a selection from row 0 to row 9,999 as a drag frame
//                           checks it; counter: selection texts built (1: a tool
//                           message in the middle)
//   BM_copy_messages        selected_text over 1,000 messages
//   BM_tree_row_at_offset/N, BM_tree_set_height/N, BM_tree_append/N,
//   BM_tree_prepend50/N     the Fenwick tree at N rows
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "client/k7_json/json.hpp"
#include "testing/timeline_host/timeline_host.hpp"
#include "timeline/document/timeline.hpp"

namespace {

using document::Timeline;
using document::TimelineMessage;
using policy::TimelinePart;

// The height is also the scroll step of BM_scroll_viewport.
constexpr k7_gui::Vec2 kViewport{696.0f + timeline_host::kColumnInset, 1000.0f};

// Every choice draws from the one generator, so the text depends on the seed and on the sequence
// of draws. An added or removed draw changes everything generated after it, and with it the
// figures of the benchmarks.
struct Words {
  std::mt19937 rng;
  std::string word() {
    static const char* words[] = {"the", "timeline", "keeps", "rows", "steady", "while", "answers", "grow",
                                  "and", "tables", "render", "quickly", "with", "links", "code", "lists"};
    return words[rng() % std::size(words)];
  }
  std::string sentence() {
    std::string s = word();
    // Adds 6 to 15 words to the first, so a sentence has 7 to 16: a draw of 3 starts i at 9 and
    // gives 10 words.
    for (int i = 6 + static_cast<int>(rng() % 10); i > 0; --i) s += " " + word();
    return s + ". ";
  }
  // Appends whole blocks until the size is reached, so no code fence or table is cut off and the
  // result can run past the size by part of a block. A size of 0 gives an empty string.
  std::string answer(std::size_t size) {
    std::string out;
    while (out.size() < size) {
      switch (rng() % 6) {
        case 0: out += "## " + word() + " " + word() + "\n\n"; break;
        case 1:
          for (int i = 0; i < 3; ++i) out += "- " + sentence() + "\n";
          out += "\n";
          break;
        case 2: out += "```python\nfor x in xs[1:]:\n    total += x\nprint(total)\n```\n\n"; break;
        case 3: out += "| name | value |\n|---|---:|\n| " + word() + " | 1 |\n| " + word() + " | 2 |\n\n"; break;
        // Takes draws 4 and 5, so about a third of the blocks are plain paragraphs.
        default: out += sentence() + sentence() + sentence() + "\n\n";
      }
    }
    return out;
  }
  // One input object with command, filePath and pattern serves all four tool names. The parse
  // results are dereferenced unchecked, so the literals must stay valid JSON.
  TimelinePart tool() {
    static const char* names[] = {"bash", "read", "edit", "grep"};
    policy::ToolPartState s;
    s.status = "completed";
    s.input = *k7_json::parse_json(R"({"command":"ls -la","filePath":"/p/src/main.rs","pattern":"fn "})");
    s.metadata = *k7_json::parse_json(R"({"output":"a\nb\nc"})");
    s.output = "a\nb\nc";
    s.content = {std::string("a\nb\nc")};
    return TimelinePart::Tool{"call_" + std::to_string(rng()), names[rng() % 4], std::move(s)};
  }
};

std::vector<TimelineMessage> make_corpus(std::size_t count, std::uint32_t seed = 22) {
  Words w{std::mt19937(seed)};
  std::vector<TimelineMessage> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::string id = "msg_" + std::to_string(i);
    // Draws 0 to 3 give a plain user text, 4 to 7 an answer and 8 or 9 a message with reasoning
    // and tools: the 40/40/20 split, met on average and not exactly.
    const unsigned kind = w.rng() % 10;
    if (kind < 4) {
      out.emplace_back(TimelineMessage::Plain{id, w.sentence() + w.sentence()});
    } else if (kind < 8) {
      // The target size is 512 to 8,191 bytes, since the remainder is at most 7,679.
      out.emplace_back(TimelineMessage::Parts{id, {TimelinePart::Text{w.answer(512 + w.rng() % (8192 - 512))}}});
    } else {
      out.emplace_back(TimelineMessage::Parts{
          id,
          {TimelinePart::Reasoning{policy::ReasoningTime{0, 2000}, w.sentence() + "\n\n" + w.sentence()},
           TimelinePart::Text{w.answer(300)}, w.tool(), w.tool(), TimelinePart::Text{w.answer(600)}}});
    }
  }
  return out;
}

// Built on the first call and shared from then on. Hosted takes its messages by value, so each
// benchmark works on its own copy and leaves this one unchanged.
const std::vector<TimelineMessage>& corpus() {
  static const std::vector<TimelineMessage> c = make_corpus(10000);
  return c;
}

// The member order matters: h is constructed from t, so t must be declared first. Changes made to
// t, such as a new scroll offset, show in the next frame of h.
struct Hosted {
  Timeline t;
  timeline_host::HeadlessTimeline h;
  explicit Hosted(std::vector<TimelineMessage> messages) : t(std::move(messages)), h(t, kViewport) {}
  void show_at(double offset) {
    t.scroll_to_end(static_cast<float>(offset), false);
    h.settle();
  }
};

void BM_warm_frame(benchmark::State& state) {
  // Static, so the 20 positions and any repeated runs share one timeline, and row heights measured
  // at one position carry over to the next. The position is therefore computed from the current
  // total height each time.
  static Hosted hosted(corpus());
  const double position = hosted.t.total_height * static_cast<double>(state.range(0)) / 20.0;
  hosted.show_at(position);
  hosted.show_at(position);  // heights settled: the offset now names the same content
  // Taken after the warm-up, so docs_per_frame covers only documents built by the timed frames.
  const std::uint64_t built = hosted.t.documents_built;
  std::size_t rows = 0, blocks = 0;
  for (auto _ : state) {
    hosted.h.frame();
    rows += hosted.h.last().rows_laid_out;
    blocks += hosted.h.last().blocks_drawn;
  }
  const double frames = static_cast<double>(state.iterations());
  state.counters["docs_per_frame"] = static_cast<double>(hosted.t.documents_built - built) / frames;
  state.counters["rows_per_frame"] = static_cast<double>(rows) / frames;
  state.counters["blocks_per_frame"] = static_cast<double>(blocks) / frames;
}
BENCHMARK(BM_warm_frame)->DenseRange(0, 19)->Unit(benchmark::kMillisecond);

void BM_scroll_viewport(benchmark::State& state) {
  static Hosted hosted(corpus());
  hosted.show_at(0);
  const std::uint64_t built = hosted.t.documents_built;
  for (auto _ : state) {
    float next = hosted.t.scroll_offset + kViewport.y;
    // Returns to the top once less than a full step would remain: with a total of 10,000 and a
    // viewport of 1,000, the step from 8,000 to 9,000 becomes 0.
    if (next >= hosted.t.total_height - kViewport.y) next = 0;
    hosted.t.scroll_offset = next;
    hosted.h.frame();
  }
  state.counters["docs_per_frame"] =
      static_cast<double>(hosted.t.documents_built - built) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_scroll_viewport)->Unit(benchmark::kMillisecond);

void BM_cold_jump(benchmark::State& state) {
  static Hosted hosted(corpus());
  std::size_t row = 4999;
  std::uint64_t frames = 0;
  const std::uint64_t built = hosted.t.documents_built;
  for (auto _ : state) {
    // 997 has no common factor with the 10,000 rows, so a run reaches every row before one
    // repeats: 5996, 6993, 7990 and so on.
    row = (row + 997) % hosted.t.size();
    hosted.t.scroll_to_end(static_cast<float>(hosted.t.prefix_height(row)), false);
    hosted.h.frame();
    ++frames;
    // At most 16 further frames, so a jump counts 1 to 17 and the loop ends even if the host goes
    // on asking for frames.
    for (int i = 0; i < 16 && hosted.h.last().wants_frame; ++i) {
      hosted.h.frame();
      ++frames;
    }
  }
  const double jumps = static_cast<double>(state.iterations());
  state.counters["frames_per_jump"] = static_cast<double>(frames) / jumps;
  state.counters["docs_per_jump"] = static_cast<double>(hosted.t.documents_built - built) / jumps;
}
BENCHMARK(BM_cold_jump)->Unit(benchmark::kMillisecond);

// CPU time of the calling thread in milliseconds: a frame of 0.1-0.3 ms
// timed by the wall clock on a loaded machine includes waits for a core,
// which swing the ratio of two tenths far more than the work does.
double stream_thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

void BM_stream(benchmark::State& state) {
  Words w{std::mt19937(5)};
  const std::string answer = w.answer(100 * 1024);
  for (auto _ : state) {
    // Streaming grows the last message, so each iteration starts from a new timeline: 200 messages
    // of history and one with an empty text part, which the deltas extend by id and part index 0.
    std::vector<TimelineMessage> messages = make_corpus(200, 9);
    messages.emplace_back(TimelineMessage::Parts{"streamed", {TimelinePart::Text{""}}});
    Hosted hosted(std::move(messages));
    hosted.t.follow_latest();
    hosted.h.settle();
    const std::uint64_t built = hosted.t.documents_built;
    std::vector<double> ms;
    std::uint64_t reparsed = 0;
    // The answer has at least 102,400 bytes, so there are at least 10,240 frames. The generated
    // text is ASCII, so a cut every 10 bytes cannot split a character.
    for (std::size_t pos = 0; pos < answer.size(); pos += 10) {
      // Looks up the last restart point before the delta arrives and before the clock starts. With
      // no cached document or no restart points, from stays 0 and the whole text counts as parsed
      // again.
      std::uint64_t from = 0;
      if (const auto* d = hosted.t.cached_document("streamed"); d && !d->part_spans[0].restart_points.empty())
        from = d->part_spans[0].restart_points.back().offset;
      const double start = stream_thread_cpu_ms();
      hosted.t.append_part_delta("streamed", 0, std::string_view(answer).substr(pos, 10));
      hosted.h.frame();
      ms.push_back(stream_thread_cpu_ms() - start);
      // Derived from the restart point, not measured: the bytes from there to the new end. With
      // pos 1,000 and a restart point at 900 this adds 1,010 - 900 = 110. The std::min handles a
      // last delta shorter than 10 bytes.
      reparsed += std::min(answer.size(), pos + 10) - from;
    }
    // At least 1,024 frames in each tenth, so the divisions below are never by zero. Comparing the
    // two ends shows whether a frame gets dearer as the answer grows.
    const std::size_t tenth = ms.size() / 10;
    double first = 0, last = 0;
    for (std::size_t i = 0; i < tenth; ++i) {
      first += ms[i];
      last += ms[ms.size() - tenth + i];
    }
    state.counters["frames"] = static_cast<double>(ms.size());
    state.counters["docs_per_frame"] =
        static_cast<double>(hosted.t.documents_built - built) / static_cast<double>(ms.size());
    state.counters["first_tenth_ms"] = first / static_cast<double>(tenth);
    state.counters["last_tenth_ms"] = last / static_cast<double>(tenth);
    state.counters["last_over_first"] = last / first;
    state.counters["reparsed_per_frame"] = static_cast<double>(reparsed) / static_cast<double>(ms.size());
  }
}
BENCHMARK(BM_stream)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_drag_selection(benchmark::State& state) {
  // Text-only rows, with one tool message in the middle for /1.
  std::vector<TimelineMessage> messages;
  Words w{std::mt19937(3)};
  for (int i = 0; i < 10000; ++i)
    messages.emplace_back(TimelineMessage::Parts{"m" + std::to_string(i), {TimelinePart::Text{w.sentence()}}});
  if (state.range(0) == 1)
    messages[5000] = TimelineMessage::Parts{"m5000", {TimelinePart::Text{w.sentence()}, w.tool()}};
  std::uint64_t built = 0;
  for (auto _ : state) {
    // A new timeline for each iteration, so no selection text kept by an earlier one can hide the
    // cost. Its construction is part of the measured time.
    Timeline t(messages);
    const std::uint64_t before = document::selection_texts_built();
    const document::SelectionPoint anchor{"m0", 0};
    const document::SelectionPoint focus{"m9999", 3};
    t.selection = document::TimelineSelection{anchor, focus};
    // When the two ends give no range, the focus is moved to the point clamp_focus returns, if
    // there is one, and the range is asked for again below.
    if (!t.selection_range())
      if (auto clamped = t.clamp_focus(anchor, focus)) t.selection->focus = *clamped;
    benchmark::DoNotOptimize(t.selection_range());
    built += document::selection_texts_built() - before;
  }
  state.counters["selection_texts_built"] = static_cast<double>(built) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_drag_selection)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_copy_messages(benchmark::State& state) {
  std::vector<TimelineMessage> messages;
  Words w{std::mt19937(4)};
  for (int i = 0; i < 1000; ++i)
    messages.emplace_back(TimelineMessage::Parts{"m" + std::to_string(i), {TimelinePart::Text{w.answer(1500)}}});
  Timeline t(std::move(messages));
  // Set once before the loop, so the iterations time selected_text alone. The selection runs from
  // the start of the first message to offset 10 in the last.
  t.selection = document::TimelineSelection{{"m0", 0}, {"m999", 10}};
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string text = t.selected_text();
    // Overwritten, not added up: copied_bytes is the size of one copy.
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["copied_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_copy_messages)->Unit(benchmark::kMillisecond);

// The id number equals the index, which BM_tree_append relies on to continue an existing timeline
// with ids it does not hold yet.
std::vector<TimelineMessage> plain_rows(std::size_t n) {
  std::vector<TimelineMessage> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.emplace_back(TimelineMessage::Plain{"r" + std::to_string(i), "x"});
  return out;
}

void BM_tree_row_at_offset(benchmark::State& state) {
  Timeline t(plain_rows(static_cast<std::size_t>(state.range(0))));
  std::mt19937 rng(1);
  // Heights of 20 to 419 make the offsets uneven, so a row cannot be found by a simple division.
  for (std::size_t i = 0; i < t.size(); ++i) t.set_row_height(i, static_cast<float>(20 + rng() % 400));
  double y = 0;
  for (auto _ : state) {
    y += 7919.0;
    // One subtraction is enough: 10,000 rows of at least 20 add up to 200,000 or more, far above
    // the step of 7,919.
    if (y > t.total_height) y -= t.total_height;
    benchmark::DoNotOptimize(t.row_at_offset(y));
  }
}
BENCHMARK(BM_tree_row_at_offset)->Arg(10000)->Arg(100000);

void BM_tree_set_height(benchmark::State& state) {
  Timeline t(plain_rows(static_cast<std::size_t>(state.range(0))));
  std::size_t i = 0;
  float h = 100;
  for (auto _ : state) {
    // 7,919 is prime and divides neither row count, so the updates jump around the tree and reach
    // every row before returning to one.
    i = (i + 7919) % t.size();
    // Cycles through the 202 values from 100 to 301. A row comes round again after 10,000 calls,
    // 102 places further in this cycle, so it gets a different height and the update is a real
    // change.
    h = h > 300 ? 100 : h + 1;
    t.set_row_height(i, h);
  }
}
BENCHMARK(BM_tree_set_height)->Arg(10000)->Arg(100000);

void BM_tree_append(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  // The first n entries repeat the ids already in the timeline and are skipped: next starts at n,
  // so each upsert brings an unknown id and appends.
  std::vector<TimelineMessage> extra = plain_rows(n + 4096);
  auto t = std::make_unique<Timeline>(plain_rows(n));
  std::size_t next = n;
  for (auto _ : state) {
    // After 4,096 appends the timeline is rebuilt with the clock stopped, which keeps its size
    // between n and n + 4,096 however many iterations run.
    if (next == extra.size()) {
      state.PauseTiming();
      t = std::make_unique<Timeline>(plain_rows(n));
      next = n;
      state.ResumeTiming();
    }
    t->upsert_message(std::move(extra[next]), true);
    // The upsert may have emptied this slot, so it is filled again for the next round after a
    // rebuild. This small cost is inside the measured time.
    extra[next] = TimelineMessage::Plain{"r" + std::to_string(next), "x"};
    ++next;
  }
}
BENCHMARK(BM_tree_append)->Arg(10000)->Arg(100000);

void BM_tree_prepend50(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  int page = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto t = std::make_unique<Timeline>(plain_rows(n));
    std::vector<TimelineMessage> older;
    // The "p" prefix keeps the new ids apart from the "r" ids of the rows, and page runs on across
    // iterations, so the 50 messages of a batch are all distinct.
    for (int i = 0; i < 50; ++i) older.emplace_back(TimelineMessage::Plain{"p" + std::to_string(page++), "x"});
    state.ResumeTiming();
    t->prepend_messages(std::move(older));
    state.PauseTiming();
    // Frees the n rows while the clock is stopped, so the time covers prepend_messages and not the
    // destructor.
    t.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_tree_prepend50)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
