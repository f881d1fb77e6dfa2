// The opened session's pending permissions and forms, read from the engine
// and replaced as a whole; and the per-session reads that run beside them in
// a snapshot (inbox, active sessions).
//
// fetch_* functions touch no worker state and may run on any thread with a
// copy of the client; the others run on the worker thread.
#pragma once

#include <expected>
#include <optional>
#include <thread>
#include <utility>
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

// A read on a thread scoped to its owner: join() gives its result, or
// kSnapshotThreadFailedText when the thread could not run it to its end (no
// thread could start, or the read threw). The thread is joined on every
// path, also when the owner unwinds before join().
template <class T>
class ScopedRead {
 public:
  template <class F>
  explicit ScopedRead(F&& read) : result_(std::unexpected(std::string(kSnapshotThreadFailedText))) {
    try {
      thread_.emplace([this, read = std::forward<F>(read)]() mutable {
        try {
          result_ = read();
        } catch (...) {
          result_ = std::unexpected(std::string(kSnapshotThreadFailedText));
        }
      });
    } catch (...) {
      // No thread: the result keeps its failure text.
    }
  }
  ScopedRead(const ScopedRead&) = delete;
  ScopedRead& operator=(const ScopedRead&) = delete;
  std::expected<T, std::string> join() {
    thread_.reset();  // joins
    return std::move(result_);
  }

 private:
  std::expected<T, std::string> result_;
  std::optional<std::jthread> thread_;  // last: joined before result_ goes
};

// Two reads at once: `beside` on a thread of this call, `here` on the
// calling thread. A read that throws gives kSnapshotThreadFailedText; the
// thread has ended when this returns, whatever happened.
template <class T, class Here, class Beside>
std::pair<std::expected<T, std::string>, std::expected<T, std::string>> read_pair_parallel(Here&& here,
                                                                                          Beside&& beside) {
  ScopedRead<T> other(std::forward<Beside>(beside));
  std::expected<T, std::string> first = std::unexpected(std::string(kSnapshotThreadFailedText));
  try {
    first = here();
  } catch (...) {
    // Keeps the failure text; `other` is joined below all the same.
  }
  return {std::move(first), other.join()};
}

struct PendingAnswers {
  std::expected<k7_json::JsonValue, std::string> permissions;
  std::expected<k7_json::JsonValue, std::string> forms;
};
// The permissions on the calling thread, the forms beside them.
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
