// Reader: the table of valid and invalid texts, number forms, errors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "client/k7_json/json.hpp"

namespace k7_json {
namespace {

// Uses EXPECT because the fatal ASSERT macros cannot be used in a function that returns a value.
// After a failure the caller gets a default JsonValue and its own checks go on.
JsonValue parse_ok(std::string_view text) {
  auto r = parse_json(text);
  EXPECT_TRUE(r.has_value()) << "text: " << text << "\nerror: " << (r ? "" : r.error());
  return r ? *r : JsonValue();
}

// If the text parses after all, the empty result also fails the caller's comparison with a
// message.
std::string parse_err(std::string_view text, const ParseLimits& limits = {}) {
  auto r = parse_json(text, limits);
  EXPECT_FALSE(r.has_value()) << "text: " << text;
  return r ? std::string() : r.error();
}

// Comparing bit patterns tells -0.0 from 0.0, which == treats as equal.
std::uint64_t bits(double d) {
  std::uint64_t b;
  std::memcpy(&b, &d, 8);
  return b;
}

// ---------------------------------------------------------------------------
// Number forms at the boundaries

TEST(JsonReader, UnsignedForm) {
  // 9007199254740993 is 2^53 + 1, which a double cannot hold, so a reader going through double
  // would lose the last digit. The last row is 2^64 - 1, the largest value of this form.
  struct Case {
    const char* text;
    std::uint64_t value;
  } cases[] = {
      {"0", 0},
      {"1", 1},
      {"9007199254740993", 9007199254740993ull},
      {"9999999999999999999", 9999999999999999999ull},
      {"18446744073709551615", 18446744073709551615ull},
  };
  for (const auto& c : cases) {
    auto v = parse_ok(c.text);
    EXPECT_EQ(v.number_form(), NumberForm::Unsigned) << c.text;
    EXPECT_EQ(v.as_unsigned(), c.value) << c.text;
    EXPECT_FALSE(v.as_negative().has_value());
  }
}

// The negative form reaches down to -2^63. That value comes from numeric_limits because a C++
// literal would be the negation of 9223372036854775808, which does not fit a signed 64-bit
// integer.
TEST(JsonReader, NegativeForm) {
  struct Case {
    const char* text;
    std::int64_t value;
  } cases[] = {
      {"-1", -1},
      {"-9223372036854775807", -9223372036854775807ll},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
  };
  for (const auto& c : cases) {
    auto v = parse_ok(c.text);
    EXPECT_EQ(v.number_form(), NumberForm::Negative) << c.text;
    EXPECT_EQ(v.as_negative(), c.value) << c.text;
    EXPECT_FALSE(v.as_unsigned().has_value());
  }
}

// A number takes the double form when it has a fraction or an exponent, when it is -0, or when it
// is an integer outside both 64-bit ranges. 18446744073709551616 is 2^64, one past the last
// unsigned value, and -9223372036854775809 is one below the last negative one.
TEST(JsonReader, DoubleForm) {
  struct Case {
    const char* text;
    double value;
  } cases[] = {
      {"-0", -0.0},
      {"0.0", 0.0},
      {"-0.0", -0.0},
      {"1.0", 1.0},
      {"1e2", 100.0},
      {"1E2", 100.0},
      {"1e+2", 100.0},
      {"1e-2", 0.01},
      {"18446744073709551616", 18446744073709551616.0},
      {"99999999999999999999999", 1e23},
      {"-9223372036854775809", -9223372036854775809.0},
      {"-18446744073709551616", -18446744073709551616.0},
      {"0.1", 0.1},
      {"-2.5", -2.5},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"5e-324", 5e-324},
      {"1e-400", 0.0},  // underflow reads as zero
      {"-1e-400", -0.0},
      {"0.000000000000000000000000000000000000000000000001e-300", 0.0},
      {"0e999999999999", 0.0},
  };
  for (const auto& c : cases) {
    auto v = parse_ok(c.text);
    EXPECT_EQ(v.number_form(), NumberForm::Double) << c.text;
    ASSERT_TRUE(v.as_double().has_value()) << c.text;
    // The bitwise comparison is what checks the sign of the zero rows and the exact rounding of
    // the others.
    EXPECT_EQ(bits(*v.as_double()), bits(c.value)) << c.text;
    EXPECT_FALSE(v.as_unsigned().has_value()) << c.text;
    EXPECT_FALSE(v.as_negative().has_value()) << c.text;
  }
}

// Overflow is an error, unlike underflow, which reads as zero. The offset is that of the number's
// first character, its minus sign included: byte 4 in the second text.
TEST(JsonReader, NumberOutOfRangeIsInvalid) {
  EXPECT_EQ(parse_err("1e400"), "Invalid JSON at byte 0: number out of range");
  EXPECT_EQ(parse_err("[1, -1e400]"), "Invalid JSON at byte 4: number out of range");
  EXPECT_EQ(parse_err("1.8e308"), "Invalid JSON at byte 0: number out of range");
  // Here e300 alone would be in range; only the long run of digits together with the exponent
  // passes the largest double.
  EXPECT_EQ(parse_err("100000000000000000000000000000000000000e300"),
            "Invalid JSON at byte 0: number out of range");
}

// as_double converts the integer forms too, while as_unsigned and as_negative answer only for
// their own form. A string of digits is not converted.
TEST(JsonReader, AsDoubleOfEveryForm) {
  EXPECT_EQ(parse_ok("7").as_double(), 7.0);
  EXPECT_EQ(parse_ok("-7").as_double(), -7.0);
  EXPECT_EQ(parse_ok("7.5").as_double(), 7.5);
  // 2^64 - 1 has no exact double; the reader's result and the literal both round to 2^64.
  EXPECT_EQ(parse_ok("18446744073709551615").as_double(), 18446744073709551615.0);
  EXPECT_FALSE(parse_ok("\"7\"").as_double().has_value());
}

// ---------------------------------------------------------------------------
// The table of invalid texts, with their exact error texts

TEST(JsonReader, InvalidTexts) {
  // The text is a std::string because one row contains a NUL byte, at which a plain C string would
  // end. The offsets follow the kind of error: a bad escape is reported at its backslash, a bad
  // literal at its first letter, an unterminated string at the end of the text, and a broken
  // number at the place where a digit was needed.
  struct Case {
    std::string text;
    const char* error;
  } cases[] = {
      {"", "Invalid JSON at byte 0: empty text"},
      {"   \n\t ", "Invalid JSON at byte 6: empty text"},
      {"\xEF\xBB\xBF{}", "Invalid JSON at byte 0: byte-order mark"},
      {"01", "Invalid JSON at byte 1: leading zero in number"},
      {"-01", "Invalid JSON at byte 2: leading zero in number"},
      {"00", "Invalid JSON at byte 1: leading zero in number"},
      {"+1", "Invalid JSON at byte 0: expected a value"},
      {".5", "Invalid JSON at byte 0: expected a value"},
      {"1.", "Invalid JSON at byte 2: invalid number"},
      {"1.e5", "Invalid JSON at byte 2: invalid number"},
      {"1e", "Invalid JSON at byte 2: invalid number"},
      {"1e+", "Invalid JSON at byte 3: invalid number"},
      {"-", "Invalid JSON at byte 1: invalid number"},
      {"-a", "Invalid JSON at byte 1: invalid number"},
      {"NaN", "Invalid JSON at byte 0: expected a value"},
      {"Infinity", "Invalid JSON at byte 0: expected a value"},
      {"tru", "Invalid JSON at byte 0: invalid literal"},
      {"nul", "Invalid JSON at byte 0: invalid literal"},
      {"falsy", "Invalid JSON at byte 0: invalid literal"},
      {"truex", "Invalid JSON at byte 4: unexpected text after the value"},
      {"1 2", "Invalid JSON at byte 2: unexpected text after the value"},
      {"{} x", "Invalid JSON at byte 3: unexpected text after the value"},
      {"[1 2]", "Invalid JSON at byte 3: missing comma"},
      {"{\"a\":1 \"b\":2}", "Invalid JSON at byte 7: missing comma"},
      {"{\"a\" 1}", "Invalid JSON at byte 5: missing colon"},
      {"{\"a\":}", "Invalid JSON at byte 5: expected a value"},
      {"{\"a\":1,}", "Invalid JSON at byte 7: expected a string key"},
      {"{1:2}", "Invalid JSON at byte 1: expected a string key"},
      {"[1,]", "Invalid JSON at byte 3: expected a value"},
      {"[,1]", "Invalid JSON at byte 1: expected a value"},
      {"[", "Invalid JSON at byte 1: unexpected end of text"},
      {"[1", "Invalid JSON at byte 2: unexpected end of text"},
      {"[1,", "Invalid JSON at byte 3: unexpected end of text"},
      {"{", "Invalid JSON at byte 1: unexpected end of text"},
      {"{\"a\"", "Invalid JSON at byte 4: unexpected end of text"},
      {"{\"a\":", "Invalid JSON at byte 5: unexpected end of text"},
      {"]", "Invalid JSON at byte 0: expected a value"},
      {"\"abc", "Invalid JSON at byte 4: unterminated string"},
      {"\"abc\\", "Invalid JSON at byte 5: unterminated string"},
      {"\"a\tb\"", "Invalid JSON at byte 2: control character in string"},
      {"\"a\nb\"", "Invalid JSON at byte 2: control character in string"},
      {std::string("\"a\0b\"", 5), "Invalid JSON at byte 2: control character in string"},
      {"\"\\x\"", "Invalid JSON at byte 1: invalid escape"},
      {"\"\\u12\"", "Invalid JSON at byte 1: invalid \\u escape"},
      {"\"\\u12G4\"", "Invalid JSON at byte 1: invalid \\u escape"},
      {"\"\\ud800\"", "Invalid JSON at byte 1: lone surrogate"},
      {"\"ab\\udbff\\u0041\"", "Invalid JSON at byte 3: lone surrogate"},
      {"\"\\udc00\"", "Invalid JSON at byte 1: lone surrogate"},
      {"\"\\ud800\\ud800\"", "Invalid JSON at byte 1: lone surrogate"},
      {"\"\\ud800", "Invalid JSON at byte 1: lone surrogate"},
      {"\"\xff\"", "Invalid JSON at byte 1: invalid UTF-8"},
      {"\"a\x80\"", "Invalid JSON at byte 2: invalid UTF-8"},
      {"\"\xC0\xAF\"", "Invalid JSON at byte 1: invalid UTF-8"},            // overlong '/'
      {"\"\xE0\x80\xAF\"", "Invalid JSON at byte 1: invalid UTF-8"},        // overlong
      {"\"\xED\xA0\x80\"", "Invalid JSON at byte 1: invalid UTF-8"},        // encoded surrogate
      {"\"\xF4\x90\x80\x80\"", "Invalid JSON at byte 1: invalid UTF-8"},    // above U+10FFFF
      {"\"\xE2\x82\"", "Invalid JSON at byte 1: invalid UTF-8"},            // truncated
      {"{\"\xff\":1}", "Invalid JSON at byte 2: invalid UTF-8"},            // in a key
      {"\xff", "Invalid JSON at byte 0: expected a value"},
      {"[1]\xff", "Invalid JSON at byte 3: unexpected text after the value"},
      {"'a'", "Invalid JSON at byte 0: expected a value"},
      {"[1]/*c*/", "Invalid JSON at byte 3: unexpected text after the value"},
      {"\x0c" "1", "Invalid JSON at byte 0: expected a value"},  // form feed is not white space
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_err(c.text), c.error) << "text: " << c.text;
  }
}

TEST(JsonReader, ErrorsCarryTheByteOffset) {
  // The opening bracket is byte 13, the 2 is byte 17 and the 3 is byte 19. The error is found at
  // the 3, where a comma or a closing bracket had to come.
  EXPECT_EQ(parse_err("{\"messages\": [1, 2 3]}"), "Invalid JSON at byte 19: missing comma");
  // The offset counts bytes and not characters: é takes bytes 2 and 3, which puts the bad byte at
  // 8 and not at 7.
  EXPECT_EQ(parse_err("[\"é\", \"\xff\"]"), "Invalid JSON at byte 8: invalid UTF-8");
}

// ---------------------------------------------------------------------------
// Valid texts: kinds, strings, escapes, white space

TEST(JsonReader, Scalars) {
  EXPECT_TRUE(parse_ok("null").is_null());
  EXPECT_EQ(parse_ok("true").as_bool(), true);
  EXPECT_EQ(parse_ok("false").as_bool(), false);
  // Space, tab, carriage return and line feed are all accepted around a value.
  EXPECT_EQ(parse_ok(" \t\r\n\"x\" \n").as_string(), "x");
  EXPECT_EQ(parse_ok("\"\"").as_string(), "");
  EXPECT_EQ(parse_ok("[]").kind(), Kind::Array);
  EXPECT_EQ(parse_ok("{}").kind(), Kind::Object);
  EXPECT_EQ(parse_ok("[ ]").size(), 0u);
  EXPECT_EQ(parse_ok("{ }").size(), 0u);
}

TEST(JsonReader, StringEscapesAndUnicode) {
  EXPECT_EQ(parse_ok(R"("a\"b\\c\/d\be\ff\ng\rh\ti")").as_string(), "a\"b\\c/d\be\ff\ng\rh\ti");
  EXPECT_EQ(parse_ok(R"("\u0041\u00e9\u20AC")").as_string(), "A\xC3\xA9\xE2\x82\xAC");
  // The view needs its explicit length; built from the literal alone it would stop at the NUL and
  // be empty.
  EXPECT_EQ(parse_ok(R"("\u0000")").as_string(), std::string_view("\0", 1));
  // D83D contributes 0x3D << 10 and DE00 contributes 0x200; added to 0x10000 they give U+1F600,
  // which is F0 9F 98 80 in UTF-8.
  EXPECT_EQ(parse_ok(R"("\ud83d\ude00")").as_string(), "\xF0\x9F\x98\x80");  // surrogate pair
  EXPECT_EQ(parse_ok(R"("\uD83D\uDE00")").as_string(), "\xF0\x9F\x98\x80");
  // The highest surrogate pair gives U+10FFFF, the last code point.
  EXPECT_EQ(parse_ok(R"("\udbff\udfff")").as_string(), "\xF4\x8F\xBF\xBF");
  EXPECT_EQ(parse_ok("\"h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80\"").as_string(),
            "h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80");
  // DEL may stand unescaped in a string; the control characters that JSON refuses there end at
  // 0x1F.
  EXPECT_EQ(parse_ok("\"\x7f\"").as_string(), "\x7f");
  // a BOM inside a string is an ordinary character
  EXPECT_EQ(parse_ok("\"\xEF\xBB\xBF\"").as_string(), "\xEF\xBB\xBF");
  // long strings cross the 8-byte fast path in every alignment
  for (std::size_t n = 0; n < 40; ++n) {
    std::string s(n, 'x');
    for (std::size_t k = 0; k <= n; ++k) {
      std::string t = s;
      // The parsed text receives the two characters backslash and n, while the expected string
      // receives one real line feed at the same position.
      t.insert(k, "\\n");
      auto v = parse_ok("\"" + t + "\"");
      std::string expect = s;
      expect.insert(k, "\n");
      EXPECT_EQ(v.as_string(), expect);
    }
  }
}

TEST(JsonReader, ArraysAndObjects) {
  auto v = parse_ok(R"({"a": [1, -2, 3.5, "x", null, true, {"b": {}}], "c": {"d": []}})");
  ASSERT_TRUE(v.is_object());
  EXPECT_EQ(v.size(), 2u);
  JsonRef a = v.get("a");
  ASSERT_TRUE(a.is_array());
  EXPECT_EQ(a.size(), 7u);
  EXPECT_EQ(a.at(0).as_unsigned(), 1u);
  EXPECT_EQ(a.at(1).as_negative(), -2);
  EXPECT_EQ(a.at(2).as_double(), 3.5);
  EXPECT_EQ(a.at(3).as_string(), "x");
  EXPECT_TRUE(a.at(4).is_null());
  EXPECT_EQ(a.at(5).as_bool(), true);
  EXPECT_TRUE(a.at(6).get("b").is_object());
  EXPECT_TRUE(a.at(7).is_null());  // out of range
  EXPECT_TRUE(v.get("c").get("d").is_array());
  std::size_t count = 0;
  for (JsonRef e : a.elements()) {
    // Comparing the raw pointers shows that iterating and indexing reach the same node, not merely
    // equal values.
    EXPECT_EQ(e.raw(), a.at(count).raw());
    ++count;
  }
  EXPECT_EQ(count, 7u);
}

// The reader keeps repeated keys: iteration and size() see all four members, while lookup answers
// with the last one. The writer fits this, since dedup_plan also keeps the last value of a
// repeated key.
TEST(JsonReader, MembersInArrivalOrderWithRepeats) {
  auto v = parse_ok(R"({"b":1,"a":2,"b":3,"":4})");
  std::vector<std::string> keys;
  std::vector<std::uint64_t> values;
  for (JsonMember m : v.members()) {
    keys.emplace_back(m.key);
    // The dereference relies on every value in this text being an unsigned number.
    values.push_back(*m.value().as_unsigned());
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"b", "a", "b", ""}));
  EXPECT_EQ(values, (std::vector<std::uint64_t>{1, 2, 3, 4}));
  EXPECT_EQ(v.size(), 4u);
  EXPECT_EQ(v.get("b").as_unsigned(), 3u);  // last occurrence
  EXPECT_EQ(v.get("").as_unsigned(), 4u);
  EXPECT_TRUE(v.contains("a"));
  EXPECT_FALSE(v.contains("c"));
  // find tells a missing member from a null one, whereas get gives null for both.
  EXPECT_FALSE(v.find("c").has_value());
  EXPECT_TRUE(v.get("c").is_null());
}

TEST(JsonReader, NullMemberIsPresent) {
  auto v = parse_ok(R"({"a":null})");
  ASSERT_TRUE(v.find("a").has_value());
  EXPECT_TRUE(v.find("a")->is_null());
}

// Asking a value for something of another kind gives an empty optional, a null reference or an
// empty range, and a reference to nothing behaves like null. Callers such as decode_keyed depend
// on this: they loop over elements() without checking the kind first.
TEST(JsonReader, AccessorsOnOtherKindsAreEmpty) {
  auto v = parse_ok("[1]");
  EXPECT_FALSE(v.find("a").has_value());
  EXPECT_FALSE(v.as_string().has_value());
  EXPECT_FALSE(v.as_bool().has_value());
  EXPECT_FALSE(v.number_form().has_value());
  auto s = parse_ok("\"x\"");
  EXPECT_EQ(s.size(), 0u);
  EXPECT_TRUE(s.at(0).is_null());
  EXPECT_EQ(s.elements().begin(), s.elements().end());
  EXPECT_EQ(s.members().begin(), s.members().end());
  JsonRef none;
  EXPECT_TRUE(none.is_null());
  EXPECT_EQ(none.size(), 0u);
  EXPECT_FALSE(none.find("x").has_value());
}

// ---------------------------------------------------------------------------
// Limits

std::string nested(std::size_t depth, bool objects = false) {
  std::string s;
  // nested(2) gives [[0]]. An object level opens with five bytes, from the brace to the colon,
  // which explains the offsets in the object cases below.
  for (std::size_t i = 0; i < depth; ++i) s += objects ? "{\"k\":" : "[";
  s += "0";
  for (std::size_t i = 0; i < depth; ++i) s += objects ? "}" : "]";
  return s;
}

TEST(JsonReader, DepthLimit128) {
  EXPECT_TRUE(parse_json(nested(128)).has_value());
  EXPECT_TRUE(parse_json(nested(128, true)).has_value());
  // The error is placed at the bracket that opens the level over the limit. The 129th bracket has
  // offset 128, and with objects the offset is 128 * 5 = 640.
  EXPECT_EQ(parse_err(nested(129)), "Invalid JSON at byte 128: nesting deeper than 128 levels");
  EXPECT_EQ(parse_err(nested(129, true)), "Invalid JSON at byte 640: nesting deeper than 128 levels");
  // Scalars do not count as a level; empty containers do.
  std::string s(128, '[');
  // 128 brackets with an empty array inside make 129 levels, although the innermost one holds
  // nothing.
  s += "[]";
  s += std::string(128, ']');
  EXPECT_FALSE(parse_json(s).has_value());
  ParseLimits two;
  two.max_depth = 2;
  EXPECT_TRUE(parse_json("[[1],[2]]", two).has_value());
  // The third bracket, at byte 2, is the first one too deep.
  EXPECT_EQ(parse_err("[[[]]]", two), "Invalid JSON at byte 2: nesting deeper than 2 levels");
}

TEST(JsonReader, MillionDeepNestingFailsCleanly) {
  // The brackets are never closed, yet the depth error is expected and not the end-of-text error,
  // because parsing must stop at the 129th level.
  const std::string deep(1000000, '[');
  EXPECT_EQ(parse_err(deep), "Invalid JSON at byte 128: nesting deeper than 128 levels");
  std::string deep_obj;
  for (int i = 0; i < 1000000; ++i) deep_obj += "{\"a\":";
  EXPECT_EQ(parse_err(deep_obj), "Invalid JSON at byte 640: nesting deeper than 128 levels");
}

// With the limit lifted, a million levels parse, compare, write, copy and are
// destroyed without recursion (this test would overflow the stack otherwise).
TEST(JsonReader, MillionDeepWithoutLimitIsIterative) {
  ParseLimits unlimited;
  // Any limit of at least a million would do here.
  unlimited.max_depth = 2000000;
  const std::string text = nested(1000000);
  auto v = parse_json(text, unlimited);
  ASSERT_TRUE(v.has_value());
  auto w = parse_json(text, unlimited);
  ASSERT_TRUE(w.has_value());
  // Two separately parsed documents are compared, so equality has to walk all the levels and
  // cannot succeed through a shared root.
  EXPECT_TRUE(*v == *w);
  EXPECT_EQ(to_json_text(*v), text);
  JsonValue copy = *v;
  // Assigning an error destroys the parsed value held by v. The copy must still be whole
  // afterwards.
  v = std::unexpected(std::string("gone"));
  EXPECT_TRUE(copy == *w);
  // A chain of a million builder documents, each holding the previous.
  JsonValue chain = JsonValue::of_int(0);
  // Each pass wraps the previous document in a new one-element array, so the result has the same
  // shape as nested(1000000) but is made of many documents instead of one.
  for (int i = 0; i < 1000000; ++i) chain = JsonValue::array({chain});
  EXPECT_TRUE(chain == *w);
  EXPECT_EQ(to_json_text(chain), text);
  chain = JsonValue();  // frees a million documents iteratively
  // Reaching this line without running out of stack is the result that counts.
  SUCCEED();
}

// The limit is inclusive: 10 bytes pass with a limit of 10, and 11 are refused with offset 0 and
// both sizes in the message.
TEST(JsonReader, SizeCapRefusedBeforeParsing) {
  ParseLimits small;
  small.max_bytes = 10;
  EXPECT_TRUE(parse_json("[1,2,3,4]", small).has_value());  // 9 bytes
  EXPECT_TRUE(parse_json("[1,2,3,40]", small).has_value());  // 10 bytes
  EXPECT_EQ(parse_err("[1,2,3,400]", small),
            "Invalid JSON at byte 0: text of 11 bytes is larger than the limit of 10 bytes");
  // refused before parsing: an invalid text over the cap reports the cap
  EXPECT_EQ(parse_err("xxxxxxxxxxxxxxxxxxxxxxx", small),
            "Invalid JSON at byte 0: text of 23 bytes is larger than the limit of 10 bytes");
  // 256 << 20 is 268435456 bytes. These two checks pin the defaults, so a change to either shows
  // up here.
  EXPECT_EQ(ParseLimits{}.max_bytes, std::size_t{256} << 20);
  EXPECT_EQ(ParseLimits{}.max_depth, 128u);
}

TEST(JsonReader, DefaultSizeCapIs256MiB) {
  // A 256 MiB + 1 text is refused without being read: fill it with bytes that
  // would fail at byte 0 if the parser ran.
  std::string big((std::size_t{256} << 20) + 1, 'x');
  // One byte over the limit is enough. If the parser ran, the error would read "expected a value"
  // instead.
  EXPECT_EQ(parse_err(big), "Invalid JSON at byte 0: text of 268435457 bytes is larger than the limit of 268435456 bytes");
}

}  // namespace
}  // namespace k7_json
