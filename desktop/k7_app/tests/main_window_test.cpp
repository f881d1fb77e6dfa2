// The main window's frame against a fake worker and the headless driver:
// the shortcut table, automatic approval, the context capture, links, the
// banners' retry actions and the save debounce behind them, the header's
// toolbar, file drops, the floating chat's grip, and the layout shot writer.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <stb_image.h>

#include "desktop/k7_app/banners.hpp"
#include "desktop/k7_app/floating_chat.hpp"
#include "desktop/k7_app/header.hpp"
#include "desktop/k7_app/layout.hpp"
#include "desktop/k7_app/main_view.hpp"
#include "desktop/k7_app/startup.hpp"
#include "desktop/k7_app/terminal_view.hpp"
#include "desktop/k7_app/tests/app_fixture.hpp"
#include "desktop/k7_app/tests/view_support.hpp"
#include "gui/k7_gui/offscreen.hpp"
#include "gui/k7_gui/open_file.hpp"
#include "timeline/fonts/fonts.hpp"
#include "timeline/ui/widgets/frames.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace k7_app {
namespace {

using namespace testing_support;
using k7_gui::Key;
using k7_gui::Modifiers;

// The modifiers not named here stay false, so a press with kCtrl is a different chord from one
// with kCtrlShift.
constexpr Modifiers kCtrl{.ctrl = true};
constexpr Modifiers kCtrlShift{.ctrl = true, .shift = true};

// An App with "ses_a" opened and loaded, its tab open, nothing pending.
struct Window : Harness {
  // Sets the fields directly instead of playing engine messages, so no command is waiting when a
  // test begins. "ses_b" is listed but has no tab; a test that needs a second tab opens it itself.
  Window() {
    app->opened_session = "ses_a";
    app->open_sessions.open("ses_a");
    app->session_loaded = true;
    app->session_list = {{"ses_a", "Alpha"}, {"ses_b", "Beta"}};
  }
  // Changes the viewport only; the layout sees the new size at the next frame, so call this before
  // frame().
  void size(float w, float h) { driver.gui().viewport().size = {w, h}; }
  // One frame; returns the key presses still unconsumed after the layout
  // of the pass that had the input.
  int frame() {
    int left = 0;
    last = driver.frame([&](k7_gui::GuiContext& ctx) {
      app_layout(*app, ctx);
      // A frame can lay out more than once. Later passes still run the layout above but skip the
      // count, so one unconsumed press is not counted twice.
      if (ctx.pass_index() > 1) return;
      for (const auto& e : ctx.events())
        if (const auto* k = std::get_if<k7_gui::KeyEvent>(&e.event); k && k->down && !e.consumed) ++left;
    });
    return left;
  }
  // Empties the worker's queue and returns the command names in the order they were sent. A second
  // call reports only what was sent since the first, so compare the result once for each step.
  std::vector<std::string> sent() {
    std::vector<std::string> out;
    for (const auto& c : worker.take_commands()) out.emplace_back(k7_engine::command_name(c));
    return out;
  }
  // The output of the latest frame. Its access nodes are there only for tests that enabled them
  // before that frame.
  k7_gui::FrameOutput last;
};

// --- shortcuts ----------------------------------------------------------------------

TEST(MainWindowShortcuts, Table) {
  // One row is one scenario: setup runs on a fresh window, the key goes in, a single frame runs,
  // and then the commands, the fate of the key and the state are compared.
  struct Row {
    const char* name;
    Key key;
    Modifiers mods;
    float width;
    std::function<void(App&)> setup;
    std::vector<std::string> commands;  // sent in the frame
    std::optional<bool> consumed;       // none: a dialog's field may take the key
    std::function<void(const App&)> check;
  };
  const auto none = [](App&) {};
  const std::vector<Row> rows = {
      {"ctrl+b narrow", Key::B, kCtrl, 699, none, {}, true,
       [](const App& a) {
         // Two flags are in play. A narrow window sets sidebar_open and leaves sidebar_collapsed
         // alone; from 700 it is the other way round, so one point of width decides which flag
         // Ctrl+B changes.
         EXPECT_TRUE(a.sidebar_open);
         EXPECT_FALSE(a.sidebar_collapsed);
       }},
      {"ctrl+b wide", Key::B, kCtrl, 700, none, {}, true,
       [](const App& a) {
         EXPECT_FALSE(a.sidebar_open);
         EXPECT_TRUE(a.sidebar_collapsed);
       }},
      {"ctrl+shift+b is another chord", Key::B, kCtrlShift, 900, none, {}, false,
       [](const App& a) { EXPECT_FALSE(a.sidebar_collapsed); }},
      {"ctrl+b with settings open", Key::B, kCtrl, 900, [](App& a) { a.settings_open = true; }, {}, false,
       [](const App& a) { EXPECT_FALSE(a.sidebar_collapsed); }},
      {"ctrl+b with rename open", Key::B, kCtrl, 900,
       [](App& a) { a.rename_session = std::pair<std::string, std::string>{"ses_a", "Alpha"}; }, {}, std::nullopt,
       [](const App& a) { EXPECT_FALSE(a.sidebar_collapsed); }},
      {"ctrl+b in a benchmark", Key::B, kCtrl, 900, [](App& a) { a.benchmark.emplace(); }, {}, false,
       [](const App& a) { EXPECT_FALSE(a.sidebar_collapsed); }},
      {"ctrl+n ready", Key::N, kCtrl, 900, none, {"CreateSession"}, true,
       [](const App& a) { EXPECT_EQ(a.status_text, "Creating session…"); }},
      {"ctrl+n not ready", Key::N, kCtrl, 900, [](App& a) { a.engine_ready = false; }, {}, false,
       [](const App& a) { EXPECT_TRUE(a.deferred_action.is_none()); }},
      {"ctrl+n while a history loads is deferred", Key::N, kCtrl, 900, [](App& a) { a.history_loading = true; },
       {}, true, [](const App& a) { EXPECT_EQ(a.deferred_action, DeferredAction::create_session()); }},
      {"ctrl+w closes the opened tab", Key::W, kCtrl, 900, [](App& a) { a.open_sessions.open("ses_b"); },
       {"OpenSession"}, true, [](const App& a) {
         // With "ses_b" as a second tab there is a session to move to, so closing the opened tab
         // is expected to send OpenSession as well.
         EXPECT_FALSE(a.open_sessions.contains("ses_a"));
         EXPECT_TRUE(a.open_sessions.contains("ses_b"));
       }},
      {"ctrl+w with tabs off", Key::W, kCtrl, 900, [](App& a) { a.experimental.tabs = false; }, {}, false,
       [](const App& a) { EXPECT_TRUE(a.open_sessions.contains("ses_a")); }},
      {"ctrl+w while busy", Key::W, kCtrl, 900, [](App& a) { a.history_loading = true; }, {}, false,
       [](const App& a) { EXPECT_TRUE(a.open_sessions.contains("ses_a")); }},
      {"ctrl+w with nothing opened", Key::W, kCtrl, 900, [](App& a) { a.opened_session.reset(); }, {}, false,
       [](const App& a) { EXPECT_TRUE(a.open_sessions.contains("ses_a")); }},
      {"ctrl+comma on providers", Key::Comma, kCtrl, 900, none, {"LoadIntegrations"}, true,
       [](const App& a) {
         // The first visit to the providers page sends the command and sets load_requested. The
         // next row starts with the flag set and expects the page to open without another request.
         EXPECT_TRUE(a.settings_open);
         EXPECT_TRUE(a.providers.load_requested);
       }},
      {"ctrl+comma on providers again", Key::Comma, kCtrl, 900,
       [](App& a) { a.providers.load_requested = true; }, {}, true,
       [](const App& a) { EXPECT_TRUE(a.settings_open); }},
      {"ctrl+comma on usage", Key::Comma, kCtrl, 900, [](App& a) { a.settings_page = kUsagePage; }, {"LoadUsage"},
       true, [](const App& a) { EXPECT_TRUE(a.usage.loading()); }},
      {"ctrl+comma on usage while loading", Key::Comma, kCtrl, 900,
       [](App& a) {
         // The current key in in_flight and a start time of now make the usage request look as if
         // it were running, so opening the page must not send a second LoadUsage.
         a.settings_page = kUsagePage;
         a.usage.in_flight = a.usage.key();
         a.usage.in_flight_since = a.now();
       },
       {}, true, [](const App& a) { EXPECT_TRUE(a.settings_open); }},
      {"ctrl+shift+f", Key::F, kCtrlShift, 900, none, {}, true,
       [](const App& a) {
         // Opening the panel is not enough: the mode decides whether it shows the tree or the
         // search, and the focus request lets the user type at once.
         EXPECT_EQ(a.files_panel_open, true);
         EXPECT_TRUE(a.files_search_mode);
         EXPECT_TRUE(a.search_focus_requested);
       }},
      {"ctrl+shift+m", Key::M, kCtrlShift, 900, none, {}, true,
       [](const App& a) { EXPECT_TRUE(a.team_chat_open); }},
      {"ctrl+backtick", Key::Backtick, kCtrl, 900, none, {}, true,
       [](const App& a) { EXPECT_TRUE(a.terminals.open_keys.contains("ses_a")); }},
      {"ctrl+comma in a benchmark", Key::Comma, kCtrl, 900, [](App& a) { a.benchmark.emplace(); }, {}, false,
       [](const App& a) { EXPECT_FALSE(a.settings_open); }},
  };
  // A new window for each row keeps flags, tabs and queued commands of one shortcut out of the
  // next.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Window w;
    w.size(r.width, 600);
    r.setup(*w.app);
    w.driver.key(r.key, r.mods);
    const int left = w.frame();
    if (r.consumed) {
      // Exactly one press goes in, so the count is 0 when something took it and 1 when nothing
      // did.
      EXPECT_EQ(left, *r.consumed ? 0 : 1);
    }
    // The lists must match in full, so a row with an empty list also proves that the shortcut sent
    // nothing.
    EXPECT_EQ(w.sent(), r.commands);
    r.check(*w.app);
  }
}

// While the history loads, the press is only remembered: no command goes out and the status must
// not announce a creation. When loading ends, the next frame has to send the command and set the
// status with no further input.
TEST(MainWindowShortcuts, DeferredCreateShowsItsStatusInTheFirstIdleFrame) {
  Window w;
  w.app->history_loading = true;
  w.driver.key(Key::N, kCtrl);
  w.frame();
  EXPECT_TRUE(w.sent().empty());
  EXPECT_NE(w.app->status_text, "Creating session…");
  w.app->history_loading = false;
  w.frame();
  EXPECT_EQ(w.sent(), (std::vector<std::string>{"CreateSession"}));
  EXPECT_EQ(w.app->status_text, "Creating session…");
}

TEST(MainWindowShortcuts, EscapeHidesTheFloatingChatOnlyWhenNothingElseTakesIt) {
  struct Row {
    const char* name;
    std::function<void(App&)> setup;
    bool hidden;
  };
  // Settings and the rename dialog are in front of the chat, so Escape must leave the chat open
  // behind them. A pinned chat is a panel of the layout and does not react to Escape at all.
  for (const Row& r : std::vector<Row>{
           {"floating chat", [](App&) {}, true},
           {"pinned", [](App& a) { a.team_chat_pinned = true; }, false},
           {"settings open", [](App& a) { a.settings_open = true; }, false},
           {"rename open", [](App& a) { a.rename_session = std::pair<std::string, std::string>{"ses_a", "A"}; },
            false},
       }) {
    SCOPED_TRACE(r.name);
    Window w;
    w.app->team_chat_open = true;
    r.setup(*w.app);
    w.frame();  // the guard reads the previous frame's state
    w.driver.key(Key::Escape);
    w.frame();
    EXPECT_EQ(w.app->team_chat_open, !r.hidden);
  }
  // Escape with a modifier is another chord.
  Window w;
  w.app->team_chat_open = true;
  w.frame();
  w.driver.key(Key::Escape, {.shift = true});
  w.frame();
  EXPECT_TRUE(w.app->team_chat_open);
}

// --- approval, capture, links ---------------------------------------------------------

TEST(MainWindowFrame, AutoApproveRepliesOnceOnePerFrame) {
  Window w;
  k7_engine::PermissionRequest p1;
  p1.id = "per_1";
  p1.session_id = "ses_a";
  k7_engine::PermissionRequest other = p1;
  other.id = "per_x";
  other.session_id = "ses_b";
  k7_engine::PermissionRequest p2 = p1;
  p2.id = "per_2";
  // The request of "ses_b" stands first on purpose: choosing by position alone would answer a
  // session that is not the opened one.
  w.app->pending_permissions = {other, p1, p2};
  w.frame();
  EXPECT_TRUE(w.worker.take_commands().empty());  // the switch is off
  w.app->experimental.auto_approve = true;
  w.frame();
  auto sent = w.worker.take_commands();
  ASSERT_EQ(sent.size(), 1u);
  const auto& first = std::get<EngineCommand::ReplyPermission>(sent[0]);
  EXPECT_EQ(first.permission_id, "per_1");
  EXPECT_EQ(first.reply, k7_engine::PermissionReply::once);
  // permission_reply_in_flight is still set from the frame before, and that holds back "per_2"
  // although it is already waiting in the list.
  w.frame();  // still in flight
  EXPECT_TRUE(w.worker.take_commands().empty());
  // The engine confirms the first.
  w.app->permission_reply_in_flight.reset();
  w.app->pending_permissions = {other, p2};
  w.frame();
  sent = w.worker.take_commands();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(std::get<EngineCommand::ReplyPermission>(sent[0]).permission_id, "per_2");
  // In a benchmark nothing is answered.
  w.app->permission_reply_in_flight.reset();
  // The in-flight mark was cleared just before and "per_2" is still pending, so only the benchmark
  // can account for the silence that follows.
  w.app->benchmark.emplace();
  w.frame();
  EXPECT_TRUE(w.worker.take_commands().empty());
}

TEST(MainWindowFrame, ContextCaptureFollowsTheOpenedSession) {
  Window w;
  App& app = *w.app;
  // Drains the queue and keeps only the InspectContext commands, written as "on" or "off" with the
  // session id, so that both content and order can be compared as text.
  auto inspects = [&] {
    std::vector<std::string> out;
    for (const auto& c : w.worker.take_commands())
      if (const auto* i = std::get_if<EngineCommand::InspectContext>(&c))
        out.push_back((i->enabled ? "on " : "off ") + i->session_id);
    return out;
  };
  set_context_inspector(app);
  EXPECT_TRUE(inspects().empty());
  app.experimental.context_inspector = true;
  set_context_inspector(app);
  // A repeated call with nothing changed must send nothing: the list below has one entry for the
  // two calls.
  set_context_inspector(app);
  EXPECT_EQ(inspects(), (std::vector<std::string>{"on ses_a"}));
  EXPECT_TRUE(app.context_snapshot.pending);
  // The second session gets its capture as well.
  app.opened_session = "ses_b";
  // The capture of the old session is switched off before the new one is switched on, and the
  // expected list fixes that order.
  set_context_inspector(app);
  EXPECT_EQ(inspects(), (std::vector<std::string>{"off ses_a", "on ses_b"}));
  app.experimental.context_inspector = false;
  set_context_inspector(app);
  EXPECT_EQ(inspects(), (std::vector<std::string>{"off ses_b"}));
  // Switching the inspector off also forgets which session the snapshot belonged to, so a later
  // switch on starts afresh.
  EXPECT_FALSE(app.context_snapshot.session);
}

TEST(MainWindowFrame, AgentFrameReemitsAcceptedLinksInOrder) {
  Window w;
  App& app = *w.app;
  // Agent mode without an opened session draws the empty-state view, and that is where the test
  // puts its links.
  app.agent_mode = true;
  app.opened_session.reset();
  // A click on links happens in the pass that has the input.
  app.views.empty_state = [](k7_gui::GuiContext& ctx, App&) {
    if (ctx.pass_index() > 1) return;
    for (const char* url : {"HTTPS://x", "", "https://a b", "https://a\tb", "https://a\nb", "ftp://x",
                            "javascript:alert(1)", " mailto:a@b ", "http://"})
      ctx.open_url(url);
  };
  const k7_gui::FrameOutput out = w.driver.frame([&](k7_gui::GuiContext& ctx) { agent_frame(app, ctx); });
  std::vector<std::string> urls;
  for (const auto& c : out.commands)
    if (c.kind == k7_gui::PlatformCommand::Kind::OpenUrl) urls.push_back(c.text);
  // Nine addresses go in and three come out. The empty one, the three with inner white space and
  // the two with other schemes are dropped; the mail address comes out trimmed, and the order is
  // kept.
  EXPECT_EQ(urls, (std::vector<std::string>{"HTTPS://x", "mailto:a@b", "http://"}));
  // The captured list is used up within the frame; entries left in it could be opened again by a
  // later one.
  EXPECT_TRUE(app.agent_urls.empty());
  // In a benchmark nothing is captured or opened.
  app.benchmark.emplace();
  app.agent_mode = false;
  w.frame();
  EXPECT_TRUE(app.agent_urls.empty());
}

// --- banners -------------------------------------------------------------------------

TEST(MainWindowBanners, MessagesAndRetries) {
  Window w;
  App& app = *w.app;
  EXPECT_FALSE(banners_due(app));
  app.folder_error = "Folder is gone";
  EXPECT_TRUE(banners_due(app));
  // Dismiss sends nothing.
  dismiss_project_error(app);
  // Dismissing only clears the message, in contrast to the retry below, which clears it and also
  // asks the engine for the data.
  EXPECT_FALSE(app.folder_error);
  EXPECT_TRUE(w.sent().empty());
  // Retry: LoadProject once, then the catalog.
  app.folder_error = "Folder is gone";
  // An old send error is planted so that the test can tell whether a successful retry removes it.
  app.last_send_error = "old";
  retry_project_data(app);
  EXPECT_FALSE(app.folder_error);
  EXPECT_TRUE(app.sessions_requested);
  EXPECT_FALSE(app.last_send_error);
  EXPECT_EQ(w.sent(), (std::vector<std::string>{"LoadProject", "LoadCatalog"}));
  // Disabled while a switch is in flight or the engine is not ready.
  app.switching_project = "/other";
  EXPECT_FALSE(can_retry_project_data(app));
  app.switching_project.reset();
  EXPECT_TRUE(can_retry_project_data(app));

  // The client state banner's text.
  app.client_state_notice = "Cannot write state";
  EXPECT_EQ(state_banner_text(app), "Cannot write state");
  // The notice from above stays set. Once the failed flag is up, the error text takes its place in
  // the banner and gets the sentence about paused saving added.
  app.client_state_failed = true;
  app.client_state_error = "Invalid JSON";
  EXPECT_EQ(state_banner_text(app), "Invalid JSON · Draft saving paused until state is recovered.");
}

TEST(MainWindowBanners, RetryOnAClosedChannelIsALostWorker) {
  Window w;
  App& app = *w.app;
  // Sending fails from here on. sessions_requested must then stay false, or the app would count on
  // an answer that cannot arrive.
  w.worker.close_commands();
  retry_project_data(app);
  EXPECT_FALSE(app.sessions_requested);
  EXPECT_FALSE(app.engine_ready);  // on_worker_disconnected ran
}

TEST(MainWindowBanners, ProgressRowOutsideBenchmarks) {
  Window w;
  App& app = *w.app;
  // A project switch is enough to make the banner area due with no error set; the benchmark flag
  // below then overrules it.
  app.switching_project = "/other";
  EXPECT_TRUE(banners_due(app));
  app.benchmark.emplace();
  EXPECT_FALSE(banners_due(app));
}

TEST(MainWindowBanners, ReplaceWithCurrentDraftsWritesAfterTheDebounceKeepingTheOldFileAside) {
  const fs::path dir = scratch_dir();
  // Content that is not JSON makes loading fail, which is the state this test needs: failed flag
  // set, error text present, nothing marked dirty.
  write_file(dir / "client-state.json", "not json");
  Window w;
  w.load_state(dir / "client-state.json");
  App& app = *w.app;
  ASSERT_TRUE(app.client_state_failed);
  ASSERT_FALSE(app.dirty_since);
  app.drafts["ses_a"] = "my draft";
  w.frame();
  EXPECT_EQ(state_banner_text(app), *app.client_state_error + " · Draft saving paused until state is recovered.");
  // Lifts the failure and marks the state dirty, but writes nothing yet. The fake clock then
  // decides when the save is due.
  replace_with_current_drafts(app);
  EXPECT_FALSE(app.client_state_failed);
  EXPECT_FALSE(state_banner_text(app));  // the banner goes at once
  // The debounce is 400 ms. At 399 the mark must still stand and the old file be untouched; one
  // more millisecond lets the next frame begin the save.
  w.clock->advance(std::chrono::milliseconds(399));
  w.frame();
  EXPECT_TRUE(app.dirty_since);  // not yet
  EXPECT_EQ(read_file(dir / "client-state.json"), "not json");
  w.clock->advance(std::chrono::milliseconds(1));
  w.frame();
  // A cleared mark means that the save was handed to the writer, not that the file is already on
  // disk, so the file is read only after the writer has ended.
  EXPECT_FALSE(app.dirty_since);
  // The reference app refers to the object destroyed here and must not be used below this line.
  w.app.reset();  // joins the writer
  EXPECT_NE(read_file(dir / "client-state.json").find("my draft"), std::string::npos);
  // The rest of the new name after "unreadable-" is not fixed here, so the test searches the
  // directory and compares the content with the original text.
  bool kept = false;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().starts_with("client-state.json.unreadable-"))
      kept = read_file(e.path()) == "not json";
  EXPECT_TRUE(kept);
}

TEST(MainWindowBanners, RetryStateSaveStoresOnceAfterTheDebounce) {
  const fs::path dir = scratch_dir();
  Window w;
  w.load_state(dir / "client-state.json");
  App& app = *w.app;
  ASSERT_FALSE(app.dirty_since);
  app.client_state_notice = "Cannot write";
  // Asks for a save by marking the state dirty; the frame that comes 400 ms later does the storing
  // and clears the mark.
  retry_state_save(app);
  ASSERT_TRUE(app.dirty_since);
  const auto marked = *app.dirty_since;
  retry_state_save(app);  // already dirty: the debounce keeps its start
  EXPECT_EQ(app.dirty_since, marked);
  w.clock->advance(std::chrono::milliseconds(400));
  w.frame();
  EXPECT_FALSE(app.dirty_since);
  // A benchmark never marks.
  app.benchmark.emplace();
  retry_state_save(app);
  EXPECT_FALSE(app.dirty_since);
}

// --- header ---------------------------------------------------------------------------

std::vector<std::string> labels(const std::vector<ToolbarEntry>& items) {
  std::vector<std::string> out;
  // A star marks a selected entry and a tilde a disabled one: "Files*" is selected, "Reconnect~"
  // is shown but cannot be clicked. One comparison of strings thus covers text, order and state.
  for (const auto& e : items) out.push_back(e.label + (e.selected ? "*" : "") + (e.enabled ? "" : "~"));
  return out;
}

TEST(MainWindowHeader, ItemsRightToLeft) {
  Window w;
  App& app = *w.app;
  // The second argument says that the window is narrow, the third that the files panel is showing.
  // Index 0 is the entry furthest to the right.
  EXPECT_EQ(labels(header_toolbar_items(app, false, false)),
            (std::vector<std::string>{"Settings", "Terminal", "Files", "Search in project", "New session"}));
  // Narrow: no Files or Search; selections follow the state.
  app.settings_open = true;
  app.toggle_terminal();
  EXPECT_EQ(labels(header_toolbar_items(app, true, false)),
            (std::vector<std::string>{"Settings*", "Terminal*", "New session"}));
  // Files and Search in both modes.
  app.files_search_mode = false;
  // Without a chat button, Files has index 2 and Search index 3. Once Chat is shown it takes index
  // 1 and moves the entries after it up by one, as the indexes 2 and 4 further down show.
  EXPECT_EQ(labels(header_toolbar_items(app, false, true))[2], "Files*");
  app.files_search_mode = true;
  EXPECT_EQ(labels(header_toolbar_items(app, false, true))[3], "Search in project*");
  // A refused endpoint shows Chat too: the panel says why it never connects.
  app.team_chat.endpoint_error = "refused";
  EXPECT_EQ(header_toolbar_items(app, false, true)[1].label, "Chat");
  app.team_chat.endpoint_error.reset();
  // A configured chat shows Chat; hover texts announce the shortcuts.
  app.team_chat.endpoint = k7_chat_client::ChatEndpoint{"http://chat", std::nullopt};
  const auto items = header_toolbar_items(app, false, true);
  EXPECT_EQ(items[1].label, "Chat");
  EXPECT_EQ(items[1].hover, "Team Chat · file & proactive  Ctrl+Shift+M");
  EXPECT_EQ(items[0].hover, "Settings  Ctrl+,");
  EXPECT_EQ(items[2].hover, "Terminal  Ctrl+`");
  EXPECT_EQ(items[4].hover, "Search in project  Ctrl+Shift+F");
  // Unread messages and the assistant's suggestions show in the label.
  k7_chat_client::ChatSnapshot waiting;
  // Three suggestions alone, with no message added, must give the count of 3 in the label.
  waiting.suggestions.resize(3);
  app.team_chat.state->store_if_changed(waiting);
  EXPECT_EQ(header_toolbar_items(app, false, true)[1].label, "Chat (3)");
  // Benchmark: only Reconnect could show; tabs off: no New session.
  app.benchmark.emplace();
  EXPECT_TRUE(header_toolbar_items(app, false, true).empty());
}

TEST(MainWindowHeader, ReconnectIsDisabledWhileAdmissionIsAwaited) {
  Window w;
  App& app = *w.app;
  // With tabs off there is no New session button, so the tests below can look for Reconnect at the
  // end of the list.
  app.experimental.tabs = false;
  EXPECT_TRUE(header_toolbar_items(app, false, false).back().label != "Reconnect");
  app.session_loaded = false;  // waits for a fresh snapshot
  EXPECT_EQ(labels(header_toolbar_items(app, true, false)).back(), "Reconnect");
  // The button stays in the list while a prompt awaits admission but is disabled, which the tilde
  // shows.
  app.pending_prompt_text = "hi";  // admission expected: not idle
  EXPECT_EQ(labels(header_toolbar_items(app, true, false)).back(), "Reconnect~");
  // The session is also marked loaded, which would remove the button by itself. It stays for the
  // unknown admission and is enabled again, although the prompt text is still pending.
  app.admission_unknown = true;
  app.session_loaded = true;  // offered for the unknown admission alone
  EXPECT_EQ(labels(header_toolbar_items(app, true, false)).back(), "Reconnect");
}

TEST(MainWindowHeader, ClicksFilesSearchSettingsChat) {
  Window w;
  App& app = *w.app;
  // The last argument tells whether the files panel is showing at the moment of the click. No
  // frame runs between these clicks, so the test passes it by hand.
  click_header_item(app, HeaderItem::Search, false);
  EXPECT_EQ(app.files_panel_open, true);
  EXPECT_TRUE(app.files_search_mode);
  // Files while the results show: back to the tree, the panel stays.
  click_header_item(app, HeaderItem::Files, true);
  EXPECT_EQ(app.files_panel_open, true);
  EXPECT_FALSE(app.files_search_mode);
  click_header_item(app, HeaderItem::Files, true);
  EXPECT_EQ(app.files_panel_open, false);
  // Search while the results show hides the panel.
  app.files_search_mode = true;
  click_header_item(app, HeaderItem::Search, true);
  EXPECT_EQ(app.files_panel_open, false);
  // Settings on the providers page asks for the integrations once.
  click_header_item(app, HeaderItem::Settings, false);
  // The clicks alternate between open, closed and open. The third opens the page again, yet the
  // list below holds one LoadIntegrations, sent by the first.
  click_header_item(app, HeaderItem::Settings, false);
  EXPECT_FALSE(app.settings_open);
  click_header_item(app, HeaderItem::Settings, false);
  EXPECT_EQ(w.sent(), (std::vector<std::string>{"LoadIntegrations"}));
  click_header_item(app, HeaderItem::Chat, false);
  EXPECT_TRUE(app.team_chat_open);
  // Reconnect has no command of its own: it asks for the opened session again through OpenSession.
  click_header_item(app, HeaderItem::Reconnect, false);
  EXPECT_EQ(w.sent(), (std::vector<std::string>{"OpenSession"}));
}

// --- drops and attachments --------------------------------------------------------------

TEST(MainWindowDrops, DroppedFilesAttachInOrderOnceOutsideTheChat) {
  const fs::path dir = scratch_dir();
  write_file(dir / "a.txt", "a");
  write_file(dir / "b.txt", "b");
  Window w;
  w.size(1000, 700);
  App& app = *w.app;
  bool drop_hover = false;
  // Replaces the session view with one that only records the hover flag passed to it. It writes
  // through a reference, so drop_hover has to outlive the frames.
  app.views.session_view = [&](k7_gui::GuiContext&, App&, float, bool hover) { drop_hover = hover; };
  w.frame();
  EXPECT_FALSE(drop_hover);
  const std::string a = (dir / "a.txt").string(), b = (dir / "b.txt").string();
  // The event says that files are being dragged over the window, and the pointer position says
  // where. Both are needed to decide who would receive the drop.
  w.driver.push(k7_gui::FileHoverEvent{true});
  w.driver.move_to({400, 300});
  w.frame();
  EXPECT_TRUE(drop_hover);
  w.driver.push(k7_gui::FileDropEvent{a});
  w.driver.push(k7_gui::FileDropEvent{b});
  // The same path again within one frame: the list must end with two entries in the order of the
  // drops.
  w.driver.push(k7_gui::FileDropEvent{a});
  w.frame();
  ASSERT_EQ(app.attachments["ses_a"].size(), 2u);
  EXPECT_EQ(app.attachments["ses_a"][0].path, a);
  EXPECT_EQ(app.attachments["ses_a"][1].path, b);

  // Over the floating chat: not for the session.
  app.attachments.clear();
  app.team_chat_open = true;
  // Lays out the floating chat first, so that its box is known when the next hover point is
  // compared with it.
  w.frame();
  w.driver.push(k7_gui::FileHoverEvent{true});
  // This point lies inside the chat, which sits in the lower right part of the 1000 × 700 window.
  w.driver.move_to({900, 600});
  w.frame();
  EXPECT_FALSE(drop_hover) << "over the chat";
  w.driver.push(k7_gui::FileDropEvent{a});
  w.frame();
  EXPECT_TRUE(app.attachments["ses_a"].empty());
  app.team_chat_open = false;

  // No pointer in the drop frame: placed at the last hover point.
  w.driver.push(k7_gui::FileHoverEvent{true});
  w.driver.move_to({400, 300});
  w.frame();
  w.driver.push(k7_gui::PointerGoneEvent{});
  w.driver.push(k7_gui::FileDropEvent{b});
  w.frame();
  ASSERT_EQ(app.attachments["ses_a"].size(), 1u);
  EXPECT_EQ(app.attachments["ses_a"][0].path, b);
}

TEST(MainWindowDrops, ChatAttachmentsWaitForTheCreatedSession) {
  const fs::path dir = scratch_dir();
  write_file(dir / "a.txt", "a");
  Window w;
  App& app = *w.app;
  app.opened_session.reset();
  // No session is open, so the path waits in new_session_attachments and a session is created. The
  // file is attached only when the new session is known.
  apply_chat_output(app, w.driver.gui(), ChatPanelOutput{.file_to_attach = (dir / "a.txt").string()});
  EXPECT_EQ(w.sent(), (std::vector<std::string>{"CreateSession"}));
  EXPECT_EQ(app.new_session_attachments.size(), 1u);
  // The snapshot brings the id of the created session; the next frame moves the waiting path to
  // that session's list and empties the waiting one.
  w.worker.send(EngineUpdate::SessionSnapshot{"ses_new", {}});
  w.frame();
  EXPECT_TRUE(app.new_session_attachments.empty());
  ASSERT_EQ(app.attachments["ses_new"].size(), 1u);
  EXPECT_EQ(app.attachments["ses_new"][0].name, "a.txt");
}

TEST(MainWindowDrops, AttachmentFromPath) {
  const fs::path dir = scratch_dir();
  write_file(dir / "small.txt", "x");
  fs::create_directory(dir / "folder");
  // The link points at a file that could be attached, so its refusal below is due to the link
  // itself and not to its target.
  fs::create_symlink(dir / "small.txt", dir / "link");
  {
    std::ofstream big(dir / "big.bin", std::ios::binary);
    // Seeking to the limit and writing a single byte gives a file of kMaxAttachmentBytes + 1, the
    // smallest size over the limit, without writing all of its content.
    big.seekp(static_cast<std::streamoff>(kMaxAttachmentBytes));
    big.put('x');
  }
  const std::string d = dir.string();
  struct Row {
    std::string path;
    std::string want;  // the name, or the error
    bool ok;
  };
  // Errors name only the last part of the path. The byte 0xff is not valid UTF-8, so the message
  // shows U+FFFD in its place, written here as its three bytes.
  for (const Row& r : std::vector<Row>{
           {d + "/small.txt", "small.txt", true},
           {d + "/folder", "folder", true},
           {d + "/link", "link is not a file or folder", false},
           {d + "/big.bin", "big.bin is larger than 20 MB", false},
           {d + "/missing", "Cannot read missing", false},
           {d + "/\xff", "Cannot read \xef\xbf\xbd", false},
       }) {
    const auto a = Attachment::from_path(r.path);
    // Must stop the test on a mismatch: the next line reads the name or the error, and only the
    // one that matches the state exists.
    ASSERT_EQ(a.has_value(), r.ok) << r.path;
    EXPECT_EQ(r.ok ? a->name : a.error(), r.want);
  }
  // The session's list: a refusal lands in the error, the long-path prefix
  // goes before the file is read.
  Window w;
  App& app = *w.app;
  EXPECT_FALSE(app.attach_path("ses_a", d + "/missing"));
  EXPECT_EQ(app.attach_error, "Cannot read missing");
  // A successful attach also removes the error that the refused path left behind.
  EXPECT_TRUE(app.attach_path("ses_a", d + "/small.txt"));
  EXPECT_FALSE(app.attach_error);
  // The path is already in the list, so the call returns false and the list keeps its single
  // entry.
  EXPECT_FALSE(app.attach_path("ses_a", d + "/small.txt"));
  EXPECT_EQ(app.attachments["ses_a"].size(), 1u);
}

TEST(MainWindowFiles, ModelOutputOpensInsideTheProjectOnly) {
  const fs::path dir = scratch_dir();
  fs::create_directories(dir / "proj" / "src");
  write_file(dir / "proj" / "src" / "a.rs", "x");
  write_file(dir / "secret.txt", "x");
  // Links from inside the project to its parent directory. "out/secret.txt" therefore looks like a
  // project path but ends outside, while "out/proj/src/a.rs" leaves and comes back in.
  fs::create_symlink(dir, dir / "proj" / "out");
  const std::string root = (dir / "proj").string();
  // Results are canonical paths. The scratch directory may itself be reached through a link, so
  // the expected values are built from the canonical form as well.
  const std::string canon = fs::canonical(dir / "proj").string();
  struct Row {
    std::string path;
    std::optional<std::string> want;
  };
  // What counts is the place a path resolves to, not how it is written: ".." is fine as long as
  // the result stays inside, and an absolute path is accepted under the project's root.
  for (const Row& r : std::vector<Row>{
           {"src/a.rs", canon + "/src/a.rs"},
           {"src/../src/a.rs", canon + "/src/a.rs"},
           {"src/new.rs", canon + "/src/new.rs"},  // not there yet: still inside
           {root + "/src/a.rs", canon + "/src/a.rs"},
           {"../x", std::nullopt},
           {"/etc/passwd", std::nullopt},
           {"out/secret.txt", std::nullopt},     // a link out of the project
           {"out/proj/src/a.rs", canon + "/src/a.rs"},  // ... and back in
           {"", std::nullopt},
       }) {
    const auto got = project_file_path(root, r.path);
    if (r.want) {
      ASSERT_TRUE(got.has_value()) << r.path << ": " << got.error();
      EXPECT_EQ(*got, *r.want);
    } else {
      ASSERT_FALSE(got.has_value()) << r.path << " gave " << *got;
      // The message repeats the path as it was asked for, not the resolved one, so it does not
      // show where a link leads.
      EXPECT_EQ(got.error(), "Not opened: " + r.path + " is outside the project");
    }
  }
}

// --- floating chat and panels ------------------------------------------------------------

TEST(MainWindowChat, GripDragStoresTheSizeAndStartsTheDebounce) {
  const fs::path dir = scratch_dir();
  Window w;
  w.size(1000, 1000);
  w.load_state(dir / "client-state.json");
  App& app = *w.app;
  app.team_chat_open = true;
  app.team_chat_floating_size = std::pair{400.0f, 300.0f};
  w.frame();
  // The grip sits at the chat's top-left corner.
  const FloatingChatBox box = floating_chat_box({0, 0, 1000, 1000}, k7_gui::Vec2{400, 300});
  // A point 8 inside the grip's corner, so that the press lands on the grip itself and not on its
  // border.
  const k7_gui::Vec2 at{box.grip.left + 8, box.grip.top + 8};
  // Hover, press, move and release each get their own frame, so the grip is under the pointer
  // before the button goes down.
  w.driver.move_to(at);
  w.frame();
  w.driver.push(k7_gui::PointerButtonEvent{k7_gui::PointerButton::Primary, true});
  w.frame();
  w.driver.move_to({at.x - 50, at.y - 30});
  w.frame();
  w.driver.push(k7_gui::PointerButtonEvent{k7_gui::PointerButton::Primary, false});
  w.frame();
  ASSERT_TRUE(app.team_chat_floating_size);
  // The opposite corner stays in place, so pulling the grip 50 to the left and 30 up makes the
  // chat larger: 400 + 50 = 450 and 300 + 30 = 330.
  EXPECT_EQ(*app.team_chat_floating_size, (std::pair{450.0f, 330.0f}));
  // The size has to reach the client state as well as the app, because the client state is what
  // gets saved; the dirty mark starts the save.
  EXPECT_EQ(app.client_state->team_chat().floating_size, app.team_chat_floating_size);
  EXPECT_TRUE(app.dirty_since);
}

TEST(MainWindowChat, EscapeAndCloseRecordNothingLost) {
  Window w;
  App& app = *w.app;
  app.team_chat_open = true;
  // The panel's output holds requests only; the app's state changes when they are applied here.
  // The second call shows that a pinned chat can be closed too.
  apply_chat_output(app, w.driver.gui(), ChatPanelOutput{.pin_toggle_requested = true});
  EXPECT_TRUE(app.team_chat_pinned);
  apply_chat_output(app, w.driver.gui(), ChatPanelOutput{.close_requested = true});
  EXPECT_FALSE(app.team_chat_open);
}

// --- accessibility -------------------------------------------------------------------------

TEST(MainWindowAccess, PanesSplittersAndHeaderButtons) {
  Window w;
  // Nodes must be switched on before the frames whose output is searched below.
  w.driver.gui().set_nodes_enabled(true);
  // The sidebar ends at 240, the card starts at 244 and ends 8 before the right edge: 1400 − 244 −
  // 8 = 1148, which is above the limit of 1,076.
  w.size(1400, 800);  // the card reaches 1,076: the files panel shows
  App& app = *w.app;
  app.team_chat_open = true;
  app.team_chat.endpoint = k7_chat_client::ChatEndpoint{"http://chat", std::nullopt};
  app.toggle_terminal();
  w.frame();
  w.frame();
  struct Want {
    k7_gui::Role role;
    std::string label;
    bool disabled = false;
    // Left empty where the state is not checked, as for the panes and the splitter.
    std::optional<bool> toggled;
  };
  const std::vector<Want> wants = {
      {k7_gui::Role::Pane, "sidebar"},
      {k7_gui::Role::Pane, "main"},
      {k7_gui::Role::Pane, "header"},
      {k7_gui::Role::Pane, "files"},
      {k7_gui::Role::Pane, "terminal"},
      {k7_gui::Role::Pane, "team_chat"},
      {k7_gui::Role::Splitter, "Ridimensiona chat"},
      {k7_gui::Role::Button, "Settings", false, false},
      {k7_gui::Role::Button, "Chat", false, true},
      {k7_gui::Role::Button, "Terminal", false, true},
      {k7_gui::Role::Button, "Files", false, true},
      {k7_gui::Role::Button, "Search in project", false, false},
      {k7_gui::Role::Button, "New session", false, false},
  };
  for (const Want& want : wants) {
    bool found = false;
    for (const auto& n : w.last.nodes) {
      // The search goes on after a match, so each node with this role and label has to satisfy the
      // row.
      if (n.role != want.role || n.label != want.label) continue;
      found = true;
      EXPECT_EQ(n.disabled, want.disabled) << want.label;
      if (want.toggled) {
        EXPECT_EQ(n.toggled, want.toggled) << want.label;
      }
    }
    EXPECT_TRUE(found) << want.label;
  }
  // The sidebar is hidden: the header offers its button.
  app.sidebar_collapsed = true;
  w.frame();
  w.frame();
  bool toggle = false;
  for (const auto& n : w.last.nodes) toggle |= n.role == k7_gui::Role::Button && n.label == "Toggle sidebar";
  EXPECT_TRUE(toggle);
}

// --- layout shots ----------------------------------------------------------------------------

TEST(MainWindowShots, WriterSavesThePixelsAndAlwaysClearsTheFlag) {
  const fs::path dir = scratch_dir();
  auto image = std::make_shared<k7_gui::Image>();
  image->width = 800;
  image->height = 600;
  image->rgba.resize(800u * 600u * 4u);
  // The bytes differ from one to the next in all four channels, alpha included. Swapped channels,
  // a shifted row or colours multiplied by alpha would not compare equal.
  for (std::size_t i = 0; i < image->rgba.size(); ++i) image->rgba[i] = static_cast<std::uint8_t>(i * 7 + i / 4);
  auto flag = std::make_shared<std::atomic<bool>>(true);
  // The target already exists, so the writer has to replace it; the old text could not be read
  // back as an image.
  write_file(dir / "0001-layout-5.png", "old");
  {
    const LayoutShotWriter writer = layout_shot_writer(dir / "0001-layout-5.png", flag);
    writer(image);
    // The writer is still in scope here, so the flag was cleared by the call and not by the
    // writer's end.
    EXPECT_FALSE(flag->load());
  }
  int w = 0, h = 0, n = 0;
  // The 4 asks for RGBA whatever the file holds, which makes the buffer comparable with the
  // source. The buffer belongs to the test and is freed below.
  unsigned char* px = stbi_load((dir / "0001-layout-5.png").c_str(), &w, &h, &n, 4);
  ASSERT_NE(px, nullptr);
  EXPECT_EQ(w, 800);
  EXPECT_EQ(h, 600);
  EXPECT_TRUE(std::equal(image->rgba.begin(), image->rgba.end(), px));
  stbi_image_free(px);

  // A removed directory: no file, no retry, the flag cleared all the same.
  flag->store(true);
  // The parent directory does not exist and must not be created. The flag is still cleared, so a
  // failed write does not leave it set.
  layout_shot_writer(dir / "gone" / "0002-layout-6.png", flag)(image);
  EXPECT_FALSE(flag->load());
  EXPECT_FALSE(fs::exists(dir / "gone"));

  // A writer the toolkit drops uncalled (copies included) clears it once.
  flag->store(true);
  {
    // The two callbacks share one duty to clear the flag: dropping the first must leave it set,
    // and the end of the scope, which drops the copy, must clear it.
    k7_gui::ScreenshotCallback held = layout_shot_writer(dir / "0003-layout-7.png", flag);
    k7_gui::ScreenshotCallback copy = held;
    held = nullptr;
    EXPECT_TRUE(flag->load());  // a copy still lives
  }
  EXPECT_FALSE(flag->load());
  EXPECT_FALSE(fs::exists(dir / "0003-layout-7.png"));
}

TEST(MainWindowShots, FrameRequestsReachTheOutput) {
  Window w;
  int calls = 0;
  const auto out = w.driver.frame([&](k7_gui::GuiContext& ctx) {
    // The callback keeps a reference to calls, so it may run only while this test's variables
    // exist.
    ctx.request_screenshot([&](std::shared_ptr<const k7_gui::Image>) { ++calls; });
    ctx.request_window(k7_gui::WindowRequest::ToggleMaximized);
  });
  EXPECT_EQ(out.screenshots.size(), 1u);
  EXPECT_EQ(out.window_requests, (std::vector{k7_gui::WindowRequest::ToggleMaximized}));
  EXPECT_EQ(calls, 0);  // the headless driver only records them
}

}  // namespace
}  // namespace k7_app

namespace k7_app {
namespace {

// --- offscreen pixels --------------------------------------------------------------------------

int distance(k7_gui::Color a, k7_gui::Color b) {
  // The largest difference in any one of red, green and blue; alpha is left out. A limit of 3
  // therefore means that none of these channels is off by more than 3.
  return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
}
// A plain unweighted sum, enough to tell darker from lighter. A margin of 3 in this sum is about
// one step in each channel.
int luma(k7_gui::Color c) { return c.r + c.g + c.b; }

struct Painted : Window {
  Painted() {
    // Fonts and palette have to be in place before the first frame is laid out and painted.
    fonts::install_fonts(driver.gui());
    widgets::install_default_palette(driver.gui());
    size(900, 600);
  }
  k7_gui::Image pixels() {
    // Some state passes from one frame to the next, so a few frames run before the picture is
    // taken.
    for (int i = 0; i < 3; ++i) frame();
    auto image = driver.pixels(widgets::chrome_fill());
    EXPECT_TRUE(image.has_value()) << image.error();
    // A failed render is reported above and then yields an empty image instead of reading a
    // missing value.
    return image ? *image : k7_gui::Image{};
  }
};

TEST(MainWindowPixels, CardShadowBelowItAndChromeAroundIt) {
  for (const k7_state::Mode mode : {k7_state::Mode::dark, k7_state::Mode::light}) {
    SCOPED_TRACE(mode == k7_state::Mode::dark ? "dark" : "light");
    Painted p;
    p.app->appearance_mode = mode;
    const k7_gui::Image image = p.pixels();
    // Stops here when the render failed, because the points sampled below would not exist in an
    // empty image.
    ASSERT_EQ(image.width, 900);
    // Read after the frames have run in this mode, so the comparison uses the palette they were
    // drawn with.
    const k7_gui::Color chrome = widgets::chrome_fill();
    // The card spans 244..892 × 12..592 with the sidebar shown.
    const k7_gui::Color below = image.at(560, 594);
    // The sample is at y = 594, two points below the card's bottom edge at 592, where the shadow
    // must be darker than the plain chrome.
    EXPECT_LT(luma(below), luma(chrome) - 3) << "a shadow below the card";
    EXPECT_LE(distance(image.at(224, 580), chrome), 1) << "nothing 20 pt left of the card";
    EXPECT_LE(distance(image.at(244, 12), chrome), 24) << "the rounded corner shows the chrome";
    EXPECT_LE(distance(image.at(560, 400), widgets::palette_surface()), 1) << "the card's fill";
  }
}

TEST(MainWindowPixels, TabStripFadesItsLeftEdgeOnceScrolled) {
  Painted p;
  App& app = *p.app;
  // Thirty long titles are far wider than a 900-point window, so the last tab cannot be seen
  // without scrolling the strip.
  for (int i = 0; i < 30; ++i) {
    const std::string id = "ses_t" + std::to_string(i);
    app.session_list.push_back({id, "A long session title " + std::to_string(i)});
    app.open_sessions.open(id);
  }
  app.opened_session = "ses_a";  // the first tab: the strip starts at its start
  const k7_gui::Image before = p.pixels();
  const k7_gui::Color surface = widgets::palette_surface();
  // The strip starts 8 pt inside the card; the header row's middle.
  const int x = 252, y = 12 + 24;
  // The same window goes on, so the two pictures differ only in the selected tab and the scrolling
  // that follows from it.
  app.opened_session = "ses_t29";  // the last tab: scrolled into view
  const k7_gui::Image after = p.pixels();
  // Opaque at the edge (the pixel's centre lies half a point inward).
  EXPECT_LE(distance(after.at(x, y), surface), 3);
  // x is the card's left edge 244 plus 8, and y is its top 12 plus half of the header's 48. Before
  // scrolling, the selected first tab is seen there instead of the surface.
  EXPECT_GT(distance(before.at(x, y), surface), 3) << "no fade before scrolling: the selected tab shows";
  EXPECT_GT(distance(before.at(x + 30, y), after.at(x + 30, y)), 0) << "the strip moved";
}

TEST(MainWindowPixels, ResizeOutlineOnlyInItsEdgeBandWhileHovered) {
  Painted p;
  p.size(1400, 800);
  p.app->files_panel_open = true;
  // The files panel: placed 1112..1392, its card 1120..1384 × 68..784.
  p.driver.move_to({700, 400});
  // The reference picture, taken with the pointer far from the panel; the later pictures are
  // compared with it.
  const k7_gui::Image rest = p.pixels();
  // 1112 is the panel's resizable edge, 8 to the left of the card drawn inside it. The outline is
  // expected on the card's edge at 1120, not under the pointer.
  p.driver.move_to({1112, 400});
  const k7_gui::Image hovered = p.pixels();
  EXPECT_GT(distance(rest.at(1120, 400), hovered.at(1120, 400)), 8) << "the left edge is outlined";
  // 783 is the last row above the card's end at 784, and 1383 below is the last column before
  // 1384. Both samples lie where an outline around the whole card would show.
  EXPECT_EQ(distance(rest.at(1250, 783), hovered.at(1250, 783)), 0) << "the bottom edge is not";
  EXPECT_EQ(distance(rest.at(1383, 400), hovered.at(1383, 400)), 0) << "the right edge is not";
  p.driver.move_to({700, 400});
  const k7_gui::Image left = p.pixels();
  EXPECT_EQ(distance(rest.at(1120, 400), left.at(1120, 400)), 0) << "gone once the pointer leaves";
}

TEST(MainWindowPixels, TinyAndHugeWindowsDrawEveryPanel) {
  // The three sizes are a window too small for its panels, a very large one, and one of a single
  // point, which is less than the card's margins.
  for (const k7_gui::Vec2 size : {k7_gui::Vec2{200, 200}, k7_gui::Vec2{8192, 8192}, k7_gui::Vec2{1, 1}}) {
    SCOPED_TRACE(size.x);
    Window w;
    w.driver.gui().set_nodes_enabled(true);
    w.size(size.x, size.y);
    App& app = *w.app;
    app.files_panel_open = true;
    app.team_chat_open = true;
    // A stored size can be unusable: here the width is not a number and the height is far beyond
    // any window. Drawing has to cope with it without changing the stored value.
    app.team_chat_floating_size = std::pair{std::nanf(""), 1e30f};
    app.folder_error = std::string(10000, 'x');
    // The notice holds a line break and U+202E, which reverses the direction of the text, while
    // the error above is 10,000 letters with no place to wrap.
    app.client_state_notice = "line\nbreak \u202eright to left";
    app.toggle_terminal();
    for (int i = 0; i < 3; ++i) w.frame();
    for (const auto& n : w.last.nodes) {
      // This also fails for a NaN width, because each comparison with NaN is false.
      EXPECT_GE(n.rect.width(), 0.0f) << n.label;
      EXPECT_GE(n.rect.height(), 0.0f) << n.label;
    }
    // The stored size stays as it was until a drag replaces it.
    EXPECT_TRUE(std::isnan(app.team_chat_floating_size->first));
  }
}

TEST(MainWindowGeometry, SidebarAndCardBySize) {
  struct Row {
    float width;
    bool narrow_open;  // the narrow flag set
    float sidebar;     // 0: hidden
    k7_gui::Rect card;
  };
  // The sidebar is 200 wide in a narrow window and 240 otherwise, and the card starts 4 after it:
  // 200 + 4 = 204, 240 + 4 = 244. Without a sidebar it starts at 8. Its right edge is the width
  // less 8, so 700 gives 692.
  for (const Row& r : {
           Row{699, false, 0, {8, 12, 691, 592}},
           Row{699, true, 200, {204, 12, 691, 592}},
           Row{700, false, 240, {244, 12, 692, 592}},
           Row{1000, false, 240, {244, 12, 992, 592}},
       }) {
    SCOPED_TRACE(r.width);
    Window w;
    w.driver.gui().set_nodes_enabled(true);
    w.size(r.width, 600);
    w.app->sidebar_open = r.narrow_open;
    w.frame();
    std::optional<k7_gui::Rect> sidebar, header;
    for (const auto& n : w.last.nodes) {
      if (n.role != k7_gui::Role::Pane) continue;
      if (n.label == "sidebar") sidebar = n.rect;
      if (n.label == "header") header = n.rect;
    }
    // A hidden sidebar has no node at all, which the row writes as a width of 0.
    EXPECT_EQ(sidebar ? sidebar->width() : 0.0f, r.sidebar);
    ASSERT_TRUE(header);
    // The header runs across the top of the card, so its pane gives the card's left, right and top
    // edges.
    EXPECT_EQ(header->left, r.card.left);
    EXPECT_EQ(header->right, r.card.right);
    EXPECT_EQ(header->top, r.card.top);
    EXPECT_EQ(header->height(), 48.0f);
  }
}

TEST(MainWindowDrops, PendingAttachmentsStayUntilTheProjectSwitches) {
  Window w;
  App& app = *w.app;
  app.opened_session.reset();
  app.history_loading = true;  // busy: the creation is deferred, the file kept
  apply_chat_output(app, w.driver.gui(), ChatPanelOutput{.file_to_attach = "/x/a.txt"});
  EXPECT_EQ(app.deferred_action, DeferredAction::create_session());
  // The path does not have to exist at this point: it is only kept until the new session is there.
  EXPECT_EQ(app.new_session_attachments, (std::vector<std::string>{"/x/a.txt"}));
  app.switching_project = "/other";
  // Files gathered for a session of the old project must not end up in a session of the new one,
  // so the switch empties the list.
  app.apply_project_switched("/other");
  EXPECT_TRUE(app.new_session_attachments.empty());
}

TEST(MainWindowChat, AClampedDragStoresAndMarksNothing) {
  const fs::path dir = scratch_dir();
  Window w;
  w.size(1000, 1000);
  w.load_state(dir / "client-state.json");
  App& app = *w.app;
  app.team_chat_open = true;
  app.team_chat_floating_size = std::pair{300.0f, 300.0f};  // the minimum already
  w.frame();
  // The first frame that shows the session remembers its scroll; the drag
  // must mark nothing of its own.
  app.dirty_since.reset();
  const FloatingChatBox box = floating_chat_box({0, 0, 1000, 1000}, k7_gui::Vec2{300, 300});
  const k7_gui::Vec2 at{box.grip.left + 8, box.grip.top + 8};
  w.driver.move_to(at);
  w.frame();
  w.driver.push(k7_gui::PointerButtonEvent{k7_gui::PointerButton::Primary, true});
  w.frame();
  w.driver.move_to({at.x + 80, at.y + 60});  // down and right: smaller, but at the minimum
  w.frame();
  w.driver.push(k7_gui::PointerButtonEvent{k7_gui::PointerButton::Primary, false});
  w.frame();
  EXPECT_EQ(*app.team_chat_floating_size, (std::pair{300.0f, 300.0f}));
  // The drag asks for 300 − 80 = 220 by 300 − 60 = 240, which the minimum turns back into 300 ×
  // 300. The size has not changed, so the client state never receives one.
  EXPECT_FALSE(app.client_state->team_chat().floating_size);
  EXPECT_FALSE(app.dirty_since);
}

TEST(MainWindowFiles, OpenFileRequestsOfModelOutput) {
  const fs::path dir = scratch_dir();
  fs::create_directories(dir / "src");
  write_file(dir / "src" / "a.rs", "x");
  Window w;
  App& app = *w.app;
  app.project_directory = dir.string();
  // The request is only queued here; the window checks the path and opens or refuses it in the
  // next frame.
  k7_gui::request_open_file(w.driver.gui(), {std::nullopt, "../outside.txt"});
  w.frame();
  EXPECT_EQ(app.file_open_refused, "Not opened: ../outside.txt is outside the project");
  EXPECT_FALSE(app.files.open_path());
  k7_gui::request_open_file(w.driver.gui(), {12, "src/a.rs"});
  w.frame();
  // A file that opens removes the refusal left by the request before it.
  EXPECT_FALSE(app.file_open_refused);
  EXPECT_EQ(app.files.open_path(), fs::canonical(dir / "src" / "a.rs").string());
}

}  // namespace
}  // namespace k7_app

namespace k7_app {
namespace {

// --- terminal ---------------------------------------------------------------------------

TEST(MainWindowTerminal, ViewResultsReachTheWindow) {
  Window w;
  App& app = *w.app;
  app.ui_trace = k7_diagnostics::UiTrace(true);
  struct Call {
    std::string key;
    bool focus;
  };
  std::vector<Call> calls;
  TerminalOutput next;
  app.views.terminal = [&](k7_gui::GuiContext&, App&, const std::string& key, bool focus) {
    calls.push_back({key, focus});
    // Hands over next and resets it in one step, so an action or a hide request is reported once
    // even if the view is called again.
    return std::exchange(next, TerminalOutput{});
  };
  app.toggle_terminal();
  // A frame of "toggle_terminal" was seen: the view's action starts the next
  // one (within one frame the first named action would win).
  (void)app.ui_trace.observe({}, false, {}, 1.0);
  next.action = "new_terminal_tab";
  w.frame();
  ASSERT_FALSE(calls.empty());
  // The opening focus request reaches the view once.
  EXPECT_EQ(calls.front().key, "ses_a");
  EXPECT_TRUE(calls.front().focus);
  // The view may be called more than once in a frame. If it was, the last call must no longer
  // carry the focus request.
  EXPECT_FALSE(calls.back().focus && calls.size() > 1);
  EXPECT_EQ(app.ui_trace.current_action(), "new_terminal_tab");
  EXPECT_TRUE(app.terminals.open_keys.contains("ses_a"));
  w.frame();
  EXPECT_FALSE(calls.back().focus);
  // Hide erases the key: the next frame draws no terminal.
  next.hide = true;
  w.frame();
  EXPECT_FALSE(app.terminals.open_keys.contains("ses_a"));
  // The frame that hides the terminal has still drawn it, so the count is taken after that frame
  // and must not grow in the next.
  const std::size_t drawn = calls.size();
  w.frame();
  EXPECT_EQ(calls.size(), drawn);
}

TEST(MainWindowTerminal, InstalledViewKeepsTabsPerKey) {
  Window w;
  App& app = *w.app;
  // Installs the real view, which starts a shell for the first tab; the checks below therefore
  // need running to be set.
  install_terminal_view(app);
  app.project_directory = "/";
  app.toggle_terminal();
  w.frame();
  ASSERT_TRUE(app.terminals.tabs.contains("ses_a"));
  const auto& first = app.terminals.tabs.at("ses_a");
  ASSERT_EQ(first.tabs.size(), 1u);
  ASSERT_TRUE(first.tabs[0].running) << first.tabs[0].failure.value_or("");
  // The opened terminal has the keyboard, yet the window's shortcuts run
  // first: Ctrl+B still folds the sidebar.
  EXPECT_EQ(w.driver.gui().focused().value, first.tabs[0].running->widget_id);
  // Both flags are kept because the window's width decides which of them Ctrl+B changes.
  const auto sidebar = std::pair{app.sidebar_open, app.sidebar_collapsed};
  w.driver.key(Key::B, kCtrl);
  for (int i = 0; i < 3; ++i) w.frame();
  EXPECT_NE(std::pair(app.sidebar_open, app.sidebar_collapsed), sidebar);
  // Another key: its own entry; the first keeps its tab.
  app.opened_session.reset();
  // With no session open, terminal_key() names a different entry, so this opens a second terminal
  // beside the one of "ses_a".
  app.toggle_terminal();
  w.frame();
  EXPECT_TRUE(app.terminals.tabs.contains(app.terminal_key()));
  EXPECT_EQ(app.terminals.tabs.at("ses_a").tabs.size(), 1u);
  app.terminals.tabs.clear();  // shells end before the window
}

}  // namespace
}  // namespace k7_app

namespace k7_app {
namespace {

// --- the UI trace's regions ----------------------------------------------------------

TEST(MainWindowTraceRegions, EveryShownPanelIsRegisteredWithItsPaneRectangle) {
  for (const bool pinned : {true, false}) {
    SCOPED_TRACE(pinned ? "pinned chat" : "floating chat");
    Window w;
    App& app = *w.app;
    w.size(1600, 1000);
    w.driver.gui().set_nodes_enabled(true);
    app.files_panel_open = true;
    // A refused file is enough to bring up the viewer: "viewer" is in the expected list although
    // no file was opened.
    app.file_open_refused = "Not opened: x is outside the project";
    app.team_chat_open = true;
    app.team_chat_pinned = pinned;
    app.terminals.open_keys.insert(app.terminal_key());
    app.queued_items = {{"msg_a", "first prompt", {}, k7_engine::InboxDelivery::queue}};
    w.frame();
    // A new trace starts empty, so the regions read below come from the one frame after it.
    app.ui_trace = k7_diagnostics::UiTrace(true);
    w.frame();

    std::vector<std::string> names;
    for (const auto& [name, rect] : app.ui_trace.rects()) names.push_back(name);
    // The card's regions come before "main", which holds them: a shape is
    // counted in the first region that holds it.
    EXPECT_EQ(names, (std::vector<std::string>{"sidebar", "header", "files", "viewer", "team_chat", "terminal",
                                               "queue", "composer", "main"}));
    std::optional<k7_gui::Rect> composer, queue;
    for (const auto& [name, rect] : app.ui_trace.rects()) {
      SCOPED_TRACE(name);
      if (name == "queue") queue = rect;
      if (name == "composer") composer = rect;
      // These two are not compared with a pane; they are checked by size and position after the
      // loop.
      if (name == "queue" || name == "composer") continue;
      const k7_gui::AccessNode* pane = testing_support::find_node(w.last, k7_gui::Role::Pane, name);
      ASSERT_NE(pane, nullptr);
      EXPECT_EQ(rect, pane->rect);
    }
    // The queued prompts card sits inside the composer.
    ASSERT_TRUE(queue && composer);
    // The lower bounds are needed because an empty rectangle could also lie inside the composer.
    EXPECT_GT(queue->width(), 100.0f);
    EXPECT_GT(queue->height(), 20.0f);
    EXPECT_GE(queue->left, composer->left);
    EXPECT_GE(queue->top, composer->top);
    EXPECT_LE(queue->right, composer->right);
    EXPECT_LE(queue->bottom, composer->bottom);
  }
}

TEST(MainWindowTraceRegions, CollapsedQueueIsItsButtonAndNothingIsKeptWhileTheTraceIsOff) {
  Window w;
  App& app = *w.app;
  w.driver.gui().set_nodes_enabled(true);
  app.queued_items = {{"msg_a", "first prompt", {}, k7_engine::InboxDelivery::queue}};
  app.queue_collapsed = true;
  w.frame();
  // The queue button was just drawn, but a trace that is off must not store its region.
  EXPECT_TRUE(app.ui_trace.rects().empty());
  app.ui_trace = k7_diagnostics::UiTrace(true);
  w.frame();
  const k7_gui::AccessNode* button = testing_support::find_node(w.last, k7_gui::Role::Button, "Queued 1");
  ASSERT_NE(button, nullptr);
  std::optional<k7_gui::Rect> queue;
  for (const auto& [name, rect] : app.ui_trace.rects())
    if (name == "queue") queue = rect;
  ASSERT_TRUE(queue);
  // When collapsed, the queue's region is exactly the button whose label carries the count, here 1
  // for the single queued prompt.
  EXPECT_EQ(*queue, button->rect);
}

}  // namespace
}  // namespace k7_app
