// Small builders for the timeline view's tests: engine messages, live parts,
// and one session's containers with its store.
#pragma once

#include <string>
#include <vector>

#include "desktop/k7_timeline/message_store.hpp"
#include "desktop/k7_timeline/timeline_view.hpp"

namespace k7_timeline::testing_support {

using k7_engine::AssistantPart;
using k7_engine::EngineMessage;
using k7_engine::MessageType;

inline EngineMessage msg(std::string id, MessageType type, std::string text,
                         std::vector<std::string> attachments = {}) {
  EngineMessage m;
  m.id = std::move(id);
  m.type = type;
  m.text = std::move(text);
  m.attachment_names = std::move(attachments);
  return m;
}
inline EngineMessage user(std::string id, std::string text, std::vector<std::string> attachments = {}) {
  return msg(std::move(id), MessageType::user, std::move(text), std::move(attachments));
}
inline EngineMessage assistant(std::string id, std::string text) {
  return msg(std::move(id), MessageType::assistant, std::move(text));
}

inline AssistantPart tool_part(std::string name, k7_engine::ToolCallStatus status, k7_json::JsonValue input) {
  k7_engine::ToolCall call;
  call.id = "call_" + name;
  call.name = std::move(name);
  call.state.status = status;
  call.state.input = std::move(input);
  return k7_engine::ToolPart{k7_engine::Boxed<k7_engine::ToolCall>(std::move(call))};
}

// One session's messages, live parts and store, driven as the application
// core drives them.
struct Session {
  std::string id;
  MessageStore store;
  MessageList messages;
  LiveParts live;

  explicit Session(std::string session_id, MessageList list = {}) : id(std::move(session_id)) {
    store.replace_all(messages, live, std::move(list));
  }
  void sync(TimelineView& view, bool pass_live = true) { view.sync(id, messages, pass_live ? &live : nullptr, store); }
  // Streams `text` into text part `part` of `message_id` (whose live parts
  // must hold it).
  bool stream(std::string_view message_id, std::size_t part, std::string_view text) {
    const auto at = store.position_of(message_id);
    const auto& parts = live.at(std::string(message_id));
    const auto& t = std::get<k7_engine::TextPart>(parts.at(part)).text;
    return store.append_part_delta(messages, live, message_id, part, DeltaKind::Text,
                                   at ? messages[*at].text.size() : 0, t.size(), text);
  }
};

// The text of part `part` of the shown message `id` (plain: its text).
inline std::string shown_text(const TimelineView& view, std::string_view id, std::size_t part = 0) {
  const auto row = view.timeline.message_index(id);
  if (!row) return "<missing>";
  const auto& m = view.timeline.messages[*row];
  if (const auto* plain = m.get<document::TimelineMessage::Plain>()) return plain->text;
  const auto& parts = m.get<document::TimelineMessage::Parts>()->parts;
  if (part >= parts.size()) return "<no part>";
  if (const auto* t = parts[part].get<policy::TimelinePart::Text>()) return t->text;
  if (const auto* r = parts[part].get<policy::TimelinePart::Reasoning>()) return r->text;
  return "<tool>";
}

}  // namespace k7_timeline::testing_support
