/*
 * Runs one worker command by handing it to the function that serves its kind and returning that
 * function's outcome. execute_engine_command is a chain of tests in which the first match returns,
 * so a command reaches one handler at most. Loading the catalog is done here: three GET requests
 * are sent and decoded one after another, and their results go out as a single update. A failure
 * travels back to the caller as a text.
 */
#include <fmt/format.h>

#include "client/k7_engine/integrations_cmd.hpp"
#include "client/k7_engine/prompt.hpp"
#include "client/k7_engine/queries.hpp"
#include "client/k7_engine/replies.hpp"
#include "client/k7_engine/session_cmds.hpp"
#include "client/k7_engine/session_commands.hpp"
#include "client/k7_engine/worker.hpp"

namespace k7_engine {

namespace {

// Sends the update only after all three answers have arrived and decoded, so a partly filled
// catalog is never published. The first failure returns its text at once: if the model list fails
// to decode, the default model is not requested.
std::expected<void, std::string> load_catalog(EngineWorker& w) {
  auto get = [&](std::string_view path) { return engine_request(w.config, "GET", path, std::nullopt, w.client); };
  auto agents_answer = get("/api/agent");
  if (!agents_answer) return std::unexpected(std::move(agents_answer.error().message));
  auto agents = decode_agents(*agents_answer);
  if (!agents) return std::unexpected(std::move(agents.error()));
  auto models_answer = get("/api/model?view=usable");
  if (!models_answer) return std::unexpected(std::move(models_answer.error().message));
  auto models = decode_models(*models_answer);
  if (!models) return std::unexpected(std::move(models.error()));
  auto default_answer = get("/api/model/default");
  if (!default_answer) return std::unexpected(std::move(default_answer.error().message));
  auto engine_default = decode_default_model(*default_answer);
  if (!engine_default) return std::unexpected(std::move(engine_default.error()));
  ModelCatalog catalog;
  // Reads the model list, so it has to run before that list is moved into the catalog below.
  catalog.default_model = resolve_default_model(*engine_default, *models);
  catalog.agents = std::move(*agents);
  catalog.models = std::move(*models);
  send_update(w, EngineUpdate::Catalog{std::move(catalog)});
  return {};
}

}  // namespace

std::expected<void, std::string> execute_engine_command(EngineWorker& w, const EngineCommand& command) {
  if (std::holds_alternative<EngineCommand::LoadCatalog>(command)) return load_catalog(w);
  if (std::holds_alternative<EngineCommand::LoadProject>(command)) return load_project(w);
  if (auto* open = std::get_if<EngineCommand::OpenSession>(&command)) return open_session(w, open->session_id);
  if (std::holds_alternative<EngineCommand::FindFiles>(command) ||
      std::holds_alternative<EngineCommand::SearchProject>(command) ||
      std::holds_alternative<EngineCommand::LoadStats>(command) ||
      std::holds_alternative<EngineCommand::LoadUsage>(command)) {
    start_query(w, command);  // on a thread of its own; never fails here
    return {};
  }
  // The condition asks whether the function took the command, not whether it succeeded. A command
  // that was taken and failed still holds a value, so its error is returned here; an empty result
  // passes the command on to the next test.
  if (auto done = execute_session_command(w, command)) return std::move(*done);
  if (auto done = execute_prompt_command(w, command)) return std::move(*done);
  if (auto* c = std::get_if<EngineCommand::ReplyPermission>(&command)) return reply_permission(w, *c);
  if (auto* c = std::get_if<EngineCommand::ReplyForm>(&command)) return reply_form(w, *c);
  if (auto* c = std::get_if<EngineCommand::RejectForm>(&command)) return reject_form(w, *c);
  if (std::holds_alternative<EngineCommand::LoadIntegrations>(command) ||
      std::holds_alternative<EngineCommand::ConnectKey>(command) ||
      std::holds_alternative<EngineCommand::ConnectExternal>(command) ||
      std::holds_alternative<EngineCommand::DeleteCredential>(command))
    return execute_integration_command(w, command);
  return {};  // Shutdown: the worker loop ends on it
}

}  // namespace k7_engine
