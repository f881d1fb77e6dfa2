// Reuse and selection agree: a document rebuilt from its previous one must
// equal a fresh build, and the selection text of the drawn document must
// equal the one the timeline builds for copying. If they differ, painted
// selections and copied text differ.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "client/k7_json/json.hpp"
#include "timeline/document/presentations.hpp"
#include "timeline/document/timeline.hpp"
#include "timeline/presentation/model/presentation.hpp"

namespace document {
namespace {

using policy::TimelinePart;

// Random edit sequences drive the rebuild here: Gen turns a seed into message parts and then into
// small changes to them. After each change the test builds the document twice, once from the
// previous message and document and once from nothing, and compares the two field by field. The
// rebuilt document then serves as the previous one for the next change, so a wrong takeover can
// surface many steps later. A separate test pins down which block sizes survive when text is added
// at the end.
const std::vector<std::string> kChunks = {
    "Some prose with words. ", "\n\n", "- item one\n", "- [x] done\n", "1. first\n",
    "```py\nfor x in xs[1:]:\n    print(x)\n```\n", "| a | b |\n|---|:-:|\n| c | d |\n", "# Heading\n",
    "[link](https://example.com) ", "**bold** and *it* ", "> quoted\n", "é✓ ünïcode ", "`code` ", "\n",
    "    indented code\n", "Title\n===\n", "www.example.org ", "\t", "",
};
const std::vector<std::string> kTools = {"edit", "write", "patch", "grep", "glob", "bash", "read", "todowrite",
                                         "question", "webfetch", "task", "execute"};
const std::vector<std::string> kStatuses = {"streaming", "running", "completed", "error", "odd"};

struct Gen {
  std::mt19937 rng;
  // Takes a plain remainder of the generator's output; the standard distributions may differ
  // between libraries, while this repeats the same run for a seed. n must not be 0.
  std::size_t pick(std::size_t n) { return rng() % n; }

  std::string markdown(std::size_t chunks) {
    std::string s;
    for (std::size_t i = 0; i < chunks; ++i) s += kChunks[pick(kChunks.size())];
    return s;
  }
  std::optional<policy::ReasoningTime> timing() {
    switch (pick(3)) {
      case 0: return std::nullopt;
      case 1: return policy::ReasoningTime{100, std::nullopt};
      default: return policy::ReasoningTime{100, 100 + pick(5000)};
    }
  }
  policy::ToolPartState state() {
    policy::ToolPartState s;
    s.status = kStatuses[pick(kStatuses.size())];
    // pick(3) runs once, in the loop's start, so there are 0 to 2 entries, and about a third of
    // them hold no text.
    for (std::size_t i = pick(3); i > 0; --i)
      s.content.push_back(pick(3) == 0 ? std::nullopt : std::optional<std::string>(markdown(1 + pick(2))));
    if (pick(2)) s.output = markdown(pick(3));
    if (s.status == "error") s.error = "boom";
    const char* inputs[] = {R"({"filePath":"/p/src/a.rs","oldString":"a","newString":"b"})", R"({"pattern":"x*"})",
                            R"({"command":"ls -la"})", R"({})", R"([1,2])", R"("{\"file")"};
    // The last two inputs are valid JSON but not objects: an array, and a string holding the
    // cut-off start of an object. Each must parse, because the result is dereferenced unchecked,
    // and the 6 must match the list.
    s.input = *k7_json::parse_json(inputs[pick(6)]);
    s.metadata = *k7_json::parse_json(pick(2) ? R"({"output":"done","exit":0})" : "{}");
    return s;
  }
  TimelinePart part() {
    switch (pick(10)) {
      case 0: case 1: case 2: case 3: return TimelinePart::Text{markdown(pick(6))};
      case 4: case 5: return TimelinePart::Reasoning{timing(), pick(4) == 0 ? std::string(" \n") : markdown(pick(4))};
      case 6: return TimelinePart::Unsupported{};
      default: return TimelinePart::Tool{"call_" + std::to_string(pick(1000)), kTools[pick(kTools.size())], state()};
    }
  }

  // One change as a streaming session makes them.
  void step(std::vector<TimelinePart>& parts) {
    // 0 appends, 1 to 5 grow text, 6 and 7 change a state or timing, 8 replaces a part and 9
    // changes nothing. An empty list appends whatever was drawn, since pick(0) would divide by
    // zero.
    const std::size_t what = pick(10);
    if (parts.empty() || what == 0) {
      parts.push_back(part());
      return;
    }
    // Remains the target when the search below finds no text or reasoning; the part is then a tool
    // or unsupported, and growing it changes nothing.
    std::size_t i = pick(parts.size());
    if (what < 6) {
      // Grow the last text or reasoning part, by part of a chunk.
      for (std::size_t k = parts.size(); k > 0; --k) {
        if (parts[k - 1].is<TimelinePart::Text>() || parts[k - 1].is<TimelinePart::Reasoning>()) {
          i = k - 1;
          break;
        }
      }
      const std::string& chunk = kChunks[pick(kChunks.size())];
      // The length is 1 to size + 1 bytes, and substr clamps it, so an empty chunk adds nothing. A
      // cut can fall inside a UTF-8 sequence: one byte of the chunk that starts with é leaves an
      // incomplete sequence for later steps to build on.
      const std::string add = chunk.substr(0, 1 + pick(chunk.size() + 1));
      if (auto* t = parts[i].get<TimelinePart::Text>()) t->text += add;
      if (auto* r = parts[i].get<TimelinePart::Reasoning>()) r->text += add;
    } else if (what < 8) {
      if (auto* tool = parts[i].get<TimelinePart::Tool>()) tool->state = state();
      if (auto* r = parts[i].get<TimelinePart::Reasoning>()) r->timing = timing();
    } else if (what == 8) {
      parts[i] = part();
    } else {
      // Restated unchanged (the reuse must then keep everything).
    }
  }
};

// The comparable part of a group. Presentation pointers are left out, because separate builds may
// hold equal content in different objects.
struct GroupView {
  std::vector<std::size_t> parts;
  std::string kind;
  std::size_t first, end;
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  friend bool operator==(const GroupView&, const GroupView&) = default;
};

// A failed ASSERT leaves only this helper, so the caller has to check HasFailure itself.
void expect_same_document(const MessageDocument& reused, const MessageDocument& fresh) {
  EXPECT_EQ(reused.id, fresh.id);
  ASSERT_EQ(reused.blocks.size(), fresh.blocks.size());
  for (std::size_t b = 0; b < fresh.blocks.size(); ++b) EXPECT_EQ(reused.blocks[b], fresh.blocks[b]) << "block " << b;
  EXPECT_EQ(reused.part_spans, fresh.part_spans);
  EXPECT_EQ(reused.selectable, fresh.selectable);
  EXPECT_EQ(reused.breaks, fresh.breaks);
  // Only the count must agree: the rebuild may keep drawn sizes, which a fresh build does not
  // have.
  EXPECT_EQ(reused.block_sizes.size(), fresh.block_sizes.size());
  ASSERT_EQ(reused.groups.size(), fresh.groups.size());
  for (std::size_t g = 0; g < fresh.groups.size(); ++g) {
    const auto view = [](const BlockGroup& x) {
      GroupView v{x.part_indices, x.kind, x.first_block, x.end_block, {}};
      for (const auto& p : x.presentations) v.ranges.emplace_back(p.first_block, p.end_block);
      return v;
    };
    EXPECT_EQ(view(reused.groups[g]), view(fresh.groups[g]));
    // The comparison above does not stop on a mismatch, so the shorter list bounds the index.
    for (std::size_t p = 0; p < std::min(reused.groups[g].presentations.size(), fresh.groups[g].presentations.size());
         ++p)
      EXPECT_TRUE(same_presentation(*reused.groups[g].presentations[p].presentation,
                                    *fresh.groups[g].presentations[p].presentation));
  }
}

TEST(document_reuse, reuse_build_equals_fresh_build_and_selection_texts_agree) {
  for (unsigned seed = 1; seed <= 40; ++seed) {
    Gen gen{std::mt19937(seed)};
    DocumentOptions options;
    const policy::DisplayPreset presets[] = {6, 0, 1, 2, 3, 5};
    options.display_preset = presets[seed % 6];
    std::vector<TimelinePart> parts;
    for (std::size_t i = gen.pick(5); i > 0; --i) parts.push_back(gen.part());
    TimelineMessage message = TimelineMessage::Parts{"m", parts};
    MessageDocument doc = build_message_document(message, options, true, std::nullopt);
    for (int step = 0; step < 40; ++step) {
      gen.step(parts);
      TimelineMessage next = TimelineMessage::Parts{"m", parts};
      // Drawing writes sizes; a rebuild must not depend on them.
      for (auto& s : doc.block_sizes) s = BlockSize{float(gen.pick(700)), float(gen.pick(90)), gen.pick(2) == 0};
      MessageDocument reused = build_message_document(next, options, true, into_reuse(message, std::move(doc)));
      const MessageDocument fresh = build_message_document(next, options, true, std::nullopt);
      SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(step) + " preset " +
                   std::to_string(options.display_preset));
      expect_same_document(reused, fresh);
      // A new cell for each step, so the text comes from this document and not from an earlier
      // fill.
      SelectionTextCell cell;
      EXPECT_EQ(document_selection_cell_init(reused, cell), message_selection_text(next, options));
      if (HasFailure()) return;
      // Both move on together, since into_reuse pairs a document with the message it was built
      // from. doc was moved from above and must not be read before it is assigned again.
      message = std::move(next);
      doc = std::move(reused);
    }
  }
}

TEST(document_reuse, streaming_text_reparses_only_the_tail) {
  // The blocks before the last restart point are taken over as they are.
  std::string text;
  for (int i = 0; i < 40; ++i) text += "Paragraph number " + std::to_string(i) + " with some words.\n\n";
  TimelineMessage m = TimelineMessage::Parts{"m", {TimelinePart::Text{text}}};
  MessageDocument doc = build_message_document(m, {}, true, std::nullopt);
  for (auto& s : doc.block_sizes) s = BlockSize{600, 20, true};
  TimelineMessage grown = TimelineMessage::Parts{"m", {TimelinePart::Text{text + "More"}}};
  const MessageDocument d = build_message_document(grown, {}, true, into_reuse(m, std::move(doc)));
  ASSERT_EQ(d.blocks.size(), 41u);
  // Sizes of the kept blocks survive; the re-parsed tail starts unsized.
  EXPECT_EQ(d.block_sizes[0], (BlockSize{600, 20, true}));
  // Index 39, the last old paragraph, is left unchecked; the test makes no claim about whether its
  // size is kept.
  EXPECT_EQ(d.block_sizes[38], (BlockSize{600, 20, true}));
  EXPECT_EQ(d.block_sizes[40], BlockSize{});
}

}  // namespace
}  // namespace document
