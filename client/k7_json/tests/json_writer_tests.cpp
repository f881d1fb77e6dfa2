// Writer: byte-exact table, doubles, repeated keys, invalid UTF-8, round trip.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>

#include "client/k7_json/json.hpp"

namespace k7_json {
namespace {

// On a parse failure the result is an empty string, which no JSON text equals, so the comparison
// in the caller fails too.
std::string rewrite(std::string_view text) {
  auto v = parse_json(text);
  EXPECT_TRUE(v.has_value()) << text << ": " << (v ? "" : v.error());
  return v ? to_json_text(*v) : std::string();
}

// write_json_double appends to its target, so starting from an empty string leaves just the
// number.
std::string dbl(double d) {
  std::string s;
  write_json_double(s, d);
  return s;
}

TEST(JsonWriter, ByteExactTable) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"null", "null"},
      {" true ", "true"},
      {"false", "false"},
      {"0", "0"},
      {"18446744073709551615", "18446744073709551615"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"-0", "-0.0"},
      {"0.0", "0.0"},
      {"3", "3"},
      {"3.0", "3.0"},
      {"3e0", "3.0"},
      {"2.5", "2.5"},
      {"1e2", "100.0"},
      {"18446744073709551616", "1.8446744073709552e19"},
      {"1e300", "1e300"},
      {"-1.5e-7", "-1.5e-7"},
      {"[ 1 , 2 ]", "[1,2]"},
      {"{ \"a\" : 1 , \"b\" : [ ] , \"c\" : { } }", "{\"a\":1,\"b\":[],\"c\":{}}"},
      {R"("a\"b\\c\/d")", R"("a\"b\\c/d")"},
      {R"("\b\f\n\r\t")", R"("\b\f\n\r\t")"},
      {R"("\u0000\u0001\u001f\u000B\u007f")", "\"\\u0000\\u0001\\u001f\\u000b\x7f\""},
      {R"("\u00e9\u20ac\ud83d\ude00")", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
      {"\"\xC3\xA9 raw\"", "\"\xC3\xA9 raw\""},
      {R"("</script>")", R"("</script>")"},
      {R"({"b":1,"a":2,"b":3})", R"({"b":3,"a":2})"},
      {R"({"k":1,"k":2,"k":3})", R"({"k":3})"},
      {R"({"x":{"k":[1],"k":{"z":0,"z":1}},"y":0})", R"({"x":{"k":{"z":1}},"y":0})"},
      {R"([{"a":1},{"a":2,"a":3}])", R"([{"a":1},{"a":3}])"},
  };
  for (const auto& c : cases) EXPECT_EQ(rewrite(c.in), c.out) << "in: " << c.in;
}

TEST(JsonWriter, RepeatedKeysInLargeObjects) {
  // More than 16 members takes the hashed path.
  std::string in = "{";
  std::string out = "{";
  for (int i = 0; i < 40; ++i) {
    if (i) in += ",", out += ",";
    in += "\"k" + std::to_string(i) + "\":" + std::to_string(i);
    // Keys k0, k10, k20 and k30 are given again at the end of the input with 1000 added. The
    // output keeps their first place but takes the later value, so k10 is written as 1010 between
    // k9 and k11.
    out += "\"k" + std::to_string(i) + "\":" + std::to_string(i % 10 == 0 ? 1000 + i : i);
  }
  for (int i = 0; i < 40; i += 10) in += ",\"k" + std::to_string(i) + "\":" + std::to_string(1000 + i);
  in += "}";
  out += "}";
  EXPECT_EQ(rewrite(in), out);
}

// Empty arrays and objects stay on one line at any depth, and scalars are written as in the
// compact form.
TEST(JsonWriter, PrettyLayout) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"1", "1"},
      {"1e2", "100.0"},
      {"[]", "[]"},
      {"{}", "{}"},
      {"null", "null"},
      {R"({"n":1})", "{\n  \"n\": 1\n}"},
      {R"([1,"a\nb",true])", "[\n  1,\n  \"a\\nb\",\n  true\n]"},
      {R"({"a":[1,{}],"b":{"c":[]}})", "{\n  \"a\": [\n    1,\n    {}\n  ],\n  \"b\": {\n    \"c\": []\n  }\n}"},
      // Repeated keys: written once, at the first place, with the last value (as the compact form).
      {R"({"k":1,"j":2,"k":3})", "{\n  \"k\": 3,\n  \"j\": 2\n}"},
  };
  for (const Case& c : cases) {
    auto v = parse_json(c.in);
    ASSERT_TRUE(v.has_value()) << c.in;
    std::string out;
    write_json_pretty(out, *v);
    EXPECT_EQ(out, c.out) << c.in;
    // The pretty text reads back to the same value.
    auto back = parse_json(out);
    ASSERT_TRUE(back.has_value()) << out;
    // Compact texts are compared instead of the values, because in the row with repeated keys the
    // pretty text has already lost a member and == would see a difference.
    EXPECT_EQ(to_json_text(*back), to_json_text(*v));
  }
  std::string four;
  // The last argument is the number of spaces per level; without it the rows above get two.
  write_json_pretty(four, *parse_json("[[1]]"), 4);
  EXPECT_EQ(four, "[\n    [\n        1\n    ]\n]");
}

// Digits are the shortest that read back to the same double. Plain notation is used from 1e-5 up
// to below 1e16, with ".0" added to whole numbers; outside that range an exponent is written, as
// for 1e-6 and 1e16.
TEST(JsonWriter, Doubles) {
  EXPECT_EQ(dbl(0.0), "0.0");
  EXPECT_EQ(dbl(-0.0), "-0.0");
  EXPECT_EQ(dbl(3.0), "3.0");
  EXPECT_EQ(dbl(240.0), "240.0");
  EXPECT_EQ(dbl(812.5), "812.5");
  // Widening 0.1f gives a double slightly different from 0.1, so more digits are needed to tell
  // the two apart.
  EXPECT_EQ(dbl(static_cast<double>(0.1f)), "0.10000000149011612");
  EXPECT_EQ(dbl(0.1), "0.1");
  EXPECT_EQ(dbl(-2.5), "-2.5");
  EXPECT_EQ(dbl(12.0), "12.0");
  EXPECT_EQ(dbl(3.25), "3.25");
  EXPECT_EQ(dbl(1e-5), "0.00001");
  EXPECT_EQ(dbl(1.5e-5), "0.000015");
  EXPECT_EQ(dbl(1e-6), "1e-6");
  EXPECT_EQ(dbl(1.25e-6), "1.25e-6");
  EXPECT_EQ(dbl(1e15), "1000000000000000.0");
  EXPECT_EQ(dbl(1.5e15), "1500000000000000.0");
  EXPECT_EQ(dbl(1e16), "1e16");
  EXPECT_EQ(dbl(1.5e16), "1.5e16");
  EXPECT_EQ(dbl(123456789012345680.0), "1.2345678901234568e17");
  EXPECT_EQ(dbl(1234567.125), "1234567.125");
  EXPECT_EQ(dbl(1e300), "1e300");
  EXPECT_EQ(dbl(-1e300), "-1e300");
  EXPECT_EQ(dbl(1.7976931348623157e308), "1.7976931348623157e308");
  // The smallest subnormal double, followed by the smallest normal one.
  EXPECT_EQ(dbl(5e-324), "5e-324");
  EXPECT_EQ(dbl(2.2250738585072014e-308), "2.2250738585072014e-308");
  // JSON has no spelling for infinity or NaN, so null is written to keep the output parseable.
  EXPECT_EQ(dbl(std::numeric_limits<double>::infinity()), "null");
  EXPECT_EQ(dbl(-std::numeric_limits<double>::infinity()), "null");
  EXPECT_EQ(dbl(std::numeric_limits<double>::quiet_NaN()), "null");
  EXPECT_EQ(to_json_text(JsonValue::of_double(std::nan(""))), "null");
  EXPECT_EQ(to_json_text(JsonValue::of_double(7)), "7.0");
}

// Every written double reads back to the same bits, and rewriting is stable.
TEST(JsonWriter, DoublesRoundTrip) {
  // The fixed seed makes a failure repeatable.
  std::mt19937_64 rng(7);
  for (int i = 0; i < 200000; ++i) {
    // Random bit patterns, not random values, cover both signs and the whole exponent range,
    // subnormals included.
    std::uint64_t b = rng();
    double d;
    std::memcpy(&d, &b, 8);
    // Infinities and NaNs are written as null and could not come back as doubles.
    if (!std::isfinite(d)) continue;
    const std::string s = dbl(d);
    auto v = parse_json(s);
    ASSERT_TRUE(v.has_value()) << s;
    // Whole values must come back as doubles as well, which the written ".0" or exponent ensures.
    ASSERT_EQ(v->number_form(), NumberForm::Double) << s;
    double back = *v->as_double();
    // Comparing the bytes tells -0.0 from 0.0, which == would treat as equal.
    ASSERT_EQ(std::memcmp(&back, &d, 8), 0) << s;
    ASSERT_EQ(to_json_text(*v), s);
  }
}

TEST(JsonWriter, InvalidUtf8BecomesReplacementCharacter) {
  const std::string fffd = "\xEF\xBF\xBD";
  // The literal is split because "b" is a hex digit and would otherwise be read as part of the
  // \xff escape.
  EXPECT_EQ(to_json_text(JsonValue::of_string("a\xff" "b")), "\"a" + fffd + "b\"");
  // A sequence cut short gives one replacement per byte, so E2 82 becomes two. This differs from
  // lossy_utf8, which replaces the whole unfinished prefix once.
  EXPECT_EQ(to_json_text(JsonValue::of_string("\xE2\x82")), "\"" + fffd + fffd + "\"");
  // ED A0 80 would encode the surrogate U+D800, which UTF-8 forbids, so all three bytes are
  // replaced.
  EXPECT_EQ(to_json_text(JsonValue::of_string("\xED\xA0\x80")), "\"" + fffd + fffd + fffd + "\"");
  // Only the stray continuation byte is replaced; the valid characters on both sides survive.
  EXPECT_EQ(to_json_text(JsonValue::of_string("\xC3\xA9\x80\xC3\xA9")), "\"\xC3\xA9" + fffd + "\xC3\xA9\"");
  // Object keys are repaired in the same way as string values.
  EXPECT_EQ(to_json_text(JsonValue::object({{"\xff", JsonValue::null()}})), "{\"" + fffd + "\":null}");
  std::string out;
  write_json_string(out, "x\"\x01\xF0\x9F\x98\x80");
  EXPECT_EQ(out, "\"x\\\"\\u0001\xF0\x9F\x98\x80\"");
  // The writer's output always parses.
  for (int b = 0; b < 256; ++b) {
    std::string s = "ab";
    s.push_back(char(b));
    // The trailing C3 is a lead byte with nothing after it, so each of the 256 strings holds at
    // least one invalid byte, even when `b` is plain ASCII.
    s += "\xC3";
    auto text = to_json_text(JsonValue::of_string(s));
    EXPECT_TRUE(parse_json(text).has_value()) << b;
    EXPECT_TRUE(is_valid_utf8(text));
  }
}

TEST(JsonWriter, IsValidUtf8) {
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_TRUE(is_valid_utf8("plain ascii text longer than eight"));
  // The last character is U+10FFFF, the highest code point; F4 90 80 80 below would be the next
  // one, U+110000.
  EXPECT_TRUE(is_valid_utf8("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"));
  EXPECT_FALSE(is_valid_utf8("\xff"));
  // The bad byte comes right after eight ASCII bytes, so a check that handles eight at a time must
  // still look at the remainder.
  EXPECT_FALSE(is_valid_utf8("abcdefgh\x80"));
  // C0 AF is an overlong encoding of "/", which has to be written as one byte.
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));
  EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));
  EXPECT_FALSE(is_valid_utf8("\xE2\x82"));
}

// A default JsonValue inside an array is written as null, just like an explicit one.
TEST(JsonWriter, BuildersWriteTheirForms) {
  auto v = JsonValue::object({
      {"u", JsonValue::of_unsigned(18446744073709551615ull)},
      {"i", JsonValue::of_int(-5)},
      {"p", JsonValue::of_int(5)},
      {"d", JsonValue::of_double(-0.0)},
      {"s", JsonValue::of_string("t\n")},
      {"a", JsonValue::array({JsonValue::null(), JsonValue::of_bool(true), JsonValue::of_bool(false), JsonValue()})},
      {"o", JsonValue::object({})},
      {"e", JsonValue::array({})},
  });
  EXPECT_EQ(to_json_text(v),
            R"({"u":18446744073709551615,"i":-5,"p":5,"d":-0.0,"s":"t\n","a":[null,true,false,null],"o":{},"e":[]})");
  std::string out = "prefix:";
  // write_json appends, so the text already in `out` stays in front. It also accepts a borrowed
  // part of a larger value.
  write_json(out, v.get("a"));
  EXPECT_EQ(out, "prefix:[null,true,false,null]");
  EXPECT_EQ(to_json_text(JsonRef()), "null");
}

// ---------------------------------------------------------------------------
// Round trip parse -> write -> parse on a varied corpus

const char* const kCorpus[] = {
    "null",
    "[true,false,null]",
    "0",
    "-0",
    "-0.0",
    "18446744073709551615",
    "18446744073709551616",
    "-9223372036854775808",
    "-9223372036854775809",
    "1e-400",
    "[1.5,-2.25e-300,6.02214076e23,1e16,1e15,0.1,123456789.123456789]",
    R"("\u0000\u001f\"\\/\b\f\n\r\t \u00e9 \ud83d\ude00 é 😀")",
    R"({"a":1,"a":2,"b":{"a":[],"a":{}},"":""})",
    R"({"info":{"id":"msg_01","sessionID":"ses_01","role":"assistant","time":{"created":1700000000000,"completed":null}},"parts":[{"type":"text","text":"Hello\nworld"},{"type":"tool","callID":"c1","tool":"bash","state":{"status":"completed","input":{"command":"ls -la","timeout":1.5},"output":"ok"}}]})",
    "[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]",
    "[{},{\"x\":[{}]},[],\"\"]",
};

TEST(JsonWriter, RoundTripCorpus) {
  for (const char* text : kCorpus) {
    auto a = parse_json(text);
    ASSERT_TRUE(a.has_value()) << text;
    const std::string w1 = to_json_text(*a);
    auto b = parse_json(w1);
    ASSERT_TRUE(b.has_value()) << w1;
    const std::string w2 = to_json_text(*b);
    // The first write may change the spelling, for example "-0" to "-0.0", or drop repeated keys;
    // the second must then change nothing.
    EXPECT_EQ(w1, w2) << text;
    // Equal unless the object had repeated keys (the writer drops them).
    if (std::string_view(text).find("\"a\":1,\"a\"") == std::string_view::npos) {
      EXPECT_TRUE(*a == *b) << text;
    }
  }
}

// Random documents: parse(write(v)) == v for documents without repeated keys.
TEST(JsonWriter, RoundTripRandomDocuments) {
  std::mt19937 rng(11);
  auto rnd_string = [&] {
    // The pieces are JSON source text, so the escapes are still escaped here. The surrogate pair
    // is one piece, which keeps a lone half from ever appearing.
    static const char* const pieces[] = {"a", "é", "😀", "\\n", "\\\"", "\\u0001", " ", "/", "\\ud83d\\ude00", "€"};
    std::string s;
    const int n = rng() % 8;
    for (int i = 0; i < n; ++i) s += pieces[rng() % 10];
    return "\"" + s + "\"";
  };
  for (int doc = 0; doc < 300; ++doc) {
    std::string text;
    std::vector<char> open;
    // Counts the elements of the whole document. It is checked only when an array or object
    // starts: once it is used up, new ones stay empty while those already open finish.
    int budget = 200;
    // A std::function, because the lambda calls itself by name.
    std::function<void(int)> gen = [&](int depth) {
      // Choices 5 and 6 open an array or object. Beyond depth 6 only 0 to 4 remain, all scalars,
      // so the recursion ends at depth 7.
      const int choice = depth > 6 ? rng() % 5 : rng() % 7;
      switch (choice) {
        case 0: text += "null"; break;
        case 1: text += rng() % 2 ? "true" : "false"; break;
        case 2: {
          static const char* const nums[] = {"0", "-1", "1.5", "-0", "1e300", "18446744073709551615", "-9223372036854775808", "3.14159", "2e-7", "100"};
          text += nums[rng() % 10];
          break;
        }
        case 3:
        case 4: text += rnd_string(); break;
        case 5: {
          text += "[";
          const int n = budget > 0 ? rng() % 5 : 0;
          for (int i = 0; i < n; ++i) {
            --budget;
            if (i) text += ",";
            gen(depth + 1);
          }
          text += "]";
          break;
        }
        default: {
          text += "{";
          const int n = budget > 0 ? rng() % 5 : 0;
          for (int i = 0; i < n; ++i) {
            --budget;
            if (i) text += ",";
            // Numbering the keys by position makes them unique within an object; the == check
            // below relies on it, since the writer would drop repeats.
            text += "\"k" + std::to_string(i) + "\":";
            gen(depth + 1);
          }
          text += "}";
        }
      }
    };
    gen(0);
    auto a = parse_json(text);
    ASSERT_TRUE(a.has_value()) << text << " " << a.error();
    const std::string w = to_json_text(*a);
    auto b = parse_json(w);
    ASSERT_TRUE(b.has_value()) << w;
    EXPECT_TRUE(*a == *b) << text;
    EXPECT_EQ(to_json_text(*b), w);
  }
}

}  // namespace
}  // namespace k7_json
