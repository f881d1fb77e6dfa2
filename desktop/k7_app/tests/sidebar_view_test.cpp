// The sidebar as drawn: paging with "Altre...", revealing the opened
// session, rows and their requests, the top row's buttons, and bad titles.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "desktop/k7_app/app.hpp"
#include "desktop/k7_app/events.hpp"
#include "desktop/k7_app/sidebar.hpp"
#include "desktop/k7_app/tests/app_fixture.hpp"
#include "desktop/k7_app/tests/view_support.hpp"
#include "gui/k7_gui/interaction.hpp"
#include "imgui.h"
#include "timeline/ui/widgets/frames.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace k7_app {
namespace {

using namespace testing_support;
using k7_gui::Role;

// Pads numbers below ten to two digits, so index 8 is "Session 08" and index 14 is "Session 14",
// the labels the tests spell out.
std::string name_of(std::size_t i) { return "Session " + std::string(i < 10 ? "0" : "") + std::to_string(i); }

// Draws the sidebar alone in a fullscreen window on top of a Harness. Tests change `h.app` or
// `narrow` directly and then call run() or click(), which draw the new state.
struct SidebarScene {
  explicit SidebarScene(std::size_t sessions, k7_gui::Vec2 size = {240, 800}) {
    h.driver.gui().viewport().size = size;
    h.driver.gui().set_nodes_enabled(true);
    for (std::size_t i = 0; i < sessions; ++i) h.app->session_list.push_back({"ses_" + std::to_string(i), name_of(i)});
  }
  std::function<void(k7_gui::GuiContext&)> layout() {
    // The lambda holds `this` and reads `narrow` on every frame, so a change to the scene shows in
    // the next frame drawn. The scene must outlive the lambda and stay at its address.
    return [this](k7_gui::GuiContext& ctx) {
      widgets::install_default_palette(ctx);
      k7_gui::fullscreen_window("sidebar", [&] {
        k7_gui::Region region = k7_gui::current_region(ctx);
        session_list_sidebar(*h.app, narrow, region);
      });
    };
  }
  k7_gui::FrameOutput run() { return settle(h.driver, layout()); }
  k7_gui::FrameOutput click(std::string_view label) {
    k7_gui::FrameOutput out = run();
    // Looks the button up in freshly drawn output, so the position clicked is the current one.
    const k7_gui::AccessNode* n = find_node(out, Role::Button, label);
    // An EXPECT, because gtest's ASSERT macros can only be used in functions that return void. A
    // missing button therefore records a failure, and the next line returns the unclicked output
    // instead of using a null pointer.
    EXPECT_NE(n, nullptr) << label;
    return n ? activate(h.driver, *n, layout()) : out;
  }
  // Sizes the window so that the list has room for exactly `rows` rows.
  void room_for_rows(std::size_t rows) {
    // The list's top depends on what is drawn above it, so it is measured from the first row. This
    // needs at least one session titled by name_of and the list still at its start.
    const k7_gui::FrameOutput out = run();
    const k7_gui::AccessNode* first = find_node(out, Role::Button, name_of(0));
    ASSERT_NE(first, nullptr);
    // Ten rows take 10 * 31 - 3 = 307 points, as the last row has no gap below it, and one point
    // is added as slack. Only the window's size changes here; the caller has to run the scene
    // again to get the new page.
    const float top = first->rect.top;
    // Rows 28 high, 3 apart; the window's bottom edge ends the list.
    h.driver.gui().viewport().size.y = top + static_cast<float>(rows) * 31.0f - 3.0f + 1.0f;
  }
  // Tells session rows from the other buttons by the "Session " of name_of, so rows with other
  // titles are not counted.
  std::vector<std::string> rows(const k7_gui::FrameOutput& out) { return labels_with(out, Role::Button, "Session "); }
  // Scrolls the list all the way down.
  k7_gui::FrameOutput scroll_down() {
    // The wheel acts on what lies under the pointer, so the pointer is first placed over the list,
    // near the window's bottom, and frames are run there before the wheel event.
    h.driver.move_to({100, h.driver.gui().viewport().size.y - 10});
    run();
    // Far more than the list's length, so the scroll ends at the bottom whatever the number of
    // rows.
    h.driver.push(k7_gui::WheelEvent{0, -100000});
    return run();
  }

  Harness h;
  // This flag alone makes the sidebar narrow here; the width of the window is not consulted by the
  // scene.
  bool narrow = false;
};

TEST(k7_sidebar_view, ThirtySessionsPageOnWithAltre) {
  SidebarScene s(30);
  s.room_for_rows(10);
  k7_gui::FrameOutput out = s.run();
  // Room for ten rows shows nine sessions, 00 to 08, because the tenth place goes to "Altre...".
  EXPECT_EQ(s.rows(out).size(), 9u);
  EXPECT_EQ(s.rows(out).back(), "Session 08");
  ASSERT_NE(find_node(out, Role::Button, "Altre..."), nullptr);

  std::vector<std::size_t> offsets;
  for (int click = 0; click < 3; ++click) {
    // Scrolling down first brings "Altre..." into view, so that the click lands on it.
    out = s.scroll_down();
    const k7_gui::AccessNode* more = find_node(out, Role::Button, "Altre...");
    ASSERT_NE(more, nullptr) << click;
    activate(s.h.driver, *more, s.layout());
    // Read from the App, since the drawn button has to store the offset for the next frame to show
    // the new page.
    offsets.push_back(s.h.app->session_list_offset);
  }
  // The same steps as the paging arithmetic gives: 0 + 10, 10 + 10, then 30 held back to 30 - 9 =
  // 21.
  EXPECT_EQ(offsets, (std::vector<std::size_t>{10, 20, 21}));
  out = s.scroll_down();
  EXPECT_EQ(find_node(out, Role::Button, "Altre..."), nullptr);  // every row shows
  ASSERT_FALSE(s.rows(out).empty());
  EXPECT_EQ(s.rows(out).back(), "Session 29");
}

TEST(k7_sidebar_view, OpeningTheFifteenthSessionRevealsIt) {
  SidebarScene s(30);
  s.room_for_rows(10);
  s.run();
  // Only the opened session is set; the drawing itself has to notice the change and move the list.
  s.h.app->opened_session = "ses_14";
  const k7_gui::FrameOutput out = s.run();
  // Index 14 must be the last of nine visible rows, so the offset is 14 + 1 - 9 = 6.
  EXPECT_EQ(s.h.app->session_list_offset, 6u);
  EXPECT_EQ(s.h.app->revealed_session, "ses_14");
  const k7_gui::AccessNode* row = find_node(out, Role::Button, "Session 14");
  ASSERT_NE(row, nullptr);
  EXPECT_TRUE(row->toggled.value_or(false));  // selected
  EXPECT_LE(row->rect.bottom, s.h.driver.gui().viewport().size.y);
  // Closing it clears the mark, and the offset never goes back.
  s.h.app->opened_session.reset();
  s.run();
  EXPECT_EQ(s.h.app->revealed_session, std::nullopt);
  EXPECT_EQ(s.h.app->session_list_offset, 6u);
}

TEST(k7_sidebar_view, RoomForOneRowShowsOneSessionAndAltre) {
  SidebarScene s(5);
  // Keeping the only place for "Altre..." would leave no session at all, so one row is shown all
  // the same.
  s.room_for_rows(1);
  const k7_gui::FrameOutput out = s.run();
  EXPECT_EQ(s.rows(out), (std::vector<std::string>{"Session 00"}));
  EXPECT_NE(find_node(out, Role::Button, "Altre..."), nullptr);
}

TEST(k7_sidebar_view, EmptyListsSayWhy) {
  struct Row {
    bool requested;
    const char* hint;
  };
  for (const Row& r : {Row{true, "Loading sessions…"}, Row{false, "No sessions yet"}}) {
    SidebarScene s(0);
    // With an empty list, this flag is what separates a list still on its way from a project
    // without sessions.
    s.h.app->sessions_requested = r.requested;
    const k7_gui::FrameOutput out = s.run();
    EXPECT_NE(find_label(out, r.hint), nullptr) << r.hint;
    // The lambda accepts a progress indicator with any label, so the check is only whether one is
    // drawn. It must be there while the list is awaited and absent otherwise.
    EXPECT_EQ(find_node(out, Role::ProgressIndicator, "") != nullptr || [&] {
      for (const auto& n : out.nodes)
        if (n.role == Role::ProgressIndicator) return true;
      return false;
    }(), r.requested) << r.hint;
  }
}

// A list that could not be read (every request refused, or an answer that
// is not valid JSON) is not an empty project: the failure's text and
// "Retry" stand where the list would be; "Retry" asks for it again, and the
// list that comes replaces the failure.
TEST(k7_sidebar_view, FailedListShowsTheErrorAndRetry) {
  // One text for a refused request and one for an unreadable answer; both reach the App as the
  // same Error event.
  for (const char* error : {"Engine HTTP 401 for GET /api/session?directory=%2Fproj", "Invalid Engine JSON response"}) {
    SCOPED_TRACE(error);
    SidebarScene s(0);
    App& app = *s.h.app;
    app.sessions_requested = true;
    apply_engine_events(app, k7_engine::EngineUpdate::Error{error});
    k7_gui::FrameOutput out = s.run();
    EXPECT_EQ(find_label(out, "No sessions yet"), nullptr);
    EXPECT_NE(find_label(out, error), nullptr);
    // A later failure (a new session refused the same way) replaces the text.
    apply_engine_events(app, k7_engine::EngineUpdate::Error{"Engine HTTP 401 for POST /api/session"});
    out = s.run();
    EXPECT_NE(find_label(out, "Engine HTTP 401 for POST /api/session"), nullptr);
    // Empties the queue, so that a LoadProject found below can only come from "Retry".
    s.h.worker.take_commands();
    out = s.click("Retry");
    bool load_project = false;
    // Searches all the commands instead of expecting exactly one, so others sent along with
    // LoadProject do not matter.
    for (const EngineCommand& c : s.h.worker.take_commands())
      load_project = load_project || std::holds_alternative<EngineCommand::LoadProject>(c);
    EXPECT_TRUE(load_project);
    // The output returned by the click already shows the waiting text, so the failure gives way
    // before any answer comes.
    EXPECT_NE(find_label(out, "Loading sessions…"), nullptr);
    apply_engine_events(app, k7_engine::EngineUpdate::SessionList{{{"ses_1", "Found"}}});
    out = s.run();
    EXPECT_FALSE(app.session_list_error);
    EXPECT_NE(find_node(out, Role::Button, "Found"), nullptr);
  }
}

TEST(k7_sidebar_view, RowClickOpensDoubleClickAlsoRenames) {
  SidebarScene s(3);
  s.h.app->session_list[1].title = "  ";  // blank: shown as "Untitled session"
  // A narrow sidebar that starts open, so that hiding it after a row's click can be seen in
  // `sidebar_open`.
  s.narrow = true;
  s.h.app->sidebar_open = true;
  k7_gui::FrameOutput out = s.run();
  ASSERT_NE(find_node(out, Role::Button, "Untitled session"), nullptr);
  out = s.click("Session 02");
  auto sent = s.h.worker.take_commands();
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<EngineCommand::OpenSession>(sent[0]));
  EXPECT_EQ(std::get<EngineCommand::OpenSession>(sent[0]).session_id, "ses_2");
  EXPECT_FALSE(s.h.app->sidebar_open);  // the narrow sidebar hides

  // A double click on another row also opens the rename dialog for it.
  s.h.app->engine_session.reset();
  // No engine event completes the open of "ses_2" in this test, so its state is cleared by hand
  // before another row is clicked.
  s.h.app->session_load = {};
  s.h.app->history_loading = false;
  // The row is still drawn although `sidebar_open` is now false, because the scene calls
  // session_list_sidebar whatever that flag says.
  const k7_gui::AccessNode* row = find_node(out, Role::Button, "Untitled session");
  ASSERT_NE(row, nullptr);
  const k7_gui::Vec2 at = centre(*row);
  // Both clicks are queued at the same point, with no time advanced by the test between them, so
  // they count as a double click.
  s.h.driver.click_at(at);
  s.h.driver.click_at(at);
  s.run();
  ASSERT_TRUE(s.h.app->rename_session.has_value());
  EXPECT_EQ(s.h.app->rename_session->first, "ses_1");
  // The dialog starts from the stored title, two blanks, and not from the "Untitled session" shown
  // in its place.
  EXPECT_EQ(s.h.app->rename_session->second, "  ");
  EXPECT_TRUE(s.h.app->rename_select_all);
}

TEST(k7_sidebar_view, NotReadyRowsAreDisabledAndBeginRenameRefuses) {
  SidebarScene s(2);
  s.h.app->engine_ready = false;
  const k7_gui::FrameOutput out = s.run();
  for (const char* label : {"Session 00", "New session"}) {
    const k7_gui::AccessNode* n = find_node(out, Role::Button, label);
    ASSERT_NE(n, nullptr) << label;
    EXPECT_TRUE(n->disabled) << label;
  }
  // Called directly, past the disabled rows, to show that begin_rename_session checks for itself.
  s.h.app->begin_rename_session("ses_0");
  EXPECT_FALSE(s.h.app->rename_session.has_value());
  // The engine is ready from here on, so the next refusal can only be due to the unknown id.
  s.h.app->engine_ready = true;
  s.h.app->begin_rename_session("ses_missing");
  EXPECT_FALSE(s.h.app->rename_session.has_value());
  s.h.app->begin_rename_session("ses_1");
  ASSERT_TRUE(s.h.app->rename_session.has_value());
  EXPECT_EQ(s.h.app->rename_session->second, "Session 01");
}

TEST(k7_sidebar_view, ToggleFlipsTheFlagOfTheLayout) {
  SidebarScene s(1);
  s.click("Toggle sidebar");
  EXPECT_TRUE(s.h.app->sidebar_collapsed);
  EXPECT_FALSE(s.h.app->sidebar_open);
  // The same button now works on `sidebar_open`, while `sidebar_collapsed` keeps the value from
  // the wide layout.
  s.narrow = true;
  s.click("Toggle sidebar");
  EXPECT_TRUE(s.h.app->sidebar_open);
  EXPECT_TRUE(s.h.app->sidebar_collapsed);  // untouched in a narrow window
}

TEST(k7_sidebar_view, NewSessionSendsCreate) {
  SidebarScene s(1);
  s.click("New session");
  auto sent = s.h.worker.take_commands();
  // Exactly one command: a click that is held over several frames of drawing must not create a
  // second session.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<EngineCommand::CreateSession>(sent[0]));
  EXPECT_EQ(s.h.app->status_text, "Creating session…");
}

TEST(k7_sidebar_view, ChatProfileOpensTheTeamChatPage) {
  // The sidebar's avatar, and the chip in the application menu.
  for (const bool from_menu : {false, true}) {
    SidebarScene s(1);
    // Starts on another page, so that ending on page 2 shows that the profile button chose it.
    s.h.app->settings_page = 4;
    // The trace is switched on because the name of the action is read back from it below.
    s.h.app->ui_trace = k7_diagnostics::UiTrace(true);
    k7_gui::FrameOutput out = from_menu ? s.click("Application menu") : s.run();
    // The sidebar's avatar is 26 pt; the menu's chip is a full-width row 36 high.
    std::vector<float> heights;
    const k7_gui::AccessNode* target = nullptr;
    for (const auto& n : out.nodes)
      if (n.role == Role::Button && n.label == "Apri profilo") {
        heights.push_back(n.rect.height());
        // Both buttons carry the same label, so the height decides which one is clicked.
        if (n.rect.height() == (from_menu ? 36.0f : 26.0f)) target = &n;
      }
    // With the menu open the sidebar's avatar is still drawn beside the chip, which makes two.
    EXPECT_EQ(heights.size(), from_menu ? 2u : 1u);
    ASSERT_NE(target, nullptr) << from_menu;
    // `target` points into the nodes of the old `out`, so it must not be used once this assignment
    // is done.
    out = activate(s.h.driver, *target, s.layout());
    EXPECT_TRUE(s.h.app->settings_open) << from_menu;
    EXPECT_EQ(s.h.app->settings_page, 2) << from_menu;
    EXPECT_EQ(s.h.app->ui_trace.current_action(), "open_profile") << from_menu;
    if (from_menu) {
      EXPECT_EQ(find_node(out, Role::Button, "Check for updates…"), nullptr);  // the menu closed
    }
  }
}

TEST(k7_sidebar_view, BadTitlesAndIdsKeepOneRowEach) {
  std::string huge;
  for (int i = 0; i < 1000; ++i) huge += "line\nbreak ";  // 11 KB with line breaks
  // The scene starts empty because its generated titles are replaced by the list below. There the
  // literal is split before "ctl", as the c would otherwise be read as one more hex digit of the
  // escape.
  SidebarScene s(0);
  s.h.app->session_list = {{"ses_a", huge},
                           {"ses_b", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D\t\x01tab\xE2\x80\xAE" "ctl"},
                           {"ses_dup", "first"},
                           {"ses_dup", "second"}};
  const k7_gui::FrameOutput out = s.run();
  std::vector<const k7_gui::AccessNode*> rows;
  // These titles cannot be relied on as labels, so session rows are recognised by their size: 28
  // high and wider than 150. "New session" is left out by name.
  for (const auto& n : out.nodes)
    if (n.role == Role::Button && n.rect.height() == 28.0f && n.rect.width() > 150.0f && n.label != "New session")
      rows.push_back(&n);
  ASSERT_EQ(rows.size(), 4u);
  for (std::size_t i = 1; i < rows.size(); ++i) {
    // Comparing neighbours is enough for the repeated id, as the two "ses_dup" rows follow each
    // other.
    EXPECT_NE(rows[i]->id, rows[i - 1]->id);  // repeated ids: rows keyed by position
    EXPECT_GE(rows[i]->rect.top, rows[i - 1]->rect.bottom);
  }
  // The label in the access nodes has its line breaks removed too, not only the painted text.
  EXPECT_EQ(rows[0]->label.find('\n'), std::string::npos);
  // The painted row text stays one row high, cut with "…".
  for (const k7_gui::PaintedText& t : out.texts) {
    // Only the first title starts with "line"; 240 is the width of the scene's window.
    if (!t.text.starts_with("line")) continue;
    EXPECT_LE(t.rect.height(), 20.0f);
    EXPECT_LE(t.rect.right, 240.0f);
  }
}

TEST(k7_sidebar_view, ZeroAndManySessions) {
  for (std::size_t n : {std::size_t{0}, std::size_t{100000}}) {
    SidebarScene s(n, {240, 400});
    const k7_gui::FrameOutput out = s.run();
    const std::size_t shown = s.rows(out).size();
    if (n == 0) {
      EXPECT_EQ(shown, 0u);
    } else {
      EXPECT_GT(shown, 0u);
      // At 31 points a row, a window 400 high has room for at most 13 rows. A limit of 20
      // therefore shows that the 100000 sessions are not all drawn.
      EXPECT_LT(shown, 20u);
      EXPECT_NE(find_node(out, Role::Button, "Altre..."), nullptr);
    }
  }
}

TEST(k7_sidebar, RowLabels) {
  struct Row {
    std::string title, want;
  };
  const std::string long_title(10 * 1024, 'x');
  // Line breaks, tabs and the U+2028 separator become spaces, while an invalid byte passes through
  // unchanged. The literal with U+2028 is split before "b", which would otherwise be taken as part
  // of the hex escape. The 10240-character title is cut to 256.
  const Row rows[] = {
      {"", "Untitled session"},
      {" \t\n\xE2\x80\x83", "Untitled session"},  // blanks, an em space among them
      {"a\nb\rc\td", "a b c d"},
      {"\xE2\x80\xAEreversed\xE2\x81\xA6x\xE2\x81\xA9", "reversedx"},  // bidi controls dropped
      {"\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D"},  // right-to-left text kept
      {"a\xE2\x80\xA8" "b", "a b"},
      {"bad \xFF byte", "bad \xFF byte"},
      {long_title, std::string(256, 'x')},
  };
  // The failure message takes just the first 20 bytes of a title, so the long one does not flood
  // the log.
  for (const Row& r : rows) EXPECT_EQ(session_row_label(r.title), r.want) << r.title.substr(0, 20);
}

}  // namespace
}  // namespace k7_app

namespace k7_app {
namespace {

using namespace testing_support;
using k7_gui::Role;

TEST(k7_sidebar_view, ContextMenuRenamesAndApplicationMenuOpensSettings) {
  SidebarScene s(2);
  k7_gui::FrameOutput out = s.run();
  const k7_gui::AccessNode* row = find_node(out, Role::Button, "Session 01");
  ASSERT_NE(row, nullptr);
  // A button event carries no position, so the pointer has to be on the row before the press.
  s.h.driver.move_to(centre(*row));
  s.h.driver.push(k7_gui::PointerButtonEvent{k7_gui::PointerButton::Secondary, true});
  s.h.driver.push(k7_gui::PointerButtonEvent{k7_gui::PointerButton::Secondary, false});
  out = s.run();
  const k7_gui::AccessNode* entry = find_node(out, Role::Button, "Rename session…");
  ASSERT_NE(entry, nullptr);
  out = activate(s.h.driver, *entry, s.layout());
  ASSERT_TRUE(s.h.app->rename_session.has_value());
  EXPECT_EQ(s.h.app->rename_session->first, "ses_1");
  // `out` now holds the frames after the entry was used, which is why `row` and `entry` are not
  // touched again.
  EXPECT_EQ(find_node(out, Role::Button, "Rename session…"), nullptr);  // the menu closed

  // Unlike the profile button, which goes to page 2, "Settings…" must leave this page as it is.
  s.h.app->settings_page = 4;
  out = s.click("Application menu");
  ASSERT_NE(find_node(out, Role::Button, "Check for updates…"), nullptr);
  const k7_gui::AccessNode* settings = find_node(out, Role::Button, "Settings…");
  ASSERT_NE(settings, nullptr);
  // The menu is at least 220 wide: its entries span it inside the frame's margins.
  const widgets::FramePreset menu = widgets::menu_frame();
  // The entry's width plus the frame's left and right margins gives exactly 220, so the menu is at
  // its minimum width here.
  EXPECT_EQ(settings->rect.width() + menu.inner_margin.left + menu.inner_margin.right, 220.0f);
  activate(s.h.driver, *settings, s.layout());
  EXPECT_TRUE(s.h.app->settings_open);
  EXPECT_EQ(s.h.app->settings_page, 4);  // the remembered page, its data asked for
  bool usage = false;
  // Page 4 needs the usage figures, so opening the settings on it must send LoadUsage; other
  // commands are ignored.
  for (const EngineCommand& c : s.h.worker.take_commands()) usage |= std::holds_alternative<EngineCommand::LoadUsage>(c);
  EXPECT_TRUE(usage);
}

// A strip of tabs for the open sessions, as the header draws it.
struct TabScene {
  TabScene() {
    h.driver.gui().viewport().size = {800, 100};
    h.driver.gui().set_nodes_enabled(true);
    h.app->session_list = {{"ses_a", "Alpha"}, {"ses_b", " "}, {"ses_c", "Gamma"}};
    h.app->opened_session = "ses_a";
  }
  std::function<void(k7_gui::GuiContext&)> layout() {
    return [this](k7_gui::GuiContext& ctx) {
      widgets::install_default_palette(ctx);
      // Cleared on every frame, so `requests` only ever holds what the latest frame asked for.
      requests = {};
      k7_gui::fullscreen_window("strip", [&] {
        for (const char* id : {"ses_a", "ses_b", "ses_c"}) {
          // Taken anew for each tab, because SameLine has moved the place where the next one is
          // drawn.
          k7_gui::Region region = k7_gui::current_region(ctx);
          session_tab_body(*h.app, region, id, shown, reveal, ready, requests);
          ImGui::SameLine();
        }
        // A settle runs several frames, and the next one would wipe a click's request. Copying
        // each into a list keeps it, and also shows a request that was made twice.
        if (requests.open) opened.push_back(*requests.open);
        if (requests.rename) renamed.push_back(*requests.rename);
        if (requests.close) closed.push_back(*requests.close);
      });
    };
  }
  Harness h;
  std::optional<std::string> shown = "ses_a";
  bool reveal = false, ready = true;
  TabRequests requests;
  std::vector<std::string> opened, renamed, closed;
};

TEST(k7_sidebar_view, SessionTabsTitlesAndRequests) {
  TabScene s;
  // A busy session's tab must still open, rename and be found by its title, as the checks on
  // "Gamma" show.
  s.h.app->busy_sessions.insert("ses_c");
  k7_gui::FrameOutput out = settle(s.h.driver, s.layout());
  // The shown tab carries the opened session's title; a blank one "Untitled session".
  const k7_gui::AccessNode* alpha = find_node(out, Role::Tab, "Alpha");
  const k7_gui::AccessNode* blank = find_node(out, Role::Tab, "Untitled session");
  const k7_gui::AccessNode* gamma = find_node(out, Role::Tab, "Gamma");
  ASSERT_TRUE(alpha && blank && gamma);
  EXPECT_TRUE(alpha->toggled.value_or(false));
  EXPECT_FALSE(gamma->toggled.value_or(false));

  // The returned output is dropped on purpose: `alpha`, `blank` and `gamma` point into the nodes
  // of `out`, which must stay unchanged while they are used.
  activate(s.h.driver, *gamma, s.layout());
  EXPECT_EQ(s.opened, (std::vector<std::string>{"ses_c"}));
  s.h.driver.move_to(centre(*blank));
  s.h.driver.push(k7_gui::PointerButtonEvent{k7_gui::PointerButton::Middle, true});
  s.h.driver.push(k7_gui::PointerButtonEvent{k7_gui::PointerButton::Middle, false});
  settle(s.h.driver, s.layout());
  EXPECT_EQ(s.closed, (std::vector<std::string>{"ses_b"}));
  s.h.driver.click_at(centre(*gamma));
  s.h.driver.click_at(centre(*gamma));
  settle(s.h.driver, s.layout());
  // One double click makes a single rename request. `opened` is not compared here, since the
  // clicks of the pair may ask to open the tab as well.
  EXPECT_EQ(s.renamed, (std::vector<std::string>{"ses_c"}));

  // Asked to bring the shown tab into view, it reports its rectangle.
  s.reveal = true;
  settle(s.h.driver, s.layout());
  // Read from the last frame only, which works because `reveal` stays set and the rectangle is
  // reported again each time.
  ASSERT_TRUE(s.requests.reveal.has_value());
  EXPECT_EQ(*s.requests.reveal, alpha->rect);
  // Not ready: disabled, no requests.
  s.ready = false;
  // This replaces the nodes that the earlier pointers refer to, so the tab is looked up again from
  // here on.
  out = settle(s.h.driver, s.layout());
  EXPECT_TRUE(find_node(out, Role::Tab, "Gamma")->disabled);
  // Drops the earlier opens, so that anything in the list afterwards comes from the disabled tab.
  s.opened.clear();
  activate(s.h.driver, *find_node(out, Role::Tab, "Gamma"), s.layout());
  EXPECT_TRUE(s.opened.empty());
}

}  // namespace
}  // namespace k7_app

namespace k7_app {
namespace {

using namespace testing_support;
using k7_gui::Role;

TEST(k7_sidebar_view, DragAreaMovesAndMaximisesTheWindowOnlyOffWidgets) {
  SidebarScene s(1);
  k7_gui::FrameOutput out = s.run();
  const k7_gui::AccessNode* toggle = find_node(out, Role::Button, "Toggle sidebar");
  ASSERT_NE(toggle, nullptr);
  // The toggle button lies in the top row, so its centre gives a height at which the row's free
  // part can be reached too.
  const float y = centre(*toggle).y;
  std::vector<k7_gui::WindowRequest> got;
  auto frame = [&] {
    // A window request is part of one frame's output, so each frame is collected; looking at the
    // last one alone could miss it.
    for (k7_gui::WindowRequest r : s.h.driver.frame(s.layout()).window_requests) got.push_back(r);
  };
  // Runs one input and then eight more frames, and returns the requests of all of them. Starting
  // from an empty list keeps the cases below apart.
  auto requests = [&](auto input) {
    got.clear();
    input();
    for (int i = 0; i < 8; ++i) frame();
    return got;
  };
  using k7_gui::WindowRequest;
  // A drag from the free part of the top row moves the window.
  EXPECT_EQ(requests([&] {
              s.h.driver.move_to({120, y});
              s.h.driver.push(k7_gui::PointerButtonEvent{k7_gui::PointerButton::Primary, true});
              // The press gets a frame of its own before the pointer moves, so the movement is
              // seen as a drag that began at the free spot.
              frame();
              s.h.driver.move_to({180, y + 30});  // held while moving
              frame();
              s.h.driver.push(k7_gui::PointerButtonEvent{k7_gui::PointerButton::Primary, false});
            }),
            (std::vector<WindowRequest>{WindowRequest::StartMove}));
  // A double click there toggles maximised.
  EXPECT_EQ(requests([&] {
              // Exactly one request is expected, so the two presses must not start a move of the
              // window as well.
              s.h.driver.click_at({120, y});
              s.h.driver.click_at({120, y});
            }),
            (std::vector<WindowRequest>{WindowRequest::ToggleMaximized}));
  // The same on the toggle button is the button's.
  s.run();
  // `toggle` is still valid because `out` has not been assigned since it was found.
  EXPECT_EQ(requests([&] {
              s.h.driver.click_at(centre(*toggle));
              s.h.driver.click_at(centre(*toggle));
            }),
            (std::vector<WindowRequest>{}));
  // Below the top row nothing asks the window.
  EXPECT_EQ(requests([&] {
              // With a single session, this point lies far below its row and still inside the
              // window, which is 800 high.
              s.h.driver.click_at({120, 700});
              s.h.driver.click_at({120, 700});
            }),
            (std::vector<WindowRequest>{}));
}

TEST(k7_sidebar_view, BenchmarkRunShowsTheProjectWithoutMenus) {
  SidebarScene s(1);
  // A bare drive has no folder name, so the text to look for is the fallback "Project".
  s.h.app->project_directory = "C:\\";
  s.h.app->benchmark.emplace();
  const k7_gui::FrameOutput out = s.run();
  EXPECT_EQ(find_node(out, Role::Button, "Application menu"), nullptr);
  EXPECT_EQ(find_node(out, Role::Button, "Project"), nullptr);
  // The name is still drawn, but as a plain label and not as the button that opens the project
  // menu.
  EXPECT_NE(find_label(out, "Project"), nullptr);
  EXPECT_NE(find_node(out, Role::Button, "Toggle sidebar"), nullptr);
}

TEST(k7_sidebar_view, ProjectRowNamesTheFolderAndOpensItsMenu) {
  SidebarScene s(1);
  const fs::path state = scratch_dir() / "state.json";
  write_file(state,
             R"({"version":1,"projects":{},"last_directory":"/proj","recent_projects":["/srv/other","/proj"],)"
             R"("appearance":{"preset":"quill_marsh","mode":"dark"},"team_chat":{"pinned":false,"floating_size":null}})"
             "\n");
  // The state is read from a real file, so that the row gets a client state with recent projects
  // to list.
  s.h.load_state(state);
  ASSERT_TRUE(s.h.app->client_state);
  EXPECT_EQ(s.h.app->client_state->recent_projects().size(), 2u);
  // The root folder is named "Project", which gives the row a fixed label to search for.
  s.h.app->project_directory = "/";
  k7_gui::FrameOutput out = s.run();
  const k7_gui::AccessNode* project = find_node(out, Role::Button, "Project");
  ASSERT_NE(project, nullptr);
  EXPECT_FALSE(project->disabled);
  out = activate(s.h.driver, *project, s.layout());
  // Draws the scene again after the activation, so that the entries are looked up in a menu that
  // is fully open.
  out = s.run();
  EXPECT_NE(find_node(out, Role::Button, "Open folder…"), nullptr);
  EXPECT_NE(find_label(out, "Recent"), nullptr);
  EXPECT_NE(find_node(out, Role::Button, "Check for updates…"), nullptr);
  // Without a client state the row is disabled.
  s.h.app->client_state.reset();
  out = s.run();
  EXPECT_TRUE(find_node(out, Role::Button, "Project")->disabled);
}

}  // namespace
}  // namespace k7_app
