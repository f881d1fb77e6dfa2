// Prompt delivery and the running turn: SendPrompt in its four modes,
// CompactSession, CancelQueued, SteerQueued and Interrupt.
//
// A prompt is never sent twice. Its id is made here, every state it goes
// through is reported (publish_prompt_admission), and while a prompt of a
// session has an unknown outcome no new prompt of that session is sent. A
// prompt whose answer was lost marks the feed lost; the reconnect's
// resnapshot settles it from the engine's inbox and history. Worker thread;
// every request blocks it.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "client/k7_engine/engine_types.hpp"

namespace k7_engine {

struct EngineWorker;

inline constexpr std::string_view kEmptyPromptText = "Prompt text is empty";
inline constexpr std::string_view kUnknownAdmissionText =
    "Previous prompt admission is unknown; inspect history/inbox before sending another prompt";
inline constexpr std::string_view kPromptLostText = "Prompt response lost; reconnecting to reconcile history/inbox";
inline constexpr std::string_view kPromptMismatchText = "Prompt response identity/type mismatch";
inline constexpr std::string_view kCompactionInvalidText = "Invalid compaction response; NOT retried";
inline constexpr std::string_view kCompactionLostText = "Compaction response lost; reconnecting to reconcile history";
inline constexpr std::string_view kQueuedGoneText = "The queued message was already delivered or removed";
inline constexpr std::string_view kInterruptInvalidText = "Invalid Engine interrupt response";

// kEmptyPromptText for a text that is only white space and no files;
// kUnknownAdmissionText while a prompt of the session is unknown.
std::expected<void, std::string> check_prompt_admissible(const EngineWorker& worker, std::string_view text,
                                                         const std::vector<PromptFile>& files,
                                                         std::string_view session_id);

// POST /api/session/{id}/interrupt, then POST
// /api/experimental/session/{id}/wait; the first failure ends it.
std::expected<void, std::string> interrupt_and_wait(EngineWorker& worker, std::string_view session_id);

// Queue and Steer: nothing. Interrupt: interrupt_and_wait. Edit:
// interrupt_and_wait, then POST /api/session/{id}/revert/stage
// {"messageID":M,"files":false}.
std::expected<void, std::string> stage_revert(EngineWorker& worker, const PromptMode& mode,
                                              std::string_view session_id);

// Reads the active sessions and sends SessionRunning for the session.
std::expected<void, std::string> refresh_running_state(EngineWorker& worker, const std::string& session_id);

// Never fails once a prompt id is made: refusals and outcomes are admission
// reports. A failure that never left the client (EngineRequestError's
// not_sent) is rejected like a refusal and leaves the feed alone.
std::expected<void, std::string> send_prompt(EngineWorker& worker, const command::SendPrompt& command);

// The opened-session check, POST /api/session/{id}/compact {"id","delivery":
// "steer"}; CompactionRequested for an answer of type "compaction". A
// refusal or an unsent request keeps its text; any other failure becomes
// "{}; NOT retried" and a non-matching answer kCompactionInvalidText, both
// marking the feed lost with kCompactionLostText.
std::expected<void, std::string> compact_session(EngineWorker& worker, const command::CompactSession& command);

// The inbox id rule ("Invalid Engine inbox ID") and the opened-session
// check, then DELETE /api/session/{id}/inbox/{item}. No update.
std::expected<void, std::string> cancel_queued(EngineWorker& worker, const command::CancelQueued& command);

// The opened-session check; the item must be in the inbox; then, by the
// interrupt flag and whether the item is already steer: interrupt_and_wait
// and POST …/interrupt?resume=true, or PATCH …/inbox/{item}
// {"delivery":"steer"}, or nothing. No update.
std::expected<void, std::string> steer_queued(EngineWorker& worker, const command::SteerQueued& command);

// The opened-session check, POST …/interrupt, InterruptResult from the
// answer's top-level boolean "interrupted", then refresh_running_state.
std::expected<void, std::string> interrupt_session(EngineWorker& worker, const command::Interrupt& command);

// The executor arm of the commands above; nullopt for any other command.
std::optional<std::expected<void, std::string>> execute_prompt_command(EngineWorker& worker,
                                                                       const EngineCommand& command);

}  // namespace k7_engine
