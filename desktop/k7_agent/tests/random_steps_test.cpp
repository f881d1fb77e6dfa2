// Seeded random steps over the fixture screen: every verb with wild values.
// Nothing may crash or trip an ImGui assertion; every line is valid JSON and
// its frames and clock agree with the driver's.
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gui/k7_gui/line_editor.hpp"

#include "desktop/k7_agent/tests/agent_harness.hpp"

namespace k7_agent::testing {
namespace {

// Drives the agent with a reproducible stream of random step texts and checks the bookkeeping of
// each result. One seeded engine in StepMaker makes every choice, so adding or moving a draw
// changes all later steps; step() picks a verb, argument() shapes its value from the smaller
// generators and option() adds further keys. The first test sends each text through the JSON
// parser, the agent and the parser again, carrying a frame total from step to step over a single
// Fixture. The second test types one huge string and checks what the field keeps.
class StepMaker {
 public:
  explicit StepMaker(std::uint32_t seed) : rng_(seed) {}

  std::string step() {
    static const char* kVerbs[] = {"tree", "find",   "click", "hover", "type",       "key",  "scroll",
                                   "drag", "resize", "scale", "advance_ms", "wait", "snap", "Nope"};
    const std::string verb = pick(kVerbs);
    std::string s = "{\"" + verb + "\":" + argument(verb);
    // n is drawn once, before the loop, and gives zero to two options. Two draws may pick the same
    // key, so a step can hold duplicate keys and must still parse.
    for (int i = 0, n = below(3); i < n; ++i) s += "," + option();
    // A selector that never matches would hold the run for wait's default time-out in real time;
    // 20 ms is the longest allowed here.
    if (verb == "wait") s += ",\"timeout_ms\":" + pick({"0", "1", "20"});
    return s + "}";
  }

 private:
  // The distribution includes both ends, hence n - 1: below(3) gives 0, 1 or 2. n must be at least
  // 1. The standard library decides how engine output maps to the range, so a seed repeats its
  // steps only with the same library.
  int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  template <class T, std::size_t N>
  std::string pick(const T (&items)[N]) {
    return items[below(static_cast<int>(N))];
  }
  // Takes the braced lists. Their items are finished JSON fragments, quotes included, and go into
  // the step without escaping.
  std::string pick(std::initializer_list<const char*> items) { return *(items.begin() + below(static_cast<int>(items.size()))); }

  // Pairs straddle the limits the verbs enforce: 199 and 200, 8192 and 8193, 4 and 4.0001, 600000
  // and 600001. 1e39 fits a double but not a float. The values stay text so that spellings such as
  // 2.0 and 2e0 reach the parser as written.
  std::string number() {
    return pick({"0", "-1", "1", "2.0", "2e0", "16.67", "199", "200", "8192", "8193", "0.5", "4", "4.0001", "1e39",
                 "-1e39", "1e308", "-0.0", "18446744073709551615", "-9223372036854775808", "1e-40", "600000",
                 "600001", "333.3", "1.1", "3e38", "-3e38", "1e-30"});
  }
  std::string label() {
    return pick({"\"Send\"", "\"Save\"", "\"Delete\"", "\"Wrap lines\"", "\"Message\"", "\"Open docs\"",
                 "\"Copy greeting\"", "\"Corner\"", "\"Edge\"", "\"Row 0\"", "\"Row 12\"", "\"Row 49\"",
                 "\"Drag me\"", "\"\"", "\"\\u0000\"", "\"Nope\""});
  }
  std::string selector() {
    switch (below(8)) {
      case 0: return label();
      case 1: return "{\"label\":" + label() + ",\"nth\":" + number() + "}";
      case 2: return "{\"role\":" + pick({"\"button\"", "\"Switch\"", "\"textinput\"", "\"PaintedText\"", "5"}) + "}";
      case 3: return "{\"text\":" + pick({"\"Send\"", "\"Ready\"", "\"Send clicked 0\"", "\"\""}) + "}";
      case 4: return "{\"id\":" + pick({"\"948452c9\"", "\"+FFFF\"", "\"-1\"", "\"\"", "\"zz\"", "\"0\""}) + "}";
      case 5: return "{\"label_contains\":" + pick({"\"Row\"", "\"\"", "\"e\""}) + "}";
      case 6: return pick({"null", "true", "5", "[1,2]", "{}"});
      default: return "{\"label\":" + label() + ",\"role\":\"Button\"}";
    }
  }
  std::string point() { return "[" + number() + "," + number() + "]"; }
  std::string argument(const std::string& verb) {
    if (verb == "tree")
      return pick({"{}", "true", "{\"all\":true}", "{\"texts\":true,\"all\":1}", "null", "{\"out\":5}"});
    if (verb == "find" || verb == "click" || verb == "hover" || verb == "wait") return selector();
    if (verb == "type")
      return pick({"\"hello\"", "\"\"", "\"\\u00e9\\ud83d\\ude00\"", "5", "null", "\"\\n\\t\\r\"", "[\"x\"]"});
    if (verb == "key")
      return pick({"\"Enter\"", "\"Tab\"", "\"Escape\"", "\"ArrowDown\"", "\"A\"", "\"F35\"", "\",\"", "\"`\"",
                   "\"enter\"", "\"\"", "5", "\"Backspace\"", "\"Space\""});
    if (verb == "scroll" || verb == "resize") return below(4) ? point() : pick({"[1]", "[1,2,3]", "\"x\"", "[\"1\",2]"});
    if (verb == "drag") {
      auto end = [&] { return below(2) ? point() : selector(); };
      return below(5) ? "{\"from\":" + end() + ",\"to\":" + end() + "}" : pick({"{\"from\":[1,1]}", "[1,2]", "null"});
    }
    if (verb == "scale" || verb == "advance_ms") {
      const std::string n = number();
      // Long advances are valid but slow; keep them rare.
      if (verb == "advance_ms" && (n == "600000" || n == "8192" || n == "8193") && below(20)) return "0";
      return below(6) ? n : "\"2\"";
    }
    if (verb == "snap") return pick({"\"x.png\"", "5", "null"});
    return "1";
  }
  std::string option() {
    switch (below(6)) {
      case 0: return "\"count\":" + number();
      case 1: return "\"button\":" + pick({"\"primary\"", "\"secondary\"", "\"middle\"", "\"left\"", "3"});
      case 2: return "\"modifiers\":" + pick({"[]", "[\"cmd\",\"shift\"]", "[\"alt\"]", "\"shift\"", "[\"meta\"]", "[1]"});
      case 3: return "\"steps\":" + number();
      case 4: return "\"at\":" + selector();
      default: return "\"gone\":" + pick({"true", "false", "1"});
    }
  }

  std::mt19937 rng_;
};

TEST(AgentRandomSteps, TwoThousandWildSteps) {
  Fixture f;
  StepMaker maker(20261217);
  std::uint64_t frames = f.d.frames;
  for (std::uint64_t i = 0; i < 2000; ++i) {
    const std::string step = maker.step();
    auto parsed = k7_json::parse_json(step);
    ASSERT_TRUE(parsed.has_value()) << step << ": " << parsed.error();
    const double clock_before = f.d.clock;
    const k7_json::JsonValue line = agent_step(f.d, i, *parsed, f.step);
    const std::string text = text_of(line);
    ASSERT_TRUE(k7_json::parse_json(text).has_value()) << text;
    ASSERT_TRUE(line.get("ok").is_bool()) << text;
    // An unknown verb's line has no frames or clock to check. The running total stays as it was,
    // so a frame run by such a step would fail the next comparison.
    if (line.get("verb").as_string() == "unknown") continue;
    // A missing count becomes the largest value, and adding it wraps: 10 frames would give 9,
    // which cannot equal a driver count that has not gone down.
    const std::uint64_t ran = line.get("frames").as_unsigned().value_or(~0ull);
    ASSERT_EQ(frames + ran, f.d.frames) << step << " -> " << text;
    frames = f.d.frames;
    ASSERT_NEAR(f.d.clock, static_cast<double>(frames) / 60.0, 1e-6) << step;
    ASSERT_EQ(line.get("clock_ms").as_unsigned(), static_cast<std::uint64_t>(std::llround(f.d.clock * 1000)));
    // The difference is rounded once, not taken between two rounded clocks. Four frames are 66.67
    // ms and read 67, even where clock_ms goes from 317 to 383.
    ASSERT_EQ(line.get("advanced_ms").as_unsigned(),
              static_cast<std::uint64_t>(std::llround((f.d.clock - clock_before) * 1000)));
  }
}

TEST(AgentRandomSteps, TenMegabytesTypedAsOneEvent) {
  Fixture f;
  ASSERT_TRUE(f.run(R"({"click":"Message"})").get("ok").as_bool().value_or(false));
  const std::string big(10u << 20, 'x');
  const auto line = f.run(k7_json::to_json_text(
      k7_json::JsonValue::object({{"type", k7_json::JsonValue::of_string(big)}})));
  ASSERT_TRUE(line.get("ok").as_bool().value_or(false));
  // Four frames is also what a short text costs in the verb table, so the length adds none.
  EXPECT_EQ(line.get("frames").as_unsigned(), 4u);
  // The field keeps what its cap allows, in one piece.
  const auto value = line.get("focus").get("value").as_string();
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->size(), k7_gui::kLineEditMaxChars);
}

}  // namespace
}  // namespace k7_agent::testing
