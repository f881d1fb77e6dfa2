// The updater inside the whole frame (app_layout): "Check for updates…"
// from the settings and both menus, the header's "Update", the restart
// path with its marker, a marker that cannot be written, and what counts
// as a running chat.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "desktop/k7_app/app.hpp"
#include "desktop/k7_app/header.hpp"
#include "desktop/k7_app/layout.hpp"
#include "desktop/k7_app/tests/app_fixture.hpp"
#include "desktop/k7_app/tests/view_support.hpp"
#include "desktop/k7_updates/updater.hpp"

namespace k7_app {
namespace {

using namespace testing_support;
using k7_gui::Role;
using k7_updates::PhaseKind;
using k7_updates::UpdatePhase;

// A Harness whose updater records each worker launch instead of running it. jobs[i] and senders[i]
// come from the same launch, and an empty `jobs` proves that no check or download was started.
struct UpdateScene : Harness {
  std::vector<k7_updates::UpdateJob> jobs;
  std::vector<platform::Sender<k7_updates::UpdateEvent>> senders;

  UpdateScene() {
    driver.gui().viewport().size = {1280, 800};
    driver.gui().set_nodes_enabled(true);
    // The restart marker is written below this directory, so each test can inspect it or block it
    // there.
    app->updater.data_dir = (scratch_dir() / "data").string();
    app->updater.running_version = "1.0";
    // The lambda keeps `this`, so a scene must stay where it was constructed.
    app->updater.launch_worker = [this](k7_updates::UpdateJob job, platform::Sender<k7_updates::UpdateEvent> done,
                                        k7_gui::RepaintHandle) {
      jobs.push_back(std::move(job));
      senders.push_back(std::move(done));
    };
  }
  std::function<void(k7_gui::GuiContext&)> layout() {
    return [this](k7_gui::GuiContext& ctx) { app_layout(*app, ctx); };
  }
  k7_gui::FrameOutput run() { return settle(driver, layout()); }
  // Settles first, so the button is looked up in the current frame, then activates it and returns
  // the settled result. A missing button fails the test but does not end it: the unchanged output
  // comes back.
  k7_gui::FrameOutput click(std::string_view label) {
    k7_gui::FrameOutput out = run();
    const k7_gui::AccessNode* n = find_node(out, Role::Button, label);
    EXPECT_NE(n, nullptr) << label;
    return n ? activate(driver, *n, layout()) : out;
  }
  // Looks at the requests of this one output only; a close asked for in an earlier frame is not in
  // it.
  bool closing(const k7_gui::FrameOutput& out) const {
    return std::ranges::find(out.window_requests, k7_gui::WindowRequest::Close) != out.window_requests.end();
  }
};

// With a download already under way, the button closes the settings, drops the old notice and
// shows the progress dialog instead of launching another job.
TEST(k7_updates_app, CheckForUpdatesFromTheSettingsDuringADownload) {
  UpdateScene s;
  s.app->updater.phase = UpdatePhase::downloading("2.0", false);
  s.app->updater.notice = k7_updates::UpdateNotice{k7_updates::NoticeKind::Info, "old"};
  s.app->settings_page = 1;
  s.app->open_settings();
  s.run();
  const k7_gui::FrameOutput out = s.click("Check for updates…");
  EXPECT_FALSE(s.app->settings_open);
  EXPECT_EQ(find_node(out, Role::Window, "Settings"), nullptr);
  EXPECT_NE(find_node(out, Role::Window, "Updating Quillmarsh"), nullptr);
  EXPECT_FALSE(s.app->updater.notice);
  EXPECT_TRUE(s.jobs.empty()) << "no second worker";
}

TEST(k7_updates_app, MenusAndTheHeaderOpenTheDialog) {
  {  // The application menu: the check starts, the dialog shows it.
    UpdateScene s;
    // The menu stays open between the two clicks, which is how the next one finds its entry.
    s.click("Application menu");
    const k7_gui::FrameOutput out = s.click("Check for updates…");
    ASSERT_EQ(s.jobs.size(), 1u);
    EXPECT_TRUE(s.jobs[0].manual);
    EXPECT_NE(find_node(out, Role::Window, "Checking for updates"), nullptr);
    EXPECT_EQ(find_node(out, Role::Button, "Settings…"), nullptr) << "the menu closed";
  }
  {  // The project menu while a version is ready: no check.
    UpdateScene s;
    const fs::path state = scratch_dir() / "state.json";
    // last_directory makes /proj the current project, which gives the header button its label
    // "proj" and the /proj row its mark.
    write_file(state,
               R"({"version":1,"projects":{},"last_directory":"/proj","recent_projects":["/srv/other","/proj"],)"
               R"("appearance":{"preset":"quill_marsh","mode":"dark"},"team_chat":{"pinned":false,"floating_size":null}})"
               "\n");
    s.load_state(state);
    s.app->updater.phase = UpdatePhase::ready("2.0");
    // A version not yet announced would open the dialog by itself, and the click below would prove
    // nothing.
    s.app->updater.announced_version = "2.0";  // dismissed before
    k7_gui::FrameOutput out = s.click("proj");
    // The current project's row carries the mark.
    const k7_gui::AccessNode* current = find_node(out, Role::Button, "/proj");
    const k7_gui::AccessNode* other = find_node(out, Role::Button, "/srv/other");
    ASSERT_TRUE(current && other);
    // Both nodes are read before `out` is assigned again, because the pointers lead into its node
    // list.
    EXPECT_EQ(current->toggled, true);
    EXPECT_EQ(other->toggled, false);
    out = activate(s.driver, *find_node(out, Role::Button, "Check for updates…"), s.layout());
    EXPECT_NE(find_node(out, Role::Window, "Update ready"), nullptr);
    EXPECT_TRUE(s.jobs.empty());
  }
  {  // The header's "Update" reopens a dismissed download.
    UpdateScene s;
    s.app->updater.phase = UpdatePhase::downloading("2.0", false);
    const k7_gui::FrameOutput out = s.click("Update");
    EXPECT_NE(find_node(out, Role::Window, "Updating Quillmarsh"), nullptr);
    EXPECT_TRUE(s.jobs.empty());
  }
}

// The button needs a version that is downloading or ready, and a benchmark hides it even then.
TEST(k7_updates_app, UpdateButtonOnlyWhileAVersionDownloadsOrWaits) {
  struct Row {
    UpdatePhase phase;
    bool benchmark;
    bool shown;
  };
  const Row rows[] = {
      {UpdatePhase::idle(), false, false},
      {UpdatePhase::checking(true), false, false},
      {UpdatePhase::downloading("2.0", false), false, true},
      {UpdatePhase::ready("2.0"), false, true},
      {UpdatePhase::ready("2.0"), true, false},
  };
  for (const Row& r : rows) {
    Harness h;
    h.app->updater.phase = r.phase;
    if (r.benchmark) h.app->benchmark.emplace();
    const std::vector<ToolbarEntry> items = header_toolbar_items(*h.app, false, false);
    // When shown, Update must be the first toolbar item; the count below also rules out a second
    // one further along.
    const bool shown = !items.empty() && items.front().item == HeaderItem::Update;
    EXPECT_EQ(shown, r.shown) << static_cast<int>(r.phase.kind) << r.benchmark;
    EXPECT_EQ(std::ranges::count(items, HeaderItem::Update, &ToolbarEntry::item), r.shown ? 1 : 0);
  }
}

// The request is set directly, without the dialog, and one frame has to do everything: write the
// marker, store the workspace and ask the window to close.
TEST(k7_updates_app, RestartWritesTheMarkerStoresTheWorkspaceAndCloses) {
  UpdateScene s;
  const fs::path state = scratch_dir() / "state.json";
  s.load_state(state);
  ASSERT_TRUE(s.app->client_state);
  s.app->ui_trace = k7_diagnostics::UiTrace(true);
  s.app->updater.phase = UpdatePhase::ready("9.9.9");
  s.app->updater.announced_version = "9.9.9";
  s.app->updater.restart_request = k7_updates::RestartRequest::RestartAndRecover;
  // Marks the workspace as having unsaved changes; the frame can clear this only by storing them.
  s.app->dirty_since = s.app->now();
  // A single frame rather than run(), which returns just the last of several outputs and could
  // miss the close request.
  const k7_gui::FrameOutput out = s.driver.frame(s.layout());
  EXPECT_TRUE(s.closing(out));
  EXPECT_EQ(s.app->ui_trace.current_action(), "restart_update");
  // The marker is compared byte for byte: RestartAndRecover becomes "recover":true, and the line
  // ends with a newline.
  EXPECT_EQ(read_file(fs::path(s.app->updater.data_dir) / "restart.json"),
            "{\"version\":\"9.9.9\",\"recover\":true}\n");
  EXPECT_FALSE(s.app->dirty_since) << "the workspace was stored";
  EXPECT_FALSE(s.app->update_error);
}

TEST(k7_updates_app, AMarkerThatCannotBeWrittenKeepsTheProgramRunning) {
  UpdateScene s;
  // A directory at the marker's own path makes the write fail with EISDIR, whatever the user's
  // permissions are.
  fs::create_directories(fs::path(s.app->updater.data_dir) / "restart.json");
  s.app->updater.phase = UpdatePhase::ready("9.9.9");
  s.app->updater.dialog_open = true;
  k7_gui::FrameOutput out = s.run();
  ASSERT_NE(find_node(out, Role::Window, "Update ready"), nullptr);
  out = s.click("Restart to update");
  // A failed marker cancels the restart: the window stays, the dialog closes and the reason moves
  // to the banner.
  EXPECT_FALSE(s.closing(out));
  EXPECT_FALSE(s.app->updater.dialog_open);
  EXPECT_EQ(find_node(out, Role::Window, "Update ready"), nullptr);
  const std::string error = "Could not write restart marker: " + platform::os_error_text(EISDIR);
  EXPECT_EQ(s.app->update_error, error);
  EXPECT_NE(find_label(out, error), nullptr) << "the banner shows the marker's own text";
  // The failure has its own field, so the banner does not claim that a chat request failed.
  EXPECT_FALSE(s.app->last_send_error);
  EXPECT_EQ(find_label(out, "Request failed · draft retained."), nullptr);
  out = s.click("Dismiss");
  EXPECT_FALSE(s.app->update_error);
  EXPECT_EQ(find_label(out, error), nullptr);
  // "Update" in the header reopens the dialog.
  out = s.click("Update");
  // The phase is still ready after the failure, so the header keeps its button and the restart can
  // be tried again.
  EXPECT_NE(find_node(out, Role::Window, "Update ready"), nullptr);
}

// Everything that would make the updater act is set, an automatic check and an unannounced
// version, yet nothing happens until the benchmark ends.
TEST(k7_updates_app, NoPollInABenchmark) {
  UpdateScene s;
  s.app->benchmark.emplace();
  s.app->updater.auto_check = true;
  s.app->updater.phase = UpdatePhase::ready("2.0");
  s.run();
  EXPECT_TRUE(s.jobs.empty());
  EXPECT_FALSE(s.app->updater.dialog_open);
  s.app->benchmark.reset();
  s.run();
  EXPECT_TRUE(s.app->updater.dialog_open) << "announced at the first polled frame";
  EXPECT_TRUE(s.jobs.empty()) << "no automatic check while a version waits";
}

// Each row sets a single input on a fresh App and checks false before and true after, so every
// input is shown to be enough by itself.
TEST(k7_updates_app, ChatRunningFromEachInput) {
  const std::vector<std::pair<std::string, std::function<void(App&)>>> rows = {
      {"the opened session runs", [](App& a) { a.session_activity = SessionActivity::Running; }},
      {"the opened session is busy", [](App& a) { a.busy_sessions.insert("ses_1"); }},
      {"a prompt is pending", [](App& a) { a.pending_prompt_text = "hi"; }},
      {"a permission reply is pending", [](App& a) { a.permission_reply_in_flight = "per_1"; }},
      {"a form reply is pending", [](App& a) { a.form_reply_in_flight = "que_1"; }},
      {"a form waits", [](App& a) { a.pending_forms.emplace_back(); }},
      {"a prompt is queued", [](App& a) { a.queued_items.emplace_back(); }},
      {"an interrupt is pending", [](App& a) { a.interrupt_pending = true; }},
  };
  for (const auto& [name, set] : rows) {
    Harness h;
    h.app->opened_session = "ses_1";
    EXPECT_FALSE(chat_running(*h.app)) << name;
    set(*h.app);
    EXPECT_TRUE(chat_running(*h.app)) << name;
  }
  // Another session's activity is not the opened one's.
  Harness h;
  // Here only "ses_2" is busy while "ses_1" is open.
  h.app->opened_session = "ses_1";
  h.app->busy_sessions.insert("ses_2");
  EXPECT_FALSE(chat_running(*h.app));
  // Without an opened session even a Running activity does not count.
  h.app->opened_session.reset();
  h.app->session_activity = SessionActivity::Running;
  EXPECT_FALSE(chat_running(*h.app));
}

}  // namespace
}  // namespace k7_app
