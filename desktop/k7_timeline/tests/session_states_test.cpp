// The session view's states: welcome lines and the status line of an empty
// session, the timeline body carrying a clicked action to the view, the
// loading view, the empty view's top space and "Jump to latest".
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/k7_timeline/session_states.hpp"
#include "gui/k7_gui/access.hpp"
#include "gui/k7_gui/headless.hpp"
#include "imgui.h"
#include "timeline/blocks/blocks.hpp"
#include "timeline/fonts/fonts.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace k7_timeline {
namespace {

// Draws into an 800 by 600 headless window. The nodes option makes a frame's output carry
// accessibility nodes, which the tests search by text and role instead of looking at pixels.
struct StatesFixture {
  k7_gui::HeadlessDriver d{{.size = {800, 600}, .nodes = true}};
  StatesFixture() {
    fonts::install_fonts(d.gui());
    d.gui().viewport().focused = true;
  }
  // The palette is installed again inside each frame, before anything is drawn, and the body
  // receives the region of a window that fills the screen.
  k7_gui::FrameOutput frame(const std::function<void(k7_gui::Region&)>& body) {
    return d.frame([&](k7_gui::GuiContext& ctx) {
      widgets::install_palette(ctx, widgets::kModeDark, 0);
      k7_gui::fullscreen_window("states", [&] {
        k7_gui::Region r = k7_gui::current_region(ctx);
        body(r);
      });
    });
  }
  // Runs seven frames and returns the last, so that layout which depends on an earlier frame, and
  // a click made just before, have taken effect.
  k7_gui::FrameOutput settle(const std::function<void(k7_gui::Region&)>& body) {
    k7_gui::FrameOutput out = frame(body);
    for (int i = 0; i < 6; ++i) out = frame(body);
    return out;
  }
};

// Takes the first node whose label or value equals the text. The pointer leads into out.nodes, so
// it must not be used once that output has been assigned again.
const k7_gui::AccessNode* node_with(const k7_gui::FrameOutput& out, std::string_view text) {
  for (const auto& n : out.nodes)
    if (n.label == text || n.value == text) return &n;
  return nullptr;
}

void draw_blocks(k7_gui::Region& region, document::RowContext& row, RowBodyCall& call) {
  for (std::size_t i = 0; i < call.document.blocks.size(); ++i) {
    // The region is read anew for each block because drawing the previous one moved the cursor.
    // Its width is then set to the row's.
    k7_gui::Region r = k7_gui::current_region(*region.ctx);
    r.available.x = row.width;
    blocks::show(r, call.document.blocks[i], i);
  }
}

TEST(session_states, EmptySessionShowsWelcomeOrTheStatusLine) {
  StatesFixture f;
  TimelineView view;
  std::optional<TurnStatus> status;
  // The body captures status by reference, so setting it later changes what the next frames draw.
  // The argument true selects the empty session.
  const auto body = [&](k7_gui::Region& r) { timeline_body(r, view, true, status, draw_blocks); };
  auto out = f.settle(body);
  const auto* title = node_with(out, "What would you like to work on?");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->role, k7_gui::Role::Label);
  EXPECT_GE(title->rect.top, 96.0f);
  EXPECT_LT(title->rect.top, 96.0f + 16.0f);
  EXPECT_NE(node_with(out, "Ask a question or describe a task below."), nullptr);
  // Centred: as much room left as right, within two points (whole-point
  // placement and the window's padding).
  EXPECT_NEAR(title->rect.left, 800.0f - title->rect.right, 2.0f);

  // A status takes the place of the welcome lines, and starts no higher than they did.
  status = TurnStatus{"Waiting for model output", false};
  out = f.settle(body);
  EXPECT_EQ(node_with(out, "What would you like to work on?"), nullptr);
  const auto* line = node_with(out, "Waiting for model output");
  ASSERT_NE(line, nullptr);
  EXPECT_GE(line->rect.top, 96.0f);
}

TEST(session_states, BodyCarriesAClickedActionToTheView) {
  StatesFixture f;
  TimelineView view;
  // With hover actions off, the row's buttons show without the pointer over it.
  view.hover_actions = false;
  view.timeline = document::Timeline({document::TimelineMessage::Plain{"u1", "Please fix the build"}});
  // The type decides what the row offers: "user" is what brings the Edit button.
  view.message_types["u1"] = "user";
  // An action is already waiting, which tells apart a body that leaves it alone from one that
  // resets it on each frame.
  view.pending_action = TimelineAction{TimelineAction::Kind::ForkFromMessage, "older"};
  const auto body = [&](k7_gui::Region& r) { timeline_body(r, view, false, std::nullopt, draw_blocks); };
  auto out = f.settle(body);
  // No click: the earlier action stays.
  EXPECT_EQ(view.pending_action, (TimelineAction{TimelineAction::Kind::ForkFromMessage, "older"}));
  const auto* edit = node_with(out, "Edit and resend");
  ASSERT_NE(edit, nullptr);
  // The click takes effect only in the frames drawn by the settle that follows. It then replaces
  // the waiting action, as the last check shows.
  f.d.click_at({(edit->rect.left + edit->rect.right) / 2, (edit->rect.top + edit->rect.bottom) / 2});
  f.settle(body);
  EXPECT_EQ(view.pending_action, (TimelineAction{TimelineAction::Kind::EditMessage, "u1"}));
}

TEST(session_states, LoadingViewAndJumpToLatest) {
  StatesFixture f;
  document::Timeline t({document::TimelineMessage::Plain{"a", "x"}});
  // Both are set against following, so that the click has two things to undo: it must turn
  // following on and drop the pending jump.
  t.follow_bottom = false;
  t.pending_jump = 3;
  const auto body = [&](k7_gui::Region& r) {
    loading_history_view(r);
    // The button gets its own region, read after the loading view was drawn, and changes t
    // directly when clicked.
    k7_gui::Region j = k7_gui::current_region(*r.ctx);
    jump_to_latest_button(j, t, 32.0f, 1.0f);
  };
  auto out = f.settle(body);
  const auto* loading = node_with(out, "Loading history\u2026");
  ASSERT_NE(loading, nullptr);
  bool spinner = false;
  for (const auto& n : out.nodes) spinner = spinner || n.role == k7_gui::Role::ProgressIndicator;
  EXPECT_TRUE(spinner);
  const auto* jump = node_with(out, "Jump to latest");
  ASSERT_NE(jump, nullptr);
  EXPECT_EQ(jump->role, k7_gui::Role::Button);
  EXPECT_FLOAT_EQ(jump->rect.width(), 32.0f);
  // Drawing the button for several frames must not start following; only the click below does.
  EXPECT_FALSE(t.follow_bottom);
  f.d.click_at({(jump->rect.left + jump->rect.right) / 2, (jump->rect.top + jump->rect.bottom) / 2});
  f.settle(body);
  EXPECT_TRUE(t.follow_bottom);
  EXPECT_FALSE(t.pending_jump);
}

// The space is 0.28 of the height, held between 48 and 200 and rounded to 1/32 point. 500 gives
// 140, while 100 gives 28 and is raised to 48, and 1000 gives 280 and is cut to 200. For 401 the
// product 112.28 becomes 112.28125. Zero, negative and NaN heights give the minimum.
TEST(session_states, EmptyViewTopSpace) {
  const struct {
    float height;
    float space;
  } cases[] = {{100.0f, 48.0f},   {0.0f, 48.0f},        {1000.0f, 200.0f}, {500.0f, 140.0f},
               {401.0f, 112.28125f}, {-5.0f, 48.0f}, {std::numeric_limits<float>::quiet_NaN(), 48.0f}};
  for (const auto& c : cases) EXPECT_FLOAT_EQ(empty_view_top_space(c.height), c.space) << c.height;
}


TEST(session_states, StatusLineStaysOnOneRowWithItsIndicatorBeside) {
  StatesFixture f;
  // 400 wide letters cannot fit in 200 points, so the line has to be cut rather than wrapped.
  const std::string text(400, 'w');
  const auto body = [&](k7_gui::Region& r) {
    r.available.x = 200.0f;
    turn_status_line(r, text, true);
  };
  const auto out = f.settle(body);
  const k7_gui::AccessNode* label = nullptr;
  const k7_gui::AccessNode* spinner = nullptr;
  for (const auto& n : out.nodes) {
    // Only a label with text counts, so that an empty label cannot be taken for the status line.
    if (n.role == k7_gui::Role::Label && !n.value.empty()) label = &n;
    if (n.role == k7_gui::Role::ProgressIndicator) spinner = &n;
  }
  ASSERT_NE(label, nullptr);
  ASSERT_NE(spinner, nullptr);
  EXPECT_LE(label->rect.height(), 22.0f);  // one row, cut
  EXPECT_LE(label->rect.width(), 200.0f);
  EXPECT_EQ(label->value, text);  // the accessible text stays whole
  // The indicator is 12 points wide and ends 6 points before the text, so the two together take 18
  // points to the left of the label.
  EXPECT_FLOAT_EQ(spinner->rect.right, label->rect.left - 6.0f);
  EXPECT_FLOAT_EQ(spinner->rect.width(), 12.0f);
}

}  // namespace
}  // namespace k7_timeline
