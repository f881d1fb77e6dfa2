// Prompt admissions: the state of every prompt the worker sent, and the
// prompt ids it makes.
#pragma once

#include <optional>
#include <string>

#include "client/k7_engine/worker.hpp"

namespace k7_engine {

// "msg_" and 32 lower-case hexadecimal digits of 16 bytes from the random
// source of the worker's options (the operating system's when none is set).
// A source that fails gives its text.
std::expected<std::string, std::string> new_prompt_id(const EngineOptions& options);

// Records `state` for (session, prompt) in `admissions`, sends
// PromptAdmission (the message redacted) and, when the state is admitted and
// was not admitted before, PromptAdmitted once.
void publish_prompt_admission(EngineWorker& worker, const std::string& session_id, const std::string& prompt_id,
                              AdmissionState state, std::optional<std::string> message);

}  // namespace k7_engine
