/*
 * Fetches what a session is waiting on, namely permission requests, forms and inbox items, plus
 * the set of active sessions, and passes the first two on to the client. The fetch functions only
 * read and return a value or an error text. The snapshot function builds on them: it replaces the
 * worker's two pending maps after a complete read, then publishes each map as a full list for the
 * opened session.
 */
#include "client/k7_engine/pending.hpp"

#include "client/k7_engine/projection.hpp"

namespace k7_engine {

using k7_json::JsonValue;

namespace {

// Common GET for the per-session endpoints. The session id is turned into a path segment first,
// and if that fails no request is sent. The rest is appended as it stands, so it must begin with a
// slash and already be fit for a URL.
std::expected<JsonValue, std::string> get(const EngineConfig& config, const EngineHttpClient& client,
                                          const std::string& session_id, std::string_view rest) {
  auto segment = path_segment(session_id);
  if (!segment) return std::unexpected(segment.error());
  auto answer = engine_request(config, "GET", "/api/session/" + *segment + std::string(rest), std::nullopt, client);
  if (!answer) return std::unexpected(std::move(answer.error().message));
  return std::move(*answer);
}

}  // namespace

std::expected<JsonValue, std::string> fetch_session_forms(const EngineConfig& config, const EngineHttpClient& client,
                                                          const std::string& session_id) {
  return get(config, client, session_id, "/form");
}

PendingAnswers read_pending_parallel(const EngineConfig& config, const EngineHttpClient& client,
                                     const std::string& session_id) {
  // The lambdas capture by reference, so the arguments have to stay alive until both reads are
  // done. Each result keeps its own error, leaving the caller to decide which one counts.
  auto [permissions, forms] = read_pair_parallel<JsonValue>(
      [&] { return get(config, client, session_id, "/permission"); },
      [&] { return fetch_session_forms(config, client, session_id); });
  return {std::move(permissions), std::move(forms)};
}

std::expected<PendingRequests, std::string> fetch_pending_requests(const EngineConfig& config,
                                                                   const EngineHttpClient& client,
                                                                   const std::string& session_id) {
  auto answers = read_pending_parallel(config, client, session_id);
  // Both answers must succeed. When both failed, the permissions error is the one reported.
  if (!answers.permissions) return std::unexpected(std::move(answers.permissions.error()));
  if (!answers.forms) return std::unexpected(std::move(answers.forms.error()));
  PendingRequests out;
  auto permissions_data = json_array_field(*answers.permissions, "data");
  if (!permissions_data) return std::unexpected(std::move(permissions_data.error()));
  // The session id goes along with the shared data so that the collector can relate the entries to
  // this session. A rejected list fails the whole fetch.
  auto permissions = collect_pending_permissions(answers.permissions->share(*permissions_data), session_id);
  if (!permissions) return std::unexpected(std::move(permissions.error()));
  std::vector<std::pair<std::string, PermissionRequest>> permission_pairs;
  // The key is copied before the request is moved from, because a pair initialises its first
  // member before its second. Swapping the pair's order would break this.
  for (auto& p : *permissions) permission_pairs.emplace_back(p.id, std::move(p));
  out.permissions = k7_json::build_keyed(std::move(permission_pairs));
  auto forms_data = json_array_field(*answers.forms, "data");
  if (!forms_data) return std::unexpected(std::move(forms_data.error()));
  auto forms = k7_question::collect_pending_forms(answers.forms->share(*forms_data), session_id);
  if (!forms) return std::unexpected(std::move(forms.error()));
  out.forms = k7_json::build_keyed(std::move(*forms));
  return out;
}

std::expected<std::vector<InboxItem>, std::string> fetch_session_inbox(const EngineConfig& config,
                                                                       const EngineHttpClient& client,
                                                                       const std::string& session_id) {
  auto answer = get(config, client, session_id, "/inbox");
  if (!answer) return std::unexpected(std::move(answer.error()));
  auto data = json_array_field(*answer, "data");
  if (!data) return std::unexpected(std::move(data.error()));
  std::vector<InboxItem> items;
  for (auto element : data->elements()) {
    auto sid = json_str_field(element, "sessionID");
    if (!sid) return std::unexpected(std::move(sid.error()));
    // A single item of another session rejects the whole inbox instead of being filtered out.
    if (*sid != session_id) return std::unexpected(std::string("Engine inbox session mismatch"));
    auto id = json_str_field(element, "id");
    if (!id) return std::unexpected(std::move(id.error()));
    auto item = decode_inbox_item(*id, element);
    if (!item) return std::unexpected(std::move(item.error()));
    // Decoding has three outcomes: an error, handled above; an empty result, which is skipped; and
    // an item, which is kept in the answer's order.
    if (*item) items.push_back(std::move(**item));
  }
  return items;
}

std::expected<std::set<std::string>, std::string> fetch_active_sessions(const EngineConfig& config,
                                                                        const EngineHttpClient& client) {
  auto answer = engine_request(config, "GET", "/api/session/active", std::nullopt, client);
  if (!answer) return std::unexpected(std::move(answer.error().message));
  auto data = answer->get("data");
  if (!data.is_object()) return std::unexpected(std::string("Invalid Engine active sessions response"));
  std::set<std::string> ids;
  // Only the member names matter, as they are the session ids; the values are not looked at. An
  // empty object is valid and means no active session.
  for (auto m : data.members()) ids.emplace(m.key);
  return ids;
}

// Sends the complete list, not a change, so an empty map is still published as an empty list.
// Without an opened session nothing is sent. The entries are copied because the worker keeps its
// map.
void publish_pending_permissions(EngineWorker& w) {
  if (!w.projection.opened_session) return;
  std::vector<PermissionRequest> list;
  for (const auto& [id, request] : w.pending_permissions) list.push_back(request);
  send_update(w, EngineUpdate::PendingPermissions{*w.projection.opened_session, std::move(list)});
}

// Works like the permissions publisher, with the same full-list rule, but on the worker's forms.
void publish_pending_forms(EngineWorker& w) {
  if (!w.projection.opened_session) return;
  std::vector<k7_question::EngineForm> list;
  for (const auto& [id, form] : w.pending_forms) list.push_back(form);
  send_update(w, EngineUpdate::PendingForms{*w.projection.opened_session, std::move(list)});
}

std::expected<void, std::string> snapshot_pending_requests(EngineWorker& w, const std::string& session_id) {
  auto read = fetch_pending_requests(w.config, w.client, session_id);
  // On failure the feed is marked disconnected and the error returned, while both maps keep their
  // previous content and nothing is published here.
  if (!read) {
    mark_feed_disconnected(w, std::string(kPendingFailedText));
    return std::unexpected(std::move(read.error()));
  }
  // Both maps are replaced before either update goes out, so each publisher sees state from the
  // same read. The updates carry the opened session's id, not the session_id argument.
  w.pending_permissions = std::move(read->permissions);
  w.pending_forms = std::move(read->forms);
  publish_pending_permissions(w);
  publish_pending_forms(w);
  return {};
}

}  // namespace k7_engine
