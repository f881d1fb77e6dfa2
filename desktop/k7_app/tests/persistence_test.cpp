// Project and session state: workspace snapshot and restore, touched
// sessions, a project switch with and without a store, the pending prompt
// swap between sessions, the draft restore after a refused prompt, and the
// end-of-frame debounce.
#include <thread>
#include <variant>

#include <gtest/gtest.h>

#include "desktop/k7_app/layout.hpp"
#include "desktop/k7_app/tests/app_fixture.hpp"

namespace k7_app {
namespace {

using namespace testing_support;
using k7_engine::EngineCommand;

k7_state::ProjectWorkspace workspace(std::vector<std::string> tabs, std::optional<std::string> selected,
                                     std::vector<std::pair<std::string, std::string>> drafts = {}) {
  k7_state::ProjectWorkspace ws;
  ws.tabs = std::move(tabs);
  ws.selected = std::move(selected);
  for (auto& [k, v] : drafts) ws.drafts[k] = v;
  return ws;
}

// Only a zero-length draft is dropped: of " ", "" and "text", two survive, since a single space
// still counts as typed. Tabs keep their given order, with ses_c before ses_a, and are not sorted.
TEST(AppPersistence, SnapshotKeepsBlankDraftsAndDropsEmptyOnes) {
  Harness h;
  App& app = *h.app;
  app.drafts["ses_a"] = " ";
  app.drafts["ses_b"] = "";
  app.drafts["ses_c"] = "text";
  app.open_sessions.restore({"ses_c", "ses_a"}, std::string("ses_a"));
  app.opened_session = "ses_a";
  k7_state::ScrollMap scroll;
  scroll["ses_a"] = {std::pair<std::string, float>{"msg_1", -3.5f}, 12.0f, false};
  app.scroll_positions = scroll;

  k7_state::ProjectWorkspace ws = app.workspace_snapshot();
  EXPECT_EQ(ws.drafts.size(), 2u);
  EXPECT_EQ(ws.drafts.at("ses_a"), " ");
  EXPECT_EQ(ws.drafts.at("ses_c"), "text");
  EXPECT_EQ(ws.tabs, (std::vector<std::string>{"ses_c", "ses_a"}));
  EXPECT_EQ(ws.selected, "ses_a");
  EXPECT_EQ(ws.scroll, scroll);
  // A selection restored but not opened yet wins.
  app.restore_selection = "ses_c";
  EXPECT_EQ(app.workspace_snapshot().selected, "ses_c");
}

TEST(AppPersistence, RestoreFillsTabsSelectionScrollAndKeepsTouchedDrafts) {
  Harness h;
  App& app = *h.app;
  // A failed read arrives as the unexpected value; the app keeps its message and raises the failed
  // flag, which the later good restore has to clear.
  app.restore_project_sessions(std::unexpected(std::string("Invalid client state data. Original file retained.")));
  EXPECT_TRUE(app.client_state_failed);
  EXPECT_EQ(app.client_state_error, "Invalid client state data. Original file retained.");
  app.drafts["ses_a"] = "typed while failed";
  // Marking records the session as touched even while the state is failed. That record is what
  // lets the retry below tell newly typed text from text it may replace.
  app.mark_client_state_dirty("ses_a");
  EXPECT_TRUE(app.touched_sessions.contains("ses_a"));

  k7_state::ProjectWorkspace ws = workspace({"ses_a", "ses_b"}, "ses_b", {{"ses_a", "old"}, {"ses_b", "saved"}});
  ws.scroll["ses_b"] = {std::pair<std::string, float>{"msg_9", 4.0f}, 80.0f, true};
  app.restore_project_sessions(ws);
  EXPECT_FALSE(app.client_state_failed);
  EXPECT_FALSE(app.client_state_error);
  EXPECT_TRUE(app.touched_sessions.empty());
  // ses_a was touched, so its typed text beats the saved "old"; ses_b was not, so it takes
  // "saved". The touched set is emptied once this merge is done.
  EXPECT_EQ(app.drafts.at("ses_a"), "typed while failed");
  EXPECT_EQ(app.drafts.at("ses_b"), "saved");
  EXPECT_EQ(app.open_sessions.ids(), (std::vector<std::string>{"ses_a", "ses_b"}));
  EXPECT_EQ(app.restore_selection, "ses_b");
  EXPECT_EQ(app.scroll_positions.at("ses_b").offset, 80.0f);
  // The saved position must reach the timeline view too, not just the app's map, or the view would
  // know neither the anchor message nor whether to follow the bottom.
  ASSERT_TRUE(app.timeline_view.follow_bottom("ses_b"));
  EXPECT_TRUE(app.timeline_view.follow_bottom("ses_b")->follow);
  EXPECT_EQ(app.timeline_view.scroll_anchor("ses_b"), (std::pair<std::string, float>{"msg_9", 4.0f}));
}

// With a session already open, the saved tabs and selection are ignored so that a late restore
// can't move the user elsewhere. Drafts are still merged, because they would otherwise be lost.
TEST(AppPersistence, RetryWhileASessionIsOpenMergesDraftsOnly) {
  Harness h;
  App& app = *h.app;
  app.opened_session = "ses_x";
  app.open_sessions.open("ses_x");
  app.restore_project_sessions(workspace({"ses_a"}, "ses_a", {{"ses_a", "draft"}}));
  EXPECT_EQ(app.open_sessions.ids(), std::vector<std::string>{"ses_x"});
  EXPECT_FALSE(app.restore_selection);
  EXPECT_EQ(app.drafts.at("ses_a"), "draft");
}

TEST(AppPersistence, SwitchWithoutAStoreKeepsWorkspacesInMemory) {
  Harness h("/one");
  App& app = *h.app;
  app.drafts["ses_a"] = "first project's draft";
  app.open_sessions.open("ses_a");
  app.opened_session = "ses_a";
  app.session_loaded = true;
  app.pending_prompt_text = "waiting";
  app.agents.push_back({});

  app.apply_project_switched("/two");  // not in flight: ignored
  EXPECT_EQ(app.project_directory, "/one");

  // A switch is applied only while one is in flight, so switching_project has to be set before the
  // call; applying it clears the field again.
  app.switching_project = "/two";
  app.apply_project_switched("/two");
  EXPECT_EQ(app.project_directory, "/two");
  EXPECT_FALSE(app.switching_project);
  EXPECT_FALSE(app.opened_session);
  EXPECT_TRUE(app.drafts.empty());
  EXPECT_TRUE(app.open_sessions.empty());
  EXPECT_FALSE(app.pending_prompt_text);
  EXPECT_FALSE(app.session_loaded);
  EXPECT_TRUE(app.agents.empty());
  EXPECT_TRUE(app.sessions_requested);
  EXPECT_TRUE(app.catalog_loading);
  EXPECT_EQ(app.status_text, "Loading project sessions…");
  // The first project's prompt is kept for its session.
  EXPECT_EQ(app.pending_prompts.at(SessionKey{"/one", "ses_a"}).text, "waiting");

  // Switching back reads the first project from memory. Its session returns as restore_selection,
  // not as opened_session, because it still has to be opened. Pending prompts are keyed by project
  // and session together, so equal session ids in two projects stay apart.
  app.switching_project = "/one";
  app.apply_project_switched("/one");
  EXPECT_EQ(app.drafts.at("ses_a"), "first project's draft");
  EXPECT_EQ(app.open_sessions.ids(), std::vector<std::string>{"ses_a"});
  EXPECT_EQ(app.restore_selection, "ses_a");
  EXPECT_TRUE(app.memory_workspaces.contains("/two"));
}

// The inner block matters: the harness must be destroyed before the file is read. The draft "two"
// is written without marking anything dirty or running a frame, so it can reach the file only
// through the save at teardown.
TEST(AppPersistence, SwitchWithAStoreSavesBothProjects) {
  const fs::path dir = scratch_dir();
  {
    Harness h("/one");
    h.load_state(dir / "client-state.json");
    App& app = *h.app;
    app.drafts["ses_a"] = "one";
    app.switching_project = "/two";
    app.apply_project_switched("/two");
    // With a store, the switch itself hands the old project over for saving, so nothing stays
    // dirty and no copy is kept in memory_workspaces.
    EXPECT_FALSE(app.dirty_since);
    EXPECT_TRUE(app.memory_workspaces.empty());
    app.drafts["ses_b"] = "two";
  }
  auto saved = k7_state::read_client_state_file(dir / "client-state.json");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->projects.at("/one").drafts.at("ses_a"), "one");
  EXPECT_EQ(saved->projects.at("/two").drafts.at("ses_b"), "two");
  // Recent projects are listed newest first.
  EXPECT_EQ(saved->recent_projects, (std::vector<std::string>{"/two", "/one"}));
}

TEST(AppPersistence, PendingPromptFollowsItsSessionAcrossOpens) {
  Harness h;
  App& app = *h.app;
  app.session_list = {{"ses_a", "A"}, {"ses_b", "B"}};
  app.open_session("ses_a");
  // Ends the opening by hand, since a load still in progress would count against the next switch.
  app.session_load = SessionLoad::none();
  app.session_loaded = true;
  app.pending_prompt_text = "to a";
  app.pending_prompt_paths = {"/f"};
  app.pending_prompt_id = "prm_1";
  app.admission_unknown = true;  // so the switch gate is open

  app.open_session("ses_b");
  EXPECT_EQ(app.opened_session, "ses_b");
  // The prompt fields belong to the opened session. Opening ses_b moves the values of ses_a out of
  // them, and ses_b, which has no record, starts with them cleared.
  EXPECT_FALSE(app.pending_prompt_text);
  EXPECT_FALSE(app.admission_unknown);
  app.session_load = SessionLoad::none();

  app.open_session("ses_a");
  EXPECT_EQ(app.pending_prompt_text, "to a");
  EXPECT_EQ(app.pending_prompt_paths, std::vector<std::string>{"/f"});
  EXPECT_EQ(app.pending_prompt_id, "prm_1");
  EXPECT_TRUE(app.admission_unknown);
  EXPECT_EQ(app.status_text, "Loading history…");
  EXPECT_TRUE(app.session_load.is_opening("ses_a"));
  // Reopening ses_a neither adds a second tab nor changes the order, though it does send a second
  // OpenSession for it.
  EXPECT_EQ(app.open_sessions.ids(), (std::vector<std::string>{"ses_a", "ses_b"}));
  std::vector<std::string> sent;
  // std::get throws on any other alternative, so this loop also proves that nothing but
  // OpenSession was sent.
  for (auto& c : h.worker.take_commands()) sent.emplace_back(std::get<EngineCommand::OpenSession>(c).session_id);
  EXPECT_EQ(sent, (std::vector<std::string>{"ses_a", "ses_b", "ses_a"}));
}

// Puts the text of a refused prompt back without losing what was typed since. A missing, empty or
// blank draft is replaced, an equal one is not doubled, and any other is kept below the sent text
// after a blank line: "typed meanwhile" becomes "sent\n\ntyped meanwhile".
TEST(AppPersistence, RestorePendingDraftTable) {
  struct Row {
    std::optional<std::string> draft;
    std::optional<std::string> after;
  };
  const std::vector<Row> rows = {
      {std::nullopt, "sent"},
      {"", "sent"},
      {"  ", "sent"},
      {"sent", "sent"},
      {"typed meanwhile", "sent\n\ntyped meanwhile"},
  };
  for (const Row& row : rows) {
    Harness h;
    App& app = *h.app;
    app.pending_prompt_text = "sent";
    if (row.draft) app.drafts["ses_a"] = *row.draft;
    app.restore_pending_draft("ses_a");
    EXPECT_EQ(app.drafts.at("ses_a"), *row.after) << row.draft.value_or("(none)");
  }
  // Without a pending text the session's saved record gives it.
  Harness h;
  h.app->pending_prompts[SessionKey{"/proj", "ses_b"}] = PendingPrompt{"kept", {}, std::nullopt, false};
  h.app->restore_pending_draft("ses_b");
  EXPECT_EQ(h.app->drafts.at("ses_b"), "kept");
  // ses_c has neither a saved record nor text of its own to restore, so no empty draft entry may
  // appear for it.
  h.app->restore_pending_draft("ses_c");
  EXPECT_FALSE(h.app->drafts.contains("ses_c"));
}

TEST(AppPersistence, ConfirmAdmittedDropsTheSentDraftAndAttachments) {
  Harness h;
  App& app = *h.app;
  app.opened_session = "ses_a";
  app.drafts["ses_a"] = "sent";
  app.attachments["ses_a"] = {Attachment{"/a", "a"}, Attachment{"/b", "b"}};
  app.pending_prompt_text = "sent";
  app.pending_prompt_paths = {"/a"};
  app.pending_prompt_id = "prm_1";
  // Stores the prompt under its session as well, so that confirming has a saved record to remove
  // and not just the live fields.
  app.save_pending_prompt();
  app.confirm_prompt_admitted("ses_a");
  EXPECT_FALSE(app.drafts.contains("ses_a"));
  // Only paths that went out with the prompt are removed: "/a" was sent, while "/b" stays attached
  // for the next one.
  ASSERT_EQ(app.attachments.at("ses_a").size(), 1u);
  EXPECT_EQ(app.attachments.at("ses_a")[0].path, "/b");
  EXPECT_FALSE(app.pending_prompt_text);
  EXPECT_FALSE(app.pending_prompt_id);
  EXPECT_TRUE(app.pending_prompts.empty());
  // Removing the last attachment erases the session's map entry instead of leaving an empty list
  // behind.
  app.remove_sent_attachments("ses_a", {"/b"});
  EXPECT_FALSE(app.attachments.contains("ses_a"));
}

TEST(AppPersistence, DirtyMarkingNeedsAStoreAndNoBenchmark) {
  const fs::path dir = scratch_dir();
  Harness h;
  h.app->mark_dirty_if_clean();
  EXPECT_FALSE(h.app->dirty_since);  // no store: nothing to save
  h.load_state(dir / "client-state.json");
  h.app->mark_dirty_if_clean();
  ASSERT_TRUE(h.app->dirty_since);
  const Instant first = *h.app->dirty_since;
  h.clock->advance(std::chrono::seconds(1));
  h.app->mark_dirty_if_clean();
  // A second mark one second later keeps the first time. The wait before saving is counted from
  // dirty_since, so repeated marks through this call can't push the save back.
  EXPECT_EQ(*h.app->dirty_since, first);
}

TEST(AppPersistence, StashStoresWhatTheViewKnows) {
  const fs::path dir = scratch_dir();
  Harness h;
  h.load_state(dir / "client-state.json");
  App& app = *h.app;
  app.opened_session = "ses_a";
  app.stash_view_state();  // the view knows nothing of it
  EXPECT_FALSE(app.scroll_positions.contains("ses_a"));
  app.timeline_view.restore_scroll_to_end("ses_a", 30.0f, true);
  app.stash_view_state();
  EXPECT_EQ(app.scroll_positions.at("ses_a").offset, 30.0f);
  EXPECT_TRUE(app.scroll_positions.at("ses_a").follow_bottom);
  EXPECT_TRUE(app.dirty_since);
  // Cleared by hand to show that stashing an unchanged position does not mark the state dirty
  // again; otherwise an idle view would keep causing saves.
  app.dirty_since.reset();
  app.stash_view_state();  // unchanged: stays clean
  EXPECT_FALSE(app.dirty_since);
  // While history is loading, the view's position is not taken over: the stored offset stays at 30
  // although the view now says 90.
  app.history_loading = true;
  app.timeline_view.restore_scroll_to_end("ses_a", 90.0f, false);
  app.stash_view_state();
  EXPECT_EQ(app.scroll_positions.at("ses_a").offset, 30.0f);
}

// --- the end of a frame: save results and the debounce -----------------------

TEST(AppPersistence, DebounceStoresAfter400msAndRepaintsMeanwhile) {
  const fs::path dir = scratch_dir();
  Harness h;
  h.load_state(dir / "client-state.json");
  App& app = *h.app;
  k7_gui::GuiContext& ctx = h.driver.gui();
  app.drafts["ses_a"] = "debounced";
  app.mark_client_state_dirty("ses_a");
  // Taken after marking, so that only the repaint requested by end_of_frame is counted.
  const std::size_t pending = ctx.repaint()->pending();
  h.clock->advance(std::chrono::milliseconds(399));
  end_of_frame(app, ctx);
  EXPECT_TRUE(app.dirty_since);
  EXPECT_EQ(ctx.repaint()->pending(), pending + 1);  // asked again later
  EXPECT_FALSE(fs::exists(dir / "client-state.json"));

  h.clock->advance(std::chrono::milliseconds(1));
  // One more millisecond makes 400, and the limit is inclusive. dirty_since clears as soon as the
  // save is handed over, before the file must exist, hence the wait below of up to 500 × 10 ms in
  // real time, which the test clock does not drive.
  end_of_frame(app, ctx);
  EXPECT_FALSE(app.dirty_since);
  // The writer's outcome arrives on the next frames.
  for (int i = 0; i < 500 && !fs::exists(dir / "client-state.json"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  auto saved = k7_state::read_client_state_file(dir / "client-state.json");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->projects.at("/proj").drafts.at("ses_a"), "debounced");
  // Plants an old notice that a successful save has to clear. end_of_frame collects the writer's
  // result, so it must be called inside the loop; sleeping alone would never clear it.
  app.client_state_notice = "stale";
  for (int i = 0; i < 500 && app.client_state_notice; ++i) {
    end_of_frame(app, ctx);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(app.client_state_notice);
}

TEST(AppPersistence, DebounceNeverStoresOverAnUnreadableFile) {
  const fs::path dir = scratch_dir();
  write_file(dir / "client-state.json", "not json");
  Harness h;
  h.load_state(dir / "client-state.json");
  App& app = *h.app;
  ASSERT_TRUE(app.client_state_failed);
  app.open_session("ses_a");  // marks dirty
  ASSERT_TRUE(app.dirty_since);
  k7_gui::GuiContext& ctx = h.driver.gui();
  const std::size_t pending = ctx.repaint()->pending();
  // Five seconds is far beyond the 400 ms debounce, so only the failed state holds the save back.
  // The state stays dirty, and no repaint is requested, since waiting longer would not help.
  h.clock->advance(std::chrono::seconds(5));
  end_of_frame(app, ctx);
  EXPECT_TRUE(app.dirty_since);
  EXPECT_EQ(ctx.repaint()->pending(), pending);  // nothing can be saved: no repaint
  // Destroying the app is another point where state gets saved, so the file is compared only
  // afterwards: its unreadable content must survive that step as well.
  h.app.reset();
  EXPECT_EQ(read_file(dir / "client-state.json"), "not json");
}

TEST(AppPersistence, BenchmarkFramesKeepNoBookkeeping) {
  Harness h;
  // The view does hold a position for the open session, so an empty scroll map shows that the
  // benchmark skipped the stash, not that there was nothing to store.
  h.app->benchmark.emplace();
  h.app->opened_session = "ses_a";
  h.app->timeline_view.restore_scroll_to_end("ses_a", 30.0f, true);
  end_of_frame(*h.app, h.driver.gui());
  EXPECT_TRUE(h.app->scroll_positions.empty());
}

}  // namespace
}  // namespace k7_app
