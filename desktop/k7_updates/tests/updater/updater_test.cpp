// The updater against the fake Bun (real children: the check protocol, exit
// codes, output limits), its per-frame step with scripted workers and a
// fake clock, and the restart marker on disk.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/k7_json/json.hpp"
#include "desktop/k7_updates/discovery.hpp"
#include "desktop/k7_updates/updater.hpp"
#include "platform/process.hpp"
#include "testing/scratch_dir.hpp"

namespace k7_updates {
namespace {

namespace fs = std::filesystem;

// A data folder, a scenario for the fake Bun and the environment naming
// both; nothing else is set (no PATH, no home).
class LauncherRun : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::canonical(scratch.path());
    env["QUILLMARSH_DATA_DIR"] = (root / "data").string();
    env["QUILLMARSH_BUN"] = K7_FAKE_BUN_PROGRAM;
    env["QUILLMARSH_LAUNCHER_SCRIPT"] = (root / "launcher.ts").string();
  }
  void scenario(const std::string& json) { k7_testing::write_bytes(root / "launcher.ts", json); }
  GetEnv getenv() const {
    // The returned function reads `env` at the time of the call, so a variable changed or erased
    // later in a test takes effect; a name not in the map gives null, as for an unset variable.
    return [this](const char* name) -> const char* {
      auto it = env.find(name);
      return it == env.end() ? nullptr : it->second.c_str();
    };
  }
  std::expected<UpdateCheck, std::string> check() { return run_update_check(env["QUILLMARSH_DATA_DIR"], "1.0", getenv()); }
  std::expected<void, std::string> stage() { return run_update_stage(env["QUILLMARSH_DATA_DIR"], "1.0", getenv()); }

  k7_testing::ScratchDir scratch{"k7-update-run"};
  fs::path root;
  std::map<std::string, std::string> env;
};

// Quotes and escapes a text as a JSON string, so that an answer which is JSON itself can stand as
// a value inside a scenario.
std::string json_text(std::string_view text) {
  std::string out;
  k7_json::write_json_string(out, text);
  return out;
}

UpdateCheck answer(std::optional<std::string> installed, std::optional<std::string> published, bool staged) {
  return UpdateCheck{std::move(installed), std::move(published), staged};
}

// Each row runs a real child through run_update_check, so it covers pipe reading, exit code and
// parsing together. The rows count on each "stdout" entry being a line of its own, while
// "stdout_raw" spells its line ends out.
TEST_F(LauncherRun, CheckProtocol) {
  const std::string good = R"({"installed":"1.0","published":"2.0","staged":true})";
  struct Row {
    std::string name;
    std::string scenario;  // the fake's scenario for --check
    std::expected<UpdateCheck, std::string> want;
  };
  // Well-formed JSON, 10,000 arrays deep: the row that uses it wants an ordinary parse error, not
  // a stack overflow from recursion.
  const std::string deep = std::string(10'000, '[') + std::string(10'000, ']');
  // Some rows need working out. The 3 MB row prints 3,145,728 bytes of x, of which the first
  // 1,048,576 are kept, so the answer after them is dropped and no line starts with a brace. The
  // bytes 62 6f 6f 6d e2 82 are "boom" and the first two bytes of a three-byte character, which
  // become a single U+FFFD. The child ended by signal 9 leaves no stderr, so the fallback text is
  // used.
  const std::vector<Row> rows = {
      {"noise, then an indented object",
       R"({"lines":[{"stdout":"fetching…"},{"stdout":"  {\"installed\":\"1.0\",\"published\":\"2.0\",\"staged\":true}"}]})",
       answer("1.0", "2.0", true)},
      {"only the first object counts",
       R"({"lines":[{"stdout":"{\"published\":\"2.0\"}"},{"stdout":"{\"published\":\"3.0\",\"staged\":true}"}]})",
       answer({}, "2.0", false)},
      {"CRLF line ends", R"({"lines":[{"stdout_raw":"hello\r\n{\"published\":\"2.0\",\"staged\":true}\r\n"}]})",
       answer({}, "2.0", true)},
      {"a last line without a line feed", R"({"lines":[{"stdout_raw":"x\n{\"installed\":\"\"}"}]})",
       answer("", {}, false)},
      {"no line starts with {", R"({"lines":[{"stdout":"nothing new"},{"stdout":"[1]"}]})",
       std::unexpected("Invalid update check response.")},
      {"nothing at all", R"({})", std::unexpected("Invalid update check response.")},
      {"an object that does not parse", R"({"lines":[{"stdout":"{bad"}]})",
       std::unexpected("Invalid update check JSON.")},
      {"staged as a string", R"({"lines":[{"stdout":"{\"published\":\"2.0\",\"staged\":\"true\"}"}]})",
       answer({}, "2.0", false)},
      {"installed as a number", R"({"lines":[{"stdout":"{\"installed\":5,\"published\":\"2.0\"}"}]})",
       answer({}, "2.0", false)},
      {"nesting 10,000 deep", R"({"lines":[{"stdout":"{\"a\":)" + deep + R"(}"}]})",
       std::unexpected("Invalid update check JSON.")},
      {"NUL bytes before the answer", R"({"lines":[{"stdout_hex":"00ff000a"},{"stdout":"{\"published\":\"2.0\"}"}]})",
       answer({}, "2.0", false)},
      {"the answer after 3 MB of output",
       R"({"lines":[{"stdout":")" + std::string(3 << 20, 'x') + R"("},{"stdout":"{\"published\":\"2.0\"}"}]})",
       std::unexpected("Invalid update check response.")},
      {"exit 1 with blank stderr", R"({"lines":[{"stderr":"   "},{"stdout":)" + json_text(good) + R"(}],"exit":1})",
       std::unexpected("Update check failed.")},
      {"exit 2 with a message", R"({"lines":[{"stderr_raw":"  boom \n"}],"exit":2})", std::unexpected("boom")},
      {"stderr not UTF-8", R"({"lines":[{"stderr_hex":"626f6f6de282"}],"exit":1})",
       std::unexpected("boom\xEF\xBF\xBD")},
      {"killed by a signal", R"({"signal":9})", std::unexpected("Update check failed.")},
  };
  for (const Row& row : rows) {
    scenario(row.scenario);
    EXPECT_EQ(check(), row.want) << row.name;
  }
}

// A stage run is judged by its exit code alone: stdout may be anything. The by_flag row gives the
// two flags different outcomes, so "staged wrong" can only come from a child started with --stage.
TEST_F(LauncherRun, StageProtocolAndStartFailures) {
  struct Row {
    std::string scenario;
    std::expected<void, std::string> want;
  };
  const std::vector<Row> rows = {
      {R"({"lines":[{"stdout":"not even JSON"}]})", {}},
      {R"({"lines":[{"stderr":" \t "}],"exit":1})", std::unexpected("Update download failed.")},
      {R"({"lines":[{"stderr":"update archive digest mismatch"}],"exit":1})",
       std::unexpected("update archive digest mismatch")},
      {R"({"by_flag":{"--check":{"exit":3},"--stage":{"lines":[{"stderr":"staged wrong"}],"exit":4}}})",
       std::unexpected("staged wrong")},
  };
  for (const Row& row : rows) {
    scenario(row.scenario);
    EXPECT_EQ(stage(), row.want) << row.scenario;
  }

  // A Bun without execute bits cannot start (also for root).
  scenario("{}");
  // The copy lets the test take away execute bits without touching the program the other tests
  // run.
  const fs::path bun = root / "bun";
  fs::copy_file(K7_FAKE_BUN_PROGRAM, bun);
  ASSERT_EQ(::chmod(bun.c_str(), 0644), 0);
  env["QUILLMARSH_BUN"] = bun.string();
  EXPECT_EQ(check(), std::unexpected("Could not check for updates: Permission denied (os error 13)"));
  EXPECT_EQ(stage(), std::unexpected("Could not download update: Permission denied (os error 13)"));

  // No Bun and no script anywhere: the launcher command's own text.
  env.erase("QUILLMARSH_BUN");
  // Here the failure comes before a spawn, so there is no "Could not" prefix, and a stage run gets
  // the same words as a check.
  EXPECT_EQ(check(), std::unexpected("Bun runtime not found for update check."));
  EXPECT_EQ(stage(), std::unexpected("Bun runtime not found for update check."));
}

// --- the per-frame step with scripted workers ---------------------------------

struct ScriptedWorkers {
  // Entry i of both lists belongs to the i-th worker launched; nothing is removed, so the size of
  // `jobs` counts the launches.
  std::vector<UpdateJob> jobs;
  std::vector<platform::Sender<UpdateEvent>> senders;
  // Answers the newest job (its sender is then dropped).
  void answer(UpdateEvent event) {
    ASSERT_FALSE(senders.empty());
    EXPECT_TRUE(senders.back().send(std::move(event)).has_value());
    senders.back() = {};
  }
  // Dropping the sender without a message closes the channel, which poll reports as a worker that
  // exited unexpectedly.
  void lose() { senders.back() = {}; }
};

// Drives the updater without threads or children: launches are recorded in `workers`, answers are
// sent by hand and time moves only with the fake clock. All of it runs on the test's thread, so
// each poll() has an exact outcome.
class Poll : public ::testing::Test {
 protected:
  void SetUp() override {
    u.clock = clock;
    u.data_dir = "/nonexistent";
    u.running_version = "1.0";
    u.launch_worker = [this](UpdateJob job, platform::Sender<UpdateEvent> done, k7_gui::RepaintHandle) {
      workers.jobs.push_back(std::move(job));
      workers.senders.push_back(std::move(done));
    };
  }
  RestartRequest poll(bool chat = false) { return u.poll(nullptr, chat); }

  // Shared with the updater, so that advancing it here moves the time that poll() reads.
  std::shared_ptr<platform::FakeClock> clock = std::make_shared<platform::FakeClock>();
  Updater u;
  ScriptedWorkers workers;
};

TEST_F(Poll, AutomaticChecksEvery900SecondsOnlyFromIdle) {
  poll();
  EXPECT_TRUE(workers.jobs.empty()) << "no check unless managed";
  u.auto_check = true;
  poll();
  ASSERT_EQ(workers.jobs.size(), 1u);
  EXPECT_EQ(workers.jobs[0].kind, UpdateJob::Kind::Check);
  EXPECT_FALSE(workers.jobs[0].manual);
  EXPECT_EQ(u.phase, UpdatePhase::checking(false));
  workers.answer(CheckFinished{answer("1.0", "1.0", false), false});
  poll();
  EXPECT_EQ(u.phase, UpdatePhase::idle());
  EXPECT_FALSE(u.dialog_open);
  EXPECT_FALSE(u.notice);
  // The interval runs from the start of the last check. Casting 899,999 ms to seconds truncates to
  // 899, below 900; one more millisecond makes it 900.
  clock->advance(std::chrono::milliseconds(899'999));
  poll();
  EXPECT_EQ(workers.jobs.size(), 1u) << "899.999 s are not 900 whole seconds";
  clock->advance(std::chrono::milliseconds(1));
  poll();
  ASSERT_EQ(workers.jobs.size(), 2u);
  // A download does not move the last check, and no check runs meanwhile.
  workers.answer(CheckFinished{answer("1.0", "2.0", false), false});
  // This one poll takes the answer and launches the stage job, as 2.0 is published but not staged.
  poll();
  EXPECT_EQ(u.phase, UpdatePhase::downloading("2.0", false));
  ASSERT_EQ(workers.jobs.size(), 3u);
  EXPECT_EQ(workers.jobs[2].kind, UpdateJob::Kind::Stage);
  EXPECT_EQ(workers.jobs[2].version, "2.0");
  clock->advance(std::chrono::seconds(2000));
  poll();
  EXPECT_EQ(workers.jobs.size(), 3u);
  // Ready: announced once, and no further automatic check.
  workers.answer(StageFinished{"2.0", {}, false});
  // The dialog opens through the announcement step, since a stage result that is not manual does
  // not open it by itself.
  poll();
  EXPECT_EQ(u.phase, UpdatePhase::ready("2.0"));
  EXPECT_TRUE(u.dialog_open);
  clock->advance(std::chrono::seconds(5000));
  poll();
  EXPECT_EQ(workers.jobs.size(), 3u);
}

TEST_F(Poll, OutcomesOfChecksAndDownloads) {
  // None means that no second worker may start; Lost means that it starts and drops its sender.
  enum class Stage { None, Ok, Fail, Lost };
  struct Row {
    std::string name;
    bool manual;
    bool dialog_open;  // before (automatic checks)
    bool restart_when_ready;
    // Two layers: an empty optional is a worker lost without an answer, an unexpected inside it is
    // a check that answered with an error.
    std::optional<std::expected<UpdateCheck, std::string>> check;  // none: the worker is lost
    Stage stage;
    UpdatePhase phase;
    std::optional<UpdateNotice> notice;
    bool dialog_after;
    RestartRequest request = RestartRequest::None;
    bool watch = false;  // "Check for updates…" during an automatic check
  };
  using N = UpdateNotice;
  const N up_to_date{NoticeKind::Info, "Quillmarsh is up to date."};
  const N up_to_date_1{NoticeKind::Info, "Quillmarsh is up to date (1.0)."};
  const N boom_check{NoticeKind::CheckFailed, "boom"};
  const N boom_stage{NoticeKind::DownloadFailed, "boom"};
  const N lost_check{NoticeKind::CheckFailed, "Update worker exited unexpectedly."};
  const N lost_stage{NoticeKind::DownloadFailed, "Update worker exited unexpectedly."};
  const auto idle = UpdatePhase::idle();
  const auto ready = UpdatePhase::ready("2.0");
  // `same` is marked staged although its version is the running one, which pins the order in the
  // updater: equal versions count as up to date before the staged flag is looked at.
  const std::expected<UpdateCheck, std::string> none = answer("1.0", {}, false), same = answer("1.0", "1.0", true),
                                                newer = answer("1.0", "2.0", false),
                                                staged = answer("1.0", "2.0", true),
                                                failed = std::unexpected("boom");
  // An automatic failure is judged differently for the two jobs. A failed download shows when the
  // dialog is open or a restart is pending, while a failed check shows only if it was manual or
  // was joined by check_for_updates. With a restart pending, a finished download leaves the dialog
  // closed and yields the request instead of the announcement.
  const std::vector<Row> rows = {
      {"manual, nothing published", true, false, false, none, Stage::None, idle, up_to_date, true},
      {"manual, the running version published", true, false, false, same, Stage::None, idle, up_to_date_1, true},
      {"automatic, nothing published", false, false, false, none, Stage::None, idle, {}, false},
      {"automatic, up to date, dialog open", false, true, false, same, Stage::None, idle, {}, true},
      {"manual, staged", true, false, false, staged, Stage::None, ready, {}, true},
      {"automatic, staged: announced", false, false, false, staged, Stage::None, ready, {}, true},
      {"manual download", true, false, false, newer, Stage::Ok, ready, {}, true},
      {"automatic download: announced", false, false, false, newer, Stage::Ok, ready, {}, true},
      {"automatic download, restart when ready", false, false, true, newer, Stage::Ok, ready, {}, false,
       RestartRequest::Restart},
      {"manual download failed", true, false, false, newer, Stage::Fail, idle, boom_stage, true},
      {"automatic download failed, unwatched", false, false, false, newer, Stage::Fail, idle, {}, false},
      {"automatic download failed, dialog open", false, true, false, newer, Stage::Fail, idle, boom_stage, true},
      {"automatic download failed, restart pending", false, false, true, newer, Stage::Fail, idle, boom_stage, true},
      {"manual check failed", true, false, false, failed, Stage::None, idle, boom_check, true},
      {"automatic check failed", false, false, false, failed, Stage::None, idle, {}, false},
      {"automatic check failed, watched", false, false, false, failed, Stage::None, idle, boom_check, true,
       RestartRequest::None, true},
      {"manual check worker lost", true, false, false, {}, Stage::None, idle, lost_check, true},
      {"automatic check worker lost", false, false, false, {}, Stage::None, idle, {}, false},
      {"manual download worker lost", true, false, false, newer, Stage::Lost, idle, lost_stage, true},
      {"automatic download worker lost, unwatched", false, false, false, newer, Stage::Lost, idle, {}, false},
      {"automatic download worker lost, dialog open", false, true, false, newer, Stage::Lost, idle, lost_stage, true},
      {"automatic download worker lost, restart pending", false, false, true, newer, Stage::Lost, idle, lost_stage,
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    workers = ScriptedWorkers{};
    // Replacing the updater clears what the last row left, and SetUp must run again to connect the
    // new one to the scripted workers and the clock. The row's own flags come after that, as the
    // replacement would wipe them.
    u = Updater{};
    SetUp();
    u.dialog_open = row.dialog_open;
    u.restart_when_ready = row.restart_when_ready;
    if (row.manual) u.check_for_updates(nullptr);
    else u.start_worker(nullptr, false);
    // The job keeps manual = false here; only the phase is marked, and poll() has to combine the
    // two.
    if (row.watch) u.check_for_updates(nullptr);
    ASSERT_EQ(workers.jobs.size(), 1u);
    if (row.check) workers.answer(CheckFinished{*row.check, workers.jobs[0].manual});
    else workers.lose();
    RestartRequest request = poll();
    if (row.stage != Stage::None) {
      ASSERT_EQ(workers.jobs.size(), 2u);
      EXPECT_EQ(workers.jobs[1].manual, row.manual);
      if (row.stage == Stage::Lost) workers.lose();
      else if (row.stage == Stage::Ok) workers.answer(StageFinished{"2.0", {}, workers.jobs[1].manual});
      else workers.answer(StageFinished{"2.0", std::unexpected("boom"), workers.jobs[1].manual});
      request = poll();
    } else {
      EXPECT_EQ(workers.jobs.size(), 1u);
    }
    EXPECT_EQ(u.phase, row.phase);
    EXPECT_EQ(u.notice, row.notice);
    // Compared before the extra poll below: in the restart row version 2.0 was never announced, so
    // the next poll would open the dialog.
    EXPECT_EQ(u.dialog_open, row.dialog_after);
    EXPECT_EQ(request, row.request);
    // A finished or lost worker must leave its slot, or automatic checks could not run again.
    EXPECT_FALSE(u.worker.has_value());
    if (row.notice && row.notice->kind == NoticeKind::DownloadFailed) {
      EXPECT_FALSE(u.restart_when_ready);
    }
    EXPECT_EQ(poll(), RestartRequest::None) << "a request is handed out once";
  }
}

TEST_F(Poll, ReadyVersionsAnnouncedOnceAndRestartsWaitForTheChat) {
  u.phase = UpdatePhase::ready("2.0");
  // With a chat running the ready step is skipped whole, so the version is not noted as announced
  // and a later poll can still announce it.
  poll(true);
  EXPECT_FALSE(u.dialog_open) << "not while a chat runs";
  poll(false);
  EXPECT_TRUE(u.dialog_open);
  EXPECT_EQ(u.announced_version, "2.0");
  // The remembered version, not the dialog flag, keeps the next poll from opening it again.
  u.dialog_open = false;  // dismissed
  poll(false);
  EXPECT_FALSE(u.dialog_open);

  // A newer version reopens it.
  u.start_worker(nullptr, false);
  // Staged already, so the phase is Ready within one poll and no download job is launched; 3.0
  // differs from the announced 2.0.
  workers.answer(CheckFinished{answer("1.0", "3.0", true), false});
  poll(false);
  EXPECT_EQ(u.phase, UpdatePhase::ready("3.0"));
  EXPECT_TRUE(u.dialog_open);

  // Restart when ready: nothing while the chat runs, then the request once,
  // without the dialog.
  u.restart_when_ready = true;
  EXPECT_EQ(poll(true), RestartRequest::None);
  EXPECT_TRUE(u.restart_when_ready);
  // The dialog was still open from the announcement of 3.0; the restart closes it.
  EXPECT_EQ(poll(false), RestartRequest::Restart);
  EXPECT_FALSE(u.dialog_open);
  EXPECT_FALSE(u.restart_when_ready);
  EXPECT_EQ(poll(false), RestartRequest::None);
}

TEST_F(Poll, ManualChecksJoinWhatRunsAndNewerWorkersReplaceOlder) {
  u.start_worker(nullptr, false);
  u.notice = UpdateNotice{NoticeKind::Info, "old"};
  u.check_for_updates(nullptr);
  EXPECT_EQ(workers.jobs.size(), 1u) << "a running check is joined";
  EXPECT_FALSE(u.notice);
  EXPECT_TRUE(u.dialog_open);
  // The worker answers with its original automatic flag; the mark left on the phase is what makes
  // the result manual.
  workers.answer(CheckFinished{answer("1.0", "2.0", false), false});
  poll();
  ASSERT_EQ(workers.jobs.size(), 2u);
  EXPECT_TRUE(workers.jobs[1].manual) << "the watched check's download is manual too";
  u.dialog_open = false;
  u.check_for_updates(nullptr);
  EXPECT_EQ(workers.jobs.size(), 2u) << "no second worker during a download";
  EXPECT_EQ(u.phase, UpdatePhase::downloading("2.0", true));

  // "Check again" while an older worker runs: its answer is dropped.
  u.phase = UpdatePhase::idle();
  // start_worker does not look for a running worker: it overwrites the receiver, which closes the
  // channel of the unanswered stage job.
  u.start_worker(nullptr, true);
  ASSERT_EQ(workers.jobs.size(), 3u);
  EXPECT_FALSE(workers.senders[1].send(StageFinished{"2.0", {}, true}).has_value());
  poll();
  EXPECT_EQ(u.phase, UpdatePhase::checking(true));
}

TEST(UpdaterCheckParse, RunningVersionFilledOnceFromInstalled) {
  Updater u;
  std::vector<platform::Sender<UpdateEvent>> senders;
  u.launch_worker = [&](UpdateJob, platform::Sender<UpdateEvent> done, k7_gui::RepaintHandle) {
    senders.push_back(std::move(done));
  };
  u.start_worker(nullptr, true);
  (void)senders.back().send(CheckFinished{answer("1.5", "2.0", false), true});
  u.poll(nullptr, false);
  EXPECT_EQ(u.running_version, "1.5");
  EXPECT_EQ(u.phase, UpdatePhase::downloading("2.0", true));
  u.phase = UpdatePhase::idle();
  u.start_worker(nullptr, true);
  (void)senders.back().send(CheckFinished{answer("9.0", "1.5", false), true});
  u.poll(nullptr, false);
  EXPECT_EQ(u.running_version, "1.5");
  EXPECT_EQ(u.notice, (UpdateNotice{NoticeKind::Info, "Quillmarsh is up to date (1.5)."}));
}

// --- the restart marker --------------------------------------------------------

TEST(RestartMarker, BytesAndFailures) {
  k7_testing::ScratchDir scratch{"k7-restart-marker"};
  const fs::path root = fs::canonical(scratch.path());
  Updater u;
  // Neither folder exists yet, so the first write has to create both levels.
  u.data_dir = (root / "a" / "b").string();
  struct Row {
    UpdatePhase phase;
    bool recover;
    std::string text;
  };
  // A version is written for Ready and Downloading, and null for the other phases. The version
  // 2."0 contains a quote, which must come out escaped.
  const Row rows[] = {
      {UpdatePhase::ready("9.9.9"), false, "{\"version\":\"9.9.9\",\"recover\":false}\n"},
      {UpdatePhase::ready("9.9.9"), true, "{\"version\":\"9.9.9\",\"recover\":true}\n"},
      {UpdatePhase::downloading("2.\"0", true), false, "{\"version\":\"2.\\\"0\",\"recover\":false}\n"},
      {UpdatePhase::idle(), false, "{\"version\":null,\"recover\":false}\n"},
      {UpdatePhase::checking(true), true, "{\"version\":null,\"recover\":true}\n"},
  };
  for (const Row& row : rows) {
    u.phase = row.phase;
    const auto path = write_restart_marker(u, row.recover);
    ASSERT_TRUE(path.has_value()) << path.error();
    EXPECT_EQ(*path, (root / "a" / "b" / "restart.json").string());
    EXPECT_EQ(k7_testing::read_bytes(*path), row.text);
  }
  // The last row's marker, with null and recover true; the next attempt would write 3.0, so a
  // partial or finished replacement would be seen.
  const std::string kept = k7_testing::read_bytes(root / "a" / "b" / "restart.json");

  // The temporary file's place taken by a folder: the old marker stays whole.
  fs::create_directory(root / "a" / "b" / "restart.json.tmp");
  u.phase = UpdatePhase::ready("3.0");
  auto failed = write_restart_marker(u, false);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().starts_with("Could not write restart marker: ")) << failed.error();
  EXPECT_TRUE(failed.error().ends_with(")")) << failed.error();
  EXPECT_EQ(k7_testing::read_bytes(root / "a" / "b" / "restart.json"), kept);

  // A folder where the marker goes.
  u.data_dir = (root / "c").string();
  fs::create_directories(root / "c" / "restart.json");
  // A file cannot be renamed over a folder, and the system reports that as EISDIR.
  EXPECT_EQ(write_restart_marker(u, false),
            std::unexpected("Could not write restart marker: " + platform::os_error_text(EISDIR)));

  // A file where the data folder goes.
  k7_testing::write_bytes(root / "file", "x");
  // One path is a file itself, the other runs through a file; which of the two errors comes back
  // depends on the standard library, so either is accepted.
  for (const fs::path& dir : {root / "file", root / "file" / "below"}) {
    u.data_dir = dir.string();
    const auto r = write_restart_marker(u, false);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error() == "Could not create update directory: " + platform::os_error_text(EEXIST) ||
                r.error() == "Could not create update directory: " + platform::os_error_text(ENOTDIR))
        << r.error();
  }
}

}  // namespace
}  // namespace k7_updates
