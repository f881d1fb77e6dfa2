// Timeline rows drawn headless through the scroll host: the actions each
// row offers (as accessibility nodes), their alignment and band, what a
// click does, hover fading, the instruction notice and the status line.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/k7_timeline/timeline_row.hpp"
#include "gui/k7_gui/access.hpp"
#include "gui/k7_gui/headless.hpp"
#include "imgui.h"
#include "timeline/blocks/blocks.hpp"
#include "timeline/fonts/fonts.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace k7_timeline {
namespace {

using document::Timeline;
using document::TimelineMessage;
using policy::TimelinePart;

// Holds the state that rows read through their two contexts, together with the timeline that draws
// them. A test adds messages, sets the fields it needs, calls finish() once and then runs frames.
// Fields changed between frames count from the next frame on, since the contexts are made anew
// each time.
struct RowFixture {
  k7_gui::HeadlessDriver d{{.size = {800, 900}, .nodes = true}};
  Timeline t;
  IdMap<std::vector<std::string>> notices;
  IdMap<std::string> roles;
  IdMap<std::uint64_t> sent_times;
  std::set<std::string> finals;
  std::optional<TurnStatus> status;
  std::optional<TimelineAction> pending;
  bool hover_actions = false;
  // A fixed time, so that sent times can be set relative to it and do not depend on the real
  // clock.
  std::uint64_t now_ms = 1'700'000'000'000;
  std::vector<std::pair<std::string, float>> row_heights;  // as drawn in the last frame
  std::vector<std::pair<std::string, float>> tails;        // below the body, in the last frame

  RowFixture() {
    fonts::install_fonts(d.gui());
    d.gui().viewport().focused = true;
  }

  // The role is stored first, because the message, and its id with it, is moved away on the next
  // line.
  void add(TimelineMessage m, std::string role) {
    roles[m.id()] = std::move(role);
    t.messages.push_back(std::move(m));
  }
  // add() puts messages straight into the vector, so the timeline is constructed again from the
  // full list. Call this after the last add() and before the first frame; other state held by the
  // old timeline is lost.
  void finish() { t = Timeline(std::move(t.messages)); }

  k7_gui::FrameOutput frame() {
    // The measurements belong to a single frame. Left in place, old entries would be found first
    // by the lookup.
    row_heights.clear();
    tails.clear();
    return d.frame([&](k7_gui::GuiContext& ctx) {
      widgets::install_palette(ctx, widgets::kModeDark, 0);
      k7_gui::fullscreen_window("rows", [&] {
        std::optional<std::string> last;
        // The last row is the one that can have the status beneath it. With no messages there is
        // no such row.
        if (!t.messages.empty()) last = t.messages.back().id();
        const RowContextA a{notices, last, status, roles};
        RowContextB b{roles, status, last, finals, hover_actions, pending, sent_times, now_ms};
        // The timeline calls this for a row it draws, and the row in turn calls the inner function
        // for its document. Cursor positions taken around the two calls give the measurements.
        t.show(ctx, [&](k7_gui::Region& region, document::RowContext& row) {
          const float top = ImGui::GetCursorScreenPos().y;
          // Starts at the top so that it has a sound value for a row that does not call the body
          // function.
          float body_end = top;
          timeline_row(region, row, a, b, [&](k7_gui::Region&, document::RowContext&, RowBodyCall& call) {
            for (std::size_t i = 0; i < call.document.blocks.size(); ++i) {
              // Read again for each block, since the previous block moved the cursor down.
              k7_gui::Region r = k7_gui::current_region(ctx);
              r.available.x = row.width;
              blocks::show(r, call.document.blocks[i], i);
            }
            body_end = ImGui::GetCursorScreenPos().y;
          });
          row_heights.emplace_back(std::string(row.message_id), ImGui::GetCursorScreenPos().y - top);
          // The distance from the end of the body to the end of the row is the action band or the
          // space in its place.
          tails.emplace_back(std::string(row.message_id), ImGui::GetCursorScreenPos().y - body_end);
        });
      });
    });
  }
  // Nine frames in all, enough here for layout, fading and clicks to come to rest before anything
  // is checked.
  k7_gui::FrameOutput settle() {
    k7_gui::FrameOutput out = frame();
    for (int i = 0; i < 8; ++i) out = frame();
    return out;
  }
  static float find(const std::vector<std::pair<std::string, float>>& list, std::string_view id) {
    for (const auto& [i, h] : list)
      if (i == id) return h;
    // Negative, so that a row which was not drawn cannot be mistaken for one without height.
    return -1.0f;
  }
  float height_of(std::string_view id) const { return find(row_heights, id); }
  float tail_of(std::string_view id) const { return find(tails, id); }
};

// Compares labels only, so text exposed as a node's value is not found. Results keep the order of
// the nodes, which front() and back() rely on, and point into out: they end when that output is
// assigned again.
std::vector<const k7_gui::AccessNode*> nodes_labelled(const k7_gui::FrameOutput& out, std::string_view label) {
  std::vector<const k7_gui::AccessNode*> found;
  for (const auto& n : out.nodes)
    if (n.label == label) found.push_back(&n);
  return found;
}

TimelineMessage plain_message(std::string id, std::string text) { return TimelineMessage::Plain{std::move(id), std::move(text)}; }
TimelineMessage answer(std::string id, std::string text) {
  return TimelineMessage::Parts{std::move(id), {TimelinePart::Text{std::move(text)}}};
}
// Text followed by a completed call: the tool part is what stops the row from counting as a text
// answer.
TimelineMessage tool_call(std::string id) {
  return TimelineMessage::Parts{id, {TimelinePart::Text{"Running it."},
                                     TimelinePart::Tool{"c1", "bash", {.status = "completed"}}}};
}

}  // namespace

// The actions of each kind of row, as the nodes of one frame show them.
TEST(timeline_row, ActionsOfferedPerRow) {
  RowFixture f;
  f.add(plain_message("u1", "Please fix the build"), "user");
  f.add(answer("a1", "Working on it."), "assistant");
  f.add(tool_call("a2"), "assistant");
  f.add(plain_message("s1", "Be brief."), "system");
  f.add(plain_message("m1", "gpt-x"), "model-switched");
  // The same role as m1 but no text, so this row must add neither a caption nor a Copy button.
  f.add(plain_message("m2", ""), "model-switched");
  f.add(answer("a3", "Done: the build passes."), "assistant");
  // a1 is a text answer too, but is not listed here, so it offers nothing.
  f.finals = {"a3"};
  f.finish();
  const auto out = f.settle();
  // Copy: u1, s1, m1, a3; Edit: u1; Fork: u1, a3. Document order follows rows.
  EXPECT_EQ(nodes_labelled(out, "Copy").size(), 4u);
  // Only the user's own message can be edited.
  EXPECT_EQ(nodes_labelled(out, "Edit and resend").size(), 1u);
  EXPECT_EQ(nodes_labelled(out, "Fork from here").size(), 2u);
  for (std::string_view label : {"Copy", "Edit and resend", "Fork from here"})
    for (const auto* n : nodes_labelled(out, label)) EXPECT_EQ(n->role, k7_gui::Role::Button) << label;
  // One caption for the switched model with text; none for the empty one.
  EXPECT_EQ(nodes_labelled(out, "Model switched").size() + [&] {
    std::size_t n = 0;
    // The caption may be exposed as a label or as a value, so both are counted and their sum has
    // to be one.
    for (const auto& node : out.nodes) n += node.value == "Model switched";
    return n;
  }(), 1u);
  // A user's actions sit at the right edge, a final answer's at the left.
  const auto* user_copy = nodes_labelled(out, "Copy").front();
  const auto* final_copy = nodes_labelled(out, "Copy").back();
  // 400 is the middle of the 800-point window.
  EXPECT_GT(user_copy->rect.left, 400.0f);
  EXPECT_LT(final_copy->rect.left, 400.0f);
  // The user's Copy is the rightmost of its three; the final answer's Copy
  // comes first from the left.
  const auto* user_fork = nodes_labelled(out, "Fork from here").front();
  const auto* final_fork = nodes_labelled(out, "Fork from here").back();
  EXPECT_GT(user_copy->rect.left, user_fork->rect.left);
  EXPECT_LT(final_copy->rect.left, final_fork->rect.left);
}

TEST(timeline_row, ClicksCopyAndFillThePendingAction) {
  RowFixture f;
  f.add(plain_message("u1", "Please fix the build"), "user");
  f.add(answer("a1", "Done: the build passes."), "assistant");
  f.finals = {"a1"};
  f.finish();
  auto out = f.settle();
  const auto centre = [](const k7_gui::AccessNode* n) {
    return k7_gui::Vec2{(n->rect.left + n->rect.right) / 2, (n->rect.top + n->rect.bottom) / 2};
  };
  // The three points are taken before the first click, because out is assigned again below and its
  // nodes go with it. Being plain coordinates, they stay usable as long as the rows do not move.
  const k7_gui::Vec2 copy_answer = centre(nodes_labelled(out, "Copy").back());
  const k7_gui::Vec2 edit = centre(nodes_labelled(out, "Edit and resend").front());
  const k7_gui::Vec2 fork = centre(nodes_labelled(out, "Fork from here").back());

  f.d.click_at(copy_answer);
  out = f.settle();
  // Copy acts at once on the clipboard and leaves no action for the view to carry out. Edit and
  // Fork do the opposite: they only record the kind and the message id.
  EXPECT_EQ(f.d.clipboard(), "Done: the build passes.");
  EXPECT_FALSE(f.pending);

  f.d.click_at(edit);
  f.settle();
  EXPECT_EQ(f.pending, (TimelineAction{TimelineAction::Kind::EditMessage, "u1"}));
  f.d.click_at(fork);
  f.settle();
  // The fork takes the place of the edit still waiting: a single action is held, and the latest
  // click wins.
  EXPECT_EQ(f.pending, (TimelineAction{TimelineAction::Kind::ForkFromMessage, "a1"}));
}

// The band keeps 28 (user) or 36 points whether the actions show or not;
// a tool call's row ends with 8 points instead.
TEST(timeline_row, BandHeightDoesNotChangeWithHover) {
  RowFixture f;
  f.add(plain_message("u1", "Please fix the build"), "user");
  f.add(tool_call("a1"), "assistant");
  f.add(answer("a2", "Done."), "assistant");
  f.finals = {"a2"};
  f.hover_actions = true;
  f.finish();
  // The bottom right corner of the 800 by 900 window, away from the few rows at the top, so that
  // no row is hovered.
  f.d.move_to({790, 890});
  f.settle();
  const float user_away = f.height_of("u1");
  const float answer_away = f.height_of("a2");
  // A row that was not drawn has height -1, and two such values would be equal below. This rules
  // that out.
  ASSERT_GT(user_away, 0.0f);
  // 30 points below the top of the timeline, where the first row lies. Showing its actions must
  // not push the rows beneath it.
  f.d.move_to({400, f.t.timeline_rect.top + 30});
  f.settle();
  // Compared exactly, as even a small change in height would make the rows jump when the pointer
  // passes.
  EXPECT_EQ(f.height_of("u1"), user_away);
  EXPECT_EQ(f.height_of("a2"), answer_away);
  // The rows lay out without item spacing: the tail is exactly the band or
  // the space.
  EXPECT_FLOAT_EQ(f.tail_of("u1"), 28.0f);
  EXPECT_FLOAT_EQ(f.tail_of("a1"), 8.0f);
  EXPECT_FLOAT_EQ(f.tail_of("a2"), 36.0f);
}

TEST(timeline_row, ActionsStayButtonsWhileFadedOut) {
  RowFixture f;
  f.add(plain_message("u1", "Please fix the build"), "user");
  f.hover_actions = true;
  f.finish();
  f.d.move_to({790, 890});
  const auto out = f.settle();
  // The pointer is far from the row, yet its buttons remain among the nodes, so assistive tools
  // can still reach what is faded from sight.
  EXPECT_EQ(nodes_labelled(out, "Copy").size(), 1u);
  EXPECT_EQ(nodes_labelled(out, "Edit and resend").size(), 1u);
}

TEST(timeline_row, InstructionNoticeOpensToItsSentenceAndSources) {
  RowFixture f;
  f.add(plain_message("n1", "Instructions updated"), "system");
  f.add(plain_message("n2", "Instructions changed again"), "system");
  f.notices["n1"] = {"AGENTS.md", "rules.md"};
  // An entry with no sources still makes the row a notice; it is the presence of the id that
  // counts.
  f.notices["n2"] = {};
  f.finish();
  auto out = f.settle();
  ASSERT_EQ(nodes_labelled(out, "Instructions updated").size(), 1u);
  const auto* header = nodes_labelled(out, "Instructions updated").front();
  EXPECT_EQ(header->role, k7_gui::Role::Button);
  // A toggle state of false means closed. That it is present at all marks the header as something
  // that opens.
  EXPECT_EQ(header->toggled, std::optional<bool>(false));
  EXPECT_TRUE(nodes_labelled(out, "Copy").empty());  // a notice has no actions
  f.d.click_at({(header->rect.left + header->rect.right) / 2, (header->rect.top + header->rect.bottom) / 2});
  // This assignment ends the nodes that header points to, so the header is looked up again below.
  out = f.settle();
  std::vector<std::string> values;
  for (const auto& n : out.nodes)
    if (!n.value.empty()) values.push_back(n.value);
  // The sentence and the sources line are read as node values, and they are looked for only after
  // the click has opened the notice.
  EXPECT_NE(std::find(values.begin(), values.end(), "The assistant will use the updated instructions."), values.end());
  EXPECT_NE(std::find(values.begin(), values.end(), "\tSources: AGENTS.md, rules.md"), values.end());
  EXPECT_EQ(nodes_labelled(out, "Instructions updated").front()->toggled, std::optional<bool>(true));
  // The other notice stays closed.
  EXPECT_EQ(nodes_labelled(out, "Instructions changed again").front()->toggled, std::optional<bool>(false));
}

TEST(timeline_row, StatusUnderTheLastRowHoldsBackTheActions) {
  RowFixture f;
  f.add(plain_message("u1", "Please fix the build"), "user");
  f.add(answer("a1", "Looking at it."), "assistant");
  // Set with a1 as the last row, so the line appears beneath that answer, here together with a
  // progress indicator.
  f.status = TurnStatus{"Thinking\u2026", true};
  f.finish();
  auto out = f.settle();
  // Not a final answer while the status shows: no Copy for it.
  EXPECT_EQ(nodes_labelled(out, "Copy").size(), 1u);
  bool status = false, spinner = false;
  for (const auto& n : out.nodes) {
    status = status || n.value == "Thinking\u2026";
    spinner = spinner || n.role == k7_gui::Role::ProgressIndicator;
  }
  EXPECT_TRUE(status);
  EXPECT_TRUE(spinner);
  // The turn ended: the answer is final and offers Copy and Fork.
  f.status.reset();
  // The end of a turn takes both changes: the status goes away, and the answer is listed as final.
  // Copy then counts u1 and a1.
  f.finals = {"a1"};
  out = f.settle();
  EXPECT_EQ(nodes_labelled(out, "Copy").size(), 2u);
  EXPECT_EQ(nodes_labelled(out, "Fork from here").size(), 2u);
}

TEST(timeline_row, HoveredUserRowShowsItsSentTime) {
  RowFixture f;
  f.add(plain_message("u1", "Please fix the build"), "user");
  // Sent two seconds before the fixture's fixed time.
  f.sent_times["u1"] = f.now_ms - 2'000;
  f.finish();
  f.d.move_to({790, 890});
  auto out = f.settle();
  const auto values = [](const k7_gui::FrameOutput& o) {
    std::size_t n = 0;
    // Counts labels that have text, so the test does not depend on how the time is worded.
    for (const auto& node : o.nodes) n += node.role == k7_gui::Role::Label && !node.value.empty();
    return n;
  };
  const std::size_t away = values(out);
  const auto* copy = nodes_labelled(out, "Copy").front();
  // Level with the buttons but 200 points to their left: inside the row, though not over a button.
  f.d.move_to({copy->rect.left - 200, (copy->rect.top + copy->rect.bottom) / 2});
  out = f.settle();
  // Exactly one more label than with the pointer away, which is the sent time.
  EXPECT_EQ(values(out), away + 1);
}

}  // namespace k7_timeline
