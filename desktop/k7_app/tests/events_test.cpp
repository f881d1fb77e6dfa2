// The update application: one table per group of updates (state and update
// -> fields, status text and commands sent).
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "desktop/k7_app/events.hpp"
#include "desktop/k7_app/tests/events_fixture.hpp"
#include "desktop/k7_app/tests/update_fixtures.hpp"

namespace k7_app {
namespace {

using namespace k7_app::testing;
using k7_engine::AdmissionState;
using k7_engine::EngineCommand;
using k7_engine::RequestFailureKind;
using k7_notifications::NotificationKind;
using Kind = k7_engine::DeltaTarget::Kind;

// Checks how single engine updates change the App by handing them straight to apply_engine_events,
// without the pump, then reading fields and the commands that reached the fake worker. Most tests
// are tables of Row: run_rows builds a fresh fixture for each row, runs `given`, applies the
// updates in order and calls `then`, so no App state passes between rows. A `then` step may apply
// further updates to check what follows. Commands are read through sent(), which empties the
// worker's queue, so a setup that sends commands has to drain them before the row counts its own.
struct Row {
  std::string name;
  std::function<void(AppFixture&)> given;
  std::vector<EngineUpdate> updates;
  std::function<void(AppFixture&)> then;
};

// Runs the rows in order, each in its own trace scope, so a failure names its row. A failed ASSERT
// inside a `then` lambda returns from that lambda alone, and the remaining rows still run.
void run_rows(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    AppFixture f;
    // A row may pass nullptr to start from the fixture's default state, and calling an empty
    // std::function would throw. `then` has no such test, so each row must supply one.
    if (row.given) row.given(f);
    // Bypassing the pump matters for the notification checks: the pump empties notification_queue,
    // while here queued events stay there for `then` to read.
    for (const EngineUpdate& u : row.updates) apply_engine_events(*f.app, u);
    row.then(f);
  }
}

// The names of the commands the App sent, in order.
std::vector<std::string> sent(AppFixture& f) {
  // Taking the commands removes them from the worker, so a second call in the same row reports
  // only what was sent since the first. Rows use this to show that a later update sent nothing
  // more.
  std::vector<std::string> out;
  for (const EngineCommand& c : f.worker.take_commands()) {
    // Two command kinds get their ids appended, giving for example "OpenSession ses_c" or
    // "RefreshProjection ses_a msg_1". The others appear by bare name, such as "LoadProject", so a
    // wrong argument in one of those would not show here.
    std::string name(k7_engine::command_name(c));
    if (const auto* o = std::get_if<EngineCommand::OpenSession>(&c)) name += " " + o->session_id;
    if (const auto* r = std::get_if<EngineCommand::RefreshProjection>(&c))
      name += " " + r->session_id + " " + r->message_id;
    out.push_back(std::move(name));
  }
  return out;
}

std::vector<std::string> list_ids(const App& app) {
  std::vector<std::string> out;
  for (const auto& entry : app.session_list) out.push_back(entry.id);
  return out;
}

// Keeps the given order, which the list tests compare, and derives each title from its id: "ses_a"
// gets "Title ses_a".
std::vector<k7_engine::SessionHeader> headers(std::initializer_list<const char*> ids) {
  std::vector<k7_engine::SessionHeader> out;
  for (const char* id : ids) out.push_back({id, std::string("Title ") + id});
  return out;
}

// A 30-byte session id whose id number is `stamp`.
std::string stamped(std::uint64_t stamp) { return fmt::format("ses_{:012x}abcdefghijklmn", stamp); }

// Without a `message` the report carries no reason text, as in most rows; the rejection with
// "refused" passes one.
EngineUpdate admission(std::string session, std::string prompt, AdmissionState state,
                       std::optional<std::string> message = std::nullopt) {
  return EngineUpdate::PromptAdmission{std::move(session), std::move(prompt), state, std::move(message)};
}

// Takes the kind first, unlike RequestFailed itself, whose order is text, target, kind. Without a
// target the failure belongs to no session, as for the catalog and project switch.
EngineUpdate failed(RequestFailureKind kind, std::string text, std::optional<std::string> target = std::nullopt) {
  return EngineUpdate::RequestFailed{std::move(text), std::move(target), kind};
}

k7_state::SessionScroll scroll_at(float offset) {
  k7_state::SessionScroll s;
  s.offset = offset;
  return s;
}

// ===========================================================================
// Sessions and projects

TEST(AppEvents, ProjectSwitchFilter) {
  // A switch to "/next" has been requested but not confirmed: project_directory is still the
  // fixture's "/proj". The prompt record for ses_b has no id yet, so a pending report can be seen
  // to name it.
  const auto switching = [](AppFixture& f) {
    f.app->switching_project = "/next";
    f.app->sessions_requested = true;
    f.app->catalog_loading = true;
    f.app->pending_prompts[{"/proj", "ses_b"}] = PendingPrompt{"hi", {}, std::nullopt, false};
  };
  run_rows({
      {"a session list of the old project is discarded", switching,
       {EngineUpdate::SessionList{headers({"ses_a"})}},
       [](AppFixture& f) {
         EXPECT_TRUE(f.app->session_list.empty());
         // The request flag has to outlive the discarded list, because the list it waits for is
         // the new project's.
         EXPECT_TRUE(f.app->sessions_requested);
       }},
      {"notices, errors and catalog failures are discarded", switching,
       {notice("old"), EngineUpdate::Error{"boom"}, failed(RequestFailureKind::Catalog, "no catalog")},
       [](AppFixture& f) {
         // "Ready" is the status text of an untouched App, so here and in later rows this
         // comparison means that no update wrote to the status line.
         EXPECT_EQ(f.app->status_text, "Ready");
         EXPECT_FALSE(f.app->last_send_error);
         EXPECT_TRUE(f.app->catalog_loading);
         EXPECT_FALSE(f.app->catalog_error);
       }},
      {"a prompt admission still applies", switching,
       {admission("ses_b", "p1", AdmissionState::pending)},
       [](AppFixture& f) { EXPECT_EQ(f.app->pending_prompts.at({"/proj", "ses_b"}).prompt_id, "p1"); }},
      {"a failed switch applies", switching,
       {failed(RequestFailureKind::ProjectSwitch, "not a folder")},
       [](AppFixture& f) {
         // This failure must pass the filter that drops other updates during a switch. If it were
         // dropped too, switching_project would stay set and keep the gates closed.
         EXPECT_FALSE(f.app->switching_project);
         EXPECT_FALSE(f.app->sessions_requested);
         EXPECT_FALSE(f.app->catalog_loading);
         EXPECT_EQ(f.app->folder_error, "not a folder");
         // The wording belongs to a switch that was still waiting. The same failure kind after a
         // confirmed switch gives a different text, checked in RequestFailureKinds.
         EXPECT_EQ(f.app->status_text, "Project switch failed · current project retained");
         EXPECT_EQ(f.app->project_directory, "/proj");
       }},
      {"the confirmation switches, and the new list then applies", switching,
       {EngineUpdate::ProjectSwitched{"/next"}, EngineUpdate::SessionList{headers({"ses_n"})}},
       [](AppFixture& f) {
         // The order of the two updates matters: the confirmation clears switching_project, and
         // only then does the list pass the filter. The other way round, the list would be
         // discarded as the old project's.
         EXPECT_EQ(f.app->project_directory, "/next");
         EXPECT_FALSE(f.app->switching_project);
         EXPECT_EQ(list_ids(*f.app), std::vector<std::string>{"ses_n"});
       }},
      {"a confirmation of another directory is ignored", switching,
       {EngineUpdate::ProjectSwitched{"/elsewhere"}},
       [](AppFixture& f) {
         // The confirmed directory is compared with the requested one. "/elsewhere" is not
         // "/next", so the App stays in its old project and goes on waiting.
         EXPECT_EQ(f.app->project_directory, "/proj");
         EXPECT_EQ(f.app->switching_project, "/next");
       }},
  });
}

TEST(AppEvents, SessionList) {
  run_rows({
      {"the opened session left: tabs, scroll and busy marks go, the neighbour opens",
       [](AppFixture& f) {
         // Opens the tabs first and fixes their order afterwards: restore() sets a, b, c with
         // ses_b current, so that ses_b has a neighbour on both sides.
         f.app->open_sessions.open("ses_a");
         f.app->open_sessions.open("ses_c");
         f.open("ses_b");
         f.app->open_sessions.restore({"ses_a", "ses_b", "ses_c"}, "ses_b");
         // Leftovers for the clean-up: ses_d has a scroll position and a remembered view but no
         // tab, and ses_x below is busy without being listed. The new list names only ses_a and
         // ses_c.
         f.app->scroll_positions = {{"ses_a", scroll_at(1)}, {"ses_b", scroll_at(2)}, {"ses_d", scroll_at(3)}};
         f.app->timeline_view.restore_scroll_to_end("ses_a", 1, false);
         f.app->timeline_view.restore_scroll_to_end("ses_d", 3, false);
         f.app->busy_sessions = {"ses_a", "ses_b", "ses_x"};
         f.app->sessions_requested = true;
       },
       {EngineUpdate::SessionList{headers({"ses_a", "ses_c"})}},
       [](AppFixture& f) {
         EXPECT_EQ(list_ids(*f.app), (std::vector<std::string>{"ses_a", "ses_c"}));
         // The busy set is cut down to listed sessions: of ses_a, ses_b and ses_x only ses_a is in
         // the new list. ses_c is listed but was not busy, so it is not added.
         EXPECT_EQ(f.app->busy_sessions, (TextSet{"ses_a"}));
         EXPECT_FALSE(f.app->sessions_requested);
         EXPECT_EQ(f.app->open_sessions.ids(), (std::vector<std::string>{"ses_a", "ses_c"}));
         // With ses_b gone from the middle of a, b, c, the tab that followed it becomes current,
         // not the one before it.
         EXPECT_EQ(f.app->open_sessions.current(), "ses_c");
         // Of the positions for ses_a, ses_b and ses_d only the first belongs to a listed session.
         // ses_c had none and gains none.
         EXPECT_EQ(f.app->scroll_positions.size(), 1u);
         EXPECT_TRUE(f.app->scroll_positions.contains("ses_a"));
         EXPECT_FALSE(f.app->timeline_view.remembered("ses_d")) << "the view forgets a session that is gone";
         EXPECT_TRUE(f.app->timeline_view.remembered("ses_a"));
         EXPECT_EQ(f.app->opened_session, "ses_c");
         // The neighbour is only being opened at this point: one OpenSession has gone out, and the
         // load stays in this state until that session's history arrives.
         EXPECT_TRUE(f.app->session_load.is_opening("ses_c"));
         EXPECT_EQ(sent(f), std::vector<std::string>{"OpenSession ses_c"});
         EXPECT_EQ(f.app->status_text, "Loading history…");
       }},
      {"the only tab left: no session stays opened",
       [](AppFixture& f) { f.open("ses_b"); },
       {EngineUpdate::SessionList{headers({"ses_a"})}},
       [](AppFixture& f) {
         // The replacement comes from the open tabs, not from the list: ses_a is listed but has no
         // tab, so nothing opens and no command is sent.
         EXPECT_FALSE(f.app->opened_session);
         EXPECT_TRUE(f.app->open_sessions.empty());
         EXPECT_TRUE(sent(f).empty());
       }},
      {"a stale tab that is not opened goes alone",
       [](AppFixture& f) {
         // ses_z gets its tab first, and the fixture's open() then opens ses_a, leaving ses_z as a
         // background tab that the list will not contain.
         f.app->open_sessions.open("ses_z");
         f.open("ses_a");
       },
       {EngineUpdate::SessionList{headers({"ses_a"})}},
       [](AppFixture& f) {
         EXPECT_EQ(f.app->open_sessions.ids(), std::vector<std::string>{"ses_a"});
         EXPECT_EQ(f.app->opened_session, "ses_a");
         // Removing a background tab must not disturb the opened session: it stays loaded, and no
         // OpenSession is sent again.
         EXPECT_TRUE(f.app->session_loaded);
         EXPECT_TRUE(sent(f).empty());
       }},
      {"a restored selection in the list opens",
       [](AppFixture& f) {
         // restore() only sets up the tabs. The session itself opens when a list arrives that
         // contains restore_selection, which is why nothing counts as opened before the update.
         f.app->open_sessions.restore({"ses_a", "ses_c"}, "ses_c");
         f.app->restore_selection = "ses_c";
       },
       {EngineUpdate::SessionList{headers({"ses_a", "ses_c"})}},
       [](AppFixture& f) {
         EXPECT_EQ(f.app->opened_session, "ses_c");
         EXPECT_FALSE(f.app->restore_selection);
         EXPECT_FALSE(f.app->client_state_error);
         EXPECT_EQ(sent(f), std::vector<std::string>{"OpenSession ses_c"});
       }},
      {"a restored selection that is gone: reported, the current tab opens",
       [](AppFixture& f) {
         f.app->open_sessions.restore({"ses_a", "ses_z"}, "ses_z");
         f.app->restore_selection = "ses_z";
       },
       {EngineUpdate::SessionList{headers({"ses_a"})}},
       [](AppFixture& f) {
         // The wish is dropped even though it could not be met, so the next list does not report
         // the same missing session again.
         EXPECT_FALSE(f.app->restore_selection);
         EXPECT_EQ(f.app->client_state_error, "Saved session is unavailable. Its draft is retained in client state.");
         EXPECT_EQ(f.app->open_sessions.ids(), std::vector<std::string>{"ses_a"});
         // Once the tab of ses_z is gone, ses_a is the one left and opens in its place, while the
         // error still tells the user about the lost selection.
         EXPECT_EQ(sent(f), std::vector<std::string>{"OpenSession ses_a"});
       }},
      {"a restored selection that is gone, no tabs: reported, nothing opens",
       [](AppFixture& f) { f.app->restore_selection = "ses_z"; },
       {EngineUpdate::SessionList{headers({"ses_a"})}},
       [](AppFixture& f) {
         EXPECT_FALSE(f.app->restore_selection);
         // With no tab to fall back on, the listed ses_a is left alone; the error is the sole
         // visible effect on the selection.
         EXPECT_TRUE(f.app->client_state_error);
         EXPECT_FALSE(f.app->opened_session);
         EXPECT_TRUE(sent(f).empty());
       }},
      {"the start-up project check holds the restored selection",
       [](AppFixture& f) {
         f.app->startup_project_check = true;
         f.app->restore_selection = "ses_z";
       },
       {EngineUpdate::SessionList{headers({"ses_a"})}},
       [](AppFixture& f) {
         // ses_z is missing from the list, yet while the check runs the selection is neither
         // opened nor reported missing. It is kept for a later list.
         EXPECT_EQ(f.app->restore_selection, "ses_z");
         EXPECT_FALSE(f.app->client_state_error);
         EXPECT_TRUE(sent(f).empty());
       }},
  });
}

TEST(AppEvents, SessionTitle) {
  const auto listed = [](AppFixture& f) {
    // The ids ascend with a gap at 3, so a created session with number 3 has a definite place in
    // the middle. stamped(3) is "ses_000000000003abcdefghijklmn": 4 + 12 + 14 = 30 characters.
    f.app->session_list = {{stamped(1), "one"}, {stamped(2), "two"}, {stamped(4), "four"}};
  };
  const auto creating = [listed](AppFixture& f) {
    listed(f);
    // The pending creation is what lets a title for an unknown id add an entry. With the same list
    // and nothing awaited, such a title is dropped.
    f.app->session_load = SessionLoad::new_session();
  };
  run_rows({
      {"a listed session's title is replaced in place", listed,
       {EngineUpdate::SessionTitle{stamped(2), "renamed"}},
       [](AppFixture& f) {
         EXPECT_EQ(list_ids(*f.app), (std::vector<std::string>{stamped(1), stamped(2), stamped(4)}));
         EXPECT_EQ(f.app->session_list[1].title, "renamed");
       }},
      {"an unknown session while nothing is awaited is dropped", listed,
       {EngineUpdate::SessionTitle{stamped(3), "three"}},
       [](AppFixture& f) { EXPECT_EQ(f.app->session_list.size(), 3u); }},
      {"a created session goes before the first greater id number", creating,
       {EngineUpdate::SessionTitle{stamped(3), "three"}},
       [](AppFixture& f) {
         // Trace for 3 in the list 1, 2, 4: 1 and 2 are not greater, 4 is the first that is, so
         // the new entry goes to index 2, before it.
         EXPECT_EQ(list_ids(*f.app), (std::vector<std::string>{stamped(1), stamped(2), stamped(3), stamped(4)}));
       }},
      {"no greater id number: the front", creating,
       {EngineUpdate::SessionTitle{stamped(9), "nine"}},
       [](AppFixture& f) { EXPECT_EQ(list_ids(*f.app).front(), stamped(9)); }},
      {"an id without number: the front", creating,
       {EngineUpdate::SessionTitle{"ses_short", "short"}},
       [](AppFixture& f) {
         // Without a number there is nothing to compare, so the place is the front whatever the
         // list holds.
         EXPECT_EQ(list_ids(*f.app).front(), "ses_short");
         EXPECT_EQ(f.app->session_list.front().title, "short");
       }},
      {"the opened session is added while settled",
       [listed](AppFixture& f) {
         // No creation is pending here. Being the opened session is enough for an unlisted id to
         // be accepted, and "ses_open" has no number, so it goes to the front.
         listed(f);
         f.open("ses_open");
       },
       {EngineUpdate::SessionTitle{"ses_open", "mine"}},
       [](AppFixture& f) { EXPECT_EQ(list_ids(*f.app).front(), "ses_open"); }},
  });
}

TEST(AppEvents, SessionSnapshot) {
  const auto history = std::vector<k7_engine::EngineMessage>{message("msg_1", "hi", k7_engine::MessageType::user),
                                                             message("msg_2", "hello")};
  run_rows({
      {"another session's history while one is opening is dropped",
       [](AppFixture& f) {
         f.app->session_list = headers({"ses_a", "ses_b"});
         f.app->open_session("ses_a");
         (void)f.worker.take_commands();
       },
       {EngineUpdate::SessionSnapshot{"ses_b", history}},
       [](AppFixture& f) {
         EXPECT_EQ(f.app->opened_session, "ses_a");
         EXPECT_TRUE(f.app->messages.empty());
         // The load must go on waiting for ses_a: if the stray history ended it, the right one
         // would find no load pending and the user would see the wrong conversation.
         EXPECT_TRUE(f.app->session_load.is_opening("ses_a"));
         EXPECT_EQ(f.app->status_text, "Loading history…");
       }},
      {"the opening session's history opens it; the feed then finishes the load",
       [](AppFixture& f) {
         f.app->session_list = headers({"ses_a", "ses_b"});
         // open_session() queues an OpenSession command of its own. It is drained after this call
         // so that the sent() check below sees only what the snapshots caused.
         f.app->open_session("ses_a");
         (void)f.worker.take_commands();
       },
       {EngineUpdate::SessionSnapshot{"ses_b", history}, EngineUpdate::SessionSnapshot{"ses_a", history}},
       [](AppFixture& f) {
         EXPECT_EQ(f.app->opened_session, "ses_a");
         EXPECT_EQ(f.app->messages.size(), 2u);
         // Loading has two stages. The snapshot ends session_load, but history_loading stays set
         // and session_loaded false until the feed is live, so the gates that need a loaded
         // session remain closed in between.
         EXPECT_TRUE(f.app->session_load.is_none());
         EXPECT_TRUE(f.app->history_loading);
         EXPECT_FALSE(f.app->session_loaded);
         EXPECT_EQ(f.app->status_text, "Loading rich history…");
         EXPECT_TRUE(sent(f).empty()) << "listed: no session list request";
         EXPECT_FALSE(f.app->timeline_view.shown_session) << "the timeline waits for the feed";
         // The second stage: FeedLive shows the two messages in the timeline, ends history_loading
         // and marks the session loaded. The checks above must come first, as they describe the
         // state before it.
         apply_engine_events(*f.app, EngineUpdate::FeedLive{true});
         EXPECT_EQ(f.app->timeline_view.shown_session, "ses_a");
         EXPECT_EQ(f.app->timeline_view.timeline.size(), 2u);
         EXPECT_FALSE(f.app->history_loading);
         EXPECT_TRUE(f.app->session_loaded);
         EXPECT_EQ(f.app->status_text, "History loaded");
       }},
      {"a new session not yet listed asks for the session list",
       [](AppFixture& f) { f.app->session_load = SessionLoad::new_session(); },
       {EngineUpdate::SessionSnapshot{"ses_new", {}}},
       [](AppFixture& f) {
         // While a creation is pending the App does not know the new id; the snapshot supplies it.
         // It becomes the opened session, the current tab and the engine's session together.
         EXPECT_EQ(f.app->opened_session, "ses_new");
         EXPECT_EQ(f.app->open_sessions.current(), "ses_new");
         EXPECT_EQ(f.app->engine_session, "ses_new");
         // The session list is empty, so the new id is not in it. The App asks for the list
         // through LoadProject and marks the request as pending.
         EXPECT_TRUE(f.app->sessions_requested);
         EXPECT_EQ(sent(f), std::vector<std::string>{"LoadProject"});
       }},
      {"a create ignores a late snapshot of the worker's old session",
       [](AppFixture& f) {
         f.open("ses_old");
         f.app->session_list = headers({"ses_old"});
         f.app->session_load = SessionLoad::new_session();
         // Must follow open(), which sets this field. The result is the state during a create: no
         // session is opened, while engine_session still names ses_old.
         f.app->opened_session.reset();
       },
       {EngineUpdate::SessionSnapshot{"ses_old", history}},
       [](AppFixture& f) {
         EXPECT_FALSE(f.app->opened_session);
         // The create goes on waiting. Taking the late snapshot would have put the user back into
         // the session they had just left.
         EXPECT_TRUE(f.app->session_load.is_new_session());
         EXPECT_TRUE(f.app->messages.empty());
       }},
      {"... and takes the new one after it",
       [](AppFixture& f) {
         f.open("ses_old");
         f.app->session_list = headers({"ses_old"});
         f.app->session_load = SessionLoad::new_session();
         f.app->opened_session.reset();
       },
       {EngineUpdate::SessionSnapshot{"ses_old", history}, EngineUpdate::SessionSnapshot{"ses_new", {}}},
       [](AppFixture& f) {
         // Same start as the row before, with both snapshots in arrival order: ses_old is passed
         // over and ses_new ends the create. Its history is empty, so any message left here would
         // have come from ses_old.
         EXPECT_EQ(f.app->opened_session, "ses_new");
         EXPECT_EQ(f.app->engine_session, "ses_new");
         EXPECT_TRUE(f.app->session_load.is_none());
         EXPECT_TRUE(f.app->messages.empty());
       }},
      {"a resnapshot of the opened session replaces its messages",
       [](AppFixture& f) {
         f.open("ses_a");
         f.app->session_list = headers({"ses_a"});
         // Seeds marks that belong to the old content, a resync request, a provisional message and
         // context usage, to show that a full replacement clears them.
         f.app->resync_messages = {"msg_9"};
         f.app->provisional_message_id = "p1";
         f.app->context_usage = k7_engine::SessionSettingsValue{};
       },
       {EngineUpdate::SessionSnapshot{"ses_a", history}},
       [](AppFixture& f) {
         EXPECT_EQ(f.app->messages.size(), 2u);
         // The snapshot replaces the whole message set, so an outstanding request for a single
         // message has nothing left to repair. If the mark stayed, deltas for msg_9 would go on
         // being held back.
         EXPECT_TRUE(f.app->resync_messages.empty());
         EXPECT_FALSE(f.app->provisional_message_id);
         EXPECT_FALSE(f.app->context_usage);
         EXPECT_FALSE(f.app->session_running_since);
         // A resnapshot goes through the second loading stage again and waits for the feed,
         // although the session was already opened.
         EXPECT_TRUE(f.app->history_loading);
       }},
      {"a settled snapshot of a session that is not opened is dropped",
       [](AppFixture& f) { f.open("ses_a"); },
       {EngineUpdate::SessionSnapshot{"ses_b", history}},
       [](AppFixture& f) {
         EXPECT_EQ(f.app->opened_session, "ses_a");
         // With no load pending, only the opened session's snapshot counts; ses_b's two messages
         // must not appear under ses_a.
         EXPECT_TRUE(f.app->messages.empty());
       }},
  });
}

TEST(AppEvents, FeedAndActivity) {
  run_rows({
      {"feed live without a history load changes only the loaded flag",
       [](AppFixture& f) {
         f.open("ses_a");
         // Only the loaded flag is cleared; history_loading stays false. That separates a feed
         // that came back from the end of a history load, which would also change the status text.
         f.app->session_loaded = false;
       },
       {EngineUpdate::FeedLive{true}},
       [](AppFixture& f) {
         EXPECT_TRUE(f.app->session_loaded);
         EXPECT_EQ(f.app->status_text, "Ready");
       }},
      {"the feed broke",
       [](AppFixture& f) {
         f.open("ses_a");
         f.app->session_activity = SessionActivity::Running;
         f.app->busy_sessions = {"ses_a", "ses_b"};
       },
       {EngineUpdate::FeedLive{false}},
       [](AppFixture& f) {
         EXPECT_FALSE(f.app->session_loaded);
         // Without a feed the App cannot know whether the session still runs. AssumedIdle keeps
         // that apart from IdleReported, which the rows below expect after the engine itself has
         // reported the session idle.
         EXPECT_EQ(f.app->session_activity, SessionActivity::AssumedIdle);
         // The busy marks of other sessions go as well, since they were learnt from the feed and
         // could not be corrected while it is down.
         EXPECT_TRUE(f.app->busy_sessions.empty());
         EXPECT_EQ(f.app->status_text, "Feed disconnected · backend reconnects automatically");
       }},
      {"another session runs: only the busy set",
       [](AppFixture& f) { f.open("ses_a"); },
       {EngineUpdate::SessionRunning{"ses_b", true}},
       [](AppFixture& f) {
         EXPECT_EQ(f.app->busy_sessions, (TextSet{"ses_b"}));
         // Only a report about the opened session may change its activity; ses_b's run shows in
         // the busy set alone.
         EXPECT_EQ(f.app->session_activity, SessionActivity::AssumedIdle);
       }},
      {"the opened session runs",
       [](AppFixture& f) {
         f.open("ses_a");
         // An error and a provisional message from an earlier attempt, both of which a new run has
         // to clear.
         f.app->session_error = "old";
         f.app->provisional_message_id = "p1";
       },
       {EngineUpdate::SessionRunning{"ses_a", true}},
       [](AppFixture& f) {
         EXPECT_EQ(f.app->session_activity, SessionActivity::Running);
         // Exact equality works because the App reads the fixture's fake clock, which moves only
         // when the test advances it.
         EXPECT_EQ(f.app->session_running_since, f.clock->now());
         EXPECT_FALSE(f.app->session_error);
         EXPECT_FALSE(f.app->provisional_message_id);
         // Still running: the start instant stays.
         const auto since = f.app->session_running_since;
         // Moves time on before the repeated report. If each report set the start again, the
         // instant would now be 3 seconds later and a shown running time would jump back to zero.
         f.clock->advance(std::chrono::seconds(3));
         apply_engine_events(*f.app, EngineUpdate::SessionRunning{"ses_a", true});
         EXPECT_EQ(f.app->session_running_since, since);
         apply_engine_events(*f.app, EngineUpdate::SessionRunning{"ses_a", false});
         EXPECT_EQ(f.app->session_activity, SessionActivity::IdleReported);
         EXPECT_TRUE(f.app->busy_sessions.empty());
       }},
      {"active sessions set the opened session's activity and replace the busy set",
       [](AppFixture& f) {
         f.open("ses_a");
         f.app->busy_sessions = {"ses_z"};
       },
       {EngineUpdate::ActiveSessions{{"ses_a", "ses_b"}}},
       [](AppFixture& f) {
         EXPECT_EQ(f.app->session_activity, SessionActivity::Running);
         // The set is replaced, not merged: ses_z was busy before and is not named in the update,
         // so it is gone.
         EXPECT_EQ(f.app->busy_sessions, (TextSet{"ses_a", "ses_b"}));
         apply_engine_events(*f.app, EngineUpdate::ActiveSessions{{"ses_b"}});
         // Absence from a complete list counts as a report that the session is idle, the same
         // state as after an explicit SessionRunning with false.
         EXPECT_EQ(f.app->session_activity, SessionActivity::IdleReported);
         EXPECT_EQ(f.app->busy_sessions, (TextSet{"ses_b"}));
       }},
  });
}

TEST(AppEvents, Notices) {
  const auto busy = [](AppFixture& f) {
    f.open("ses_a");
    // Covers the title cases: ses_b has one, ses_c's is empty, and ses_d is busy but not listed.
    // Being busy is the condition for a finish notification, so all four are marked.
    f.app->session_list = {{"ses_a", "Opened"}, {"ses_b", "Report"}, {"ses_c", ""}};
    f.app->busy_sessions = {"ses_a", "ses_b", "ses_c", "ses_d"};
  };
  // Returns a copy of the queue. The rows capture this lambda by reference, which holds because
  // run_rows calls them before the test body ends.
  const auto queued = [](const AppFixture& f) { return f.app->notification_queue; };
  run_rows({
      {"a busy session finished: attention and its title", busy,
       {EngineUpdate::Notice{"session.execution.succeeded", "ses_b"}},
       [&](AppFixture& f) {
         EXPECT_EQ(queued(f), (std::vector<NotificationEvent>{{"", NotificationKind::AiReplyFinished, "Report"}}));
         EXPECT_TRUE(f.app->needs_attention("ses_b"));
         // The notice itself ends the busy mark. A session that is not busy queues nothing, so a
         // repeated finish notice would not notify twice.
         EXPECT_FALSE(f.app->busy_sessions.contains("ses_b"));
         EXPECT_EQ(f.app->status_text, "Ready") << "another session's notice does not reach the status line";
       }},
      {"an empty title reads Chat AI", busy,
       {EngineUpdate::Notice{"session.execution.succeeded", "ses_c"}},
       [&](AppFixture& f) {
         EXPECT_EQ(queued(f), (std::vector<NotificationEvent>{{"", NotificationKind::AiReplyFinished, "Chat AI"}}));
       }},
      {"an unlisted session reads Chat AI", busy,
       {EngineUpdate::Notice{"session.execution.succeeded", "ses_d"}},
       [&](AppFixture& f) {
         EXPECT_EQ(queued(f), (std::vector<NotificationEvent>{{"", NotificationKind::AiReplyFinished, "Chat AI"}}));
       }},
      {"the opened session finished: notified and shown", busy,
       {EngineUpdate::Notice{"session.execution.succeeded", "ses_a"}},
       [&](AppFixture& f) {
         // The opened session gets the notification as well as the status text; for another
         // session only the notification and the attention mark appear.
         EXPECT_EQ(queued(f).size(), 1u);
         EXPECT_EQ(f.app->status_text, "session.execution.succeeded");
       }},
      {"a session that was not busy: no notification, still shown when opened",
       [](AppFixture& f) { f.open("ses_a"); },
       {EngineUpdate::Notice{"session.execution.succeeded", "ses_a"}},
       [&](AppFixture& f) {
         // Same notice, but no busy mark was set: the App had not seen the session running, so
         // there is no finish to announce. The status line does not depend on that.
         EXPECT_TRUE(queued(f).empty());
         EXPECT_FALSE(f.app->needs_attention("ses_a"));
         EXPECT_EQ(f.app->status_text, "session.execution.succeeded");
       }},
      {"a notice without a session is shown", nullptr,
       {notice("Engine restarted")},
       [](AppFixture& f) { EXPECT_EQ(f.app->status_text, "Engine restarted"); }},
      {"the same text without a session id queues nothing", busy,
       {notice("session.execution.succeeded")},
       [&](AppFixture& f) {
         // The finish text counts only together with a session id. Without one no session can be
         // matched, so the text is merely shown.
         EXPECT_TRUE(queued(f).empty());
         EXPECT_EQ(f.app->status_text, "session.execution.succeeded");
       }},
  });
}

TEST(AppEvents, ErrorUpdate) {
  run_rows({
      {"a waiting prompt becomes unknown and is saved so",
       [](AppFixture& f) {
         f.open("ses_a");
         f.app->pending_prompt_text = "hello";
         f.app->compaction_pending = true;
         // A load of ses_b is pending while ses_a is still the opened session. The error ends the
         // load, and the prompt it affects is ses_a's.
         f.app->session_load = SessionLoad::opening("ses_b");
         f.app->sessions_requested = true;
       },
       {EngineUpdate::Error{"Engine request failed: 500"}},
       [](AppFixture& f) {
         // The error does not say whether the engine took the prompt. Treating it as refused could
         // lead to sending it twice, so the text is kept and its admission marked unknown.
         EXPECT_TRUE(f.app->admission_unknown);
         EXPECT_FALSE(f.app->compaction_pending);
         EXPECT_EQ(f.app->last_send_error, "Engine request failed: 500");
         EXPECT_TRUE(f.app->session_load.is_none());
         EXPECT_FALSE(f.app->sessions_requested);
         EXPECT_EQ(f.app->status_text, "Request failed · draft retained");
         // The record is keyed by project and session, so the waiting text and its unknown state
         // can be found again after the user has moved to another session.
         const PendingPrompt& saved = f.app->pending_prompts.at({"/proj", "ses_a"});
         EXPECT_EQ(saved.text, "hello");
         EXPECT_TRUE(saved.admission_unknown);
         EXPECT_FALSE(f.app->prompt_gate()) << "the prompt gate stays closed";
         // An unknown admission no longer counts as blocking. The gate also needs
         // compaction_pending and session_load cleared, which the same error did above.
         EXPECT_TRUE(f.app->switch_gate()) << "the user can leave the session";
       }},
      {"without a waiting prompt nothing becomes unknown",
       [](AppFixture& f) { f.open("ses_a"); },
       {EngineUpdate::Error{"boom"}},
       [](AppFixture& f) {
         EXPECT_FALSE(f.app->admission_unknown);
         // No waiting text means nothing to save: an error must not leave a record for a prompt
         // that was not sent.
         EXPECT_TRUE(f.app->pending_prompts.empty());
         EXPECT_EQ(f.app->last_send_error, "boom");
       }},
  });
}

TEST(AppEvents, AdmissionsOfOtherSessions) {
  // ses_b's prompt "hello" waits (sent with one attachment) while ses_a is opened.
  const auto waiting = [](std::optional<std::string> id, std::string draft) {
    // The returned lambda keeps its own copies, as the parameters are gone by the time run_rows
    // calls it.
    return [id = std::move(id), draft = std::move(draft)](AppFixture& f) {
      f.open("ses_a");
      f.app->pending_prompts[{"/proj", "ses_b"}] = PendingPrompt{"hello", {"/proj/a.txt"}, id, false};
      // No draft argument text means no entry at all, not an entry with empty text. The rejection
      // and unknown rows start that way and expect the entry to be created.
      if (!draft.empty()) f.app->drafts["ses_b"] = draft;
      // a.txt was sent with the prompt and b.txt was attached since. An admission may remove only
      // the first.
      f.app->attachments["ses_b"] = {Attachment{"/proj/a.txt", "a.txt", std::nullopt, false},
                                     Attachment{"/proj/b.txt", "b.txt", std::nullopt, false}};
    };
  };
  // Looks the record up anew on each call and gives null once it is gone. The pointer leads into
  // the map, so it must not be kept across an update that may erase the record.
  const auto record = [](AppFixture& f) -> const PendingPrompt* {
    auto it = f.app->pending_prompts.find({"/proj", "ses_b"});
    return it == f.app->pending_prompts.end() ? nullptr : &it->second;
  };
  run_rows({
      {"a record without id takes the first report's id", waiting(std::nullopt, "hello"),
       {admission("ses_b", "p1", AdmissionState::pending)},
       [&](AppFixture& f) {
         ASSERT_TRUE(record(f));
         // A pending report may name a record that has no id yet. Later reports are then matched
         // against "p1".
         EXPECT_EQ(record(f)->prompt_id, "p1");
         EXPECT_EQ(f.app->drafts.at("ses_b"), "hello");
       }},
      {"an Admitted report never names a record", waiting(std::nullopt, "hello"),
       {admission("ses_b", "p1", AdmissionState::admitted)},
       [&](AppFixture& f) {
         ASSERT_TRUE(record(f));
         // With no id to compare, the report could belong to an earlier prompt, so the record
         // waits on unnamed and nothing is announced.
         EXPECT_FALSE(record(f)->prompt_id);
         EXPECT_TRUE(f.app->notification_queue.empty());
       }},
      {"another prompt id is ignored", waiting("p1", "hello"),
       {admission("ses_b", "p2", AdmissionState::admitted), admission("ses_b", "p2", AdmissionState::rejected)},
       [&](AppFixture& f) {
         ASSERT_TRUE(record(f));
         // Neither the admission nor the rejection of p2 may end the wait for p1, or the text
         // would be dropped or given back for the wrong prompt.
         EXPECT_EQ(record(f)->prompt_id, "p1");
         EXPECT_TRUE(f.app->notification_queue.empty());
       }},
      {"admitted: notified, the equal draft and the sent attachments go", waiting("p1", "hello"),
       {admission("ses_b", "p1", AdmissionState::admitted)},
       [&](AppFixture& f) {
         EXPECT_FALSE(record(f));
         EXPECT_EQ(f.app->notification_queue,
                   (std::vector<NotificationEvent>{{"", NotificationKind::AiMessageSent, ""}}));
         // The draft still equals the sent text, so it has served its purpose and its entry is
         // removed. A draft that differs is kept, as the next row shows.
         EXPECT_FALSE(f.app->drafts.contains("ses_b"));
         // Only attachments named in the record go: a.txt was sent, b.txt was not. The size is
         // asserted first because the next line indexes the vector.
         ASSERT_EQ(f.app->attachments.at("ses_b").size(), 1u);
         EXPECT_EQ(f.app->attachments.at("ses_b")[0].path, "/proj/b.txt");
       }},
      {"admitted after Sending of a record without id", waiting(std::nullopt, "typed since"),
       {admission("ses_b", "p1", AdmissionState::pending), admission("ses_b", "p1", AdmissionState::admitted)},
       [&](AppFixture& f) {
         // Takes two steps: the pending report gives the record the id p1, and only then does the
         // admission match it. The admission alone would be ignored, as in the unnamed row above.
         EXPECT_FALSE(record(f));
         EXPECT_EQ(f.app->drafts.at("ses_b"), "typed since") << "a different draft stays";
       }},
      {"rejected: the record goes, the text comes back into an empty draft", waiting(std::nullopt, ""),
       {admission("ses_b", "p1", AdmissionState::rejected, "refused")},
       [&](AppFixture& f) {
         // Unlike an admission, a rejection is accepted for a record without id: the record ends
         // at once and its text returns to the draft, so nothing the user wrote is lost.
         EXPECT_FALSE(record(f));
         EXPECT_EQ(f.app->drafts.at("ses_b"), "hello");
         EXPECT_TRUE(f.app->notification_queue.empty());
         EXPECT_FALSE(f.app->last_send_error) << "another session's error is not the composer's";
       }},
      {"rejected: the text goes before a draft typed since", waiting("p1", "more"),
       {admission("ses_b", "p1", AdmissionState::rejected)},
       [&](AppFixture& f) { EXPECT_EQ(f.app->drafts.at("ses_b"), "hello\n\nmore"); }},
      {"rejected: a draft still holding the text stays as it is", waiting("p1", "hello"),
       {admission("ses_b", "p1", AdmissionState::rejected)},
       [&](AppFixture& f) { EXPECT_EQ(f.app->drafts.at("ses_b"), "hello"); }},
      {"unknown: the record waits on, marked; its text is in the draft", waiting(std::nullopt, ""),
       {admission("ses_b", "p1", AdmissionState::unknown)},
       [&](AppFixture& f) {
         // The record is kept, since the engine may still have the prompt, and takes the id as it
         // would from a pending report. The text is put back in the draft as well, so the user can
         // see it.
         ASSERT_TRUE(record(f));
         EXPECT_TRUE(record(f)->admission_unknown);
         EXPECT_EQ(record(f)->prompt_id, "p1");
         EXPECT_EQ(f.app->drafts.at("ses_b"), "hello");
       }},
      {"no record: nothing", [](AppFixture& f) { f.open("ses_a"); },
       {admission("ses_b", "p1", AdmissionState::admitted)},
       [](AppFixture& f) {
         EXPECT_TRUE(f.app->pending_prompts.empty());
         EXPECT_TRUE(f.app->notification_queue.empty());
       }},
      {"the opened session's report goes to its own handling",
       [](AppFixture& f) {
         // The opened session's waiting text is in pending_prompt_text and not in the map of
         // records, so its report has to take a different path.
         f.open("ses_a");
         f.app->pending_prompt_text = "hi";
       },
       {admission("ses_a", "p7", AdmissionState::pending)},
       [](AppFixture& f) {
         EXPECT_EQ(f.app->pending_prompt_id, "p7");
         EXPECT_EQ(f.app->status_text, "Waiting for prompt admission…");
       }},
  });
}

TEST(AppEvents, CompactionAndInterrupt) {
  const auto compacting = [](AppFixture& f) {
    f.open("ses_a");
    f.app->compaction_pending = true;
    // The spaces and the line break around the command show that the draft is trimmed before it is
    // compared with "/compact".
    f.app->drafts["ses_a"] = "  /compact\n";
  };
  run_rows({
      {"the compaction request is acknowledged: the /compact draft empties", compacting,
       {EngineUpdate::CompactionRequested{"ses_a"}},
       [](AppFixture& f) {
         EXPECT_FALSE(f.app->compaction_pending);
         // The draft's entry stays and only its text is emptied; at() would throw if the entry had
         // been erased.
         EXPECT_EQ(f.app->drafts.at("ses_a"), "");
         EXPECT_EQ(f.app->status_text, "Context compaction requested · runs at the next step boundary");
       }},
      {"another draft stays",
       [compacting](AppFixture& f) {
         compacting(f);
         // Trimming does not shorten this to the bare command, so it counts as text typed by the
         // user and is left alone.
         f.app->drafts["ses_a"] = "/compact now";
       },
       {EngineUpdate::CompactionRequested{"ses_a"}},
       [](AppFixture& f) { EXPECT_EQ(f.app->drafts.at("ses_a"), "/compact now"); }},
      {"without a pending compaction nothing changes",
       [compacting](AppFixture& f) {
         compacting(f);
         // The draft still reads as the command, so the missing pending mark is the one thing that
         // makes the App ignore the acknowledgement.
         f.app->compaction_pending = false;
       },
       {EngineUpdate::CompactionRequested{"ses_a"}},
       [](AppFixture& f) {
         EXPECT_EQ(f.app->drafts.at("ses_a"), "  /compact\n");
         EXPECT_EQ(f.app->status_text, "Ready");
       }},
      {"another session's acknowledgement changes nothing", compacting,
       {EngineUpdate::CompactionRequested{"ses_b"}},
       [](AppFixture& f) { EXPECT_TRUE(f.app->compaction_pending); }},
      {"an execution stopped",
       [](AppFixture& f) {
         f.open("ses_a");
         f.app->interrupt_pending = true;
         f.app->provisional_message_id = "p1";
       },
       {EngineUpdate::InterruptResult{"ses_a", true}},
       [](AppFixture& f) {
         EXPECT_FALSE(f.app->interrupt_pending);
         // A provisional message belongs to the stopped attempt, so it goes together with the
         // pending mark.
         EXPECT_FALSE(f.app->provisional_message_id);
         EXPECT_EQ(f.app->status_text, "Execution stopped");
       }},
      {"nothing to stop",
       [](AppFixture& f) {
         f.open("ses_a");
         // The flag in the result picks the text: true means that an execution was stopped, false
         // that there was none.
         f.app->interrupt_pending = true;
       },
       {EngineUpdate::InterruptResult{"ses_a", false}},
       [](AppFixture& f) { EXPECT_EQ(f.app->status_text, "Stop: session already idle"); }},
      {"another session's interrupt result is dropped",
       [](AppFixture& f) {
         f.open("ses_a");
         f.app->interrupt_pending = true;
       },
       {EngineUpdate::InterruptResult{"ses_b", true}, EngineUpdate::PromptAdmitted{"ses_a"}},
       [](AppFixture& f) {
         // The request for ses_a is still unanswered, so its mark must stay. The PromptAdmitted
         // for ses_a that follows leaves the status line as it was, too.
         EXPECT_TRUE(f.app->interrupt_pending);
         EXPECT_EQ(f.app->status_text, "Ready");
       }},
  });
}

// ===========================================================================
// Streamed content of the opened session

// The opened session ses_a holds msg_1 ("Hello") streaming one text part.
void streaming(AppFixture& f) {
  f.open("ses_a");
  // The two updates fill different stores: the feed item creates the message with its text, the
  // projection fills live_parts. A delta extends both, so both must hold "Hello" before one is
  // applied.
  apply_engine_events(*f.app, feed("ses_a", "msg_1", "Hello"));
  apply_engine_events(*f.app, proj("ses_a", "msg_1", "Hello"));
}

std::string live_text(AppFixture& f) {
  // Expects msg_1 to have live parts, the first of them text; at() and std::get throw otherwise,
  // which fails the row.
  const auto& parts = f.app->live_parts.at("msg_1");
  return std::get<k7_engine::TextPart>(parts.front()).text;
}

TEST(AppEvents, StreamedContent) {
  run_rows({
      {"a delta that fits extends the message", streaming,
       {delta("ses_a", "msg_1", " world", 0, Kind::Text, 5, 5)},
       [](AppFixture& f) {
         ASSERT_EQ(f.app->messages.size(), 1u);
         // The trailing offsets are 5, the length of "Hello", so " world" joins on exactly and
         // gives 5 + 6 = 11 characters, in the message and in its live part.
         EXPECT_EQ(f.app->messages[0].text, "Hello world");
         EXPECT_EQ(live_text(f), "Hello world");
         EXPECT_TRUE(sent(f).empty());
         // Streamed content alone marks the session as running since now; no SessionRunning update
         // was applied in this row.
         EXPECT_EQ(f.app->session_running_since, f.clock->now());
       }},
      {"a failed delta asks once for the message and later deltas wait for its projection", streaming,
       {delta("ses_a", "msg_1", "x", 0, Kind::Text, 4, 4), delta("ses_a", "msg_1", "y", 0, Kind::Text, 5, 5)},
       [](AppFixture& f) {
         // Offset 4 lies inside the 5 characters held, so the first delta fails and asks for the
         // message. The second has the right offset, but is held back without a second request.
         EXPECT_EQ(sent(f), std::vector<std::string>{"RefreshProjection ses_a msg_1"});
         EXPECT_EQ(f.app->messages[0].text, "Hello") << "the fitting second delta waits too";
         EXPECT_TRUE(f.app->resync_messages.contains("msg_1"));
         // A complete message meanwhile applies.
         apply_engine_events(*f.app, feed("ses_a", "msg_1", "Hello there"));
         EXPECT_EQ(f.app->messages[0].text, "Hello there");
         // A complete feed message corrects the shown text but not the live parts, so the mark
         // stays until the projection arrives.
         EXPECT_TRUE(f.app->resync_messages.contains("msg_1"));
         apply_engine_events(*f.app, proj("ses_a", "msg_1", "Hello there"));
         EXPECT_FALSE(f.app->resync_messages.contains("msg_1"));
         // "Hello there" has 11 characters, so offset 11 fits, and with the mark gone deltas apply
         // again.
         apply_engine_events(*f.app, delta("ses_a", "msg_1", "!", 0, Kind::Text, 11, 11));
         EXPECT_EQ(f.app->messages[0].text, "Hello there!");
         // The first sent() call emptied the queue, so an empty result here means that none of the
         // later updates asked for the message again.
         EXPECT_TRUE(sent(f).empty());
       }},
      {"a delta for an unknown message asks for it, even in a benchmark run",
       [](AppFixture& f) {
         streaming(f);
         // Turns a benchmark run on, to show that it does not suppress the repair request.
         f.app->benchmark.emplace();
       },
       {delta("ses_a", "msg_9", "x")},
       [](AppFixture& f) {
         EXPECT_EQ(sent(f), std::vector<std::string>{"RefreshProjection ses_a msg_9"});
         EXPECT_TRUE(f.app->engine_ready);
       }},
      {"a failed delta with the command channel gone: the worker is gone",
       [](AppFixture& f) {
         streaming(f);
         // With the command channel closed the refresh request cannot be delivered. The App learns
         // of the lost worker from that failed send.
         f.worker.close_commands();
       },
       {delta("ses_a", "msg_9", "x")},
       [](AppFixture& f) {
         EXPECT_FALSE(f.app->engine_ready);
         EXPECT_EQ(f.app->last_send_error, kWorkerDisconnectedText);
         EXPECT_EQ(f.app->status_text, "Request failed · draft retained");
       }},
      {"streamed content of another session, or while a load is pending, is dropped",
       [](AppFixture& f) {
         streaming(f);
         // All three updates name the opened session and the delta would fit, so the pending load
         // of ses_b is the one reason to drop them.
         f.app->session_load = SessionLoad::opening("ses_b");
       },
       {delta("ses_a", "msg_1", " world", 0, Kind::Text, 5, 5), feed("ses_a", "msg_2"), proj("ses_a", "msg_2")},
       [](AppFixture& f) {
         EXPECT_EQ(f.app->messages.size(), 1u);
         EXPECT_EQ(f.app->messages[0].text, "Hello");
         EXPECT_FALSE(f.app->live_parts.contains("msg_2"));
         EXPECT_TRUE(sent(f).empty());
       }},
      {"feed items upsert in arrival order", streaming,
       {feed("ses_b", "msg_x"), feed("ses_a", "msg_2", "two"), feed("ses_a", "msg_1", "one")},
       [](AppFixture& f) {
         // ses_b's item is skipped, msg_2 is new and goes to the end, and msg_1 is replaced where
         // it stands, so "one" stays at index 0 although it arrived last.
         ASSERT_EQ(f.app->messages.size(), 2u);
         EXPECT_EQ(f.app->messages[0].text, "one");
         EXPECT_EQ(f.app->messages[1].text, "two");
       }},
      {"inbox of the opened session",
       [](AppFixture& f) { f.open("ses_a"); },
       {EngineUpdate::Inbox{"ses_a", {k7_engine::InboxItem{}}}, EngineUpdate::Inbox{"ses_b", {}}},
       [](AppFixture& f) { EXPECT_EQ(f.app->queued_items.size(), 1u); }},
  });
}

// The session is fixed to ses_a, the one the rows open; other fields keep their defaults, as the
// rows look at ids and counts.
k7_engine::PermissionRequest permission(std::string id) {
  k7_engine::PermissionRequest p;
  p.id = std::move(id);
  p.session_id = "ses_a";
  return p;
}

k7_question::EngineForm form(std::string id) {
  k7_question::EngineForm f;
  f.id = std::move(id);
  f.session_id = "ses_a";
  return f;
}

TEST(AppEvents, RequestsOfTheOpenedSession) {
  run_rows({
      {"a permission list without the one replied to clears the in-flight mark",
       [](AppFixture& f) {
         f.open("ses_a");
         f.app->permission_reply_in_flight = "per_1";
         f.app->permission_reply_error = "old";
       },
       {EngineUpdate::PendingPermissions{"ses_a", {permission("per_2")}}},
       [](AppFixture& f) {
         // The list no longer contains per_1, which is how the App learns that its reply was
         // taken. The old error goes with the mark.
         EXPECT_FALSE(f.app->permission_reply_in_flight);
         EXPECT_FALSE(f.app->permission_reply_error);
         EXPECT_EQ(f.app->pending_permissions.size(), 1u);
       }},
      {"a list still holding it changes neither",
       [](AppFixture& f) {
         f.open("ses_a");
         f.app->permission_reply_in_flight = "per_1";
         f.app->permission_reply_error = "old";
       },
       {EngineUpdate::PendingPermissions{"ses_a", {permission("per_1")}}},
       [](AppFixture& f) {
         // per_1 is still pending, so the reply may be on its way or have failed; clearing the
         // mark now would allow a second reply.
         EXPECT_EQ(f.app->permission_reply_in_flight, "per_1");
         EXPECT_EQ(f.app->permission_reply_error, "old");
       }},
      {"form states follow the pending forms; answers of listed forms stay",
       [](AppFixture& f) {
         f.open("ses_a");
         f.app->form_reply_in_flight = "frm_1";
         FormState answered;
         answered.error = "kept";
         // States are kept per project and session. For ses_a there is one form that will vanish
         // and one with content that will stay; ses_b's form must not be touched.
         f.app->form_states[{"/proj", "ses_a"}] = {{"frm_1", FormState{}}, {"frm_2", answered}};
         f.app->form_states[{"/proj", "ses_b"}] = {{"frm_9", FormState{}}};
       },
       {EngineUpdate::PendingForms{"ses_a", {form("frm_3"), form("frm_2")}}},
       [](AppFixture& f) {
         EXPECT_FALSE(f.app->form_reply_in_flight);
         const auto& states = f.app->form_states.at({"/proj", "ses_a"});
         // From frm_1 and frm_2 the list of frm_3 and frm_2 leaves two states: frm_1's is dropped,
         // frm_2's kept with its content, and frm_3's starts fresh.
         ASSERT_EQ(states.size(), 2u);
         EXPECT_EQ(states.at("frm_2").error, "kept");
         EXPECT_EQ(states.at("frm_3"), FormState{});
         EXPECT_EQ(f.app->form_states.at({"/proj", "ses_b"}).size(), 1u) << "other sessions keep theirs";
         EXPECT_EQ(f.app->pending_forms.size(), 2u);
       }},
      {"a first form list creates the session's entry",
       [](AppFixture& f) { f.open("ses_a"); },
       {EngineUpdate::PendingForms{"ses_a", {form("frm_1")}}},
       [](AppFixture& f) { EXPECT_EQ(f.app->form_states.at({"/proj", "ses_a"}).size(), 1u); }},
      {"agent and model of the opened session",
       [](AppFixture& f) {
         f.open("ses_a");
         f.app->settings_change_pending = true;
       },
       {EngineUpdate::SessionAgentModel{"ses_a", "build", k7_engine::ModelRef{"m1", "prov", std::nullopt}}},
       [](AppFixture& f) {
         const SessionSelection expected{"build", k7_engine::ModelRef{"m1", "prov", std::nullopt}};
         // The selection is stored twice: as the opened session's settings, and under its id for
         // when the user comes back to it.
         EXPECT_EQ(f.app->opened_session_settings, expected);
         EXPECT_EQ(f.app->session_settings.at("ses_a"), expected);
         // The engine's report is what confirms a requested change, so the mark that closes the
         // settings gate is cleared here.
         EXPECT_FALSE(f.app->settings_change_pending);
       }},
      {"agent and model of another session, even while loading",
       [](AppFixture& f) {
         f.open("ses_a");
         f.app->settings_change_pending = true;
         // Content updates are dropped while a load is pending, but a selection is kept by session
         // id and is stored in spite of it.
         f.app->session_load = SessionLoad::opening("ses_c");
       },
       {EngineUpdate::SessionAgentModel{"ses_b", "plan", std::nullopt}},
       [](AppFixture& f) {
         EXPECT_EQ(f.app->session_settings.at("ses_b").agent, "plan");
         EXPECT_FALSE(f.app->opened_session_settings);
         // The change still waiting concerns ses_a; a report about ses_b does not answer it.
         EXPECT_TRUE(f.app->settings_change_pending);
       }},
      {"context usage of the opened session; others dropped",
       [](AppFixture& f) { f.open("ses_a"); },
       {EngineUpdate::SessionSettings{"ses_b", {"proj_b", std::nullopt, std::nullopt}},
        EngineUpdate::SessionSettings{"ses_a", {"proj_a", "msg_4", std::nullopt}}},
       [](AppFixture& f) {
         ASSERT_TRUE(f.app->context_usage);
         // Both sessions send settings, and only ses_a's values may be shown as the opened
         // session's usage.
         EXPECT_EQ(f.app->context_usage->project_id, "proj_a");
         EXPECT_EQ(f.app->context_usage->revert_message_id, "msg_4");
       }},
      {"a context capture of the inspected opened session",
       [](AppFixture& f) {
         f.open("ses_a");
         // A capture is taken when the inspector is on, the session is opened and the snapshot
         // names that session. The next two rows each break one of these conditions.
         f.app->experimental.context_inspector = true;
         f.app->context_snapshot.session = "ses_a";
       },
       {EngineUpdate::ContextSnapshot{"ses_a", std::optional<std::string>(R"({"system":"x"})")}},
       [](AppFixture& f) { EXPECT_EQ(f.app->context_snapshot.captured_json, R"({"system":"x"})"); }},
      {"a capture of the opened session that is not inspected is dropped",
       [](AppFixture& f) {
         f.open("ses_a");
         f.app->experimental.context_inspector = true;
         f.app->context_snapshot.session = "ses_b";
       },
       {EngineUpdate::ContextSnapshot{"ses_a", std::optional<std::string>("{}")}},
       [](AppFixture& f) { EXPECT_TRUE(f.app->context_snapshot.empty()); }},
      {"a capture with the inspector off is dropped",
       [](AppFixture& f) {
         f.open("ses_a");
         // The session matches, but the inspector was not switched on, so the capture must be
         // ignored.
         f.app->context_snapshot.session = "ses_a";
       },
       {EngineUpdate::ContextSnapshot{"ses_a", std::optional<std::string>("{}")}},
       [](AppFixture& f) { EXPECT_TRUE(f.app->context_snapshot.empty()); }},
  });
}

// A tool part named `name` with `status` and, when given, a "toolCalls"
// metadata array naming `inner`.
k7_engine::AssistantPart tool(std::string id, std::string name, k7_engine::ToolCallStatus status,
                              std::optional<std::string> inner = std::nullopt) {
  k7_engine::ToolCall call;
  call.id = std::move(id);
  call.name = std::move(name);
  call.state.status = status;
  call.state.input = k7_json::JsonValue::object({});
  call.state.metadata = k7_json::JsonValue::object({});
  if (inner) {
    // Holds two entries: the first has only an "id" and no "tool", the second names the inner
    // tool. A reader must therefore skip entries without a tool name and must not stop at the
    // first one.
    call.state.metadata = k7_json::JsonValue::object(
        {{"toolCalls", k7_json::JsonValue::array({k7_json::JsonValue::object({{"id", k7_json::JsonValue::of_string("x")}}),
                                                  k7_json::JsonValue::object(
                                                      {{"tool", k7_json::JsonValue::of_string(*inner)}})})}});
  }
  return k7_engine::ToolPart{k7_engine::Boxed<k7_engine::ToolCall>(std::move(call))};
}

TEST(AppEvents, LeafsmithCalls) {
  using S = k7_engine::ToolCallStatus;
  // One projection of a message together with the window's focus at that moment. The steps of a
  // case run on the same state.
  struct Step {
    std::vector<k7_engine::AssistantPart> parts;
    bool focused;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    // The flags expected after the last step. They build up: a call that started in an early step
    // still counts after later ones.
    bool started_while_focused, finished, completed;
  };
  // A name matches by its beginning: "leafsmith_edit" has all nine letters, "leafsmit" only eight.
  // An error sets `finished` but not `completed`, and a call first seen completed sets both
  // without counting as started while focused.
  const std::vector<Case> cases = {
      {"a longer name beginning with leafsmith runs while focused",
       {{{tool("c1", "leafsmith_edit", S::running)}, true}}, true, false, false},
      {"the first eight letters are not enough",
       {{{tool("c1", "leafsmit", S::running), tool("c2", "leafsmit", S::completed)}, true}}, false, false, false},
      {"a task naming a leafsmith call in its metadata",
       {{{tool("c1", "task", S::completed, "leafsmith")}, false}}, false, true, true},
      {"a task naming another tool",
       {{{tool("c1", "task", S::completed, "bash")}, true}}, false, false, false},
      {"running while focused, then completed",
       {{{tool("c1", "leafsmith", S::running)}, true}, {{tool("c1", "leafsmith", S::completed)}, false}},
       true, true, true},
      {"running while not focused, then failed",
       {{{tool("c1", "leafsmith", S::streaming)}, false}, {{tool("c1", "leafsmith", S::error)}, true}},
       false, true, false},
      {"a running call seen again after focus came changes nothing",
       {{{tool("c1", "leafsmith", S::running)}, false}, {{tool("c1", "leafsmith", S::running)}, true}},
       false, false, false},
      {"text and reasoning parts are skipped",
       {{{k7_engine::TextPart{"leafsmith"}, k7_engine::ReasoningPart{"leafsmith", false}}, true}}, false, false,
       false},
  };
  for (const Case& c : cases) {
    // New for each case but shared by its steps, since the state has to remember which calls it
    // has already seen.
    LeafsmithState state;
    for (const Step& step : c.steps) {
      // Must be set before the parts are noted, because focus is judged when a call is first seen
      // running. A call first seen without focus stays uncounted even if the window has focus at
      // the next sight.
      state.window_focused = step.focused;
      note_leafsmith_calls(state, step.parts);
    }
    EXPECT_EQ(state.started_while_focused, c.started_while_focused) << c.name;
    EXPECT_EQ(state.finished, c.finished) << c.name;
    EXPECT_EQ(state.completed, c.completed) << c.name;
  }

  // Seen finished again: nothing changes after the reader reset the flags.
  LeafsmithState state;
  note_leafsmith_calls(state, {tool("c1", "leafsmith", S::completed)});
  // Plays the reader that has used the flags and cleared them. The state still knows c1, so the
  // repeated projection must not raise them again.
  state.finished = state.completed = false;
  note_leafsmith_calls(state, {tool("c1", "leafsmith", S::completed)});
  EXPECT_FALSE(state.finished);
  // The same call id noted twice takes one entry.
  EXPECT_EQ(state.seen.size(), 1u);
}

TEST(AppEvents, ProjectionItemNotesLeafsmithCalls) {
  AppFixture f;
  f.open("ses_a");
  // Focus is set by hand, as no frame runs here. The test shows that the update handler passes the
  // parts on to the call tracking and also stores them as live parts.
  f.app->leafsmith.window_focused = true;
  apply_engine_events(*f.app, EngineUpdate::ProjectionItem{
                                  "ses_a", "msg_1", {tool("c1", "leafsmith_write", k7_engine::ToolCallStatus::running)}});
  EXPECT_TRUE(f.app->leafsmith.started_while_focused);
  EXPECT_TRUE(f.app->live_parts.contains("msg_1"));
}

// ===========================================================================
// Request failures and query results

TEST(AppEvents, RequestFailureKinds) {
  // Sets many pending marks at once, so that a row shows which of them its failure kind ends. The
  // form state is there because a failed form reply writes its text into it.
  const auto busy = [](AppFixture& f) {
    f.open("ses_a");
    f.app->catalog_loading = true;
    f.app->settings_change_pending = true;
    f.app->interrupt_pending = true;
    f.app->compaction_pending = true;
    f.app->permission_reply_in_flight = "per_1";
    f.app->provisional_message_id = "p1";
    f.app->form_reply_in_flight = "frm_1";
    f.app->form_states[{"/proj", "ses_a"}] = {{"frm_1", FormState{}}};
    f.app->sessions_requested = true;
  };
  run_rows({
      {"0 catalog", busy, {failed(RequestFailureKind::Catalog, "t")},
       [](AppFixture& f) {
         EXPECT_FALSE(f.app->catalog_loading);
         EXPECT_EQ(f.app->catalog_error, "t");
         // A catalog failure ends only the catalog load; the settings change is a separate request
         // and goes on waiting.
         EXPECT_TRUE(f.app->settings_change_pending);
       }},
      {"1 agent or model", busy, {failed(RequestFailureKind::Selection, "t", "ses_a")},
       [](AppFixture& f) {
         EXPECT_FALSE(f.app->settings_change_pending);
         EXPECT_EQ(f.app->settings_error, "t");
       }},
      {"2 interrupt", busy, {failed(RequestFailureKind::Interrupt, "t", "ses_a")},
       [](AppFixture& f) {
         EXPECT_FALSE(f.app->interrupt_pending);
         EXPECT_EQ(f.app->interrupt_error, "t");
       }},
      {"3 compaction", busy, {failed(RequestFailureKind::Compaction, "t", "ses_a")},
       [](AppFixture& f) {
         EXPECT_FALSE(f.app->compaction_pending);
         // This kind reports in two places, the session's error and the status line. The
         // interrupt, by contrast, has an error field of its own.
         EXPECT_EQ(f.app->session_error, "t");
         EXPECT_EQ(f.app->status_text, "Compaction request failed · draft retained");
       }},
      {"4 permission reply", busy, {failed(RequestFailureKind::PermissionReply, "t", "ses_a")},
       [](AppFixture& f) {
         EXPECT_FALSE(f.app->permission_reply_in_flight);
         EXPECT_EQ(f.app->permission_reply_error, "t");
       }},
      {"5 execution failed", busy, {failed(RequestFailureKind::EngineError, "t", "ses_a")},
       [](AppFixture& f) {
         EXPECT_FALSE(f.app->provisional_message_id);
         EXPECT_EQ(f.app->session_error, "t");
         // The text of a failed execution goes to the session's error, and the status line is left
         // as it was.
         EXPECT_EQ(f.app->status_text, "Ready");
       }},
      {"6 form reply: the form's state shows the text", busy, {failed(RequestFailureKind::FormReply, "t", "ses_a")},
       [](AppFixture& f) {
         EXPECT_FALSE(f.app->form_reply_in_flight);
         // The failure names the session but no form. The form is the one in form_reply_in_flight,
         // so that id has to be used before the mark is cleared.
         EXPECT_EQ(f.app->form_states.at({"/proj", "ses_a"}).at("frm_1").error, "t");
       }},
      {"6 form reply for a form without state: dropped",
       [busy](AppFixture& f) {
         busy(f);
         f.app->form_states.clear();
       },
       {failed(RequestFailureKind::FormReply, "t", "ses_a")},
       [](AppFixture& f) {
         EXPECT_FALSE(f.app->form_reply_in_flight);
         // No state is created just to hold the error, since the form may already be gone from the
         // pending list. The mark is still cleared, so replies are possible again.
         EXPECT_TRUE(f.app->form_states.empty());
       }},
      {"7 project switch after the switch was confirmed", busy, {failed(RequestFailureKind::ProjectSwitch, "t")},
       [](AppFixture& f) {
         EXPECT_FALSE(f.app->sessions_requested);
         EXPECT_FALSE(f.app->catalog_loading);
         EXPECT_EQ(f.app->folder_error, "t");
         // switching_project is not set in this row, so the directory has already changed and only
         // loading its data failed. Hence the text differs from that of a switch which did not
         // happen.
         EXPECT_EQ(f.app->status_text, "Project selected · loading failed; refresh project data");
       }},
      {"8 queued message", busy, {failed(RequestFailureKind::QueuedMessage, "t", "ses_a")},
       [](AppFixture& f) { EXPECT_EQ(f.app->queue_error, "t"); }},
      {"a failure of a session that is not opened changes nothing", busy,
       {failed(RequestFailureKind::Interrupt, "t", "ses_b"), failed(RequestFailureKind::PermissionReply, "t", "ses_b"),
        failed(RequestFailureKind::FormReply, "t", "ses_b"), failed(RequestFailureKind::Compaction, "t", "ses_b")},
       [](AppFixture& f) {
         // Each mark waits for an answer about ses_a. Clearing one on ses_b's failure would reopen
         // a gate while the real request is still under way.
         EXPECT_TRUE(f.app->interrupt_pending);
         EXPECT_EQ(f.app->permission_reply_in_flight, "per_1");
         EXPECT_EQ(f.app->form_reply_in_flight, "frm_1");
         EXPECT_TRUE(f.app->compaction_pending);
         EXPECT_FALSE(f.app->interrupt_error);
         EXPECT_EQ(f.app->status_text, "Ready");
       }},
      {"a failure naming a session while none is opened is dropped", nullptr,
       {failed(RequestFailureKind::QueuedMessage, "t", "ses_a")},
       [](AppFixture& f) { EXPECT_FALSE(f.app->queue_error); }},
  });
}

TEST(AppEvents, CatalogStatsUsage) {
  k7_engine::ModelCatalog catalog;
  // Built once and copied into the update; one agent, one model and a default are enough to see
  // each part arrive.
  catalog.agents.push_back(k7_engine::AgentInfo{"build", "Build", std::nullopt});
  catalog.models.push_back(k7_engine::ModelInfo{});
  catalog.default_model = k7_engine::ModelRef{"m1", "prov", std::nullopt};
  run_rows({
      {"the catalog",
       [](AppFixture& f) {
         f.app->catalog_loading = true;
         f.app->catalog_error = "old";
         f.app->default_model = k7_engine::ModelRef{"old", "prov", std::nullopt};
       },
       {EngineUpdate::Catalog{catalog}},
       [](AppFixture& f) {
         EXPECT_EQ(f.app->agents.size(), 1u);
         EXPECT_EQ(f.app->models.size(), 1u);
         EXPECT_EQ(f.app->default_model->id, "m1");
         EXPECT_FALSE(f.app->catalog_loading);
         // A catalog that arrives replaces the lists and the default model, and also removes the
         // error of an earlier attempt.
         EXPECT_FALSE(f.app->catalog_error);
       }},
      {"a catalog without a default model clears the old one",
       [](AppFixture& f) { f.app->default_model = k7_engine::ModelRef{"old", "prov", std::nullopt}; },
       {EngineUpdate::Catalog{k7_engine::ModelCatalog{}}},
       [](AppFixture& f) { EXPECT_FALSE(f.app->default_model); }},
      {"statistics of the requested key end the load",
       [](AppFixture& f) {
         // The key of the request whose answer is awaited; an answer ends the load only if it
         // carries the same key.
         f.app->stats_request = "/proj";
         f.app->stats_loading = true;
       },
       {EngineUpdate::Stats{"/proj", k7_engine::StatsSummary{}}},
       [](AppFixture& f) {
         EXPECT_FALSE(f.app->stats_loading);
         ASSERT_TRUE(f.app->stats);
         EXPECT_EQ(f.app->stats->first, "/proj");
       }},
      {"an older key replaces the statistics but the load goes on",
       [](AppFixture& f) {
         f.app->stats_request = "/proj";
         f.app->stats_loading = true;
       },
       {EngineUpdate::Stats{"/old", std::unexpected(std::string("gone"))}},
       [](AppFixture& f) {
         // The answer for "/old" is stored with its key, but the request for "/proj" is still
         // open, so the load must go on.
         EXPECT_TRUE(f.app->stats_loading);
         ASSERT_TRUE(f.app->stats);
         EXPECT_EQ(f.app->stats->first, "/old");
         // A failed answer is stored like a good one, with the error in place of the summary, so
         // the page can show it.
         EXPECT_EQ(f.app->stats->second.error(), "gone");
       }},
      {"usage goes to the usage page with its period",
       [](AppFixture& f) { f.app->usage.in_flight = k7_usage::PeriodKey(30); },
       {EngineUpdate::Usage{30u, k7_engine::SessionStats{}}},
       [](AppFixture& f) {
         EXPECT_FALSE(f.app->usage.in_flight);
         // Asserted, as the next line follows the pointer; entry() gives null for a period without
         // an answer, as the next row shows.
         ASSERT_NE(f.app->usage.entry(30), nullptr);
         EXPECT_TRUE(f.app->usage.entry(30)->result.has_value());
       }},
      {"a usage answer dropped during a project switch frees its period",
       [](AppFixture& f) {
         f.app->switching_project = "/next";
         f.app->usage.in_flight = k7_usage::PeriodKey(30);
       },
       {EngineUpdate::Usage{30u, k7_engine::SessionStats{}}},
       [](AppFixture& f) {
         // The switch filter drops the numbers, but the in-flight mark has to be cleared all the
         // same. Otherwise period 30 would count as requested for good, with no answer to come.
         EXPECT_FALSE(f.app->usage.in_flight);
         EXPECT_EQ(f.app->usage.entry(30), nullptr);
       }},
  });
}

// Sets only the path. The display name checked later is derived from it when the answer is cached.
std::vector<k7_engine::FindEntry> rows_named(std::string path) {
  k7_engine::FindEntry e;
  e.path = std::move(path);
  return {e};
}

TEST(AppEvents, FindResultsAndMentionSearch) {
  AppFixture f;
  MentionSearch& mention = f.app->mention_search;
  // An answer is taken only for a query and directory registered as in flight, so all 33 are
  // entered first.
  for (int i = 0; i < 33; ++i) mention.in_flight.insert({"q" + std::to_string(i), "/proj"});
  for (int i = 0; i < 33; ++i) {
    apply_engine_events(*f.app, EngineUpdate::FindResults{"/proj", "q" + std::to_string(i),
                                                          rows_named("f" + std::to_string(i))});
  }
  // The cache holds 32 answers. The 33 answers are q0 to q32, so storing q32 pushes out q0 and
  // leaves q1 at the front.
  ASSERT_EQ(mention.cache.size(), 32u);
  EXPECT_EQ(mention.cache.front().query, "q1") << "the 33rd answer pushed the oldest out";
  EXPECT_EQ(mention.cache.back().query, "q32");
  EXPECT_EQ(mention.cache.back().rows[0].name, "f32");
  EXPECT_TRUE(mention.in_flight.empty());

  // Not in flight (sent before a switch, or answered already): dropped.
  apply_engine_events(*f.app, EngineUpdate::FindResults{"/proj", "q32", rows_named("again")});
  apply_engine_events(*f.app, EngineUpdate::FindResults{"/proj", "other", rows_named("x")});
  // q32 was taken out of the in-flight set by its first answer and "other" was not in it, so
  // neither adds an entry nor replaces the rows already held.
  EXPECT_EQ(mention.cache.size(), 32u);
  EXPECT_EQ(mention.cache.back().rows[0].name, "f32");

  // Failures: remembered only for a request in flight; the text is not kept.
  mention.in_flight.insert({"bad", "/proj"});
  apply_engine_events(*f.app, EngineUpdate::FindResults{"/proj", "stray", std::unexpected(std::string("e1"))});
  // "stray" was not asked for, so its failure is not remembered and cannot pass for a failure of
  // the current query.
  EXPECT_FALSE(mention.failed);
  apply_engine_events(*f.app, EngineUpdate::FindResults{"/proj", "bad", std::unexpected(std::string("e2"))});
  // Keeps the query and its directory, enough to know which request failed; the error text "e2" is
  // not part of it.
  EXPECT_EQ(mention.failed, (std::pair<std::string, std::string>{"bad", "/proj"}));
  EXPECT_TRUE(mention.in_flight.empty());

  // The project search takes a copy when the answer is its current request.
  f.app->search.pending_find = k7_search::FindQuery{"/proj", "readme"};
  // One answer serves two readers: the mention search needs this in-flight entry, the project
  // search its own pending_find. Both are set, so both must receive the rows.
  mention.in_flight.insert({"readme", "/proj"});
  apply_engine_events(*f.app, EngineUpdate::FindResults{"/proj", "readme", rows_named("README.md")});
  ASSERT_TRUE(f.app->search.shown_files("/proj"));
  ASSERT_EQ(f.app->search.shown_files("/proj")->size(), 1u);
  EXPECT_EQ(f.app->search.shown_files("/proj")->front().path, "README.md");
  EXPECT_EQ(mention.cache.back().query, "readme");

  apply_engine_events(*f.app, EngineUpdate::FindResults{"/other", "readme", rows_named("elsewhere")});
  // The query text matches but the directory does not. The result shown for "/proj" must stay, or
  // files of another project would be listed.
  EXPECT_EQ(f.app->search.found_files->directory, "/proj") << "another location is not the search's request";

  // Clears the cached answers and the remembered failure together, so neither can be applied to
  // later queries.
  mention.reset();
  EXPECT_TRUE(mention.cache.empty());
  EXPECT_FALSE(mention.failed);
}

TEST(AppEvents, SearchIntegrationsConnections) {
  k7_engine::SearchQuery query{"needle", "*.cpp", true, false};
  k7_engine::GrepResult grep;
  grep.matches.push_back(k7_engine::GrepMatch{});
  run_rows({
      {"search results of the current search are kept",
       [query](AppFixture& f) {
         // The awaited search is built from the directory and all four fields of the query, which
         // the answer brings back; an answer is kept when they agree.
         f.app->search.pending_grep = k7_search::GrepQuery{"/proj", query.pattern, query.include, query.literal,
                                                           query.case_sensitive};
       },
       {EngineUpdate::SearchResults{"/proj", query, grep}},
       [](AppFixture& f) {
         ASSERT_TRUE(f.app->search.grep_results);
         // value() throws if the outcome is an error, so this also checks that the search
         // succeeded.
         EXPECT_EQ(f.app->search.grep_results->outcome.value().matches.size(), 1u);
       }},
      {"search results of another search are not",
       [query](AppFixture& f) {
         // Same awaited search as above; the answer differs in its pattern alone, "other" instead
         // of "needle", and that is enough to refuse it.
         f.app->search.pending_grep = k7_search::GrepQuery{"/proj", query.pattern, query.include, query.literal,
                                                           query.case_sensitive};
       },
       {EngineUpdate::SearchResults{"/proj", k7_engine::SearchQuery{"other", "*.cpp", true, false}, grep}},
       [](AppFixture& f) { EXPECT_FALSE(f.app->search.grep_results); }},
      {"search results of another directory are not",
       [query](AppFixture& f) {
         // Here the whole query agrees and only the directory differs, as with an answer that
         // arrives from another project.
         f.app->search.pending_grep = k7_search::GrepQuery{"/proj", query.pattern, query.include, query.literal,
                                                           query.case_sensitive};
       },
       {EngineUpdate::SearchResults{"/other", query, grep}},
       [](AppFixture& f) { EXPECT_FALSE(f.app->search.grep_results); }},
      {"the provider list", nullptr,
       {EngineUpdate::Integrations{std::vector<k7_engine::Integration>(2)}},
       [](AppFixture& f) {
         // The state's kind changes to Loaded together with the list, so a list that is loaded but
         // empty can be told from one not loaded yet.
         EXPECT_EQ(f.app->providers.providers.kind, k7_providers::ProviderListState::Kind::Loaded);
         EXPECT_EQ(f.app->providers.providers.list.size(), 2u);
       }},
      {"a credential result clears the pending mark and keeps the error",
       [](AppFixture& f) { f.app->providers.pending = {"anthropic", "openai"}; },
       {EngineUpdate::ConnectionResult{"anthropic", "bad key"}},
       [](AppFixture& f) {
         // Only the provider named in the result is released; openai still waits for its own.
         EXPECT_EQ(f.app->providers.pending, (std::set<std::string, std::less<>>{"openai"}));
         EXPECT_EQ(f.app->providers.errors.at("anthropic"), "bad key");
         // A result without an error means success and has to remove the earlier "bad key",
         // although no pending mark for the provider is left by now.
         apply_engine_events(*f.app, EngineUpdate::ConnectionResult{"anthropic", std::nullopt});
         EXPECT_FALSE(f.app->providers.errors.contains("anthropic"));
       }},
  });
}

}  // namespace
}  // namespace k7_app
