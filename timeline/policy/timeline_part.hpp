// policy: the part records of the timeline and the options every
// presentation builder reads.
//
//   policy::TimelinePart part = policy::TimelinePart::Tool{"call-1", "read", state};
//   if (const auto* tool = part.get<policy::TimelinePart::Tool>()) use(tool->state.status);
//   policy::PresentationOptions options;  // no root, not in a group, preset 6
//
// - `ReasoningTime`: when a reasoning part started and, once finished, ended.
// - `ToolPartState`: what the timeline keeps of one tool call.
// - `TimelinePart`: one part of an assistant message (text, reasoning, tool
//   call, or a kind the timeline cannot show).
// - `PresentationOptions`: project root, group flag and display preset.
//
// Equality compares JSON members by value (`k7_json::equal_by_value`): a
// state restated with its members reordered or 1 written as 1.0 is the same
// state, so nothing downstream rebuilds for it. Plain records; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "client/k7_json/json.hpp"

namespace policy {

// Milliseconds. Running while `end` is absent, finished once it is present.
struct ReasoningTime {
  std::uint64_t start = 0;
  std::optional<std::uint64_t> end;

  bool running() const { return !end.has_value(); }
  friend bool operator==(const ReasoningTime&, const ReasoningTime&) = default;
};

struct ToolPartState {
  // "streaming", "running", "completed" or "error" (other texts are kept as
  // they come and get no special treatment).
  std::string status;
  // One entry per content item of the result: its text, or none when the
  // item has no text.
  std::vector<std::optional<std::string>> content;
  // The metadata's "output" when it is a string.
  std::optional<std::string> output;
  std::optional<std::string> error;
  // The call's arguments; while streaming, the raw argument text received so
  // far as a JSON string.
  k7_json::JsonValue input;
  k7_json::JsonValue metadata;

  friend bool operator==(const ToolPartState& a, const ToolPartState& b) {
    return a.status == b.status && a.content == b.content && a.output == b.output && a.error == b.error &&
           k7_json::equal_by_value(a.input, b.input) && k7_json::equal_by_value(a.metadata, b.metadata);
  }
};

struct TimelinePart {
  // Assistant text (markdown); streaming deltas extend it.
  struct Text {
    std::string text;
    friend bool operator==(const Text&, const Text&) = default;
  };
  // Model reasoning. No timing: finished, duration unknown.
  struct Reasoning {
    std::optional<ReasoningTime> timing;
    std::string text;
    friend bool operator==(const Reasoning&, const Reasoning&) = default;
  };
  struct Tool {
    std::string call_id;
    std::string name;
    ToolPartState state;
    friend bool operator==(const Tool&, const Tool&) = default;
  };
  // A part the timeline cannot show; it still separates selections.
  struct Unsupported {
    friend bool operator==(const Unsupported&, const Unsupported&) = default;
  };

  using Value = std::variant<Text, Reasoning, Tool, Unsupported>;
  Value value;

  TimelinePart() : value(Unsupported{}) {}
  TimelinePart(Text part) : value(std::move(part)) {}
  TimelinePart(Reasoning part) : value(std::move(part)) {}
  TimelinePart(Tool part) : value(std::move(part)) {}
  TimelinePart(Unsupported part) : value(part) {}

  // The part as the given kind, or null when it is another kind.
  template <class T>
  const T* get() const {
    return std::get_if<T>(&value);
  }
  template <class T>
  T* get() {
    return std::get_if<T>(&value);
  }
  template <class T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }

  friend bool operator==(const TimelinePart&, const TimelinePart&) = default;
};

// 0-5 pick a row of the default display policy table; 6 applies no policy.
using DisplayPreset = std::uint8_t;
inline constexpr DisplayPreset kNoDisplayPolicy = 6;

// What every presentation builder is handed (the timeline's document
// options).
struct PresentationOptions {
  // The project directory; paths are shown relative to it.
  std::optional<std::string> root;
  // The part is built as a member of a grouped "context" run.
  bool context_group = false;
  DisplayPreset display_preset = kNoDisplayPolicy;

  friend bool operator==(const PresentationOptions&, const PresentationOptions&) = default;
};

}  // namespace policy
