// The opened session's pending permissions and forms, read from the engine
// and replaced as a whole; and the per-session reads that run beside them in
// a snapshot (inbox, active sessions).
//
// fetch_* functions touch no worker state and may run on any thread with a
// copy of the client; the others run on the worker thread.
#pragma once

#include <expected>
#include <set>
#include <string>
#include <vector>

#include "client/k7_engine/worker.hpp"

namespace k7_engine {

inline constexpr std::string_view kPendingFailedText = "Pending requests snapshot failed; reconnect scheduled";
inline constexpr std::string_view kSnapshotThreadFailedText = "Engine snapshot read failed unexpectedly";

struct PendingRequests {
  k7_json::KeyedCollection<std::string, PermissionRequest> permissions;
  k7_json::KeyedCollection<std::string, k7_question::EngineForm> forms;
};

// Reads both lists; on success replaces both maps and publishes them
// (permissions first). On failure marks the feed lost with
// kPendingFailedText and gives the failure; the maps stay.
std::expected<void, std::string> snapshot_pending_requests(EngineWorker& worker, const std::string& session_id);

// The permissions and forms of `session_id`, read at the same time (the
// forms on a thread of this call). The permissions failure wins.
std::expected<PendingRequests, std::string> fetch_pending_requests(const EngineConfig& config,
                                                                   const EngineHttpClient& client,
                                                                   const std::string& session_id);

struct PendingAnswers {
  std::expected<k7_json::JsonValue, std::string> permissions;
  std::expected<k7_json::JsonValue, std::string> forms;
};
PendingAnswers read_pending_parallel(const EngineConfig& config, const EngineHttpClient& client,
                                     const std::string& session_id);

// GET /api/session/{id}/form.
std::expected<k7_json::JsonValue, std::string> fetch_session_forms(const EngineConfig& config,
                                                                   const EngineHttpClient& client,
                                                                   const std::string& session_id);

// The session's inbox in the engine's order; an element of another session
// fails the whole read ("Engine inbox session mismatch"); items that are not
// user prompts are left out.
std::expected<std::vector<InboxItem>, std::string> fetch_session_inbox(const EngineConfig& config,
                                                                       const EngineHttpClient& client,
                                                                       const std::string& session_id);

// The member names of GET /api/session/active's "data" object ("Invalid
// Engine active sessions response" when it is not an object).
std::expected<std::set<std::string>, std::string> fetch_active_sessions(const EngineConfig& config,
                                                                        const EngineHttpClient& client);

// PendingPermissions / PendingForms of the opened session in ascending id
// order; nothing without an opened session.
void publish_pending_permissions(EngineWorker& worker);
void publish_pending_forms(EngineWorker& worker);

}  // namespace k7_engine
