/*
 * Checks how raw engine JSON becomes session headers, fetched sessions and an ordered session
 * list. Tables of input and wanted text drive the decoders, whose result or error is compared as
 * one string. Two more tables pin the sort keys, the creation time and the number inside the id,
 * which the list tests then combine: newer sessions come first, and equal times fall back to the
 * id number. The last test gives the sort entries whose keys contradict one another and checks
 * what survives.
 */
#include "client/k7_engine/session.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/k7_engine/tests/json_fixture.hpp"

namespace k7_engine {
namespace {

using fixture::parse;
using fixture::shown;

using k7_json::parse_json;
using k7_json::to_json_text;

// A 30-byte session id whose id number is the 12 hex digits given.
std::string sid(std::string_view hex12) { return "ses_" + std::string(hex12) + "zzzzzzzzzzzzzz"; }

// A missing title gets the default text, while a title that is present but not a string is an
// error; an empty string counts as a title. The id is checked first, so the row with id xyz and a
// null title reports the id. The prefix ses_ with nothing after it is refused.
TEST(SessionTest, Header) {
  struct Row {
    const char* input;
    const char* want;
  };
  const Row rows[] = {
      {R"({"id":"ses_1","title":"Plan"})", R"({"id":"ses_1","title":"Plan"})"},
      {R"({"id":"ses_1","title":""})", R"({"id":"ses_1","title":""})"},
      {R"({"id":"ses_1"})", R"({"id":"ses_1","title":"Untitled session"})"},
      {R"({"id":"ses_1","title":null})", "error: Invalid Engine session title"},
      {R"({"id":"ses_1","title":3})", "error: Invalid Engine session title"},
      {R"({"id":"ses_"})", "error: Invalid Engine session ID"},
      {R"({"id":"ses_x","extra":[1]})", R"({"id":"ses_x","title":"Untitled session"})"},
      {R"({"id":"xyz","title":null})", "error: Invalid Engine session ID"},
      {R"({"title":"T"})", "error: Engine JSON missing string id"},
      {R"({"id":7})", "error: Engine JSON missing string id"},
      {R"(null)", "error: Engine JSON missing string id"},
  };
  for (const auto& row : rows) EXPECT_EQ(shown(decode_session_header(parse(row.input))), row.want) << row.input;
}

// The id must equal the requested one, letter case included, before its form is looked at: abc
// asked for as ses_1 is a mismatch, while abc asked for as abc gets as far as the invalid id
// error. A wrong type is fatal for agent and model but merely drops projectID and the revert
// message id. A cost needs both cost and tokens and is counted in billionths, so 0.5 becomes
// 500000000.
TEST(SessionTest, FetchedSession) {
  struct Row {
    const char* data;
    const char* requested;
    const char* want;
  };
  const Row rows[] = {
      {R"({"id":"ses_1","title":"T","agent":"build","model":{"id":"m","providerID":"p","variant":"high"},
           "projectID":"prj_1","cost":0.5,"tokens":{"input":1,"output":2,"reasoning":0,"cache":{"read":0,"write":0}},
           "revert":{"messageID":"msg_9"},"share":{"url":"x"}})",
       "ses_1",
       R"({"id":"ses_1","title":"T","agent":"build","model":{"id":"m","provider_id":"p","variant":"high"},)"
       R"("project_id":"prj_1","cost":{"cost":500000000,"tokens":{"input":1,"output":2,"reasoning":0,"cache_read":0,)"
       R"("cache_write":0}},"revert_message_id":"msg_9"})"},
      {R"({"id":"ses_1"})", "ses_1", R"({"id":"ses_1","title":"Untitled session"})"},
      {R"({"id":"ses_ABC"})", "ses_abc", "error: Engine session response identity mismatch"},
      {R"({"id":"ses_ab"})", "ses_abc", "error: Engine session response identity mismatch"},
      {R"({"id":"abc"})", "abc", "error: Invalid Engine session ID"},
      {R"({"id":"abc"})", "ses_1", "error: Engine session response identity mismatch"},
      {R"(null)", "ses_1", "error: Engine JSON missing string id"},
      {R"({"id":"ses_1","agent":null})", "ses_1", "error: Engine JSON missing string agent"},
      {R"({"id":"ses_1","agent":1})", "ses_1", "error: Engine JSON missing string agent"},
      {R"({"id":"ses_1","agent":"","title":null})", "ses_1", "error: Invalid Engine session title"},
      {R"({"id":"ses_1","model":null})", "ses_1", "error: Engine JSON missing string id"},
      {R"({"id":"ses_1","model":{"id":"m"}})", "ses_1", "error: Engine JSON missing string providerID"},
      {R"({"id":"ses_1","projectID":5,"revert":{},"cost":1})", "ses_1",
       R"({"id":"ses_1","title":"Untitled session"})"},
      {R"({"id":"ses_1","projectID":null,"revert":{"messageID":7},"tokens":{"input":1}})", "ses_1",
       R"({"id":"ses_1","title":"Untitled session"})"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(shown(decode_fetched_session(parse(row.data), row.requested)), row.want) << row.data;
  }
}

// Fractions are cut toward zero, so 1.9 gives 1 and -1.9 gives -1. Numbers outside the signed
// 64-bit range stop at its ends: 9223372036854775808 is one too many and yields kMax. Text is not
// converted, so "5" gives no key.
TEST(SessionTest, CreationTimeKey) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  struct Row {
    const char* input;
    std::optional<std::int64_t> want;
  };
  const Row rows[] = {
      {R"({"time":{"created":1700000000000}})", 1700000000000},
      {R"({"time":{"created":1.9}})", 1},
      {R"({"time":{"created":-1.9}})", -1},
      {R"({"time":{"created":-5}})", -5},
      {R"({"time":{"created":9223372036854775807}})", kMax},
      {R"({"time":{"created":9223372036854775808}})", kMax},
      {R"({"time":{"created":18446744073709551615}})", kMax},
      {R"({"time":{"created":-9223372036854775808}})", kMin},
      {R"({"time":{"created":-1e300}})", kMin},
      {R"({"time":{"created":1e300}})", kMax},
      {R"({"time":{"created":"5"}})", std::nullopt},
      {R"({"time":{"created":null}})", std::nullopt},
      {R"({"time":5})", std::nullopt},
      {R"({"created":5})", std::nullopt},
      {R"([{"time":{"created":5}}])", std::nullopt},
  };
  for (const auto& row : rows) EXPECT_EQ(session_created_time(parse(row.input)), row.want) << row.input;
}

TEST(SessionTest, IdNumberKey) {
  struct Row {
    std::string id;
    std::optional<std::uint64_t> want;
  };
  // The id must be exactly 30 bytes: 4 for ses_, 12 hex digits and 14 more. Cutting it to 29 or
  // adding one z removes the key although the digits are intact. The non-ASCII row still has 30
  // bytes, since its character takes two bytes in place of two digits, so there it is the digit
  // check that refuses.
  const Row rows[] = {
      {sid("00000000000a"), 10},
      {sid("00000000000A"), 10},
      {sid("ffffffffffff"), 0xffffffffffffull},
      {sid("0123456789aB"), 0x0123456789abull},
      {sid("00000000000g"), std::nullopt},
      {sid("0000000000 1"), std::nullopt},
      {sid("0000000000\xc3\xa4"), std::nullopt},  // a non-ASCII character among the digits
      {sid("000000000001").substr(0, 29), std::nullopt},
      {sid("000000000001") + "z", std::nullopt},
      {"SES_000000000001zzzzzzzzzzzzzz", std::nullopt},
  };
  for (const auto& row : rows) EXPECT_EQ(session_id_timestamp(row.id), row.want) << row.id;
}

// Decodes a list given as one JSON array and shows the ids in the result.
std::string list_ids(const std::string& array_text) {
  JsonValue array = parse(array_text);
  std::vector<JsonRef> values(array.elements().begin(), array.elements().end());
  auto list = decode_session_list(values);
  if (!list) return "error: " + list.error();
  std::string out;
  for (const auto& h : *list) out += (out.empty() ? "" : " ") + h.id;
  return out;
}

// An empty created leaves the whole time member out. The text goes in as it is, so a caller can
// pass a number or, with its own quotes, a JSON string of the wrong type.
std::string entry(const std::string& id, const std::string& created) {
  std::string e = R"({"id":")" + id + "\"";
  if (!created.empty()) e += R"(,"time":{"created":)" + created + "}";
  return e + "}";
}

TEST(SessionTest, SessionOrder) {
  const std::string a = sid("000000000001"), b = sid("000000000002"), c = sid("00000000000B");
  // The digits of c end in B, which is 11, and these in a, which is 10, so the number order is a,
  // lower_c, c. Comparing bytes would put the capital B ahead of the small a and swap the last
  // two.
  const std::string lower_c = sid("00000000000a");
  struct Row {
    std::string array;
    std::string want;
  };
  const Row rows[] = {
      {"[]", ""},
      // Newer creation time first.
      {"[" + entry("ses_x", "1") + "," + entry("ses_y", "3") + "," + entry("ses_z", "2") + "]", "ses_y ses_z ses_x"},
      // Equal times: ascending id number, whatever the letter case of the digits.
      {"[" + entry(c, "5") + "," + entry(lower_c, "5") + "," + entry(a, "5") + "]", a + " " + lower_c + " " + c},
      // 1.9 and 1.2 both read as 1: the id numbers decide.
      {"[" + entry(b, "1.9") + "," + entry(a, "1.2") + "]", a + " " + b},
      // 29-byte ids with equal times keep their arrival order.
      {"[" + entry("ses_" + std::string(25, 'b'), "7") + "," + entry("ses_" + std::string(25, 'a'), "7") + "]",
       "ses_" + std::string(25, 'b') + " ses_" + std::string(25, 'a')},
      // A numeric text is no creation time: ordered by id number.
      {"[" + entry(b, "\"9\"") + "," + entry(a, "\"1\"") + "]", a + " " + b},
      // No keys at all: arrival order.
      {"[" + entry("ses_q", "") + "," + entry("ses_p", "") + "]", "ses_q ses_p"},
  };
  for (const auto& row : rows) EXPECT_EQ(list_ids(row.array), row.want) << row.array;
}

// Entries are sorted before they are decoded, so the error belongs to the newest bad one. By time
// the order is ses_a (5), ses_b (4), the entry without id (3) and bad (2); decoding in received
// order would report the invalid id instead.
TEST(SessionTest, SessionListFailsWithFirstBadEntryInSessionOrder) {
  // Received order: bad id (oldest), missing id, two good ones (newest).
  const std::string array = "[" + entry("bad", "2") + R"(,{"time":{"created":3}},)" + entry("ses_a", "5") + "," +
                            entry("ses_b", "4") + "]";
  EXPECT_EQ(list_ids(array), "error: Engine JSON missing string id");
  EXPECT_EQ(list_ids("[" + entry("ses_a", "1") + R"(,{"id":"ses_b","title":null}])"),
            "error: Invalid Engine session title");
}

TEST(SessionTest, InconsistentComparisonsLoseNothing) {
  // Entries with and without creation times, ids with and without numbers:
  // the comparison is not transitive here. Every entry must come out once.
  std::string array = "[";
  std::vector<std::string> ids;
  for (int i = 0; i < 40; ++i) {
    char hex[13];
    // The remainder is at most 96, hex 60, so twelve padded digits and the terminator fill the 13
    // bytes. As 97 is prime and i stays below it, the numbers do not repeat; i = 1 gives 62,
    // written 3e.
    std::snprintf(hex, sizeof hex, "%012x", (i * 7919) % 97);
    // Two final bytes are traded for 10 + i, which has two digits for i below 40. That keeps the
    // id at 30 bytes and its number readable.
    std::string id = (i % 3 == 0) ? "ses_short" + std::to_string(i) : sid(hex).substr(0, 30 - 2) + std::to_string(10 + i);
    // Twenty entries share eleven possible times, so some of them must tie.
    std::string created = (i % 2 == 0) ? std::to_string((i * 31) % 11) : "";
    ids.push_back(id);
    array += (i ? "," : "") + entry(id, created);
  }
  array += "]";
  JsonValue v = parse(array);
  std::vector<SessionEntry> entries;
  std::size_t pos = 0;
  for (JsonRef e : v.elements()) entries.push_back({pos++, e});
  sort_session_values(entries);
  std::vector<std::size_t> positions;
  for (const auto& e : entries) {
    positions.push_back(e.position);
    EXPECT_EQ(e.value, v.at(e.position)) << "entry moved away from its value";
  }
  std::sort(positions.begin(), positions.end());
  for (std::size_t i = 0; i < positions.size(); ++i) EXPECT_EQ(positions[i], i);
}

}  // namespace
}  // namespace k7_engine
