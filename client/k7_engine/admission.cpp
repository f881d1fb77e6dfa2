/*
 * Makes random prompt ids and keeps the latest state of each prompt in the worker's `admissions`
 * map. The state held before decides whether a report of admitted is a change that needs the extra
 * update.
 */
#include "client/k7_engine/admission.hpp"

#include <array>

namespace k7_engine {

std::expected<std::string, std::string> new_prompt_id(const EngineOptions& options) {
  std::array<std::byte, 16> bytes{};
  auto source = options.random ? options.random : platform::RandomSource(platform::os_random_bytes);
  if (auto r = source(bytes); !r) return std::unexpected(r.error());
  return "msg_" + hex_lower(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                                          bytes.size()));
}

void publish_prompt_admission(EngineWorker& w, const std::string& session_id, const std::string& prompt_id,
                              AdmissionState state, std::optional<std::string> message) {
  // try_emplace leaves an existing entry alone, so the old state can still be read here and must
  // be compared before it is overwritten below. A prompt first reported as admitted counts as
  // newly admitted.
  auto [it, inserted] = w.admissions.try_emplace({session_id, prompt_id}, state);
  const bool was_admitted = !inserted && it->second == AdmissionState::admitted;
  it->second = state;
  if (message) message = redact_password(*message, w.config.password);
  send_update(w, EngineUpdate::PromptAdmission{session_id, prompt_id, state, std::move(message)});
  if (state == AdmissionState::admitted && !was_admitted)
    send_update(w, EngineUpdate::PromptAdmitted{session_id});
}

}  // namespace k7_engine
