// Project and session commands besides LoadProject and OpenSession:
// SwitchProject, InspectContext, CreateSession, RenameSession, ForkSession,
// SetAgent, SetModel and RefreshProjection, and the opened-session check
// that every command acting on the opened session runs first.
//
// Worker thread; every request blocks it. Creation and forking are never
// repeated: a lost answer says so in the text ("… was not retried").
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "client/k7_engine/engine_types.hpp"

namespace k7_engine {

struct EngineWorker;

inline constexpr std::string_view kNotOpenedText = "Request session is not the opened session";
inline constexpr std::string_view kFeedDownText = "Engine event feed is disconnected; wait for reconnect/resnapshot";
inline constexpr std::string_view kNoDirectoryText = "Project directory does not exist or is not a directory";

// The check of every command on the opened session, in order: the session
// id rule ("Invalid Engine session ID"); drain_feed, so that events already
// received are applied and commands that arrived meanwhile are deferred;
// the id is the opened session (kNotOpenedText); the feed is live
// (kFeedDownText).
std::expected<void, std::string> require_opened_session(EngineWorker& worker, std::string_view session_id);

// The InspectContext answer's "data" (null when missing): its text "reason"
// is an error; else a text "snapshot" is the snapshot; else a null or
// missing "snapshot" is no snapshot; else "Invalid context inspector
// response".
std::expected<std::optional<std::string>, std::string> decode_context_snapshot(k7_json::JsonRef answer);

// Switches to `directory`: checked as a configuration with the current
// endpoint and password, then as an existing directory (kNoDirectoryText);
// nothing changes on either failure. Otherwise resets the feed, the opened
// session, the back-off, the pending maps and the inbox, takes the new
// configuration and location body, sends FeedLive(false) and
// ProjectSwitched, then runs LoadProject and, when that succeeds,
// LoadCatalog (the first failure is the result; the reset stays).
std::expected<void, std::string> switch_project(EngineWorker& worker, const std::string& directory);

// POST /api/experimental/session/{id}/context {"enabled":E}. Only when E is
// true a ContextSnapshot follows with the outcome (error texts redacted).
// Fails only on the session id rule.
std::expected<void, std::string> inspect_context(EngineWorker& worker, const command::InspectContext& command);

// Subscribes, creates the session from the location body, publishes
// "Created session {}", opens it and resnapshots it. A failed creation
// request: "{}; session creation was not retried". A failed snapshot marks
// the feed lost and leaves the new session opened.
std::expected<void, std::string> create_session(EngineWorker& worker);

// Trims the title (Unicode white space; "Session title is empty" when
// nothing is left), PATCHes it and sends SessionTitle with the trimmed text.
std::expected<void, std::string> rename_session(EngineWorker& worker, const command::RenameSession& command);

// Subscribes, forks (body {"before":M} or {}), publishes "Forked {} into
// {}", opens and resnapshots the new session. A failed fork request: "{};
// fork was not retried".
std::expected<void, std::string> fork_session(EngineWorker& worker, const command::ForkSession& command);

// The opened-session check, the POST, then refresh_session.
std::expected<void, std::string> set_agent(EngineWorker& worker, const command::SetAgent& command);
std::expected<void, std::string> set_model(EngineWorker& worker, const command::SetModel& command);

// For the opened session only: FeedItem of the published message (when
// there is one), then its parts. No request; always succeeds.
std::expected<void, std::string> refresh_projection(EngineWorker& worker, const command::RefreshProjection& command);

// The executor arm of the commands above; nullopt for any other command.
std::optional<std::expected<void, std::string>> execute_session_command(EngineWorker& worker,
                                                                        const EngineCommand& command);

}  // namespace k7_engine
