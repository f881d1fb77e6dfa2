// The fake engine's session model: per session its record, its history,
// pending permissions and forms, inbox; and the set of running sessions.
// The HTTP reads serve it, and event scripts and tests change it, so a
// refetch or resnapshot at any moment sees what an engine would have.
//
// History can lag the feed: with a lag of N, the last N text deltas applied
// through append_text are not yet in what the reads serve.
//
// Thread safety: every member from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/k7_json/json.hpp"

namespace k7_fake_engine {

struct Scenario;

class SessionModel {
 public:
  SessionModel() = default;
  // Sessions and the running set of the scenario; "messages" of the
  // scenario file (session id -> array of messages) when present.
  void load(const Scenario& scenario);

  // The answer to a request this model serves: GET /api/session/active,
  // /api/session/{id}, .../message (pages of `limit`, cursors "m<offset>"),
  // .../message/{id}, .../permission, .../form, .../inbox. nullopt for any
  // other route. `segments` are raw (percent-encoded) path segments.
  std::optional<std::pair<int, std::string>> answer(const std::string& method,
                                                    const std::vector<std::string>& segments,
                                                    const std::map<std::string, std::string>& query);

  void put_session(const k7_json::JsonValue& session);
  // The session's record as the reads serve it; nullopt for an unknown id.
  std::optional<k7_json::JsonValue> session_record(const std::string& session_id) const;
  // Sets the record's "title"; false (nothing changes) for an unknown id.
  bool set_title(const std::string& session_id, std::string_view title);
  // Adds the message at the end of the session's history, or replaces the
  // one with its id in place.
  void put_message(const std::string& session_id, const k7_json::JsonValue& message);
  void set_permissions(const std::string& session_id, std::vector<k7_json::JsonValue> items);
  void set_forms(const std::string& session_id, std::vector<k7_json::JsonValue> items);
  void set_inbox(const std::string& session_id, std::vector<k7_json::JsonValue> items);
  void set_active(std::set<std::string> ids);

  // Appends `delta` to the text of the `ordinal`-th text item of an
  // assistant message's "content" (created with empty items before it when
  // missing), subject to the history lag.
  void append_text(const std::string& session_id, const std::string& message_id, std::uint64_t ordinal,
                   const std::string& delta);
  // Sets "time"."completed" of a message (history lag flushed first).
  void complete_message(const std::string& session_id, const std::string& message_id, std::uint64_t completed);
  void set_history_lag(std::size_t deltas);

  // The full text of a message's text items, as the feed has it (no lag).
  std::string text_of(const std::string& session_id, const std::string& message_id) const;

  // Request timing: every request of this model waits `latency` first; with
  // a barrier of K, requests wait until K are waiting at once (or
  // `timeout`, which counts as a barrier failure).
  void set_latency(std::chrono::milliseconds latency);
  void set_barrier(std::size_t k, std::chrono::milliseconds timeout);
  bool barrier_failed() const;
  std::size_t max_waiting() const;

 private:
  struct Session {
    k7_json::JsonValue record;
    std::vector<k7_json::JsonValue> served;  // history as the reads serve it
    std::vector<k7_json::JsonValue> latest;  // history as the feed has it
    std::vector<k7_json::JsonValue> permissions, forms, inbox;
  };
  struct Delta {
    std::string session, message;
    std::uint64_t ordinal;
    std::string text;
  };
  void apply_delta(std::vector<k7_json::JsonValue>& history, const Delta& d);
  void wait_turn();

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::map<std::string, Session> sessions_;
  std::set<std::string> active_;
  std::deque<Delta> lagging_;
  std::size_t lag_ = 0;
  std::chrono::milliseconds latency_{0};
  std::size_t barrier_ = 0;
  std::chrono::milliseconds barrier_timeout_{0};
  std::size_t waiting_ = 0, arrived_ = 0, max_waiting_ = 0;
  bool barrier_failed_ = false;
};

}  // namespace k7_fake_engine
