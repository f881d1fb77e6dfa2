// FeedProjection: the worker's picture of the opened session, kept current
// by the event feed and replaced whole by a resnapshot. Owned by the worker
// thread; no lock.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "client/k7_engine/assistant_part.hpp"
#include "client/k7_engine/attachment.hpp"
#include "client/k7_engine/engine_types.hpp"
#include "client/k7_engine/message.hpp"
#include "client/k7_json/keyed.hpp"

namespace k7_engine {

// (message id, ordinal of a text or reasoning part among its kind)
using PartKey = std::pair<std::string, std::uint64_t>;
// (message id, tool call id)
using ToolKey = std::pair<std::string, std::string>;

struct FeedProjection {
  // The opened session: events of other sessions are ignored, and nothing
  // of the projection is published while none is open.
  std::optional<std::string> opened_session;
  // One assistant message whose refetch waits for the end of a tool burst.
  std::optional<std::string> pending_refresh;
  // The message a running compaction produces.
  std::optional<std::string> compaction_message;
  // The opened session's settings as last published.
  std::optional<SessionSettingsValue> session_settings;
  // Queued prompts of the opened session, arrival order, ids unique.
  std::vector<InboxItem> inbox;
  // Per message id, the version last sent in a FeedItem.
  std::map<std::string, EngineMessage, k7_json::ByteOrder> published_messages;
  // Per assistant message, the text of each text part by ordinal.
  std::map<std::string, std::map<std::uint64_t, std::string>, k7_json::ByteOrder> text_parts;
  // Per assistant message, its parts in display order.
  std::map<std::string, std::vector<AssistantPart>, k7_json::ByteOrder> message_parts;
  std::set<PartKey> ended_texts;      // final text known
  std::set<PartKey> streaming_texts;  // started or extended, not ended
  std::set<PartKey> ended_reasoning;  // final text known
  std::set<ToolKey> complete_tool_inputs;
  std::set<std::string, k7_json::ByteOrder> completed_messages;
};

}  // namespace k7_engine
