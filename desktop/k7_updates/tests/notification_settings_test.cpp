// The notification settings file: read when it is a regular file, defaults
// otherwise, and never waited for.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "desktop/k7_updates/updates.hpp"
#include "testing/scratch_dir.hpp"

namespace k7_updates {
namespace {

TEST(NotificationSettings, ReadFromARegularFileOnly) {
  k7_testing::ScratchDir dir("k7-notifications");
  k7_testing::write_bytes(dir / "notifications.json", R"({"reply_desktop":false,"team_sound":true})");
  Notifications n;
  notification_settings_load(n, dir / "notifications.json");
  EXPECT_FALSE(n.settings.reply_desktop);
  EXPECT_TRUE(n.settings.team_sound);
  // A FIFO with no writer gives the defaults at once instead of blocking.
  ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0600), 0);
  notification_settings_load(n, dir / "fifo.json");
  EXPECT_EQ(n.settings, NotificationSettings{});
  notification_settings_load(n, dir / "missing.json");
  EXPECT_EQ(n.settings, NotificationSettings{});
}

}  // namespace
}  // namespace k7_updates
