// Message documents: blocks, breaks, spans, groups and group presentations,
// and what a rebuild takes over from the previous document.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/k7_json/json.hpp"
#include "timeline/document/message_document.hpp"
#include "timeline/document/presentations.hpp"
#include "timeline/presentation/model/presentation.hpp"

namespace document {
namespace {

using policy::TimelinePart;

// Small builders make message parts with fixed contents, and the tests turn them into documents
// and check the resulting tables. Groups are flattened to plain values first, so that a table of
// cases can state them as literals. The reuse tests build a document, mark its block sizes, note
// presentation addresses and the count of presentations built, and only then hand it over for the
// rebuild. The counter difference shows how much was built again, and the addresses and sizes show
// what was kept.
TimelinePart tool(std::string name, std::string status = "completed", std::string call_id = "c") {
  policy::ToolPartState s;
  s.status = std::move(status);
  s.input = *k7_json::parse_json(R"({"filePath":"/p/a.txt"})");
  s.metadata = *k7_json::parse_json("{}");
  return TimelinePart::Tool{std::move(call_id), std::move(name), std::move(s)};
}
TimelinePart text(std::string t) { return TimelinePart::Text{std::move(t)}; }
// The timing decides the state: without an end the part is still running, with one it is finished.
TimelinePart reasoning(std::string t, bool running) {
  return TimelinePart::Reasoning{running ? std::optional<policy::ReasoningTime>(policy::ReasoningTime{0, std::nullopt})
                                         : std::optional<policy::ReasoningTime>(policy::ReasoningTime{0, 1500}),
                                 std::move(t)};
}
DocumentOptions preset(policy::DisplayPreset p) {
  DocumentOptions o;
  o.display_preset = p;
  return o;
}
MessageDocument build(std::vector<TimelinePart> parts, const DocumentOptions& options = {}) {
  return build_message_document(TimelineMessage::Parts{"m", std::move(parts)}, options, false, std::nullopt);
}
bool is_disclosure(const markdown::Block& b) { return std::holds_alternative<markdown::DisclosureBlock>(b.value); }

// One group as plain values, in the order the table's literals use: part indices, kind, the
// group's block range, then the block range of each presentation.
struct GroupShape {
  std::vector<std::size_t> parts;
  std::string kind;
  std::size_t first, end;
  std::vector<std::pair<std::size_t, std::size_t>> presentations;
  friend bool operator==(const GroupShape&, const GroupShape&) = default;
};
std::vector<GroupShape> shapes(const MessageDocument& d) {
  std::vector<GroupShape> out;
  for (const auto& g : d.groups) {
    GroupShape s{g.part_indices, g.kind, g.first_block, g.end_block, {}};
    for (const auto& p : g.presentations) {
      // An EXPECT is needed here: gtest's ASSERT returns without a value, which does not compile
      // in a function that returns one.
      EXPECT_TRUE(p.presentation);
      s.presentations.emplace_back(p.first_block, p.end_block);
    }
    out.push_back(std::move(s));
  }
  return out;
}

TEST(document_rows, plain_message_is_one_selectable_text_block) {
  const MessageDocument d =
      build_message_document(TimelineMessage::Plain{"u1", "hi **there**"}, {}, true, std::nullopt);
  EXPECT_EQ(d.id, "u1");
  ASSERT_EQ(d.blocks.size(), 1u);
  const auto* t = std::get_if<markdown::TextBlock>(&d.blocks[0].value);
  ASSERT_TRUE(t);
  // The asterisks stay: a plain message keeps its text as typed, in one section, and is not parsed
  // as markdown.
  EXPECT_EQ(t->job.text, "hi **there**");
  ASSERT_EQ(t->job.sections.size(), 1u);
  EXPECT_EQ(t->job.sections[0].format.size, 14.0f);
  EXPECT_EQ(d.selectable, std::vector<bool>{true});
  EXPECT_TRUE(d.groups.empty());
  EXPECT_TRUE(d.breaks.empty());
  EXPECT_TRUE(d.part_spans.empty());
  EXPECT_EQ(d.block_sizes, std::vector<BlockSize>(1));
  // A build leaves the generation and the stored heap size at 0; heap_size() computes its figure
  // separately.
  EXPECT_EQ(d.generation, 0u);
  EXPECT_EQ(d.heap_bytes, 0u);
  // A plain message gives nothing to reuse, even under the same id.
  EXPECT_FALSE(into_reuse(TimelineMessage::Plain{"u1", "x"}, d));
}

TEST(document_rows, parts_table) {
  struct Row {
    const char* name;
    std::vector<TimelinePart> parts;
    DocumentOptions options;
    std::size_t blocks;
    std::vector<bool> disclosures;
    // Each entry is the index of the block the break stands before: with two blocks, 1 lies
    // between them; with no blocks, 0 is the end.
    std::vector<std::size_t> breaks;
    // A blank text that reaches markdown but gives no block has an empty range at its place
    // instead, {3, 3} in the first row.
    std::vector<std::pair<std::size_t, std::size_t>> spans;  // a skipped part keeps (0, 0)
    std::vector<GroupShape> groups;
  };
  const std::vector<Row> rows = {
      {"preset 6: every part its own, no groups; a blank text still goes to markdown",
       {text("a"), tool("edit"), tool("grep"), text("  \n")},
       preset(6), 3, {false, true, true}, {}, {{0, 1}, {1, 2}, {2, 3}, {3, 3}}, {}},
      {"a blank finished reasoning part is a break",
       {text("a"), reasoning(" \n ", false), text("b")},
       preset(6), 2, {false, false}, {1}, {{0, 1}, {0, 0}, {1, 2}}, {}},
      {"a running empty reasoning part goes on to the key step",
       {reasoning("", true)}, preset(6), 1, {true}, {}, {{0, 1}}, {}},
      {"a reasoning part with no timing counts as finished",
       {TimelinePart::Reasoning{std::nullopt, ""}}, preset(6), 0, {}, {0}, {{0, 0}}, {}},
      {"an unsupported part is a plain text, not selectable",
       {TimelinePart::Unsupported{}}, preset(6), 1, {false}, {}, {{0, 1}}, {}},
      {"three edits make one file group with one presentation",
       {text("a"), tool("edit"), tool("write"), tool("patch")},
       preset(0), 4, {false, true, true, true}, {}, {{0, 1}, {1, 2}, {2, 3}, {3, 4}},
       {{{0}, "part", 0, 1, {}}, {{1, 2, 3}, "file", 1, 4, {{1, 4}}}}},
      {"an error edit splits the run",
       {tool("edit"), tool("edit", "error"), tool("edit")},
       preset(0), 3, {true, true, true}, {}, {{0, 1}, {1, 2}, {2, 3}},
       {{{0}, "file", 0, 1, {{0, 1}}}, {{1}, "part", 1, 2, {}}, {{2}, "file", 2, 3, {{2, 3}}}}},
      {"a tool without a key is a break; an empty text is skipped silently",
       {text("a"), tool("todowrite"), text(""), text("b")},
       preset(0), 2, {false, false}, {1}, {{0, 1}, {0, 0}, {0, 0}, {1, 2}},
       {{{0}, "part", 0, 1, {}}, {{3}, "part", 1, 2, {}}}},
      {"a skipped part does not split context; edits in context get a presentation",
       {tool("grep"), tool("todowrite"), tool("glob"), text("x")},
       preset(1), 3, {true, true, false}, {1}, {{0, 1}, {0, 0}, {1, 2}, {2, 3}},
       {{{0, 2}, "context", 0, 2, {}}, {{3}, "part", 2, 3, {}}}},
      {"grouped edits under preset 2 are context with a presentation",
       {tool("edit"), tool("write"), tool("grep")},
       preset(2), 3, {true, true, true}, {}, {{0, 1}, {1, 2}, {2, 3}},
       {{{0, 1, 2}, "context", 0, 3, {{0, 2}}}}},
      {"a hidden reasoning part is a break (preset 3)",
       {reasoning("deep", false), text("a")}, preset(3), 1, {false}, {0}, {{0, 0}, {0, 1}},
       {{{1}, "part", 0, 1, {}}}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const MessageDocument d = build(r.parts, r.options);
    ASSERT_EQ(d.blocks.size(), r.blocks);
    std::vector<bool> disclosures;
    for (const auto& b : d.blocks) disclosures.push_back(is_disclosure(b));
    EXPECT_EQ(disclosures, r.disclosures);
    EXPECT_EQ(d.breaks, r.breaks);
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    for (const auto& s : d.part_spans) spans.emplace_back(s.first_block, s.end_block);
    EXPECT_EQ(spans, r.spans);
    EXPECT_EQ(shapes(d), r.groups);
    EXPECT_EQ(d.block_sizes.size(), d.blocks.size());
    // The loop below indexes the flags by block, so a wrong length has to stop the test first.
    ASSERT_EQ(d.selectable.size(), d.blocks.size());
    // An unsupported part also gives a text block, but its flag must be clear. Parts with an empty
    // range are passed over.
    for (std::size_t i = 0; i < r.parts.size(); ++i)
      for (std::size_t b = d.part_spans[i].first_block; b < d.part_spans[i].end_block; ++b)
        EXPECT_EQ(d.selectable[b], r.parts[i].is<TimelinePart::Text>());
  }
}

TEST(document_rows, context_calls_are_built_with_the_group_flag) {
  // Under preset 1 a grep is grouped as context; the same call alone under
  // preset 0 is not. Only the options differ.
  const MessageDocument grouped = build({tool("grep")}, preset(1));
  // Preset 0 still makes a group for a lone grep, of kind "part"; having no groups at all belongs
  // to preset 6.
  const MessageDocument alone = build({tool("grep")}, preset(0));
  ASSERT_EQ(grouped.groups.size(), 1u);
  EXPECT_EQ(grouped.groups[0].kind, "context");
  EXPECT_EQ(alone.groups[0].kind, "part");
}

TEST(document_rows, rebuild_with_its_own_reuse_takes_everything_over) {
  const TimelineMessage m = TimelineMessage::Parts{
      "m", {text("# Title\n\nPara one.\n\n```py\nx = 1\n```\n"), reasoning("thinking hard", false), tool("edit"),
            tool("write"), tool("grep"), text("after")}};
  // Preset 0 adds a presentation for the run of edit and write; preset 6 makes no groups, so only
  // the blocks' own presentations are compared.
  for (const policy::DisplayPreset p : {policy::DisplayPreset{0}, policy::DisplayPreset{6}}) {
    SCOPED_TRACE(int(p));
    MessageDocument first = build_message_document(m, preset(p), true, std::nullopt);
    // Heights of 10, 11, 12 and so on reveal a size carried over to the wrong block.
    for (std::size_t i = 0; i < first.block_sizes.size(); ++i)
      first.block_sizes[i] = BlockSize{300.0f, 10.0f + float(i), true};
    // Built before the counter is read, so its presentations are not charged to the rebuild.
    const MessageDocument fresh = build_message_document(m, preset(p), true, std::nullopt);
    // Addresses are noted before the document is moved away, blocks first and then groups. The
    // second list must be gathered in the same order.
    std::vector<const void*> pointers;
    for (const auto& b : first.blocks)
      if (const auto* d = std::get_if<markdown::DisclosureBlock>(&b.value)) pointers.push_back(d->presentation.get());
    for (const auto& g : first.groups)
      for (const auto& gp : g.presentations) pointers.push_back(gp.presentation.get());
    const auto sizes = first.block_sizes;

    const std::uint64_t before = presentations_built();
    const MessageDocument again = build_message_document(m, preset(p), true, into_reuse(m, std::move(first)));
    EXPECT_EQ(presentations_built(), before);
    EXPECT_EQ(again.blocks, fresh.blocks);
    EXPECT_EQ(again.part_spans, fresh.part_spans);
    EXPECT_EQ(shapes(again), shapes(fresh));
    EXPECT_EQ(again.block_sizes, sizes);
    std::vector<const void*> again_pointers;
    for (const auto& b : again.blocks)
      if (const auto* d = std::get_if<markdown::DisclosureBlock>(&b.value))
        again_pointers.push_back(d->presentation.get());
    for (const auto& g : again.groups)
      for (const auto& gp : g.presentations) again_pointers.push_back(gp.presentation.get());
    // Equal content would not be enough here: the rebuild must hold the same objects. The
    // unchanged counter backs this up, since an address alone could recur after memory is freed
    // and used again.
    EXPECT_EQ(again_pointers, pointers);
  }
}

TEST(document_rows, reuse_of_a_shorter_message_keeps_the_common_prefix) {
  const TimelineMessage old_m = TimelineMessage::Parts{"m", {text("a"), tool("bash")}};
  const TimelineMessage new_m = TimelineMessage::Parts{"m", {text("a"), tool("bash"), text("b"), tool("grep", "running")}};
  MessageDocument first = build_message_document(old_m, {}, true, std::nullopt);
  const void* bash = std::get<markdown::DisclosureBlock>(first.blocks[1].value).presentation.get();
  const std::uint64_t before = presentations_built();
  const MessageDocument d = build_message_document(new_m, {}, true, into_reuse(old_m, std::move(first)));
  // Only the grep needs a new presentation: the bash call keeps its own, and the added text has
  // none.
  EXPECT_EQ(presentations_built(), before + 1);
  EXPECT_EQ(std::get<markdown::DisclosureBlock>(d.blocks[1].value).presentation.get(), bash);
  // This fresh build makes presentations too, so it has to come after the counter check.
  EXPECT_EQ(d.blocks, build_message_document(new_m, {}, true, std::nullopt).blocks);
}

TEST(document_rows, a_changed_edit_rebuilds_its_run_presentation) {
  // A running edit joins the run just as a completed one does, unlike an error. The grouping is
  // therefore the same in both messages, and only the status of the first part differs.
  const TimelineMessage old_m = TimelineMessage::Parts{"m", {tool("edit", "running"), tool("write")}};
  const TimelineMessage new_m = TimelineMessage::Parts{"m", {tool("edit"), tool("write")}};
  MessageDocument first = build_message_document(old_m, preset(0), true, std::nullopt);
  ASSERT_EQ(first.groups.size(), 1u);
  ASSERT_EQ(first.groups[0].presentations.size(), 1u);
  first.block_sizes[0] = BlockSize{1, 2, true};
  first.block_sizes[1] = BlockSize{1, 3, true};
  const std::uint64_t before = presentations_built();
  const MessageDocument d = build_message_document(new_m, preset(0), true, into_reuse(old_m, std::move(first)));
  // The changed edit and the run are built again; the write is kept.
  EXPECT_EQ(presentations_built(), before + 2);
  ASSERT_EQ(d.groups.size(), 1u);
  ASSERT_EQ(d.groups[0].presentations.size(), 1u);
  // The rebuilt block goes back to the default size, while its unchanged neighbour keeps its own.
  EXPECT_EQ(d.block_sizes[0], BlockSize{});
  EXPECT_EQ(d.block_sizes[1], (BlockSize{1, 3, true}));
}

TEST(document_rows, heap_size_counts_blocks_side_tables_and_presentations) {
  const MessageDocument small = build({text("a")});
  const MessageDocument big = build({text(std::string(100000, 'x'))});
  // Each character takes at least one byte, so the text alone sets this floor.
  EXPECT_GE(big.heap_size(), 100000u);
  EXPECT_GT(big.heap_size(), small.heap_size());
  const MessageDocument with_tool = build({text("a"), tool("bash")});
  const auto& d = std::get<markdown::DisclosureBlock>(with_tool.blocks[1].value);
  // The figure includes the presentation object itself, not just the memory it owns.
  EXPECT_GE(d.presentation_heap, sizeof(presentation::ToolPresentation));
  // Both documents hold the same text block, so the tool's presentation must come on top of the
  // small document's size.
  EXPECT_GE(with_tool.heap_size(), small.heap_size() + d.presentation_heap);
}

}  // namespace
}  // namespace document
