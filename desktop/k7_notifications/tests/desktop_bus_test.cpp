// The desktop notification backend against k7-fake-notifyd on a private
// session bus: what the service receives, and a refusing service.
//
// The notification library keeps its bus connection for the whole process,
// so each test sets DBUS_SESSION_BUS_ADDRESS before its first notification;
// ctest runs every test in a process of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "client/k7_json/json.hpp"
#include "desktop/k7_notifications/probe.hpp"
#include "platform/notifier.hpp"
#include "testing/k7_fake_notifyd/private_bus.hpp"
#include "testing/scratch_dir.hpp"

namespace {

struct LoggedNotify {
  std::string app_name, summary, body;
};

// The Notify calls the fake logged, in order.
std::vector<LoggedNotify> notifyd_log(const std::filesystem::path& log) {
  std::vector<LoggedNotify> calls;
  std::istringstream lines(k7_testing::read_bytes(log));
  for (std::string line; std::getline(lines, line);) {
    const auto value = k7_json::parse_json(line);
    EXPECT_TRUE(value) << line;
    if (!value) continue;
    calls.push_back({std::string(value->get("app_name").as_string().value_or("?")),
                     std::string(value->get("summary").as_string().value_or("?")),
                     std::string(value->get("body").as_string().value_or("?"))});
  }
  return calls;
}

// A private bus with the fake on it, made this process's session bus.
std::optional<k7_testing::PrivateSessionBus> start_notifyd_bus(const std::filesystem::path& log,
                                                               std::vector<std::string> args = {}) {
  auto bus = k7_testing::PrivateSessionBus::start(K7_FAKE_NOTIFYD, log.string(), std::move(args));
  EXPECT_TRUE(bus) << bus.error();
  if (!bus) return std::nullopt;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str(), 1);
  return std::move(*bus);
}

TEST(DesktopNotificationBus, TheServiceReceivesNameSummaryAndEscapedBody) {
  k7_testing::ScratchDir dir("k7-notif-bus");
  const auto log = dir / "n.jsonl";
  auto bus = start_notifyd_bus(log);
  ASSERT_TRUE(bus);
  struct Case {
    std::string summary, body;
    std::string logged_summary, logged_body;
  };
  const Case cases[] = {
      {"Nuovo messaggio del team", "Torvale \xC2\xB7 #progetto", "Nuovo messaggio del team",
       "Torvale \xC2\xB7 #progetto"},
      {"Quillmarsh", "a < b & c", "Quillmarsh", "a &lt; b &amp; c"},
      {"<b>x</b>", "<b>bold</b> \"q\" 'a'", "<b>x</b>", "&lt;b&gt;bold&lt;/b&gt; &quot;q&quot; &apos;a&apos;"},
      {"bad \xFF", "line\nnext x\xC3(", "bad \xEF\xBF\xBD", "line\nnext x\xEF\xBF\xBD("},
      {"", "", "", ""},
  };
  for (const Case& c : cases) {
    const auto shown = platform::show_desktop_notification("Quillmarsh", c.summary, c.body);
    EXPECT_TRUE(shown) << (shown ? "" : shown.error());
  }
  const auto calls = notifyd_log(log);
  ASSERT_EQ(calls.size(), std::size(cases));
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].app_name, "Quillmarsh") << i;
    EXPECT_EQ(calls[i].summary, cases[i].logged_summary) << i;
    EXPECT_EQ(calls[i].body, cases[i].logged_body) << i;
  }
}

TEST(DesktopNotificationBus, TheProbeSendsOneRequestWithoutWarnings) {
  k7_testing::ScratchDir dir("k7-notif-bus-probe");
  const auto log = dir / "n.jsonl";
  auto bus = start_notifyd_bus(log);
  ASSERT_TRUE(bus);
  std::ostringstream out, err;
  EXPECT_EQ(k7_notifications::run_notify_probe({"--title", "T", "--body", "a < b & c"}, out, err), 0);
  EXPECT_EQ(err.str(), "");
  const auto calls = notifyd_log(log);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].app_name, "Quillmarsh");
  EXPECT_EQ(calls[0].summary, "T");
  EXPECT_EQ(calls[0].body, "a &lt; b &amp; c");
}

TEST(DesktopNotificationBus, ARefusalIsWarnedAndTheNextRequestStillTried) {
  k7_testing::ScratchDir dir("k7-notif-bus-fail");
  const auto log = dir / "n.jsonl";
  auto bus = start_notifyd_bus(log, {"--fail"});
  ASSERT_TRUE(bus);
  const auto shown = platform::show_desktop_notification("Quillmarsh", "T", "B");
  ASSERT_FALSE(shown);
  EXPECT_NE(shown.error().find("notifications refused by k7-fake-notifyd"), std::string::npos) << shown.error();
  for (int i = 0; i < 2; ++i) {
    std::ostringstream out, err;
    EXPECT_EQ(k7_notifications::run_notify_probe({"--title", "T", "--body", std::to_string(i)}, out, err), 0);
    EXPECT_TRUE(err.str().starts_with("k7-notify-probe: Desktop notification/sound unavailable; check OS "
                                      "permissions and notification utilities ("))
        << err.str();
    EXPECT_NE(err.str().find("notifications refused by k7-fake-notifyd"), std::string::npos) << err.str();
  }
  const auto calls = notifyd_log(log);
  ASSERT_EQ(calls.size(), 3u);  // every request reached the service
  EXPECT_EQ(calls[2].body, "1");
}

// The desktop's bus going away mid-run: later notifications fail with a
// text, and each is still tried.
TEST(DesktopNotificationBus, ABusThatGoesAwayOnlyFailsLaterNotifications) {
  k7_testing::ScratchDir dir("k7-notif-bus-gone");
  auto bus = start_notifyd_bus(dir / "n.jsonl");
  ASSERT_TRUE(bus);
  ASSERT_TRUE(platform::show_desktop_notification("Quillmarsh", "T", "before"));
  bus.reset();
  for (int i = 0; i < 3; ++i) {
    const auto shown = platform::show_desktop_notification("Quillmarsh", "T", "after");
    ASSERT_FALSE(shown);
    EXPECT_FALSE(shown.error().empty());
  }
  // Still here: a warning's worth of failure, and the worker goes on.
  std::ostringstream out, err;
  EXPECT_EQ(k7_notifications::run_notify_probe({"--title", "T", "--body", "B"}, out, err), 0);
  EXPECT_TRUE(err.str().starts_with("k7-notify-probe: Desktop notification/sound unavailable")) << err.str();
}

}  // namespace
