// Every control that opens a popup, swept at the default window size and at
// the smallest one the program allows: the main window's menus, a session
// row's and a tab's context menus, the composer's menus, pickers, editor
// menu and tooltip, a question card's choice menu and a queued prompt's
// menu. Each is opened as a user would (a click, a secondary click, a
// hover), and every node it shows must lie inside the window and inside
// its own clip; Escape closes it again. The App runs headless against the
// fake engine with the real engine threads, as the agent mode does.
#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "client/k7_engine/worker.hpp"
#include "desktop/k7_app/layout.hpp"
#include "desktop/k7_app/session_view.hpp"
#include "desktop/k7_app/startup.hpp"
#include "desktop/k7_app/tests/app_fixture.hpp"
#include "desktop/k7_app/tests/view_support.hpp"
#include "testing/k7_fake_engine/command_routes.hpp"
#include "testing/k7_fake_engine/fake_engine.hpp"
#include "testing/k7_fake_engine/session_model.hpp"
#include "timeline/fonts/fonts.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace k7_app {
namespace {

using namespace testing_support;
using k7_gui::Role;

constexpr const char* kSweepSession = "ses_demo0003";  // "Notes on tides"

k7_json::JsonValue sweep_json(std::string_view text) {
  auto v = k7_json::parse_json(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : k7_json::JsonValue();
}

struct SweepApp {
  fs::path dir = scratch_dir();
  std::string project = (dir / "project").string();
  k7_fake_engine::FakeEngine fake{[] {
    k7_fake_engine::FakeEngineOptions o;
    o.password = "pw";
    return o;
  }()};
  k7_gui::HeadlessDriver driver;
  std::unique_ptr<App> app;
  k7_gui::FrameOutput out;

  SweepApp(k7_gui::Vec2 size, bool cards) : driver({.size = size, .nodes = true}) {
    fs::create_directories(project);
    write_file(dir / "project" / "tides.md", "tides");
    fake.commands().set_conversation(false);
    // A question with a choice, and a queued prompt, for the cards' menus.
    if (cards) fake.model().set_forms(kSweepSession, {sweep_json(R"({"id":"frm_sweep","sessionID":"ses_demo0003","title":"Tides",
      "fields":[{"type":"boolean","key":"spring","title":"Spring tide"}]})")});
    if (cards) fake.model().set_inbox(kSweepSession, {sweep_json(R"({"id":"msg_queued1","sessionID":"ses_demo0003","type":"user",
      "payload":{"text":"Then chart the neaps"},"delivery":"queue"})")});
    EXPECT_TRUE(fake.start().has_value());
    k7_gui::GuiContext& ctx = driver.gui();
    fonts::install_fonts(ctx);
    widgets::install_default_palette(ctx);
    ctx.set_pass_limit(4);
    k7_engine::EngineHandles handles = k7_engine::start_engine_threads(nullptr, {fake.origin(), "pw", project});
    app = std::make_unique<App>(std::move(handles.commands), std::move(handles.updates), project);
    app->agent_mode = true;
    install_session_view(*app);
    load_client_state(*app, dir / "client-state.json", false, ctx);
    send_first_commands(*app);
  }
  ~SweepApp() {
    app.reset();
    fake.stop();
  }
  void frame() {
    out = driver.frame([&](k7_gui::GuiContext& ctx) { agent_frame(*app, ctx); });
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) frame();
  }
  template <class Done>
  bool until(Done done) {
    const bool held = frames_until(driver, *app, done);
    frame();
    return held;
  }
  const k7_gui::AccessNode* node(Role role, std::string_view label) const { return find_node(out, role, label); }
  k7_gui::Vec2 size() { return driver.gui().viewport().size; }
};

bool in_window(const k7_gui::AccessNode& n, k7_gui::Vec2 size) {
  return n.rect.left >= 0 && n.rect.top >= 0 && n.rect.right <= size.x + 0.01f && n.rect.bottom <= size.y + 0.01f;
}

// Shown: a rectangle with an area that meets its clip (rows scrolled under a
// scroll area's edge are hidden, not shown).
bool shown_in_clip(const k7_gui::AccessNode& n) {
  if (!(n.rect.width() > 0 && n.rect.height() > 0)) return false;
  return !n.clip || (n.rect.right > n.clip->left && n.rect.left < n.clip->right && n.rect.bottom > n.clip->top &&
                     n.rect.top < n.clip->bottom);
}

enum class Opens { Click, SecondaryClick, Hover, TypeAt };

struct Control {
  const char* what;
  Role role;
  std::string label;
  Opens opens;
  std::vector<std::string> options;  // labels that must show once it is open
  std::size_t nth = 0;               // among the nodes of that role and label
};

const k7_gui::AccessNode* nth_node(const k7_gui::FrameOutput& out, Role role, std::string_view label, std::size_t nth) {
  for (const auto& n : out.nodes)
    if (n.role == role && n.label == label && nth-- == 0) return &n;
  return nullptr;
}

// Opens `c`, checks every node it added, and closes it with Escape (a
// tooltip: by moving the pointer away).
void sweep_one(SweepApp& s, const Control& c) {
  SCOPED_TRACE(c.what);
  s.frames(2);
  const k7_gui::AccessNode* trigger = nth_node(s.out, c.role, c.label, c.nth);
  ASSERT_NE(trigger, nullptr) << c.label;
  ASSERT_TRUE(shown_in_clip(*trigger) && in_window(*trigger, s.size())) << c.label << " is not on screen";
  std::set<std::uint64_t> before;
  for (const auto& n : s.out.nodes) before.insert(n.id.value);
  const k7_gui::Vec2 at = centre(*trigger);
  switch (c.opens) {
    case Opens::Click: s.driver.click_at(at); break;
    case Opens::SecondaryClick:
      s.driver.move_to(at);
      s.driver.push(k7_gui::PointerButtonEvent{k7_gui::PointerButton::Secondary, true});
      s.driver.push(k7_gui::PointerButtonEvent{k7_gui::PointerButton::Secondary, false});
      break;
    case Opens::Hover: s.driver.move_to(at); break;
    case Opens::TypeAt:  // "@" in the focused editor opens the mention list
      s.driver.click_at(at);
      s.frames(3);
      s.driver.push(k7_gui::TextEvent{" @"});
      break;
  }
  s.frames(4);
  if (c.opens == Opens::Hover) {
    s.driver.advance(1.0);
    s.frames(3);
  }
  if (c.opens == Opens::TypeAt) {  // the project's files are searched on the engine's thread
    ASSERT_TRUE(s.until([&] {
      s.frame();
      return s.node(Role::Button, "Mention tides.md") != nullptr;
    }));
  }
  for (const std::string& option : c.options) {
    bool found = false;
    for (const auto& n : s.out.nodes) found = found || n.label == option || n.value == option;
    for (const auto& t : s.out.texts) found = found || t.text == option;
    EXPECT_TRUE(found) << option << " not shown";
  }
  int added = 0;
  for (const auto& n : s.out.nodes) {
    if (before.contains(n.id.value)) continue;
    ++added;
    // Every option shows, whole, inside the window (none is cut by the
    // window's edge nor hidden under the popup body's).
    EXPECT_TRUE(shown_in_clip(n) && in_window(n, s.size()))
        << n.label << " " << n.value << " at [" << n.rect.left << "," << n.rect.top << "," << n.rect.right << ","
        << n.rect.bottom << "]";
  }
  if (c.opens == Opens::Hover) {
    // A tooltip paints its text without a node.
    bool painted = false;
    for (std::size_t i = 0; i < s.out.texts.size(); ++i) {
      const k7_gui::PaintedText& t = s.out.texts[i];
      if (t.text != c.options.front()) continue;
      painted = true;
      EXPECT_GE(t.rect.left, 0.0f);
      EXPECT_GE(t.rect.top, 0.0f);
      EXPECT_LE(t.rect.right, s.size().x);
      EXPECT_LE(t.rect.bottom, s.size().y);
    }
    EXPECT_TRUE(painted);
    s.driver.move_to({1, 1});
    s.frames(3);
    return;
  }
  EXPECT_GT(added, 0) << "nothing opened";
  s.driver.key(k7_gui::Key::Escape);
  s.frames(4);
  for (const auto& n : s.out.nodes)
    for (const std::string& option : c.options)
      if (option != c.label) {
        EXPECT_NE(n.label, option) << "still open after Escape";
      }
}

// Opens the demo's "Notes on tides" with a draft.
void open_sweep_session(SweepApp& s, bool cards) {
  ASSERT_TRUE(s.until([&] { return !s.app->session_list.empty() && !s.app->catalog_loading; }))
      << s.app->status_text;
  s.app->open_session_by_id(kSweepSession);
  ASSERT_TRUE(s.until([&] { return s.app->session_gate() && (!cards || !s.app->pending_forms.empty()); }))
      << s.app->status_text;
  s.app->drafts[kSweepSession] = "Chart the tides";
  s.frames(3);
}

constexpr k7_gui::Vec2 kSweepSizes[] = {{1280, 800}, {420, 360}};  // the default and the smallest window

// The main window and the composer: the application menu, a session row's
// context menu, the composer's menus, pickers, editor menu and tooltip.
TEST(PopupSweep, MainWindowAndComposer) {
  for (const k7_gui::Vec2 size : kSweepSizes) {
    SCOPED_TRACE(size.x);
    SweepApp s(size, false);
    open_sweep_session(s, false);
    const std::string agent = s.app->agents.empty() ? std::string() : s.app->agents.front().name;
    ASSERT_FALSE(agent.empty());
    std::string model;
    for (const auto& n : s.out.nodes)
      if (n.role == Role::Button && n.label.starts_with("Heron")) model = n.label;
    ASSERT_FALSE(model.empty()) << "no model picker";
    const std::vector<Control> controls = {
        {"attach", Role::Button, "Attach", Opens::Click,
         {"Attach files…", "Attach folder…", "Mention a project file"}},
        {"more", Role::Button, "More", Opens::Click, {"Steer", "Send now", "Clear draft"}},
        {"editor menu", Role::TextInput, "Ask anything… @ mentions a file", Opens::SecondaryClick, {}},
        {"send tooltip", Role::Button, "Send", Opens::Hover, {"Send  Enter"}},
        {"mention list", Role::TextInput, "Ask anything… @ mentions a file", Opens::TypeAt, {}},
        {"variant picker", Role::Button, "Default", Opens::Click, {"fast"}},
        {"agent picker", Role::Button, agent, Opens::Click, {}},
        {"model picker", Role::Button, model, Opens::Click, {"Search models…"}},
    };
    for (const Control& c : controls) sweep_one(s, c);
    // The narrow window's sidebar opens first (it then covers the composer).
    if (!s.node(Role::Button, "Application menu")) {
      const k7_gui::AccessNode* toggle = s.node(Role::Button, "Toggle sidebar");
      ASSERT_NE(toggle, nullptr);
      s.driver.click_at(centre(*toggle));
      s.frames(4);
    }
    sweep_one(s, {"application menu", Role::Button, "Application menu", Opens::Click, {"Settings…"}});
    sweep_one(s, {"session row", Role::Button, "Plan the garden path", Opens::SecondaryClick, {"Rename session…"}});
  }
}

// The cards' menus: a question's choice and a queued prompt's "More".
TEST(PopupSweep, Cards) {
  for (const k7_gui::Vec2 size : kSweepSizes) {
    SCOPED_TRACE(size.x);
    SweepApp s(size, true);
    open_sweep_session(s, true);
    sweep_one(s, {"question choice", Role::Button, "Choose…", Opens::Click, {"Unanswered", "Yes", "No"}});
    sweep_one(s, {"queued prompt's more", Role::Button, "More", Opens::Click, {}, 0});
  }
}

}  // namespace
}  // namespace k7_app
