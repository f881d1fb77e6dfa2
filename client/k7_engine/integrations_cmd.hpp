// Integration and credential commands: LoadIntegrations, ConnectKey,
// ConnectExternal and DeleteCredential. None fails as a command: the list
// goes out in one Integrations update, and each changing command ends with
// report_connection_result (one ConnectionResult, then LoadIntegrations and
// LoadCatalog queued), failed or not. None checks the opened session or the
// feed. Worker thread; every request blocks it.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/k7_engine/engine_types.hpp"

namespace k7_engine {

struct EngineWorker;

inline constexpr std::string_view kBadKeyText = "API key is empty or contains control characters";
inline constexpr std::string_view kKeyRemovalFailedText = "Key saved; removing the previous key failed: ";

// GET /api/integration; sends Integrations with the decoded list or the
// (redacted) failure: the request's text, "Engine JSON missing array data",
// or the first entry's decoding text.
void load_integrations(EngineWorker& worker);

// GET /api/integration/{id}, the "data" decoded (null when missing). An
// empty id fails with "Could not configure Engine request"; "." and ".."
// stay one segment.
std::expected<Integration, std::string> fetch_integration(EngineWorker& worker, std::string_view integration_id);

// The id of the first credential connection whose method is "external" and
// whose label equals `label` byte for byte.
std::optional<std::string> external_connections(const std::vector<IntegrationConnection>& connections,
                                                std::string_view label);

// DELETE /api/credential/{id} without a body; the answer is not read.
std::expected<void, std::string> delete_credential(EngineWorker& worker, std::string_view credential_id);

// Saves `key` (trimmed of Unicode white space; refused with kBadKeyText when
// empty or holding a code point 0..31 or 127..159, before any request) for
// the integration, then removes the "key" credentials it replaced: those
// listed before the save that are still listed after it, provided the
// integration read again shows at least one new "key" credential (an engine
// that stored the key in place of an old id keeps every id). Texts:
// "{}; the key was not saved", kKeyRemovalFailedText + the failure. The key
// (as given and trimmed) is replaced by "[redacted]" in every failure text.
std::expected<void, std::string> connect_integration_key(EngineWorker& worker, std::string_view integration_id,
                                                         std::string_view key);

// Activates the "external" credential labelled `label` when there is one
// (POST /api/credential/{id}/activate, nothing else sent); otherwise POST
// /api/integration/{id}/connect/external with {"methodID","answer","label"},
// the answer object made of the non-blank answers (k7_state's
// nonblank_fields_object).
std::expected<void, std::string> connect_integration_external(
    EngineWorker& worker, std::string_view integration_id, std::string_view method_id, std::string_view label,
    const std::vector<std::pair<std::string, std::string>>& answers);

// The executor arm of the four commands; always succeeds. Other commands:
// nothing happens.
std::expected<void, std::string> execute_integration_command(EngineWorker& worker, const EngineCommand& command);

}  // namespace k7_engine
