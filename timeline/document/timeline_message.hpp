// One message of a timeline: a plain (user) message with one text, or a
// document message made of parts (text, reasoning, tool calls, unknown).
//
//   TimelineMessage m = TimelineMessage::Plain{"msg_1", "hello"};
//   TimelineMessage a = TimelineMessage::Parts{"msg_2", {policy::TimelinePart::Text{"**hi**"}}};
//   if (const auto* p = a.get<TimelineMessage::Parts>()) use(p->parts);
//
// Two messages are equal when they are the same form with the same id and
// equal text or parts (tool states compare their JSON by value). Plain
// values; any thread.
#pragma once

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "timeline/policy/timeline_part.hpp"

namespace document {

using policy::ReasoningTime;
using policy::TimelinePart;
using policy::ToolPartState;

struct TimelineMessage {
  struct Plain {
    std::string id;
    std::string text;
    friend bool operator==(const Plain&, const Plain&) = default;
  };
  struct Parts {
    std::string id;
    std::vector<TimelinePart> parts;
    friend bool operator==(const Parts&, const Parts&) = default;
  };

  std::variant<Plain, Parts> value;

  TimelineMessage() = default;
  TimelineMessage(Plain m) : value(std::move(m)) {}
  TimelineMessage(Parts m) : value(std::move(m)) {}

  const std::string& id() const {
    return std::visit([](const auto& m) -> const std::string& { return m.id; }, value);
  }
  // A document message (made of parts).
  bool is_document() const { return std::holds_alternative<Parts>(value); }
  template <class T>
  const T* get() const {
    return std::get_if<T>(&value);
  }
  template <class T>
  T* get() {
    return std::get_if<T>(&value);
  }
  // True for a document message with any part other than text (such a
  // message can hold a selection barrier).
  bool has_non_text_part() const {
    const auto* p = get<Parts>();
    if (!p) return false;
    for (const auto& part : p->parts)
      if (!part.is<TimelinePart::Text>()) return true;
    return false;
  }

  friend bool operator==(const TimelineMessage&, const TimelineMessage&) = default;
};

// The plain text of a message as a whole: a plain message's text; for a
// document message the pieces of its parts in order (a text or reasoning
// part's text; a tool call's present content texts; nothing for other parts)
// joined by a blank line ("\n\n"). Find, the copy actions and the copy of
// whole selected messages use it. Never fails.
std::string content_text(const TimelineMessage& message);

}  // namespace document
