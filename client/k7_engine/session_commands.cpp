/*
 * Loads a project's session list, opens a single session and restores a lost feed. Both
 * open_session and reconnect_feed subscribe first and then let resnapshot_session rebuild the
 * projection, while load_project fetches the list and the active sessions. They share the worker's
 * opened_session, which decides what a reconnect reloads.
 */
#include "client/k7_engine/session_commands.hpp"

#include "client/k7_engine/feed.hpp"
#include "client/k7_engine/pending.hpp"
#include "client/k7_engine/percent_encode.hpp"
#include "client/k7_engine/projection.hpp"
#include "client/k7_engine/snapshot.hpp"

namespace k7_engine {

std::expected<void, std::string> load_project(EngineWorker& w) {
  // Only the first page's address names the directory; later pages are requested with the cursor
  // prefix.
  auto values = engine_paginate(w.config, "/api/session?limit=100&directory=" + percent_encode(w.config.directory),
                                "/api/session?limit=100&cursor=", w.client);
  if (!values) return std::unexpected(std::move(values.error()));
  // These are views into values, which must stay alive until the list is decoded. The decoded
  // headers own their strings.
  std::vector<JsonRef> refs(values->begin(), values->end());
  auto sessions = decode_session_list(refs);
  if (!sessions) return std::unexpected(std::move(sessions.error()));
  if (!w.feed_live) {
    if (auto r = subscribe_event_feed(w); !r) return r;
  }
  auto active = fetch_active_sessions(w.config, w.client);
  if (!active) return std::unexpected(std::move(active.error()));
  send_update(w, EngineUpdate::ActiveSessions{std::move(*active)});
  send_update(w, EngineUpdate::SessionList{std::move(*sessions)});
  w.reconnect_attempts = 0;
  drain_feed(w);
  return {};
}

std::expected<void, std::string> open_session(EngineWorker& w, const std::string& session_id) {
  if (auto ok = check_session_id(session_id); !ok) return ok;
  // Assigned before subscribing, so that a failure from here on leaves reconnect_feed with this
  // session to restore.
  w.projection.opened_session = session_id;
  const auto& clock = *w.options->clock;
  const auto started = clock.now();
  if (auto r = subscribe_event_feed(w); !r) return r;
  // Measures the subscription alone; the snapshot comes after it.
  const std::chrono::duration<double, std::milli> connect = clock.now() - started;
  auto snapshot = resnapshot_session(w, session_id);
  k7_stream_trace::stream_trace_record_load(w.options->trace.get(), "engine", "open", session_id, connect, started);
  if (!snapshot) {
    mark_feed_disconnected(w, std::string(kSnapshotFailedText));
    return snapshot;
  }
  return {};
}

std::expected<void, std::string> reconnect_feed(EngineWorker& w) {
  auto opened = w.projection.opened_session;
  if (auto r = subscribe_event_feed(w); !r) return r;
  // No FeedLive is sent on this path because resnapshot_session sends it itself once it succeeds.
  if (opened) return resnapshot_session(w, *opened);
  if (auto r = load_project(w); !r) return r;
  send_update(w, EngineUpdate::FeedLive{true});
  return {};
}

}  // namespace k7_engine
