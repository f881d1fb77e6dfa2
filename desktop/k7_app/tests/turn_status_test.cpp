// The running turn's status text and the two reply questions, as tables over
// the opened session's last message, its live parts, the activity flags and
// the time since the last engine update (fake clock).
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/k7_app/tests/app_fixture.hpp"

namespace k7_app {
namespace {

using k7_engine::AssistantPart;
using k7_engine::MessageType;
using k7_engine::ReasoningPart;
using k7_engine::TextPart;
using k7_engine::ToolCall;
using k7_engine::ToolCallStatus;
using k7_engine::ToolPart;
using testing_support::Harness;

// Makes a tool call in any status, always with the id "call_1".
AssistantPart tool(std::string name, ToolCallStatus status) {
  ToolCall call;
  call.id = "call_1";
  call.name = std::move(name);
  call.state.status = status;
  // A call still streaming holds its input as raw, unfinished text, here a lone brace; in the
  // other states it is a parsed object.
  call.state.input = status == ToolCallStatus::streaming ? k7_json::JsonValue::of_string("{")
                                                         : k7_json::JsonValue::object({});
  return ToolPart{k7_engine::Boxed<ToolCall>(std::move(call))};
}

// One row's starting state. The defaults describe a busy session without messages, so a row names
// only what differs from that.
struct Turn {
  bool busy = true;
  bool optimistic = false;
  bool interrupt = false;
  std::optional<MessageType> last;              // type of the last message; none: no messages
  std::string text;                             // the last message's own text
  // Unset means that the message has no entry in live_parts at all, which is a different case from
  // an entry whose text is empty.
  std::optional<std::vector<AssistantPart>> live;
  std::optional<int> quiet_ms;                  // time since the last engine update
};

// Copies a Turn into the App. `text` and `live` take effect only when `last` is set, since they
// belong to that message.
void apply(Harness& h, const Turn& t) {
  App& app = *h.app;
  app.session_activity = t.busy ? SessionActivity::Running : SessionActivity::IdleReported;
  if (t.optimistic) app.provisional_message_id = "msg_p";
  app.interrupt_pending = t.interrupt;
  if (t.last) {
    k7_engine::EngineMessage m;
    m.id = "msg_1";
    m.type = *t.last;
    m.text = t.text;
    app.messages.push_back(std::move(m));
    // The key must equal the message id given above, or the parts would not belong to the last
    // message.
    if (t.live) app.live_parts["msg_1"] = *t.live;
  }
  if (t.quiet_ms) {
    // The start is stamped before the clock moves, so the time since then is exactly quiet_ms.
    // After the advance it would always be zero.
    app.session_running_since = h.clock->now();
    h.clock->advance(std::chrono::milliseconds(*t.quiet_ms));
  }
}

// Stopping wins over everything else, even in an idle session, and an optimistic prompt counts as
// a turn before the engine reports one. After that the last live part decides: "ab" followed by
// reasoning gives "Thinking…", not "Writing…".
TEST(turn_status, TextFollowsTheTurnAndTheStaleness) {
  const auto A = MessageType::assistant;
  using Parts = std::vector<AssistantPart>;
  struct Row {
    const char* name;
    Turn turn;
    std::optional<std::string> expected;
  };
  // Staleness begins at exactly 3000 ms; 2999 still shows the normal text. The seconds are cut,
  // not rounded, and never turned into minutes: 4200 ms reads 4s and 61000 ms reads 61s. A stale
  // running tool keeps its name and gains a suffix, while the other stale rows switch to "Waiting
  // for model output".
  const std::vector<Row> rows = {
      {"idle", {.busy = false}, std::nullopt},
      {"idle with an optimistic prompt", {.busy = false, .optimistic = true}, "Thinking…"},
      {"idle while stopping", {.busy = false, .interrupt = true}, "Stopping…"},
      {"busy while stopping", {.interrupt = true, .last = A, .live = Parts{TextPart{"x"}}}, "Stopping…"},
      {"busy without messages", {}, "Thinking…"},
      {"the user's own prompt last", {.last = MessageType::user, .text = "hi", .quiet_ms = 1000}, "Thinking…"},
      {"the user's own prompt last, stale", {.last = MessageType::user, .text = "hi", .quiet_ms = 4200},
       "Waiting for model output · no updates for 4s"},
      {"text being written", {.last = A, .live = Parts{TextPart{"ab"}}}, "Writing…"},
      {"empty text part", {.last = A, .live = Parts{TextPart{""}}}, "Thinking…"},
      {"reasoning", {.last = A, .live = Parts{TextPart{"ab"}, ReasoningPart{"r", false}}}, "Thinking…"},
      {"text stale at 3 s", {.last = A, .live = Parts{TextPart{"ab"}}, .quiet_ms = 3000},
       "Waiting for model output · no updates for 3s"},
      {"text just under 3 s", {.last = A, .live = Parts{TextPart{"ab"}}, .quiet_ms = 2999}, "Writing…"},
      {"tool input streaming", {.last = A, .live = Parts{tool("edit", ToolCallStatus::streaming)}}, "Writing edit…"},
      {"tool running", {.last = A, .live = Parts{tool("bash", ToolCallStatus::running)}, .quiet_ms = 1500},
       "Running bash…"},
      {"tool running for 5 s without updates",
       {.last = A, .live = Parts{tool("bash", ToolCallStatus::running)}, .quiet_ms = 5000},
       "Running bash… · no updates for 5s"},
      {"tool completed", {.last = A, .live = Parts{tool("bash", ToolCallStatus::completed)}}, "Thinking…"},
      {"tool failed, stale", {.last = A, .live = Parts{tool("bash", ToolCallStatus::error)}, .quiet_ms = 61000},
       "Waiting for model output · no updates for 61s"},
      {"no live parts", {.last = A, .text = "done"}, "Thinking…"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new Harness for each row, so that neither the advanced clock nor the messages carry over
    // to the next.
    Harness h;
    apply(h, row.turn);
    EXPECT_EQ(h.app->turn_status_text(), row.expected);
  }
}

// Asks two separate questions of the same turn: whether the reply itself is visibly growing, and
// whether the activity indicator shows. Open reasoning answers yes to both, live text only to the
// first, and a running bash only to the second.
TEST(turn_status, ReplyVisibilityAndToolActivity) {
  const auto A = MessageType::assistant;
  using Parts = std::vector<AssistantPart>;
  struct Row {
    const char* name;
    Turn turn;
    bool visible, activity;
  };
  // Live parts take precedence over the message's own text: "a" alone is visible, but "a" with an
  // empty live text part is not. Edit, write and patch give no activity while they run or stream,
  // unlike bash. A system message with open reasoning counts as visible but shows no activity.
  const std::vector<Row> rows = {
      {"no messages", {}, false, false},
      {"user last", {.last = MessageType::user, .text = "hi"}, false, false},
      {"text without live parts", {.last = A, .text = "a"}, true, false},
      {"nothing yet", {.last = A}, false, false},
      {"live text", {.last = A, .live = Parts{TextPart{"a"}}}, true, false},
      {"live empty text", {.last = A, .text = "a", .live = Parts{TextPart{""}}}, false, false},
      {"open reasoning", {.last = A, .live = Parts{ReasoningPart{"", false}}}, true, true},
      {"finished reasoning", {.last = A, .live = Parts{ReasoningPart{"r", true}}}, false, false},
      {"bash running", {.last = A, .live = Parts{tool("bash", ToolCallStatus::running)}}, false, true},
      {"bash streaming", {.last = A, .live = Parts{tool("bash", ToolCallStatus::streaming)}}, false, true},
      {"bash completed", {.last = A, .live = Parts{tool("bash", ToolCallStatus::completed)}}, false, false},
      {"edit running", {.last = A, .live = Parts{tool("edit", ToolCallStatus::running)}}, false, false},
      {"write streaming", {.last = A, .live = Parts{tool("write", ToolCallStatus::streaming)}}, false, false},
      {"patch running", {.last = A, .live = Parts{tool("patch", ToolCallStatus::running)}}, false, false},
      {"system message reasoning", {.last = MessageType::system, .live = Parts{ReasoningPart{"", false}}}, true,
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Harness h;
    apply(h, row.turn);
    EXPECT_EQ(h.app->reply_visibly_streaming(), row.visible);
    EXPECT_EQ(h.app->tool_activity_shown(), row.activity);
  }
}

}  // namespace
}  // namespace k7_app
