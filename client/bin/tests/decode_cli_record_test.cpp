// k7-engine-decode on shared records, sessions, messages and assistant parts:
// exit codes and exact output.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "client/bin/tests/cli_rows.hpp"

namespace k7_decode {
namespace {

using Row = CliRow;

// Absence and error are kept apart. Token usage with only an input count, a negative message cost
// and assistant usage without tokens all print null with code 0, while a variant of null in a
// model reference is an error and the variant "default" is simply dropped. Costs are scaled by
// 1,000,000,000: 0.0123 prints as 12300000. Assistant usage with tokens but no cost prints a cost
// of 0.
TEST(DecodeCliRecord, KindsPrintRecordsOrTexts) {
  // Sessions are listed newest first: ses_b, created at 2, precedes ses_a, created at 1, and a
  // missing title becomes "Untitled session". An ID of just "ses_" is refused, and one bad ID
  // fails the whole list. A reasoning part counts as finished once time has a completed member,
  // even a null one. Tool status is case-sensitive, so "Running" is refused. While a tool is
  // streaming, its input is kept as text, which lets an incomplete "{" through.
  const Row rows[] = {
      {{"engine_error", "-"}, R"({"message":"M","type":"T","status":429})", 0, "\"T (HTTP 429): M\"\n"},
      {{"engine_error", "-"}, R"("M")", 0, "\"Error: M\"\n"},
      {{"model_ref", "-"}, R"({"id":"m","providerID":"p","variant":"default"})", 0,
       R"({"id":"m","provider_id":"p"})" "\n"},
      {{"model_ref", "-"}, R"({"id":"m","providerID":"p","variant":null})", 1,
       "Engine JSON missing string variant\n"},
      {{"token_usage", "-"}, R"({"input":1})", 0, "null\n"},
      {{"message_cost", "-"}, R"({"cost":0.0123,"tokens":{"input":1,"output":2,"reasoning":3,"cache":{"read":4,"write":5}}})",
       0, R"({"cost":12300000,"tokens":{"input":1,"output":2,"reasoning":3,"cache_read":4,"cache_write":5}})" "\n"},
      {{"message_cost", "-"}, R"({"cost":-0.01,"tokens":{"input":1,"output":2,"reasoning":3,"cache":{"read":4,"write":5}}})",
       0, "null\n"},
      {{"session_header", "-"}, R"({"id":"ses_"})", 1, "Invalid Engine session ID\n"},
      {{"session_header", "-"}, R"({"id":"ses_1"})", 0, R"({"id":"ses_1","title":"Untitled session"})" "\n"},
      {{"session", "-"}, R"({"id":"ses_1","title":"T","projectID":"p"})", 0,
       R"({"id":"ses_1","title":"T","project_id":"p"})" "\n"},
      {{"session", "-", "--id", "ses_2"}, R"({"id":"ses_1"})", 1, "Engine session response identity mismatch\n"},
      {{"session", "-"}, R"({"title":"T"})", 1, "Engine JSON missing string id\n"},
      {{"session_list", "-"},
       R"([{"id":"ses_a","time":{"created":1}},{"id":"ses_b","title":"B","time":{"created":2}}])", 0,
       R"([{"id":"ses_b","title":"B"},{"id":"ses_a","title":"Untitled session"}])" "\n"},
      {{"session_list", "-"}, R"([{"id":"ses_a"},{"id":"x"}])", 1, "Invalid Engine session ID\n"},
      {{"engine_message", "-"}, R"({"id":"msg_1","type":"shell","command":"ls","time":{"created":5}})", 0,
       R"({"id":"msg_1","type":"shell","text":"ls","attachment_names":[],"attachments":[],"created":5,"completed":false})"
       "\n"},
      {{"engine_message", "-"}, R"({"id":"msg_1","type":"note"})", 1, "Unsupported Engine message type: note\n"},
      {{"messages", "-"}, R"([{"id":"msg_1","type":"idle"},{"id":"msg_2","type":"user"}])", 1,
       "Engine JSON missing string text\n"},
      {{"messages", "-"}, "[]", 0, "[]\n"},
      {{"assistant_usage", "-"},
       R"({"model":{"id":"m","providerID":"p"},"tokens":{"input":1,"output":2,"reasoning":3,"cache":{"read":4,"write":5}}})",
       0,
       R"({"model":{"id":"m","provider_id":"p"},"tokens":{"input":1,"output":2,"reasoning":3,"cache_read":4,"cache_write":5},"cost":0})"
       "\n"},
      {{"assistant_usage", "-"}, R"({"model":{"id":"m","providerID":"p"}})", 0, "null\n"},
      {{"assistant_part", "-"}, R"({"type":"tool","id":"c","name":"n","state":{"status":"Running","input":{}}})", 1,
       "Unsupported Engine tool status: Running\n"},
      {{"assistant_part", "-"}, R"({"type":"reasoning","text":"r","time":{"completed":null}})", 0,
       R"({"kind":"reasoning","text":"r","finished":true})" "\n"},
      {{"assistant_content", "-"}, R"({"content":[{"type":"text","text":"a"},{"type":"image"}]})", 1,
       "Unsupported Engine assistant content: image\n"},
      {{"assistant_content", "-"},
       R"({"content":[{"type":"tool","id":"c","name":"n","state":{"status":"streaming","input":"{"}}]})", 0,
       R"([{"kind":"tool","id":"c","name":"n","state":{"status":"streaming","input":"{","content":[],"metadata":{}}}])"
       "\n"},
      {{"text_parts_by_ordinal", "-"}, R"([{"type":"text","text":"a"},{"type":"tool"},{"type":"text","text":"b"}])", 0,
       R"({"0":"a","1":"b"})" "\n"},
  };
  // Lists are all or nothing: in the messages row the user message without text fails the command,
  // and nothing is printed for the idle message before it.
  expect_cli_rows(rows);
}

}  // namespace
}  // namespace k7_decode
