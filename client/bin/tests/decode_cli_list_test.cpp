// k7-engine-decode on attachments, inbox items, permissions, the catalog,
// integrations and statistics: exit codes and exact output.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "client/bin/tests/cli_rows.hpp"

namespace k7_decode {
namespace {

using Row = CliRow;

// Token counts as the decoders receive them. The five numbers differ, so a decoder that swaps two
// fields changes the expected output.
const std::string kTok = R"({"input":1,"output":2,"reasoning":3,"cache":{"read":4,"write":5}})";
// The same counts as printed: the nested cache object becomes cache_read and cache_write. Keep the
// numbers here in step with kTok.
const std::string kTokOut = R"({"input":1,"output":2,"reasoning":3,"cache_read":4,"cache_write":5})";
// Statistics with a single active day, 2024-05-02 with 4 steps, and no cost or tokens for that
// day. The usage row adds 2024-05-01, which has a cost but no activity; the output then lists both
// days by date, filling steps with 0 for the first and cost and tokens with zeros for the second.
const std::string kStats = R"({"activity":[{"date":"2024-05-02","steps":4}],"models":[],"cost":0,"tokens":)" + kTok +
                           R"(,"sessions":1,"subagents":0,"prompts":2,"steps":4,"activeDays":1,"streak":1})";
// The end of the printed statistics, after the lists and the optional usage_error. Both range
// members print as 0 because kStats carries neither. Costs are scaled by 1,000,000,000, so the
// usage row's cost of 1 prints as 1000000000.
const std::string kStatsTail = R"("range_from":0,"range_to":0,"cost":0,"tokens":)" + kTokOut +
                               R"(,"sessions":1,"subagents":0,"prompts":2,"steps":4,"active_days":1,"streak":1})";

// Some kinds select or expand entries. Agents keeps an entry only if hidden is false, so b, which
// has no hidden member, is left out. Models prints the plain model and then one more entry per
// variant: model m with variant x gives two. The catalog's default, gone, is not among its models,
// so m, the only listed model, is printed instead. An attachment without a source is skipped by
// attachments but still gets the name "attachment" from attachment_names.
TEST(DecodeCliList, KindsPrintRecordsOrTexts) {
  // Strictness differs by kind, and the rows pin it down. A non-string resource fails a whole
  // permission request, while connect_method drops the non-string name and keeps "A". An
  // integration loses its unknown method x, but an unknown connection type fails the list. An
  // inbox item of type assistant prints null with code 0, whereas a user item with ID m1 is an
  // error. In a method field, the string "true" does not count as required, and a missing title
  // falls back to the key.
  const Row rows[] = {
      {{"attachments", "-"}, R"([{"mime":"application/x-directory","source":{"uri":"file:///d"}},{"mention":{}}])", 0,
       R"([{"entry":{"uri":"file:///d","source":{"uri":"file:///d"}},"is_directory":true}])" "\n"},
      {{"attachment_names", "-"}, R"([{"source":{"uri":"file:///C:/p/notes.md"}},{}])", 0,
       R"(["notes.md","attachment"])" "\n"},
      {{"inbox_item", "-"}, R"({"id":"msg_1","type":"user","delivery":"queue","payload":{"text":"hi"}})", 0,
       R"({"id":"msg_1","text":"hi","attachment_names":[],"delivery":"queue"})" "\n"},
      {{"inbox_item", "-"}, R"({"id":"msg_1","type":"assistant"})", 0, "null\n"},
      {{"inbox_item", "-"}, R"({"id":"m1","type":"user"})", 1, "Invalid Engine inbox ID\n"},
      {{"inbox_item", "-"}, R"({"type":"user"})", 1, "Engine JSON missing string id\n"},
      {{"permission_request", "-"}, R"({"id":"per","sessionID":"ses_1","action":"a","resources":[]})", 0,
       R"({"id":"per","session_id":"ses_1","action":"a","resources":[],"metadata":{}})" "\n"},
      {{"permission_request", "-"}, R"({"id":"per","sessionID":"ses_1","action":"a","resources":["a",1]})", 1,
       "Invalid permission resource\n"},
      {{"pending_permissions", "-", "--id", "ses_2"},
       R"({"data":[{"id":"per","sessionID":"ses_1","action":"a","resources":[]}]})", 1,
       "Engine permission session mismatch\n"},
      {{"agents", "-"}, R"({"data":[{"id":"a","name":"A","hidden":false},{"id":"b","name":"B"}]})", 0,
       R"([{"id":"a","name":"A"}])" "\n"},
      {{"agents", "-"}, R"({"data":[{"id":"a","name":"A","hidden":false,"model":null}]})", 1,
       "Engine JSON missing string id\n"},
      {{"models", "-"}, R"({"data":[{"enabled":true,"id":"m","providerID":"p","name":"M","variants":[{"id":"x"}]}]})", 0,
       R"([{"model":{"id":"m","provider_id":"p"},"name":"M","image_input":false},)"
       R"({"model":{"id":"m","provider_id":"p","variant":"x"},"name":"M","image_input":false}])" "\n"},
      {{"models", "-"}, R"({"data":[{"enabled":true,"id":"m","providerID":"p","name":"M"}]})", 1,
       "Engine JSON missing array variants\n"},
      {{"default_model", "-"}, R"({"data":null})", 0, "null\n"},
      {{"default_model", "-"}, R"({"data":{"id":"m","providerID":"p","variant":"default"}})", 0,
       R"({"id":"m","provider_id":"p"})" "\n"},
      {{"catalog", "-"},
       R"({"agents":{"data":[]},"models":{"data":[{"enabled":true,"id":"m","providerID":"p","name":"M","variants":[]}]},)"
       R"("default":{"data":{"id":"gone","providerID":"p"}}})",
       0, R"({"agents":[],"models":[{"model":{"id":"m","provider_id":"p"},"name":"M","image_input":false}],)"
          R"("default_model":{"id":"m","provider_id":"p"}})" "\n"},
      {{"integration", "-"}, R"({"id":"i","name":"I","methods":[{"type":"key"},{"type":"x"}],"connections":[]})", 0,
       R"({"id":"i","name":"I","methods":[{"kind":"key"}],"connections":[]})" "\n"},
      {{"integration", "-"}, R"({"id":"i","name":"I","methods":[]})", 1, "Engine JSON missing array connections\n"},
      {{"integrations", "-"}, R"([{"id":"i","name":"I","methods":[],"connections":[{"type":"oauth"}]}])", 1,
       "Unknown Engine connection type\n"},
      {{"connect_method", "-"}, R"({"type":"env","names":["A",1]})", 0, R"({"kind":"env","names":["A"]})" "\n"},
      {{"connect_method", "-"}, R"({"type":"command","id":"c"})", 0, "null\n"},
      {{"connect_method_field", "-"}, R"({"key":"k","required":"true"})", 0,
       R"({"key":"k","title":"k","required":false,"options":[]})" "\n"},
      {{"integration_connection", "-"}, R"({"type":"env","name":"K","status":{"message":"m"}})", 0,
       R"({"kind":"env","name":"K","message":"m"})" "\n"},
      {{"session_stats", "-"}, R"({"stats":)" + kStats + R"(,"usage_error":"Engine down"})", 0,
       R"({"days":[{"date":"2024-05-02","cost":0,"tokens":{"input":0,"output":0,"reasoning":0,"cache_read":0,"cache_write":0},"steps":4}],)"
       R"("models":[],"projects":[],"files":[],"tools":[],"usage_error":"Engine down",)" + kStatsTail + "\n"},
      {{"session_stats", "-"}, R"({"stats":)" + kStats + R"(,"usage":{"days":[{"date":"2024-05-01","cost":1,"tokens":)" +
                                  kTok + R"(}],"projects":[],"files":[]}})",
       0,
       R"({"days":[{"date":"2024-05-01","cost":1000000000,"tokens":)" + kTokOut + R"(,"steps":0},)"
       R"({"date":"2024-05-02","cost":0,"tokens":{"input":0,"output":0,"reasoning":0,"cache_read":0,"cache_write":0},"steps":4}],)"
       R"("models":[],"projects":[],"files":[],"tools":[],)" + kStatsTail + "\n"},
      {{"session_stats", "-"}, R"({"usage":null})", 1, "Engine JSON missing array activity\n"},
      {{"stats_summary", "-"}, R"({"all":{"cost":0,"tokens":)" + kTok + R"(,"sessions":2}})", 1,
       "Invalid Engine stats response\n"},
      {{"usage_breakdown", "-"}, R"({"days":[],"projects":[]})", 1, "Engine JSON missing array files\n"},
      {{"usage_breakdown", "-"}, R"({"days":[],"projects":[{"id":"p","name":"","sessions":1,"cost":0,"tokens":)" + kTok +
                                     R"(}],"files":[]})",
       0, R"({"days":[],"projects":[{"id":"p","sessions":1,"cost":0,"tokens":)" + kTokOut + R"(}],"files":[]})" "\n"},
  };
  // Decode failures have code 1 and their text in the out column: the program writes them to
  // standard output, and standard error must stay empty.
  expect_cli_rows(rows);
}

}  // namespace
}  // namespace k7_decode
