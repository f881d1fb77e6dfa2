/*
 * Tracks where each message sits in a list the caller owns, and what changed since the changes
 * were last taken. The list and the live parts are passed into each call, so they must be the ones
 * the index was built from. `set_live_parts` installs the parts of a streaming message and
 * `append_part_delta` then grows them in place. An id in `changed_ids_` with an entry in
 * `changed_parts_` has only had text appended; an id without one changed as a whole.
 */
#include "desktop/k7_timeline/message_store.hpp"

namespace k7_timeline {

std::optional<std::size_t> MessageStore::position_of(std::string_view id) const {
  const auto it = id_index_.find(id);
  if (it == id_index_.end()) return std::nullopt;
  return it->second;
}

void MessageStore::upsert_message(MessageList& messages, k7_engine::EngineMessage message) {
  // The whole message is replaced, so a record of appended text no longer describes the change.
  // The id stays in `changed_ids_`, which keeps later deltas from starting a new record.
  if (auto it = changed_parts_.find(std::string_view(message.id)); it != changed_parts_.end()) changed_parts_.erase(it);
  changed_ids_.insert(message.id);
  const auto it = id_index_.find(std::string_view(message.id));
  if (it != id_index_.end() && it->second < messages.size()) {
    messages[it->second] = std::move(message);
    return;
  }
  // The position is the size before the push, and the id is read before the message is moved from;
  // both depend on this order.
  id_index_[message.id] = messages.size();
  messages.push_back(std::move(message));
}

void MessageStore::remove_message(MessageList& messages, std::string_view id) {
  const auto it = id_index_.find(id);
  if (it == id_index_.end()) return;
  const std::size_t position = it->second;
  id_index_.erase(it);
  if (position < messages.size()) {
    messages.erase(messages.begin() + static_cast<std::ptrdiff_t>(position));
    // Messages behind the gap move down by one: removing position 1 of three changes the third's
    // entry from 2 to 1. An entry that does not point at the old place, as with a duplicate id, is
    // left alone.
    for (std::size_t i = position; i < messages.size(); ++i) {
      const auto moved = id_index_.find(std::string_view(messages[i].id));
      if (moved != id_index_.end() && moved->second == i + 1) moved->second = i;
    }
  }
  if (auto c = changed_ids_.find(id); c != changed_ids_.end()) changed_ids_.erase(c);
  if (auto c = changed_parts_.find(id); c != changed_parts_.end()) changed_parts_.erase(c);
  needs_rebuild_ = true;
}

void MessageStore::replace_all(MessageList& messages, LiveParts& live, MessageList next) {
  messages = std::move(next);
  live.clear();
  id_index_.clear();
  // With duplicate ids the last position wins.
  for (std::size_t i = 0; i < messages.size(); ++i) id_index_[messages[i].id] = i;
  changed_ids_.clear();
  changed_parts_.clear();
  live_ids_.clear();
  // The counter `revision_` is not reset, so the next bump still gives a number higher than any
  // before.
  revisions_.clear();
  needs_rebuild_ = true;
}

// One counter serves all messages: bumping a, b and a again from zero leaves a at 3 and b at 2.
void MessageStore::bump(std::string_view id) {
  ++revision_;
  if (auto it = revisions_.find(id); it != revisions_.end()) it->second = revision_;
  else revisions_.emplace(std::string(id), revision_);
}

// Makes all checks before the first write, so a false result leaves the parts, message and change
// records as they were. An offset must equal the present length: after "Hel", a delta at 3 is
// accepted, and the same one repeated is refused because the length has grown.
bool MessageStore::append_part_delta(MessageList& messages, LiveParts& live, std::string_view id,
                                     std::uint64_t part_index, DeltaKind kind, std::uint64_t text_offset,
                                     std::uint64_t part_offset, std::string_view delta) {
  const auto entry = live.find(id);
  if (entry == live.end()) return false;
  std::vector<k7_engine::AssistantPart>& parts = entry->second;
  if (part_index >= parts.size()) return false;
  k7_engine::AssistantPart& part = parts[static_cast<std::size_t>(part_index)];

  std::string* part_text = nullptr;
  k7_engine::EngineMessage* message = nullptr;
  std::optional<std::string_view> tool_input;
  switch (kind) {
    case DeltaKind::Text: {
      auto* text = std::get_if<k7_engine::TextPart>(&part);
      if (!text) return false;
      if (id_index_.empty()) return false;
      const auto at = id_index_.find(id);
      if (at == id_index_.end() || at->second >= messages.size()) return false;
      message = &messages[at->second];
      // `text_offset` counts in the message's whole text and `part_offset` in this part alone, for
      // example 7 and 2. Both texts grow by the same delta below.
      if (message->id != id || message->text.size() != text_offset) return false;
      part_text = &text->text;
      break;
    }
    case DeltaKind::Reasoning: {
      auto* reasoning = std::get_if<k7_engine::ReasoningPart>(&part);
      if (!reasoning || reasoning->finished) return false;
      part_text = &reasoning->text;
      break;
    }
    case DeltaKind::ToolInput: {
      auto* tool = std::get_if<k7_engine::ToolPart>(&part);
      if (!tool || tool->call.empty()) return false;
      const k7_engine::ToolCallState& state = tool->call->state;
      if (state.status != k7_engine::ToolCallStatus::streaming) return false;
      tool_input = state.input.as_string();
      if (!tool_input) return false;
      break;
    }
  }
  const std::uint64_t current = part_text ? part_text->size() : tool_input->size();
  if (current != part_offset) return false;

  if (part_text) {
    part_text->append(delta);
    if (message) message->text.append(delta);
  } else {
    auto& call = *std::get<k7_engine::ToolPart>(part).call;
    // Copied first, because `tool_input` is a view of the input that is about to be replaced.
    std::string grown(*tool_input);
    grown.append(delta);
    call.state.input = k7_json::JsonValue::of_string(grown);
  }
  bump(id);
  const bool fresh = changed_ids_.emplace(std::string(id)).second;
  // Tool input is not tracked as appended text, so the message counts as changed as a whole.
  if (kind == DeltaKind::ToolInput) {
    if (auto c = changed_parts_.find(id); c != changed_parts_.end()) changed_parts_.erase(c);
    return true;
  }
  // Only the first change since the last take starts a record. An id already listed without one is
  // pending as a whole change and stays so.
  if (fresh) changed_parts_[std::string(id)] = PartChanges{};
  if (auto c = changed_parts_.find(id); c != changed_parts_.end()) {
    PartChanges& changes = c->second;
    bool listed = false;
    for (const auto& [index, base] : changes.parts) listed = listed || index == part_index;
    // Keeps the offset of the first delta only: deltas at 3 and 5 leave 3, from where all the new
    // text can be read.
    if (!listed) changes.parts.emplace_back(part_index, part_offset);
    if (kind == DeltaKind::Text && !changes.text_base) changes.text_base = text_offset;
  }
  return true;
}

void MessageStore::set_live_parts(LiveParts& live, std::string_view id, std::vector<k7_engine::AssistantPart> parts) {
  bool any_other = false;
  for (const auto& p : parts) any_other = any_other || !std::holds_alternative<k7_engine::TextPart>(p);
  // `live_ids_` holds just the messages with some part other than text. This is settled before
  // `parts` is moved away below.
  if (any_other) live_ids_.emplace(std::string(id));
  else if (auto it = live_ids_.find(id); it != live_ids_.end()) live_ids_.erase(it);
  bump(id);
  if (auto c = changed_parts_.find(id); c != changed_parts_.end()) changed_parts_.erase(c);
  changed_ids_.emplace(std::string(id));
  if (auto it = live.find(id); it != live.end()) it->second = std::move(parts);
  else live.emplace(std::string(id), std::move(parts));
}

std::uint64_t MessageStore::revision_of(std::string_view id) const {
  const auto it = revisions_.find(id);
  return it == revisions_.end() ? 0 : it->second;
}

// Also clears the ids and the rebuild flag, so read those first if they are needed.
IdMap<PartChanges> MessageStore::take_changes() {
  IdMap<PartChanges> out = take_changed_parts();
  changed_ids_.clear();
  needs_rebuild_ = false;
  return out;
}

// Leaves `changed_ids_` filled; until the ids are taken too, further deltas to those messages
// count as whole changes.
IdMap<PartChanges> MessageStore::take_changed_parts() {
  IdMap<PartChanges> out = std::move(changed_parts_);
  changed_parts_ = {};
  return out;
}

IdSet MessageStore::take_changed_ids() {
  IdSet out = std::move(changed_ids_);
  // A moved-from set has no guaranteed content, so it is emptied explicitly.
  changed_ids_ = {};
  return out;
}

}  // namespace k7_timeline
