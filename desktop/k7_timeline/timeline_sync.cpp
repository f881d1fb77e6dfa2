// The per-frame sync of the shown timeline with the message store: the
// choice between a full rebuild and merging only the changed messages, the
// rebuild (reusing the shown or a cached timeline), and the two merges.
//
// Every mismatch on an incremental path falls back to a safer one: a
// streamed merge that cannot prove the new text extends what is shown merges
// the whole message; changed positions that do not line up with the shown
// rows rebuild; a rebuild whose ids do not line up rebuilds the timeline in
// place, keeping its scroll state and find query.
#include <algorithm>

#include "client/k7_json/json.hpp"
#include "desktop/k7_timeline/timeline_messages.hpp"
#include "desktop/k7_timeline/timeline_view.hpp"

namespace k7_timeline {

namespace {

using document::TimelineMessage;
using k7_engine::AssistantPart;
using k7_engine::EngineMessage;
using policy::TimelinePart;
using PartList = std::vector<AssistantPart>;

// Null both when the session has no live parts and when this message has none; the conversion then
// uses the message's own text. The pointer leads into the map and holds only while the map is
// unchanged.
const PartList* live_parts_of(const LiveParts* live, std::string_view id) {
  if (!live) return nullptr;
  const auto it = live->find(id);
  return it == live->end() ? nullptr : &it->second;
}

std::string_view type_name(const EngineMessage& m) { return k7_engine::message_type_name(m.type); }

// Missing timing counts as completed, matching how finished reasoning is converted.
bool reasoning_completed(const TimelinePart::Reasoning& r) { return !r.timing || !r.timing->running(); }

// Whether the shown part already says what the live part says (the quick
// test, without converting the live part).
bool same_part(const TimelinePart& shown, const AssistantPart& live) {
  if (const auto* text = std::get_if<k7_engine::TextPart>(&live)) {
    const auto* s = shown.get<TimelinePart::Text>();
    return s && s->text == text->text;
  }
  if (const auto* reasoning = std::get_if<k7_engine::ReasoningPart>(&live)) {
    const auto* s = shown.get<TimelinePart::Reasoning>();
    return s && s->text == reasoning->text && reasoning_completed(*s) == reasoning->finished;
  }
  const auto& tool = std::get<k7_engine::ToolPart>(live);
  const auto* s = shown.get<TimelinePart::Tool>();
  if (!s || tool.call.empty()) return false;
  const k7_engine::ToolCall& call = *tool.call;
  // Cheap fields come before the JSON comparisons, and the content sizes must agree before the
  // loop below indexes both lists. The shown output string needs no test of its own, since it is
  // derived from the metadata compared here.
  if (s->call_id != call.id || s->name != call.name ||
      s->state.status != k7_engine::tool_call_status_name(call.state.status) || s->state.error != call.state.error ||
      !k7_json::equal_by_value(s->state.input, call.state.input) ||
      !k7_json::equal_by_value(s->state.metadata, call.state.metadata) ||
      s->state.content.size() != call.state.content.size()) {
    return false;
  }
  for (std::size_t k = 0; k < call.state.content.size(); ++k) {
    if (s->state.content[k] != tool_content_text(call.state.content[k])) return false;
  }
  return true;
}

// The text of a text or reasoning part, or null.
std::string* streamed_text(TimelinePart& part) {
  if (auto* t = part.get<TimelinePart::Text>()) return &t->text;
  if (auto* r = part.get<TimelinePart::Reasoning>()) return &r->text;
  return nullptr;
}

// In UTF-8 a continuation byte has the top bits 10. For "é", bytes C3 A9, offsets 0 and 2 are
// boundaries and 1 is not; an offset past the end is refused.
bool on_char_boundary(std::string_view text, std::size_t at) {
  return at <= text.size() && (at == text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80);
}

}  // namespace

// ===========================================================================
// [SECTION] side maps

void TimelineView::fill_side_maps(const MessageList& messages) {
  // Starting from empty maps drops the ids that are no longer in the list. If an id occurs twice,
  // the later message wins, and one without sources removes those of the earlier.
  message_types = {};
  instruction_sources = {};
  created_times = {};
  for (const EngineMessage& m : messages) {
    message_types.insert_or_assign(m.id, std::string(type_name(m)));
    if (m.instruction_sources) instruction_sources.insert_or_assign(m.id, *m.instruction_sources);
    else if (auto it = instruction_sources.find(std::string_view(m.id)); it != instruction_sources.end())
      instruction_sources.erase(it);
    created_times.insert_or_assign(m.id, m.created);
  }
}

// ===========================================================================
// [SECTION] sync

void TimelineView::sync(std::string_view session_id, const MessageList& messages, const LiveParts* live,
                        MessageStore& store) {
  // Taken on every call, even when a rebuild ignores them, so that recorded offsets aren't applied
  // later to text that has moved on.
  const IdMap<PartChanges> changed_parts = store.take_changed_parts();
  // Live parts appearing or going away as a whole also forces a rebuild, because they decide how
  // each document message is converted.
  if (store.needs_rebuild() || !shown_session || *shown_session != session_id ||
      (live != nullptr) != live_parts_used) {
    // The rebuild reads every message, so the pending request and the changed ids are dropped
    // first; left in place, they would cause the same work on the next sync.
    store.clear_rebuild_request();
    store.take_changed_ids();
    rebuild(session_id, messages, live);
    return;
  }
  if (store.changed_ids().empty()) return;

  std::vector<std::size_t> positions;
  for (const std::string& id : store.take_changed_ids()) {
    if (auto at = store.position_of(id)) positions.push_back(*at);
  }
  // Ascending order matters for new messages, which are merged one by one and have to join the end
  // of the timeline in the store's order. Duplicates would also spoil the count of new ones below.
  std::stable_sort(positions.begin(), positions.end());
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());

  const std::size_t shown = timeline.messages.size(), total = messages.size();
  // Merging is enough only if each changed old row still has its id and every message past the
  // shown end is among the changed ones. With 10 shown and 12 in total, positions 9, 10 and 11
  // give two new ones and merge; position 11 alone gives one, so the list is rebuilt.
  bool lines_up = total >= shown;
  std::size_t new_ones = 0;
  for (std::size_t p : positions) {
    if (p >= total) {
      lines_up = false;
      break;
    }
    if (p >= shown) ++new_ones;
    else if (timeline.messages[p].id() != messages[p].id) lines_up = false;
  }
  if (!lines_up || new_ones != total - shown) {
    rebuild(session_id, messages, live);
    return;
  }
  if (merge_changed(positions, messages, changed_parts, live)) update_find_matches();
}

// ===========================================================================
// [SECTION] rebuild

void TimelineView::rebuild(std::string_view session_id, const MessageList& messages, const LiveParts* live) {
  // Comes first, because the code below may swap the shown timeline or compare its text with the
  // store, and text still waiting to be revealed belongs to the timeline as it stands.
  flush_reveal();
  if (!shown_session || *shown_session != session_id) {
    // A cached timeline may lag behind the store. It isn't refreshed here but falls through to the
    // checks and merges below, which bring it up to date; a newly built one passes them too and
    // normally finds nothing to change.
    if (!restore_cached(session_id)) {
      std::vector<TimelineMessage> rows;
      rows.reserve(messages.size());
      for (const EngineMessage& m : messages) rows.push_back(timeline_message_from(m, live_parts_of(live, m.id)));
      CachedTimeline entry{document::Timeline(std::move(rows)), {}, std::string(session_id), {}, {}, {}};
      // Following the latest message is the default for a session with no remembered scroll state;
      // a remembered one overrides it.
      entry.timeline.follow_latest();
      if (const SessionScroll* memory = remembered(session_id)) {
        entry.timeline.scroll_to_end(memory->offset, memory->follow_bottom);
        std::optional<document::ScrollAnchor> anchor;
        if (memory->anchor) anchor = document::ScrollAnchor{memory->anchor->first, memory->anchor->second};
        entry.timeline.restore_scroll_anchor(std::move(anchor));
      }
      detail::count_timeline_built();
      install_shown(std::move(entry));
      fill_side_maps(messages);
    }
  }
  live_parts_used = live != nullptr;

  const std::size_t shown = timeline.messages.size(), total = messages.size();
  // Needs from + shown to be at most total, or it would read past the messages. Both uses test the
  // sizes first and rely on short-circuiting.
  const auto ids_match = [&](std::size_t from) {
    for (std::size_t i = 0; i < shown; ++i)
      if (timeline.messages[i].id() != messages[from + i].id) return false;
    return true;
  };
  bool changed = false;
  // With c, d shown and a, b, c, d in the store, the shown ids match from offset 2, so a and b
  // become the page. An empty timeline would match trivially; it is excluded here and filled by
  // the merge loop instead.
  if (shown > 0 && shown < total && ids_match(total - shown)) {
    // The store gained an older page in front of what is shown.
    std::vector<TimelineMessage> page;
    page.reserve(total - shown);
    for (std::size_t i = 0; i < total - shown; ++i) {
      const EngineMessage& m = messages[i];
      page.push_back(timeline_message_from(m, live_parts_of(live, m.id)));
      // Recorded now so that the merge loop below finds a known type and leaves these rows alone.
      // Their instruction sources are set by that loop.
      message_types.insert_or_assign(m.id, std::string(type_name(m)));
      created_times.insert_or_assign(m.id, m.created);
    }
    timeline.prepend_messages(std::move(page));
    changed = true;
  } else if (shown > total || !ids_match(0)) {
    // The ids no longer line up: a new timeline in place, same scroll and
    // find query.
    detail::count_timeline_built();
    // The scroll state must be read before the timeline is replaced, and is put back only once the
    // new one is in place.
    const float offset = timeline.scroll_offset;
    const bool follow = timeline.follow_bottom;
    std::optional<document::ScrollAnchor> anchor = timeline.scroll_anchor();
    std::vector<TimelineMessage> rows;
    rows.reserve(total);
    for (const EngineMessage& m : messages) rows.push_back(timeline_message_from(m, live_parts_of(live, m.id)));
    document::Timeline next(std::move(rows));
    next.document_options = timeline.document_options;
    next.column_width = timeline.column_width;
    next.plain_as_bubble = timeline.plain_as_bubble;
    timeline = std::move(next);
    timeline.scroll_to_end(offset, follow);
    timeline.restore_scroll_anchor(std::move(anchor));
    fill_side_maps(messages);
    // The cached search texts belong to the old rows. Nothing is left to merge after this, as each
    // row was just converted from the current messages, hence the return.
    find.search_cache = {};
    update_find_matches();
    return;
  }
  // Also adds messages past the shown end. The merge call stands before "|| changed" on purpose:
  // the other way round, the first change would keep the remaining messages from being merged.
  // Passing false for the reveal shows the full text at once.
  for (std::size_t i = 0; i < total; ++i) {
    changed = merge_message(i, messages[i], live_parts_of(live, messages[i].id), false) || changed;
  }
  if (changed) update_find_matches();
}

// ===========================================================================
// [SECTION] merges

bool TimelineView::merge_changed(const std::vector<std::size_t>& positions, const MessageList& messages,
                                 const IdMap<PartChanges>& changed_parts, const LiveParts* live) {
  bool changed = false;
  for (std::size_t i : positions) {
    const EngineMessage& m = messages[i];
    const PartList* parts = live_parts_of(live, m.id);
    if (const auto it = changed_parts.find(std::string_view(m.id)); it != changed_parts.end()) {
      // False means the streamed merge couldn't finish, possibly after some parts were already
      // extended. The whole-message merge below then starts from the source text, so it doesn't
      // depend on how far this got.
      if (merge_streamed_parts(i, m, parts, it->second)) {
        changed = true;
        continue;
      }
    }
    changed = merge_message(i, m, parts, reveal_enabled) || changed;
  }
  return changed;
}

bool TimelineView::merge_message(std::size_t position, const EngineMessage& message, const PartList* live_parts,
                                 bool reveal) {
  // The side maps are updated before the test for unchanged content, so a new creation time or new
  // sources are kept even when the row itself stays and false is returned.
  created_times.insert_or_assign(message.id, message.created);
  if (message.instruction_sources) instruction_sources.insert_or_assign(message.id, *message.instruction_sources);
  else if (auto it = instruction_sources.find(std::string_view(message.id)); it != instruction_sources.end())
    instruction_sources.erase(it);

  const auto known = message_types.find(std::string_view(message.id));
  const bool same_type = known != message_types.end() && known->second == type_name(message);
  // Null for a message past the shown end, which is then always converted and added.
  const TimelineMessage* shown = position < timeline.messages.size() ? &timeline.messages[position] : nullptr;
  const bool is_user = message.type == k7_engine::MessageType::user;

  if (same_type && shown) {
    if (const auto* plain = shown->get<TimelineMessage::Plain>(); plain && is_user) {
      // Compared with the text the message is shown with, so attachments
      // that arrive later still show.
      if (plain->text == user_message_text(message)) return false;
    } else if (const auto* doc = shown->get<TimelineMessage::Parts>(); doc && !is_user) {
      // While text is waiting to be revealed, the shown part is shorter than its source, so such a
      // message doesn't count as unchanged here.
      bool unchanged;
      if (live_parts) {
        unchanged = doc->parts.size() == live_parts->size();
        for (std::size_t k = 0; unchanged && k < live_parts->size(); ++k)
          unchanged = same_part(doc->parts[k], (*live_parts)[k]);
      } else {
        const auto* text = doc->parts.size() == 1 ? doc->parts[0].get<TimelinePart::Text>() : nullptr;
        unchanged = text && text->text == message.text;
      }
      if (unchanged) return false;
    }
  }

  TimelineMessage next = timeline_message_from(message, live_parts);
  if (reveal) {
    // The new conversion already holds the complete text, and what is still to be revealed is cut
    // from it again below. Older chunks left in the queue would add the same text twice.
    drop_chunks_of(message.id);
    const auto* old_doc = shown ? shown->get<TimelineMessage::Parts>() : nullptr;
    auto* new_doc = next.get<TimelineMessage::Parts>();
    if (old_doc && new_doc) {
      const std::size_t common = std::min(old_doc->parts.size(), new_doc->parts.size());
      for (std::size_t k = 0; k < common; ++k) {
        const auto* was = old_doc->parts[k].get<TimelinePart::Text>();
        auto* now = new_doc->parts[k].get<TimelinePart::Text>();
        // Only text that grows at its end is revealed gradually. With "Hel" shown and "Hello"
        // arriving, "lo" is queued and the row keeps "Hel"; text that was shortened or rewritten
        // is shown in full at once.
        if (!was || !now || was->text.size() >= now->text.size() || !now->text.starts_with(was->text)) continue;
        queue_reveal(message.id, k, now->text.substr(was->text.size()));
        now->text.resize(was->text.size());
      }
    }
    // After the cut the row can equal the shown one, with only the queue changed. Nothing visible
    // differs yet, so the row is kept and no new find pass is asked for.
    if (same_type && shown && *shown == next) return false;
  }
  timeline.replace_message(std::move(next));
  message_types.insert_or_assign(message.id, std::string(type_name(message)));
  // The row's text may have changed anywhere, so its cached search text can't be extended and is
  // dropped.
  forget_search_text(message.id);
  return true;
}

bool TimelineView::merge_streamed_parts(std::size_t position, const EngineMessage& message,
                                        const PartList* live_parts, const PartChanges& changes) {
  // User messages are plain rows without parts, so they are left to the whole-message merge, as
  // are messages whose type is new or has changed.
  if (message.type == k7_engine::MessageType::user) return false;
  const auto known = message_types.find(std::string_view(message.id));
  if (known == message_types.end() || known->second != type_name(message)) return false;

  // A part's full text now and its length in bytes before the new text came. The view points into
  // the live parts or the message, which must stay unchanged during this call.
  struct Candidate {
    std::string_view text;
    std::size_t part;
    std::uint64_t base;
  };
  std::vector<Candidate> candidates;
  if (live_parts) {
    for (const auto& [index, base] : changes.parts) {
      if (index >= live_parts->size()) return false;
      const AssistantPart& part = (*live_parts)[static_cast<std::size_t>(index)];
      if (const auto* t = std::get_if<k7_engine::TextPart>(&part)) {
        candidates.push_back({t->text, static_cast<std::size_t>(index), base});
      } else if (const auto* r = std::get_if<k7_engine::ReasoningPart>(&part)) {
        candidates.push_back({r->text, static_cast<std::size_t>(index), base});
      } else {
        // Tool parts don't grow by appended text, so a change to one needs the whole message
        // merged.
        return false;
      }
    }
  } else if (changes.text_base) {
    candidates.push_back({message.text, 0, *changes.text_base});
  }

  for (const Candidate& c : candidates) {
    if (position >= timeline.messages.size()) return false;
    auto* doc = timeline.messages[position].get<TimelineMessage::Parts>();
    if (!doc || c.part >= doc->parts.size()) return false;
    TimelinePart& shown_part = doc->parts[c.part];
    const std::string* shown_text = streamed_text(shown_part);
    if (!shown_text) return false;
    // What the user will have seen is the shown text plus what is queued for it, and the new text
    // must start exactly there. With 10 bytes shown and 4 queued, only a base of 14 is accepted; a
    // smaller one would repeat text and a larger one would leave a hole. The boundary test keeps a
    // UTF-8 character from being split.
    const RevealChunk* queued_chunk = chunk_of(message.id, c.part);
    const std::uint64_t queued = queued_chunk ? queued_chunk->text.size() : 0;
    if (!on_char_boundary(c.text, c.base) || c.base != shown_text->size() + queued) return false;
    if (c.base == c.text.size()) continue;
    const std::string_view fresh = c.text.substr(c.base);
    // Only text parts are revealed gradually; reasoning is appended directly even with the reveal
    // on.
    if (shown_part.is<TimelinePart::Text>() && reveal_enabled) {
      queue_reveal(message.id, c.part, std::string(fresh));
    } else if (!timeline.append_part_delta(message.id, c.part, fresh)) {
      // The append was refused, so the cached search text can no longer be relied on; the caller
      // merges the whole message instead.
      forget_search_text(message.id);
      return false;
    } else {
      // The search text grows along with the shown text, so it needn't be dropped and built again
      // for each streamed piece.
      extend_search_text(position, c.part, fresh);
    }
  }
  return true;
}

}  // namespace k7_timeline
