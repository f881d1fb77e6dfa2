// How the engine's messages become timeline messages.
//
//   document::TimelineMessage row = timeline_message_from(message, live_parts_or_null);
//   policy::TimelinePart part = timeline_part_from(assistant_part);
//
// - A user message is a plain message: its text; with attachments, the text,
//   a blank line and "Attached: " with the names joined by ", " (the line
//   alone when the text is blank).
// - Any other message is a document message: its live parts converted one
//   by one, or, without live parts, one text part holding its text.
// - A tool part keeps its status as text, each content item as its "text"
//   string or else its compact JSON, the metadata's "output" string, the
//   error, and the input and metadata values.
//
// Pure functions; any thread.
#pragma once

#include <string>
#include <vector>

#include "client/k7_engine/assistant_part.hpp"
#include "client/k7_engine/message.hpp"
#include "timeline/document/timeline_message.hpp"

namespace k7_timeline {

document::TimelineMessage timeline_message_from(const k7_engine::EngineMessage& message,
                                                const std::vector<k7_engine::AssistantPart>* live_parts);
policy::TimelinePart timeline_part_from(const k7_engine::AssistantPart& part);

// The text a user message is shown with (see above).
std::string user_message_text(const k7_engine::EngineMessage& message);
// A tool result's content item as the timeline keeps it: its "text" when
// that is a string, else the item as compact JSON.
std::string tool_content_text(const k7_json::JsonValue& item);

}  // namespace k7_timeline
