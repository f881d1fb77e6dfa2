// The timeline scroll host on a headless GUI: rows drawn by a test renderer
// that lays out paragraphs of fixed-width characters (8 pt a character, 20 pt
// a line), reports the text position at the viewport's top and finds an
// offered anchor's line, as the message body does.
#include <cmath>
#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "gui/k7_gui/headless.hpp"
#include "imgui.h"
#include "timeline/document/scroll_host.hpp"
#include "timeline/file_change/file_change.hpp"
#include "timeline/presentation/file_card.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace document {
namespace {

using k7_gui::Rect;

constexpr float kCharWidth = 8.0f, kLineHeight = 20.0f, kRowPadding = 10.0f;

std::vector<TimelineMessage> rows_of(int n, const std::string& prefix = "m") {
  std::vector<TimelineMessage> out;
  for (int i = 0; i < n; ++i) out.push_back(TimelineMessage::Plain{prefix + std::to_string(i), "row"});
  return out;
}

// Paragraph rows: row i holds `chars(i)` characters.
struct Paragraphs {
  std::function<std::uint64_t(std::size_t)> chars = [](std::size_t) { return 100; };
  std::map<std::string, float> row_top;  // last pass: screen y of each drawn row
  std::size_t calls = 0;

  static std::uint64_t per_line(float width) {
    return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(width / kCharWidth));
  }
  void operator()(k7_gui::Region&, RowContext& row) {
    ++calls;
    const std::uint64_t n = chars(row.row), cpl = per_line(row.width);
    const std::uint64_t lines = std::max<std::uint64_t>(1, (n + cpl - 1) / cpl);
    const float text_top = ImGui::GetCursorScreenPos().y;
    row_top[std::string(row.message_id)] = text_top;
    ImGui::Dummy(ImVec2(row.width, static_cast<float>(lines) * kLineHeight + kRowPadding));
    if (row.top_edge && *row.top_edge >= text_top && *row.top_edge < text_top + lines * kLineHeight) {
      const auto line = static_cast<std::uint64_t>((*row.top_edge - text_top) / kLineHeight);
      row.report.anchor_proposal = std::pair{SelectionPoint{std::string(row.message_id), line * cpl},
                                             text_top + line * kLineHeight - *row.top_edge};
    }
    if (row.offered_anchor && row.offered_anchor->message_id == row.message_id) {
      row.report.anchor_found = text_top + (row.offered_anchor->char_offset / cpl) * kLineHeight;
    }
  }
};

struct Host {
  k7_gui::HeadlessDriver d{{.size = {800, 600}}};
  Timeline t;
  Paragraphs rows;
  bool dark = false;
  k7_gui::FrameOutput last;
  std::function<void(k7_gui::GuiContext&)> before;  // inside the frame, before show

  explicit Host(int n) : t(rows_of(n)) {}
  k7_gui::FrameOutput frame() {
    rows.row_top.clear();
    last = d.frame([&](k7_gui::GuiContext& ctx) {
      widgets::install_palette(ctx, dark ? widgets::kModeDark : widgets::kModeLight, 0);
      if (before) before(ctx);
      k7_gui::fullscreen_window("host", [&] {
        rows.row_top.clear();
        t.show(ctx, std::ref(rows));
      });
    });
    return last;
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) frame();
  }
  double largest() const { return std::max(0.0, t.total_height + t.bottom_space - t.viewport_height); }
  bool discarded_for_anchor() const {
    for (const auto& r : last.discard_reasons)
      if (r == kAnchorCorrectedReason) return true;
    return false;
  }
};

TEST(scroll_host, EmptyTimelineLaysOutNothing) {
  Host h(0);
  h.t.follow_latest();
  h.frames(2);
  EXPECT_EQ(h.t.bottom_space, 0.0f);
  EXPECT_EQ(h.t.rendered_rows, 0u);
  EXPECT_EQ(h.t.window_end, 0u);
  EXPECT_FALSE(h.t.stable_anchor);
  EXPECT_EQ(h.t.scroll_offset, 0.0f);
  EXPECT_EQ(h.rows.calls, 0u);
}

TEST(scroll_host, LaysOutOnlyTheRowsNearTheViewport) {
  Host h(1000);  // 100 characters at 696 pt: two lines, 50 pt a row
  h.frames(3);
  EXPECT_EQ(h.t.row_heights[0], 70.0f) << "row 0 counts its 20 pt of space above";
  EXPECT_EQ(h.t.row_heights[1], 50.0f);
  EXPECT_FALSE(h.t.row_measured[200]);
  EXPECT_EQ(h.t.row_heights[200], kEstimatedRowHeight);
  // Rows from the top to 240 pt below the 600-pt viewport.
  EXPECT_LE(h.t.rendered_rows, 19u);
  EXPECT_GE(h.t.rendered_rows, 16u);
  EXPECT_EQ(h.t.bottom_space, 64.0f);
  EXPECT_DOUBLE_EQ(h.t.prefix_height(h.t.size()), h.t.total_height);

  // A jump far down lays out rows there only, at the row's top.
  h.t.pending_jump = 700;
  h.frames(2);
  EXPECT_FALSE(h.t.pending_jump);
  EXPECT_NEAR(h.t.scroll_offset, h.t.prefix_height(700), 0.5);
  EXPECT_TRUE(h.t.row_measured[700]);
  EXPECT_FALSE(h.t.row_measured[600]);
  EXPECT_NEAR(h.rows.row_top.at("m700"), h.t.timeline_rect.top, 0.5);
}

TEST(scroll_host, JumpOrOffsetOnAFirstFrameLands) {
  // The scroll area has measured no content yet: the host asks again once
  // the rows are known.
  Host jump(1000);
  jump.t.pending_jump = 700;
  jump.frames(3);
  EXPECT_NEAR(jump.t.scroll_offset, jump.t.prefix_height(700), 0.5);
  EXPECT_NEAR(jump.rows.row_top.at("m700"), jump.t.timeline_rect.top, 0.5);
  Host offset(1000);
  offset.t.scroll_to_end(3000.0f, false);
  offset.frames(3);
  // Not lost to the empty first frame; rows measured on the way may move it
  // by what they changed above the viewport.
  EXPECT_NEAR(offset.t.viewport_top, 3000.0f, 120.0f);
  EXPECT_EQ(offset.t.scroll_offset, offset.t.viewport_top);
}

TEST(scroll_host, FirstMeasurementAboveTheTopIsCorrectedInADiscardedPass) {
  Host h(100);
  h.t.restore_scroll_anchor(ScrollAnchor{"m40", 0.0f});
  h.frames(3);
  ASSERT_NEAR(h.rows.row_top.at("m40"), h.t.timeline_rect.top, 0.5);
  ASSERT_FALSE(h.t.row_measured[39]);
  // The wheel shows 30 pt more above: row 39 is measured for the first time
  // (50 pt, not its 120-pt estimate) and row 40 must not move on screen.
  h.d.move_to({400, 300});
  h.frame();
  h.d.push(k7_gui::WheelEvent{0, 30});
  h.frame();
  EXPECT_TRUE(h.discarded_for_anchor());
  EXPECT_TRUE(h.t.row_measured[39]);
  EXPECT_NEAR(h.rows.row_top.at("m40") - h.t.timeline_rect.top, 30.0f, 0.5f);
  h.frame();
  EXPECT_NEAR(h.rows.row_top.at("m40") - h.t.timeline_rect.top, 30.0f, 0.5f);
  EXPECT_NEAR(h.t.scroll_offset, h.t.prefix_height(40) - 30.0, 0.5);
}

TEST(scroll_host, NarrowingKeepsTheTopLine) {
  Host h(60);
  h.rows.chars = [](std::size_t) { return 400; };
  h.t.restore_scroll_anchor(ScrollAnchor{"m20", 45.0f});
  h.frames(4);
  ASSERT_TRUE(h.t.stable_anchor);
  const ViewportAnchor before = *h.t.stable_anchor;
  EXPECT_EQ(before.message_id, "m20");
  EXPECT_EQ(before.layout_width, 696.0f);
  // 87 characters a line at 696 pt: the viewport's top is in line 2.
  EXPECT_EQ(before.char_offset, 2u * 87u);
  EXPECT_NEAR(before.line_offset, -5.0f, 0.5f);

  h.d.gui().viewport().size = {500, 600};  // rows 444 pt: 55 characters a line
  h.frames(3);
  const std::uint64_t line = before.char_offset / Paragraphs::per_line(444.0f);
  ASSERT_TRUE(h.rows.row_top.contains("m20"));
  const float line_top = h.rows.row_top.at("m20") + static_cast<float>(line) * kLineHeight;
  EXPECT_NEAR(line_top - h.t.timeline_rect.top, before.line_offset, 1.0f);
  ASSERT_TRUE(h.t.stable_anchor);
  EXPECT_EQ(h.t.stable_anchor->layout_width, 444.0f);
}

TEST(scroll_host, FollowWheelUpAndFollowAgain) {
  Host h(40);
  h.t.follow_latest();
  h.frames(4);
  EXPECT_TRUE(h.t.follow_bottom);
  EXPECT_NEAR(h.t.scroll_offset, h.largest(), 0.5);
  // New content keeps the view at the end.
  h.t.replace_message(TimelineMessage::Plain{"new", "x"});
  h.frames(3);
  EXPECT_NEAR(h.t.scroll_offset, h.largest(), 0.5);
  EXPECT_NEAR(h.rows.row_top.at("new") + 50.0f + 64.0f, h.t.timeline_rect.bottom, 1.0f);

  h.d.move_to({400, 300});
  h.frame();
  h.d.push(k7_gui::WheelEvent{0, 1});  // any amount towards older content
  h.frame();
  EXPECT_FALSE(h.t.follow_bottom);
  h.frames(2);
  EXPECT_NEAR(h.t.scroll_offset, h.largest() - 1.0, 0.5);
  h.d.push(k7_gui::WheelEvent{0, -5});  // back down to the end
  h.frame();
  EXPECT_TRUE(h.t.follow_bottom);
}

// A file card in the last row of a timeline that follows its end: opening
// it (a 300-line file, far taller than the view) and closing it again keeps
// its header where it was on screen, and the timeline stops following.
TEST(scroll_host, OpeningOrClosingACardKeepsItsHeaderInPlace) {
  Host h(40);
  file_change::FileChange change;
  change.path = "src/generated.rs";
  change.file_name = "generated.rs";
  change.kind = file_change::kKindText;
  for (int i = 0; i < 300; ++i) change.new_text += "pub const ENTRY_" + std::to_string(i) + ": u32 = 1;\n";
  std::optional<k7_gui::Vec2> header;  // where the card's header was drawn in the last pass
  const auto renderer = [&](k7_gui::Region& region, RowContext& row) {
    if (row.message_id != "m39") return h.rows(region, row);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    header = k7_gui::Vec2{at.x, at.y};
    k7_gui::Region here = k7_gui::current_region(*region.ctx);
    here.available.x = row.width;
    presentation::show_file_change_card(here, {std::nullopt, true, change});
  };
  const auto frame = [&] {
    header.reset();
    h.d.frame([&](k7_gui::GuiContext& ctx) {
      widgets::install_palette(ctx, widgets::kModeLight, 0);
      k7_gui::fullscreen_window("host", [&] { h.t.show(ctx, renderer); });
    });
  };
  h.t.follow_latest();
  for (int i = 0; i < 4; ++i) frame();
  ASSERT_TRUE(header);
  ASSERT_TRUE(h.t.follow_bottom);
  const k7_gui::Vec2 before = *header;
  // The disclosure mark begins the header row.
  h.d.click_at({before.x + 11.0f, before.y + 11.0f});
  for (int i = 0; i < 6; ++i) frame();
  ASSERT_TRUE(change.diff_view.filled()) << "the card opened";
  EXPECT_FALSE(h.t.follow_bottom);
  ASSERT_TRUE(header) << "the header stays in view";
  EXPECT_NEAR(header->y, before.y, 1.0f);
  EXPECT_GT(h.t.total_height, 300 * 24.0);

  h.d.click_at({before.x + 11.0f, header->y + 11.0f});
  for (int i = 0; i < 6; ++i) frame();
  EXPECT_LT(h.t.total_height, 300 * 24.0) << "the card closed";
  ASSERT_TRUE(header);
  EXPECT_NEAR(header->y, before.y, 1.0f);
}

TEST(scroll_host, DragSelectionAutoScrollsAtTheEdges) {
  Host h(200);
  for (std::size_t i = 0; i < 200; ++i) h.t.set_row_height(i, i == 0 ? 70.0f : 50.0f);  // as the rows measure
  h.t.restore_scroll_anchor(ScrollAnchor{"m100", 0.0f});
  h.frames(3);
  const float start = h.t.scroll_offset;
  h.t.selection = TimelineSelection{{"m100", 0}, {"m100", 0}};
  h.t.selecting = true;
  h.d.move_to({400, h.t.timeline_rect.top + 5});
  h.d.push(k7_gui::PointerButtonEvent{k7_gui::PointerButton::Primary, true});
  h.frame();
  // 400 pt/s for at most 0.05 s a frame: 20 pt a frame at 10 frames a second,
  // 10 pt at 40 (the area keeps whole points).
  float previous = h.t.scroll_offset;
  h.d.advance(0.1);
  h.frame();
  EXPECT_NEAR(previous - h.t.scroll_offset, 20.0f, 1.0f);
  previous = h.t.scroll_offset;
  h.d.advance(0.025);
  h.frame();
  EXPECT_NEAR(previous - h.t.scroll_offset, 10.0f, 1.0f);
  EXPECT_LT(h.t.scroll_offset, start);
  EXPECT_FALSE(h.t.follow_bottom);
  // Near the bottom edge it scrolls down.
  h.d.move_to({400, h.t.timeline_rect.bottom - 5});
  h.frame();
  previous = h.t.scroll_offset;
  h.d.advance(0.1);
  h.frame();
  EXPECT_NEAR(h.t.scroll_offset - previous, 20.0f, 1.0f);
  // Released: no more scrolling.
  h.d.push(k7_gui::PointerButtonEvent{k7_gui::PointerButton::Primary, false});
  h.frames(2);
  EXPECT_FALSE(h.t.selecting);
  previous = h.t.scroll_offset;
  h.d.advance(0.1);
  h.frame();
  EXPECT_EQ(h.t.scroll_offset, previous);
}

TEST(scroll_host, RestoreOnAnUnmeasuredRowIsCorrectedAfterMeasurement) {
  struct Row {
    float offset;
    float expected;  // into the 50-pt row; a negative offset lies above it
  };
  for (const Row row : {Row{30.0f, 30.0f}, Row{500.0f, 49.0f}, Row{-8.0f, -8.0f}}) {
    Host h(100);
    h.frames(2);
    ASSERT_FALSE(h.t.row_measured[60]);
    h.t.restore_scroll_anchor(ScrollAnchor{"m60", row.offset});
    h.frame();
    EXPECT_TRUE(h.discarded_for_anchor()) << row.offset;
    h.frames(2);
    EXPECT_NEAR(h.t.scroll_offset, h.t.prefix_height(60) + row.expected, 0.5) << row.offset;
    EXPECT_NEAR(h.t.timeline_rect.top - h.rows.row_top.at("m60"), row.expected, 0.5) << row.offset;
  }
}

TEST(scroll_host, RestoreIsDroppedWhileFollowingOrForAnUnknownMessage) {
  Host h(50);
  h.t.follow_latest();
  h.frames(3);
  const float end = h.t.scroll_offset;
  h.t.restore_anchor = ScrollAnchor{"m3", 0.0f};
  h.frame();
  EXPECT_FALSE(h.t.restore_anchor);
  EXPECT_EQ(h.t.scroll_offset, end);
  h.t.scroll_to_end(0.0f, false);
  h.frames(2);
  h.t.restore_scroll_anchor(ScrollAnchor{"nope", 5.0f});
  h.frames(2);
  EXPECT_FALSE(h.t.restore_anchor);
  EXPECT_EQ(h.t.scroll_offset, 0.0f);
}

TEST(scroll_host, DocumentsDrawnThisFrameStayAndAPaletteChangeEmptiesTheCache) {
  Host h(300);
  Timeline& t = h.t;
  // 5-pt rows: far more than 64 laid out.
  const auto draw_with_document = [&](k7_gui::Region&, RowContext& row) {
    MessageDocument* doc = t.cached_document(row.message_id);
    if (!doc) {
      t.document_cache.push_back(build_message_document(t.messages[row.row], t.document_options, false, std::nullopt));
      doc = &t.document_cache.back();
      ++t.documents_built;
    }
    doc->generation = t.pass;
    ImGui::Dummy(ImVec2(row.width, 5.0f));
  };
  const auto frame = [&] {
    return h.d.frame([&](k7_gui::GuiContext& ctx) {
      widgets::install_palette(ctx, h.dark ? widgets::kModeDark : widgets::kModeLight, 0);
      k7_gui::fullscreen_window("host", [&] { t.show(ctx, draw_with_document); });
    });
  };
  frame();
  frame();
  EXPECT_GT(t.rendered_rows, 64u);
  EXPECT_EQ(t.document_cache.size(), t.rendered_rows) << "no document drawn in this frame is evicted";
  for (const auto& d : t.document_cache) EXPECT_GT(d.heap_bytes, 0u);
  const std::uint64_t built = t.documents_built;
  frame();
  EXPECT_EQ(t.documents_built, built);
  // Scrolled away, the cache is trimmed back to 64.
  t.pending_jump = 250;
  frame();
  frame();
  EXPECT_LE(t.document_cache.size(), std::max<std::size_t>(64, t.rendered_rows));
  // A palette change empties the cache: every visible row is built again.
  h.dark = true;
  const std::uint64_t before = t.documents_built;
  frame();
  EXPECT_EQ(t.documents_built - before, t.rendered_rows);
  EXPECT_EQ(t.layout_key, widgets::palette());
}

TEST(scroll_host, CopyTakesTheSelectionOnlyWithoutAFocusedWidget) {
  Host h(5);
  h.t.messages[2] = TimelineMessage::Plain{"m2", "copied words"};
  h.frames(2);
  h.t.selected_messages = {"m2"};
  h.d.push(k7_gui::CopyEvent{});
  EXPECT_EQ(h.frame().copied_text, "copied words");
  // While a widget holds the keyboard focus the copy is not the timeline's.
  h.before = [](k7_gui::GuiContext& ctx) {
    if (ctx.focused() == k7_gui::Id{}) ctx.take_focus(k7_gui::Id::from("editor"));
  };
  h.d.push(k7_gui::CopyEvent{});
  EXPECT_FALSE(h.frame().copied_text);
  // Nothing selected: nothing copied.
  h.before = nullptr;
  h.t.selected_messages.clear();
  h.d.push(k7_gui::CopyEvent{});
  EXPECT_FALSE(h.frame().copied_text);
}

TEST(scroll_host, SelectionTextsOutsideTheWindowAreReleased) {
  Timeline t(rows_of(40));
  const auto fill = [&] {
    for (std::size_t i = 0; i < 40; ++i) t.selection_text(i);
  };
  fill();
  t.trim_selection_texts(20, 31, std::pair<std::size_t, std::size_t>{3, 9});
  std::set<std::size_t> expected = {3, 9};
  for (std::size_t i = 20; i <= 30; ++i) expected.insert(i);
  EXPECT_EQ(t.built_selection_rows, expected);
  for (std::size_t i = 0; i < 40; ++i) EXPECT_EQ(t.selection_texts[i].filled(), expected.contains(i)) << i;
  fill();
  t.trim_selection_texts(0, 0, std::nullopt);
  EXPECT_TRUE(t.built_selection_rows.empty());
}

TEST(scroll_host, ScrollingOverRectAndSurrenderingFocus) {
  k7_gui::HeadlessDriver d({.size = {400, 300}});
  const Rect rect{100, 100, 200, 200};
  struct Row {
    const char* name;
    std::optional<k7_gui::Vec2> pointer;
    k7_gui::Vec2 wheel;
    bool expected;
  };
  const std::vector<Row> rows = {
      {"inside", k7_gui::Vec2{150, 150}, {0, 10}, true},
      {"on the left top corner", k7_gui::Vec2{100, 100}, {0, -3}, true},
      {"on the right bottom corner", k7_gui::Vec2{200, 200}, {0, 1}, true},
      {"outside", k7_gui::Vec2{201, 150}, {0, 10}, false},
      {"no vertical amount", k7_gui::Vec2{150, 150}, {10, 0}, false},
      {"unknown pointer", std::nullopt, {0, 10}, false},
  };
  for (const Row& row : rows) {
    if (row.pointer) d.move_to(*row.pointer);
    else d.push(k7_gui::PointerGoneEvent{});
    d.push(k7_gui::WheelEvent{row.wheel.x, row.wheel.y});
    bool seen = false;
    d.frame([&](k7_gui::GuiContext& ctx) {
      k7_gui::fullscreen_window("w", [&] { seen = scrolling_over_rect(ctx, rect); });
    });
    EXPECT_EQ(seen, row.expected) << row.name;
  }
  k7_gui::Id after_none{1}, after_some{1};
  d.frame([&](k7_gui::GuiContext& ctx) {
    k7_gui::fullscreen_window("w", [&] {
      surrender_keyboard_focus(ctx);
      after_none = ctx.focused();
      ctx.take_focus(k7_gui::Id::from("field"));
      surrender_keyboard_focus(ctx);
      after_some = ctx.focused();
    });
  });
  EXPECT_EQ(after_none, k7_gui::Id{});
  EXPECT_EQ(after_some, k7_gui::Id{});
}

}  // namespace
}  // namespace document
