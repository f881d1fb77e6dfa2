// TimelineView: the view state of the shown session's timeline, and the
// remembered scroll position of every session (the records the client state
// saves per session).
//
//   TimelineView view;
//   view.restore_scroll_to_end("ses_a", 120.0f, false);   // from the saved workspace
//   view.sync("ses_a", messages, &live, store);           // once the history is loaded
//   auto anchor = view.scroll_anchor("ses_a");            // when the workspace is saved
//
// The session view builds the shown timeline on top of this; until then
// `sync` only notes which session is shown and consumes the store's change
// marks, and nothing is drawn. The main window copies the three switches
// below into it every frame. UI thread only.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "client/k7_state/client_state.hpp"
#include "desktop/k7_timeline/message_store.hpp"

namespace k7_timeline {

using k7_state::SessionScroll;
// The message a view is anchored to and the offset into it, in points.
using ScrollAnchor = std::pair<std::string, float>;

class TimelineView {
 public:
  TimelineView() = default;

  // Switches the main window sets every frame.
  bool bubbles = true;        // user prompts as trailing bubbles
  bool hover_actions = true;  // Copy and Tool details only on hover
  bool reveal = true;         // new assistant text eased in

  // Brings the shown timeline of `session_id` up to date with the messages,
  // the live parts (may be null) and the store's change marks, which it
  // consumes; another session than the shown one is a full rebuild.
  void sync(std::string_view session_id, const MessageList& messages, const LiveParts* live, MessageStore& store);

  // Drops the session from the scroll records; when it is the shown session
  // the view shows an empty timeline.
  void forget_session(std::string_view session_id);

  // The session's follow-bottom flag and scroll anchor from the shown
  // timeline or the remembered records; none when the view knows nothing of
  // the session.
  std::optional<bool> follow_bottom(std::string_view session_id) const;
  std::optional<ScrollAnchor> scroll_anchor(std::string_view session_id) const;

  // Records the session's remembered scroll with this anchor (dropped unless
  // the offset is finite).
  void restore_scroll_anchor(std::string_view session_id, ScrollAnchor anchor);
  // Records the session's remembered scroll without anchor: the offset kept
  // only when finite and above 0 (else 0), and the follow flag.
  void restore_scroll_to_end(std::string_view session_id, float offset, bool follow);

  // A new empty view: nothing shown, no records. The switches stay.
  void reset();

  // --- readers ---
  const std::optional<std::string>& shown_session() const { return shown_; }
  const SessionScroll* remembered(std::string_view session_id) const;
  std::size_t shown_message_count() const { return shown_messages_; }
  // Full rebuilds the sync made (the session view counts them in its traces).
  std::uint64_t rebuilds() const { return rebuilds_; }

 private:
  std::optional<std::string> shown_;
  std::size_t shown_messages_ = 0;
  std::uint64_t rebuilds_ = 0;
  std::map<std::string, SessionScroll, std::less<>> scroll_;
};

}  // namespace k7_timeline
