// notifications.json: what each file gives the six switches, the bytes a
// toggle writes, and the notice of a failed save.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "desktop/k7_notifications/notifications.hpp"
#include "desktop/k7_notifications/page.hpp"
#include "testing/scratch_dir.hpp"
#include "timeline/ui/widgets/tests/kit_harness.hpp"

namespace k7_notifications {
namespace {

using Six = std::array<bool, 6>;

// The order is that of the keys in the file, and the rows of the load table rely on it.
Six switches(const Notifications& n) {
  return {n.ai_desktop, n.ai_sound, n.ai_send_sound, n.team_desktop, n.team_sound, n.team_send_sound};
}

constexpr Six kAllOn{true, true, true, true, true, true};

TEST(NotificationSettingsFile, LoadTable) {
  struct Case {
    const char* what;
    std::optional<std::string> bytes;  // none: no file
    Six want;
    bool notice;
  };
  // A key that is absent or not a boolean leaves its switch on, except that a sound switch's value
  // carries over to its send sound when that has no key of its own. Only bytes that don't parse
  // give the notice; valid JSON of another shape gives the defaults quietly. The last two files
  // say ai_desktop is false and still load as all on, so their content is ignored as a whole,
  // without a notice.
  const Case cases[] = {
      {"missing", std::nullopt, kAllOn, false},
      {"empty", "", kAllOn, true},
      {"not JSON", "{\"ai_desktop\":", kAllOn, true},
      {"array", "[]", kAllOn, false},
      {"bare boolean", "true", kAllOn, false},
      {"only ai_sound false", R"({"ai_sound":false})", {true, false, false, true, true, true}, false},
      {"ai_sound false, send sound true", R"({"ai_sound":false,"ai_send_sound":true})",
       {true, false, true, true, true, true}, false},
      {"team_sound a string", R"({"team_sound":"x","team_desktop":false})", {true, true, true, false, true, true},
       false},
      {"team_sound false carries to its send sound", R"({"team_sound":false,"other":1})",
       {true, true, true, true, false, false}, false},
      {"all six off", R"({"ai_desktop":false,"ai_sound":false,"ai_send_sound":false,"team_desktop":false,)"
                      R"("team_sound":false,"team_send_sound":false})",
       {false, false, false, false, false, false}, false},
      {"not UTF-8", "{\"ai_desktop\":false,\"x\":\"\xFF\"}", kAllOn, false},
      {"over 1 MiB", "{\"ai_desktop\":false,\"pad\":\"" + std::string(2u << 20, 'a') + "\"}", kAllOn, false},
  };
  for (const Case& c : cases) {
    k7_testing::ScratchDir dir("k7-notif-load");
    const auto path = dir / "notifications.json";
    if (c.bytes) k7_testing::write_bytes(path, *c.bytes);
    Notifications n;
    notification_settings_load(n, path);
    EXPECT_EQ(switches(n), c.want) << c.what;
    EXPECT_EQ(n.settings_notice == std::optional<std::string>(std::string(kSettingsUnreadable)), c.notice) << c.what;
    // The comparison above would also be false for some other text, so this makes sure that there
    // is no notice at all.
    if (!c.notice) {
      EXPECT_FALSE(n.settings_notice) << c.what;
    }
    // The path is kept even when the file is missing or unreadable, so a later toggle knows where
    // to write.
    EXPECT_EQ(n.settings_path, path) << c.what;
  }
}

TEST(NotificationSettingsFile, AFifoIsNotWaitedFor) {
  k7_testing::ScratchDir dir("k7-notif-fifo");
  // Nothing ever writes to this pipe, so a plain blocking open for reading would hang the test.
  ASSERT_EQ(::mkfifo((dir / "notifications.json").c_str(), 0600), 0);
  Notifications n;
  // Set away from its default, so a load that put the defaults back would be noticed.
  n.team_sound = false;
  notification_settings_load(n, dir / "notifications.json");  // returns at once
  EXPECT_FALSE(n.team_sound);                                  // kept
  EXPECT_FALSE(n.settings_notice);
}

// The page drawn headless: a click on a switch writes the six keys once.
struct PageRig {
  kit_test::Harness h{false, {600, 900}};
  Notifications n;
  k7_gui::FrameOutput frame() {
    return h.frame([&](k7_gui::Region& region) { notifications_settings_page(n, region); });
  }
  // Takes the switch's place from a newly drawn frame, because a notice appearing or going may
  // move it, and clicks its centre. A missing switch ends only this helper; the calling test goes
  // on.
  void toggle(std::string_view title) {
    const k7_gui::FrameOutput out = frame();
    const k7_gui::AccessNode* node = kit_test::find_node(out, k7_gui::Role::Switch, title);
    ASSERT_NE(node, nullptr) << title;
    h.d.click_at({(node->rect.left + node->rect.right) / 2, (node->rect.top + node->rect.bottom) / 2});
    for (int i = 0; i < 3; ++i) frame();  // press, release, settle
  }
  // Draws a frame of its own, so the answer is about the page as it is now and not as it was
  // before the last click.
  bool shows(std::string_view text) {
    const k7_gui::FrameOutput out = frame();
    for (const auto& node : out.nodes)
      if (node.role == k7_gui::Role::Label && node.value == text) return true;
    return false;
  }
};

TEST(NotificationSettingsPage, ToggleWritesTheSixKeysInOrder) {
  k7_testing::ScratchDir dir("k7-notif-page");
  PageRig rig;
  rig.n.settings_path = dir / "notifications.json";
  rig.n.settings_notice = "stale";
  rig.toggle("Suono a risposta completata");
  EXPECT_FALSE(rig.n.ai_sound);
  EXPECT_EQ(k7_testing::read_bytes(dir / "notifications.json"),
            "{\"ai_desktop\":true,\"ai_sound\":false,\"ai_send_sound\":true,\"team_desktop\":true,"
            "\"team_sound\":true,\"team_send_sound\":true}\n");
  EXPECT_FALSE(rig.n.settings_notice);  // a good save clears it
  EXPECT_EQ(dir.names(), std::vector<std::string>{"notifications.json"});  // no temporary file left
  // ai_sound is still false in the bytes below: a save writes the present state of all six
  // switches, not just the one that changed.
  rig.toggle("Notifica nuovi messaggi");
  EXPECT_EQ(k7_testing::read_bytes(dir / "notifications.json"),
            "{\"ai_desktop\":true,\"ai_sound\":false,\"ai_send_sound\":true,\"team_desktop\":false,"
            "\"team_sound\":true,\"team_send_sound\":true}\n");
}

// A folder in the file's place makes the save fail whatever the user's permissions are, and the
// system's own error text ends up in the notice. The switch must keep its new value even so.
TEST(NotificationSettingsPage, FailedSaveKeepsTheSwitchAndRetries) {
  k7_testing::ScratchDir dir("k7-notif-fail");
  std::filesystem::create_directory(dir / "notifications.json");  // a folder where the file goes
  PageRig rig;
  rig.n.settings_path = dir / "notifications.json";
  rig.toggle("Suono invio messaggi del team");
  EXPECT_FALSE(rig.n.team_send_sound);  // applies for this run
  const std::string notice = std::string(kSettingsNotSavedPrefix) + "Is a directory";
  EXPECT_EQ(rig.n.settings_notice, notice);
  EXPECT_TRUE(rig.shows(notice));
  std::filesystem::remove(dir / "notifications.json");
  // This turns the switch back on, and the save covers all six, so the file matches the state in
  // memory although the first change was never written.
  rig.toggle("Suono invio messaggi del team");  // the next change tries again
  EXPECT_TRUE(rig.n.team_send_sound);
  EXPECT_FALSE(rig.n.settings_notice);
  EXPECT_FALSE(rig.shows(notice));
  EXPECT_EQ(k7_testing::read_bytes(dir / "notifications.json"), notification_settings_text(rig.n));
}

// settings_path is left unset. The switch still changes, and the old notice goes away although
// there is no file to save to.
TEST(NotificationSettingsPage, WithoutAPathNothingIsWritten) {
  k7_testing::ScratchDir dir("k7-notif-nopath");
  PageRig rig;
  rig.n.settings_notice = "old";
  rig.toggle("Notifica a risposta completata");
  EXPECT_FALSE(rig.n.ai_desktop);
  EXPECT_FALSE(rig.n.settings_notice);
  EXPECT_TRUE(dir.names().empty());
  // Every title of both sections is there, as a switch.
  const k7_gui::FrameOutput out = rig.frame();
  for (const char* title : {"Suono invio messaggi AI", "Notifica a risposta completata", "Suono a risposta completata",
                            "Suono invio messaggi del team", "Notifica nuovi messaggi", "Suono nuovi messaggi"})
    EXPECT_NE(kit_test::find_node(out, k7_gui::Role::Switch, title), nullptr) << title;
}

}  // namespace
}  // namespace k7_notifications
