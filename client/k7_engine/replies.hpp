// Permission and form replies: ReplyPermission, ReplyForm and RejectForm.
//
// A reply is applied once by the engine and never repeated here. A reply
// whose request fails may or may not have been applied: the text says it
// was not retried and the feed is marked lost, so the reconnect re-reads the
// pending requests. A reply that succeeds re-reads them at once. Worker
// thread; every request blocks it.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "client/k7_engine/engine_types.hpp"

namespace k7_engine {

struct EngineWorker;

inline constexpr std::string_view kPermissionGoneText = "Permission is no longer pending; reconnect to refresh";
inline constexpr std::string_view kFormGoneText = "Question is no longer pending";
inline constexpr std::string_view kPermissionUncertainText = "Permission reply uncertain; refreshing pending requests";
inline constexpr std::string_view kFormUncertainText = "Question response uncertain; refreshing pending forms";

// The opened-session check; the permission must be pending; POST
// /api/session/{s}/permission/{p}/reply {"decision":…}; then the pending
// requests are read again. A failed request: "{}; permission reply not
// retried", feed marked lost with kPermissionUncertainText.
std::expected<void, std::string> reply_permission(EngineWorker& worker, const command::ReplyPermission& command);

// The opened-session check; the form must be pending; the answers must fit
// it (validate_form_answers' text); POST /api/session/{s}/form/{f}/reply
// {"answer":{…}}; then settle_form_reply.
std::expected<void, std::string> reply_form(EngineWorker& worker, const command::ReplyForm& command);

// The opened-session check; the form must be pending; DELETE
// /api/session/{s}/form/{f} without a body; then settle_form_reply.
std::expected<void, std::string> reject_form(EngineWorker& worker, const command::RejectForm& command);

// Success: the pending requests are read again (their failure is the
// result). Failure: the feed is marked lost with kFormUncertainText and the
// result is "{}; question reply/reject NOT retried".
std::expected<void, std::string> settle_form_reply(EngineWorker& worker, const std::string& session_id,
                                                   const std::expected<void, std::string>& outcome);

}  // namespace k7_engine
