// The feed projection: how each feed message changes the worker's picture
// of the opened session (FeedProjection) and which updates it sends, plus
// the publishing steps the worker, the commands and the snapshots share.
//
// Everything here runs on the worker thread. Texts that leave the worker
// (notices, engine errors) have the engine password redacted. Offsets and
// lengths of text deltas are UTF-8 byte counts.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/k7_engine/worker.hpp"

namespace k7_engine {

inline constexpr std::string_view kProjectionFailedText = "Feed projection failed; resnapshot scheduled";
inline constexpr std::string_view kMissingReasoningText = "Missing reasoning block; reconnect to refresh";

// A Notice with `text` (password redacted) and the opened session, if any.
void publish_notice(EngineWorker& worker, std::string_view text);
void publish_notice_owned(EngineWorker& worker, std::string text);

// Publishes a message of the opened session: nothing without an opened
// session or when the version last published is equal field by field;
// otherwise stores it and sends FeedItem.
void publish_message(EngineWorker& worker, const EngineMessage& message);

// Inbox with the opened session and the inbox; nothing without one.
void publish_inbox(EngineWorker& worker);

// RequestFailed (kind EngineError, target `session_id`) with the error
// value's text (decode_engine_error), password redacted.
void publish_engine_error(EngineWorker& worker, const std::string& session_id, k7_json::JsonRef error);

// ProjectionItem with the message's part list, when a session is opened and
// the list exists; nothing otherwise.
void publish_message_parts(EngineWorker& worker, const std::string& message_id);

// ConnectionResult for `integration_id` (the failure text redacted), then
// LoadIntegrations and LoadCatalog at the back of `deferred`.
void report_connection_result(EngineWorker& worker, std::string integration_id,
                              const std::expected<void, std::string>& result);

// Takes the pending refresh and refetches that message; its failure text.
std::expected<void, std::string> take_pending_refresh(EngineWorker& worker);

// take_pending_refresh; a failure marks the feed lost with
// kProjectionFailedText and publishes the failure as a notice.
void flush_pending_refresh(EngineWorker& worker);

// Applies up to 256 queued worker inputs without waiting (while the shutdown
// flag is clear): events give their token back and are applied, ends are
// applied, commands go to the back of `deferred`; then flush_pending_refresh.
void drain_feed(EngineWorker& worker);

// One feed message: an end of the current generation marks the feed lost
// with its reason (others are dropped); an event is applied only when it is
// of the current generation and the feed is live ("applied" trace record,
// then dispatch_engine_event; a failure marks the feed lost with
// kProjectionFailedText and publishes the failure as a notice).
void apply_feed_message(EngineWorker& worker, const FeedMessage& message);

// Applies one event to the projection; the first failure's text.
std::expected<void, std::string> dispatch_engine_event(EngineWorker& worker, const k7_json::JsonValue& event);

// The position of the first tool part whose call id is `call_id`.
std::optional<std::size_t> find_tool_part(const std::vector<AssistantPart>& parts, std::string_view call_id);

}  // namespace k7_engine
