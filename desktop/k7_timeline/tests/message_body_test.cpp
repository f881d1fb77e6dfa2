// The message body drawn headless: gaps between blocks, the "Context"
// toggle of each context group, the read line, the block size cache that
// skips blocks off screen, the bubble's width and place, and hits recorded
// only while the pointer selects.
#include <algorithm>
#include <cmath>
#include <map>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/k7_timeline/message_body.hpp"
#include "desktop/k7_timeline/session_states.hpp"
#include "gui/k7_gui/access.hpp"
#include "gui/k7_gui/headless.hpp"
#include "imgui.h"
#include "timeline/blocks/gaps.hpp"
#include "timeline/fonts/fonts.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace k7_timeline {
namespace {

using document::Timeline;
using document::TimelineMessage;
using policy::TimelinePart;

TimelineMessage plain(std::string id, std::string text) { return TimelineMessage::Plain{std::move(id), std::move(text)}; }
TimelineMessage answer(std::string id, std::string text) {
  return TimelineMessage::Parts{std::move(id), {TimelinePart::Text{std::move(text)}}};
}
TimelinePart reasoning(std::string text) { return TimelinePart::Reasoning{policy::ReasoningTime{1, 2}, std::move(text)}; }
TimelinePart read_call(std::string id, std::string path) {
  policy::ToolPartState state;
  state.status = "completed";
  state.input = k7_json::JsonValue::object({{"path", k7_json::JsonValue::of_string(path)}});
  return TimelinePart::Tool{std::move(id), "read", std::move(state)};
}

// What the body did in one row of one frame.
struct BodyRecord {
  float top = 0.0f, bottom = 0.0f;
  std::size_t hits = 0;
  bool drag_start = false;
  const document::MessageDocument* doc = nullptr;
};

struct BodyFixture {
  k7_gui::HeadlessDriver d;
  TimelineView view;
  std::optional<TurnStatus> status;
  std::map<std::string, BodyRecord> rows;  // last frame

  explicit BodyFixture(k7_gui::Vec2 size = {800, 900}) : d({.size = size, .nodes = true}) {
    fonts::install_fonts(d.gui());
    d.gui().viewport().focused = true;
  }
  void set(std::vector<std::pair<TimelineMessage, std::string>> messages, int preset = policy::kNoDisplayPolicy) {
    std::vector<TimelineMessage> list;
    for (auto& [m, role] : messages) {
      view.message_types[m.id()] = role;
      list.push_back(std::move(m));
    }
    view.timeline = Timeline(std::move(list));
    view.timeline.document_options.display_preset = static_cast<policy::DisplayPreset>(preset);
    view.hover_actions = false;
  }
  k7_gui::FrameOutput frame() {
    rows.clear();
    return d.frame([&](k7_gui::GuiContext& ctx) {
      widgets::install_palette(ctx, widgets::kModeDark, 0);
      k7_gui::fullscreen_window("body", [&] {
        k7_gui::Region r = k7_gui::current_region(ctx);
        timeline_body(r, view, view.timeline.messages.empty(), status,
                      [&](k7_gui::Region& region, document::RowContext& row, RowBodyCall& call) {
                        BodyRecord& rec = rows[std::string(row.message_id)];
                        rec.top = ImGui::GetCursorScreenPos().y;
                        const std::size_t before = row.report.row_hits.size();
                        message_body(region, row, call);
                        rec.bottom = ImGui::GetCursorScreenPos().y;
                        rec.hits = row.report.row_hits.size() - before;
                        rec.drag_start = row.report.drag_start.has_value();
                        rec.doc = &call.document;
                      });
      });
    });
  }
  k7_gui::FrameOutput settle() {
    k7_gui::FrameOutput out = frame();
    for (int i = 0; i < 8; ++i) out = frame();
    return out;
  }
};

std::vector<const k7_gui::AccessNode*> labelled(const k7_gui::FrameOutput& out, std::string_view label) {
  std::vector<const k7_gui::AccessNode*> found;
  for (const auto& n : out.nodes)
    if (n.label == label) found.push_back(&n);
  return found;
}
bool shows_text(const k7_gui::FrameOutput& out, std::string_view text) {
  return std::any_of(out.nodes.begin(), out.nodes.end(), [&](const auto& n) {
    return n.value.find(text) != std::string::npos || n.label.find(text) != std::string::npos;
  });
}
k7_gui::Vec2 centre(const k7_gui::AccessNode* n) {
  return {(n->rect.left + n->rect.right) / 2, (n->rect.top + n->rect.bottom) / 2};
}

// The body is exactly its blocks' heights and the rounded gaps between
// them; nothing stands before the first block.
TEST(message_body, BlocksWithGapsAndNoneBeforeTheFirst) {
  BodyFixture f;
  f.set({{answer("a1", "# Plan\n\nFirst we read.\n\n- one\n- two\n\n```\nmake\n```\n\nDone."), "assistant"}});
  f.settle();
  const BodyRecord& rec = f.rows.at("a1");
  ASSERT_NE(rec.doc, nullptr);
  const auto& blocks = rec.doc->blocks;
  ASSERT_GE(blocks.size(), 5u);
  float expected = 0.0f;
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    if (b > 0) expected += blocks::rounded_gap(blocks::gap_after(blocks[b - 1], blocks[b]));
    expected += rec.doc->block_sizes[b].height;
  }
  EXPECT_FLOAT_EQ(rec.bottom - rec.top, expected);
  EXPECT_GT(rec.doc->block_sizes[0].height, 0.0f);
}

// Each message and each context group of a message keeps its own state;
// a click opens a group in the frame of the click.
TEST(message_body, ContextGroupsOpenOnePerClick) {
  BodyFixture f;
  f.set({{TimelineMessage::Parts{"a1", {reasoning("Weighing option alpha"), TimelinePart::Text{"Answer one."},
                                        reasoning("Weighing option beta")}},
          "assistant"},
         {TimelineMessage::Parts{"a2", {reasoning("Weighing option gamma"), TimelinePart::Text{"Answer two."}}},
          "assistant"}},
        1);
  auto out = f.settle();
  auto closed = labelled(out, kContextClosed);
  ASSERT_EQ(closed.size(), 3u);
  EXPECT_TRUE(labelled(out, kContextOpen).empty());
  for (const auto* n : closed) {
    EXPECT_EQ(n->role, k7_gui::Role::Button);
    EXPECT_FALSE(n->toggled.value_or(true));
  }
  // A reasoning part shows as its "Thought" disclosure once its group is open.
  EXPECT_TRUE(labelled(out, "Thought").empty());
  EXPECT_TRUE(shows_text(out, "Answer one."));

  // The second group of the first message.
  const k7_gui::Vec2 second = centre(closed[1]);
  f.d.click_at(second);
  // The frame that sees the press and release draws the group open.
  bool opened_in_click_frame = false;
  for (int i = 0; i < 4 && !opened_in_click_frame; ++i) {
    out = f.frame();
    opened_in_click_frame = labelled(out, kContextOpen).size() == 1;
    EXPECT_EQ(labelled(out, "Thought").size(), opened_in_click_frame ? 1u : 0u);
  }
  ASSERT_TRUE(opened_in_click_frame);
  out = f.settle();
  const auto open = labelled(out, kContextOpen);
  ASSERT_EQ(open.size(), 1u);
  EXPECT_TRUE(open[0]->toggled.value_or(false));
  EXPECT_EQ(labelled(out, kContextClosed).size(), 2u);
  // The one opened is the group after "Answer one.", before "Answer two.".
  const auto thought = labelled(out, "Thought");
  ASSERT_EQ(thought.size(), 1u);
  float answer_one = 0.0f, answer_two = 0.0f;
  for (const auto& n : out.nodes) {
    if (n.value == "Answer one.") answer_one = n.rect.top;
    if (n.value == "Answer two.") answer_two = n.rect.top;
  }
  EXPECT_GT(thought[0]->rect.top, answer_one);
  EXPECT_LT(thought[0]->rect.top, answer_two);

  // Closing it again.
  f.d.click_at(centre(open[0]));
  out = f.settle();
  EXPECT_EQ(labelled(out, kContextClosed).size(), 3u);
  EXPECT_TRUE(labelled(out, "Thought").empty());
}

TEST(message_body, ReadGroupIsOneLineOfTitles) {
  BodyFixture f;
  f.set({{TimelineMessage::Parts{"a1", {TimelinePart::Text{"Looking around."}, read_call("r1", "src/alpha.cpp"),
                                        read_call("r2", "src/beta.cpp")}},
          "assistant"}},
        0);
  const auto out = f.settle();
  EXPECT_TRUE(shows_text(out, "Read"));
  EXPECT_TRUE(shows_text(out, "alpha.cpp"));
  EXPECT_TRUE(shows_text(out, "beta.cpp"));
  const BodyRecord& rec = f.rows.at("a1");
  ASSERT_NE(rec.doc, nullptr);
  ASSERT_FALSE(rec.doc->groups.empty());
  EXPECT_EQ(rec.doc->groups.back().kind, "read");
}

// A block outside the clip is skipped only once it was drawn twice at the
// same width and height; its space is then reserved exactly. A new width
// costs two more drawn frames.
TEST(message_body, CachedBlockSkippedOffScreenAfterTwoDraws) {
  k7_gui::HeadlessDriver d({.size = {600, 400}});
  fonts::install_fonts(d.gui());
  document::MessageDocument doc = document::build_message_document(
      answer("a1", "A paragraph long enough to wrap over a few lines when the column is narrow enough, "
                   "which it is here."),
      {}, false, std::nullopt);
  ASSERT_EQ(doc.blocks.size(), 1u);
  doc.block_sizes.assign(1, {});
  float width = 300.0f;
  bool drawn = false;
  float advance = 0.0f;
  const auto frame = [&](float y) {
    d.frame([&](k7_gui::GuiContext& ctx) {
      widgets::install_palette(ctx, widgets::kModeDark, 0);
      k7_gui::fullscreen_window("cache", [&] {
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {0, 0});
        ImGui::SetCursorScreenPos({10, y});
        k7_gui::Region r = k7_gui::current_region(ctx);
        r.available.x = width;
        blocks::SelectionFrame sel;
        drawn = draw_cached_block(r, doc.block_sizes[0], doc, 0, nullptr, sel);
        advance = ImGui::GetCursorScreenPos().y - y;
        ImGui::PopStyleVar();
      });
    });
  };
  struct Step {
    float width, y;
    bool drawn;
  };
  const Step steps[] = {
      {300, 2000, true},   // first sight
      {300, 2000, true},   // same width, cache not settled yet
      {300, 2000, false},  // settled: skipped
      {300, 2000, false},
      {300, 20, true},     // on screen: always drawn
      {240, 2000, true},   // new width
      {240, 2000, true},
      {240, 2000, false},
      {240, -900, false},  // above the clip
  };
  float height = 0.0f;
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    width = steps[i].width;
    frame(steps[i].y);
    EXPECT_EQ(drawn, steps[i].drawn) << "step " << i << " h " << doc.block_sizes[0].height << " s " << doc.block_sizes[0].settled << " adv " << advance;
    if (drawn) height = advance;
    EXPECT_FLOAT_EQ(advance, height) << "step " << i;
    EXPECT_EQ(doc.block_sizes[0].width, width);
  }
  EXPECT_GT(height, 0.0f);
  EXPECT_EQ(std::round(height * 32.0f), height * 32.0f);
}

// In a long message only the blocks near the viewport are drawn; the rest
// keep their reserved height, so the row's height does not move.
TEST(message_body, LongMessageDrawsOnlyVisibleBlocks) {
  BodyFixture f({800, 400});
  std::string text;
  for (int i = 0; i < 200; ++i) text += "Paragraph number " + std::to_string(i) + " of the long answer.\n\n";
  f.set({{answer("a1", text), "assistant"}});
  f.view.timeline.follow_bottom = true;
  f.settle();
  const float height = f.rows.at("a1").bottom - f.rows.at("a1").top;
  const std::uint64_t drawn = body_blocks_drawn();
  const std::uint64_t skipped = body_blocks_skipped();
  f.frame();
  const std::uint64_t drawn_now = body_blocks_drawn() - drawn;
  EXPECT_GT(body_blocks_skipped() - skipped, 150u);
  EXPECT_LT(drawn_now, 40u);
  EXPECT_FLOAT_EQ(f.rows.at("a1").bottom - f.rows.at("a1").top, height);
}

TEST(message_body, BubbleWidths) {
  k7_gui::HeadlessDriver d({.size = {800, 600}});
  fonts::install_fonts(d.gui());
  const auto doc_of = [](std::string text, bool is_plain) {
    return document::build_message_document(is_plain ? plain("u", std::move(text)) : answer("u", std::move(text)), {},
                                            false, std::nullopt);
  };
  const auto short_line = doc_of("Hi there", true);
  const auto long_line = doc_of(std::string(400, 'w') + " end", true);
  const auto with_code = doc_of("Run this:\n\n```\nls\n```", false);
  struct Case {
    const document::MessageDocument* doc;
    float available;
    float expected;  // < 0: just wider than the text
  };
  const float d_wide = std::min(0.82f * 700.0f, 560.0f) - 24.0f;  // 536
  const float d_narrow = 0.82f * 300.0f - 24.0f;                   // 222
  const Case cases[] = {
      {&short_line, 700, -1}, {&long_line, 700, d_wide}, {&with_code, 700, d_wide},
      {&with_code, 300, d_narrow}, {nullptr, 700, 2}, {&short_line, 0, 1},
  };
  d.frame([&](k7_gui::GuiContext& ctx) {
    widgets::install_palette(ctx, widgets::kModeDark, 0);
    for (const Case& c : cases) {
      const std::span<const document::Block> blocks =
          c.doc ? std::span<const document::Block>(c.doc->blocks) : std::span<const document::Block>();
      const float w = bubble_content_width(ctx, blocks, c.available);
      if (c.expected >= 0) {
        EXPECT_FLOAT_EQ(w, c.expected) << c.available;
      } else {
        const auto* text = std::get_if<markdown::TextBlock>(&blocks.front().value);
        ASSERT_NE(text, nullptr);
        const float natural = k7_gui::layout_text_galley(ctx, text->job)->size.x;
        EXPECT_FLOAT_EQ(w, std::ceil(natural) + 1.0f);
        EXPECT_LT(w, 100.0f);
      }
    }
  });
}

// A bubble holding one 10 MB line stays within the widest allowed; only
// the visible part of the message is drawn.
TEST(message_body, HugeLineBubbleStaysWithinTheLimit) {
  BodyFixture f;
  f.set({{plain("u1", std::string(10'000'000, 'x')), "user"}});
  f.view.bubbles = true;
  f.frame();
  f.frame();
  const BodyRecord& rec = f.rows.at("u1");
  ASSERT_NE(rec.doc, nullptr);
  const float d = std::min(0.82f * f.view.timeline.column_rect->width(), 560.0f) - 24.0f;
  bool checked = false;
  f.d.frame([&](k7_gui::GuiContext& ctx) {
    const float w = bubble_content_width(ctx, rec.doc->blocks, f.view.timeline.column_rect->width());
    EXPECT_LE(w, d);
    EXPECT_GT(w, d - 24.0f);  // wrapped at d, the rows nearly fill it
    checked = true;
  });
  EXPECT_TRUE(checked);
  // The row is as tall as it is, but its drawing stays near the viewport.
  EXPECT_GT(rec.bottom - rec.top, 10'000.0f);
}

// A short user message sits right-aligned in a bubble just wider than its
// text; the row takes the whole width.
TEST(message_body, BubbleIsRightAligned) {
  BodyFixture f;
  f.set({{plain("u1", "Hi there"), "user"}});
  f.view.bubbles = true;
  const auto out = f.settle();
  const auto* text = [&]() -> const k7_gui::AccessNode* {
    for (const auto& n : out.nodes)
      if (n.value == "Hi there" || n.label == "Hi there") return &n;
    return nullptr;
  }();
  ASSERT_NE(text, nullptr);
  const auto& col = f.view.timeline.column_rect;
  ASSERT_TRUE(col.has_value());
  // Right edge − 2 − 12 of margin − the content, which is the text + 1.
  EXPECT_NEAR(text->rect.right, col->right - 2.0f - 12.0f - 1.0f, 1.0f);
  EXPECT_GT(text->rect.left, col->left + 300.0f);
}

// Hits are recorded only in frames in which the button goes down or a drag
// runs; a quiet frame builds no selection text.
TEST(message_body, HitsOnlyWhileThePointerSelects) {
  BodyFixture f;
  f.set({{answer("a1", "Some answer text to select."), "assistant"}});
  f.view.timeline.follow_bottom = true;
  auto out = f.settle();
  EXPECT_EQ(f.rows.at("a1").hits, 0u);
  const std::uint64_t built = document::selection_texts_built();
  f.frame();
  EXPECT_EQ(f.rows.at("a1").hits, 0u);
  EXPECT_EQ(document::selection_texts_built(), built);

  const auto* node = [&]() -> const k7_gui::AccessNode* {
    for (const auto& n : out.nodes)
      if (n.value.find("Some answer") != std::string::npos) return &n;
    return nullptr;
  }();
  ASSERT_NE(node, nullptr);
  f.d.move_to(centre(node));
  f.d.push(k7_gui::PointerButtonEvent{k7_gui::PointerButton::Primary, true});
  std::size_t hits = 0;
  bool started = false;
  for (int i = 0; i < 3; ++i) {
    f.frame();
    hits = std::max(hits, f.rows.at("a1").hits);
    started |= f.rows.at("a1").drag_start;
  }
  EXPECT_GT(hits, 0u);
  EXPECT_TRUE(started);
  f.d.push(k7_gui::PointerButtonEvent{k7_gui::PointerButton::Primary, false});
  f.settle();
  EXPECT_EQ(f.rows.at("a1").hits, 0u);
}

}  // namespace
}  // namespace k7_timeline
