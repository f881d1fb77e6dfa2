/*
 * Pins down how the engine's JSON is turned into typed values, and which inputs are refused,
 * replaced by a default or clamped. Most tests are tables handed to run_rows, which parses each
 * input, applies one reading and compares the printed result. Because value, absence and error
 * each print differently, one text comparison covers them all. The early tests cover single
 * members and numbers, and the later ones cover the decoders for errors, model references, token
 * usage and cost, where the same number rules show again.
 */
#include "client/k7_engine/json_read.hpp"

#include <functional>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "client/k7_engine/tests/json_fixture.hpp"

namespace k7_engine {
namespace {

using fixture::parse;
using fixture::shown;

using k7_json::parse_json;
using k7_json::to_json_text;

// One row: a reading applied to a JSON text, and what it must give.
struct ReadRow {
  const char* input;
  const char* want;
};

// Applies the reading to each row and names both the reading and the input when a row fails. Input
// that is not JSON is reported by parse and then read as null, so the remaining rows still run.
void run_rows(const char* what, const std::vector<ReadRow>& rows, const std::function<std::string(JsonRef)>& read) {
  for (const auto& row : rows) {
    // The parsed value has to stay alive while the reading works on a reference to it. The reading
    // returns a string of its own, so nothing points into the value once the row is done.
    JsonValue v = parse(row.input);
    EXPECT_EQ(read(v), row.want) << what << " on " << row.input;
  }
}

// Stands beside the fixture's function of the same name, and the argument type picks between them:
// a std::expected prints its error text, a std::optional has none and prints "absent".
template <class T>
std::string shown(const std::optional<T>& r) {
  return r ? to_json_text(to_json(*r)) : "absent";
}

// Keeps an unreadable number apart from a real zero, which prints as "0".
std::string shown_number(const std::optional<std::uint64_t>& n) { return n ? std::to_string(*n) : "absent"; }

// Three degrees of strictness for a member. A required one gives the same error whether it is
// missing, null, of another type or asked of something that is no object. Names are
// case-sensitive, an empty text counts as present, and of two members with the same name the last
// one is read.
TEST(JsonReadTest, RequiredTextAndArrayMembers) {
  run_rows("json_str_field id",
           {
               {R"({})", "error: Engine JSON missing string id"},
               {R"({"id":null})", "error: Engine JSON missing string id"},
               {R"({"id":5})", "error: Engine JSON missing string id"},
               {R"(["id"])", "error: Engine JSON missing string id"},
               {R"("id")", "error: Engine JSON missing string id"},
               {R"({"id":""})", "ok: "},
               {R"({"id":"a","id":"b"})", "ok: b"},
               {R"({"Id":"a"})", "error: Engine JSON missing string id"},
           },
           [](JsonRef v) {
             auto r = json_str_field(v, "id");
             return r ? "ok: " + std::string(*r) : "error: " + r.error();
           });
  // Only the array itself is checked, not its elements: [1,{}] passes with a size of 2, and an
  // empty array is fine.
  run_rows("json_array_field data",
           {
               {R"({"data":{}})", "error: Engine JSON missing array data"},
               {R"({"data":null})", "error: Engine JSON missing array data"},
               {R"({})", "error: Engine JSON missing array data"},
               {R"([1])", "error: Engine JSON missing array data"},
               {R"({"data":[]})", "ok: 0"},
               {R"({"data":[1,{}]})", "ok: 2"},
           },
           [](JsonRef v) {
             auto r = json_array_field(v, "data");
             return r ? "ok: " + std::to_string(r->size()) : "error: " + r.error();
           });
  // Optional means that the member may be left out. If it is there it must be text, so null is an
  // error here and not another way of saying absent.
  run_rows("json_opt_str_field variant",
           {
               {R"({})", "absent"},
               {R"({"variant":null})", "error: Engine JSON missing string variant"},
               {R"({"variant":1})", "error: Engine JSON missing string variant"},
               {R"({"variant":""})", "text: "},
               {R"({"variant":"x"})", "text: x"},
           },
           [](JsonRef v) {
             auto r = json_opt_str_field(v, "variant");
             if (!r) return "error: " + r.error();
             // Two layers are unwrapped: the outer one tells failure from success, the inner one
             // whether the member was there.
             return *r ? "text: " + std::string(**r) : std::string("absent");
           });
  // This reading has no failure: anything that is not text gives the default, while an empty text
  // is a value and is kept.
  run_rows("json_str_or title",
           {
               {R"({})", "D"},
               {R"({"title":null})", "D"},
               {R"({"title":[]})", "D"},
               {R"({"title":""})", ""},
               {R"({"title":"T"})", "T"},
               {R"("title")", "D"},
           },
           [](JsonRef v) { return std::string(json_str_or(v, "title", "D")); });
}

// The unsigned reading takes only plain whole numbers, so 5.0 and even -0 are absent. The count
// takes any number, drops the fraction and clamps to the range: 1.9 gives 1, -3 gives 0 and 1e30
// gives the largest 64-bit value. None of the three turns the text "5" into a number.
TEST(JsonReadTest, NumberReadings) {
  // Each input is read three ways: unsigned | count | cost.
  run_rows("numbers",
           {
               {"5", "5 | 5 | 5000000000"},
               {"0", "0 | 0 | 0"},
               {"5.0", "absent | 5 | 5000000000"},
               {"-0", "absent | 0 | 0"},
               {"-0.0", "absent | 0 | 0"},
               {"-1", "absent | 0 | absent"},
               {"-3", "absent | 0 | absent"},
               {"-0.01", "absent | 0 | absent"},
               {"1.9", "absent | 1 | 1900000000"},
               {"0.0123", "absent | 0 | 12300000"},
               {"1e30", "absent | 18446744073709551615 | 18446744073709551615"},
               {"1e300", "absent | 18446744073709551615 | 18446744073709551615"},
               {"18446744073709551615", "18446744073709551615 | 18446744073709551615 | 18446744073709551615"},
               // Above 2^53 the count goes through double and loses its lowest bits.
               {"9007199254740993", "9007199254740993 | 9007199254740992 | 18446744073709551615"},
               {"\"5\"", "absent | absent | absent"},
               {"null", "absent | absent | absent"},
               {"true", "absent | absent | absent"},
               {"[5]", "absent | absent | absent"},
               {"{}", "absent | absent | absent"},
           },
           [](JsonRef v) {
             // The cost is counted in billionths: 0.0123 becomes 12300000. It refuses negative
             // numbers where the count clamps them to 0, though -0 still reads as 0. Scaling also
             // makes it reach the upper limit much sooner: 9007199254740993 fits as a count, but
             // times a billion it does not.
             return shown_number(read_unsigned(v)) + " | " + shown_number(read_count(v)) + " | " +
                    shown_number(read_cost(v));
           });
}

// Finite doubles are clamped, while NaN and both infinities give no value at all, so -1e300 is 0
// but minus infinity is nothing.
TEST(JsonReadTest, SaturationOfDoubles) {
  const auto max = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(saturate_to_u64(std::numeric_limits<double>::quiet_NaN()), std::nullopt);
  EXPECT_EQ(saturate_to_u64(std::numeric_limits<double>::infinity()), std::nullopt);
  EXPECT_EQ(saturate_to_u64(-std::numeric_limits<double>::infinity()), std::nullopt);
  // This is 2^64, one more than the maximum. Converting it directly to a 64-bit integer would be
  // undefined behaviour, so the limit has to be caught before the conversion.
  EXPECT_EQ(saturate_to_u64(18446744073709551616.0), max);
  EXPECT_EQ(saturate_to_u64(18446744073709549568.0), 18446744073709549568ull);  // largest double below 2^64
  EXPECT_EQ(saturate_to_u64(-1e300), 0u);
  EXPECT_EQ(saturate_to_u64(0.999), 0u);
}

// The checks look at the prefix, case included, and differ in what must follow. A session ID needs
// at least one character after "ses_", while message, event and form IDs pass with the bare
// prefix. A permission ID needs only "per", without an underscore. Inbox IDs share the prefix
// "msg_" with messages but have an error text of their own.
TEST(JsonReadTest, IdRules) {
  using Check = std::expected<void, std::string> (*)(std::string_view);
  struct IdRow {
    Check check;
    const char* id;
    const char* failure;  // nullptr: accepted
  };
  const IdRow rows[] = {
      {check_session_id, "ses_", "Invalid Engine session ID"},
      {check_session_id, "ses_a", nullptr},
      {check_session_id, "ses", "Invalid Engine session ID"},
      {check_session_id, "SES_abc", "Invalid Engine session ID"},
      {check_session_id, "", "Invalid Engine session ID"},
      {check_message_id, "msg_", nullptr},
      {check_message_id, "msg", "Invalid Engine message ID"},
      {check_message_id, "MSG_1", "Invalid Engine message ID"},
      {check_message_id, "msg_1", nullptr},
      {check_inbox_id, "msg_", nullptr},
      {check_inbox_id, "ses_1", "Invalid Engine inbox ID"},
      {check_event_id, "evt_", nullptr},
      {check_event_id, "evt", "Invalid Engine event ID"},
      {check_permission_id, "per", nullptr},
      {check_permission_id, "permission_1", nullptr},
      {check_permission_id, "pe", "Invalid Engine permission ID"},
      {check_form_id, "frm_", nullptr},
      {check_form_id, "frm", "Invalid Engine form ID"},
  };
  for (const auto& row : rows) {
    auto r = row.check(row.id);
    if (row.failure == nullptr) {
      EXPECT_TRUE(r.has_value()) << row.id;
    } else {
      // Has to stop the test, because reading error() from a result that holds a value is
      // undefined behaviour.
      ASSERT_FALSE(r.has_value()) << row.id;
      EXPECT_EQ(r.error(), row.failure) << row.id;
    }
  }
}

// The text is put together as type, status and message, and each part falls back by itself: the
// type to "Error", the message to "Engine execution failed", the status to nothing. The status
// follows the unsigned reading, so 429.0, -1 and "429" are dropped while 0 is shown. A bare JSON
// text is taken as the message, even an empty one.
TEST(JsonReadTest, EngineErrorText) {
  run_rows("decode_engine_error",
           {
               {R"({"message":"M","type":"T","status":429})", "T (HTTP 429): M"},
               {R"("M")", "Error: M"},
               {R"({})", "Error: Engine execution failed"},
               {R"({"message":5})", "Error: Engine execution failed"},
               {R"({"message":"M","type":"T","status":429.0})", "T: M"},
               {R"({"message":"M","type":"T","status":-1})", "T: M"},
               {R"({"message":"M","type":"T","status":"429"})", "T: M"},
               {R"({"message":"M","type":null})", "Error: M"},
               {R"({"type":"T","status":0})", "T (HTTP 0): Engine execution failed"},
               {R"(null)", "Error: Engine execution failed"},
               {R"([])", "Error: Engine execution failed"},
               {R"("")", "Error: "},
           },
           [](JsonRef v) { return decode_engine_error(v); });
}

// The variant "default" is treated as no variant, but only in that exact spelling: "Default" and
// the empty text are kept. The id is checked before the provider, so an input lacking both reports
// the id.
TEST(JsonReadTest, ModelReference) {
  run_rows("decode_model_ref",
           {
               {R"({"id":"m","providerID":"p"})", R"({"id":"m","provider_id":"p"})"},
               {R"({"id":"m","providerID":"p","variant":"default"})", R"({"id":"m","provider_id":"p"})"},
               {R"({"id":"m","providerID":"p","variant":"high"})",
                R"({"id":"m","provider_id":"p","variant":"high"})"},
               {R"({"id":"m","providerID":"p","variant":""})", R"({"id":"m","provider_id":"p","variant":""})"},
               {R"({"id":"m","providerID":"p","variant":"Default"})",
                R"({"id":"m","provider_id":"p","variant":"Default"})"},
               {R"({"id":"m","providerID":"p","variant":null})", "error: Engine JSON missing string variant"},
               {R"({"id":"m"})", "error: Engine JSON missing string providerID"},
               {R"({"variant":"x"})", "error: Engine JSON missing string id"},
               {R"("p/m")", "error: Engine JSON missing string id"},
           },
           [](JsonRef v) { return shown(decode_model_ref(v)); });

  struct KeyRow {
    ModelRef ref;
    const char* key;
  };
  // The fields are given as id, provider, variant, but the key puts the provider first: m, p, high
  // becomes "p/m#high". An empty variant still writes the "#", which keeps its key apart from that
  // of a reference without a variant.
  const KeyRow keys[] = {
      {{"m", "p", "high"}, "p/m#high"},
      {{"m", "p", std::nullopt}, "p/m"},
      {{"m", "p", ""}, "p/m#"},
      {{"", "", std::nullopt}, "/"},
  };
  for (const auto& row : keys) EXPECT_EQ(model_ref_key(row.ref), row.key);
}

// Usage is all or nothing: one missing or non-numeric count makes the whole record absent and not
// partly zero. The counts themselves are clamped as in the count reading, so -3 does not spoil the
// record but becomes 0.
TEST(JsonReadTest, TokenUsageAndCost) {
  run_rows("decode_token_usage",
           {
               {R"({"input":1.9,"output":-3,"reasoning":1e30,"cache":{"read":0,"write":7}})",
                R"({"input":1,"output":0,"reasoning":18446744073709551615,"cache_read":0,"cache_write":7})"},
               {R"({"input":"1","output":2,"reasoning":3,"cache":{"read":4,"write":5}})", "absent"},
               {R"({"input":1,"output":2,"reasoning":3})", "absent"},
               {R"({"input":1,"output":2,"reasoning":3,"cache":[4,5]})", "absent"},
               {R"({"input":1,"output":2,"cache":{"read":4,"write":5}})", "absent"},
               {R"({"input":1,"output":2,"reasoning":3,"cache":{"read":4,"write":null}})", "absent"},
               {R"([])", "absent"},
           },
           [](JsonRef v) { return shown(decode_token_usage(v)); });

  const char* tokens = R"("tokens":{"input":1,"output":2,"reasoning":3,"cache":{"read":4,"write":5}})";
  const std::string tokens_out = R"("tokens":{"input":1,"output":2,"reasoning":3,"cache_read":4,"cache_write":5})";
  // Pastes the cost in as raw JSON, so a row can pass a quoted text or null as well as a number.
  auto with = [&](const char* cost) { return std::string("{\"cost\":") + cost + "," + tokens + "}"; };
  auto out = [&](const char* billionths) { return std::string("{\"cost\":") + billionths + "," + tokens_out + "}"; };
  // A cost record needs both a valid cost and complete tokens. A cost of 3 comes out as
  // 3000000000, and -0.01 makes the record absent where a negative token count would have become
  // 0.
  const std::string rows[][2] = {
      {with("0.0123"), out("12300000")},
      {with("0"), out("0")},
      {with("-0"), out("0")},
      {with("3"), out("3000000000")},
      {with("-0.01"), "absent"},
      {with("\"0.5\""), "absent"},
      {with("null"), "absent"},
      {R"({"cost":1})", "absent"},
      {std::string("{") + tokens + "}", "absent"},
      {R"({"cost":1,"tokens":{"input":1}})", "absent"},
  };
  for (const auto& row : rows) {
    JsonValue v = parse(row[0]);
    EXPECT_EQ(shown(decode_message_cost(v)), row[1]) << row[0];
  }
}

// Both parts are trimmed at their ends, Unicode spaces included, while spaces inside stay. The
// separator is written only if the region still has text after trimming, so a region of blanks
// gives the same label as an empty one. An empty profile is not replaced and leaves the space at
// the end.
TEST(JsonReadTest, ConnectionLabel) {
  struct LabelRow {
    const char* profile;
    const char* region;
    const char* label;
  };
  const LabelRow rows[] = {
      {"dev", "us-east-1", "AWS profile dev \u00B7 us-east-1"},
      {"  dev\t", "\n us-east-1 ", "AWS profile dev \u00B7 us-east-1"},
      {"dev", "", "AWS profile dev"},
      {"dev", " \u00A0\u3000", "AWS profile dev"},  // Unicode white space only
      {"", "", "AWS profile "},
      {"\u2003my profile\u2003", "eu", "AWS profile my profile \u00B7 eu"},
  };
  for (const auto& row : rows) EXPECT_EQ(format_connection_label(row.profile, row.region), row.label);
}

}  // namespace
}  // namespace k7_engine
