/*
 * Carries out integration commands as blocking engine requests made through the EngineWorker that
 * is passed in; the code keeps no state of its own. execute_integration_command picks the branch:
 * loading publishes a list, while each changing command hands its finished result to
 * report_connection_result. Saving a key reads the integration before and after the POST, because
 * comparing the two id lists decides which old credentials are deleted. Ids pass through
 * path_segment before they join a request path.
 */
#include "client/k7_engine/integrations_cmd.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "client/k7_engine/projection.hpp"
#include "client/k7_engine/worker.hpp"
#include "client/k7_json/unicode.hpp"
#include "client/k7_state/json_convert.hpp"

namespace k7_engine {

namespace {

using k7_json::JsonValue;

// Tests decoded code points, not bytes: "À" is stored as C3 80, and its second byte (128) would
// fall in 127..159, while its code point 192 passes. The loop has no increment because
// next_code_point moves pos.
bool has_control_character(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t cp = k7_json::next_code_point(text, pos);
    if (cp <= 31 || (cp >= 127 && cp <= 159)) return true;
  }
  return false;
}

// Ids of the integration's credential connections made by the key method,
// in list order.
std::vector<std::string> key_credentials(const Integration& integration) {
  // The ids are copied, so save_key can compare lists from two separate reads. Environment
  // connections have no id and are skipped by get_if.
  std::vector<std::string> ids;
  for (const auto& c : integration.connections)
    if (const auto* cred = std::get_if<CredentialConnection>(&c); cred && cred->method == "key")
      ids.push_back(cred->id);
  return ids;
}

bool contains(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

void load_integrations(EngineWorker& w) {
  // The lambda funnels the request, member and decoding failures into one result, so redaction and
  // the update each happen in one place.
  std::expected<std::vector<Integration>, std::string> result = [&]() -> std::expected<std::vector<Integration>, std::string> {
    auto answer = worker_request(w, "GET", "/api/integration");
    if (!answer) return std::unexpected(std::move(answer.error()));
    auto data = json_array_field(*answer, "data");
    if (!data) return std::unexpected(std::move(data.error()));
    // `data` is a view into `answer`, so decoding has to finish while `answer` is in scope; the
    // integrations own their strings and can leave the lambda.
    return decode_integrations(*data);
  }();
  // Only a failure text is redacted; a decoded list goes out as it is.
  if (!result) result = std::unexpected(redact_password(result.error(), w.config.password));
  send_update(w, EngineUpdate::Integrations{std::move(result)});
}

std::expected<Integration, std::string> fetch_integration(EngineWorker& w, std::string_view integration_id) {
  auto segment = path_segment(integration_id);
  if (!segment) return std::unexpected(std::move(segment.error()));
  auto answer = worker_request(w, "GET", "/api/integration/" + *segment);
  if (!answer) return std::unexpected(std::move(answer.error()));
  // A missing "data" reads as null, so it surfaces as the decoder's failure for its first required
  // member, "id".
  return decode_integration(answer->get("data"));
}

std::optional<std::string> external_connections(const std::vector<IntegrationConnection>& connections,
                                                std::string_view label) {
  for (const auto& c : connections)
    if (const auto* cred = std::get_if<CredentialConnection>(&c);
        cred && cred->method == "external" && cred->label == label)
      return cred->id;
  return std::nullopt;
}

std::expected<void, std::string> delete_credential(EngineWorker& w, std::string_view credential_id) {
  auto segment = path_segment(credential_id);
  if (!segment) return std::unexpected(std::move(segment.error()));
  auto answer = worker_request(w, "DELETE", "/api/credential/" + *segment);
  if (!answer) return std::unexpected(std::move(answer.error()));
  return {};
}

namespace {

std::expected<void, std::string> save_key(EngineWorker& w, std::string_view integration_id, std::string_view key) {
  // The trimmed text is both checked and sent: "sk-1" followed by a line break is saved as "sk-1",
  // while a line break inside the key is refused.
  const std::string_view trimmed = k7_json::trim_white_space(key);
  if (trimmed.empty() || has_control_character(trimmed)) return std::unexpected(std::string(kBadKeyText));
  // This snapshot must precede the POST; afterwards the replaced ids could not be told from the
  // new one. A failure here leaves the engine unchanged.
  auto before = fetch_integration(w, integration_id);
  if (!before) return std::unexpected(std::move(before.error()));
  const std::vector<std::string> noted = key_credentials(*before);

  auto segment = path_segment(integration_id);
  if (!segment) return std::unexpected(std::move(segment.error()));
  auto saved = worker_request(w, "POST", fmt::format("/api/integration/{}/connect/key", *segment),
                       JsonValue::object({{"key", JsonValue::of_string(trimmed)}}));
  if (!saved) return std::unexpected(fmt::format("{}; the key was not saved", saved.error()));

  // Remove only what the new key replaced: an engine that stored the key
  // under an old id shows no new id, and then nothing is deleted.
  auto after = fetch_integration(w, integration_id);
  // The POST has succeeded by now, so failures from here on carry the prefix saying that the key
  // is saved, even when only this second read failed.
  if (!after) return std::unexpected(std::string(kKeyRemovalFailedText) + after.error());
  const std::vector<std::string> listed = key_credentials(*after);
  // With noted {a} and listed {a, b}, b is new and a gets deleted. With {a} in both lists, a may
  // hold the new key, so deleting it could lose what was just saved.
  const bool has_new = std::any_of(listed.begin(), listed.end(),
                                   [&](const std::string& id) { return !contains(noted, id); });
  if (!has_new) return {};
  for (const auto& id : noted) {
    // Ids the engine has already dropped are skipped: noted {a, b} and listed {b, c} delete only
    // b. The first deletion that fails ends the loop, leaving later ids in place.
    if (!contains(listed, id)) continue;
    if (auto removed = delete_credential(w, id); !removed)
      return std::unexpected(std::string(kKeyRemovalFailedText) + removed.error());
  }
  return {};
}

}  // namespace

std::expected<void, std::string> connect_integration_key(EngineWorker& w, std::string_view integration_id,
                                                         std::string_view key) {
  // save_key has many failure exits; wrapping it sends all of them through the redaction below.
  // The second pass there matters when the key had white space around it, since the engine
  // received only the trimmed form.
  auto saved = save_key(w, integration_id, key);
  if (saved) return saved;
  // An engine may echo a refused key in its error ("invalid key sk-…"):
  // the key never comes back in a text, as typed or trimmed.
  return std::unexpected(
      redact_password(redact_password(saved.error(), key), k7_json::trim_white_space(key)));
}

std::expected<void, std::string> connect_integration_external(
    EngineWorker& w, std::string_view integration_id, std::string_view method_id, std::string_view label,
    const std::vector<std::pair<std::string, std::string>>& answers) {
  // The integration is read first because an existing credential with this label switches the call
  // from connecting to activating. In that case method_id and answers are not used.
  auto integration = fetch_integration(w, integration_id);
  if (!integration) return std::unexpected(std::move(integration.error()));
  if (auto existing = external_connections(integration->connections, label)) {
    auto segment = path_segment(*existing);
    if (!segment) return std::unexpected(std::move(segment.error()));
    auto activated = worker_request(w, "POST", fmt::format("/api/credential/{}/activate", *segment));
    if (!activated) return std::unexpected(std::move(activated.error()));
    return {};
  }
  auto segment = path_segment(integration_id);
  if (!segment) return std::unexpected(std::move(segment.error()));
  // The label is sent along because external_connections compares labels when a later call looks
  // for a credential to activate.
  JsonValue body = JsonValue::object({{"methodID", JsonValue::of_string(method_id)},
                                      {"answer", k7_state::nonblank_fields_object(answers)},
                                      {"label", JsonValue::of_string(label)}});
  auto connected = worker_request(w, "POST", fmt::format("/api/integration/{}/connect/external", *segment), std::move(body));
  if (!connected) return std::unexpected(std::move(connected.error()));
  return {};
}

std::expected<void, std::string> execute_integration_command(EngineWorker& w, const EngineCommand& command) {
  // Loading reports its own failure inside the Integrations update, so it needs no
  // report_connection_result and the command still succeeds.
  if (std::holds_alternative<command::LoadIntegrations>(command)) {
    load_integrations(w);
  } else if (const auto* c = std::get_if<command::ConnectKey>(&command)) {
    report_connection_result(w, c->integration_id, connect_integration_key(w, c->integration_id, c->key));
  } else if (const auto* c = std::get_if<command::ConnectExternal>(&command)) {
    report_connection_result(w, c->integration_id,
                             connect_integration_external(w, c->integration_id, c->method_id, c->label, c->answers));
  } else if (const auto* c = std::get_if<command::DeleteCredential>(&command)) {
    // Only the credential id reaches the engine; the integration id just tells the report which
    // integration the result belongs to.
    report_connection_result(w, c->integration_id, delete_credential(w, c->credential_id));
  }
  return {};
}

}  // namespace k7_engine
