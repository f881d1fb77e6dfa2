/*
 * Table tests for the decoders that turn the engine's JSON about integrations into typed values. A
 * row's input is parsed, decoded, written back through to_json and compared as text, so decoder
 * and writer are checked together and the order of the keys counts. Connect methods and their
 * prompt fields are read leniently, and an unusable one decodes to nothing. Connections are
 * strict: a missing member or unknown type gives an error text. The list decoder joins both rules,
 * dropping a bad method but failing the whole list on a bad connection.
 */
#include "client/k7_engine/integration.hpp"

#include <gtest/gtest.h>

#include "client/k7_engine/tests/json_fixture.hpp"

#include <string>

#include "client/k7_json/json.hpp"

namespace k7_engine {
namespace {

using fixture::parse;

using k7_json::JsonValue;

// An absent value becomes the bare text null, which a decoded object cannot be mistaken for, so
// refused and accepted rows share one comparison.
template <typename T>
std::string optional_text(const std::optional<T>& value) {
  return value ? k7_json::to_json_text(to_json(*value)) : "null";
}

struct IntegrationRow {
  const char* name;
  std::string input;
  std::string expected;
};

TEST(DecodeConnectMethod, KnownKindsOrNothing) {
  // The kinds differ in strictness. An env whose names is not an array decodes to nothing, yet
  // names ["A",1,"B",null] keeps A and B. An external with a missing or misshapen form survives
  // with no prompts. Of the five form entries in its longest row just key a passes; the others
  // lack the type string, a key or the shape of an object.
  const IntegrationRow rows[] = {
      {"key", R"({"type":"key","id":"ignored"})", R"({"kind":"key"})"},
      {"env keeps text names", R"({"type":"env","names":["A",1,"B",null]})", R"({"kind":"env","names":["A","B"]})"},
      {"env with no names", R"({"type":"env","names":[]})", R"({"kind":"env","names":[]})"},
      {"env names a text", R"({"type":"env","names":"A"})", "null"},
      {"env without names", R"({"type":"env"})", "null"},
      {"oauth", R"({"type":"oauth","id":"o","label":"Log in"})", R"({"kind":"oauth","id":"o","label":"Log in"})"},
      {"command", R"({"type":"command","id":"c","label":"Run"})", R"({"kind":"command","id":"c","label":"Run"})"},
      {"command without label", R"({"type":"command","id":"c"})", "null"},
      {"oauth with numeric id", R"({"type":"oauth","id":1,"label":"L"})", "null"},
      {"external without form", R"({"type":"external","id":"e","label":"E"})",
       R"({"kind":"external","id":"e","label":"E","prompts":[]})"},
      {"external form not an array", R"({"type":"external","id":"e","label":"E","form":{"type":"string","key":"k"}})",
       R"({"kind":"external","id":"e","label":"E","prompts":[]})"},
      {"external keeps string prompts with a key",
       R"({"type":"external","id":"e","label":"E","form":[{"type":"string","key":"a"},{"type":"select","key":"b"},)"
       R"({"type":"string","title":"no key"},{"key":"c"},7]})",
       R"({"kind":"external","id":"e","label":"E","prompts":[{"key":"a","title":"a","required":false,"options":[]}]})"},
      {"unknown type", R"({"type":"token","id":"t","label":"T"})", "null"},
      {"type in capitals", R"({"type":"Key"})", "null"},
      {"no type", R"({"id":"t"})", "null"},
      {"not an object", R"("key")", "null"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(optional_text(decode_connect_method(parse(row.input))), row.expected) << row.name;
  }
}

TEST(DecodeConnectMethodField, KeyRequiredOthersDefaulted) {
  // A text key decides whether the field exists, and an empty one will do. A missing or non-text
  // title falls back to the key, the text "true" does not count as true, and an absent or null
  // placeholder is left out. In the full row five options shrink to a and c, since an option
  // counts when it is an object with a text value.
  const IntegrationRow rows[] = {
      {"full",
       R"({"key":"region","title":"Region","required":true,"placeholder":"us-east-1",)"
       R"("options":[{"value":"a"},{"label":"no value"},{"value":2},"b",{"value":"c"}]})",
       R"({"key":"region","title":"Region","required":true,"placeholder":"us-east-1","options":["a","c"]})"},
      {"defaults", R"({"key":"k"})", R"({"key":"k","title":"k","required":false,"options":[]})"},
      {"wrong kinds take defaults", R"({"key":"k","title":5,"required":"true","placeholder":null,"options":{"value":"x"}})",
       R"({"key":"k","title":"k","required":false,"options":[]})"},
      {"empty key is a key", R"({"key":""})", R"({"key":"","title":"","required":false,"options":[]})"},
      {"no key", R"({"title":"T"})", "null"},
      {"key not a text", R"({"key":1})", "null"},
      {"not an object", "[]", "null"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(optional_text(decode_connect_method_field(parse(row.input))), row.expected) << row.name;
  }
}

TEST(DecodeIntegrationConnection, StrictKinds) {
  struct ErrRow {
    const char* name;
    std::string input;
    std::string expected;
    bool ok;
  };
  // The message is optional: it is taken from inside status and left out when it is not a text,
  // without failing the connection. Required members work the other way, and one that is missing
  // is named in the error.
  const ErrRow rows[] = {
      {"credential", R"({"type":"credential","id":"c1","label":"Work","method":"external"})",
       R"({"kind":"credential","id":"c1","label":"Work","method":"external"})", true},
      {"credential with status message",
       R"({"type":"credential","id":"c1","label":"L","method":"key","status":{"message":"expired"}})",
       R"({"kind":"credential","id":"c1","label":"L","method":"key","message":"expired"})", true},
      {"status a text, top-level message ignored",
       R"({"type":"credential","id":"c1","label":"L","method":"key","status":"bad","message":"top"})",
       R"({"kind":"credential","id":"c1","label":"L","method":"key"})", true},
      {"status message not a text", R"({"type":"env","name":"KEY","status":{"message":1}})",
       R"({"kind":"env","name":"KEY"})", true},
      {"env with message", R"({"type":"env","name":"KEY","status":{"message":"found"}})",
       R"({"kind":"env","name":"KEY","message":"found"})", true},
      {"oauth connection", R"({"type":"oauth","id":"x"})", "Unknown Engine connection type", false},
      {"no type", R"({"name":"KEY"})", "Engine JSON missing string type", false},
      {"env without name", R"({"type":"env"})", "Engine JSON missing string name", false},
      {"credential without id", R"({"type":"credential","label":"L","method":"m"})", "Engine JSON missing string id",
       false},
      {"credential without label", R"({"type":"credential","id":"c","method":"m"})",
       "Engine JSON missing string label", false},
      {"credential without method", R"({"type":"credential","id":"c","label":"L"})",
       "Engine JSON missing string method", false},
  };
  for (const auto& row : rows) {
    auto decoded = decode_integration_connection(parse(row.input));
    // Stops the test on a mismatch, because the next line reads the value or the error according
    // to row.ok, and the other one is not there.
    ASSERT_EQ(decoded.has_value(), row.ok) << row.name;
    EXPECT_EQ(row.ok ? k7_json::to_json_text(to_json(*decoded)) : decoded.error(), row.expected) << row.name;
  }
}

TEST(DecodeIntegrations, LenientMethodsStrictConnections) {
  // Five methods go in and two come out: nope is an unknown type, the command has no label and the
  // env's names is a text, so key and oauth remain, in order.
  const std::string good =
      R"({"id":"anthropic","name":"Anthropic","methods":[{"type":"nope"},{"type":"key"},{"type":"command","id":"c"},)"
      R"({"type":"env","names":"X"},{"type":"oauth","id":"o","label":"O"}],)"
      R"("connections":[{"type":"env","name":"ANTHROPIC_API_KEY"}]})";
  const std::string good_json =
      R"({"id":"anthropic","name":"Anthropic","methods":[{"kind":"key"},{"kind":"oauth","id":"o","label":"O"}],)"
      R"("connections":[{"kind":"env","name":"ANTHROPIC_API_KEY"}]})";
  const std::string empty = R"({"id":"e","name":"E","methods":[],"connections":[]})";
  const std::string empty_json = R"({"id":"e","name":"E","methods":[],"connections":[]})";
  const std::string bad_connection = R"({"id":"b","name":"B","methods":[],"connections":[{"type":"oauth"}]})";
  struct ListRow {
    const char* name;
    std::string list;
    std::string expected;
    bool ok;
  };
  // The order of reading shows in the errors: [1] fails on id, and the entry without methods
  // reports that array although its connection is bad as well. A failure yields no partial list,
  // even with a good entry ahead of bad_connection.
  const ListRow rows[] = {
      {"empty list", "[]", "[]", true},
      {"two integrations in order", "[" + good + "," + empty + "]", "[" + good_json + "," + empty_json + "]", true},
      {"second of three fails the list", "[" + good + "," + bad_connection + "," + empty + "]",
       "Unknown Engine connection type", false},
      {"no connections", R"([{"id":"a","name":"A","methods":[]}])", "Engine JSON missing array connections", false},
      {"methods not an array", R"([{"id":"a","name":"A","methods":{},"connections":[]}])",
       "Engine JSON missing array methods", false},
      {"methods read before connections", R"([{"id":"a","name":"A","connections":[{"type":"x"}]}])",
       "Engine JSON missing array methods", false},
      {"no name", R"([{"id":"a","methods":[],"connections":[]}])", "Engine JSON missing string name", false},
      {"entry not an object", "[1]", "Engine JSON missing string id", false},
  };
  for (const auto& row : rows) {
    auto decoded = decode_integrations(parse(row.list));
    ASSERT_EQ(decoded.has_value(), row.ok) << row.name << ": " << (decoded ? "" : decoded.error());
    if (!row.ok) {
      EXPECT_EQ(decoded.error(), row.expected) << row.name;
      continue;
    }
    // Joined into one array so that a single comparison covers the order and number of
    // integrations as well as their content.
    std::vector<JsonValue> out;
    for (const auto& i : *decoded) out.push_back(to_json(i));
    EXPECT_EQ(k7_json::to_json_text(JsonValue::array(std::move(out))), row.expected) << row.name;
  }
}

}  // namespace
}  // namespace k7_engine
