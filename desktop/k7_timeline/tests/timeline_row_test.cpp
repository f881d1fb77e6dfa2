// What a timeline row offers: the role caption, the content tests, the
// actions and their band, and the document cache the rows fill (lookup,
// build with reuse, recolouring of the ordinary text, trimming).
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/k7_timeline/timeline_rows.hpp"
#include "timeline/document/timeline.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace k7_timeline {
namespace {

using document::Timeline;
using document::TimelineMessage;
using policy::TimelinePart;

// The two message shapes behave differently below: a Plain message is a single string, while a
// Parts message is judged by its parts.
TimelineMessage plain(std::string id, std::string text) { return TimelineMessage::Plain{std::move(id), std::move(text)}; }
TimelineMessage parts(std::string id, std::vector<TimelinePart> p) {
  return TimelineMessage::Parts{std::move(id), std::move(p)};
}
TimelinePart text(std::string t) { return TimelinePart::Text{std::move(t)}; }
TimelinePart tool() { return TimelinePart::Tool{"call_1", "bash", {.status = "completed"}}; }
// Reasoning counts as running when it has a start time and no end time; without any timing it does
// not.
TimelinePart reasoning(std::string t, bool running) {
  TimelinePart::Reasoning r;
  r.text = std::move(t);
  if (running) r.timing = policy::ReasoningTime{1, std::nullopt};
  return r;
}

// Dashes become spaces, and a first letter from a to z is made a capital. In "-x" the first
// character is the dash, so the x stays small. The first letter of "ünicode" is more than one byte
// long and is left as it is.
TEST(timeline_row, RoleCaptions) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"model-switched", "Model switched"}, {"system", "System"}, {"a-b-c", "A b c"},
      {"Already", "Already"},               {"-x", " x"},         {"ünicode", "ünicode"},
      {"", ""},
  };
  for (const auto& [role, caption] : cases) EXPECT_EQ(role_caption_text(role), caption) << role;
}

TEST(timeline_row, ContentTests) {
  struct Case {
    TimelineMessage message;
    bool content;
    bool text_only;
  };
  // A plain message has content even when empty, but is never text-only. Among parts, blank text
  // counts for nothing, and blank reasoning counts only while it runs. Text-only needs some text
  // that is not blank and no tool call. Reasoning beside the text does not spoil it, as "j" shows,
  // but reasoning alone, as in "f", is not enough.
  const std::vector<Case> cases = {
      {plain("p", ""), true, false},
      {parts("a", {}), false, false},
      {parts("b", {text(" \n\t ")}), false, false},
      {parts("c", {text("hi")}), true, true},
      {parts("d", {reasoning("  ", false)}), false, false},
      {parts("e", {reasoning("  ", true)}), true, false},
      {parts("f", {reasoning("why", false)}), true, false},
      {parts("g", {text("hi"), tool()}), true, false},
      {parts("h", {tool()}), true, false},
      {parts("i", {TimelinePart::Unsupported{}}), true, false},
      {parts("j", {text(" "), reasoning("why", false), text("done")}), true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(message_has_content(c.message), c.content) << c.message.id();
    EXPECT_EQ(message_is_text_only(c.message), c.text_only) << c.message.id();
  }
}

// role × text-only × final answer × status under the row: the tail, its
// height, the alignment and the actions offered.
TEST(timeline_row, RowTable) {
  // The messages share one id because the plan depends on their shape and on the flags given, not
  // on which message it is.
  const TimelineMessage answer = parts("m", {text("The answer.")});
  const TimelineMessage with_tool = parts("m", {text("Running it."), tool()});
  const TimelineMessage empty_doc = parts("m", {text("  ")});
  const TimelineMessage user = plain("m", "Please fix it");
  const TimelineMessage empty_plain = plain("m", "");
  const OfferedActions none{};
  // The fields stand in the order copy, edit, fork.
  const OfferedActions all{true, true, true};
  const OfferedActions copy_fork{true, false, true};
  const OfferedActions copy_only{true, false, false};
  const OfferedActions edit_only{false, true, false};
  struct Case {
    const char* name;
    std::string role;
    const TimelineMessage* message;
    // Given by the case, not worked out from the message, so it has to agree with the message
    // chosen beside it.
    bool content_empty;
    bool final_answer;
    bool status_here;
    // The expected plan lists caption, tail, tail height, right alignment and actions, in that
    // order.
    RowPlan plan;
  };
  // Empty content comes first: such a row has no caption, tail or actions, whatever its role. A
  // user row has a 28-point band at the right, even under the status. A text answer keeps a
  // 36-point band although nothing is offered until it is final, so becoming final does not change
  // its height. With the status beneath it, an answer that is not final gets 8 points of space
  // instead. A tool call gets those 8 points even when marked final. Other roles get a caption and
  // Copy alone.
  const std::vector<Case> cases = {
      {"user", "user", &user, false, false, false, {false, RowTail::Actions, 28.0f, true, all}},
      {"user under status", "user", &user, false, false, true, {false, RowTail::Actions, 28.0f, true, all}},
      {"empty user", "user", &empty_plain, true, false, false, {false, RowTail::Nothing, 0.0f, false, none}},
      {"final answer", "assistant", &answer, false, true, false, {false, RowTail::Actions, 36.0f, false, copy_fork}},
      {"final answer under status", "assistant", &answer, false, true, true,
       {false, RowTail::Actions, 36.0f, false, copy_fork}},
      {"text answer not final", "assistant", &answer, false, false, false,
       {false, RowTail::Actions, 36.0f, false, none}},
      {"text answer under status", "assistant", &answer, false, false, true,
       {false, RowTail::Space, 8.0f, false, none}},
      {"tool call", "assistant", &with_tool, false, true, false, {false, RowTail::Space, 8.0f, false, none}},
      {"blank answer", "assistant", &empty_doc, true, false, false, {false, RowTail::Nothing, 0.0f, false, none}},
      {"system", "system", &user, false, false, false, {true, RowTail::Actions, 36.0f, false, copy_only}},
      {"model switched", "model-switched", &user, false, false, false,
       {true, RowTail::Actions, 36.0f, false, copy_only}},
      {"model switched empty", "model-switched", &empty_plain, true, false, false,
       {false, RowTail::Nothing, 0.0f, false, none}},
      {"system document empty text", "system", &empty_doc, true, false, false,
       {false, RowTail::Nothing, 0.0f, false, none}},
  };
  for (const auto& c : cases) {
    // The plan is computed from its arguments alone, so the whole table runs without a window or
    // fonts.
    const RowPlan got = plan_message_row(c.role, *c.message, c.content_empty, c.final_answer, c.status_here);
    EXPECT_EQ(got.caption, c.plan.caption) << c.name;
    EXPECT_EQ(got.tail, c.plan.tail) << c.name;
    EXPECT_EQ(got.tail_height, c.plan.tail_height) << c.name;
    EXPECT_EQ(got.right_aligned, c.plan.right_aligned) << c.name;
    EXPECT_EQ(got.actions, c.plan.actions) << c.name;
  }
  // Edit and resend is offered to any user row, even one whose text is empty.
  EXPECT_EQ(offered_actions("user", false, true), edit_only);
}

// The line starts with a tab and joins the names with a comma and a space. Without sources it is
// an empty string, with no tab or heading.
TEST(timeline_row, InstructionSourcesLine) {
  EXPECT_EQ(instruction_sources_line({}), "");
  EXPECT_EQ(instruction_sources_line({"AGENTS.md"}), "\tSources: AGENTS.md");
  EXPECT_EQ(instruction_sources_line({"AGENTS.md", "~/.config/rules.md"}), "\tSources: AGENTS.md, ~/.config/rules.md");
}

// The colours of every text section of the document's text blocks.
std::vector<k7_gui::Color> text_colours(const document::MessageDocument& doc) {
  std::vector<k7_gui::Color> out;
  for (const auto& b : doc.blocks) {
    // Stays null for a block that is neither text nor link text, and such blocks are passed over.
    // Otherwise it points into doc, so nothing is copied but the colours, in block and section
    // order.
    const k7_text_job::TextJob* job = nullptr;
    if (const auto* t = std::get_if<markdown::TextBlock>(&b.value)) job = &t->job;
    if (const auto* l = std::get_if<markdown::LinkTextBlock>(&b.value)) job = &l->job;
    if (job != nullptr)
      for (std::size_t i = 0; i < job->sections.size(); ++i) out.push_back(job->sections.format(i).color);
  }
  return out;
}

TEST(timeline_row, RecolourTakesGray220AndWhiteOnly) {
  const k7_gui::Color gray = k7_gui::Color::from_rgb(220, 220, 220);
  const k7_gui::Color white = k7_gui::Color::from_rgb(255, 255, 255);
  // One step away from the gray in a single channel, which is enough to keep its colour: the match
  // is exact, not approximate.
  const k7_gui::Color other = k7_gui::Color::from_rgb(221, 220, 220);
  // White in its three channels but not opaque. It is kept, so alpha is part of the match.
  const k7_gui::Color translucent = k7_gui::Color{255, 255, 255, 200};
  const k7_gui::Color ink = k7_gui::Color::from_rgb(20, 30, 40);
  document::MessageDocument doc;
  for (const k7_gui::Color c : {gray, white, other, translucent}) {
    markdown::TextBlock block;
    block.job = k7_text_job::styled_text_job(std::string("x"), 14.0f, 400.0f, c);
    doc.blocks.push_back({block});
  }
  // Changes the document in place. The order of the blocks stays, which lets the expected colours
  // be listed one for one.
  document::recolour_document(doc, ink);
  EXPECT_EQ(text_colours(doc), (std::vector<k7_gui::Color>{ink, ink, other, translucent}));
}

TEST(timeline_row, DocumentCacheFindsBuildsReusesAndTrims) {
  std::vector<TimelineMessage> messages;
  // Messages 0 to 64 are used: 64 to fill the cache and one more to make it trim.
  for (int i = 0; i < 70; ++i) messages.push_back(plain("m" + std::to_string(i), "text " + std::to_string(i)));
  Timeline t(std::move(messages));
  const k7_gui::Color ink = k7_gui::Color::from_rgb(1, 2, 3);
  // One document per pass, so each is older than the next.
  for (std::size_t i = 0; i < 64; ++i) {
    ++t.pass;
    bool built = false;
    // Looks the message up in the cache and builds its document on a miss, reporting which through
    // built. The reference leads into document_cache, which a later call may trim, so it is used
    // only within this turn of the loop.
    const auto& doc = t.row_document(i, ink, &built);
    EXPECT_TRUE(built);
    EXPECT_EQ(doc.id, t.messages[i].id());
  }
  ASSERT_EQ(t.document_cache.size(), 64u);
  EXPECT_EQ(t.documents_built, 64u);
  // Found again: not built, stamped with the current pass.
  ++t.pass;
  bool built = true;
  // Documents are appended as they are built, so row 5 sits at index 5. Comparing addresses shows
  // that the cached object itself comes back, not an equal copy.
  EXPECT_EQ(&t.row_document(5, ink, &built), &t.document_cache[5]);
  EXPECT_FALSE(built);
  // The new stamp makes row 5 one of the youngest, while row 0 still carries the stamp of the
  // first pass and is therefore the one to go.
  EXPECT_EQ(t.document_cache[5].generation, t.pass);
  // One more: trimmed to 63 first (the oldest, row 0), then appended.
  // Built while the palette's text is opaque white: drawn in the given
  // colour instead.
  const widgets::Palette saved = widgets::palette_slot();
  widgets::palette_slot().text = k7_gui::Color::from_rgb(255, 255, 255);
  // The 65th build takes the cache from 64 to 63 and then back to 64, with m64 at the end and m0
  // gone.
  t.row_document(64, ink, &built);
  // The palette is shared state outside this test. It is put back before any check, since a
  // failing ASSERT would return early and leave the white text to later tests.
  widgets::palette_slot() = saved;
  EXPECT_TRUE(built);
  ASSERT_EQ(t.document_cache.size(), 64u);
  EXPECT_EQ(t.cached_document("m0"), nullptr);
  EXPECT_NE(t.cached_document("m5"), nullptr);
  EXPECT_EQ(t.document_cache.back().id, "m64");
  // 64 builds in the loop and one for row 64. The repeated lookup of row 5 added none.
  EXPECT_EQ(t.documents_built, 65u);
  const auto colours = text_colours(t.document_cache.back());
  // Without any colours the loop below would pass without checking anything.
  ASSERT_FALSE(colours.empty());
  for (const k7_gui::Color c : colours) EXPECT_EQ(c, ink);
}

TEST(timeline_row, DocumentLargerThanTheBudgetIsShownAlone) {
  // 9u << 20 is 9,437,184 bytes of text, more than the cache's budget by itself.
  Timeline t({plain("small", "x"), plain("huge", std::string(9u << 20, 'a'))});
  const k7_gui::Color ink = k7_gui::Color::from_rgb(1, 2, 3);
  ++t.pass;
  t.row_document(0, ink);
  // Moves on a pass, so that "small" belongs to an earlier one when "huge" is built.
  ++t.pass;
  t.row_document(1, ink);
  // The small document is dropped to make room, yet the large one stays although it is over the
  // budget: the row being drawn must have a document.
  ASSERT_EQ(t.document_cache.size(), 1u);
  EXPECT_EQ(t.document_cache.front().id, "huge");
}

TEST(timeline_row, ChangedMessageIsRebuiltFromItsRetiredDocument) {
  Timeline t({parts("a", {text("first paragraph\n\nsecond")})});
  const k7_gui::Color ink = k7_gui::Color::from_rgb(1, 2, 3);
  ++t.pass;
  // Puts the first version in the cache in the current pass. The pass is not advanced before the
  // message changes, which is what sends the document to the retired list.
  t.row_document(0, ink);
  // Changed while drawn in this pass: the document is retired, then rebuilt.
  t.replace_message(parts("a", {text("first paragraph\n\nsecond and more")}));
  bool built = false;
  const auto& doc = t.row_document(0, ink, &built);
  EXPECT_TRUE(built);
  // The rebuild used up the retired document, so it does not linger after its replacement exists.
  EXPECT_TRUE(t.retired.empty());
  // Built from nothing with the same options and then recoloured, as a comparison for the rebuilt
  // one. Reuse must not show in the result, so the number of blocks and the text colours have to
  // match.
  auto fresh = document::build_message_document(t.messages[0], t.document_options, true, std::nullopt);
  document::recolour_document(fresh, ink);
  EXPECT_EQ(doc.blocks.size(), fresh.blocks.size());
  EXPECT_EQ(text_colours(doc), text_colours(fresh));
}

}  // namespace
}  // namespace k7_timeline
