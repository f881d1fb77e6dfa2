// Builders never fail: seeded random JSON in every input and metadata slot
// of every tool, status and group.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>

#include "timeline/policy/display_policy.hpp"
#include "timeline/presentation/model/presentation.hpp"

namespace presentation {
namespace {

// Keys the builders read, so random objects hit them often.
const char* const kKeys[] = {"path",     "offset",  "limit",   "anchor",  "sheet",     "from",    "to",
                             "pattern",  "include", "query",   "count",   "matches",   "command", "code",
                             "error",    "toolCalls", "tool",  "status",  "input",     "agent",   "description",
                             "sessionID", "background", "questions", "question", "answers", "url", "provider",
                             "name",     "id",      "output",  "exit",    "timeout",   "diagnostics", "severity",
                             "range",    "start",   "line",    "character", "message", "loaded"};

// One engine feeds both the JSON shapes and the test's own picks, so a draw added anywhere shifts
// the rounds after it.
class RandomJson {
 public:
  explicit RandomJson(unsigned seed) : rng_(seed) {}

  k7_json::JsonValue value(int depth) {
    // Past depth 3 the modulus drops from 8 to 5, which leaves only the scalar cases, so nesting
    // ends at depth 4. Cases 6 and 7 both reach the default, making objects twice as likely as
    // arrays.
    switch (rng_() % (depth > 3 ? 5 : 8)) {
      case 0: return k7_json::JsonValue::null();
      case 1: return k7_json::JsonValue::of_bool(rng_() % 2);
      // Gives -2 to 4. The cast to a signed type comes before the subtraction, otherwise 0 - 2
      // would wrap to a huge unsigned number.
      case 2: return k7_json::JsonValue::of_int(static_cast<std::int64_t>(rng_() % 7) - 2);
      // Quarter steps from -7.5 to 17.25, so fractions, negatives and whole doubles such as 0.0
      // (from 30) all turn up.
      case 3: return k7_json::JsonValue::of_double((static_cast<double>(rng_() % 100) - 30) / 4);
      case 4: return k7_json::JsonValue::of_string(text());
      case 5: {
        std::vector<k7_json::JsonValue> items;
        for (unsigned i = rng_() % 4; i > 0; --i) items.push_back(value(depth + 1));
        return k7_json::JsonValue::array(std::move(items));
      }
      default: return object(depth);
    }
  }

  k7_json::JsonValue object(int depth) {
    std::vector<std::pair<std::string, k7_json::JsonValue>> members;
    // Keys are drawn independently, so one object may be given the same key twice, and zero
    // members is possible.
    for (unsigned i = rng_() % 6; i > 0; --i) members.emplace_back(kKeys[rng_() % std::size(kKeys)], value(depth + 1));
    return k7_json::JsonValue::object(std::move(members));
  }

  std::string text() {
    // The pieces mix terminal escapes left open, a byte that is never valid UTF-8, markdown marks
    // and the prefixes and status words the builders compare against. Joining up to seven of them
    // can also give an empty string.
    static const char* const pieces[] = {"a", " ", "\n", "\r", "\x1b[1m", "\x1b]0;t", "https://x.example/", ")",
                                         "Error:", "aborted:", "**", "## ", "\xC2\x9B", "\xFF", "\u00DF", "{", "}",
                                         "\"", "running", "completed", "error", "streaming", "/", "\\", "."};
    std::string s;
    for (unsigned i = rng_() % 8; i > 0; --i) s += pieces[rng_() % std::size(pieces)];
    return s;
  }

  // Returns 0 to n - 1, so n must not be zero. Used as a condition, pick(4) is true three times
  // out of four.
  unsigned pick(unsigned n) { return rng_() % n; }

 private:
  std::mt19937 rng_;
};

TEST(presentation_builder, RandomInputsNeverFail) {
  const std::set<std::string_view> kinds = {"generic", "read",     "search",   "context-search", "file-change",
                                            "shell",   "skill",    "execute",  "subagent",       "question",
                                            "webfetch", "websearch", "error"};
  const char* const tools[] = {"read",  "project_read", "list",     "glob",     "grep",      "project_index",
                               "project_search", "edit", "write",   "patch",    "skill",     "shell",
                               "execute", "subagent",   "question", "webfetch", "websearch", "other", "bash"};
  const char* const statuses[] = {"streaming", "running", "completed", "error", "odd"};
  RandomJson random(42);
  const markdown::MarkdownColors colors;
  for (int round = 0; round < 3000; ++round) {
    policy::TimelinePart::Tool call;
    call.call_id = "c" + std::to_string(round);
    call.name = tools[random.pick(std::size(tools))];
    call.state.status = statuses[random.pick(std::size(statuses))];
    // About half of the streaming rounds get serialized JSON cut after at most 39 bytes, often in
    // the middle of a token. The other rounds get a parsed value of any type, not just an object.
    call.state.input = call.state.status == "streaming" && random.pick(2)
                           ? k7_json::JsonValue::of_string(k7_json::to_json_text(random.object(0)).substr(0, random.pick(40)))
                           : random.value(0);
    call.state.metadata = random.pick(4) ? random.object(0) : random.value(0);
    for (unsigned i = random.pick(3); i > 0; --i)
      call.state.content.push_back(random.pick(3) ? std::optional(random.text()) : std::nullopt);
    // Error text is set whatever the status, so completed calls carry one too; the kind check
    // below must therefore test both.
    if (random.pick(2)) call.state.error = random.text();
    policy::PresentationOptions options;
    options.context_group = random.pick(2);
    options.display_preset = static_cast<policy::DisplayPreset>(random.pick(8));
    if (random.pick(2)) options.root = random.text();

    // The trace prints the inputs of the failing round. The options are not part of it.
    SCOPED_TRACE(call.name + " " + call.state.status + " " + k7_json::to_json_text(call.state.input) + " " +
                 k7_json::to_json_text(call.state.metadata));
    ToolPresentation p = present_tool_call(call.call_id, call.name, call.state, options, colors);
    const policy::TimelinePart part = call;
    // The policy step changes p in place, so the checks below hold for the builder and the policy
    // together.
    apply_display_policy(p, part, options);
    EXPECT_EQ(p.id, call.call_id);
    EXPECT_EQ(p.part_type, "tool");
    EXPECT_TRUE(kinds.contains(p.kind)) << p.kind;
    EXPECT_LE(p.diagnostics.size(), 3u);
    // An equality, so it fails both when an error view is missing and when one appears for an
    // aborted call or one without error text.
    EXPECT_EQ(p.kind == "error", call.state.status == "error" && call.state.error &&
                                     !call.state.error->starts_with("aborted:"));
    if (p.kind == "error") {
      EXPECT_TRUE(p.body_blocks.filled());
    }
    const auto key = policy::part_group_key(part, options.display_preset);
    if (key) {
      EXPECT_TRUE(*key == "part" || *key == "context" || *key == "read" || *key == "file") << *key;
    }
    EXPECT_GE(p.heap_size(), p.title.size() + p.body_text.size());
    const std::string line = tool_title_text(p, true);
    // An empty subtitle must give an empty line; otherwise the line begins with the subtitle and
    // ends in a comma.
    EXPECT_TRUE(p.subtitle.empty() ? line.empty() : line.starts_with(p.subtitle) && line.ends_with(","));

    // The same call twice makes a group of two. Its status may only be running or completed, even
    // when both members failed or have the status "odd".
    const policy::TimelinePart::Tool* group[] = {&call, &call};
    const ToolPresentation g = present_tool_group(group, options, colors);
    EXPECT_TRUE(g.is_group);
    EXPECT_TRUE(g.status == "running" || g.status == "completed");
  }
}

}  // namespace
}  // namespace presentation
