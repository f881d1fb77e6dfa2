// Groups, reasoning, the display policy of presentations, the grouped row's
// text and heap sizes.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "timeline/policy/display_policy.hpp"
#include "timeline/policy/tests/part_fixtures.hpp"
#include "timeline/policy/text_cleaning.hpp"
#include "timeline/presentation/model/presentation.hpp"

namespace presentation {
namespace {

using policy::ReasoningTime;
using policy::testing::tool_part;
using policy::testing::tool_state;

const markdown::MarkdownColors kDefaultColors{};

// One streaming or running call makes the whole group running, wherever it stands in the list.
// Otherwise the group is completed, even when its calls failed or carry an unknown status, so a
// failure has to be read from the calls themselves.
TEST(presentation_group, StatusAndFlags) {
  struct Row {
    std::vector<const char*> statuses;
    const char* status;
  };
  const Row rows[] = {
      {{"completed", "completed", "streaming"}, "running"},
      {{"running", "completed"}, "running"},
      {{"completed", "error", "completed"}, "completed"},
      {{"error"}, "completed"},
      {{"weird"}, "completed"},
  };
  for (const Row& r : rows) {
    std::vector<TimelinePart> parts;
    for (const char* s : r.statuses) {
      ToolPartState state = tool_state(s, R"({"path":"/p/a.txt"})");
      if (std::string_view(s) == "error") state.error = "Error: boom";
      // Each call carries an error diagnostic for its own path, which makes the empty diagnostics
      // list checked below a property of the group and not of missing data.
      state.metadata = policy::testing::json(
          R"({"diagnostics":{"/p/a.txt":[{"severity":1,"range":{"start":{"line":0,"character":0}},"message":"m"}]}})");
      // Ids run c0, c1 and so on in call order. The group takes the id of its first call.
      parts.push_back(tool_part("edit", state, "c" + std::to_string(parts.size())));
    }
    // Collected in a second loop because growing parts may move its elements and leave earlier
    // pointers dangling.
    std::vector<const TimelinePart::Tool*> calls;
    for (const auto& part : parts) calls.push_back(part.get<TimelinePart::Tool>());
    PresentationOptions options;
    options.display_preset = 1;
    const ToolPresentation p = present_tool_group(calls, options, kDefaultColors);
    EXPECT_EQ(p.status, r.status);
    EXPECT_TRUE(p.is_group);
    EXPECT_EQ(p.id, "c0");
    EXPECT_TRUE(p.diagnostics.empty());
    EXPECT_TRUE(p.file_changes.empty());
    // The group applies the display policy itself: an edit starts open under preset 1.
    EXPECT_TRUE(p.initially_open);
  }
  // Without calls there is no first call to take an id from, and the result is not marked as a
  // group.
  EXPECT_FALSE(present_tool_group({}, {}, kDefaultColors).is_group);
}

// The subtitle depends on the timing. With an end time it is the duration, rounded to whole
// seconds and split into minutes from 60 seconds up: 125000 ms is 125 s, shown as 2m 5s. Without
// an end time the part is still running and shows the heading found in its text. Without any
// timing it counts as completed and the subtitle stays empty.
TEST(presentation_reasoning, DurationsAndTitles) {
  struct Row {
    std::optional<ReasoningTime> timing;
    const char* title;
    const char* status;
    const char* subtitle;
  };
  // The largest end time checks that rounding does not overflow: 18446744073709551615 ms rounds to
  // 18446744073709552 s, which is 307445734561825 minutes and 52 seconds. An end before the start
  // gives 0s instead of wrapping around.
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  const Row rows[] = {
      {ReasoningTime{1000, 2499}, "Thought", "completed", "1s"},
      {ReasoningTime{1000, 2500}, "Thought", "completed", "2s"},  // half away from zero
      {ReasoningTime{1000, 61000}, "Thought", "completed", "1m 0s"},
      {ReasoningTime{0, 125000}, "Thought", "completed", "2m 5s"},
      {ReasoningTime{0, 45000}, "Thought", "completed", "45s"},
      {ReasoningTime{5000, 1000}, "Thought", "completed", "0s"},
      {ReasoningTime{0, 499}, "Thought", "completed", "0s"},
      {ReasoningTime{0, max}, "Thought", "completed", "307445734561825m 52s"},
      {std::nullopt, "Thought", "completed", ""},
      {ReasoningTime{0, std::nullopt}, "Thinking", "running", "Plan"},
  };
  for (const Row& r : rows) {
    // The first argument is the index that ends up in the id, here reasoning-3.
    const ToolPresentation p = present_reasoning(3, "## Plan\ntext", r.timing, nullptr, kDefaultColors);
    EXPECT_EQ(p.title, r.title);
    EXPECT_EQ(p.status, r.status);
    EXPECT_EQ(p.subtitle, r.subtitle);
    EXPECT_EQ(p.id, "reasoning-3");
    EXPECT_EQ(p.part_type, "reasoning");
    EXPECT_EQ(p.kind, "reasoning");
    EXPECT_EQ(p.body_text, "## Plan\ntext");
    EXPECT_TRUE(p.has_details);
    EXPECT_FALSE(p.hidden);
  }
}

TEST(presentation_reasoning, KeepsThePreviousSubtitleWhileStreaming) {
  const std::optional<ReasoningTime> running = ReasoningTime{0, std::nullopt};
  // First build without a heading: empty subtitle.
  ToolPresentation first = present_reasoning(0, "no heading yet", running, nullptr, kDefaultColors);
  EXPECT_EQ(first.subtitle, "");
  // A heading appears, then text without one follows.
  auto second = std::make_unique<ToolPresentation>(present_reasoning(0, "**Plan**\n", running, nullptr, kDefaultColors));
  EXPECT_EQ(second->subtitle, "Plan");
  // The text is 9009 bytes long, so the last 4096 start at offset 4913, far behind the heading
  // line that ends at offset 8. The search finds no heading there, and the subtitle can only come
  // from the previous presentation.
  const std::string long_text = "**Plan**\n" + std::string(9000, 'x');
  ToolPresentation third = present_reasoning(0, long_text, running, std::move(second), kDefaultColors);
  EXPECT_EQ(third.subtitle, "Plan");  // not in the tail: kept
  // A completed previous presentation is not an update of a streaming part.
  auto done = std::make_unique<ToolPresentation>(present_reasoning(0, "**Old**", std::nullopt, nullptr, kDefaultColors));
  done->subtitle = "Old";
  // With a completed predecessor the old subtitle is not taken over, and the heading is found in
  // the text although it lies before the tail.
  EXPECT_EQ(present_reasoning(0, long_text, running, std::move(done), kDefaultColors).subtitle, "Plan");
}

// Blank includes Unicode space such as U+3000. A finished blank part is hidden altogether, while a
// running one stays visible because text may still arrive; neither has details to open.
TEST(presentation_reasoning, BlankTexts) {
  EXPECT_TRUE(present_reasoning(0, " \n\u3000", std::nullopt, nullptr, kDefaultColors).hidden);
  EXPECT_FALSE(present_reasoning(0, " \n\u3000", std::nullopt, nullptr, kDefaultColors).has_details);
  const ToolPresentation running = present_reasoning(0, " ", ReasoningTime{0, std::nullopt}, nullptr, kDefaultColors);
  EXPECT_FALSE(running.hidden);
  EXPECT_FALSE(running.has_details);
}

TEST(presentation_reasoning, BlocksGrowFromThePreviousCaches) {
  const std::optional<ReasoningTime> running = ReasoningTime{0, std::nullopt};
  // The previous presentation is passed by unique_ptr and given up by the caller, so that its text
  // and caches can be reused. After the move it must not be read again.
  auto previous = std::make_unique<ToolPresentation>(present_reasoning(0, "One.\n\nTwo", running, nullptr, kDefaultColors));
  // Not drawn yet: no caches, so none are handed on.
  ToolPresentation undrawn = present_reasoning(0, "One.\n\nTwo more", running, std::move(previous), kDefaultColors);
  EXPECT_FALSE(undrawn.body_blocks.filled());

  auto drawn = std::make_unique<ToolPresentation>(std::move(undrawn));
  // Stands in for drawing: this call fills the blocks and, with them, the restart points from
  // which the next build can grow.
  presentation_blocks_cell_init(*drawn, kDefaultColors);
  ASSERT_TRUE(drawn->body_restarts.filled());
  const std::string grown = "One.\n\nTwo more\n\n## Three\n\n- four";
  ToolPresentation next = present_reasoning(0, grown, running, std::move(drawn), kDefaultColors);
  // Filled by present_reasoning itself, before any cell init call on next. Both the blocks and the
  // restart points must equal those of a whole parse, since the following build grows from them in
  // turn.
  ASSERT_TRUE(next.body_blocks.filled());
  ASSERT_TRUE(next.body_restarts.filled());
  const markdown::MarkdownBlocks fresh = markdown::markdown_to_blocks(grown, true, true, kDefaultColors);
  EXPECT_EQ(*next.body_blocks.get(), fresh.blocks);
  EXPECT_EQ(*next.body_restarts.get(), fresh.restarts);
  EXPECT_EQ(next.subtitle, "Three");

  // A text that does not extend the previous one (an edited middle) gets no
  // caches: blocks grown from the old ones would show the old middle.
  auto edited = std::make_unique<ToolPresentation>(std::move(next));
  // This text is two bytes longer than the previous one, so comparing lengths would take it for an
  // extension. The old text has to be an actual prefix of the new one.
  ToolPresentation changed = present_reasoning(0, "Zero.\n\nTwo more\n\n## Three\n\n- four!", running,
                                               std::move(edited), kDefaultColors);
  EXPECT_FALSE(changed.body_blocks.filled());
  EXPECT_EQ(changed.body_text, "Zero.\n\nTwo more\n\n## Three\n\n- four!");
  // With the cell empty, this takes the ordinary path and parses the new text whole.
  presentation_blocks_cell_init(changed, kDefaultColors);
  EXPECT_EQ(*changed.body_blocks.get(),
            markdown::markdown_to_blocks(changed.body_text, true, true, kDefaultColors).blocks);
  // A shorter text is copied whole.
  auto longer = std::make_unique<ToolPresentation>(std::move(changed));
  EXPECT_EQ(present_reasoning(0, "Zero", running, std::move(longer), kDefaultColors).body_text, "Zero");
}

// A reasoning text streamed in random pieces, plain words mostly and now
// and then something markup may begin with, drawn after every piece: the
// blocks always equal a whole parse, and an open line that only gains plain
// words is extended rather than parsed (the restart point's line is not
// parsed again).
TEST(presentation_reasoning, OpenLineExtendedByPlainWordsEqualsAWholeParse) {
  // The first ten pieces are the plain ones, and the pick below relies on that order. A piece that
  // may begin markup belongs after them, otherwise the share of plain steps drops.
  static const char* const kPieces[] = {"word ", "Two", " ", "  ", "end.", "(a, b)", "\"q\" ", "it's ", "x-y ", "9 ",
                                        "!", "?", "*", "_b_", "`c`", "[l](u)", "http://a.b ", "\n", "\n\n", "# ",
                                        "- ", "1. ", "&amp;", "<i>", "\\", "~~s~~", "|", "\xc3\xa9", "\t"};
  const std::optional<ReasoningTime> running = ReasoningTime{0, std::nullopt};
  std::mt19937 rng(0x0be11);
  int extended = 0;
  for (int round = 0; round < 300; ++round) {
    // Each round has its own seed, drawn from the fixed outer generator and printed on failure, so
    // a single failing round can be replayed without the ones before it.
    const std::uint32_t seed = rng();
    std::mt19937 r(seed);
    std::string text = r() % 2 ? "Start" : "";
    auto previous = std::make_unique<ToolPresentation>(present_reasoning(0, text, running, nullptr, kDefaultColors));
    // Drawn once before the loop, because the first step needs filled caches to grow from. Without
    // this the first build would leave its cells empty and the next draw would parse the whole
    // text.
    presentation_blocks_cell_init(*previous, kDefaultColors);
    for (int step = 0; step < 40; ++step) {
      // Plain pieces nine times in ten.
      const std::size_t pick = r() % 10 < 9 ? r() % 10 : r() % std::size(kPieces);
      text += kPieces[pick];
      // Both counters are read before present_reasoning, since the growing happens inside that
      // call and not in the cell init that follows.
      const std::size_t parsed_before = presentation_blocks_parsed();
      const std::uint64_t extended_before = open_line_extensions();
      auto next =
          std::make_unique<ToolPresentation>(present_reasoning(0, text, running, std::move(previous), kDefaultColors));
      const auto& blocks = presentation_blocks_cell_init(*next, kDefaultColors);
      EXPECT_EQ(presentation_blocks_parsed(), parsed_before);  // grown, never parsed whole
      extended += static_cast<int>(open_line_extensions() - extended_before);
      const markdown::MarkdownBlocks fresh = markdown::markdown_to_blocks(text, true, true, kDefaultColors);
      // Asserted rather than expected: every later step grows from these blocks, so one mismatch
      // would repeat itself through the rest of the round.
      ASSERT_EQ(blocks, fresh.blocks) << "seed " << seed << " text \"" << text << "\"";
      ASSERT_EQ(*next->body_restarts.get(), fresh.restarts) << "seed " << seed;
      previous = std::move(next);
    }
  }
  EXPECT_GT(extended, 500);  // the plain path was taken, not only the parse
}

// The heading the tail search must agree with: the whole text searched from
// the line the tail starts on (the rule without a bound on how far back that
// line starts).
std::optional<std::string> heading_from_line_start(const std::string& text) {
  std::size_t start = text.size() > 4096 ? text.size() - 4096 : 0;
  while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
  // The tail covers the whole text, so there is no earlier line start to look for.
  if (start == 0) return policy::reasoning_heading(text);
  // The search begins one byte before the tail. If that byte is a newline, the tail already starts
  // a line and the substring begins exactly at start. Without any newline the whole text is
  // searched.
  const std::size_t br = text.find_last_of('\n', start - 1);
  return policy::reasoning_heading(br == std::string::npos ? std::string_view(text) : std::string_view(text).substr(br + 1));
}

TEST(presentation_reasoning, TailSearchOfMegabyteTexts) {
  const std::optional<ReasoningTime> running = ReasoningTime{0, std::nullopt};
  struct Row {
    const char* what;
    std::string text;
    std::string subtitle;
  };
  const std::string mb(1 << 20, 'a');
  const Row rows[] = {
      {"paragraphs, heading in the tail", std::string(1 << 20, 'p') + "\n## Late\n" + std::string(3000, 'z'), "Late"},
      {"heading line starts 3 KB before the tail", mb + "\n**Bold " + std::string(7000, 'b') + "**", ""},
      {"one line", mb + " and on", "kept"},
      {"only an early break", "## Early\n" + mb, "kept"},
      {"break 1 KB before the tail", mb + "\n## Near " + std::string(4500, 'n') + "\nrest", ""},
      {"multi-byte characters at the cut", std::string(1 << 20, 'a') + "\n## \u00e9t\u00e9\n" + std::string(4091, 'x'),
       "\u00e9t\u00e9"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Built by hand with just a running status and a subtitle, so "kept" shows that no heading was
    // found in the text.
    auto previous = std::make_unique<ToolPresentation>();
    previous->status = "running";
    previous->subtitle = "kept";
    const std::uint64_t before = policy::heading_bytes_read();
    const ToolPresentation p = present_reasoning(0, r.text, running, std::move(previous), kDefaultColors);
    const std::uint64_t read = policy::heading_bytes_read() - before;
    // 8193 is 4096 for the tail, 4096 for looking further back, and 1. The bound holds however
    // long the text is, which keeps the cost of each streamed update constant.
    EXPECT_LE(read, 8193u);  // the tail, the widening, and one byte of context
    const auto expected = heading_from_line_start(r.text);
    EXPECT_EQ(p.subtitle, expected ? *expected : "kept");
    if (!r.subtitle.empty()) {
      EXPECT_EQ(p.subtitle, r.subtitle);
    }
  }
}

TEST(presentation_reasoning, TailStart) {
  EXPECT_EQ(reasoning_tail_start(std::string(4096, 'a')), 0u);
  // There is no newline before the cut, so the tail stays at offset 904 and is not widened to the
  // start of the text.
  EXPECT_EQ(reasoning_tail_start(std::string(5000, 'a')), 5000u - 4096u);
  // The text has 7001 bytes and the cut falls at 2905. The newline at 2000 is near enough, so the
  // tail moves back to 2001, the start of that line.
  std::string with_break = std::string(2000, 'a') + "\n" + std::string(5000, 'b');
  EXPECT_EQ(reasoning_tail_start(with_break), 2001u);
  // The cut falls at 5905 and the only newline is at offset 0, more than 4096 bytes back. The tail
  // then starts in the middle of the line.
  std::string far_break = "\n" + std::string(10000, 'b');
  EXPECT_EQ(reasoning_tail_start(far_break), far_break.size() - 4096u);
  // Continuation bytes never start the tail.
  std::string multi;
  for (int i = 0; i < 3000; ++i) multi += "\u00e9";  // 2 bytes each
  const std::size_t start = reasoning_tail_start(multi);
  // Both top bits set mark the first byte of a multi-byte UTF-8 character; a continuation byte
  // would give 0x80.
  EXPECT_EQ(static_cast<unsigned char>(multi[start]) & 0xC0, 0xC0u);
}

TEST(presentation_policy, AppliedByPresetCategoryFailureAndExecute) {
  auto failed = [](const char* tool) { return tool_part(tool, tool_state("error")); };
  struct Row {
    const char* what;
    TimelinePart part;
    bool built_open;
    const char* open;  // by preset 0 to 6: '1' starts open
  };
  // Each string is indexed by preset. For edit, shell, reasoning and execute, presets 0 to 5
  // decide the state whatever was built: "1100011" closes an edit built open under 2, 3 and 4.
  // Text, grep and task keep an open state they were built with, and a failure can only add
  // presets that open them. A completed shell call with exit 2 is treated like a failed one.
  const Row rows[] = {
      {"edit", tool_part("edit", tool_state("completed")), false, "1100010"},
      {"edit built open", tool_part("edit", tool_state("completed")), true, "1100011"},
      {"edit failed", failed("edit"), false, "1100110"},
      {"shell", tool_part("shell", tool_state("completed")), false, "1100010"},
      {"shell failed", failed("shell"), false, "1101110"},
      {"shell exit 2", tool_part("shell", tool_state("completed", "{}", R"({"exit":2})")), false, "1101110"},
      {"bash failed", failed("bash"), false, "1101110"},
      {"execute", tool_part("execute", tool_state("completed")), false, "1111110"},
      {"execute failed", tool_part("execute", tool_state("completed", "{}", R"({"error":true})")), false, "1111110"},
      {"reasoning", TimelinePart::Reasoning{std::nullopt, "x"}, false, "1000010"},
      {"reasoning built open", TimelinePart::Reasoning{std::nullopt, "x"}, true, "1000011"},
      {"text", TimelinePart::Text{"x"}, false, "0000000"},
      {"text built open", TimelinePart::Text{"x"}, true, "1111111"},
      {"grep", tool_part("grep", tool_state("completed")), false, "0000000"},
      {"grep failed", failed("grep"), false, "0001100"},
      {"grep failed built open", failed("grep"), true, "1111111"},
      {"task", tool_part("task", tool_state("completed")), false, "0000000"},
      {"task failed", failed("task"), false, "0000100"},
  };
  for (const Row& r : rows) {
    for (int preset = 0; preset <= 6; ++preset) {
      SCOPED_TRACE(std::string(r.what) + " preset " + std::to_string(preset));
      ToolPresentation p;
      p.initially_open = r.built_open;
      // Two cards that start closed, so that the value handed on to them can be told from their
      // default.
      p.file_changes.resize(2);
      PresentationOptions options;
      options.display_preset = static_cast<policy::DisplayPreset>(preset);
      apply_display_policy(p, r.part, options);
      EXPECT_EQ(p.initially_open, r.open[preset] == '1');
      // The final value reaches the file cards; preset 6 touches nothing.
      for (const auto& change : p.file_changes) EXPECT_EQ(change.initially_open, preset == 6 ? false : p.initially_open);
    }
  }
}

TEST(presentation_policy, NamedCases) {
  PresentationOptions p1;
  p1.display_preset = 1;
  ToolPresentation edit;
  apply_display_policy(edit, tool_part("edit", tool_state("completed")), p1);
  EXPECT_TRUE(edit.initially_open);
  ToolPresentation thought;
  apply_display_policy(thought, TimelinePart::Reasoning{std::nullopt, "x"}, p1);
  EXPECT_FALSE(thought.initially_open);
  // Preset 4 hides subagents; a failed one starts open.
  PresentationOptions p4;
  p4.display_preset = 4;
  ToolPresentation task;
  apply_display_policy(task, tool_part("task", tool_state("error")), p4);
  EXPECT_TRUE(task.initially_open);
  // Preset 6 leaves everything as built, execute included.
  ToolPresentation execute;
  // Default options stand for preset 6 here. Under presets 0 to 5 an execute call starts open, as
  // the loop below checks.
  apply_display_policy(execute, tool_part("execute", tool_state("completed")), PresentationOptions{});
  EXPECT_FALSE(execute.initially_open);
  for (int preset = 0; preset < 6; ++preset) {
    PresentationOptions o;
    o.display_preset = static_cast<policy::DisplayPreset>(preset);
    ToolPresentation e;
    apply_display_policy(e, tool_part("execute", tool_state("completed")), o);
    EXPECT_TRUE(e.initially_open) << preset;
  }
}

// Arguments alone make no title: without a subtitle the result is empty. The flag appends a comma,
// but only when there is a text to put it after.
TEST(presentation_record, TitleText) {
  ToolPresentation p;
  EXPECT_EQ(tool_title_text(p, true), "");
  p.arguments = {"pattern=*.txt"};
  EXPECT_EQ(tool_title_text(p, false), "");
  p.subtitle = "src";
  EXPECT_EQ(tool_title_text(p, false), "src pattern=*.txt");
  EXPECT_EQ(tool_title_text(p, true), "src pattern=*.txt,");
  p.arguments.push_back("include=*.rs");
  EXPECT_EQ(tool_title_text(p, false), "src pattern=*.txt include=*.rs");
  p.arguments.clear();
  EXPECT_EQ(tool_title_text(p, true), "src,");
}

TEST(presentation_record, HeapSizeCountsWhatIsHeld) {
  ToolPresentation p;
  const std::size_t empty = p.heap_size();
  p.body_text.assign(10000, 'x');
  const std::size_t with_body = p.heap_size();
  // An empty string may already be counted with its inline capacity, which the switch to a heap
  // buffer replaces. The bound therefore allows for that many bytes less.
  EXPECT_GE(with_body, empty + 10000u - std::string().capacity());
  p.read_target = ReadTarget::file(std::string(5000, 'p'));
  EXPECT_GE(p.heap_size() - with_body, 5000u);
  const std::size_t before_blocks = p.heap_size();
  presentation_blocks_cell_init(p, kDefaultColors);
  EXPECT_GT(p.heap_size(), before_blocks + 10000u);  // the block's job holds the text again
  p.nested_calls.push_back(ToolCallRecord{"read", "completed", {std::string(3000, 'a')}, {}});
  p.file_changes.emplace_back().new_text.assign(7000, 'n');
  // The 20000 are made up of the 10000 bytes of text held by the blocks, 3000 in the nested call's
  // argument and 7000 in the file change. Leaving out any one of them fails the check.
  EXPECT_GT(p.heap_size(), before_blocks + 20000u);
}

}  // namespace
}  // namespace presentation
