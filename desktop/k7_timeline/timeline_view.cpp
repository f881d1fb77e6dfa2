// [SECTION] counters, sessions and the cache, scroll memory, find, turn ends.
#include "desktop/k7_timeline/timeline_view.hpp"

#include <algorithm>
#include <cmath>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "client/k7_json/json.hpp"
#include "client/k7_json/unicode.hpp"

namespace k7_timeline {

namespace {

// Keeps one session's timeline on display and lets the user leave it and come back without losing
// place. Showing a session swaps its state in, pushes the outgoing state to a small cache and
// records its scroll, so a session's scroll is looked up in the shown timeline first, then the
// cache, then the scroll memory. Find works on a lowercased text per message, built when first
// needed and then extended or dropped as the message changes. The last function is separate from
// the view and picks the messages that close a turn.
std::atomic<std::uint64_t> g_timelines_built{0};
std::atomic<std::uint64_t> g_views_restored{0};

}  // namespace

std::string lowercase(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

std::uint64_t timelines_built() { return g_timelines_built.load(std::memory_order_relaxed); }
std::uint64_t views_restored() { return g_views_restored.load(std::memory_order_relaxed); }
// Relaxed order is enough because no other data is published through the counters.
void detail::count_timeline_built() { g_timelines_built.fetch_add(1, std::memory_order_relaxed); }

// ===========================================================================
// [SECTION] sessions and the cache

void TimelineView::reset() { *this = TimelineView(); }

void TimelineView::install_shown(CachedTimeline entry) {
  // Queued text belongs to the outgoing timeline, so it must be flushed before the swaps below
  // replace `timeline`.
  flush_reveal();
  std::optional<std::string> outgoing_session = std::move(shown_session);
  shown_session = std::move(entry.session_id);
  // From these swaps on, `entry` holds the outgoing session's state, and the scroll saved below is
  // read from there. With no outgoing session that state is simply dropped.
  std::swap(timeline, entry.timeline);
  std::swap(find, entry.find);
  std::swap(message_types, entry.message_types);
  std::swap(instruction_sources, entry.instruction_sources);
  std::swap(created_times, entry.created_times);
  if (!outgoing_session) return;

  SessionScroll scroll;
  if (auto anchor = entry.timeline.scroll_anchor()) scroll.anchor = ScrollAnchor{anchor->message_id, anchor->offset};
  scroll.offset = entry.timeline.scroll_offset;
  scroll.follow_bottom = entry.timeline.follow_bottom;
  scroll_memory.insert_or_assign(*outgoing_session, std::move(scroll));

  // Evicting before the push keeps the cache within its limit. An evicted session has its scroll
  // in `scroll_memory` already, written when it was swapped out.
  if (cache.size() >= kCachedSessions) cache.pop_front();
  // The id in `entry` was moved away above, so it is set again here. This has to follow the
  // scroll_memory write, which still reads `outgoing_session`.
  entry.session_id = std::move(*outgoing_session);
  cache.push_back(std::move(entry));
}

CachedTimeline* TimelineView::cached(std::string_view session_id) {
  for (auto& entry : cache)
    if (entry.session_id == session_id) return &entry;
  return nullptr;
}

const CachedTimeline* TimelineView::cached(std::string_view session_id) const {
  for (const auto& entry : cache)
    if (entry.session_id == session_id) return &entry;
  return nullptr;
}

bool TimelineView::restore_cached(std::string_view session_id) {
  const auto it = std::find_if(cache.begin(), cache.end(), [&](const auto& e) { return e.session_id == session_id; });
  if (it == cache.end()) return false;
  // The entry is taken out before installing, since install_shown changes the cache itself. It
  // also frees a slot: with A, B, C cached and D shown, restoring A leaves B, C, D and evicts
  // nothing.
  CachedTimeline entry = std::move(*it);
  cache.erase(it);
  g_views_restored.fetch_add(1, std::memory_order_relaxed);
  install_shown(std::move(entry));
  return true;
}

bool TimelineView::show_cached(std::string_view session_id) {
  // A session already on display succeeds without counting as a restored view.
  if (shown_session && *shown_session == session_id) return true;
  return restore_cached(session_id);
}

void TimelineView::forget_session(std::string_view session_id) {
  std::erase_if(cache, [&](const CachedTimeline& e) { return e.session_id == session_id; });
  if (auto it = scroll_memory.find(session_id); it != scroll_memory.end()) scroll_memory.erase(it);
  if (!shown_session || *shown_session != session_id) return;
  // Cleared directly and not through install_shown, which would put the forgotten session back
  // into the cache and the scroll memory.
  shown_session.reset();
  timeline = document::Timeline();
  message_types = {};
  instruction_sources = {};
  created_times = {};
  find = FindState{};
  reveal_queue.clear();
  // Must go to zero together with the queue, as it is the running total of the queued characters.
  queued_chars_ = 0;
}

// ===========================================================================
// [SECTION] scroll memory

const SessionScroll* TimelineView::remembered(std::string_view session_id) const {
  const auto it = scroll_memory.find(session_id);
  return it == scroll_memory.end() ? nullptr : &it->second;
}

std::optional<ScrollPosition> TimelineView::follow_bottom(std::string_view session_id) const {
  // A live timeline wins over the memory, whose entry is not updated while the user scrolls and
  // can be out of date.
  if (shown_session && *shown_session == session_id) return ScrollPosition{timeline.scroll_offset, timeline.follow_bottom};
  if (const CachedTimeline* entry = cached(session_id)) {
    return ScrollPosition{entry->timeline.scroll_offset, entry->timeline.follow_bottom};
  }
  if (const SessionScroll* s = remembered(session_id)) return ScrollPosition{s->offset, s->follow_bottom};
  return std::nullopt;
}

std::optional<ScrollAnchor> TimelineView::scroll_anchor(std::string_view session_id) const {
  const auto from = [](const document::Timeline& t) -> std::optional<ScrollAnchor> {
    if (auto anchor = t.scroll_anchor()) return ScrollAnchor{anchor->message_id, anchor->offset};
    return std::nullopt;
  };
  if (shown_session && *shown_session == session_id) return from(timeline);
  if (const CachedTimeline* entry = cached(session_id)) return from(entry->timeline);
  if (const SessionScroll* s = remembered(session_id)) return s->anchor;
  return std::nullopt;
}

void TimelineView::restore_scroll_anchor(std::string_view session_id, std::optional<ScrollAnchor> anchor) {
  if (anchor && !std::isfinite(anchor->second)) anchor.reset();
  // Read before the write below, so that setting an anchor keeps the offset and follow flag the
  // session already has.
  const ScrollPosition position = follow_bottom(session_id).value_or(ScrollPosition{0.0f, true});
  scroll_memory.insert_or_assign(std::string(session_id), SessionScroll{anchor, position.offset, position.follow});
  std::optional<document::ScrollAnchor> applied;
  if (anchor) applied = document::ScrollAnchor{anchor->first, anchor->second};
  if (shown_session && *shown_session == session_id) timeline.restore_scroll_anchor(applied);
  if (CachedTimeline* entry = cached(session_id)) entry->timeline.restore_scroll_anchor(applied);
}

void TimelineView::restore_scroll_to_end(std::string_view session_id, float offset, bool follow) {
  // The negated comparison also catches NaN, and isfinite catches positive infinity, which would
  // pass as above zero.
  if (!std::isfinite(offset) || !(offset > 0.0f)) offset = 0.0f;
  scroll_memory.insert_or_assign(std::string(session_id), SessionScroll{std::nullopt, offset, follow});
  if (shown_session && *shown_session == session_id) timeline.scroll_to_end(offset, follow);
  if (CachedTimeline* entry = cached(session_id)) entry->timeline.scroll_to_end(offset, follow);
}

void TimelineView::follow_latest(std::string_view session_id) {
  bool applied = false;
  if (shown_session && *shown_session == session_id) {
    timeline.follow_latest();
    applied = true;
  }
  if (CachedTimeline* entry = cached(session_id)) {
    entry->timeline.follow_latest();
    applied = true;
  }
  // A shown or cached timeline needs no memory entry here: lookups prefer it, and its scroll is
  // written to the memory when it is swapped out.
  if (applied) return;
  auto it = scroll_memory.find(session_id);
  if (it == scroll_memory.end()) it = scroll_memory.emplace(std::string(session_id), SessionScroll{}).first;
  it->second.follow_bottom = true;
  // An anchor left here would still be reported by scroll_anchor and contradict the follow flag.
  it->second.anchor.reset();
}

// ===========================================================================
// [SECTION] find

std::string search_text(const document::TimelineMessage& message) {
  std::string text = document::content_text(message);
  if (const auto* parts = message.get<document::TimelineMessage::Parts>()) {
    for (const auto& part : parts->parts) {
      const auto* tool = part.get<policy::TimelinePart::Tool>();
      if (!tool) continue;
      // The line breaks keep a one-line query from matching across the end of one field and the
      // start of the next.
      text += '\n';
      text += tool->name;
      text += '\n';
      k7_json::write_json(text, tool->state.input);
      if (tool->state.output) {
        text += '\n';
        text += *tool->state.output;
      }
      if (tool->state.error) {
        text += '\n';
        text += *tool->state.error;
      }
    }
  }
  return lowercase(text);
}

void TimelineView::update_find_matches() {
  const std::string query = lowercase(k7_json::trim_white_space(find.query));
  find.matches.clear();
  if (query.empty()) {
    // An empty or all-blank query drops the cached texts, so the next real query builds them
    // afresh.
    find.search_cache = {};
  } else {
    for (std::size_t i = 0; i < timeline.messages.size(); ++i) {
      const document::TimelineMessage& message = timeline.messages[i];
      auto it = find.search_cache.find(std::string_view(message.id()));
      if (it == find.search_cache.end())
        it = find.search_cache.emplace(message.id(), SearchEntry{search_text(message)}).first;
      SearchEntry& entry = it->second;
      // A new query starts from byte 0, and so does a text that became shorter than the part
      // already searched.
      if (entry.query != query || entry.searched > entry.text.size()) {
        entry.query = query;
        entry.searched = 0;
        entry.matched = false;
      }
      if (!entry.matched && entry.searched < entry.text.size()) {
        // A match may straddle the end of what was searched before.
        const std::size_t from = entry.searched >= query.size() ? entry.searched - query.size() + 1 : 0;
        // With a 5-byte query and 100 bytes searched, the search resumes at 96: a match starting
        // at 95 would have ended inside the searched bytes, while one at 96 needs byte 100, which
        // is new.
        entry.matched = entry.text.find(query, from) != std::string::npos;
        entry.searched = entry.text.size();
      }
      if (entry.matched) find.matches.push_back(i);
    }
  }
  find.current.reset();
  // The selection is found again by message id because its index moves: when an earlier message
  // stops matching, index 2 becomes 1.
  if (find.current_id) {
    for (std::size_t k = 0; k < find.matches.size(); ++k) {
      if (timeline.messages[find.matches[k]].id() == *find.current_id) {
        find.current = k;
        break;
      }
    }
  }
  // Once its message no longer matches, the selection is gone for good and doesn't return if the
  // message matches again later.
  if (!find.current) find.current_id.reset();
}

void TimelineView::forget_search_text(std::string_view message_id) {
  if (auto it = find.search_cache.find(message_id); it != find.search_cache.end()) find.search_cache.erase(it);
}

// Expects the part's text to contain `delta` already. Whenever the cached text can't be extended
// with certainty the entry is erased, and update_find_matches rebuilds it from the message.
void TimelineView::extend_search_text(std::size_t position, std::size_t part, std::string_view delta) {
  if (position >= timeline.messages.size()) return;
  const document::TimelineMessage& message = timeline.messages[position];
  auto it = find.search_cache.find(std::string_view(message.id()));
  if (it == find.search_cache.end()) return;
  // The part's text ends the search text only when it is the last part and
  // no tool part (whose name, input and output come after all content).
  const auto* parts = message.get<document::TimelineMessage::Parts>();
  const std::string* whole = nullptr;
  if (parts && part + 1 == parts->parts.size()) {
    bool tools = false;
    for (const auto& p : parts->parts) tools = tools || p.is<policy::TimelinePart::Tool>();
    if (!tools) {
      if (const auto* t = parts->parts[part].get<policy::TimelinePart::Text>()) whole = &t->text;
      else if (const auto* r = parts->parts[part].get<policy::TimelinePart::Reasoning>()) whole = &r->text;
    }
  }
  if (!whole || whole->size() < delta.size() || !std::string_view(*whole).ends_with(delta)) {
    find.search_cache.erase(it);
    return;
  }
  // Lower-casing is per word (a final sigma looks at its neighbours): the
  // old text's last word, from a white space on, is lower-cased again with
  // the delta. Without a white space near the end the text is rebuilt.
  constexpr std::size_t kWordWindow = 256;
  const std::string_view raw(*whole);
  const std::size_t old_size = raw.size() - delta.size();
  // Bounds the backward scan, so a long streamed message costs the same per delta as a short one.
  const std::size_t floor = old_size > kWordWindow ? old_size - kWordWindow : 0;
  std::size_t cut = old_size;
  while (cut > floor && raw[cut - 1] != ' ' && raw[cut - 1] != '\n' && raw[cut - 1] != '\t') --cut;
  // The floor is a plain byte offset and may fall inside a multi-byte character, so no piece is
  // cut there. A floor of 0 is fine: the whole text is then lowercased again.
  if (cut == floor && floor > 0) {
    find.search_cache.erase(it);
    return;
  }
  // For "hello wor" plus "ld" the scan stops at 6 and this makes it 5, so " wor" is replaced by "
  // world".
  if (cut > floor) --cut;  // the white space itself starts the re-lowered piece
  SearchEntry& entry = it->second;
  const std::string old_piece = lowercase(raw.substr(cut, old_size - cut));
  // Proves that the cached text really ends with the old piece, which also keeps the subtraction
  // below from wrapping.
  if (!std::string_view(entry.text).ends_with(old_piece)) {
    find.search_cache.erase(it);
    return;
  }
  const std::size_t kept = entry.text.size() - old_piece.size();
  entry.text.resize(kept);
  entry.text += lowercase(raw.substr(cut));
  // A query not found yet is looked for again from the re-lowered piece on
  // (a match found stays found: the text before it did not change).
  if (!entry.matched) entry.searched = std::min(entry.searched, kept);
}

// ===========================================================================
// [SECTION] turn ends

std::set<std::string> final_answer_ids(const std::vector<document::TimelineMessage>& messages,
                                       const IdMap<std::string>& message_types, bool turn_status_shown) {
  // An id without a recorded type yields an empty type, so such a message is never an answer
  // itself but does end the turn of an answer before it.
  const auto type_of = [&](const document::TimelineMessage& m) -> std::string_view {
    const auto it = message_types.find(std::string_view(m.id()));
    return it == message_types.end() ? std::string_view() : std::string_view(it->second);
  };
  std::set<std::string> out;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const document::TimelineMessage& m = messages[i];
    if (type_of(m) != "assistant") continue;
    const auto* parts = m.get<document::TimelineMessage::Parts>();
    if (!parts) continue;
    bool text = false, tool = false;
    for (const auto& part : parts->parts) {
      // Only text parts count; a message with nothing but reasoning is no answer.
      if (const auto* t = part.get<policy::TimelinePart::Text>()) text = text || !k7_json::is_blank(t->text);
      tool = tool || part.is<policy::TimelinePart::Tool>();
    }
    if (!text || tool) continue;
    // In the run assistant, assistant, user only the second can qualify. A last message has no
    // successor to judge by, so a shown turn status means the turn is still open.
    const bool ends_turn = i + 1 < messages.size() ? type_of(messages[i + 1]) != "assistant" : !turn_status_shown;
    if (ends_turn) out.insert(m.id());
  }
  return out;
}

}  // namespace k7_timeline
