// A whole update against the fake release server: the fake Bun's release
// role checks and stages through real worker threads; a good archive ends
// Ready with its marker, an altered or truncated one ends with the script's
// error and nothing staged.
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "desktop/k7_updates/updater.hpp"
#include "testing/k7_fake_release/fake_release.hpp"
#include "testing/scratch_dir.hpp"

namespace k7_updates {
namespace {

namespace fs = std::filesystem;

// One self-contained setup per test: a scratch folder, a started server, the environment that
// names them and an updater reading that environment. The getenv lambda holds `this` and hands out
// pointers into `env`, so a rig must stay where it was built and its environment must not change
// while a worker runs.
struct ReleaseRig {
  explicit ReleaseRig(k7_fake_release::Options options) : release(std::move(options)) {
    root = fs::canonical(scratch.path());
    // The server starts before the launcher file is written, since that file carries its origin.
    auto port = release.start();
    // Recorded with EXPECT because gtest's ASSERT macros return from the enclosing function and
    // cannot be used in a constructor.
    EXPECT_TRUE(port.has_value());
    env["QUILLMARSH_DATA_DIR"] = (root / "data").string();
    env["QUILLMARSH_BUN"] = K7_FAKE_BUN_PROGRAM;
    env["QUILLMARSH_LAUNCHER_SCRIPT"] = (root / "launcher.ts").string();
    k7_testing::write_bytes(root / "launcher.ts", "{\"release\":\"" + release.origin() + "\"}");
    fs::create_directories(root / "data");
    k7_testing::write_bytes(root / "data" / "state.json", R"({"version":"1.0.0"})");
    updater.data_dir = env["QUILLMARSH_DATA_DIR"];
    updater.getenv = [this](const char* name) -> const char* {
      auto it = env.find(name);
      return it == env.end() ? nullptr : it->second.c_str();
    };
  }
  // Polls until the phase leaves Checking and Downloading (20 s at most).
  bool settle() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
      // The poll that takes the check's answer also starts the download, so the phase goes from
      // Checking to Downloading without passing Idle, and the loop cannot stop between the two.
      updater.poll(nullptr, false);
      // True means only that the work has ended, in Ready or in Idle; the tests tell success from
      // failure by the phase and the notice.
      if (updater.phase.kind != PhaseKind::Checking && updater.phase.kind != PhaseKind::Downloading) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  k7_testing::ScratchDir scratch{"k7-release-e2e"};
  fs::path root;
  std::map<std::string, std::string> env;
  k7_fake_release::FakeRelease release;
  Updater updater;
};

TEST(k7_update_release, ManualCheckDownloadsAndRestartWritesTheMarker) {
  ReleaseRig rig({.version = "9.9.9"});
  rig.updater.check_for_updates(nullptr);
  ASSERT_TRUE(rig.settle());
  EXPECT_EQ(rig.updater.phase, UpdatePhase::ready("9.9.9"));
  EXPECT_EQ(rig.updater.running_version, "1.0.0") << "filled from the check's installed version";
  EXPECT_TRUE(rig.updater.dialog_open);
  EXPECT_FALSE(rig.updater.notice);
  const fs::path version = rig.root / "data" / "versions" / "9.9.9";
  EXPECT_TRUE(fs::is_regular_file(version / ".qm-installed"));
  EXPECT_EQ(k7_testing::read_bytes(version / "quillmarsh.archive"), k7_fake_release::release_archive("9.9.9"));
  EXPECT_FALSE(fs::exists(rig.root / "data" / "versions" / "9.9.9.part"));

  // A second check finds it staged: Ready at once, no download.
  rig.updater.phase = UpdatePhase::idle();
  // The phase was put back to Idle because from Ready this call would only open the dialog and
  // start no worker.
  rig.updater.check_for_updates(nullptr);
  ASSERT_TRUE(rig.settle());
  EXPECT_EQ(rig.updater.phase, UpdatePhase::ready("9.9.9"));

  auto marker = write_restart_marker(rig.updater, false);
  ASSERT_TRUE(marker.has_value()) << marker.error();
  EXPECT_EQ(k7_testing::read_bytes(*marker), "{\"version\":\"9.9.9\",\"recover\":false}\n");
}

TEST(k7_update_release, BadDownloadsStageNothing) {
  struct Row {
    k7_fake_release::Options options;
    std::string error;
  };
  // The truncated row expects half the archive, rounded down: a size of 101 would read "50 of 101
  // bytes".
  const std::string size = std::to_string(k7_fake_release::release_archive("9.9.9").size());
  const Row rows[] = {
      {{.version = "9.9.9", .alter = true}, "update archive digest mismatch"},
      {{.version = "9.9.9", .truncate = true},
       "update archive truncated (" + std::to_string(std::stoul(size) / 2) + " of " + size + " bytes)"},
  };
  for (const Row& row : rows) {
    // A fresh rig per row gives each its own server and folder, so nothing staged by one row can
    // show up in the next.
    ReleaseRig rig(row.options);
    rig.updater.check_for_updates(nullptr);
    ASSERT_TRUE(rig.settle());
    // A failed download goes back to Idle, and its text shows because a manual check makes a
    // manual download.
    EXPECT_EQ(rig.updater.phase, UpdatePhase::idle());
    EXPECT_EQ(rig.updater.notice, (UpdateNotice{NoticeKind::DownloadFailed, row.error}));
    EXPECT_TRUE(rig.updater.dialog_open);
    EXPECT_EQ(k7_testing::names_in(rig.root / "data" / "versions"), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(rig.root / "data" / "restart.json"));
  }
  // A server that refuses: the check fails with the script's text.
  ReleaseRig refused({.version = "9.9.9", .status = 500});
  refused.updater.check_for_updates(nullptr);
  ASSERT_TRUE(refused.settle());
  EXPECT_EQ(refused.updater.notice, (UpdateNotice{NoticeKind::CheckFailed, "update server answered HTTP 500"}));
}

}  // namespace
}  // namespace k7_updates
