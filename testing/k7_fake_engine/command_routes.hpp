// The fake engine's command routes: the mutations and queries the worker's
// commands send (prompts, the running turn, replies, session changes,
// integrations and credentials, file find and search, statistics, usage).
// Prompts that are admitted go into the session model's history, so a
// resnapshot finds them. Faults of the server (drop, delay, status) apply on
// top of these answers as on any route.
//
// Thread safety: every member from any thread.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/k7_json/json.hpp"

namespace k7_fake_engine {

class SessionModel;
struct Scenario;

class CommandRoutes {
 public:
  explicit CommandRoutes(SessionModel& model) : model_(model) {}

  // The scenario's integrations (id, name, methods, connections).
  void load(const Scenario& scenario);

  // The answer (status, body) for a command route; nullopt for any other
  // route. `segments` are raw path segments, `query` decoded values.
  std::optional<std::pair<int, std::string>> answer(const std::string& method,
                                                    const std::vector<std::string>& segments,
                                                    const std::map<std::string, std::string>& query,
                                                    const std::string& body);

  // Prompt answers: 0 admits (the answer echoes id, session and type
  // "user"); 409, 500 … answer with that status and admit nothing; -1
  // admits and answers with type "assistant" (an identity mismatch).
  void set_prompt_status(int status);
  // A saved key replaces the first "key" credential in place (same id)
  // instead of getting a new id.
  void set_store_key_in_place(bool in_place);

 private:
  std::optional<std::pair<int, std::string>> integration_route(const std::string& method,
                                                               const std::vector<std::string>& seg,
                                                               const std::string& body);
  SessionModel& model_;
  std::mutex mutex_;
  std::vector<k7_json::JsonValue> integrations_;  // guarded
  int prompt_status_ = 0;
  bool key_in_place_ = false;
  unsigned next_id_ = 1;
};

}  // namespace k7_fake_engine
