// The project and session commands that open the feed: LoadProject and
// OpenSession. Worker thread.
#pragma once

#include <expected>
#include <string>

#include "client/k7_engine/worker.hpp"

namespace k7_engine {

// Reads every page of the project's sessions (sorted and decoded), subscribes
// to the feed when it is not live, reads the active sessions, then sends
// ActiveSessions and SessionList, resets the back-off and drains the feed.
// Nothing but the subscription's notice is sent unless every read succeeds.
std::expected<void, std::string> load_project(EngineWorker& worker);

// Opens `session_id`: the id rule, then it is the opened session, the feed is
// subscribed again and the session resnapshotted ("open" trace record
// either way). A failed snapshot marks the feed lost with "Session snapshot
// failed; reconnect scheduled" and is the command's failure.
std::expected<void, std::string> open_session(EngineWorker& worker, const std::string& session_id);

// The reconnect of a lost feed: subscribe, then resnapshot the opened
// session, or without one LoadProject followed by FeedLive(true).
std::expected<void, std::string> reconnect_feed(EngineWorker& worker);

}  // namespace k7_engine
