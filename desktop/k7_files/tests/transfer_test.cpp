// Transfers into the project: one table of cases, the safety of the
// destination and source, injected failures, and the panel's poll.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "desktop/k7_files/files.hpp"
#include "gui/k7_gui/headless.hpp"
#include "testing/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
using k7_testing::read_bytes;
using k7_testing::ScratchDir;
using k7_testing::write_bytes;

// A project with a sub folder, and an outside folder.
struct TransferRig {
  // Two separate scratch folders, so that a path in one is outside the other.
  ScratchDir project{"k7-xfer-project"};
  ScratchDir outside{"k7-xfer-outside"};
  TransferRig() {
    fs::create_directories(project / "sub");
    write_bytes(project / "in.txt", "inside");
    write_bytes(project / "sub/taken.txt", "old");
    write_bytes(outside / "x.txt", "outside");
    write_bytes(outside / "taken.txt", "new");
    fs::create_directories(outside / "folder");
    // The link points at a regular file that could be copied by itself, so refusing it shows that
    // the link is judged and not its target.
    fs::create_symlink(outside / "x.txt", outside / "link.txt");
    ::chmod((outside / "x.txt").c_str(), 0640);
  }
};

// The rows share one rig and run in order, so each sees what earlier ones left: the first creates
// sub/x.txt, which the checks after the loop read. The refused rows must leave the files named
// there untouched.
TEST(files_transfer, CaseTable) {
  struct Row {
    const char* what;
    // dest is taken relative to the project unless it starts with "/"; an empty one means the
    // project folder itself.
    std::string dest, source;
    bool move;
    std::string result;  // the target's name under dest, or the error text
    bool ok;
  };
  TransferRig rig;
  const fs::path p = rig.project.path(), o = rig.outside.path();
  const Row rows[] = {
      {"copy from outside", "sub", (o / "x.txt").string(), false, "x.txt", true},
      {"name taken", "sub", (o / "taken.txt").string(), false, "A file with this name already exists; nothing was overwritten", false},
      {"a folder", "sub", (o / "folder").string(), false, "Only regular files can be transferred", false},
      {"a link", "sub", (o / "link.txt").string(), false, "Only regular files can be transferred", false},
      {"destination outside", (o).string(), (p / "in.txt").string(), false, "Destination is outside the project", false},
      {"move from outside", "", (o / "x.txt").string(), true, "Cannot move a file outside the project", false},
      {"missing source", "sub", (o / "gone.txt").string(), false, "No such file or directory", false},
      {"onto its own folder", "", (p / "in.txt").string(), true, "in.txt", true},
  };
  for (const Row& r : rows) {
    const fs::path dest = r.dest.starts_with("/") ? fs::path(r.dest) : p / r.dest;
    const auto out = k7_files::transfer_file(p, dest, r.source, r.move);
    if (r.ok) {
      ASSERT_TRUE(out) << r.what << ": " << out.error();
      // The result is a resolved path, so the expected folder goes through canonical too. For an
      // empty dest, p / "" ends in a slash, which canonical drops, giving the project folder
      // followed by in.txt.
      EXPECT_EQ(*out, fs::canonical(dest) / r.result) << r.what;
    } else {
      ASSERT_FALSE(out) << r.what;
      EXPECT_EQ(out.error(), r.result) << r.what;
    }
  }
  EXPECT_EQ(read_bytes(p / "sub/taken.txt"), "old") << "never overwritten";
  EXPECT_EQ(read_bytes(p / "sub/x.txt"), "outside");
  // Owner read and write plus group read is 0640, the mode the rig gave the source, so the copy
  // has to carry the mode over.
  EXPECT_EQ(fs::status(p / "sub/x.txt").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_TRUE(fs::exists(o / "x.txt")) << "a copy leaves the source";
  EXPECT_TRUE(fs::exists(p / "in.txt")) << "moving onto its own folder does nothing";
  // A move inside the project: copy, then delete.
  const auto moved = k7_files::transfer_file(p, p / "sub", p / "in.txt", true);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_FALSE(fs::exists(p / "in.txt"));
  EXPECT_EQ(read_bytes(p / "sub/in.txt"), "inside");
}

// Checking the destination by path is not enough, because the folder can be replaced between the
// check and the copy. The hook makes exactly that swap, and the transfer must still notice that
// sub now leads outside.
TEST(files_transfer, DestinationSwappedForALinkAfterTheCheckIsRefused) {
  TransferRig rig;
  const fs::path p = rig.project.path();
  k7_files::TransferSeams seams;
  // Runs inside transfer_file once the first check has passed: the real folder is moved aside and
  // a link to the outside folder takes its name.
  seams.after_destination_check = [&] {
    fs::rename(p / "sub", p / "sub-real");
    fs::create_directory_symlink(rig.outside.path(), p / "sub");
  };
  const auto out = k7_files::transfer_file(p, p / "sub", rig.outside / "x.txt", false, seams);
  ASSERT_FALSE(out);
  // The text matters: outside already holds an x.txt, so a transfer that followed the link could
  // also fail, but with the error for a taken name.
  EXPECT_EQ(out.error(), "Destination is outside the project");
  EXPECT_EQ(read_bytes(rig.outside / "taken.txt"), "new");
  // The full list of names would also reveal a temporary file left behind in the outside folder.
  EXPECT_EQ(k7_testing::names_in(rig.outside.path()), (std::vector<std::string>{"folder", "link.txt", "taken.txt", "x.txt"}));
}

TEST(files_transfer, AFifoSourceReturnsAtOnce) {
  TransferRig rig;
  ASSERT_EQ(::mkfifo((rig.outside / "pipe").c_str(), 0600), 0);
  std::atomic<bool> done = false;
  std::string error;
  // Opening a FIFO for reading normally blocks until a writer appears, and none does here. The
  // call therefore runs on its own thread, where a stuck open cannot hang the test's main thread.
  std::thread t([&] {
    auto out = k7_files::transfer_file(rig.project.path(), rig.project / "sub", rig.outside / "pipe", false);
    error = out ? "" : out.error();
    done = true;
  });
  for (int i = 0; i < 100 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!done) {
    // Unblock a stuck open so the test can end, then fail.
    std::ofstream(rig.outside / "pipe") << "x";
  }
  t.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(error, "Only regular files can be transferred");
}

// Fails the way the system call does, with -1 and errno set; the error text the test expects is
// the one for that errno.
long full_disk_copy(int, int, std::size_t) {
  errno = ENOSPC;
  return -1;
}
// Only the flush is replaced, so the copying itself is real and the target's data has been written
// by the time this fails.
int failing_fsync(int) {
  errno = EIO;
  return -1;
}

TEST(files_transfer, FullDiskAndFailingFlushLeaveNoTarget) {
  struct Row {
    const char* what;
    platform::FileCalls calls;
    const char* error;
  };
  platform::FileCalls full = platform::FileCalls::system();
  full.copy_file_range = full_disk_copy;
  platform::FileCalls flush = platform::FileCalls::system();
  flush.fsync = failing_fsync;
  const Row rows[] = {{"full disk", full, "No space left on device"}, {"failing flush", flush, "Input/output error"}};
  // By reference on purpose: seams.calls points into the row, which outlives the transfer.
  for (const Row& r : rows) {
    // A fresh project for each row, so that nothing left by one failure can affect the next.
    TransferRig rig;
    k7_files::TransferSeams seams;
    seams.calls = &r.calls;
    // Asked for as a move, the riskier case: the source may be deleted only after the copy and its
    // flush have succeeded, so a failure must leave in.txt in place.
    const auto out = k7_files::transfer_file(rig.project.path(), rig.project / "sub", rig.project / "in.txt", true, seams);
    ASSERT_FALSE(out) << r.what;
    EXPECT_EQ(out.error(), r.error) << r.what;
    EXPECT_FALSE(fs::exists(rig.project / "sub/in.txt")) << r.what;
    EXPECT_EQ(read_bytes(rig.project / "in.txt"), "inside") << r.what;
  }
}

// The panel's side: a job's outcome, errors joined, the busy refusal, an
// interrupted job, and the dismiss button.
TEST(files_transfer, PanelPollAppliesOutcomes) {
  TransferRig rig;
  k7_gui::HeadlessDriver d;
  k7_files::FilesPanel panel;
  panel.set_project_root(rig.project.path().native());
  // Opened now so that the viewer has a file to follow when in.txt is moved further down.
  panel.open_file(d.gui(), rig.project / "in.txt", std::nullopt);
  // One good source followed by two bad ones: a failure does not stop the rest, and each error is
  // reported with its source path in front, joined by "; ".
  panel.start_transfer(d.gui(), {(rig.outside / "x.txt").string(), (rig.outside / "taken.txt").string(),
                                 (rig.outside / "folder").string()},
                       rig.project / "sub", false);
  ASSERT_TRUE(panel.transfer);
  // No poll has run yet, so transfer is still set even if the job has already finished, and the
  // refusal does not depend on timing.
  panel.start_transfer(d.gui(), {(rig.outside / "x.txt").string()}, rig.project.path(), false);
  EXPECT_EQ(panel.transfer_message, "Wait for the current file transfer to finish");
  // poll_transfer returns true while the job is pending. The wait is limited to 500 sleeps of 10
  // ms, about 5 s.
  for (int i = 0; i < 500 && panel.poll_transfer(d.gui()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(panel.transfer);
  // The outcome's errors replace the busy message set above.
  EXPECT_EQ(panel.transfer_message,
            (rig.outside / "taken.txt").string() + ": A file with this name already exists; nothing was overwritten; " +
                (rig.outside / "folder").string() + ": Only regular files can be transferred");
  EXPECT_TRUE(fs::exists(rig.project / "sub/x.txt"));
  EXPECT_TRUE(panel.rows_dirty);
  // A move of the open file: the viewer follows it; no error clears the message.
  panel.start_transfer(d.gui(), {(rig.project / "in.txt").string()}, rig.project / "sub", true);
  for (int i = 0; i < 500 && panel.poll_transfer(d.gui()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(panel.transfer_message);
  ASSERT_TRUE(panel.viewer);
  // The viewer takes the resolved path that the transfer reports, hence canonical on the folder.
  EXPECT_EQ(panel.viewer->path, fs::canonical(rig.project / "sub") / "in.txt");
  // A job that ended without a result.
  auto [tx, rx] = platform::make_channel<k7_files::TransferOutcome>();
  panel.transfer = std::move(rx);
  // Closing the sender with nothing sent is how a job that died looks to the panel; the poll must
  // then end the transfer instead of waiting for ever.
  tx.close();
  EXPECT_FALSE(panel.poll_transfer(d.gui()));
  EXPECT_EQ(panel.transfer_message, "File transfer interrupted");
}

}  // namespace
