// The project folder job: the path check over temporary directories, the
// extended-length prefix rule on plain strings, what the dialog program's
// run means, the job slot with a fake dialog (one job at a time, a job that
// ends without a result), and the Recent entries in a headless frame.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "desktop/k7_activity/project_folder.hpp"
#include "gui/k7_gui/headless.hpp"
#include "imgui.h"
#include "timeline/fonts/fonts.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace k7_activity {
namespace {

namespace fs = std::filesystem;
using Result = ProjectFolderResult;

// The name joins the process id and the running test's name, so test processes running side by
// side do not share a folder. It has to be called from inside a test body, because
// current_test_info() is null outside one. Leftovers of an earlier process with the same id are
// deleted first.
fs::path scratch() {
  fs::path dir = fs::temp_directory_path() / ("k7-folder-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::remove_all(dir);
  fs::create_directories(dir);
  // The temporary directory may itself be reached through a link. The path check returns resolved
  // paths, so expected values built from this one have to be resolved already.
  return fs::canonical(dir);
}

// Expected both for typed paths and for a path the dialog prints.
constexpr std::string_view kControl = "Choose a directory path without control characters.";

TEST(ProjectFolder, ValidateProjectPath) {
  const fs::path dir = scratch();
  fs::create_directories(dir / "proj" / "sub");
  std::ofstream(dir / "file.txt") << "x";
  fs::create_symlink(dir / "proj", dir / "link");
  // The byte 0xFF occurs in no valid UTF-8 text. The folder is really created, so its row fails on
  // the encoding and not because the folder is missing.
  fs::create_directories(dir / "bad\xFFname");
  fs::create_directories(dir / "tab\tdir");
  const std::string d = dir.string();
  // `want` holds either the resolved path or the error text, so one comparison checks both the
  // outcome and the wording.
  struct Row {
    std::string path;
    std::expected<std::string, std::string> want;
  };
  // The second row shows that ".." is resolved and the trailing slash dropped. The bytes C2 9F
  // encode U+009F, a control character above ASCII; that literal is split before "b" because a hex
  // escape would otherwise take the b as another digit. An empty path gets the same text as a
  // control character.
  const std::vector<Row> rows = {
      {d + "/proj", d + "/proj"},
      {d + "/proj/sub/../", d + "/proj"},
      {d + "/link", d + "/proj"},  // links are followed
      {d + "/file.txt", std::unexpected(std::string("Project path must be a directory."))},
      {d + "/missing", std::unexpected(std::string("Could not open project folder: No such file or directory"))},
      {d + "/bad\xFFname", std::unexpected(std::string("Project directory must be valid UTF-8."))},
      {"", std::unexpected(std::string(kControl))},
      // Control characters are refused before anything is looked up: the
      // folder with a tab exists, and still fails with this text.
      {d + "/tab\tdir", std::unexpected(std::string(kControl))},
      {d + "/a\nb", std::unexpected(std::string(kControl))},
      {d + "/a\xC2\x9F" "b", std::unexpected(std::string(kControl))},
      {d + "/a\x7F", std::unexpected(std::string(kControl))},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.path);
    EXPECT_EQ(validate_project_path(r.path), r.want);
  }
  EXPECT_FALSE(has_control_character("caf\xC3\xA9 \xFF"));  // invalid bytes are not control characters
}

TEST(ProjectFolder, ExtendedLengthPrefixRule) {
  // The prefix goes when a drive path follows or nothing does. It stays before UNC, since
  // "UNC\srv\x" on its own would read as a relative path. The device prefix with a dot is a
  // different one and is left alone.
  const std::pair<std::string, std::string> rows[] = {
      {"\\\\?\\C:\\x", "C:\\x"},
      {"\\\\?\\UNC\\srv\\x", "\\\\?\\UNC\\srv\\x"},
      {"\\\\?\\", ""},
      {"\\\\.\\C:\\x", "\\\\.\\C:\\x"},
      {"C:\\x", "C:\\x"},
      {"/home/x", "/home/x"},
  };
  for (const auto& [in, out] : rows) EXPECT_EQ(strip_extended_length_prefix(in), out) << in;
}

TEST(ProjectFolder, DialogOutcomes) {
  const fs::path dir = scratch();
  const std::string d = dir.string();
  // Stands for a dialog program that ran to its end with this exit code and this standard output;
  // the case at the end passes an error instead, for a program that could not be run.
  auto run = [](int code, std::string out) {
    return std::expected<platform::ProcessOutput, std::string>(platform::ProcessOutput{code, std::move(out), false});
  };
  // Exit code 1 with no output means the user cancelled, which is a result of its own and not a
  // failure.
  EXPECT_EQ(folder_dialog_outcome(run(1, "")), Result::cancelled());
  EXPECT_EQ(folder_dialog_outcome(run(0, d + "\n")), Result::chosen_path(d));
  EXPECT_EQ(folder_dialog_outcome(run(0, d)), Result::chosen_path(d));
  // Only one line feed is dropped: the next one is part of the path.
  EXPECT_EQ(folder_dialog_outcome(run(0, d + "\n\n")), Result::failed(std::string(kControl)));
  // The dialog has its own wording here: "Selected project directory", where the path check says
  // "Project directory".
  EXPECT_EQ(folder_dialog_outcome(run(0, d + "/\xFF\n")),
            Result::failed("Selected project directory must be valid UTF-8."));
  // A path the dialog prints goes through the same folder check as a typed one and fails with the
  // same text.
  EXPECT_EQ(folder_dialog_outcome(run(0, d + "/missing\n")),
            Result::failed("Could not open project folder: No such file or directory"));
  // A code other than 0 and 1 counts as no dialog being available, with the code given in the
  // parentheses. An error from starting the program takes the same place in the next case.
  EXPECT_EQ(folder_dialog_outcome(run(5, "")),
            Result::failed("Could not open project folder: no folder dialog available (the dialog ended with exit "
                           "code 5)"));
  EXPECT_EQ(folder_dialog_outcome(std::unexpected(std::string("zenity not found on PATH"))),
            Result::failed("Could not open project folder: no folder dialog available (zenity not found on PATH)"));
}

// Waits (up to 10 s) for the job's result.
std::optional<Result> wait_result(FolderJob& job) {
  // The limit makes a stuck job fail the test instead of hanging it, and the steady clock keeps
  // the limit unaffected by changes to the system time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto r = project_folder_poll(job)) return r;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return std::nullopt;
}

// The clock stands still at 0.0; these tests read nothing from the scheduler but its count of
// pending repaints.
k7_gui::RepaintHandle scheduler() {
  return std::make_shared<k7_gui::RepaintScheduler>([] { return 0.0; }, nullptr);
}

TEST(ProjectFolder, OneJobAtATimeAndItsRepaint) {
  const fs::path dir = scratch();
  FolderJob job;
  auto repaint = scheduler();
  // A dialog held open until released.
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  int dialogs = 0;
  // The start call returns while this is still blocked, so the dialog runs off the test's thread
  // and `release` needs the mutex. Waiting with a predicate makes the order harmless: if `release`
  // is set before the wait begins, the wait ends at once.
  FolderDialog dialog = [&]() -> std::expected<platform::ProcessOutput, std::string> {
    std::unique_lock lock(m);
    ++dialogs;
    cv.wait(lock, [&] { return release; });
    return platform::ProcessOutput{0, dir.string() + "\n", false};
  };
  EXPECT_EQ(start_folder_chooser(job, repaint, dialog), JobStart::Started);
  EXPECT_TRUE(job.running());
  // The chooser and the path check share one slot, so a running dialog refuses both kinds of
  // start.
  EXPECT_EQ(start_folder_chooser(job, repaint, dialog), JobStart::Busy);
  EXPECT_EQ(start_project_path_check(job, "/", repaint), JobStart::Busy);
  EXPECT_EQ(project_folder_poll(job), std::nullopt);  // nothing yet
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  EXPECT_EQ(wait_result(job), Result::chosen_path(dir.string()));
  EXPECT_TRUE(job.idle());
  // The refused start did not call the dialog. Reading the count without the lock is fine here, as
  // the dialog returned before its result arrived.
  EXPECT_EQ(dialogs, 1);
  EXPECT_GE(repaint->pending(), 1u);

  // Cancel, and a path check.
  EXPECT_EQ(start_folder_chooser(job, repaint,
                                 [] { return std::expected<platform::ProcessOutput, std::string>(
                                          platform::ProcessOutput{1, "", false}); }),
            JobStart::Started);
  EXPECT_EQ(wait_result(job), Result::cancelled());
  // A bad path does not stop the job from starting; the failure comes later, as the job's result.
  EXPECT_EQ(start_project_path_check(job, dir.string() + "/nope", repaint), JobStart::Started);
  EXPECT_EQ(wait_result(job), Result::failed("Could not open project folder: No such file or directory"));
}

TEST(ProjectFolder, AJobThatEndsWithoutAResult) {
  FolderJob job;
  // The channel is made by hand, with no thread behind it, so the test decides when the sending
  // end closes.
  auto [tx, rx] = platform::make_channel<Result>();
  job.begin(std::move(rx));
  // An open sender that has sent nothing leaves the job in its slot.
  EXPECT_EQ(project_folder_poll(job), std::nullopt);
  tx.close();
  // A sender closed without a message becomes a failure, so the interface does not wait forever.
  // It is reported once: the slot is then empty and the next poll gives nothing.
  EXPECT_EQ(project_folder_poll(job), Result::failed(std::string(kPickerStoppedText)));
  EXPECT_TRUE(job.idle());
  EXPECT_EQ(project_folder_poll(job), std::nullopt);
}

TEST(ProjectFolder, ResultAfterTheAppWentIsDropped) {
  auto job = std::make_unique<FolderJob>();
  auto repaint = scheduler();
  std::mutex m;
  std::condition_variable cv;
  bool go = false;
  ASSERT_EQ(start_folder_job(*job, repaint,
                             [&] {
                               std::unique_lock lock(m);
                               cv.wait(lock, [&] { return go; });
                               return Result::cancelled();
                             }),
            JobStart::Started);
  // The thread is still blocked at this point, because `go` is false. Destroying the job therefore
  // must not wait for the thread, or the test would hang here.
  job.reset();  // the receiving end goes first
  {
    std::lock_guard lock(m);
    go = true;
  }
  cv.notify_all();
  // The thread's send fails quietly and it still asks for its repaint.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (repaint->pending() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(repaint->pending(), 1u);
}

TEST(ProjectFolder, RecentEntries) {
  const fs::path dir = scratch();
  fs::create_directories(dir / "alpha");
  fs::create_directories(dir / "beta");
  // The list holds a plain folder, one with a trailing slash, the root and a name that is not
  // UTF-8.
  const std::vector<std::string> paths = {(dir / "alpha").string(), (dir / "beta").string() + "/", "/",
                                          "/srv/caf\xFF"};
  EXPECT_EQ(recent_project_label(paths[0]), "alpha");
  EXPECT_EQ(recent_project_label(paths[1]), "beta");
  // The root has no last component to show, so the label is the whole path. A name that is not
  // valid UTF-8 falls back to the whole path too, and backslashes also count as separators.
  EXPECT_EQ(recent_project_label("/"), "/");
  EXPECT_EQ(recent_project_label("/srv/caf\xFF"), "/srv/caf\xFF");
  EXPECT_EQ(recent_project_label("C:\\work\\gamma"), "gamma");

  k7_gui::HeadlessDriver d({.size = {480, 400}, .nodes = true});
  fonts::install_fonts(d.gui());
  d.gui().set_nodes_enabled(true);
  d.gui().viewport().focused = true;
  FolderJob job;
  std::optional<std::string> error;
  const std::string current = paths[0];
  auto frame = [&] {
    return d.frame([&](k7_gui::GuiContext& ctx) {
      widgets::install_palette(ctx, widgets::kModeLight, 0);
      k7_gui::fullscreen_window("menu", [&] {
        k7_gui::Region region = k7_gui::current_region(ctx);
        recent_projects_menu(region, paths, current, job, error);
      });
    });
  };
  frame();
  k7_gui::FrameOutput out = frame();
  // These point into `out.nodes`, so `out` has to stay alive and unchanged while they are used,
  // including for the click below.
  std::vector<const k7_gui::AccessNode*> entries;
  for (const auto& n : out.nodes)
    if (n.role == k7_gui::Role::Button) entries.push_back(&n);
  // Stops the test here on a wrong count, since the lines below index up to 3.
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0]->label, "alpha");
  EXPECT_EQ(entries[1]->label, "beta");
  EXPECT_EQ(entries[2]->label, "/");
  // The current project's entry is reported toggled on; the others off.
  EXPECT_EQ(entries[0]->toggled, true);
  // An entry with no toggle state and one that reports false are both accepted as off.
  EXPECT_EQ(entries[1]->toggled.value_or(false), false);
  EXPECT_EQ(entries[3]->toggled.value_or(false), false);

  // A click on "beta" starts its check; the check confirms it.
  const auto& r = entries[1]->rect;
  d.click_at({(r.left + r.right) / 2, (r.top + r.bottom) / 2});
  d.frames_until_idle([&](k7_gui::GuiContext& ctx) {
    widgets::install_palette(ctx, widgets::kModeLight, 0);
    k7_gui::fullscreen_window("menu", [&] {
      k7_gui::Region region = k7_gui::current_region(ctx);
      recent_projects_menu(region, paths, current, job, error);
    });
  });
  // The result lacks the trailing slash that the list entry had, which shows that the path went
  // through the check.
  EXPECT_EQ(wait_result(job), Result::chosen_path((dir / "beta").string()));
  EXPECT_FALSE(error);
}

}  // namespace
}  // namespace k7_activity
