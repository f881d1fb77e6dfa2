// JsonValue handles, builders, equality, threads.
#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>
#include <vector>

#include "client/k7_json/json.hpp"

namespace k7_json {
namespace {

// A failed parse is only an expectation failure, so the caller goes on with a null value and never
// dereferences an empty result.
JsonValue value_of(std::string_view text) {
  auto r = parse_json(text);
  EXPECT_TRUE(r.has_value()) << text;
  return r ? *r : JsonValue();
}

TEST(JsonValue, DefaultIsNull) {
  JsonValue v;
  EXPECT_TRUE(v.is_null());
  EXPECT_EQ(v.kind(), Kind::Null);
  EXPECT_TRUE(v == JsonValue::null());
  EXPECT_TRUE(v == JsonRef());
  EXPECT_TRUE(v == value_of("null"));
}

// of_int chooses the form by sign: 5 and 0 become Unsigned, -5 becomes Negative. Since == also
// compares the form, a built number equals a parsed one only if both sides choose alike.
TEST(JsonValue, BuilderNumberForms) {
  EXPECT_EQ(JsonValue::of_int(5).number_form(), NumberForm::Unsigned);
  EXPECT_EQ(JsonValue::of_int(5).as_unsigned(), 5u);
  EXPECT_EQ(JsonValue::of_int(0).number_form(), NumberForm::Unsigned);
  EXPECT_EQ(JsonValue::of_int(-5).number_form(), NumberForm::Negative);
  EXPECT_EQ(JsonValue::of_int(-5).as_negative(), -5);
  // The minimum has no positive counterpart in 64 bits, so it must get through without being
  // negated on the way.
  EXPECT_EQ(JsonValue::of_int(std::numeric_limits<std::int64_t>::min()).as_negative(),
            std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(JsonValue::of_unsigned(7).number_form(), NumberForm::Unsigned);
  EXPECT_EQ(JsonValue::of_double(2.0).number_form(), NumberForm::Double);
  EXPECT_EQ(JsonValue::of_double(-0.0).number_form(), NumberForm::Double);
  EXPECT_TRUE(JsonValue::of_int(5) == value_of("5"));
  EXPECT_TRUE(JsonValue::of_int(-5) == value_of("-5"));
  // of_double keeps the Double form for whole numbers too, so it matches "5.0" but not "5".
  EXPECT_FALSE(JsonValue::of_double(5) == value_of("5"));
  EXPECT_TRUE(JsonValue::of_double(5) == value_of("5.0"));
  EXPECT_TRUE(JsonValue::of_double(-0.0) == value_of("-0"));
  EXPECT_FALSE(JsonValue::of_double(0.0) == value_of("-0"));
  EXPECT_EQ(JsonValue::of_string("abc").as_string(), "abc");
  EXPECT_EQ(JsonValue::of_string("").as_string(), "");
  EXPECT_EQ(JsonValue::of_bool(true).as_bool(), true);
}

// The operator == is strict: number form, member order and repeated members all count, while white
// space in the source text does not.
TEST(JsonValue, Equality) {
  EXPECT_TRUE(value_of(R"({"a":[1,{"b":null}],"c":"x"})") == value_of(R"( { "a" : [ 1 , { "b" : null } ] , "c" : "x" } )"));
  EXPECT_FALSE(value_of(R"({"a":1,"b":2})") == value_of(R"({"b":2,"a":1})"));  // order counts
  EXPECT_FALSE(value_of(R"({"a":1,"a":1})") == value_of(R"({"a":1})"));         // repeats count
  EXPECT_FALSE(value_of("[1,2]") == value_of("[1,2,3]"));
  EXPECT_FALSE(value_of("[1]") == value_of("[1.0]"));
  EXPECT_FALSE(value_of("1") == value_of("\"1\""));
  EXPECT_FALSE(value_of("\"ab\"") == value_of("\"ac\""));
  EXPECT_FALSE(value_of("true") == value_of("false"));
  EXPECT_FALSE(value_of("{}") == value_of("[]"));
  EXPECT_FALSE(value_of(R"({"a":1})") == value_of(R"({"b":1})"));
  // 18446744073709551616 is 2^64, one past the largest unsigned 64-bit integer, so it is read as a
  // double, the same one the exponent spelling gives.
  EXPECT_TRUE(value_of("18446744073709551616") == value_of("1.8446744073709552e19"));
  auto v = value_of("[1,2]");
  EXPECT_TRUE(v == v);
  EXPECT_TRUE(v.at(0) == JsonValue::of_int(1));
}

// Unlike ==, equal_by_value compares numbers by their mathematical value and objects by key,
// whatever the member order.
TEST(JsonValue, EqualByValue) {
  struct Row {
    const char* a;
    const char* b;
    bool equal;
  };
  const Row rows[] = {
      {"1", "1.0", true},
      {"1.0", "1", true},
      {"-3", "-3.0", true},
      {"0", "-0", true},  // "-0" reads as the double -0.0
      {"0.0", "-0.0", true},
      {"1", "1.5", false},
      {"-1", "1", false},
      {"18446744073709551615", "1.8446744073709552e19", false},  // 2^64 is past the range
      {"9007199254740993", "9007199254740992.0", false},        // no rounding through double
      {"-9223372036854775808", "-9.223372036854775808e18", true},
      {"1e400", "1", false},  // does not parse: compared as null
      {R"({"a":1,"b":2})", R"({"b":2.0,"a":1})", true},
      {R"({"a":1,"a":2})", R"({"a":2})", true},  // the last of repeated keys counts
      {R"({"a":2,"a":1})", R"({"a":2})", false},
      {R"({"a":1})", R"({"a":1,"b":null})", false},
      {R"({"a":1})", R"({"b":1})", false},
      {"[1,2]", "[2,1]", false},
      {"[1,[2,{\"x\":3}]]", "[1.0,[2,{\"x\":3.0}]]", true},
      {"[]", "{}", false},
      {"null", "null", true},
      {"\"a\"", "\"a\"", true},
      {"\"a\"", "\"b\"", false},
      {"true", "true", true},
      {"true", "1", false},
  };
  // The parse results are not asserted because the "1e400" row is meant to fail; the null put in
  // its place must then differ from 1.
  for (const Row& r : rows) {
    auto a = parse_json(r.a);
    auto b = parse_json(r.b);
    JsonValue x = a ? *a : JsonValue();
    JsonValue y = b ? *b : JsonValue();
    EXPECT_EQ(equal_by_value(x, y), r.equal) << r.a << " vs " << r.b;
    // Each row is also run with the sides swapped, since an integer against a double and a double
    // against an integer must give the same answer.
    EXPECT_EQ(equal_by_value(y, x), r.equal) << r.b << " vs " << r.a;
  }
  // A missing value reads as null; NaN built by hand equals nothing, itself included.
  EXPECT_TRUE(equal_by_value(JsonRef(), JsonValue::null()));
  JsonValue nan = JsonValue::of_double(std::numeric_limits<double>::quiet_NaN());
  // Both arguments are the same handle, so a shortcut that took identical storage for equal would
  // fail here.
  EXPECT_FALSE(equal_by_value(nan, nan));
}

TEST(JsonValue, EqualByValueHasNoDepthLimit) {
  // Built values are not bound by the reader's depth limit; the comparison
  // must not recurse through them.
  auto nest = [](double leaf) {
    JsonValue v = JsonValue::of_double(leaf);
    // Each round wraps the previous value in a new one-element array, giving 200000 levels.
    // Releasing such a value has to cope with that depth as well.
    for (int i = 0; i < 200000; ++i) v = JsonValue::array({v});
    return v;
  };
  EXPECT_TRUE(equal_by_value(nest(1.0), nest(1.0)));
  // The only difference is the innermost leaf, so the comparison has to reach the last level to
  // find it.
  EXPECT_FALSE(equal_by_value(nest(1.0), nest(2.0)));
}

// The object stores all three members and get returns the last "b". Only the writer folds repeats,
// putting the last value, 3, at the place of the first "b".
TEST(JsonValue, ObjectBuilderKeepsOrderAndRepeats) {
  auto v = JsonValue::object({{"b", JsonValue::of_int(1)}, {"a", JsonValue::of_int(2)}, {"b", JsonValue::of_int(3)}});
  EXPECT_EQ(v.size(), 3u);
  EXPECT_EQ(v.get("b").as_unsigned(), 3u);
  EXPECT_TRUE(v == value_of(R"({"b":1,"a":2,"b":3})"));
  EXPECT_EQ(to_json_text(v), R"({"b":3,"a":2})");
}

TEST(JsonValue, HandlesOutliveTheOriginal) {
  JsonValue part;
  JsonValue text;
  JsonRef borrowed;
  {
    auto doc = value_of(R"({"info":{"id":"msg_1","list":[1,2,3]},"s":"kept text"})");
    // share and the two-argument constructor both turn a borrowed reference into a handle that
    // keeps the whole document alive, not just the part.
    part = doc.share(doc.get("info"));
    text = JsonValue(doc, doc.get("s"));
    // A JsonRef owns nothing; this one stays valid after the block only because `part` still holds
    // the storage it points into.
    borrowed = part.get("list");
  }
  // The document lives on through `part` and `text`; `borrowed` with it.
  EXPECT_EQ(part.get("id").as_string(), "msg_1");
  EXPECT_EQ(text.as_string(), "kept text");
  EXPECT_EQ(borrowed.size(), 3u);
  EXPECT_EQ(to_json_text(part), R"({"id":"msg_1","list":[1,2,3]})");
}

TEST(JsonValue, BuiltDocumentsKeepTheirPartsAlive) {
  JsonValue built;
  {
    auto a = value_of(R"({"x":"a long enough text to live in the arena","y":[1,2]})");
    auto b = value_of(R"(["b"])");
    // The array mixes parts of one document, a whole second document and a fresh string. Both
    // sources go out of scope below, so the array itself must keep them alive.
    built = JsonValue::array({a.share(a.get("x")), b, a.share(a.get("y")), JsonValue::of_string("own")});
    // `built` is an element of the new object and also the target of the assignment, so the object
    // must hold the old array before the assignment lets go of it.
    built = JsonValue::object({{"arr", built}, {"n", JsonValue::of_int(-1)}});
  }
  EXPECT_EQ(to_json_text(built), R"({"arr":["a long enough text to live in the arena",["b"],[1,2],"own"],"n":-1})");
  JsonRef arr = built.get("arr");
  EXPECT_EQ(arr.at(1).at(0).as_string(), "b");
}

// Equal raw() results show that copying a handle, or taking a part, refers to the same node and
// does not clone it.
TEST(JsonValue, CopiesShareStorage) {
  auto v = value_of(R"({"a":[1,2,3]})");
  JsonValue copy = v;
  EXPECT_EQ(copy.raw(), v.raw());
  EXPECT_EQ(copy.get("a").raw(), v.get("a").raw());
  JsonValue part(v, v.get("a"));
  EXPECT_EQ(part.raw(), v.get("a").raw());
  // An owner combined with an empty reference gives a null value.
  JsonValue none(v, JsonRef());
  EXPECT_TRUE(none.is_null());
}

TEST(JsonValue, HandlesWorkFromOtherThreads) {
  std::vector<JsonValue> handles;
  {
    auto doc = value_of(R"({"messages":[{"id":"msg_1","text":"é 😀"},{"id":"msg_2","text":"b"}],"n":18446744073709551615})");
    for (int i = 0; i < 8; ++i) handles.push_back(doc);  // copies
  }
  const std::string expect = R"({"messages":[{"id":"msg_1","text":"é 😀"},{"id":"msg_2","text":"b"}],"n":18446744073709551615})";
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The init capture copies the handle on the main thread while the closure is built, so the
    // later handles.clear() cannot race with a thread reading the vector. The lambda is mutable so
    // that it can reset `h`.
    threads.emplace_back([&, h = handles[t]]() mutable {
      for (int i = 0; i < 1000; ++i) {
        JsonValue copy = h;  // concurrent reference counting
        JsonValue msg = copy.share(copy.get("messages").at(i % 2));
        // A mismatch leaves the thread early without raising `good`, so the final count falls
        // below 8.
        if (to_json_text(copy) != expect) return;
        if (msg.get("id").as_string() != (i % 2 ? "msg_2" : "msg_1")) return;
      }
      h = JsonValue();  // threads drop their handles at different times
      ++good;
    });
  }
  // The main thread drops its handles while the workers may still be running, so the last release
  // of the document can happen on any thread.
  handles.clear();
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 8);
}

TEST(JsonValue, MemberIteration) {
  auto v = value_of(R"({"a":1,"b":"x"})");
  auto range = v.members();
  auto it = range.begin();
  // An assertion, because the lines below dereference the iterator.
  ASSERT_NE(it, range.end());
  EXPECT_EQ((*it).key, "a");
  EXPECT_EQ((*it).value().as_unsigned(), 1u);
  // Postfix here and prefix below, so that both increments are exercised.
  it++;
  EXPECT_EQ((*it).key, "b");
  ++it;
  EXPECT_EQ(it, range.end());
}

}  // namespace
}  // namespace k7_json
