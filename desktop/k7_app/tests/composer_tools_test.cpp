/*
 * Covers what surrounds the prompt editor: the status text, the rule that enables the pickers, the
 * attach dialog job, and the drawn menu, chips and notices. The dialog tests replace
 * App::file_dialog with a function that returns a prepared process result, so no real dialog
 * opens. start_attach_dialog runs that function in the background, and its result reaches the
 * attachments or attach_error only through poll_attach_dialog, which is why the tests poll before
 * they check. The last group draws the composer with ComposerFrames and clicks on its nodes.
 */
#include "desktop/k7_app/composer_tools.hpp"

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "desktop/k7_app/attach_dialog.hpp"
#include "desktop/k7_app/composer.hpp"
#include "desktop/k7_app/tests/composer_fixture.hpp"

namespace k7_app {
namespace {

using namespace std::chrono_literals;

// The second value of ComposerStatus is the time left until the loading text is due: 299 ms after
// the start it is 300 - 299 = 1 ms, and once the text shows there is nothing left to wait for.
TEST(ComposerStatus, LoadingAfter300MsAndUpdating) {
  testing_support::Harness h;
  App& app = *h.app;
  EXPECT_EQ(composer_status(app), ComposerStatus{});
  app.session_load = SessionLoad::opening("ses_2");
  app.session_started_at = app.now();
  h.clock->advance(299ms);
  EXPECT_EQ(composer_status(app), (ComposerStatus{std::nullopt, 1ms}));
  app.settings_change_pending = true;  // shown in the first 300 ms
  EXPECT_EQ(composer_status(app), (ComposerStatus{"Updating…", 1ms}));
  h.clock->advance(1ms);
  // At exactly 300 ms the limit is reached. The settings change is still pending here, so this
  // also shows that "Loading…" goes before "Updating…".
  EXPECT_EQ(composer_status(app), (ComposerStatus{"Loading…", std::nullopt}));
  // The busy flag without a recorded start: at once.
  app.session_load = SessionLoad::none();
  app.session_started_at.reset();
  app.history_loading = true;
  EXPECT_EQ(composer_status(app), (ComposerStatus{"Loading…", std::nullopt}));
  app.history_loading = false;
  // settings_change_pending was never cleared, so its text comes back as soon as the loading ends,
  // now without a wait.
  EXPECT_EQ(composer_status(app), (ComposerStatus{"Updating…", std::nullopt}));
}

// Each row changes one idle, live session. A session that is not live still enables the pickers
// while a switch or a load is under way, but a missing session, an engine that is not ready or an
// unanswered permission reply disables them.
TEST(ComposerStatus, PickersEnabledRule) {
  struct Row {
    const char* what;
    std::function<void(App&)> set;
    bool want;
  } rows[] = {
      {"idle and live", [](App&) {}, true},
      {"no session", [](App& a) { a.opened_session.reset(); }, false},
      {"not live", [](App& a) { a.session_loaded = false; }, false},
      {"not live, switching", [](App& a) { a.session_loaded = false; a.session_load = SessionLoad::opening("s"); }, true},
      {"busy", [](App& a) { a.session_loaded = false; a.history_loading = true; }, true},
      {"prompt awaiting admission", [](App& a) { a.pending_prompt_text = "x"; }, true},
      {"engine not ready", [](App& a) { a.engine_ready = false; }, false},
      {"permission reply in flight", [](App& a) { a.permission_reply_in_flight = "p"; }, false},
  };
  for (const Row& r : rows) {
    testing_support::Harness h;
    h.app->opened_session = "ses_1";
    h.app->session_loaded = true;
    r.set(*h.app);
    EXPECT_EQ(pickers_enabled(*h.app), r.want) << r.what;
  }
}

// --- the file dialog job ------------------------------------------------------------

struct DialogRig {
  testing_support::Harness h;
  App& app = *h.app;
  std::filesystem::path dir = testing_support::scratch_dir();
  std::vector<std::vector<std::string>> argvs;
  // Guards argvs, because the replaced dialog function runs on the job's thread and not on the
  // test's.
  std::mutex mutex;
  DialogRig() {
    app.opened_session = "ses_1";
    // Real files, since a chosen path that cannot be read is refused with an error.
    for (const char* name : {"b.txt", "a.txt", "c.txt"}) testing_support::write_file(dir / name, "x");
  }
  // The result is copied into the function, but the rig is captured by pointer, so the rig must
  // outlive the job.
  void answer(std::expected<platform::ProcessOutput, std::string> run) {
    app.file_dialog = [this, run](const std::vector<std::string>& argv) {
      std::lock_guard lock(mutex);
      argvs.push_back(argv);
      return run;
    };
  }
  // Polls until the job has answered (at most 10 s).
  void wait() {
    const auto end = std::chrono::steady_clock::now() + 10s;
    // The job counts as running until a poll collects its result, so waiting without polling would
    // never end before the time limit.
    while (app.attach_job.running() && std::chrono::steady_clock::now() < end) {
      poll_attach_dialog(app);
      if (app.attach_job.running()) std::this_thread::sleep_for(1ms);
    }
    // A fatal assertion in a helper returns from the helper only; the calling test goes on with
    // its own checks.
    ASSERT_FALSE(app.attach_job.running());
  }
  // Indexing the map creates an empty entry for an unknown session, so a test for absence has to
  // use contains instead.
  std::vector<std::string> names(const std::string& session) {
    std::vector<std::string> out;
    for (const Attachment& a : app.attachments[session]) out.push_back(a.name);
    return out;
  }
};

TEST(AttachDialog, ChosenPathsAttachInOrderToTheOpeningSession) {
  DialogRig r;
  // b.txt comes before a.txt on purpose: the attachments must keep the dialog's order and not be
  // sorted.
  r.answer(platform::ProcessOutput{0, (r.dir / "b.txt").string() + "\n" + (r.dir / "a.txt").string() + "\n", false});
  ASSERT_TRUE(start_attach_dialog(r.app, "ses_1", AttachKind::Files, nullptr));
  // The result is collected after the switch, so it must go to the session given at the start and
  // not to the one now open.
  r.app.opened_session = "ses_2";  // a switch meanwhile
  r.wait();
  EXPECT_EQ(r.names("ses_1"), (std::vector<std::string>{"b.txt", "a.txt"}));
  EXPECT_FALSE(r.app.attachments.contains("ses_2"));
  EXPECT_FALSE(r.app.attach_error);
  ASSERT_EQ(r.argvs.size(), 1u);
  EXPECT_EQ(r.argvs[0], file_dialog_argv(AttachKind::Files, "/proj", kAttachDialogTitle));
}

// Exit code 1 with no output is a cancel and gives no error; a program that fails to start and
// other exit codes such as 5 do. One unreadable path gives an error but does not stop the paths
// after it from being attached.
TEST(AttachDialog, CancelFailureAndRefusedPaths) {
  struct Row {
    const char* what;
    std::expected<platform::ProcessOutput, std::string> run;
    std::optional<std::string> error;
    std::vector<std::string> attached;
  } rows[] = {
      {"cancelled", platform::ProcessOutput{1, "", false}, std::nullopt, {}},
      {"no program", std::unexpected(std::string("zenity not found")),
       "Cannot open the file dialog: zenity not found", {}},
      {"odd exit", platform::ProcessOutput{5, "", false}, "Cannot open the file dialog: the dialog ended with exit code 5",
       {}},
      {"a missing file among others", platform::ProcessOutput{0, "", false}, "", {"c.txt", "a.txt"}},
  };
  for (Row& row : rows) {
    DialogRig r;
    // An empty error text marks the row that needs paths from the rig's own directory. Its output
    // and expected error can be filled in only here, after the rig exists.
    if (row.error && row.error->empty()) {
      const std::string missing = (r.dir / "gone.txt").string();
      // The missing file stands in the middle, so the test also shows that a.txt after it is still
      // attached.
      row.run->output = (r.dir / "c.txt").string() + "\n" + missing + "\n" + (r.dir / "a.txt").string() + "\n";
      row.error = "Cannot read gone.txt";  // the refusal names the file, not its folder
    }
    r.answer(row.run);
    ASSERT_TRUE(start_attach_dialog(r.app, "ses_1", AttachKind::Folders, nullptr)) << row.what;
    r.wait();
    EXPECT_EQ(r.app.attach_error, row.error) << row.what;
    EXPECT_EQ(r.names("ses_1"), row.attached) << row.what;
  }
}

TEST(AttachDialog, OneAtATimeAndNeverInABenchmark) {
  DialogRig r;
  std::promise<void> release;
  // Shared, so that the function holding it can be copied. The wait inside is bounded to 10 s,
  // which keeps a broken test from hanging.
  std::shared_future<void> released = release.get_future().share();
  r.app.file_dialog = [released](const std::vector<std::string>&) {
    released.wait_for(10s);
    return std::expected<platform::ProcessOutput, std::string>(platform::ProcessOutput{1, "", false});
  };
  ASSERT_TRUE(start_attach_dialog(r.app, "ses_1", AttachKind::Files, nullptr));
  // Refused because the first job is still running, even though the kind differs.
  EXPECT_FALSE(start_attach_dialog(r.app, "ses_1", AttachKind::Folders, nullptr));
  poll_attach_dialog(r.app);
  EXPECT_TRUE(r.app.attach_job.running());  // nothing waits for the dialog
  release.set_value();
  r.wait();

  DialogRig b;
  // With a benchmark present the start is refused before any job exists, although a dialog answer
  // is ready.
  b.app.benchmark.emplace();
  b.answer(platform::ProcessOutput{0, "", false});
  EXPECT_FALSE(start_attach_dialog(b.app, "ses_1", AttachKind::Files, nullptr));
  EXPECT_FALSE(b.app.attach_job.running());
}

// The start directory gets a closing slash if it lacks one, so zenity opens inside the folder
// instead of selecting it in its parent: "/home/me/proj" becomes "/home/me/proj/", while "/p/"
// stays as it is.
TEST(AttachDialog, ArgumentsAndOutcomes) {
  EXPECT_EQ(file_dialog_argv(AttachKind::Files, "/home/me/proj", kAttachDialogTitle),
            (std::vector<std::string>{"zenity", "--file-selection", "--multiple", "--separator=\n",
                                      "--title=Attach to the prompt", "--filename=/home/me/proj/"}));
  EXPECT_EQ(file_dialog_argv(AttachKind::Folders, "/p/", kAttachDialogTitle),
            (std::vector<std::string>{"zenity", "--file-selection", "--multiple", "--directory", "--separator=\n",
                                      "--title=Attach to the prompt", "--filename=/p/"}));
  // Paths keep their spaces and "|"; empty lines go.
  const auto got = file_dialog_outcome(platform::ProcessOutput{0, "/a b|c\n\n/d\n", false});
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, (std::vector<std::string>{"/a b|c", "/d"}));
  // The third value says that the output was cut. The last path may then be incomplete, so the
  // whole answer is refused even with exit code 0.
  EXPECT_FALSE(file_dialog_outcome(platform::ProcessOutput{0, "/a\n/b", true}).has_value()) << "a cut answer";
}

// --- drawn: Attach menu, chips, notices -------------------------------------------

using testing_support::ComposerFrames;

TEST(ComposerTools, AttachMenuStartsTheDialogForFilesOrFolders) {
  for (const auto& [entry, directory] : {std::pair{"Attach files…", false}, std::pair{"Attach folder…", true}}) {
    ComposerFrames f;
    // The dialog function sets this from the job's thread. A promise takes one value only, so the
    // test also relies on the dialog being started once.
    std::promise<std::vector<std::string>> seen;
    f.app.file_dialog = [&seen](const std::vector<std::string>& argv) {
      seen.set_value(argv);
      return std::expected<platform::ProcessOutput, std::string>(platform::ProcessOutput{1, "", false});
    };
    f.run();
    f.click(f.node(k7_gui::Role::Button, "Attach"));
    f.click(f.node(k7_gui::Role::Button, entry));
    auto future = seen.get_future();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready) << entry;
    const auto argv = future.get();
    EXPECT_EQ(std::ranges::count(argv, std::string("--directory")), directory ? 1 : 0) << entry;
    // Polls until the job is over, because its function refers to the local promise, which is
    // destroyed before f.
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (f.app.attach_job.running() && std::chrono::steady_clock::now() < end) poll_attach_dialog(f.app);
  }
}

// A chip is a button labelled with the attachment's name. Removing the last one erases the
// session's map entry as well, so contains is checked rather than an empty list.
TEST(ComposerTools, ChipClicksRemoveAndTheLastTakesTheEntry) {
  ComposerFrames f;
  f.app.attachments["ses_1"] = {{"/p/a.txt", "a.txt", std::nullopt, false}, {"/p/dir", "dir", std::nullopt, true}};
  f.run();
  f.click(f.node(k7_gui::Role::Button, "dir"));
  ASSERT_EQ(f.app.attachments["ses_1"].size(), 1u);
  EXPECT_EQ(f.app.attachments["ses_1"][0].name, "a.txt");
  f.click(f.node(k7_gui::Role::Button, "a.txt"));
  EXPECT_FALSE(f.app.attachments.contains("ses_1"));
}

TEST(ComposerTools, NoticesShowUntilDismissed) {
  ComposerFrames f;
  f.app.attach_error = "Cannot read /p/x";
  f.app.queue_error = "Queue refused";
  f.run();
  EXPECT_TRUE(f.shows("Cannot read /p/x"));
  EXPECT_TRUE(f.shows("Queue refused"));
  f.click(f.node(k7_gui::Role::Button, "Dismiss"));  // the first: the attachment error's
  EXPECT_FALSE(f.app.attach_error);
  EXPECT_TRUE(f.app.queue_error);
  // With the first notice gone, the same label now finds the queue error's button.
  f.click(f.node(k7_gui::Role::Button, "Dismiss"));
  EXPECT_FALSE(f.app.queue_error);
}

TEST(ComposerTools, StatusAndDropHintInTheRow) {
  ComposerFrames f;
  f.app.settings_change_pending = true;
  f.run();
  EXPECT_TRUE(f.shows("Updating…"));
  f.app.settings_change_pending = false;
  f.app.session_load = SessionLoad::opening("ses_2");
  // The start equals the present fake time, so no time has passed and the loading text must stay
  // hidden until the clock moves.
  f.app.session_started_at = f.app.now();
  f.run();
  EXPECT_FALSE(f.shows("Loading…"));
  // Exactly the limit, which already counts as late enough.
  f.h.clock->advance(300ms);
  f.run();
  EXPECT_TRUE(f.shows("Loading…"));
  // Dragged files replace the pickers with the hint.
  f.drop_hover = true;
  f.run(1);
  EXPECT_TRUE(f.shows(kDropHint));
}

}  // namespace
}  // namespace k7_app
