// TimelineView: the view state of the session the session view shows: the
// shown session's `Timeline` with its per-message side maps, find in the
// timeline, the streaming reveal, a cache of the last three sessions shown,
// and the remembered scroll of every session seen during the run.
//
//   TimelineView view;
//   view.restore_scroll_to_end("ses_a", 120.0f, false);   // from the saved workspace
//   view.sync("ses_a", messages, &live, store);           // every frame: rebuild or merge
//   view.reveal_and_show(ctx, "ses_a", area);             // reveal step, then the timeline area
//   auto anchor = view.scroll_anchor("ses_a");            // when the workspace is saved
//
// Index:
//   records ........ FindState, CachedTimeline, RevealChunk, TimelineAction, ScrollPosition
//   counters ....... timelines_built(), views_restored()
//   sessions ....... install_shown, show_cached, forget_session, reset
//   scroll memory .. follow_bottom, scroll_anchor, restore_scroll_anchor, restore_scroll_to_end, follow_latest
//   sync ........... sync, rebuild, merge_changed, merge_message, merge_streamed_parts (timeline_sync.cpp)
//   reveal ......... reveal_and_show, reveal_step, flush_reveal (reveal.cpp)
//   find ........... update_find_matches, search_text
//   turn ends ...... final_answer_ids
//
// Switching among a few sessions is the common case: the outgoing session's
// timeline (laid-out documents, heights, scroll, find state) goes into the
// cache, and coming back reinstalls it without building anything. A session
// that fell out of the cache is rebuilt from its messages and put back at
// its remembered scroll. A frame in which only streamed text arrived touches
// only the changed parts; with the reveal on, the new text is queued and
// eased in by `reveal_and_show`.
//
// UI thread only (the two counters are atomics because traces read them).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/k7_state/client_state.hpp"
#include "desktop/k7_timeline/message_store.hpp"
#include "timeline/document/timeline.hpp"

namespace k7_gui {
class GuiContext;
struct Region;
}

namespace k7_timeline {

using k7_state::SessionScroll;
// The message a view is anchored to and the offset into it, in points.
using ScrollAnchor = std::pair<std::string, float>;

// A session's scroll offset and follow flag.
struct ScrollPosition {
  float offset = 0.0f;
  bool follow = false;
  friend bool operator==(const ScrollPosition&, const ScrollPosition&) = default;
};

// A message's lowercased search text, and how far the last query was
// looked for in it (a streamed message's text only grows at its end, so a
// query is looked for again only in what is new).
struct SearchEntry {
  std::string text;
  std::string query;        // the query last looked for
  std::size_t searched = 0;  // bytes of `text` the query was looked for in
  bool matched = false;      // ... and whether it was found there
};

// Find in the shown timeline. Travels with its timeline into the cache.
struct FindState {
  std::string query;                        // as entered
  std::vector<std::size_t> matches;         // ascending rows that match
  std::optional<std::size_t> current;       // index into `matches`
  std::optional<std::string> current_id;    // the current match's message
  IdMap<SearchEntry> search_cache;          // message id -> its search text
};

// What the view keeps of a session that is not shown.
struct CachedTimeline {
  document::Timeline timeline;
  FindState find;
  std::string session_id;
  IdMap<std::string> message_types;
  IdMap<std::vector<std::string>> instruction_sources;
  IdMap<std::uint64_t> created_times;
};

// Streamed text of one text part that is not shown yet. At most one chunk per
// (message, part); new text for the pair is appended to it.
struct RevealChunk {
  std::string message_id;
  std::string text;
  std::size_t part = 0;
  std::uint64_t chars = 0;  // characters (scalar values) in `text`
};

// A request the timeline's rows make while drawing, carried out by the
// session view after drawing.
struct TimelineAction {
  enum class Kind : std::uint8_t { EditMessage, ForkFromMessage };
  Kind kind = Kind::EditMessage;
  std::string message_id;
  friend bool operator==(const TimelineAction&, const TimelineAction&) = default;
};

// The running turn's status line: its text, and whether the live part is
// idle (the line then shows the activity indicator).
struct TurnStatus {
  std::string text;
  bool live_part_idle = false;
  friend bool operator==(const TurnStatus&, const TurnStatus&) = default;
};

// Process-wide counts, only ever incremented: full builds of a timeline from
// messages, and reinstallations of a cached timeline.
std::uint64_t timelines_built();
std::uint64_t views_restored();
namespace detail {
void count_timeline_built();
}

// How long the reveal asks the window to wait before the next frame while
// text is queued.
inline constexpr double kRevealRepaintSeconds = 0.033;
inline constexpr std::size_t kCachedSessions = 3;

// The message ids of the assistant answers that end a turn: document
// messages of type "assistant" with some non-blank text part and no tool
// part, followed by a message that is not "assistant", or last while no
// turn status is shown.
std::set<std::string> final_answer_ids(const std::vector<document::TimelineMessage>& messages,
                                       const IdMap<std::string>& message_types, bool turn_status_shown);

// `text` lower-cased with the full Unicode rules (root locale).
std::string lowercase(std::string_view text);

// A message's text for find, lowercased (full Unicode): its content text,
// then for every tool part "\n" name "\n" compact input JSON, "\n" output
// and "\n" error when present.
std::string search_text(const document::TimelineMessage& message);

class TimelineView {
 public:
  // Nothing shown, empty maps and cache, reveal at rest and off, bubbles and
  // hover actions on.
  TimelineView() = default;

  // The running turn's status line under the timeline's rows: a repaint
  // within a second (its elapsed time moves), no item spacing, the line,
  // then 12 points of space.
  static void show_turn_status(k7_gui::Region& region, const TurnStatus& status);

  // --- state (the session view and tests read and write it) ---------------
  document::Timeline timeline;
  FindState find;
  std::optional<double> reveal_clock;  // GUI seconds of the last reveal step
  double reveal_rate = 0.0;            // characters per second
  double reveal_carry = 0.0;           // fraction of a character owed
  std::optional<TimelineAction> pending_action;
  std::deque<CachedTimeline> cache;    // oldest first, at most kCachedSessions
  std::deque<RevealChunk> reveal_queue;
  std::optional<std::string> shown_session;
  IdMap<std::string> message_types;                       // id -> engine type text
  IdMap<std::vector<std::string>> instruction_sources;    // only messages that carry them
  IdMap<std::uint64_t> created_times;
  IdMap<SessionScroll> scroll_memory;
  bool live_parts_used = false;
  // Switches the main window copies from the experimental switches every
  // frame.
  bool bubbles = true;
  bool hover_actions = true;
  bool reveal_enabled = false;

  // --- sessions -------------------------------------------------------------
  // Replaces everything with a new view (another project was opened).
  void reset();
  // Makes `entry` the shown timeline; the outgoing session's scroll goes into
  // the scroll memory and its timeline to the back of the cache (the oldest
  // entry leaves when the cache is full). The reveal queue is flushed first.
  void install_shown(CachedTimeline entry);
  // True when `session_id` is shown, or was cached and is now reinstalled.
  bool show_cached(std::string_view session_id);
  // Drops the session from the cache and the scroll memory; when it is
  // shown, the view shows an empty timeline and drops the queued text.
  void forget_session(std::string_view session_id);

  // --- scroll memory ------------------------------------------------------
  // The shown, else the first cached timeline's offset and follow flag, else
  // the remembered ones; none for a session never seen.
  std::optional<ScrollPosition> follow_bottom(std::string_view session_id) const;
  // The same order for the anchor (the timelines' `scroll_anchor`).
  std::optional<ScrollAnchor> scroll_anchor(std::string_view session_id) const;
  // Remembers the anchor (none when its offset is not finite) with the
  // session's current offset and follow flag (0 and following when
  // unknown), and applies it to the shown and the cached timeline.
  void restore_scroll_anchor(std::string_view session_id, std::optional<ScrollAnchor> anchor);
  // Remembers offset (0 when not above 0 or not finite) and follow without
  // anchor, and applies them to the shown and the cached timeline.
  void restore_scroll_to_end(std::string_view session_id, float offset, bool follow);
  // The session's timeline follows its latest message again (a prompt was
  // sent); a session known only to the scroll memory is remembered so.
  void follow_latest(std::string_view session_id);
  const SessionScroll* remembered(std::string_view session_id) const;

  // --- sync (timeline_sync.cpp) --------------------------------------------
  // The per-frame step: brings the shown timeline of `session_id` in step
  // with the messages, their live parts (null: not passed) and the store's
  // change marks, which it consumes. Rebuilds when asked to, when another
  // session is requested or when `live` is passed where it was not (or the
  // reverse); otherwise merges only the changed messages.
  void sync(std::string_view session_id, const MessageList& messages, const LiveParts* live, MessageStore& store);
  // Full rebuild, reusing the shown or a cached timeline when it can.
  void rebuild(std::string_view session_id, const MessageList& messages, const LiveParts* live);
  // Merges the messages at `positions` (ascending, no repeats), taking the
  // streamed path where `changed_parts` lists the message. True when the
  // shown timeline changed.
  bool merge_changed(const std::vector<std::size_t>& positions, const MessageList& messages,
                     const IdMap<PartChanges>& changed_parts, const LiveParts* live);
  // Replaces the message at `position` when it differs from what is shown.
  // With `reveal`, text that only grew is queued for the reveal instead.
  // True when the timeline changed.
  bool merge_message(std::size_t position, const k7_engine::EngineMessage& message,
                     const std::vector<k7_engine::AssistantPart>* live_parts, bool reveal);
  // Applies only the new streamed text; false when the message must be
  // merged as a whole.
  bool merge_streamed_parts(std::size_t position, const k7_engine::EngineMessage& message,
                            const std::vector<k7_engine::AssistantPart>* live_parts, const PartChanges& changes);

  // --- reveal (reveal.cpp) --------------------------------------------------
  // One reveal step at the GUI clock (sets or clears STREAMING_REVEAL_ACTIVE
  // and asks for a repaint after 33 ms while text stays queued), then the
  // timeline area inside the id scope ("k7-timeline", session id), so the
  // GUI memory inside it (the scroll position) is kept per session. The
  // area is the session view's timeline host, which captures what it needs
  // (turn status, empty flag); it may be empty (nothing is drawn).
  void reveal_and_show(k7_gui::GuiContext& ctx, std::string_view session_id,
                       const std::function<void(TimelineView&)>& area);
  // Steps 1-9 of the reveal at time `now` (seconds): true while text stays
  // queued. Flushes when the queue is empty or the reveal is off.
  bool reveal_step(double now);
  // Shows every queued text at once and puts the reveal at rest.
  void flush_reveal();
  // Characters queued in all chunks.
  std::uint64_t queued_chars() const { return queued_chars_; }

  // --- find -----------------------------------------------------------------
  // Recomputes the matches of `find.query` over the shown timeline.
  void update_find_matches();

 private:
  // Takes the session's entry out of the cache (counting a restored view)
  // and installs it; false when the cache does not hold it.
  bool restore_cached(std::string_view session_id);
  CachedTimeline* cached(std::string_view session_id);
  const CachedTimeline* cached(std::string_view session_id) const;
  void fill_side_maps(const MessageList& messages);
  RevealChunk* chunk_of(std::string_view message_id, std::size_t part);
  void queue_reveal(std::string_view message_id, std::size_t part, std::string text);
  void drop_chunks_of(std::string_view message_id);
  void forget_search_text(std::string_view message_id);
  // Part `part` of the shown message at `position` gained `delta` at its
  // end: its cached search text takes the delta when the part is the
  // message's last and no tool part follows its text, else it is dropped.
  void extend_search_text(std::size_t position, std::size_t part, std::string_view delta);

  std::uint64_t queued_chars_ = 0;
};

// Characters (Unicode scalar values; an invalid byte counts as one) in `text`.
std::uint64_t count_chars(std::string_view text);
// The byte length of the first `n` characters of `text` (all of it when it
// has fewer).
std::size_t bytes_of_chars(std::string_view text, std::uint64_t n);

}  // namespace k7_timeline
