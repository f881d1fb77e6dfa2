/*
 * Pins down how engine permission requests are decoded, singly and as a list for one session, and
 * fixes the texts and numbers of the reply enum. The first two tests are tables: a row holds an
 * input, the expected result or exact error text, and an `ok` flag that says which of the two it
 * is. A request that decodes is written back as JSON text before the comparison, so key names and
 * member order are checked along with the values. Error texts are compared whole, so rewording one
 * in the decoder breaks rows here.
 */
#include "client/k7_engine/permission.hpp"

#include <gtest/gtest.h>

#include "client/k7_engine/tests/json_fixture.hpp"

#include <string>

#include "client/k7_json/json.hpp"

namespace k7_engine {
namespace {

using fixture::parse;

using k7_json::JsonValue;

// A valid request with `extra` members spliced in after the required ones
// (later keys win, so `extra` can also replace them).
std::string request(const std::string& extra) {
  // The object is left open so that `extra` can follow, which means `extra` must be empty or begin
  // with a comma. With `,"id":"pe"` the text holds "id" twice and the decoder sees "pe".
  return R"({"id":"per_1","sessionID":"ses_a","action":"edit","resources":["a.txt"])" + extra + "}";
}

TEST(DecodePermissionRequest, FieldsAndErrorTexts) {
  struct Row {
    const char* name;
    std::string input;
    const char* expected;  // to_json text or error text
    bool ok;
  };
  // Output keys differ from input keys: "sessionID" becomes "session_id", and a source's
  // "messageID" and "id" become "message_id" and "call_id" while its "type" is dropped. Missing
  // metadata comes back as {}, but an explicit null stays null. The two prefix rules differ too:
  // "per" alone is a valid id, while "ses_" alone is refused. The last row breaks several members
  // at once and expects the id error, so the id has to be checked first.
  const Row rows[] = {
      {"minimal", request(""),
       R"({"id":"per_1","session_id":"ses_a","action":"edit","resources":["a.txt"],"metadata":{}})", true},
      {"every member",
       request(R"(,"message":"may I","metadata":{"k":[1,null]},"source":{"type":"tool","messageID":"m1","id":"c1"})"),
       R"({"id":"per_1","session_id":"ses_a","action":"edit","resources":["a.txt"],"message":"may I",)"
       R"("metadata":{"k":[1,null]},"source":{"message_id":"m1","call_id":"c1"}})",
       true},
      {"id is exactly the prefix", request(R"(,"id":"per")"),
       R"({"id":"per","session_id":"ses_a","action":"edit","resources":["a.txt"],"metadata":{}})", true},
      {"empty resources and null metadata", request(R"(,"resources":[],"metadata":null)"),
       R"({"id":"per_1","session_id":"ses_a","action":"edit","resources":[],"metadata":null})", true},
      {"source ids carry no prefix rule", request(R"(,"source":{"type":"tool","messageID":"","id":""})"),
       R"({"id":"per_1","session_id":"ses_a","action":"edit","resources":["a.txt"],"metadata":{},)"
       R"("source":{"message_id":"","call_id":""}})",
       true},
      {"not an object", "[]", "Engine JSON missing string id", false},
      {"id in capitals", request(R"(,"id":"PER_1")"), "Invalid Engine permission ID", false},
      {"id too short", request(R"(,"id":"pe")"), "Invalid Engine permission ID", false},
      {"id not a text", request(R"(,"id":5)"), "Engine JSON missing string id", false},
      {"session id is only the prefix", request(R"(,"sessionID":"ses_")"), "Invalid Engine session ID", false},
      {"session id wrong prefix", request(R"(,"sessionID":"SES_a")"), "Invalid Engine session ID", false},
      {"session id missing", R"({"id":"per_1","action":"a","resources":[]})", "Engine JSON missing string sessionID",
       false},
      {"action null", request(R"(,"action":null)"), "Engine JSON missing string action", false},
      {"resources missing", R"({"id":"per_1","sessionID":"ses_a","action":"a"})",
       "Engine JSON missing array resources", false},
      {"resources not an array", request(R"(,"resources":"a")"), "Engine JSON missing array resources", false},
      {"resource not a text", request(R"(,"resources":["a",1])"), "Invalid permission resource", false},
      {"message null", request(R"(,"message":null)"), "Engine JSON missing string message", false},
      {"message a number", request(R"(,"message":1)"), "Engine JSON missing string message", false},
      {"source of another type", request(R"(,"source":{"type":"agent","messageID":"m","id":"c"})"),
       "Unsupported permission source", false},
      {"source null", request(R"(,"source":null)"), "Engine JSON missing string type", false},
      {"source without messageID", request(R"(,"source":{"type":"tool","id":"c"})"),
       "Engine JSON missing string messageID", false},
      {"source without call id", request(R"(,"source":{"type":"tool","messageID":"m"})"),
       "Engine JSON missing string id", false},
      {"first failing step wins", R"({"id":"x","sessionID":"bad","resources":[1]})", "Invalid Engine permission ID",
       false},
  };
  for (const auto& row : rows) {
    auto decoded = decode_permission_request(parse(row.input));
    // A wrong outcome ends the test here, because the lines below read the value or the error and
    // only one of them exists.
    ASSERT_EQ(decoded.has_value(), row.ok) << row.name << ": " << (decoded ? "" : decoded.error());
    if (row.ok) {
      EXPECT_EQ(k7_json::to_json_text(to_json(*decoded)), row.expected) << row.name;
    } else {
      EXPECT_EQ(decoded.error(), row.expected) << row.name;
    }
  }
}

TEST(CollectPendingPermissions, KeepsOrderAndChecksTheSession) {
  struct Row {
    const char* name;
    const char* list;
    const char* session;
    const char* expected;  // ids joined by ',' or the error text
    bool ok;
  };
  // The ids are deliberately out of alphabetical order, per_b before per_a, so a decoder that
  // sorted the list would be noticed.
  const char* a = R"({"id":"per_b","sessionID":"ses_W","action":"x","resources":[]})";
  const char* b = R"({"id":"per_a","sessionID":"ses_W","action":"x","resources":[]})";
  // Differs from the wanted session only in the case of one letter, ses_w against ses_W.
  const char* other = R"({"id":"per_c","sessionID":"ses_w","action":"x","resources":[]})";
  const char* bad = R"({"id":"nope","sessionID":"ses_W","action":"x","resources":[]})";
  // The rows keep only `c_str()` pointers into these four strings, so the strings must be named
  // variables that outlive the table.
  const std::string in_order = std::string("[") + a + "," + b + "]";
  const std::string with_other = std::string("[") + a + "," + other + "," + b + "]";
  const std::string bad_then_other = std::string("[") + bad + "," + other + "]";
  const std::string other_then_bad = std::string("[") + other + "," + bad + "]";
  // One foreign item fails the whole list, even with good items on both sides of it. The last two
  // rows hold the same two faulty items in opposite order: whichever stands first gives the error,
  // so each item must be decoded and matched before the next is looked at.
  const Row rows[] = {
      {"empty list", "[]", "ses_W", "", true},
      {"received order kept", in_order.c_str(), "ses_W", "per_b,per_a", true},
      {"another session fails the list (case counts)", with_other.c_str(), "ses_W",
       "Engine permission session mismatch", false},
      {"decode failure first", bad_then_other.c_str(), "ses_W", "Invalid Engine permission ID", false},
      {"mismatch first", other_then_bad.c_str(), "ses_W", "Engine permission session mismatch", false},
  };
  for (const auto& row : rows) {
    auto decoded = collect_pending_permissions(parse(row.list), row.session);
    ASSERT_EQ(decoded.has_value(), row.ok) << row.name;
    if (!row.ok) {
      EXPECT_EQ(decoded.error(), row.expected) << row.name;
      continue;
    }
    std::string ids;
    // The comma goes before each id except the first, so an empty list gives "", as the first row
    // expects.
    for (const auto& r : *decoded) ids += (ids.empty() ? "" : ",") + r.id;
    EXPECT_EQ(ids, row.expected) << row.name;
  }
}

TEST(PermissionReply, WireTextsAndBytes) {
  EXPECT_EQ(permission_reply_text(PermissionReply::once), "once");
  EXPECT_EQ(permission_reply_text(PermissionReply::always), "always");
  EXPECT_EQ(permission_reply_text(PermissionReply::reject), "reject");
  // The numbers are fixed as well as the texts, so reordering the enumerators or inserting one
  // before the end fails here.
  EXPECT_EQ(static_cast<int>(PermissionReply::once), 0);
  EXPECT_EQ(static_cast<int>(PermissionReply::always), 1);
  EXPECT_EQ(static_cast<int>(PermissionReply::reject), 2);
}

}  // namespace
}  // namespace k7_engine
