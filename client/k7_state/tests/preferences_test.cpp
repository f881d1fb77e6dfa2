/*
 * Feeds small JSON texts to the preferences decoders and compares either the re-encoded result or
 * the exact error message. The table tests share check_rows, which parses each input, runs the
 * decoder the test passes in and reduces both outcomes to one string. The last test instead steps
 * through an object's members by hand to see how their keys are classified. No state is shared
 * between tests.
 */
#include "client/k7_state/preferences.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace k7_state {
namespace {

// One expected column serves both outcomes: a decoded result prints as JSON, with quotes or
// braces, while the error messages start with a plain word, so the two cannot be confused.
struct Row {
  const char* input;     // a JSON text
  const char* expected;  // to_json text of the result, or the exact failure text
};

// Runs `decode` over every row's parsed input and compares the printed
// result or the failure text.
template <class Decode>
void check_rows(const std::vector<Row>& rows, Decode decode) {
  for (const auto& row : rows) {
    SCOPED_TRACE(row.input);
    auto value = k7_json::parse_json(row.input);
    // A row must be valid JSON, since only decoding is under test. A parse failure returns from
    // this function and skips the rows after it.
    ASSERT_TRUE(value.has_value()) << value.error();
    auto decoded = decode(*value);
    // The to_json overload follows from what the decoder returns, so whole preferences print as an
    // object and a single mode or preset as a string.
    const std::string got = decoded ? k7_json::to_json_text(to_json(*decoded)) : decoded.error();
    EXPECT_EQ(got, row.expected);
  }
}

TEST(Preferences, StoredValueShapes) {
  // An array holds the preset and then the mode, and missing parts become quill_marsh and dark.
  // Elements are decoded before the length is checked, so three elements with a bad first one
  // report the unknown preset. In an object, unknown keys are ignored whatever their value, and
  // members are handled in order: a bad preset between two modes is reported before the repeated
  // mode.
  check_rows(
      {
          // array shape
          {R"([])", R"({"preset":"quill_marsh","mode":"dark"})"},
          {R"(["claude"])", R"({"preset":"claude","mode":"dark"})"},
          {R"(["cursor","light"])", R"({"preset":"cursor","mode":"light"})"},
          {R"([{"comfort":null},{"system":null}])", R"({"preset":"comfort","mode":"system"})"},
          {R"(["claude","light","dark"])", "Invalid preferences value: more than 2 elements"},
          {R"(["nope","light","dark"])",
           "Unknown preset: nope; expected quill_marsh, comfort, claude, chat_gpt or cursor"},
          {R"(["claude","Dark"])", "Unknown mode: Dark; expected system, light or dark"},
          {R"([null])", "Invalid preset value: expected a string or a map"},
          // object shape
          {R"({})", R"({"preset":"quill_marsh","mode":"dark"})"},
          {R"({"mode":"light"})", R"({"preset":"quill_marsh","mode":"light"})"},
          {R"({"theme":5,"preset":"chat_gpt","Mode":"x","mode":{"system":null},"z":[1]})",
           R"({"preset":"chat_gpt","mode":"system"})"},
          {R"({"mode":"light","mode":"dark"})", "Duplicate preferences field: mode"},
          {R"({"preset":"claude","preset":"claude"})", "Duplicate preferences field: preset"},
          // the first failure in member order wins
          {R"({"preset":"bad","preset":"claude"})",
           "Unknown preset: bad; expected quill_marsh, comfort, claude, chat_gpt or cursor"},
          {R"({"mode":"light","preset":7,"mode":"bad"})", "Invalid preset value: expected a string or a map"},
          // other kinds
          {R"("claude")", "Invalid preferences value: expected an object or an array"},
          {R"(null)", "Invalid preferences value: expected an object or an array"},
          {R"(true)", "Invalid preferences value: expected an object or an array"},
          {R"(3)", "Invalid preferences value: expected an object or an array"},
      },
      [](const k7_json::JsonValue& v) { return decode_preferences_value(v); });
}

// The object shape alone: every other JSON type fails, arrays included.
TEST(Preferences, ObjectShapeTakesOnlyObjects) {
  // These messages name only an object, while the decoder that takes both shapes says "an object
  // or an array". The empty array, which that decoder accepts as all defaults, is refused here.
  check_rows(
      {
          {R"({"preset":"comfort"})", R"({"preset":"comfort","mode":"dark"})"},
          {R"(5)", "Invalid preferences value: expected an object"},
          {R"(null)", "Invalid preferences value: expected an object"},
          {R"("dark")", "Invalid preferences value: expected an object"},
          {R"([])", "Invalid preferences value: expected an object"},
      },
      [](const k7_json::JsonValue& v) { return decode_preferences(v); });
}

TEST(Preferences, ModeValues) {
  // A value is either its exact name or an object with a single member of that name set to null.
  // The row with dark given twice shows that the parser keeps repeated members, so they count as
  // two and are refused. Prefixes, longer words and other letter case are unknown names, and the
  // empty string is reported as an empty name.
  check_rows(
      {
          {R"("system")", R"("system")"},
          {R"("light")", R"("light")"},
          {R"("dark")", R"("dark")"},
          {R"({"light":null})", R"("light")"},
          {R"("Dark")", "Unknown mode: Dark; expected system, light or dark"},
          {R"("darker")", "Unknown mode: darker; expected system, light or dark"},
          {R"("dar")", "Unknown mode: dar; expected system, light or dark"},
          {R"("")", "Unknown mode: ; expected system, light or dark"},
          {R"({"darkness":null})", "Unknown mode: darkness; expected system, light or dark"},
          {R"({"dark":1})", "Invalid mode value: expected a string or a map"},
          {R"({"dark":{}})", "Invalid mode value: expected a string or a map"},
          {R"({})", "Invalid mode value: expected a string or a map"},
          {R"({"dark":null,"light":null})", "Invalid mode value: expected a string or a map"},
          {R"({"dark":null,"dark":null})", "Invalid mode value: expected a string or a map"},
          {R"(["dark"])", "Invalid mode value: expected a string or a map"},
          {R"(2)", "Invalid mode value: expected a string or a map"},
          {R"(null)", "Invalid mode value: expected a string or a map"},
      },
      [](const k7_json::JsonValue& v) { return decode_mode(v); });
}

TEST(Preferences, PresetValues) {
  // Presets follow the same two forms as modes. The underscore in chat_gpt is part of the name, so
  // chatgpt is unknown.
  check_rows(
      {
          {R"("quill_marsh")", R"("quill_marsh")"},
          {R"("comfort")", R"("comfort")"},
          {R"("claude")", R"("claude")"},
          {R"("chat_gpt")", R"("chat_gpt")"},
          {R"({"cursor":null})", R"("cursor")"},
          {R"("Claude")", "Unknown preset: Claude; expected quill_marsh, comfort, claude, chat_gpt or cursor"},
          {R"("chatgpt")", "Unknown preset: chatgpt; expected quill_marsh, comfort, claude, chat_gpt or cursor"},
          {R"({"cursor":false})", "Invalid preset value: expected a string or a map"},
          {R"(1.5)", "Invalid preset value: expected a string or a map"},
      },
      [](const k7_json::JsonValue& v) { return decode_preset(v); });
}

TEST(Preferences, KeyStepClassifiesMembersExactly) {
  // The last two keys differ from the real ones by one capital and by one extra letter, which
  // catches a comparison that ignores case or matches a prefix.
  auto object = k7_json::parse_json(R"({"preset":1,"mode":2,"Preset":3,"modes":4})");
  ASSERT_TRUE(object.has_value());
  const auto members = object->members();
  auto it = members.begin();
  std::vector<PreferencesField> fields;
  std::vector<std::string> values;
  // Nothing else in the loop moves the iterator, so the call itself must advance it. An empty
  // result at the end of the members stops the loop.
  while (auto entry = json_map_iter_next(it, members.end())) {
    fields.push_back(entry->field);
    values.push_back(k7_json::to_json_text(entry->value));
  }
  EXPECT_EQ(fields, (std::vector<PreferencesField>{PreferencesField::preset, PreferencesField::mode,
                                                   PreferencesField::other, PreferencesField::other}));
  // The values 1 to 4 number the members in order, which shows that none is skipped and that an
  // unrecognised key still comes with its value.
  EXPECT_EQ(values, (std::vector<std::string>{"1", "2", "3", "4"}));
}

}  // namespace
}  // namespace k7_state
