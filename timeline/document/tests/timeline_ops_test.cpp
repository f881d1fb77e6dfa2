// Timeline operations: upserts, streamed deltas, older pages, anchors and
// the document cache, as a table of steps and the state they leave.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "client/k7_json/json.hpp"
#include "timeline/document/timeline.hpp"

namespace document {
namespace {

using policy::TimelinePart;

// Puts small timelines into a known state, applies one or a few operations, and checks which rows,
// cached documents, selection and anchors are left. The helpers build messages and write cache
// entries and selections straight into the Timeline, so a case can choose stamps, sizes and
// offsets freely. Each case builds its own Timeline and shares nothing with the others, so their
// order does not matter. A last test checks the values a new Timeline starts with.
TimelineMessage plain(std::string id, std::string text = "hello") {
  return TimelineMessage::Plain{std::move(id), std::move(text)};
}
TimelineMessage text_only(std::string id, std::string text) {
  return TimelineMessage::Parts{std::move(id), {TimelinePart::Text{std::move(text)}}};
}
// Only the input varies between two calls, so messages built with it differ in the tool input
// alone. The parse result is dereferenced unchecked, so the argument has to be valid JSON.
TimelinePart tool_part(const char* input_json) {
  policy::ToolPartState state;
  state.status = "completed";
  state.content = {std::string("out")};
  state.input = *k7_json::parse_json(input_json);
  state.metadata = *k7_json::parse_json("{}");
  return TimelinePart::Tool{"call_1", "bash", std::move(state)};
}

// A cached document for message `i`, stamped with `stamp` and `bytes`.
void cache(Timeline& t, std::size_t i, std::uint64_t stamp, std::uint64_t bytes = 100) {
  MessageDocument d = build_message_document(t.messages[i], t.document_options, false, std::nullopt);
  // The stamp and size replace whatever the build set, which lets a case decide what trimming
  // sees. Entries are appended in call order, and that order settles ties.
  d.generation = stamp;
  d.heap_bytes = bytes;
  t.document_cache.push_back(std::move(d));
}

// Writes the selection directly, without checking that the ids exist or the offsets fit, so
// callers have to pass points that suit their texts.
void select(Timeline& t, std::string a, std::uint64_t ao, std::string f, std::uint64_t fo) {
  t.selection = TimelineSelection{{std::move(a), ao}, {std::move(f), fo}};
}

struct Case {
  const char* name;
  // Returns void so that a case can use ASSERT: a failure ends that case only, and the loop goes
  // on with the next.
  std::function<void()> run;
};

TEST(timeline_ops, table) {
  const std::vector<Case> cases = {
      {"identical upsert keeps document, slot and selection, also with reordered or restated JSON",
       [] {
         Timeline t({TimelineMessage::Parts{"m", {TimelinePart::Text{"ab"}, tool_part(R"({"a":1,"b":2})")}}});
         t.pass = 4;
         cache(t, 0, 4);
         select(t, "m", 0, "m", 1);
         (void)t.selection_text(0);
         // JSON is compared by value: key order does not count, and 1 equals 1.0. The false
         // argument would let any real change clear the selection, so its survival shows that the
         // message was taken as equal.
         t.upsert_message(TimelineMessage::Parts{"m", {TimelinePart::Text{"ab"}, tool_part(R"({"b":2,"a":1.0})")}},
                          false);
         EXPECT_EQ(t.document_cache.size(), 1u);
         EXPECT_TRUE(t.selection_texts[0].filled());
         EXPECT_TRUE(t.built_selection_rows.contains(0));
         EXPECT_TRUE(t.selection);
         // The document carries the current pass as its stamp, so a change would have moved it
         // here.
         EXPECT_TRUE(t.retired.empty());
       }},
      {"a changed tool input is a change",
       [] {
         Timeline t({TimelineMessage::Parts{"m", {tool_part(R"({"a":1})")}}});
         t.pass = 4;
         cache(t, 0, 4);
         t.upsert_message(TimelineMessage::Parts{"m", {tool_part(R"({"a":2})")}}, true);
         EXPECT_TRUE(t.document_cache.empty());
         ASSERT_EQ(t.retired.size(), 1u);
         // The retired pair keeps the message as it was before the change, matching the document
         // built from it.
         EXPECT_EQ(t.retired[0].message, (TimelineMessage::Parts{"m", {tool_part(R"({"a":1})")}}));
       }},
      {"a new id appends 120 and prefix_height(n) equals total_height",
       [] {
         Timeline t({plain("a"), plain("b")});
         t.set_row_height(0, 33);
         t.upsert_message(plain("c"), true);
         ASSERT_EQ(t.size(), 3u);
         EXPECT_EQ(t.row_heights[2], 120.0f);
         EXPECT_FALSE(t.row_measured[2]);
         // The new row counts with the default 120 until it is measured: 33 + 120 + 120 = 273.
         EXPECT_EQ(t.total_height, 33.0 + 120 + 120);
         EXPECT_EQ(t.prefix_height(3), t.total_height);
         EXPECT_EQ(t.prefix_height(2), 153.0);
         EXPECT_EQ(t.message_index("c"), 2u);
       }},
      {"a selection survives text-only growth",
       [] {
         Timeline t({text_only("m", "hello"), plain("n")});
         select(t, "m", 1, "n", 2);
         // The new text starts with the old one, so offset 1 still points at the same character.
         // The built selection text is dropped all the same and is made again on the next request.
         t.replace_message(text_only("m", "hello world"));
         EXPECT_TRUE(t.selection);
         EXPECT_FALSE(t.selection_texts[0].filled());
         EXPECT_EQ(t.selection_text(0).text, "hello world");
       }},
      {"a selection clears when the text shrinks or changes",
       [] {
         Timeline t({text_only("m", "hello"), plain("n")});
         select(t, "m", 1, "n", 2);
         t.selecting = true;
         t.replace_message(text_only("m", "hell"));
         EXPECT_FALSE(t.selection);
         EXPECT_FALSE(t.selecting);
         select(t, "m", 1, "n", 2);
         // The row holds \"hell\" by now. \"jello\" is longer but does not start with it, so the
         // old offsets would point at other characters.
         t.replace_message(text_only("m", "jello"));
         EXPECT_FALSE(t.selection);
       }},
      {"a selection clears when the message has a reasoning or tool part",
       [] {
         Timeline t({TimelineMessage::Parts{"m", {TimelinePart::Text{"a"}, TimelinePart::Reasoning{std::nullopt, "r"}}}});
         select(t, "m", 0, "m", 1);
         // Shows that the selection is a valid range beforehand, so the clearing below comes from
         // the reasoning part and not from a broken range. The text itself only grows, from \"a\"
         // to \"ab\".
         ASSERT_TRUE(t.selection_range());
         t.replace_message(
             TimelineMessage::Parts{"m", {TimelinePart::Text{"ab"}, TimelinePart::Reasoning{std::nullopt, "r"}}});
         EXPECT_FALSE(t.selection);
         Timeline u({text_only("m", "a")});
         select(u, "m", 0, "m", 1);
         u.replace_message(TimelineMessage::Parts{"m", {TimelinePart::Text{"ab"}, tool_part("{}")}});
         EXPECT_FALSE(u.selection);
       }},
      {"without keep_extended any change clears a covering selection; others stay",
       [] {
         Timeline t({text_only("m", "hello"), plain("n"), plain("o")});
         select(t, "m", 0, "m", 2);
         t.upsert_message(plain("o", "other"), false);
         EXPECT_TRUE(t.selection);
         // This growth would keep the selection under replace_message; the false argument turns
         // that exception off. The change to \"o\" above lies outside the selected range and
         // leaves it alone.
         t.upsert_message(text_only("m", "hello!"), false);
         EXPECT_FALSE(t.selection);
       }},
      {"a change clears the stable anchor of that message only",
       [] {
         Timeline t({plain("a"), plain("b")});
         t.stable_anchor = StableAnchor{"a", 3, 1.0f, 696.0f, 10.0f};
         t.replace_message(plain("b", "x"));
         EXPECT_TRUE(t.stable_anchor);
         t.replace_message(plain("a", "x"));
         EXPECT_FALSE(t.stable_anchor);
       }},
      {"append_part_delta refuses tool parts, plain messages, unknown ids and missing parts",
       [] {
         Timeline t({plain("p"), TimelineMessage::Parts{"m", {tool_part("{}"), TimelinePart::Text{"a"}}}});
         EXPECT_FALSE(t.append_part_delta("m", 0, "x"));
         EXPECT_FALSE(t.append_part_delta("p", 0, "x"));
         EXPECT_FALSE(t.append_part_delta("zz", 0, "x"));
         // Index 2 is one past the last part, so the lookup has to be checked before the part is
         // touched.
         EXPECT_FALSE(t.append_part_delta("m", 2, "x"));
         EXPECT_TRUE(t.append_part_delta("m", 1, ""));
         // The refused calls and the accepted empty delta have all left the message as it was.
         EXPECT_EQ(t.messages[1], (TimelineMessage::Parts{"m", {tool_part("{}"), TimelinePart::Text{"a"}}}));
       }},
      {"an empty delta changes nothing",
       [] {
         Timeline t({text_only("m", "a")});
         t.pass = 2;
         cache(t, 0, 2);
         (void)t.selection_text(0);
         // Success here means the part can take text, not that anything changed, so the document
         // and the selection text stay valid.
         EXPECT_TRUE(t.append_part_delta("m", 0, ""));
         EXPECT_EQ(t.document_cache.size(), 1u);
         EXPECT_TRUE(t.selection_texts[0].filled());
       }},
      {"a delta retires a document stamped in this pass and drops an older one",
       [] {
         Timeline t({text_only("m", "a"), TimelineMessage::Parts{"r", {TimelinePart::Reasoning{std::nullopt, "t"}}}});
         // Stamp 9 means used in this pass, so that document is retired with its message. Stamp 8
         // is from an earlier pass and is simply dropped.
         t.pass = 9;
         cache(t, 0, 9);
         cache(t, 1, 8);
         (void)t.selection_text(0);
         EXPECT_TRUE(t.append_part_delta("m", 0, "bc"));
         EXPECT_TRUE(t.append_part_delta("r", 0, "ink"));
         EXPECT_TRUE(t.document_cache.empty());
         ASSERT_EQ(t.retired.size(), 1u);
         EXPECT_EQ(t.retired[0].message, text_only("m", "a"));
         EXPECT_EQ(t.retired[0].document.id, "m");
         EXPECT_EQ(t.messages[0], text_only("m", "abc"));
         // Reasoning parts take deltas as text parts do: \"t\" and \"ink\" give \"tink\".
         EXPECT_EQ(t.messages[1], (TimelineMessage::Parts{"r", {TimelinePart::Reasoning{std::nullopt, "tink"}}}));
         EXPECT_FALSE(t.selection_texts[0].filled());
         EXPECT_FALSE(t.built_selection_rows.contains(0));
       }},
      {"a delta inside a selection keeps it for text-only messages",
       [] {
         Timeline t({text_only("m", "abc")});
         select(t, "m", 0, "m", 2);
         EXPECT_TRUE(t.append_part_delta("m", 0, "def"));
         EXPECT_TRUE(t.selection);
         EXPECT_EQ(t.selected_text(), "ab");
       }},
      {"prepend of 3 adds 360 and shifts rows by 3",
       [] {
         Timeline t({plain("d"), plain("e")});
         t.scroll_offset = 50.0f;
         t.set_row_height(0, 40);
         (void)t.selection_text(1);
         t.prepend_messages({plain("a"), plain("b"), plain("c")});
         ASSERT_EQ(t.size(), 5u);
         // The three new rows add 3 * 120 = 360 above the view, and the offset moves from 50 to
         // 410 so that the same content stays in place.
         EXPECT_EQ(t.scroll_offset, 410.0f);
         EXPECT_EQ(t.built_selection_rows, (std::set<std::size_t>{4}));
         EXPECT_TRUE(t.selection_texts[4].filled());
         // The slots move with their rows: the text built for row 1 is now at 4, and row 1 is a
         // new message with nothing built.
         EXPECT_FALSE(t.selection_texts[1].filled());
         EXPECT_EQ(t.row_heights[3], 40.0f);
         EXPECT_TRUE(t.row_measured[3]);
         EXPECT_EQ(t.total_height, 120.0 * 4 + 40);
         EXPECT_EQ(t.message_index("a"), 0u);
         EXPECT_EQ(t.message_index("e"), 4u);
       }},
      {"prepend skips ids already shown or repeated in the page",
       [] {
         Timeline t({plain("d"), plain("e")});
         // \"e\" is already shown and the second \"a\" repeats the page, so only the first \"a\"
         // and \"b\" go in. The shown \"e\" keeps its text, and the offset grows by 2 * 120 = 240.
         t.prepend_messages({plain("a"), plain("e", "stale copy"), plain("b"), plain("a", "again")});
         ASSERT_EQ(t.size(), 4u);
         EXPECT_EQ(t.messages[0], plain("a"));
         EXPECT_EQ(t.messages[1], plain("b"));
         EXPECT_EQ(t.messages[3], plain("e"));
         EXPECT_EQ(t.scroll_offset, 240.0f);
         EXPECT_EQ(t.total_height, 480.0);
         // With the whole page skipped, neither the rows nor the offset may move.
         t.prepend_messages({plain("d")});
         EXPECT_EQ(t.size(), 4u);
         EXPECT_EQ(t.scroll_offset, 240.0f);
       }},
      {"a timeline keeps repeated ids and finds the later one",
       [] {
         Timeline t({plain("a", "first"), plain("b"), plain("a", "second")});
         EXPECT_EQ(t.size(), 3u);
         EXPECT_EQ(t.message_index("a"), 2u);
         t.id_index.clear();  // a stale or empty index falls back to a scan
         EXPECT_EQ(t.message_index("b"), 1u);
         // Index 7 lies past the three rows. The index is only a hint, so the lookup has to check
         // the entry before using it.
         t.id_index["b"] = 7;
         EXPECT_EQ(t.message_index("b"), 1u);
         EXPECT_FALSE(t.message_index("zz"));
       }},
      {"anchors and offsets that are not finite or negative",
       [] {
         Timeline t({plain("a"), plain("b")});
         for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity()}) {
           t.restore_anchor = ScrollAnchor{"a", 1.0f};
           // An offset that is not finite also removes the anchor that was waiting, rather than
           // leaving the older one in force.
           t.restore_scroll_anchor(ScrollAnchor{"b", bad});
           EXPECT_FALSE(t.restore_anchor);
         }
         t.stable_anchor = StableAnchor{"a"};
         t.restore_scroll_anchor(ScrollAnchor{"b", 12.5f});
         EXPECT_EQ(t.restore_anchor, (ScrollAnchor{"b", 12.5f}));
         EXPECT_FALSE(t.stable_anchor);
         // While a restore is pending, its anchor is reported instead of one worked out from the
         // scroll offset.
         EXPECT_EQ(t.scroll_anchor(), (ScrollAnchor{"b", 12.5f}));
         for (const float bad : {-5.0f, std::numeric_limits<float>::quiet_NaN(),
                                 std::numeric_limits<float>::infinity()}) {
           t.scroll_offset = 77.0f;
           // Offsets that are negative or not finite become 0, while the follow flag is still
           // taken over and the pending anchor is dropped.
           t.scroll_to_end(bad, true);
           EXPECT_EQ(t.scroll_offset, 0.0f);
           EXPECT_TRUE(t.follow_bottom);
           EXPECT_FALSE(t.restore_anchor);
         }
         t.scroll_to_end(130.0f, false);
         // Row 0 is 120 tall, so offset 130 lies 10 points into \"b\".
         EXPECT_EQ(t.scroll_anchor(), (ScrollAnchor{"b", 10.0f}));
         t.restore_anchor = ScrollAnchor{"gone", 1.0f};
         // A pending anchor whose message is not in the timeline is passed over, and the scroll
         // offset decides again.
         EXPECT_EQ(t.scroll_anchor(), (ScrollAnchor{"b", 10.0f}));
         t.restore_anchor = ScrollAnchor{"a", 3.0f};
         t.follow_latest();
         EXPECT_TRUE(t.follow_bottom);
         EXPECT_FALSE(t.restore_anchor);
       }},
      {"trim evicts the oldest stamp, the front one on a tie",
       [] {
         Timeline t({plain("a"), plain("b"), plain("c")});
         t.pass = 7;
         cache(t, 0, 5);
         cache(t, 1, 3);
         cache(t, 2, 3);
         // One of three has to go. Stamp 3 is the oldest and is held by \"b\" and \"c\"; \"b\"
         // stands in front and leaves, and the rest keep their order.
         t.trim_document_cache(2, kCacheBytes);
         ASSERT_EQ(t.document_cache.size(), 2u);
         EXPECT_EQ(t.document_cache[0].id, "a");
         EXPECT_EQ(t.document_cache[1].id, "c");
       }},
      {"trim never evicts documents drawn in this pass",
       [] {
         Timeline t({plain("a"), plain("b")});
         t.pass = 7;
         cache(t, 0, 7, kCacheBytes);
         cache(t, 1, 7, kCacheBytes);
         // Both stamps equal the current pass, so even limits of zero remove nothing. The cache
         // can therefore stay above its limits after a trim.
         t.trim_document_cache(0, 0);
         EXPECT_EQ(t.document_cache.size(), 2u);
       }},
      {"trim over the byte budget evicts until it fits",
       [] {
         Timeline t({plain("a"), plain("b"), plain("c"), plain("d")});
         t.pass = 10;
         cache(t, 0, 4, 300);
         cache(t, 1, 2, 300);
         cache(t, 2, 10, 300);
         cache(t, 3, 6, 300);
         // The sizes add up to 1200. Dropping stamp 2 leaves 900 and dropping stamp 4 leaves 600,
         // which fits in 650, so trimming stops there. The count limit of 64 plays no part.
         t.trim_document_cache(64, 650);
         ASSERT_EQ(t.document_cache.size(), 2u);
         EXPECT_EQ(t.document_cache[0].id, "c");
         EXPECT_EQ(t.document_cache[1].id, "d");
       }},
      {"retired pairs leave by id, the last moving into the gap, and on a palette change",
       [] {
         Timeline t({plain("a"), plain("b"), plain("c")});
         for (const char* id : {"a", "b", "c"}) t.retired.push_back({plain(id), MessageDocument{id}});
         const auto taken = t.take_retired("a");
         ASSERT_TRUE(taken);
         EXPECT_EQ(taken->document.id, "a");
         ASSERT_EQ(t.retired.size(), 2u);
         // The list was a, b, c. Taking \"a\" moves \"c\" into slot 0 and leaves c, b, so callers
         // cannot rely on the order of retired pairs.
         EXPECT_EQ(t.retired[0].document.id, "c");
         EXPECT_FALSE(t.take_retired("zz"));
         cache(t, 0, 0);
         // No key is stored yet, so the first check counts as a change and empties both lists. The
         // same palette again keeps the document, and the other variant clears it.
         EXPECT_TRUE(t.check_layout_key(widgets::palette_for_theme(0, true)));
         EXPECT_TRUE(t.retired.empty());
         EXPECT_TRUE(t.document_cache.empty());
         cache(t, 0, 0);
         EXPECT_FALSE(t.check_layout_key(widgets::palette_for_theme(0, true)));
         EXPECT_EQ(t.document_cache.size(), 1u);
         EXPECT_TRUE(t.check_layout_key(widgets::palette_for_theme(0, false)));
         EXPECT_TRUE(t.document_cache.empty());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.run();
  }
}

TEST(timeline_ops, new_timeline_defaults) {
  const Timeline t({plain("a")});
  EXPECT_EQ(t.column_width, 696.0f);
  EXPECT_TRUE(t.plain_as_bubble);
  EXPECT_FALSE(t.follow_bottom);
  EXPECT_EQ(t.pass, 0u);
  EXPECT_FALSE(t.layout_key);
  EXPECT_EQ(t.document_options, policy::PresentationOptions{});
  EXPECT_EQ(t.document_options.display_preset, 6);
  EXPECT_FALSE(t.document_options.context_group);
  EXPECT_FALSE(t.document_options.root);
  EXPECT_TRUE(t.selected_messages.empty());
  // An inverted rectangle, with left above right, contains no point until real bounds are set.
  EXPECT_EQ(t.timeline_rect.left, std::numeric_limits<float>::infinity());
  EXPECT_EQ(t.timeline_rect.right, -std::numeric_limits<float>::infinity());
}

}  // namespace
}  // namespace document
