// Rebuilding the projection of a session from the engine's HTTP API
// (resnapshot), re-reading one message (refetch) and the session record
// (refresh). Worker thread, except the scoped read threads of
// read_message_pages_parallel, which touch no worker state.
#pragma once

#include <expected>
#include <set>
#include <string>
#include <vector>

#include "client/k7_engine/pending.hpp"
#include "client/k7_engine/worker.hpp"

namespace k7_engine {

inline constexpr std::string_view kSnapshotFailedText = "Session snapshot failed; reconnect scheduled";
inline constexpr std::string_view kInProgressText =
    "Opened in-progress assistant history; pre-subscription text fragments are unavailable until full text ends";
// A prompt whose outcome was unknown and that the engine holds in neither
// the session's inbox nor its history: the engine never stored it.
inline constexpr std::string_view kNotFoundAdmissionText = "Prompt not found after reconnect; NOT retried";

struct SnapshotReads {
  std::expected<std::vector<k7_json::JsonValue>, std::string> messages;
  std::expected<EngineSession, std::string> session;
  std::expected<std::set<std::string>, std::string> active_sessions;
  std::expected<PendingRequests, std::string> pending;
  std::expected<std::vector<InboxItem>, std::string> inbox;
};

// The four single reads on threads of this call, the message pages on the
// calling thread; every thread has ended when it returns. Never fails as a
// whole.
SnapshotReads read_message_pages_parallel(const EngineConfig& config, const EngineHttpClient& client,
                                          const std::string& session_id);

// GET /api/session/{id}, decoded (decode_fetched_session).
std::expected<EngineSession, std::string> fetch_session(const EngineConfig& config, const EngineHttpClient& client,
                                                        const std::string& session_id);

// Settles unknown admissions of the session, reads everything in parallel,
// replaces the projection and publishes the whole state; ends with FeedLive
// true, the back-off reset and the queued feed messages drained. The first
// failure's text; see the step order in snapshot.cpp.
std::expected<void, std::string> resnapshot_session(EngineWorker& worker, std::string session_id);

// Re-reads one message of the opened session and merges it into the
// projection, then publishes it and its parts.
std::expected<void, std::string> refetch_message(EngineWorker& worker, const std::string& message_id);

// Re-reads the session; publishes its title and selection and, for the
// opened session, its settings.
std::expected<void, std::string> refresh_session(EngineWorker& worker, const std::string& session_id);

// Stores the settings as the projection's and sends SessionSettings.
void apply_session_settings(EngineWorker& worker, const std::string& session_id, SessionSettingsValue settings);

}  // namespace k7_engine
