// The timeline host on a headless driver, with injected pointer input.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "client/k7_json/json.hpp"
#include "gui/k7_gui/headless.hpp"
#include "testing/timeline_host/timeline_host.hpp"

namespace timeline_host {
namespace {

using document::Timeline;
using document::TimelineMessage;
using k7_gui::Vec2;
using policy::TimelinePart;

TimelineMessage text_message(std::string id, std::string text) {
  return TimelineMessage::Parts{std::move(id), {TimelinePart::Text{std::move(text)}}};
}
// A finished tool call with input and output. The parse results are dereferenced unchecked, so the
// literals must stay valid JSON.
TimelinePart bash_call() {
  policy::ToolPartState s;
  s.status = "completed";
  s.input = *k7_json::parse_json(R"({"command":"ls"})");
  s.metadata = *k7_json::parse_json(R"({"output":"a\nb"})");
  s.output = "a\nb";
  return TimelinePart::Tool{"call_1", "bash", std::move(s)};
}

// Owns the timeline and the headless host that draws it in a 600 x 400 viewport. The timeline must
// be declared before the host, which is built on a reference to it. Nodes are switched on because
// label() looks through them.
struct Fixture {
  Timeline t;
  HeadlessTimeline h;

  explicit Fixture(std::vector<TimelineMessage> messages) : t(std::move(messages)), h(t, {600, 400}, true) {}
  k7_gui::FrameOutput frame() { return h.frame(); }
  k7_gui::FrameOutput settle() { return h.settle(); }
  void drag(Vec2 from, Vec2 to) { h.drag(from, to); }
  std::optional<std::string> copy() { return h.copy(); }
  const FrameStats& last() const { return h.last(); }
  std::uint64_t cache_bytes() { return h.host().cache_bytes(); }
  // The rectangle of the label showing `text`.
  k7_gui::Rect label(const k7_gui::FrameOutput& out, std::string_view text) {
    // The whole text must match, and the first match wins. Without one the test is marked failed
    // and gets an empty rectangle, but it goes on.
    for (const auto& n : out.nodes)
      if (n.role == k7_gui::Role::Label && n.value == text) return n.rect;
    ADD_FAILURE() << "no label " << text;
    return {};
  }
};

TEST(timeline_host, drag_over_three_messages_copies_their_text) {
  Fixture f({text_message("a", "Alpha one"), TimelineMessage::Plain{"b", "Bravo two"}, text_message("c", "Charlie three")});
  const auto out = f.settle();
  const k7_gui::Rect a = f.label(out, "Alpha one");
  const k7_gui::Rect c = f.label(out, "Charlie three");
  // The drag below runs downwards, so the first label must lie wholly above the last.
  ASSERT_LT(a.bottom, c.top);
  // From just after "Al" to just before " three".
  const float char_w = (a.right - a.left) / 9.0f;
  f.drag({a.left + 2.2f * char_w, a.top + 5}, {c.left + (c.right - c.left) * 7.0f / 13.0f, c.top + 5});
  ASSERT_TRUE(f.t.selection);
  const auto copied = f.copy();
  ASSERT_TRUE(copied);
  EXPECT_EQ(copied->substr(0, 3), "pha");
  // The middle message is copied whole, with a blank line between it and each neighbour.
  EXPECT_NE(copied->find("\n\nBravo two\n\n"), std::string::npos);
  EXPECT_EQ(copied->substr(copied->size() - 7), "Charlie");
}

TEST(timeline_host, drag_over_a_tool_call_stops_before_its_disclosure_and_a_press_clears) {
  Fixture f({text_message("a", "Alpha one"),
             TimelineMessage::Parts{"b", {TimelinePart::Text{"Before tool"}, bash_call()}},
             text_message("c", "Charlie three")});
  const auto out = f.settle();
  const k7_gui::Rect a = f.label(out, "Alpha one");
  const k7_gui::Rect c = f.label(out, "Charlie three");
  f.drag({a.left + 1, a.top + 5}, {c.right - 2, c.top + 5});
  ASSERT_TRUE(f.t.selection);
  // "Before tool" has 11 characters, so the focus stays at the end of that text although the
  // pointer was released over the third message.
  EXPECT_EQ(f.t.selection->focus, (document::SelectionPoint{"b", 11}));
  const auto copied = f.copy();
  ASSERT_TRUE(copied);
  EXPECT_EQ(*copied, "Alpha one\n\nBefore tool");

  // A press anywhere in the timeline clears the selection.
  f.h.driver().click_at({a.left + 3, a.top + 5});
  f.settle();
  EXPECT_FALSE(f.t.has_selection());
  EXPECT_FALSE(f.copy());
}

TEST(timeline_host, cache_stays_bounded_while_ten_thousand_rows_scroll_past) {
  std::vector<TimelineMessage> messages;
  // A fixed seed gives the same rows on every run.
  std::mt19937 rng(7);
  for (int i = 0; i < 10000; ++i) {
    std::string text = "Message " + std::to_string(i) + "\n\n";
    // Runs one to four times, so the rows differ in height.
    for (int k = rng() % 4; k >= 0; --k) text += "- item with some words\n";
    if (i % 500 == 0) text += std::string(300000, 'x');  // a few large ones press on the byte budget
    messages.push_back(text_message("m" + std::to_string(i), std::move(text)));
  }
  Fixture f(std::move(messages));
  f.t.scroll_to_end(0.0f, false);
  f.frame();
  std::uint64_t frames = 0;
  // The frame limit ends the loop should the window never reach the last row; the check after the
  // loop then fails.
  while (f.t.window_end < f.t.size() && frames < 5000) {
    f.t.scroll_offset += 700.0f;
    f.frame();
    ++frames;
    ASSERT_LE(f.t.document_cache.size(), document::kCacheEntries) << "frame " << frames;
    ASSERT_LE(f.cache_bytes(), document::kCacheBytes) << "frame " << frames;
    std::set<std::string> cached;
    for (const auto& d : f.t.document_cache) cached.insert(d.id);
    // Eviction must spare whatever the latest frame drew, even when the large rows press on the
    // byte budget.
    for (const auto& id : f.last().drawn) ASSERT_TRUE(cached.contains(id)) << id << " drawn and evicted";
  }
  EXPECT_EQ(f.t.window_end, f.t.size());
  // A few rows may go unbuilt, but more than 9990 builds show that the scroll really passed
  // through the list.
  EXPECT_GT(f.t.documents_built, 10000u - 10);
}

TEST(timeline_host, a_huge_message_is_parsed_once_and_its_selection_text_built_on_demand) {
  // Grows to at least 512 KiB; the current size in each line keeps the paragraphs distinct.
  std::string huge;
  while (huge.size() < (512u << 10)) huge += "A paragraph of the huge answer, line " + std::to_string(huge.size()) + ".\n\n";
  Fixture f({text_message("a", "Alpha one"), text_message("big", huge), text_message("z", "Zulu")});
  f.t.scroll_to_end(0.0f, false);
  // The counter is not tied to this fixture, so only differences from this reading are checked.
  const std::uint64_t texts_before = document::selection_texts_built();
  f.settle();
  for (int i = 0; i < 5; ++i) {
    f.t.scroll_offset += 300.0f;
    f.frame();
  }
  // The huge row fills the viewport: "z" is never laid out.
  EXPECT_EQ(f.t.documents_built, 2u);
  EXPECT_EQ(document::selection_texts_built(), texts_before);
  // Drawing and scrolling the huge row must not build its selection text: no selection covers it,
  // and the pointer is idle.
  EXPECT_FALSE(f.t.selection_texts[1].filled());
  // A selection that reaches it builds its text once.
  f.t.selection = document::TimelineSelection{{"a", 0}, {"big", 5}};
  EXPECT_TRUE(f.t.selection_range());
  f.frame();
  f.frame();
  // One text each for "a" and "big"; the second frame must reuse both, and neither document is
  // parsed again.
  EXPECT_EQ(document::selection_texts_built(), texts_before + 2);
  EXPECT_EQ(f.t.documents_built, 2u);
}

TEST(timeline_host, follows_the_bottom_and_settles_heights) {
  std::vector<TimelineMessage> messages;
  for (int i = 0; i < 30; ++i) messages.push_back(text_message("m" + std::to_string(i), "short"));
  Fixture f(std::move(messages));
  f.t.follow_latest();
  f.settle();
  EXPECT_FALSE(f.last().wants_frame);
  EXPECT_EQ(f.t.window_end, 30u);
  // At the bottom the offset is the content height plus 64, less the 400 of the viewport.
  EXPECT_FLOAT_EQ(f.t.scroll_offset, static_cast<float>(f.t.total_height + 64.0 - 400.0));
  // The rows drawn at the bottom are the last rendered_rows ones. Each must have a measured
  // height, and a whole number equals its own ceiling.
  for (std::size_t i = 30 - f.t.rendered_rows; i < 30; ++i) {
    EXPECT_TRUE(f.t.row_measured[i]);
    EXPECT_EQ(f.t.row_heights[i], std::ceil(f.t.row_heights[i]));
  }
  // A wheel turned upwards stops following.
  f.h.driver().move_to({300, 200});
  // The pointer is moved to the middle of the viewport first so that the wheel goes to the
  // timeline.
  f.h.driver().push(k7_gui::WheelEvent{0, 100});
  f.settle();
  EXPECT_FALSE(f.t.follow_bottom);
}

}  // namespace
}  // namespace timeline_host
