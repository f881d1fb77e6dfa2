// What the session view reports to assistive technology, from the nodes of
// one headless frame per state: message texts and captions as labels, the
// message actions as buttons (also while faded out), the notice's header as
// a toggle button, the status line and "Loading history…" with their
// progress indicators, the welcome and empty views, and the two panes.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/k7_app/session_states_view.hpp"
#include "desktop/k7_app/session_view.hpp"
#include "desktop/k7_app/tests/app_fixture.hpp"
#include "desktop/k7_app/tests/view_support.hpp"
#include "desktop/k7_timeline/session_states.hpp"
#include "timeline/fonts/fonts.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace k7_app {
namespace {

using k7_engine::EngineMessage;
using k7_engine::MessageType;
using k7_gui::Role;
using namespace testing_support;

// Gives the messages one fixed creation time, so what is drawn does not hang on when the test
// runs.
EngineMessage message(std::string id, MessageType type, std::string text) {
  EngineMessage m;
  m.id = std::move(id);
  m.type = type;
  m.text = std::move(text);
  m.created = 1'700'000'000'000;
  return m;
}

// Starts with a loaded session and a focused window of 1000 by 800; a test changes the App from
// there and then calls settle(). Node reporting is switched on by hand, and without it the frames
// would have nothing to compare.
struct AccessRig : Harness {
  bool empty_view = false;  // draw the no-session view instead of the panel
  k7_gui::FrameOutput out;

  AccessRig() {
    fonts::install_fonts(driver.gui());
    driver.gui().set_nodes_enabled(true);
    driver.gui().viewport().focused = true;
    driver.gui().viewport().size = {1000, 800};
    app->opened_session = "ses_a";
    app->session_loaded = true;
    app->session_list = {{"ses_a", "Alpha"}};
    app->project_directory = "/work/garden-path";
  }
  // Draws ten frames and keeps the last, so that changes needing more than one frame have come
  // through. Each call replaces out, so node pointers taken before it must not be used after it.
  const k7_gui::FrameOutput& settle() {
    for (int i = 0; i < 10; ++i) {
      out = driver.frame([&](k7_gui::GuiContext& ctx) {
        widgets::install_palette(ctx, widgets::kModeDark, 0);
        k7_gui::fullscreen_window("access", [&] {
          k7_gui::Region r = k7_gui::current_region(ctx);
          // The panel branch reads opened_session without a check, so a state that clears the
          // session must also set empty_view.
          if (empty_view) empty_view_column(r, *app, 696.0f);
          else session_view_panel(ctx, *app, 696.0f, *app->opened_session, false);
        });
      });
    }
    return out;
  }
};

struct Want {
  Role role;
  std::string text;  // the label, or a label's value
  // Left unset, this and toggled are not compared at all; a set value must hold for each node that
  // matches.
  std::optional<bool> disabled;
  std::optional<bool> toggled;
  // An exact number, not a minimum: 0 states that no such node may exist, and a second copy of a
  // wanted node fails.
  std::size_t count = 1;
};

// Compares the whole text against both label and value, because buttons carry their text in one
// and labels in the other. The checks do not stop at the first failure, so one run reports each
// wrong node along with its state.
void expect_nodes(const k7_gui::FrameOutput& out, const std::vector<Want>& wants, std::string_view state) {
  for (const Want& w : wants) {
    std::vector<const k7_gui::AccessNode*> found;
    for (const auto& n : out.nodes)
      if (n.role == w.role && (n.label == w.text || n.value == w.text)) found.push_back(&n);
    EXPECT_EQ(found.size(), w.count) << state << ": " << k7_gui::role_name(w.role) << " " << w.text;
    for (const auto* n : found) {
      if (w.disabled) {
        EXPECT_EQ(n->disabled, *w.disabled) << state << ": " << w.text;
      }
      if (w.toggled) {
        EXPECT_EQ(n->toggled, w.toggled) << state << ": " << w.text;
      }
    }
  }
}

// Nodes of `role` outside the composer column (the composer shows its own
// progress while a session opens).
std::size_t count_role(const k7_gui::FrameOutput& out, Role role) {
  // Without a composer on screen, nodes anywhere in the frame count. With one, a node counts if
  // its bottom edge is no lower than the composer's top.
  const auto* composer = find_node(out, Role::Pane, "composer");
  std::size_t n = 0;
  for (const auto& node : out.nodes)
    n += node.role == role && (!composer || node.rect.bottom <= composer->rect.top);
  return n;
}

// The button counts follow from the five messages. The two prompts and the one answer give three
// "Copy" and three "Fork from here"; "Edit and resend" belongs to prompts, so there are two. The
// notice and the model switch add none.
TEST(session_panel, AccessibilityOfTheTimeline) {
  AccessRig r;
  r.app->timeline_view.hover_actions = true;  // actions faded out: the pointer is away
  EngineMessage notice = message("msg_n", MessageType::system, "Instructions updated");
  notice.instruction_sources = std::vector<std::string>{"AGENTS.md"};
  r.app->replace_messages({notice, message("msg_u1", MessageType::user, "Plan the garden path"),
                           message("msg_m", MessageType::model_switched, ""),
                           message("msg_a1", MessageType::assistant, "Run it from the east gate."),
                           message("msg_u2", MessageType::user, "And the bench?")});
  r.app->session_activity = SessionActivity::Running;
  // The window is 1000 wide, so x = 999 is at its right edge, away from the messages; a pointer
  // over one would add its sent time to the labels.
  r.driver.move_to({999, 10});
  r.settle();
  expect_nodes(r.out,
               {
                   {Role::Pane, "timeline"},
                   {Role::Pane, "composer"},
                   {Role::Button, "Instructions updated", false, false},
                   {Role::Label, "Plan the garden path"},
                   {Role::Label, "Run it from the east gate."},
                   {Role::Label, "Model switched", std::nullopt, std::nullopt, 0},  // no text: no caption
                   {Role::Button, "Copy", false, std::nullopt, 3},
                   {Role::Button, "Edit and resend", false, std::nullopt, 2},
                   {Role::Button, "Fork from here", false, std::nullopt, 3},
                   {Role::Label, "Thinking\u2026"},
               },
               "timeline");
  EXPECT_EQ(count_role(r.out, Role::ProgressIndicator), 1u);

  // The notice opens to its sentence; hovering a prompt shows its sent time.
  const auto* header = find_node(r.out, Role::Button, "Instructions updated");
  ASSERT_NE(header, nullptr);
  // Activates the button by its node id, as assistive technology does, without moving the pointer
  // and so without causing a hover.
  r.driver.push(k7_gui::ActivateEvent{header->id.value});
  r.settle();
  expect_nodes(r.out, {{Role::Button, "Instructions updated", false, true},
                       {Role::Label, "The assistant will use the updated instructions."}},
               "notice open");
  // Looked up only now, because the settle() above replaced the nodes.
  const auto* prompt = find_label(r.out, "Plan the garden path");
  ASSERT_NE(prompt, nullptr);
  r.driver.move_to(centre(*prompt));
  r.settle();
  // The hovered count is taken first and the resting count after the pointer has left. Other
  // labels are in both counts and cancel out, which leaves the sent time as the difference of one.
  std::size_t labels_before = 0, labels_hovered = 0;
  for (const auto& n : r.out.nodes) labels_hovered += n.role == Role::Label;
  r.driver.move_to({999, 10});
  r.settle();
  for (const auto& n : r.out.nodes) labels_before += n.role == Role::Label;
  EXPECT_EQ(labels_hovered, labels_before + 1);  // the sent time
}

TEST(session_panel, AccessibilityOfCaptionsAndStates) {
  struct Row {
    const char* state;
    std::function<void(AccessRig&)> setup;
    std::vector<Want> wants;
    // Progress indicators expected by count_role, checked for still states too, so a spinner left
    // running there fails.
    std::size_t progress;
  };
  const std::vector<Row> rows = {
      {"a caption",
       [](AccessRig& r) {
         EngineMessage m = message("msg_m", MessageType::model_switched, "heron-small");
         // Here the switch has a text and so gets its caption; the timeline test has the same type
         // with an empty text and expects none.
         r.app->replace_messages({message("msg_u", MessageType::user, "hi"), m});
       },
       {{Role::Label, "Model switched"}, {Role::Label, "heron-small"}},
       0},
      {"welcome",
       [](AccessRig& r) { r.app->replace_messages({}); },
       {{Role::Label, std::string(k7_timeline::kWelcomeTitle)},
        {Role::Label, std::string(k7_timeline::kWelcomeHint)},
        {Role::Pane, "timeline"}},
       0},
      {"loading",
       [](AccessRig& r) {
         r.app->opened_session = "ses_new";
         r.app->session_load = SessionLoad::opening("ses_new");
         // Sets the start one second back: 1000 ms is past the 300 ms after which the status
         // shows, so the test need not wait.
         r.app->session_started_at = r.clock->now() - std::chrono::seconds(1);
       },
       // The history's spinner, and the composer's "Loading…" status (shown
       // once the switch is 300 ms old).
       {{Role::Label, std::string(k7_timeline::kLoadingHistory)}, {Role::Pane, "composer"}, {Role::Label, "Loading…"}},
       2},
      {"empty view, not idle",
       [](AccessRig& r) {
         r.empty_view = true;
         // The loading flag disables the new-session button here; the next row draws the same view
         // without it and expects the button enabled. The label "garden-path" is the last part of
         // the project directory.
         r.app->history_loading = true;
       },
       {{Role::Button, std::string(kNewSessionLabel), true}, {Role::Label, "garden-path"},
        {Role::Label, std::string(kChooseSessionHint)}},
       0},
      {"empty view, idle",
       [](AccessRig& r) { r.empty_view = true; },
       {{Role::Button, std::string(kNewSessionLabel), false}},
       0},
  };
  for (const Row& row : rows) {
    // A new rig per row, since setups change the App in ways that would carry over, such as
    // empty_view or the opened session.
    AccessRig r;
    row.setup(r);
    r.settle();
    expect_nodes(r.out, row.wants, row.state);
    EXPECT_EQ(count_role(r.out, Role::ProgressIndicator), row.progress) << row.state;
  }
}

}  // namespace
}  // namespace k7_app
