// The session panel drawn headless against a fake worker: the composer
// column at the bottom with the timeline above it, message actions carried
// out in the frame of the click, switching to cached and uncached sessions
// (the 300 ms wait on the fake clock), the status line filter, "Jump to
// latest", the widths of narrow panels and the UI trace's records.
#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/k7_json/json.hpp"
#include "desktop/k7_app/layout.hpp"
#include "desktop/k7_app/session_view.hpp"
#include "desktop/k7_app/tests/app_fixture.hpp"
#include "desktop/k7_app/tests/view_support.hpp"
#include "desktop/k7_timeline/session_states.hpp"
#include "timeline/document/scroll_host.hpp"
#include "gui/k7_gui/color.hpp"
#include "imgui.h"
#include "testing/scratch_dir.hpp"
#include "timeline/fonts/fonts.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace k7_app {
namespace {

using k7_engine::EngineMessage;
using k7_engine::MessageType;
using namespace testing_support;

EngineMessage panel_message(std::string id, MessageType type, std::string text) {
  EngineMessage m;
  m.id = std::move(id);
  m.type = type;
  m.text = std::move(text);
  return m;
}

std::vector<EngineMessage> conversation(std::string_view prefix, int turns) {
  std::vector<EngineMessage> list;
  for (int i = 0; i < turns; ++i) {
    const std::string n = std::to_string(i);
    list.push_back(panel_message(std::string(prefix) + "_u" + n, MessageType::user, "Question " + n + "?"));
    std::string answer = "Answer " + n + ".";
    for (int k = 0; k < 6; ++k) answer += "\n\nMore about point " + std::to_string(k) + " of answer " + n + ".";
    list.push_back(panel_message(std::string(prefix) + "_a" + n, MessageType::assistant, answer));
  }
  return list;
}

struct SessionPanelRig : Harness {
  SessionPanelFrame last;
  k7_gui::FrameOutput out;
  float column = 696.0f;

  explicit SessionPanelRig(k7_gui::Vec2 size = {1000, 700}) {
    fonts::install_fonts(driver.gui());
    driver.gui().set_nodes_enabled(true);
    driver.gui().viewport().focused = true;
    driver.gui().viewport().size = size;
    app->opened_session = "ses_a";
    app->session_loaded = true;
    app->session_list = {{"ses_a", "Alpha"}, {"ses_b", "Beta"}, {"ses_c", "Gamma"}};
    app->timeline_view.hover_actions = false;
  }
  void layout(k7_gui::GuiContext& ctx) {
    widgets::install_palette(ctx, widgets::kModeDark, 0);
    k7_gui::fullscreen_window("panel", [&] {
      if (app->opened_session) last = session_view_panel(ctx, *app, column, *app->opened_session, false);
    });
  }
  k7_gui::FrameOutput frame() {
    out = driver.frame([&](k7_gui::GuiContext& ctx) { layout(ctx); });
    return out;
  }
  k7_gui::FrameOutput settle() {
    frame();
    for (int i = 0; i < 10; ++i) frame();
    return out;
  }
  std::vector<std::string> sent() {
    std::vector<std::string> names;
    for (const auto& c : worker.take_commands()) names.emplace_back(k7_engine::command_name(c));
    return names;
  }
  const k7_gui::AccessNode* pane(std::string_view label) const {
    return find_node(out, k7_gui::Role::Pane, label);
  }
  std::vector<const k7_gui::AccessNode*> buttons(std::string_view label) const {
    std::vector<const k7_gui::AccessNode*> found;
    for (const auto& n : out.nodes)
      if (n.role == k7_gui::Role::Button && n.label == label) found.push_back(&n);
    return found;
  }
  // Clicks the node's centre and runs frames until `done` or 6 frames.
  template <class Done>
  bool click(const k7_gui::AccessNode& n, Done done) {
    driver.click_at(centre(n));
    for (int i = 0; i < 6; ++i) {
      frame();
      if (done()) return true;
    }
    return false;
  }
};

// The composer sits at the panel's bottom, the timeline takes the room
// above it, and both are reported as panes.
TEST(session_panel, ComposerAtTheBottomTimelineAbove) {
  SessionPanelRig r;
  r.app->replace_messages(conversation("a", 2));
  r.settle();
  const auto* composer = r.pane("composer");
  const auto* timeline = r.pane("timeline");
  ASSERT_NE(composer, nullptr);
  ASSERT_NE(timeline, nullptr);
  EXPECT_NEAR(composer->rect.bottom, 700.0f, 1.0f);
  EXPECT_GT(composer->rect.height(), 20.0f);
  EXPECT_FLOAT_EQ(timeline->rect.bottom, composer->rect.top);
  EXPECT_FLOAT_EQ(timeline->rect.top, 0.0f);
  // Centred, 696 + 24 wide.
  EXPECT_FLOAT_EQ(composer->rect.width(), 720.0f);
  EXPECT_NEAR((composer->rect.left + composer->rect.right) / 2, 500.0f, 0.5f);
  EXPECT_TRUE(r.last.timeline_shown);
  EXPECT_TRUE(r.last.synced);
  EXPECT_FLOAT_EQ(r.app->timeline_view.timeline.column_width, 696.0f);
}

// When the composer grows (a permission card arrives), the frame is laid
// out again at once: the shown frame already has the new height.
TEST(session_panel, ComposerHeightChangeRedoesTheFrame) {
  SessionPanelRig r;
  r.app->replace_messages(conversation("a", 1));
  r.settle();
  const float before = r.pane("composer")->rect.height();
  k7_engine::PermissionRequest p;
  p.id = "per_1";
  p.session_id = "ses_a";
  p.action = "bash";
  p.resources = {"make"};
  r.app->pending_permissions.push_back(p);
  const auto out = r.frame();
  const auto* composer = find_node(out, k7_gui::Role::Pane, "composer");
  const auto* timeline = find_node(out, k7_gui::Role::Pane, "timeline");
  ASSERT_NE(composer, nullptr);
  ASSERT_NE(timeline, nullptr);
  EXPECT_GT(composer->rect.height(), before + 20.0f);
  EXPECT_NEAR(composer->rect.bottom, 700.0f, 1.0f);
  EXPECT_FLOAT_EQ(timeline->rect.bottom, composer->rect.top);
}

// A row's action is carried out by the panel in the frame of the click.
TEST(session_panel, ActionsActInTheFrameOfTheClick) {
  SessionPanelRig r;
  r.app->ui_trace = k7_diagnostics::UiTrace(true);
  std::vector<EngineMessage> list = {panel_message("msg_u1", MessageType::user, "Please fix the build"),
                                     panel_message("msg_a1", MessageType::assistant, "Done: the build passes.")};
  r.app->replace_messages(list);
  r.settle();
  r.sent();
  const auto edit = r.buttons("Edit and resend");
  ASSERT_EQ(edit.size(), 1u);
  ASSERT_TRUE(r.click(*edit[0], [&] { return r.app->message_edit.has_value(); }));
  EXPECT_FALSE(r.app->timeline_view.pending_action);
  EXPECT_EQ(r.app->message_edit->message_id, "msg_u1");
  EXPECT_EQ(r.app->drafts["ses_a"], "Please fix the build");
  EXPECT_EQ(r.app->ui_trace.current_action(), "edit_message");
  // Editing shows the editing bar in the composer.
  r.settle();
  EXPECT_NE(find_label(r.out, "Editing message"), nullptr);

  r.app->restore_pre_edit_draft();
  r.settle();
  const auto fork = r.buttons("Fork from here");
  ASSERT_EQ(fork.size(), 2u);
  std::vector<std::string> sent;
  ASSERT_TRUE(r.click(*fork.back(), [&] {
    for (auto& s : r.sent()) sent.push_back(s);
    return !sent.empty();
  }));
  EXPECT_EQ(sent, std::vector<std::string>{"ForkSession"});
  EXPECT_FALSE(r.app->timeline_view.pending_action);
}

// An action for a message that left the timeline does nothing.
TEST(session_panel, ActionForAMessageThatLeftDoesNothing) {
  SessionPanelRig r;
  r.app->replace_messages({panel_message("msg_u1", MessageType::user, "Hello")});
  r.settle();
  r.sent();
  for (const auto kind : {k7_timeline::TimelineAction::Kind::EditMessage,
                          k7_timeline::TimelineAction::Kind::ForkFromMessage}) {
    r.app->timeline_view.pending_action = k7_timeline::TimelineAction{kind, "msg_gone"};
    apply_timeline_action(*r.app);
    EXPECT_FALSE(r.app->timeline_view.pending_action);
    EXPECT_FALSE(r.app->message_edit);
    EXPECT_TRUE(r.sent().empty());
  }
}

// Switching: a cached session shows at once without a sync; an uncached one
// shows nothing for 300 ms (one delayed repaint), then "Loading history…"
// 96 points down.
TEST(session_panel, SwitchingCachedAndUncached) {
  SessionPanelRig r;
  r.app->replace_messages(conversation("a", 2));
  r.settle();
  r.app->opened_session = "ses_b";
  r.app->replace_messages(conversation("b", 2));
  r.settle();
  ASSERT_EQ(r.app->timeline_view.shown_session, "ses_b");

  // Back to "ses_a", its history still loading: shown from the cache.
  r.app->opened_session = "ses_a";
  r.app->session_load = SessionLoad::opening("ses_a");
  r.app->session_started_at = r.clock->now();
  const std::uint64_t built = k7_timeline::timelines_built();
  r.frame();
  EXPECT_TRUE(r.last.timeline_shown);
  EXPECT_FALSE(r.last.synced);
  EXPECT_FALSE(r.last.loading_shown);
  EXPECT_EQ(r.app->timeline_view.shown_session, "ses_a");
  EXPECT_EQ(k7_timeline::timelines_built(), built);
  EXPECT_NE(find_label(r.out, "Question 1?"), nullptr);

  // To "ses_c", never shown.
  r.app->opened_session = "ses_c";
  r.app->session_load = SessionLoad::opening("ses_c");
  r.app->session_started_at = r.clock->now();
  r.clock->advance(std::chrono::milliseconds(120));
  r.frame();
  EXPECT_FALSE(r.last.timeline_shown);
  EXPECT_FALSE(r.last.loading_shown);
  EXPECT_EQ(find_label(r.out, k7_timeline::kLoadingHistory), nullptr);
  // One repaint asked for when the 300 ms are over.
  const double wait = r.driver.gui().repaint()->wait_timeout(r.driver.now());
  EXPECT_GT(wait, 0.0);
  EXPECT_LE(wait, 0.1801);
  r.clock->advance(std::chrono::milliseconds(180));
  r.frame();
  EXPECT_TRUE(r.last.loading_shown);
  const auto* loading = find_label(r.out, k7_timeline::kLoadingHistory);
  ASSERT_NE(loading, nullptr);
  EXPECT_GE(loading->rect.top, 96.0f);
  EXPECT_LT(loading->rect.top, 96.0f + 30.0f);

  // The history arrives: the timeline comes back.
  r.app->session_load = SessionLoad{};
  r.app->replace_messages({panel_message("c_u0", MessageType::user, "Gamma question")});
  r.frame();
  EXPECT_TRUE(r.last.timeline_shown);
  EXPECT_TRUE(r.last.synced);
}

// The status line the timeline gets: "Thinking…" and "Writing…" go once the
// reply shows; other texts stay.
TEST(session_panel, StatusLineDropsWhatTheReplyAlreadyShows) {
  struct Row {
    const char* name;
    std::vector<EngineMessage> messages;
    std::optional<std::vector<k7_engine::AssistantPart>> live;
    int quiet_ms;
    std::optional<std::string> expected;
  };
  using Parts = std::vector<k7_engine::AssistantPart>;
  const std::vector<Row> rows = {
      {"nothing yet", {panel_message("m_u", MessageType::user, "hi")}, std::nullopt, 0, "Thinking\u2026"},
      {"the reply streams", {panel_message("m_u", MessageType::user, "hi"), panel_message("m_a", MessageType::assistant, "")},
       Parts{k7_engine::TextPart{"Partial answer"}}, 0, std::nullopt},
      {"no output for a while", {panel_message("m_u", MessageType::user, "hi")}, std::nullopt, 4200,
       "Waiting for model output \u00b7 no updates for 4s"},
  };
  for (const Row& row : rows) {
    Harness h;
    App& app = *h.app;
    app.opened_session = "ses_a";
    app.session_activity = SessionActivity::Running;
    app.messages = row.messages;
    if (row.live) app.live_parts[row.messages.back().id] = *row.live;
    if (row.quiet_ms > 0) {
      app.session_running_since = h.clock->now();
      h.clock->advance(std::chrono::milliseconds(row.quiet_ms));
    }
    const auto status = panel_turn_status(app);
    EXPECT_EQ(status ? std::optional(status->text) : std::nullopt, row.expected) << row.name;
    if (status) {
      EXPECT_TRUE(status->live_part_idle) << row.name;
    }
  }
}

// Scrolled away from the end, "Jump to latest" floats centred on the
// composer, its centre 22 points above it; a click follows the end again
// and the button slides away.
TEST(session_panel, JumpToLatestAppearsAndBringsBackTheEnd) {
  SessionPanelRig r({1000, 600});
  // Smooth scrolling as the program sets it.
  apply_context_option(r.driver.gui(), true, false);
  r.app->replace_messages(conversation("a", 12));
  r.settle();
  EXPECT_TRUE(r.buttons(k7_timeline::kJumpToLatest).empty());
  const auto* timeline = r.pane("timeline");
  ASSERT_NE(timeline, nullptr);
  r.driver.move_to(centre(*timeline));
  r.driver.push(k7_gui::WheelEvent{0, 800});
  r.frame();
  r.driver.advance(0.5);
  r.settle();
  EXPECT_FALSE(r.app->timeline_view.timeline.follow_bottom);
  const auto jump = r.buttons(k7_timeline::kJumpToLatest);
  ASSERT_EQ(jump.size(), 1u);
  // Scrolled between the ends: both fades, painted after the rows on the
  // timeline's own draw list (so over them), surface colour at the edges.
  {
    const document::Timeline& t = r.app->timeline_view.timeline;
    const std::uint32_t surface = k7_gui::to_imgui(widgets::palette_surface());
    ASSERT_NE(r.out.draw_data, nullptr);
    bool top_band = false, bottom_band = false;
    for (int l = 0; l < r.out.draw_data->CmdListsCount; ++l) {
      const ImDrawList* list = r.out.draw_data->CmdLists[l];
      for (int v = 0; v < list->VtxBuffer.Size; ++v) {
        const ImDrawVert& vx = list->VtxBuffer[v];
        if (vx.col != surface || std::fabs(vx.pos.x - t.timeline_rect.left) > 0.01f) continue;
        // Rows were drawn into the same list before the band.
        const bool after_rows = v > 100;
        if (std::fabs(vx.pos.y - t.timeline_rect.top) < 0.01f) top_band |= after_rows;
        if (std::fabs(vx.pos.y - t.timeline_rect.bottom) < 0.01f) bottom_band |= after_rows;
      }
    }
    EXPECT_TRUE(top_band);
    EXPECT_TRUE(bottom_band);
  }
  const auto* composer = r.pane("composer");
  ASSERT_NE(composer, nullptr);
  EXPECT_NEAR(centre(*jump[0]).x, (composer->rect.left + composer->rect.right) / 2, 0.5f);
  EXPECT_NEAR(centre(*jump[0]).y, composer->rect.top - 22.0f, 0.5f);

  ASSERT_TRUE(r.click(*jump[0], [&] { return r.app->timeline_view.timeline.follow_bottom; }));
  r.driver.advance(0.5);
  r.settle();
  EXPECT_TRUE(r.buttons(k7_timeline::kJumpToLatest).empty());
}

// Narrow panels: 40 points give an 8-point composer column and 1-point rows.
TEST(session_panel, ColumnWidths) {
  struct Row {
    float column, available, composer, rows;
  } rows[] = {
      {696, 1000, 720, 696}, {952, 1000, 968, 944}, {696, 40, 8, 1}, {696, 0, 1, 1}, {696, 700, 668, 644},
  };
  for (const Row& row : rows) {
    EXPECT_FLOAT_EQ(composer_column_width(row.column, row.available), row.composer) << row.available;
    EXPECT_FLOAT_EQ(document::timeline_row_column(row.column, row.available), row.rows) << row.available;
  }
  EXPECT_FLOAT_EQ(document::centred_row_indent(1000.0f, 696.0f), 152.0f);
  EXPECT_FLOAT_EQ(document::centred_row_indent(100.3f, 50.0f), 25.15625f);
  EXPECT_FLOAT_EQ(document::centred_row_indent(40.0f, 696.0f), 0.0f);
}

// With the UI trace on, the composer's rectangle is registered every frame;
// the session layout is stored only while the trace file is open (the HUD
// alone writes no "layout" record); off, nothing is kept.
TEST(session_panel, TraceRecordsComposerAndLayout) {
  SessionPanelRig r;
  r.app->replace_messages(conversation("a", 1));
  r.settle();
  EXPECT_TRUE(r.app->ui_trace.rects().empty());
  EXPECT_FALSE(r.app->ui_trace.session_layout());

  r.app->ui_trace = k7_diagnostics::UiTrace(true);
  r.settle();
  ASSERT_FALSE(r.app->ui_trace.rects().empty());
  EXPECT_FALSE(r.app->ui_trace.session_layout()) << "HUD only: no layout snapshot";

  k7_testing::ScratchDir dir;
  r.app->ui_trace = k7_diagnostics::UiTrace::create({.trace_path = (dir / "ui.jsonl").string()}, r.app->clock);
  r.frame();
  // Nothing observes the frames here: one frame registers the composer once.
  ASSERT_EQ(r.app->ui_trace.rects().size(), 1u);
  EXPECT_EQ(r.app->ui_trace.rects()[0].first, "composer");
  const k7_gui::Rect composer = r.app->ui_trace.rects()[0].second;
  EXPECT_FLOAT_EQ(composer.top, r.pane("composer")->rect.top);
  ASSERT_TRUE(r.app->ui_trace.session_layout());
  const auto layout = k7_json::parse_json(*r.app->ui_trace.session_layout());
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->get("composer").get("top").as_double(), std::round(composer.top * 2.0) / 2.0);
  std::size_t rows = 0;
  for (const auto row : layout->get("rows").elements()) rows += row.is_object();
  EXPECT_EQ(rows, 2u);
}

}  // namespace
}  // namespace k7_app
