/*
 * Checks how one engine event, given as JSON, is turned into a reading, and which failure text
 * comes back when it can't be. Apart from the test of type names, the tests are tables: each row's
 * event text is parsed, read against the opened session, printed back to JSON and compared as a
 * string with the expected text. Success and failure thus share one column, and key order and
 * spacing in the printed form are part of what is pinned. Many rows hold two defects at once, or a
 * defect in an ignored event, so that the order of the checks is fixed too.
 */
#include "client/k7_engine/event.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace k7_engine {
namespace {

// Must stay equal to the session id spelled out in head() and in the row literals. If only this
// changed, the rows for ses_1 would count as another session's events and print as ignored.
constexpr std::string_view kOpened = "ses_1";

// One table row. The two fields are filled by position, so the event comes first and the expected
// text second.
struct EventRow {
  std::string event;     // a JSON text
  // The two kinds can't be confused: a printed reading starts with a brace, a failure text is a
  // bare sentence.
  std::string expected;  // to_json text of the reading, or the exact failure text
};

// Runs a table against one opened session. Passing std::nullopt stands for no session being open,
// which differs from leaving the argument out, since that means ses_1.
void check_rows(const std::vector<EventRow>& rows, std::optional<std::string_view> opened = kOpened) {
  for (const auto& row : rows) {
    // Rows have no names, so the event text is attached to failures to show which row broke. The
    // trace lasts for one pass of the loop.
    SCOPED_TRACE(row.event);
    auto value = k7_json::parse_json(row.event);
    // A row that isn't valid JSON is a mistake in the table, not a result to compare. The
    // assertion returns from this helper only: the remaining rows are skipped, but the calling
    // test goes on with its next statement.
    ASSERT_TRUE(value.has_value()) << value.error();
    auto reading = read_engine_event(*value, opened);
    // Folds both outcomes into one string, so a row that expects a failure but gets a reading
    // shows that reading in the mismatch, and the other way round.
    const std::string got = reading ? k7_json::to_json_text(to_json(*reading)) : reading.error();
    // A non-fatal check, so one wrong row doesn't hide the results of those after it.
    EXPECT_EQ(got, row.expected);
  }
}

// A reading's printed head for a known type of the opened session.
std::string head(const char* type) {
  // The object is left open on purpose. Callers append either a closing brace or a comma, more
  // members and then the brace. It fits only events that are known, not ignored and belong to
  // ses_1; rows for other cases spell out the whole text.
  return std::string(R"({"type":")") + type + R"(","known":true,"ignored":false,"session_id":"ses_1")";
}

// Walks the enum by number, which relies on its values running from 0 to kEngineEventTypeCount - 1
// without gaps.
TEST(EngineEvent, TypeNamesAreDistinctAndGroupedInFamilies) {
  std::set<std::string_view> names;
  // Indexed by the family's numeric value, so the values have to stay within 0 to 4. A new family
  // needs a larger vector here as well as a new count below.
  std::vector<std::size_t> per_family(5, 0);
  for (std::size_t i = 0; i < kEngineEventTypeCount; ++i) {
    const auto type = static_cast<EngineEventType>(i);
    const auto name = event_type_name(type);
    names.insert(name);
    // Round trip from type to name and back. Two types sharing a name would fail here for at least
    // one of them.
    EXPECT_EQ(event_type_from_name(name), type) << name;
    ++per_family[static_cast<std::size_t>(event_family(type))];
    // the family is the name's first word
    const auto family = event_family(type);
    // Takes the text before the first dot: "session.text.delta" gives "session". Without a dot,
    // find returns npos and substr keeps the whole name. Only three families are held to their
    // prefix; names such as provider.updated and model.updated begin with different words.
    const std::string_view prefix = name.substr(0, name.find('.'));
    if (family == EventFamily::session) {
      EXPECT_EQ(prefix, "session");
    } else if (family == EventFamily::permission) {
      EXPECT_EQ(prefix, "permission");
    } else if (family == EventFamily::form) {
      EXPECT_EQ(prefix, "form");
    }
  }
  // The set drops duplicates, so the sizes match only when no name occurs twice.
  EXPECT_EQ(names.size(), kEngineEventTypeCount);
  // The order follows the numeric values of the families. The counts add up to 49, so adding a
  // type means raising the entry of its family.
  EXPECT_EQ(per_family, (std::vector<std::size_t>{1, 5, 2, 3, 38}));
  // Near misses: wrong case, a trailing space, a bare prefix and the empty string. Lookup has to
  // match the full name exactly.
  for (const char* other : {"Session.renamed", "session.renamed ", "session", "", "SERVER.CONNECTED"}) {
    EXPECT_FALSE(event_type_from_name(other).has_value()) << other;
  }
}

// The type is read before anything else, so even an array at the top level reports a missing type.
// Absent data and null data differ: without data session.renamed fails, while null counts as an
// empty object, which has no sessionID to match and so yields an ignored event. An execution type
// given an array gets past the data check the same way, then fails because it requires sessionID.
TEST(EngineEvent, ShapeTypeAndData) {
  check_rows({
      {R"({})", "Engine JSON missing string type"},
      {R"({"type":null,"data":{}})", "Engine JSON missing string type"},
      {R"({"type":5})", "Engine JSON missing string type"},
      {R"([])", "Engine JSON missing string type"},
      // server and catalog types need no data
      {R"({"type":"server.connected"})", R"({"type":"server.connected","known":true,"ignored":false})"},
      {R"({"type":"provider.updated"})", R"({"type":"provider.updated","known":true,"ignored":false})"},
      {R"({"type":"model.updated","data":5})", R"({"type":"model.updated","known":true,"ignored":false})"},
      {R"({"type":"credential.updated"})", R"({"type":"credential.updated","known":true,"ignored":false})"},
      {R"({"type":"credential.switched"})", R"({"type":"credential.switched","known":true,"ignored":false})"},
      {R"({"type":"integration.updated"})", R"({"type":"integration.updated","known":true,"ignored":false})"},
      // every other type does, unknown names included
      {R"({"type":"permission.asked"})", "Engine event missing data"},
      {R"({"type":"session.execution.started"})", "Engine event missing data"},
      {R"({"type":"something.new"})", "Engine event missing data"},
      // a present data of another kind reads as an empty object
      {R"({"type":"session.renamed","data":null})", R"({"type":"session.renamed","known":true,"ignored":true})"},
      {R"({"type":"session.execution.started","data":[{"sessionID":"ses_1"}]})",
       "Engine JSON missing string sessionID"},
  });
}

// The comparison is exact and comes before a type's own members are read. That is why
// session.renamed for ses_2 is ignored although its title is missing, while the same gap in ses_1
// would be an error. An ignored reading prints no session_id. Execution events skip the comparison
// and print the session they name, here ses_2, even when no session is open.
TEST(EngineEvent, SessionComparison) {
  // The failure rows also fix how an error becomes one line. Type T, status 429 and message M give
  // "T (HTTP 429): M". A plain string is used as the message under the type "Error", and a missing
  // error on session.execution.failed falls back to a default message.
  check_rows({
      // another session, a missing or non-text sessionID: ignored, nothing else read
      {R"({"type":"session.renamed","data":{"sessionID":"ses_2"}})",
       R"({"type":"session.renamed","known":true,"ignored":true})"},
      {R"({"type":"session.text.delta","data":{}})", R"({"type":"session.text.delta","known":true,"ignored":true})"},
      {R"({"type":"permission.asked","data":{"sessionID":5}})",
       R"({"type":"permission.asked","known":true,"ignored":true})"},
      {R"({"type":"session.renamed","data":{"sessionID":"SES_1","title":"t"}})",
       R"({"type":"session.renamed","known":true,"ignored":true})"},
      {R"({"type":"permission.replied","data":{"sessionID":"ses_1"}})", head("permission.replied") + "}"},
      {R"({"type":"form.replied","data":{"sessionID":"ses_1"}})", head("form.replied") + "}"},
      // unknown types are compared too, and carry nothing else
      {R"({"type":"Session.Renamed","data":{"sessionID":"ses_1","title":5}})",
       R"({"type":"Session.Renamed","known":false,"ignored":false,"session_id":"ses_1"})"},
      {R"({"type":"session.later","data":{"sessionID":"ses_9"}})",
       R"({"type":"session.later","known":false,"ignored":true})"},
      // execution types: sessionID required for every session, never ignored
      {R"({"type":"session.execution.started","data":{}})", "Engine JSON missing string sessionID"},
      {R"({"type":"session.execution.succeeded","data":{"sessionID":null}})", "Engine JSON missing string sessionID"},
      {R"({"type":"session.execution.interrupted","data":{"sessionID":"ses_2"}})",
       R"({"type":"session.execution.interrupted","known":true,"ignored":false,"session_id":"ses_2"})"},
      {R"({"type":"session.execution.failed","data":{"sessionID":"ses_2","error":{"message":"M","type":"T","status":429}}})",
       R"({"type":"session.execution.failed","known":true,"ignored":false,"session_id":"ses_2","error":"T (HTTP 429): M"})"},
      {R"({"type":"session.execution.failed","data":{"sessionID":"ses_1"}})",
       head("session.execution.failed") + R"(,"error":"Error: Engine execution failed"})"},
      {R"({"type":"session.compaction.failed","data":{"sessionID":"ses_1","error":"boom"}})",
       head("session.compaction.failed") + R"(,"error":"Error: boom"})"},
      // form.created checks "form" before the comparison
      {R"({"type":"form.created","data":{"sessionID":"ses_2"}})", "Engine form event missing form"},
      {R"({"type":"form.created","data":{"sessionID":"ses_2","form":null}})",
       R"({"type":"form.created","known":true,"ignored":true})"},
      {R"({"type":"form.created","data":{"sessionID":"ses_1","form":{}}})", head("form.created") + "}"},
  });
  // with no opened session every compared event is ignored
  check_rows({{R"({"type":"session.renamed","data":{"sessionID":"ses_1","title":"t"}})",
               R"({"type":"session.renamed","known":true,"ignored":true})"},
              {R"({"type":"session.execution.started","data":{"sessionID":"ses_1"}})",
               R"({"type":"session.execution.started","known":true,"ignored":false,"session_id":"ses_1"})"}},
             std::nullopt);
}

// An ordinal has to be written as a plain unsigned integer. The largest accepted here is
// 18446744073709551615, the 64-bit maximum, so it must not pass through a double. 2.0, 1e2 and -0
// are refused although their values are whole, so the number's written form matters. Empty strings
// do count as present: an empty assistantMessageID or text is kept and printed.
TEST(EngineEvent, StepTextReasoningAndToolMembers) {
  // Only the sessionID member, without braces. Each row opens the data object itself and continues
  // after this with a comma or the closing braces.
  const std::string s = R"("sessionID":"ses_1")";
  // Absent members are usually left out of the printed reading, but session.tool.progress prints
  // metadata as null when the event has none. session.tool.success needs no tool id and prints
  // none.
  check_rows({
      {R"({"type":"session.step.started","data":{)" + s + R"(,"assistantMessageID":"msg_a"}})",
       head("session.step.started") + R"(,"assistant_message_id":"msg_a"})"},
      {R"({"type":"session.step.failed","data":{)" + s + R"(}})", "Engine JSON missing string assistantMessageID"},
      {R"({"type":"session.text.delta","data":{)" + s + R"(,"assistantMessageID":"x","ordinal":0,"delta":"hi"}})",
       head("session.text.delta") + R"(,"assistant_message_id":"x","ordinal":0,"delta":"hi"})"},
      {R"({"type":"session.text.ended","data":{)" + s +
           R"(,"assistantMessageID":"x","ordinal":18446744073709551615,"text":""}})",
       head("session.text.ended") + R"(,"assistant_message_id":"x","ordinal":18446744073709551615,"text":""})"},
      // ordinals that do not read
      {R"({"type":"session.text.started","data":{)" + s + R"(,"assistantMessageID":"x","ordinal":2.0}})",
       "Engine text event missing ordinal"},
      {R"({"type":"session.text.delta","data":{)" + s + R"(,"assistantMessageID":"x","ordinal":-1,"delta":"d"}})",
       "Engine text event missing ordinal"},
      {R"({"type":"session.text.ended","data":{)" + s + R"(,"assistantMessageID":"x","ordinal":"2","text":"t"}})",
       "Engine text event missing ordinal"},
      {R"({"type":"session.reasoning.started","data":{)" + s + R"(,"assistantMessageID":"x"}})",
       "Engine reasoning event missing ordinal"},
      {R"({"type":"session.reasoning.delta","data":{)" + s + R"(,"assistantMessageID":"x","ordinal":-0}})",
       "Engine reasoning event missing ordinal"},
      {R"({"type":"session.reasoning.ended","data":{)" + s + R"(,"assistantMessageID":"x","ordinal":1e2,"text":"t"}})",
       "Engine reasoning event missing ordinal"},
      // members in reading order: assistant before ordinal before delta/text
      {R"({"type":"session.text.delta","data":{)" + s + R"(,"ordinal":"bad"}})",
       "Engine JSON missing string assistantMessageID"},
      {R"({"type":"session.reasoning.delta","data":{)" + s + R"(,"assistantMessageID":"x","ordinal":1}})",
       "Engine JSON missing string delta"},
      {R"({"type":"session.reasoning.ended","data":{)" + s + R"(,"assistantMessageID":"x","ordinal":1,"text":null}})",
       "Engine JSON missing string text"},
      // tool members
      {R"({"type":"session.tool.input.delta","data":{)" + s + R"(,"assistantMessageID":"x","delta":"{"}})",
       "Engine JSON missing string id"},
      {R"({"type":"session.tool.input.delta","data":{)" + s + R"(,"assistantMessageID":"x","id":"call_1","delta":"{"}})",
       head("session.tool.input.delta") + R"(,"assistant_message_id":"x","tool_call_id":"call_1","delta":"{"})"},
      {R"({"type":"session.tool.progress","data":{)" + s + R"(,"assistantMessageID":"x","id":"c"}})",
       head("session.tool.progress") + R"(,"assistant_message_id":"x","tool_call_id":"c","metadata":null})"},
      {R"({"type":"session.tool.progress","data":{)" + s + R"(,"assistantMessageID":"x","id":"c","metadata":{"n":[1]}}})",
       head("session.tool.progress") + R"(,"assistant_message_id":"x","tool_call_id":"c","metadata":{"n":[1]}})"},
      {R"({"type":"session.tool.success","data":{)" + s + R"(,"assistantMessageID":""}})",
       head("session.tool.success") + R"(,"assistant_message_id":""})"},
      {R"({"type":"session.renamed","data":{)" + s + R"(,"title":"New"}})", head("session.renamed") + R"(,"title":"New"})"},
      {R"({"type":"session.renamed","data":{)" + s + R"(}})", "Engine JSON missing string title"},
  });
}

// A message id is the event id with its "evt_" prefix swapped for "msg_": evt_abc becomes msg_abc,
// and a bare "evt_" becomes "msg_", since nothing has to follow the prefix. The prefix is
// case-sensitive. A missing or non-text id has a different failure text from one with the wrong
// prefix.
TEST(EngineEvent, AnnouncedMessageIds) {
  // Leaves the data object open, so a row ends with two braces, one for data and one for the
  // event. The event's own id sits outside data, which is why rows put it before this piece.
  const std::string d = R"("data":{"sessionID":"ses_1")";
  // For instructions, the id "nope" passes when there is no text because the id is then not looked
  // at; with an empty text it is read, as empty still counts as text.
  check_rows({
      {R"({"type":"session.synthetic","id":"evt_abc",)" + d + "}}",
       head("session.synthetic") + R"(,"message_id":"msg_abc"})"},
      {R"({"type":"session.shell.started","id":"evt_",)" + d + "}}",
       head("session.shell.started") + R"(,"message_id":"msg_"})"},
      {R"({"type":"session.skill.activated","id":"evx_abc",)" + d + "}}", "Invalid Engine event ID"},
      {R"({"type":"session.synthetic","id":"evt",)" + d + "}}", "Invalid Engine event ID"},
      {R"({"type":"session.synthetic","id":"EVT_a",)" + d + "}}", "Invalid Engine event ID"},
      {R"({"type":"session.synthetic",)" + d + "}}", "Engine JSON missing string id"},
      {R"({"type":"session.synthetic","id":7,)" + d + "}}", "Engine JSON missing string id"},
      // the id of another session's event is never read
      {R"({"type":"session.synthetic","id":"bad","data":{"sessionID":"ses_2"}})",
       R"({"type":"session.synthetic","known":true,"ignored":true})"},
      // instructions: only a text "text" announces a message
      {R"({"type":"session.instructions.updated",)" + d + R"(,"text":null}})",
       head("session.instructions.updated") + "}"},
      {R"({"type":"session.instructions.updated","id":"nope",)" + d + R"(}})",
       head("session.instructions.updated") + "}"},
      {R"({"type":"session.instructions.updated","id":"evt_9",)" + d + R"(,"text":""}})",
       head("session.instructions.updated") + R"(,"message_id":"msg_9"})"},
      {R"({"type":"session.instructions.updated",)" + d + R"(,"text":"x"}})", "Engine JSON missing string id"},
      // compaction: a text inputID wins over the derived id, the event id is still checked
      {R"({"type":"session.compaction.started","id":"evt_c",)" + d + R"(,"inputID":"msg_in"}})",
       head("session.compaction.started") + R"(,"message_id":"msg_in"})"},
      {R"({"type":"session.compaction.started","id":"evt_c",)" + d + R"(,"inputID":5}})",
       head("session.compaction.started") + R"(,"message_id":"msg_c"})"},
      {R"({"type":"session.compaction.started","id":"x",)" + d + R"(,"inputID":"msg_in"}})",
       "Invalid Engine event ID"},
      // types that announce nothing do not read the event id
      {R"({"type":"session.compaction.ended","id":5,)" + d + "}}", head("session.compaction.ended") + "}"},
  });
}

// Strictness differs by group. Unreadable usage or revert data is dropped and the event still
// succeeds, whereas inbox events fail on a bad id, delivery or item shape. The "msg_" prefix is
// demanded when an entry is enqueued but not when it is delivered, where "anything" is accepted.
TEST(EngineEvent, UsageRevertAndInbox) {
  const std::string d = R"("data":{"sessionID":"ses_1")";
  // The nested cache counts come out flattened: read 4 and write 5 print as cache_read and
  // cache_write.
  const std::string tokens = R"("tokens":{"input":1,"output":2,"reasoning":3,"cache":{"read":4,"write":5}})";
  // The printed item takes its id from inboxID, lifts text out of payload and keeps only the names
  // of the files.
  const std::string item = R"({"type":"user","payload":{"text":"hi","files":[{"name":"a.txt"}]},"delivery":"steer"})";
  // Cost is printed as an integer in billionths: 0.0123 times 1,000,000,000 is 12300000. A
  // negative or non-numeric cost drops the whole usage, valid tokens included. An enqueued item
  // that is absent or null fails for its missing type, while one of type "assistant" is accepted
  // and printed as a null inbox_item beside its inbox_id.
  check_rows({
      {R"({"type":"session.usage.updated",)" + d + R"(,"cost":0.0123,)" + tokens + "}}",
       head("session.usage.updated") +
           R"(,"usage":{"cost":12300000,"tokens":{"input":1,"output":2,"reasoning":3,"cache_read":4,"cache_write":5}}})"},
      // a usage that does not read changes nothing and is no error
      {R"({"type":"session.usage.updated",)" + d + R"(,"cost":-0.01,)" + tokens + "}}",
       head("session.usage.updated") + "}"},
      {R"({"type":"session.usage.updated",)" + d + R"(,"cost":"1",)" + tokens + "}}",
       head("session.usage.updated") + "}"},
      {R"({"type":"session.revert.staged",)" + d + R"(,"revert":{"messageID":"msg_r"}}})",
       head("session.revert.staged") + R"(,"revert_message_id":"msg_r"})"},
      {R"({"type":"session.revert.cleared",)" + d + R"(,"revert":{"messageID":1}}})",
       head("session.revert.cleared") + "}"},
      {R"({"type":"session.revert.committed",)" + d + "}}", head("session.revert.committed") + "}"},
      // inbox
      {R"({"type":"session.inbox.enqueued",)" + d + R"(,"inboxID":"msg_q","item":)" + item + "}}",
       head("session.inbox.enqueued") +
           R"(,"inbox_id":"msg_q","inbox_item":{"id":"msg_q","text":"hi","attachment_names":["a.txt"],"delivery":"steer"}})"},
      {R"({"type":"session.inbox.enqueued",)" + d + R"(,"inboxID":"q_1","item":)" + item + "}}",
       "Invalid Engine inbox ID"},
      {R"({"type":"session.inbox.enqueued",)" + d + R"(,"item":)" + item + "}}", "Engine JSON missing string inboxID"},
      {R"({"type":"session.inbox.enqueued",)" + d + R"(,"inboxID":"msg_q"}})", "Engine JSON missing string type"},
      {R"({"type":"session.inbox.enqueued",)" + d + R"(,"inboxID":"msg_q","item":null}})",
       "Engine JSON missing string type"},
      {R"({"type":"session.inbox.enqueued",)" + d + R"(,"inboxID":"msg_q","item":{"type":"assistant"}}})",
       head("session.inbox.enqueued") + R"(,"inbox_id":"msg_q","inbox_item":null})"},
      {R"({"type":"session.inbox.delivered",)" + d + R"(,"inboxID":"anything"}})",
       head("session.inbox.delivered") + R"(,"inbox_id":"anything"})"},
      {R"({"type":"session.inbox.cancelled",)" + d + "}}", "Engine JSON missing string inboxID"},
      {R"({"type":"session.inbox.delivery.changed",)" + d + R"(,"inboxID":"msg_q","delivery":"queue"}})",
       head("session.inbox.delivery.changed") + R"(,"inbox_id":"msg_q","delivery":"queue"})"},
      {R"({"type":"session.inbox.delivery.changed",)" + d + R"(,"inboxID":"msg_q","delivery":"later"}})",
       "Invalid Engine inbox delivery"},
      {R"({"type":"session.inbox.delivery.changed",)" + d + R"(,"inboxID":"msg_q"}})",
       "Engine JSON missing string delivery"},
  });
}

}  // namespace
}  // namespace k7_engine
