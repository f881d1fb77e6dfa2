// The Linux backend: the sound player found on PATH gets the file; no
// player, a failing one, or no session bus is a failure text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "desktop/k7_notifications/probe.hpp"
#include "platform/notifier.hpp"
#include "testing/scratch_dir.hpp"

namespace {

void write_player(const std::filesystem::path& path, int exit_code) {
  k7_testing::write_bytes(path, "#!/bin/sh\necho \"$0 $*\" >> \"$(dirname \"$0\")/played.log\"\nexit " +
                                    std::to_string(exit_code) + "\n");
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

TEST(DesktopSound, FirstPlayerOnPathGetsTheFile) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, int>> players;  // in the first folder
    std::string log;                                     // what played.log holds after
    std::optional<std::string> error_start;
  };
  const Case cases[] = {
      {"pw-play before paplay", {{"paplay", 0}, {"pw-play", 0}}, "pw-play /s/a.wav\n", std::nullopt},
      {"paplay before aplay", {{"aplay", 0}, {"paplay", 0}}, "paplay /s/a.wav\n", std::nullopt},
      {"a failing player", {{"aplay", 3}}, "aplay /s/a.wav\n", "exited with status 3"},
      {"no player", {}, "", "no sound player found (pw-play, paplay or aplay)"},
  };
  for (const Case& c : cases) {
    k7_testing::ScratchDir dir("k7-notif-player");
    for (const auto& [name, code] : c.players) write_player(dir / name, code);
    const std::string path_env = "relative:" + dir.path().string();
    const auto played = platform::play_sound_file("/s/a.wav", path_env.c_str());
    std::string log = std::filesystem::exists(dir / "played.log") ? k7_testing::read_bytes(dir / "played.log") : "";
    // The log names the player by its full path.
    const std::string prefix = dir.path().string() + "/";
    for (std::size_t at; (at = log.find(prefix)) != std::string::npos;) log.erase(at, prefix.size());
    EXPECT_EQ(log, c.log) << c.what;
    EXPECT_EQ(played.has_value(), !c.error_start) << c.what;
    if (c.error_start) {
      ASSERT_FALSE(played);
      EXPECT_NE(played.error().find(*c.error_start), std::string::npos) << played.error();
    }
  }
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
  EXPECT_EQ(std::count(warnings.begin(), warnings.end(), '\n'), 2) << warnings;
  EXPECT_EQ(dir.names(), std::vector<std::string>{});  // the sound folder is gone again
}

}  // namespace
