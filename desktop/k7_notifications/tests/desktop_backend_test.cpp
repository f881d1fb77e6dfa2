// The Linux backend: the sound player found on PATH gets the file; no
// player, a failing one, or no session bus is a failure text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "desktop/k7_notifications/probe.hpp"
#include "desktop/k7_notifications/worker.hpp"
#include "platform/notifier.hpp"
#include "testing/k7_fake_release/fake_release.hpp"
#include "testing/scratch_dir.hpp"

namespace {

// The fake player linked into `dir` under `name`.
void link_fake_player(const k7_testing::ScratchDir& dir, const std::string& name) {
  // One binary plays the part of each player: the link's name is what the search finds and what
  // the log shows.
  std::filesystem::create_symlink(K7_FAKE_PLAYER, dir / name);
}

// Its log lines with the folder's prefix dropped: "NAME SHA256 FILE".
std::string fake_player_log(const k7_testing::ScratchDir& dir) {
  // No log means that no player was started, which reads as an empty string, as the "no player"
  // case expects.
  std::string log = std::filesystem::exists(dir / "played.log") ? k7_testing::read_bytes(dir / "played.log") : "";
  const std::string prefix = dir.path().string() + "/";
  // The folder differs from run to run, so "<folder>/pw-play" is cut to "pw-play" before the text
  // is compared with a fixed one.
  for (std::size_t at; (at = log.find(prefix)) != std::string::npos;) log.erase(at, prefix.size());
  return log;
}

// The first two cases create the links in the reverse of the expected preference, so the order of
// creation can't be what picks the player. /s/a.wav is not created by the test; the log has "-" in
// the place of its digest.
TEST(DesktopSound, FirstPlayerOnPathGetsTheFile) {
  struct Case {
    const char* what;
    std::vector<std::string> players;  // in the folder
    int exit_code;
    std::string log;  // what the player logged
    std::optional<std::string> error_start;
  };
  const Case cases[] = {
      {"pw-play before paplay", {"paplay", "pw-play"}, 0, "pw-play - /s/a.wav\n", std::nullopt},
      {"paplay before aplay", {"aplay", "paplay"}, 0, "paplay - /s/a.wav\n", std::nullopt},
      {"a failing player", {"aplay"}, 3, "aplay - /s/a.wav\n", "exited with status 3"},
      {"no player", {}, 0, "", "no sound player found (pw-play, paplay or aplay)"},
  };
  for (const Case& c : cases) {
    k7_testing::ScratchDir dir("k7-notif-player");
    for (const auto& name : c.players) link_fake_player(dir, name);
    // The fake reads its options from the environment, since its arguments are the ones a real
    // player would get. With --exit 3 it still logs the file, so the failing case expects both a
    // log line and an error.
    const std::string flags = "--log " + (dir / "played.log").string() + " --exit " + std::to_string(c.exit_code);
    ::setenv("K7_FAKE_PLAYER", flags.c_str(), 1);
    // A relative entry stands first in the search path, so the lookup has to get past it to reach
    // the scratch folder.
    const std::string path_env = "relative:" + dir.path().string();
    const auto played = platform::play_sound_file("/s/a.wav", path_env.c_str());
    EXPECT_EQ(fake_player_log(dir), c.log) << c.what;
    EXPECT_EQ(played.has_value(), !c.error_start) << c.what;
    if (c.error_start) {
      // Stops here when there is a value, because error() may only be read on a failure.
      ASSERT_FALSE(played);
      EXPECT_NE(played.error().find(*c.error_start), std::string::npos) << played.error();
    }
  }
}

// Through the worker: each kind's sound reaches the player as the embedded
// file, byte for byte.
TEST(DesktopSound, ThePlayerGetsTheKindsEmbeddedSound) {
  // PATH holds just the scratch folder, so the linked fake is the one player to be found. The bus
  // address names a socket that doesn't exist: the desktop half fails, yet the probe returns 0 and
  // the sound must still arrive.
  k7_testing::ScratchDir dir("k7-notif-sha");
  link_fake_player(dir, "paplay");
  const std::string flags = "--log " + (dir / "played.log").string();
  ::setenv("K7_FAKE_PLAYER", flags.c_str(), 1);
  ::setenv("PATH", dir.path().c_str(), 1);
  ::setenv("TMPDIR", dir.path().c_str(), 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus").string()).c_str(), 1);
  std::string digest[3];
  for (const auto& asset : k7_notifications::embedded_sounds()) {
    const std::string bytes(reinterpret_cast<const char*>(asset.bytes.data()), asset.bytes.size());
    // Slots follow the order of the sounds played below (ai, team, send), found by name, so the
    // order of embedded_sounds() doesn't matter.
    const int at = asset.name == "staplebops-02.wav" ? 0 : asset.name == "bip-bop-05.wav" ? 1 : 2;
    digest[at] = k7_fake_release::sha256_hex(bytes);
  }
  for (const char* sound : {"ai", "team", "send"}) {
    std::ostringstream out, err;
    EXPECT_EQ(k7_notifications::run_notify_probe({"--title", "T", "--body", "B", "--sound", sound}, out, err), 0);
  }
  std::string expected;
  const char* files[] = {"staplebops-02.wav", "bip-bop-05.wav", "soft-send.wav"};
  // Only the fixed start of each line is expected, up to the random part of the folder's name; the
  // three starts are joined without line breaks, just as `got` is built.
  for (int i = 0; i < 3; ++i) expected += "paplay " + digest[i] + " quillmarsh-audio-";
  std::string log = fake_player_log(dir);
  // The folder's random name differs per request; keep name and file.
  std::string got;
  std::istringstream lines(log);
  int i = 0;
  for (std::string line; std::getline(lines, line); ++i) {
    const auto folder_at = line.find("quillmarsh-audio-");
    ASSERT_NE(folder_at, std::string::npos) << line;
    // The min keeps files[] in range if there are more than three lines; the surplus then shows as
    // a difference between `got` and `expected`.
    EXPECT_TRUE(line.ends_with(std::string("/") + files[std::min(i, 2)])) << line;
    // 17 is the length of "quillmarsh-audio-", so the cut falls right before the random part.
    got += line.substr(0, folder_at + 17);
  }
  EXPECT_EQ(got, expected);
  // A SHA-256 in hex has 64 digits; an empty digest on both sides would otherwise compare equal.
  EXPECT_EQ(digest[0].size(), 64u);
}

TEST(DesktopNotification, NoBusIsAFailureWithItsText) {
  k7_testing::ScratchDir dir("k7-notif-nobus");
  const std::string address = "unix:path=" + (dir / "no-bus").string();
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  for (int i = 0; i < 2; ++i) {  // the next one is still tried
    const auto shown = platform::show_desktop_notification("Quillmarsh", "T", "a < b & c");
    ASSERT_FALSE(shown);
    EXPECT_FALSE(shown.error().empty());
  }
}

}  // namespace

namespace {

TEST(NotifyProbe, UsageAndOneRequestWithWarnings) {
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* err_has;
  };
  // {"--title"} fails for its missing value before the check for required options is reached,
  // while "--bogus x" has a value and fails by name alone. Each row ends with code 2 before a
  // worker runs, so no bus or player is needed here.
  const Case cases[] = {
      {{"--title", "T"}, 2, "--title and --body are required"},
      {{"--title"}, 2, "incomplete argument --title"},
      {{"--title", "T", "--body", "B", "--sound", "loud"}, 2, "--sound takes ai, team or send"},
      {{"--bogus", "x"}, 2, "unknown or incomplete argument --bogus"},
  };
  for (const Case& c : cases) {
    std::ostringstream out, err;
    EXPECT_EQ(k7_notifications::run_notify_probe(c.args, out, err), c.code);
    EXPECT_NE(err.str().find(c.err_has), std::string::npos) << err.str();
  }
  std::ostringstream out, err;
  EXPECT_EQ(k7_notifications::run_notify_probe({"--help"}, out, err), 0);
  EXPECT_TRUE(out.str().starts_with("usage: k7-notify-probe"));
  // No bus and no player: the request is carried out, both failures warned.
  k7_testing::ScratchDir dir("k7-notif-probe");
  const std::string address = "unix:path=" + (dir / "no-bus").string();
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  ::setenv("PATH", dir.path().c_str(), 1);
  ::setenv("TMPDIR", dir.path().c_str(), 1);
  std::ostringstream out2, err2;
  EXPECT_EQ(k7_notifications::run_notify_probe({"--title", "T", "--body", "a < b & c", "--sound", "ai"}, out2, err2), 0);
  const std::string warnings = err2.str();
  EXPECT_NE(warnings.find("k7-notify-probe: Desktop notification/sound unavailable; check OS permissions and "
                          "notification utilities (no sound player found"),
            std::string::npos)
      << warnings;
  // Each warning ends in one line break, so two breaks mean one warning for the sound and one for
  // the notification.
  EXPECT_EQ(std::count(warnings.begin(), warnings.end(), '\n'), 2) << warnings;
  // TMPDIR is this folder, so a sound folder left behind would be listed.
  EXPECT_EQ(dir.names(), std::vector<std::string>{});  // the sound folder is gone again
}

}  // namespace
