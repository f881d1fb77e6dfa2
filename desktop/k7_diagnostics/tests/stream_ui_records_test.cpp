// The UI thread's stream-trace records, as the update code writes them while
// it applies the open session's streamed progress.
#include <gtest/gtest.h>

#include "client/k7_stream_trace/file_trace.hpp"
#include "desktop/k7_app/events.hpp"
#include "desktop/k7_app/tests/events_fixture.hpp"
#include "desktop/k7_app/tests/update_fixtures.hpp"
#include "testing/k7_trace_recorder/trace_recorder.hpp"

namespace k7_diagnostics {
namespace {

using k7_app::EngineUpdate;

// "hook session/message delta" per record.
std::vector<std::string> ui_records(const k7_trace_recorder::RecordingTrace& trace) {
  std::vector<std::string> out;
  for (const auto& r : trace.records()) {
    // These checks don't stop the loop, so a record with a wrong stage or kind still appears in
    // the returned list.
    EXPECT_EQ(r.stage, "ui");
    EXPECT_EQ(r.kind, "progress");
    std::string line = r.hook + " " + r.session_id;
    // Empty parts are left out, so a busy record reads "busy ses_a" with no slash or trailing
    // space.
    if (!r.message_id.empty()) line += "/" + r.message_id;
    if (!r.delta.empty()) line += " " + r.delta;
    out.push_back(line);
  }
  return out;
}

TEST(StreamUiRecords, OpenSessionProgressIsRecordedOnce) {
  struct Row {
    std::string name;
    bool history_pending;
    std::vector<EngineUpdate> updates;
    std::vector<std::string> expected;
  };
  // A busy record marks a change to running: the repeated true adds nothing, the false writes
  // nothing itself, and the true after it is recorded again. The seven updates of the first row
  // therefore give five records.
  const std::vector<Row> rows = {
      {"busy once, then content, message and delta",
       false,
       {EngineUpdate::SessionRunning{"ses_a", true}, EngineUpdate::SessionRunning{"ses_a", true},
        EngineUpdate::ProjectionItem{"ses_a", "msg_1", {}}, k7_app::testing::feed("ses_a", "msg_2", "x"),
        k7_app::testing::delta("ses_a", "msg_2", "h\xc3\xa9llo"), EngineUpdate::SessionRunning{"ses_a", false},
        EngineUpdate::SessionRunning{"ses_a", true}},
       {"busy ses_a", "content ses_a/msg_1", "message ses_a/msg_2", "part_delta ses_a/msg_2 h\xc3\xa9llo",
        "busy ses_a"}},
      {"other sessions write nothing",
       false,
       {EngineUpdate::SessionRunning{"ses_b", true}, k7_app::testing::feed("ses_b", "msg_9", "x"),
        k7_app::testing::delta("ses_b", "msg_9", "hi")},
       {}},
      {"a pending history load writes nothing",
       true,
       {k7_app::testing::feed("ses_a", "msg_2", "x"), k7_app::testing::delta("ses_a", "msg_2", "hi")},
       {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto trace = std::make_shared<k7_trace_recorder::RecordingTrace>();
    // Each row installs its own recorder before its updates are applied, and the scope ends with
    // the iteration, so records can't carry over into the next row.
    k7_stream_trace::ScopedUiTrace scoped(trace);
    k7_app::testing::AppFixture f;
    f.open("ses_a");
    // Set after open, so that the pending load is the state the updates meet.
    if (row.history_pending) f.app->session_load = k7_app::SessionLoad::opening("ses_a");
    for (const EngineUpdate& u : row.updates) k7_app::apply_engine_events(*f.app, u);
    // Comparing whole lists checks the order and number of records as well as their text.
    EXPECT_EQ(ui_records(*trace), row.expected);
  }
}

}  // namespace
}  // namespace k7_diagnostics
