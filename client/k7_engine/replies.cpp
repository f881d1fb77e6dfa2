/*
 * Answers the engine's pending permissions and forms over HTTP for the worker. The three command
 * handlers share one shape: check the opened session, look the id up in the worker's pending
 * collections, build the path, send the request, then settle the outcome. A refusal by the checks
 * returns before anything is sent and leaves the feed mark alone, whereas a failure from the path
 * onwards marks the feed lost.
 */
#include "client/k7_engine/replies.hpp"

#include <fmt/format.h>

#include "client/k7_engine/pending.hpp"
#include "client/k7_engine/session_cmds.hpp"
#include "client/k7_engine/worker.hpp"
#include "client/k7_question/answers.hpp"

namespace k7_engine {

namespace {

using k7_json::JsonValue;

// "/api/session/{s}/{kind}/{id}" + rest, each id one segment.
std::expected<std::string, std::string> reply_path(std::string_view session_id, std::string_view kind,
                                                   std::string_view id, std::string_view rest) {
  auto s = path_segment(session_id);
  if (!s) return std::unexpected(std::move(s.error()));
  auto i = path_segment(id);
  if (!i) return std::unexpected(std::move(i.error()));
  return fmt::format("/api/session/{}/{}/{}{}", *s, kind, *i, rest);
}

// Takes the path as an expected so that callers can pass reply_path's result straight in; a path
// that could not be built returns its error without a request. The answer's JSON is dropped, and
// so are the error's rejected and not_sent flags.
std::expected<void, std::string> send(EngineWorker& w, std::string_view method,
                                      const std::expected<std::string, std::string>& path,
                                      std::optional<JsonValue> body) {
  if (!path) return std::unexpected(path.error());
  auto answer = engine_request(w.config, method, *path, body, w.client);
  if (!answer) return std::unexpected(std::move(answer.error().message));
  return {};
}

}  // namespace

std::expected<void, std::string> reply_permission(EngineWorker& w, const command::ReplyPermission& c) {
  if (auto ok = require_opened_session(w, c.session_id); !ok) return ok;
  if (!w.pending_permissions.contains(c.permission_id)) return std::unexpected(std::string(kPermissionGoneText));
  auto sent = send(w, "POST", reply_path(c.session_id, "permission", c.permission_id, "/reply"),
                   JsonValue::object({{"decision", JsonValue::of_string(permission_reply_text(c.reply))}}));
  // Even a definite refusal such as status 409 takes this branch, because send passes on only the
  // text.
  if (!sent) {
    mark_feed_disconnected(w, std::string(kPermissionUncertainText));
    return std::unexpected(fmt::format("{}; permission reply not retried", sent.error()));
  }
  // The result is that of the re-read, so an error from here does not mean that the reply failed.
  return snapshot_pending_requests(w, c.session_id);
}

std::expected<void, std::string> reply_form(EngineWorker& w, const command::ReplyForm& c) {
  if (auto ok = require_opened_session(w, c.session_id); !ok) return ok;
  auto form = w.pending_forms.find(c.form_id);
  if (form == w.pending_forms.end()) return std::unexpected(std::string(kFormGoneText));
  // Checked against the stored form before sending, so a misfit costs no request.
  if (auto fits = k7_question::validate_form_answers(form->second, c.answers); !fits) return fits;
  auto sent = send(w, "POST", reply_path(c.session_id, "form", c.form_id, "/reply"),
                   JsonValue::object({{"answer", k7_question::form_answers_to_json(c.answers)}}));
  return settle_form_reply(w, c.session_id, sent);
}

std::expected<void, std::string> reject_form(EngineWorker& w, const command::RejectForm& c) {
  if (auto ok = require_opened_session(w, c.session_id); !ok) return ok;
  if (!w.pending_forms.contains(c.form_id)) return std::unexpected(std::string(kFormGoneText));
  // Without a body, engine_request sends a zero-length payload and no Content-Type.
  auto sent = send(w, "DELETE", reply_path(c.session_id, "form", c.form_id, ""), std::nullopt);
  return settle_form_reply(w, c.session_id, sent);
}

std::expected<void, std::string> settle_form_reply(EngineWorker& w, const std::string& session_id,
                                                   const std::expected<void, std::string>& outcome) {
  if (outcome) return snapshot_pending_requests(w, session_id);
  mark_feed_disconnected(w, std::string(kFormUncertainText));
  return std::unexpected(fmt::format("{}; question reply/reject NOT retried", outcome.error()));
}

}  // namespace k7_engine
