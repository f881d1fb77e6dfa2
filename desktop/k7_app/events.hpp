// The engine-update side of the App: the pump that drains the update
// channel every frame, the application of each update, and the composer's
// file-mention search that takes the file-find results.
//
//   app.pump_engine_updates(ctx);          // start of every layout pass
//   apply_engine_events(app, std::move(update));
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
#include "desktop/k7_updates/updates.hpp"

namespace k7_app {

struct App;

using k7_updates::NotificationKind;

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

// The composer's file-mention search: the finds in flight, the 32 latest
// answered finds (oldest first), and the last failed request.
struct MentionSearch {
  static constexpr std::size_t kCacheSize = 32;
  struct CachedFind {
    std::string query;
    std::string location;
    std::vector<k7_engine::FindEntry> rows;
  };
  std::set<std::pair<std::string, std::string>> in_flight;  // (query, location)
  std::deque<CachedFind> cache;
  std::optional<std::pair<std::string, std::string>> failed;

  // A new empty search.
  void reset();
  // The request failed: out of flight, and the failed request when it was
  // in flight.
  void note_failure(std::string_view query, std::string_view location);
  // The request answered: out of flight and cached (the oldest of 32 goes);
  // a result for a request not in flight is dropped.
  void store_results(std::string_view query, std::string_view location, std::vector<k7_engine::FindEntry> rows);
};

// Applies one update to the App (it consumes it). Never fails: what does not
// apply is dropped.
void apply_engine_events(App& app, k7_engine::EngineUpdate update);

// Notes the Leafsmith tool calls among `parts`.
void note_leafsmith_calls(LeafsmithState& leafsmith, const std::vector<k7_engine::AssistantPart>& parts);

}  // namespace k7_app
