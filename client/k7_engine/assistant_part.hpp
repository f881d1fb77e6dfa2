// k7_engine: the parts of an assistant message.
//
// An assistant message holds its output as the ordered array "content":
// answer text, reasoning, and tool calls with their current state. One item
// becomes one `AssistantPart`. A tool part holds its call through an owning,
// value-semantic pointer (`Boxed<ToolCall>`): the call with its JSON values
// is large next to the text kinds, and the box keeps every element of a list
// of parts small. Copying a part copies the call (its JSON values are shared,
// immutable documents, so that copy is cheap); moving a part moves the
// pointer. Parts can be handed between threads like any value.
//
// All functions are pure; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "client/k7_engine/json_read.hpp"

namespace k7_engine {

// A copyable owning pointer with value semantics: copies copy the pointee,
// moves move the pointer, == compares the pointees. A moved-from box is
// empty and may only be assigned to, copied or destroyed.
template <class T>
class Boxed {
 public:
  explicit Boxed(T value) : p_(std::make_unique<T>(std::move(value))) {}
  Boxed(const Boxed& other) : p_(other.p_ ? std::make_unique<T>(*other.p_) : nullptr) {}
  Boxed(Boxed&&) noexcept = default;
  Boxed& operator=(const Boxed& other) {
    if (this != &other) p_ = other.p_ ? std::make_unique<T>(*other.p_) : nullptr;
    return *this;
  }
  Boxed& operator=(Boxed&&) noexcept = default;
  ~Boxed() = default;

  T& operator*() { return *p_; }
  const T& operator*() const { return *p_; }
  T* operator->() { return p_.get(); }
  const T* operator->() const { return p_.get(); }
  bool empty() const { return p_ == nullptr; }

  friend bool operator==(const Boxed& a, const Boxed& b) {
    if (!a.p_ || !b.p_) return a.p_ == b.p_;
    return *a.p_ == *b.p_;
  }

 private:
  std::unique_ptr<T> p_;
};

enum class ToolCallStatus : std::uint8_t { streaming, running, completed, error };

// "streaming", "running", "completed" or "error".
std::string_view tool_call_status_name(ToolCallStatus status);

// One element of a tool state's "content", kept as the engine sent it.
using ToolContentItem = JsonValue;

struct ToolCallState {
  ToolCallStatus status = ToolCallStatus::streaming;
  JsonValue input;                       // a text while streaming, else an object
  std::vector<ToolContentItem> content;  // empty when "content" is absent
  JsonValue metadata;                    // the value when present (null kept), else {}
  std::optional<std::string> error;      // decode_engine_error of "error" when present

  friend bool operator==(const ToolCallState&, const ToolCallState&) = default;
};

struct ToolCall {
  std::string id;    // "id" (no prefix rule)
  std::string name;  // "name"
  ToolCallState state;

  friend bool operator==(const ToolCall&, const ToolCall&) = default;
};

struct TextPart {
  std::string text;
  friend bool operator==(const TextPart&, const TextPart&) = default;
};

struct ReasoningPart {
  std::string text;
  bool finished = false;  // "time" has a member "completed" (any value)
  friend bool operator==(const ReasoningPart&, const ReasoningPart&) = default;
};

struct ToolPart {
  Boxed<ToolCall> call;
  friend bool operator==(const ToolPart&, const ToolPart&) = default;
};

using AssistantPart = std::variant<TextPart, ReasoningPart, ToolPart>;

// Decodes one content item. Steps (the first failure is the result):
//   "type": required text;
//   "text": required "text";
//   "reasoning": required "text"; finished when "time" has "completed";
//   "tool": with S = "state" (null when absent):
//     S's required "status", exactly one of the four names, else
//       "Unsupported Engine tool status: {status}";
//     S's "input" present, else "Engine tool missing input"; a text for
//       streaming, an object otherwise, else "Invalid Engine tool input";
//     the item's required "id" and "name";
//     S's "content": when present, a required array, elements kept in order;
//     S's "metadata" (kept when present, else an empty object);
//     S's "error" through decode_engine_error when present;
//   any other type: "Unsupported Engine assistant content: {type}".
// The JSON values kept share `item`'s document.
std::expected<AssistantPart, std::string> decode_assistant_part(const JsonValue& item);

// The required array "content" of an assistant message, each item decoded in
// order; the first failure is the result for the whole message.
std::expected<std::vector<AssistantPart>, std::string> decode_assistant_content(const JsonValue& message);

// The answer texts of the content items `items` (an array; anything else
// reads as an empty list), keyed by their ordinal among the items whose
// "type" is exactly "text" (other items, typeless ones included, are skipped
// and do not count). A text item without a text "text" ends the walk with
// the missing-string text for "text".
std::expected<std::map<std::uint64_t, std::string>, std::string> text_parts_by_ordinal(JsonRef items);

// {"kind":"text","text"} | {"kind":"reasoning","text","finished"} |
// {"kind":"tool","id","name","state":{"status","input","content","metadata","error"?}}
JsonValue to_json(const AssistantPart& part);

}  // namespace k7_engine
