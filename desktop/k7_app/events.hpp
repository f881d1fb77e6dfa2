// The engine-update side of the App: the pump that drains the update
// channel every frame, the application of each update, and the composer's
// file-mention search that takes the file-find results.
//
//   app.pump_engine_updates(ctx);          // start of every layout pass
//   apply_engine_events(app, std::move(update));
//
// The pump (App::pump_engine_updates, app.hpp) drains the channel without
// blocking while `engine_ready` is on: batches of at most 64, at most 256
// updates a call, and no new batch once `pump_budget` has passed since the
// call began (the time is read only between batches; then it asks for a
// repaint, since updates may still wait). Each batch goes through
// `coalesce_update_batch` and what remains, in order, to
// `apply_engine_events`. A closed channel runs App::on_worker_disconnected.
// Every call then queues the team chat's notifications, clears the opened
// session's attention mark while the user looks at it, and raises (and
// empties) `notification_queue`.
//
// Updates bound to a session apply only to the opened session (streamed
// content only while no session load is pending); while a project switch is
// in flight only ProjectSwitched, PromptAdmission and a failed switch apply.
// What does not apply is dropped without a trace; nothing here fails.
//
// UI thread only, except `pumped_update_count`.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/k7_engine/engine_types.hpp"
#include "desktop/k7_app/app_types.hpp"
#include "desktop/k7_composer/mentions.hpp"
#include "desktop/k7_notifications/notifications.hpp"

namespace k7_app {

struct App;

using k7_notifications::NotificationKind;

// A notification queued while updates are applied; raised and emptied by
// every pump call.
struct NotificationEvent {
  std::string title;  // may be empty
  NotificationKind kind = NotificationKind::AiReplyFinished;
  std::string body;
  friend bool operator==(const NotificationEvent&, const NotificationEvent&) = default;
};

// Updates the pump took off the channel. The diagnostics read and reset it
// with one exchange.
extern std::atomic<std::uint64_t> pumped_update_count;

// The pump's limits: updates per batch and per call.
inline constexpr std::size_t kPumpBatchLimit = 64;
inline constexpr std::size_t kPumpCallLimit = 256;

// The error the App applies when the engine worker is gone.
inline constexpr std::string_view kWorkerDisconnectedText =
    "Engine worker disconnected. Restart with explicit connection flags.";

// Barrier updates bound the reach of superseding within a batch: context
// captures, project switches, inboxes, active sessions, feed state,
// compaction requests, request failures, session lists and snapshots, find
// and search results, integrations, connection results and errors. The
// other kinds are transparent.
bool is_barrier_update(const k7_engine::EngineUpdate& update);

// A batch as it is applied. Between two barriers: of several projection
// items (or feed items) of one message only the last survives, but the first
// feed item of each message always does (new messages enter the store in
// the order the worker sent them); a delta followed by a projection item of
// its message survives only when it extends the message's own text, and a
// delta followed by both a projection item and a feed item of its message
// goes. Adjacent surviving deltas of one part (session, message, part index
// and kind) become one delta with the first one's expected lengths. Pure;
// O(n) for a batch of n.
std::vector<k7_engine::EngineUpdate> coalesce_update_batch(std::vector<k7_engine::EngineUpdate> batch);

// The composer's file-mention search (finds in flight, the 32 latest
// answers, the failed pair, the root listing, the debounce): one type.
using k7_composer::MentionSearch;

// Applies one update to the App (it consumes it). Never fails: what does not
// apply is dropped.
void apply_engine_events(App& app, k7_engine::EngineUpdate update);

// Notes the Leafsmith tool calls among `parts`.
void note_leafsmith_calls(LeafsmithState& leafsmith, const std::vector<k7_engine::AssistantPart>& parts);

}  // namespace k7_app
