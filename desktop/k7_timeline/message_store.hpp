// MessageStore: the indexes and change marks kept beside the opened
// session's message list and its live-parts map. The application owns the
// two containers and changes them only through the operations here; the
// timeline view's sync reads and clears the change marks once per frame.
//
//   MessageStore store;
//   MessageList messages;
//   LiveParts live;
//   store.replace_all(messages, live, std::move(history));
//   store.set_live_parts(live, "msg_2", parts);
//   if (!store.append_part_delta(messages, live, "msg_2", 0, DeltaKind::Text, 10, 10, "more"))
//     ask_for_the_whole_message_again();
//
// Lookups by id go through `id_index` (no scan); a delta grows the strings in
// place. A delta that does not fit is refused with false and changes
// nothing. UI thread only.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "client/k7_engine/assistant_part.hpp"
#include "client/k7_engine/engine_types.hpp"
#include "client/k7_engine/message.hpp"

namespace k7_timeline {

using MessageList = std::vector<k7_engine::EngineMessage>;
// Message id -> its live parts while it streams; ordered byte by byte.
using LiveParts = std::map<std::string, std::vector<k7_engine::AssistantPart>, std::less<>>;
using DeltaKind = k7_engine::DeltaTarget::Kind;

// What changed in a message that so far only received text or reasoning
// deltas since the last sync.
struct PartChanges {
  // Length in bytes of the message's own text before its first text delta.
  std::optional<std::uint64_t> text_base;
  // (part index, length of the part's text before its first delta), one per
  // part, in the order the parts were first touched.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> parts;
  friend bool operator==(const PartChanges&, const PartChanges&) = default;
};

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
template <class V>
using IdMap = std::unordered_map<std::string, V, StringHash, std::equal_to<>>;
using IdSet = std::unordered_set<std::string, StringHash, std::equal_to<>>;

class MessageStore {
 public:
  // Replaces the message with the same id in place, or appends it; marks it
  // wholly changed. The revision counter is not touched.
  void upsert_message(MessageList& messages, k7_engine::EngineMessage message);
  // Removes the message with `id` (the later ones move forward) and asks for
  // a rebuild. An id that is not indexed changes nothing. Revisions, live ids
  // and live parts keep their entries.
  void remove_message(MessageList& messages, std::string_view id);
  // Replaces the whole list, empties the live parts and every mark, rebuilds
  // the index (of repeated ids the later position wins) and asks for a
  // rebuild. `revision()` keeps its value.
  void replace_all(MessageList& messages, LiveParts& live, MessageList next);
  // Appends `delta` to part `part_index` of message `id` when the message has
  // live parts, the part exists and is of `kind`, it still takes text (text:
  // the message is indexed and its own text is `text_offset` bytes long;
  // reasoning: not finished; tool input: status streaming and the input is
  // still a JSON string) and its text is `part_offset` bytes long. A text
  // delta extends the message's own text too. False changes nothing.
  bool append_part_delta(MessageList& messages, LiveParts& live, std::string_view id, std::uint64_t part_index,
                         DeltaKind kind, std::uint64_t text_offset, std::uint64_t part_offset,
                         std::string_view delta);
  // Records the message's live parts (replacing the old list), bumps its
  // revision and marks it wholly changed.
  void set_live_parts(LiveParts& live, std::string_view id, std::vector<k7_engine::AssistantPart> parts);
  // The revision of the message's latest delta or live-parts change; 0 when
  // none is recorded.
  std::uint64_t revision_of(std::string_view id) const;

  // --- for the timeline sync and tests ---
  const IdMap<std::size_t>& id_index() const { return id_index_; }
  const IdSet& changed_ids() const { return changed_ids_; }
  const IdMap<PartChanges>& changed_parts() const { return changed_parts_; }
  const IdSet& live_ids() const { return live_ids_; }
  std::uint64_t revision() const { return revision_; }
  bool needs_rebuild() const { return needs_rebuild_; }
  // The sync's hand-over: takes the part changes (leaving none), empties the
  // changed ids and clears the rebuild request.
  IdMap<PartChanges> take_changes();
  // The same in the sync's steps: the part changes (leaving an empty map),
  // the changed ids (leaving none), and the rebuild request cleared.
  IdMap<PartChanges> take_changed_parts();
  IdSet take_changed_ids();
  void clear_rebuild_request() { needs_rebuild_ = false; }
  // The position of `id` in the list, when indexed.
  std::optional<std::size_t> position_of(std::string_view id) const;

 private:
  void bump(std::string_view id);

  IdMap<std::size_t> id_index_;
  IdSet changed_ids_;
  IdMap<PartChanges> changed_parts_;
  IdSet live_ids_;
  IdMap<std::uint64_t> revisions_;
  std::uint64_t revision_ = 0;
  bool needs_rebuild_ = false;
};

}  // namespace k7_timeline
