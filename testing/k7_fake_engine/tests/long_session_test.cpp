// The long-session scenario's history as the engine client decodes it, and
// the context route's capture with the scenario's delay.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "client/k7_engine/message.hpp"
#include "client/k7_json/json.hpp"
#include "testing/k7_fake_engine/command_routes.hpp"
#include "testing/k7_fake_engine/demo_files.hpp"
#include "testing/k7_fake_engine/event_feed.hpp"
#include "testing/k7_fake_engine/fake_engine.hpp"
#include "testing/k7_fake_engine/session_model.hpp"

namespace {

using k7_engine::MessageType;

// Checks the long generated history the way a client would meet it, by decoding all raw messages
// and tallying what they contain, and then turns to the context route and its delay. The route
// test works without a server: it builds the model, feed and routes itself and passes in a path
// already split into segments. The last test writes small scenario files to find out which delays
// the loader accepts.
TEST(FakeEngineLongSession, TenThousandMessagesWithTheSpecialOnes) {
  const auto scenario = k7_fake_engine::load_scenario("long-session");
  ASSERT_TRUE(scenario.has_value()) << scenario.error();
  EXPECT_EQ(scenario->sessions.front().get("id").as_string(), "ses_long0001");
  EXPECT_EQ(scenario->context_delay_ms, 250);
  const auto history = scenario->document.get("messages").get("ses_long0001");
  std::vector<k7_json::JsonValue> raw;
  // The decoder takes a vector of values, so each reference into the scenario's document is first
  // turned into a value through share.
  for (const auto m : history.elements()) raw.push_back(scenario->document.share(m));
  ASSERT_EQ(raw.size(), 10'000u);
  const auto decoded = k7_engine::decode_messages(raw);
  ASSERT_TRUE(decoded.has_value()) << decoded.error();

  std::size_t notices = 0, switched = 0, with_files = 0, users = 0, tools = 0, tables = 0, code = 0;
  // Changes only on user and assistant messages. A system notice or model switch between two
  // prompts therefore does not hide that they follow each other.
  std::string last_kind;
  for (const auto& m : *decoded) {
    // The source list must equal exactly this one name; a notice with further sources would not
    // count.
    if (m.type == MessageType::system && m.instruction_sources == std::vector<std::string>{"AGENTS.md"}) ++notices;
    if (m.type == MessageType::model_switched) ++switched;
    if (m.type == MessageType::user) {
      ++users;
      if (m.attachment_names == std::vector<std::string>{"notes.md", "sketch.png"}) ++with_files;
      EXPECT_NE(last_kind, "user") << m.id;  // never two prompts in a row
    }
    if (m.type == MessageType::assistant) {
      EXPECT_NE(last_kind, "assistant") << m.id;
      // The comparison adds 0 or 1, so this counts messages that contain a table, not tables.
      tables += m.text.find("|---|") != std::string::npos;
      code += m.text.find("```rust") != std::string::npos;
    }
    if (m.type == MessageType::user || m.type == MessageType::assistant)
      last_kind = std::string(k7_engine::message_type_name(m.type));
  }
  // Tool calls are counted in the raw JSON, one for each part, so a message with two calls adds
  // two.
  for (const auto m : history.elements())
    for (const auto part : m.get("content").elements()) tools += part.get("type").as_string() == "tool";
  EXPECT_EQ(notices, 1u);
  EXPECT_EQ(switched, 1u);
  EXPECT_EQ(with_files, 1u);
  // Prompts never follow one another directly, so 10,000 messages can hold about 5,000 of them at
  // most. The bound leaves little room for other kinds.
  EXPECT_GT(users, 4'900u);
  EXPECT_GT(tools, 2'000u);
  EXPECT_GT(tables, 1'000u);
  EXPECT_GT(code, 1'000u);
  // Generated from a fixed seed: the same on every call.
  EXPECT_EQ(k7_json::to_json_text(k7_fake_engine::long_session_messages("ses_long0001", 50)[49]),
            k7_json::to_json_text(k7_fake_engine::long_session_messages("ses_long0001", 50)[49]));
}

TEST(FakeEngineLongSession, ContextRouteAnswersACaptureOnceEnabled) {
  // The routes are built on the model and the feed, so both are declared first and are destroyed
  // after them.
  k7_fake_engine::SessionModel model;
  k7_fake_engine::EventFeed feed;
  k7_fake_engine::CommandRoutes routes(model, feed);
  k7_fake_engine::Scenario scenario = k7_fake_engine::demo_scenario();
  // One millisecond sets a delay without slowing the test down.
  scenario.context_delay_ms = 1;
  routes.load(scenario);
  const std::vector<std::string> seg = {"api", "experimental", "session", "ses_demo0001", "context"};

  // With capture disabled the route still answers 200, and a null snapshot says that there is
  // none.
  const auto off = routes.answer("POST", seg, {}, R"({"enabled":false})");
  ASSERT_TRUE(off.has_value());
  EXPECT_EQ(off->first, 200);
  EXPECT_EQ(k7_json::parse_json(off->second)->get("data").get("snapshot").is_null(), true);

  const auto on = routes.answer("POST", seg, {}, R"({"enabled":true})");
  ASSERT_TRUE(on.has_value());
  const auto reply = k7_json::parse_json(on->second);
  ASSERT_TRUE(reply.has_value());
  // The snapshot is a string that itself holds JSON, so it has to be parsed a second time.
  const auto text = reply->get("data").get("snapshot").as_string();
  ASSERT_TRUE(text.has_value());
  const auto capture = k7_json::parse_json(*text);
  ASSERT_TRUE(capture.has_value()) << *text;
  EXPECT_EQ(capture->get("system").size(), 1u);
  EXPECT_EQ(capture->get("messages").size(), 2u);
  EXPECT_EQ(capture->get("messages").at(1).get("role").as_string(), "assistant");
  EXPECT_EQ(capture->get("tools").size(), 2u);
  EXPECT_EQ(capture->get("toolChoice").as_string(), "auto");
  // The request id contains the session's id from the path: "req_", then "ses_demo0001", then
  // "_1".
  EXPECT_EQ(capture->get("requestID").as_string(), "req_ses_demo0001_1");
}

TEST(FakeEngineLongSession, ScenarioFileContextDelay) {
  const std::string dir = ::testing::TempDir();
  // A file without the member loads with a delay of 0. A negative number and 1e9 are both refused,
  // so the range is bounded at both ends. The delay column matters only for rows that load.
  struct Row {
    const char* body;
    bool ok;
    int delay;
  } rows[] = {{R"({"context_delay_ms":120})", true, 120}, {R"({})", true, 0},
              {R"({"context_delay_ms":-1})", false, 0}, {R"({"context_delay_ms":1e9})", false, 0}};
  int i = 0;
  for (const Row& r : rows) {
    const std::string path = dir + "/k7-context-delay-" + std::to_string(i++) + ".json";
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs(r.body, f);
    // Closing the file writes out its buffered text, which must happen before the loader opens the
    // path.
    std::fclose(f);
    const auto scenario = k7_fake_engine::load_scenario(path);
    EXPECT_EQ(scenario.has_value(), r.ok) << r.body;
    if (scenario) {
      EXPECT_EQ(scenario->context_delay_ms, r.delay) << r.body;
    } else {
      // The error must name the offending member, so that whoever wrote the file can find it.
      EXPECT_NE(scenario.error().find("context_delay_ms"), std::string::npos) << scenario.error();
    }
    std::remove(path.c_str());
  }
}

}  // namespace
