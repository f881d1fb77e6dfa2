/*
 * Converts engine messages and their live parts into the rows the timeline draws. The message type
 * picks the row's shape, and a document message passes its live parts one by one through the part
 * conversion, which turns tool content into text. The sync code calls the same text helpers to
 * compare a shown row with its source, so a helper and the conversion must keep giving equal text
 * for equal input, or unchanged rows would be replaced.
 */
#include "desktop/k7_timeline/timeline_messages.hpp"

#include "client/k7_json/unicode.hpp"

namespace k7_timeline {

std::string user_message_text(const k7_engine::EngineMessage& message) {
  if (message.attachment_names.empty()) return message.text;
  std::string line = "Attached: ";
  for (std::size_t i = 0; i < message.attachment_names.size(); ++i) {
    if (i > 0) line += ", ";
    line += message.attachment_names[i];
  }
  // Trimming only decides the case; the returned text keeps its own surrounding white space.
  if (k7_json::trim_white_space(message.text).empty()) return line;
  return message.text + "\n\n" + line;
}

std::string tool_content_text(const k7_json::JsonValue& item) {
  const k7_json::JsonRef ref = item;
  if (ref.is_object()) {
    if (const auto text = ref.find("text")) {
      if (const auto s = text->as_string()) return std::string(*s);
    }
  }
  std::string out;
  k7_json::write_json(out, ref);
  return out;
}

policy::TimelinePart timeline_part_from(const k7_engine::AssistantPart& part) {
  if (const auto* text = std::get_if<k7_engine::TextPart>(&part)) return policy::TimelinePart::Text{text->text};
  if (const auto* reasoning = std::get_if<k7_engine::ReasoningPart>(&part)) {
    policy::TimelinePart::Reasoning out;
    // A timing without an end marks reasoning as still running; finished reasoning carries no
    // timing, which the sync reads as completed.
    if (!reasoning->finished) out.timing = policy::ReasoningTime{0, std::nullopt};
    out.text = reasoning->text;
    return out;
  }
  const auto& tool = std::get<k7_engine::ToolPart>(part);
  // The sync's quick comparison never matches an empty call, so a message holding one is converted
  // again on each merge.
  if (tool.call.empty()) return policy::TimelinePart::Unsupported{};
  const k7_engine::ToolCall& call = *tool.call;
  policy::ToolPartState state;
  state.status = std::string(k7_engine::tool_call_status_name(call.state.status));
  state.content.reserve(call.state.content.size());
  for (const auto& item : call.state.content) state.content.emplace_back(tool_content_text(item));
  const k7_json::JsonRef metadata = call.state.metadata;
  if (metadata.is_object()) {
    if (const auto output = metadata.find("output")) {
      if (const auto s = output->as_string()) state.output = std::string(*s);
    }
  }
  state.error = call.state.error;
  state.input = call.state.input;
  state.metadata = call.state.metadata;
  return policy::TimelinePart::Tool{call.id, call.name, std::move(state)};
}

document::TimelineMessage timeline_message_from(const k7_engine::EngineMessage& message,
                                                const std::vector<k7_engine::AssistantPart>* live_parts) {
  if (message.type == k7_engine::MessageType::user) {
    return document::TimelineMessage::Plain{message.id, user_message_text(message)};
  }
  document::TimelineMessage::Parts out{message.id, {}};
  // An empty list is not the same as null: it gives a message with no parts, while null falls back
  // to the message's own text.
  if (live_parts) {
    out.parts.reserve(live_parts->size());
    for (const auto& part : *live_parts) out.parts.push_back(timeline_part_from(part));
  } else {
    out.parts.emplace_back(policy::TimelinePart::Text{message.text});
  }
  return out;
}

}  // namespace k7_timeline
