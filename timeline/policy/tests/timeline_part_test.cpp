// Part records: equality as the timeline relies on it.
#include <gtest/gtest.h>

#include <string_view>

#include "timeline/policy/tests/part_fixtures.hpp"
#include "timeline/policy/timeline_part.hpp"

namespace policy {
namespace {

using testing::json;

// Checks the equality, access and copying of part records, and the default presentation options. A
// completed state with every kind of field filled is built from two JSON texts, then compared with
// variants that differ in one respect. Those states are also wrapped in parts, where kind and
// fields both decide equality.
ToolPartState state_of(std::string_view input, std::string_view metadata) {
  ToolPartState s;
  s.status = "completed";
  s.content = {"one", std::nullopt, "two"};
  s.output = "out";
  s.input = json(input);
  s.metadata = json(metadata);
  return s;
}

TEST(policy_parts, ToolStateComparesJsonByValue) {
  const ToolPartState base = state_of(R"({"path":"a.txt","offset":1})", R"({"count":3,"loaded":["x"]})");
  // Neither the key order nor 1 against 1.0 makes a difference, since JSON is compared by value.
  EXPECT_EQ(base, state_of(R"({"offset":1.0,"path":"a.txt"})", R"({"loaded":["x"],"count":3.0})"));
  EXPECT_NE(base, state_of(R"({"path":"a.txt","offset":2})", R"({"count":3,"loaded":["x"]})"));
  EXPECT_NE(base, state_of(R"({"path":"a.txt","offset":1})", R"({"count":3,"loaded":["x","y"]})"));

  // Every other field counts as well.
  auto changed = [&](auto change) {
    // Works on a copy, so base stays intact and each inequality below rests on a single changed
    // field.
    ToolPartState s = base;
    change(s);
    return s;
  };
  EXPECT_NE(base, changed([](ToolPartState& s) { s.status = "error"; }));
  // Element 1 was absent; an empty string is not equal to an absent one.
  EXPECT_NE(base, changed([](ToolPartState& s) { s.content[1] = ""; }));
  EXPECT_NE(base, changed([](ToolPartState& s) { s.output.reset(); }));
  EXPECT_NE(base, changed([](ToolPartState& s) { s.error = "boom"; }));
}

TEST(policy_parts, ReasoningTimeEquality) {
  const ReasoningTime running{5, std::nullopt};
  const ReasoningTime finished{5, 9};
  EXPECT_TRUE(running.running());
  EXPECT_FALSE(finished.running());
  EXPECT_EQ(running, (ReasoningTime{5, std::nullopt}));
  EXPECT_NE(running, finished);
  EXPECT_NE(finished, (ReasoningTime{5, 10}));
  EXPECT_NE(running, (ReasoningTime{6, std::nullopt}));
  // An absent timing equals only an absent timing.
  EXPECT_EQ((TimelinePart::Reasoning{std::nullopt, "x"}), (TimelinePart::Reasoning{std::nullopt, "x"}));
  // The text is the same, so the timing alone makes these differ.
  EXPECT_NE((TimelinePart::Reasoning{std::nullopt, "x"}), (TimelinePart::Reasoning{running, "x"}));
}

TEST(policy_parts, VariantsCompareByKindAndFields) {
  const TimelinePart tool = TimelinePart::Tool{"c1", "read", state_of(R"({"a":1})", "{}")};
  EXPECT_EQ(tool, (TimelinePart::Tool{"c1", "read", state_of(R"({"a":1.0})", "{}")}));
  EXPECT_NE(tool, (TimelinePart::Tool{"c2", "read", state_of(R"({"a":1})", "{}")}));
  EXPECT_NE(tool, (TimelinePart::Tool{"c1", "grep", state_of(R"({"a":1})", "{}")}));
  EXPECT_EQ(TimelinePart(TimelinePart::Text{"a"}), TimelinePart(TimelinePart::Text{"a"}));
  // Equal text does not make parts of different kinds equal.
  EXPECT_NE(TimelinePart(TimelinePart::Text{"a"}), TimelinePart(TimelinePart::Reasoning{std::nullopt, "a"}));
  // A default-constructed part equals an Unsupported one, and differs from a Text part even when
  // that text is empty.
  EXPECT_EQ(TimelinePart(), TimelinePart(TimelinePart::Unsupported{}));
  EXPECT_NE(TimelinePart(), TimelinePart(TimelinePart::Text{""}));

  // ASSERT ends the test on a null pointer, before the next line dereferences it.
  ASSERT_NE(tool.get<TimelinePart::Tool>(), nullptr);
  EXPECT_EQ(tool.get<TimelinePart::Tool>()->name, "read");
  // Asking for a kind the part does not hold gives a null pointer, so callers can test the result.
  EXPECT_EQ(tool.get<TimelinePart::Text>(), nullptr);
  EXPECT_TRUE(tool.is<TimelinePart::Tool>());
}

TEST(policy_parts, CopiesAreIndependent) {
  TimelinePart a = TimelinePart::Tool{"c1", "read", state_of("{}", "{}")};
  TimelinePart b = a;
  // The pointer leads into b itself, so the push changes b in place; a list shared with a would
  // grow there too.
  b.get<TimelinePart::Tool>()->state.content.push_back("three");
  EXPECT_NE(a, b);
  // The three elements are those set by state_of, the absent one included.
  EXPECT_EQ(a.get<TimelinePart::Tool>()->state.content.size(), 3u);
}

TEST(policy_parts, DefaultsAreNoRootNoGroupNoPolicy) {
  const PresentationOptions o;
  EXPECT_FALSE(o.root.has_value());
  EXPECT_FALSE(o.context_group);
  EXPECT_EQ(o.display_preset, 6);
  EXPECT_EQ(o, (PresentationOptions{std::nullopt, false, kNoDisplayPolicy}));
  // Only the root differs from the defaults, so the root must take part in the comparison.
  EXPECT_NE(o, (PresentationOptions{"/p", false, kNoDisplayPolicy}));
}

}  // namespace
}  // namespace policy
