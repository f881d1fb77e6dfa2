/*
 * Turns prompt, compaction, inbox and interrupt commands into blocking engine requests.
 * execute_prompt_command picks the function by the command's type; each one checks that the
 * session is opened, builds its path with session_path and sends through call. Failures travel
 * back as text, but send_prompt reports them as admission states once it has a prompt id.
 * check_prompt_admissible reads the worker's admissions, so a prompt with an unknown outcome holds
 * back later prompts of its session. After a lost or mismatched answer, the prompt and compaction
 * functions mark the feed disconnected instead of sending again.
 */
#include "client/k7_engine/prompt.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "client/k7_engine/admission.hpp"
#include "client/k7_engine/pending.hpp"
#include "client/k7_engine/session_cmds.hpp"
#include "client/k7_engine/worker.hpp"
#include "client/k7_json/unicode.hpp"

namespace k7_engine {

namespace {

using k7_json::JsonValue;

// Only the session id goes through path_segment. The rest is appended as given, so it may carry a
// query string, but an id inside it must already be a segment.
std::expected<std::string, std::string> session_path(std::string_view prefix, std::string_view session_id,
                                                     std::string_view rest) {
  auto segment = path_segment(session_id);
  if (!segment) return std::unexpected(std::move(segment.error()));
  return fmt::format("{}/{}{}", prefix, *segment, rest);
}

std::expected<JsonValue, EngineRequestError> call(EngineWorker& w, std::string_view method,
                                                  const std::expected<std::string, std::string>& path,
                                                  std::optional<JsonValue> body = std::nullopt) {
  // A path that could not be built is reported as a request that never left the client, so
  // send_prompt and compact_session treat it like a refusal and leave the feed connected.
  if (!path) return std::unexpected(EngineRequestError{path.error(), false, true});
  return engine_request(w.config, method, *path, body, w.client);
}

std::expected<void, std::string> plain(std::expected<JsonValue, EngineRequestError> answer) {
  if (!answer) return std::unexpected(std::move(answer.error().message));
  return {};
}

bool text_member_is(k7_json::JsonRef data, std::string_view key, std::string_view want) {
  auto v = data.get(key).as_string();
  return v && *v == want;
}

}  // namespace

std::expected<void, std::string> check_prompt_admissible(const EngineWorker& w, std::string_view text,
                                                         const std::vector<PromptFile>& files,
                                                         std::string_view session_id) {
  if (k7_json::trim_white_space(text).empty() && files.empty()) return std::unexpected(std::string(kEmptyPromptText));
  // The key is session id, then prompt id. The empty prompt id sorts before any other, so the
  // search lands on the first entry of this session, and the loop stops at the first entry of
  // another one.
  for (auto it = w.admissions.lower_bound({std::string(session_id), std::string()});
       it != w.admissions.end() && it->first.first == session_id; ++it)
    if (it->second == AdmissionState::unknown) return std::unexpected(std::string(kUnknownAdmissionText));
  return {};
}

std::expected<void, std::string> interrupt_and_wait(EngineWorker& w, std::string_view session_id) {
  if (auto r = plain(call(w, "POST", session_path("/api/session", session_id, "/interrupt"))); !r) return r;
  // Reached only when the interrupt succeeded. The worker blocks here, so what a caller sends
  // next, such as a staged revert, goes out after the wait was answered.
  return plain(call(w, "POST", session_path("/api/experimental/session", session_id, "/wait")));
}

std::expected<void, std::string> stage_revert(EngineWorker& w, const PromptMode& mode, std::string_view session_id) {
  using K = PromptMode::Kind;
  if (mode.kind == K::Queue || mode.kind == K::Steer) return {};
  if (auto r = interrupt_and_wait(w, session_id); !r) return r;
  if (mode.kind == K::Interrupt) return {};
  // What is left is the edit mode. send_prompt runs this before it posts the prompt, so a failure
  // here means that the prompt is not sent.
  return plain(call(w, "POST", session_path("/api/session", session_id, "/revert/stage"),
                    JsonValue::object({{"messageID", JsonValue::of_string(mode.edit_message_id)},
                                       {"files", JsonValue::of_bool(false)}})));
}

std::expected<void, std::string> refresh_running_state(EngineWorker& w, const std::string& session_id) {
  auto active = fetch_active_sessions(w.config, w.client);
  if (!active) return std::unexpected(std::move(active.error()));
  send_update(w, EngineUpdate::SessionRunning{session_id, active->contains(session_id)});
  return {};
}

std::expected<void, std::string> send_prompt(EngineWorker& w, const command::SendPrompt& c) {
  // The id comes first because every admission report names it; without one there is nothing to
  // report against, so this failure is returned.
  auto made = new_prompt_id(*w.options);
  if (!made) return std::unexpected(std::move(made.error()));
  const std::string& id = *made;
  const std::string& s = c.session_id;

  // The order matters: stage_revert may interrupt the running turn, so the session and the prompt
  // are checked first, and an empty prompt stops nothing.
  auto ready = [&]() -> std::expected<void, std::string> {
    if (auto r = require_opened_session(w, s); !r) return r;
    if (auto r = check_prompt_admissible(w, c.text, c.files, s); !r) return r;
    return stage_revert(w, c.mode, s);
  }();
  if (!ready) {
    publish_prompt_admission(w, s, id, AdmissionState::rejected, std::move(ready.error()));
    return {};
  }
  // Published before the blocking request, so the prompt is already reported as pending while the
  // worker waits.
  publish_prompt_admission(w, s, id, AdmissionState::pending, std::nullopt);

  std::vector<std::pair<std::string, JsonValue>> body{
      {"id", JsonValue::of_string(id)},
      {"text", JsonValue::of_string(c.text)},
      {"delivery", JsonValue::of_string(c.mode.kind == PromptMode::Kind::Queue ? "queue" : "steer")}};
  if (!c.files.empty()) {
    std::vector<JsonValue> files;
    for (const auto& f : c.files) files.push_back(prompt_file_json(f));
    body.emplace_back("files", JsonValue::array(std::move(files)));
  }
  auto answer = call(w, "POST", session_path("/api/session", s, "/prompt"), JsonValue::object(std::move(body)));
  if (answer) {
    const k7_json::JsonRef data = answer->get("data");
    if (text_member_is(data, "sessionID", s) && text_member_is(data, "type", "user") &&
        text_member_is(data, "id", id)) {
      publish_prompt_admission(w, s, id, AdmissionState::admitted, std::nullopt);
      return {};
    }
  }
  // Reached by an answer that does not match or by a failed request. A mismatch keeps these
  // starting values; a failed request replaces the reason and stays unknown unless it was refused
  // or never sent.
  AdmissionState state = AdmissionState::unknown;
  std::string reason(kPromptMismatchText);
  if (!answer) {
    // Refused by the engine, or never sent at all: it cannot be in the
    // engine's records, so waiting for a resnapshot would block the session.
    state = answer.error().rejected || answer.error().not_sent ? AdmissionState::rejected : AdmissionState::unknown;
    reason = std::move(answer.error().message);
  }
  publish_prompt_admission(w, s, id, state, fmt::format("{}; NOT retried", reason));
  if (state == AdmissionState::unknown) mark_feed_disconnected(w, std::string(kPromptLostText));
  return {};
}

std::expected<void, std::string> compact_session(EngineWorker& w, const command::CompactSession& c) {
  if (auto r = require_opened_session(w, c.session_id); !r) return r;
  auto id = new_prompt_id(*w.options);
  if (!id) return std::unexpected(std::move(id.error()));
  auto answer = call(w, "POST", session_path("/api/session", c.session_id, "/compact"),
                     JsonValue::object({{"id", JsonValue::of_string(*id)}, {"delivery", JsonValue::of_string("steer")}}));
  if (!answer) {
    // A refused or unsent request started no compaction, so its text goes back unchanged and the
    // feed stays connected.
    if (answer.error().rejected || answer.error().not_sent) return std::unexpected(std::move(answer.error().message));
    mark_feed_disconnected(w, std::string(kCompactionLostText));
    return std::unexpected(fmt::format("{}; NOT retried", answer.error().message));
  }
  const k7_json::JsonRef data = answer->get("data");
  if (text_member_is(data, "sessionID", c.session_id) && text_member_is(data, "type", "compaction")) {
    send_update(w, EngineUpdate::CompactionRequested{c.session_id});
    return {};
  }
  mark_feed_disconnected(w, std::string(kCompactionLostText));
  return std::unexpected(std::string(kCompactionInvalidText));
}

std::expected<void, std::string> cancel_queued(EngineWorker& w, const command::CancelQueued& c) {
  // The inbox id comes from the interface: it must pass the engine's inbox
  // id rule before it goes into a path.
  if (auto ok = check_inbox_id(c.inbox_item_id); !ok) return ok;
  if (auto r = require_opened_session(w, c.session_id); !r) return r;
  // session_path does not check its last argument, so the item id is made a segment here.
  auto item = path_segment(c.inbox_item_id);
  if (!item) return std::unexpected(std::move(item.error()));
  return plain(call(w, "DELETE", session_path("/api/session", c.session_id, "/inbox/" + *item)));
}

std::expected<void, std::string> steer_queued(EngineWorker& w, const command::SteerQueued& c) {
  if (auto r = require_opened_session(w, c.session_id); !r) return r;
  const auto& inbox = w.projection.inbox;
  // Searches the inbox as the projection holds it, not a fresh read from the engine. A missing
  // item ends the command before anything is interrupted.
  auto it = std::find_if(inbox.begin(), inbox.end(), [&](const InboxItem& i) { return i.id == c.inbox_item_id; });
  if (it == inbox.end()) return std::unexpected(std::string(kQueuedGoneText));
  const bool already_steer = it->delivery == InboxDelivery::steer;
  // With the interrupt, a steer item takes interrupt, wait and a second interrupt with
  // resume=true, while a queued one takes interrupt, wait and PATCH. Without it, a steer item
  // needs nothing and a queued one just the PATCH.
  if (c.interrupt_first) {
    if (auto r = interrupt_and_wait(w, c.session_id); !r) return r;
    if (already_steer) return plain(call(w, "POST", session_path("/api/session", c.session_id, "/interrupt?resume=true")));
  } else if (already_steer) {
    return {};
  }
  auto item = path_segment(c.inbox_item_id);
  if (!item) return std::unexpected(std::move(item.error()));
  return plain(call(w, "PATCH", session_path("/api/session", c.session_id, "/inbox/" + *item),
                    JsonValue::object({{"delivery", JsonValue::of_string("steer")}})));
}

std::expected<void, std::string> interrupt_session(EngineWorker& w, const command::Interrupt& c) {
  if (auto r = require_opened_session(w, c.session_id); !r) return r;
  auto answer = call(w, "POST", session_path("/api/session", c.session_id, "/interrupt"));
  if (!answer) return std::unexpected(std::move(answer.error().message));
  auto interrupted = answer->get("interrupted").as_bool();
  // False is a valid answer and is passed on in InterruptResult; a missing or non-boolean member
  // is the error.
  if (!interrupted) return std::unexpected(std::string(kInterruptInvalidText));
  send_update(w, EngineUpdate::InterruptResult{c.session_id, *interrupted});
  // A failure here is returned although InterruptResult has already been sent.
  return refresh_running_state(w, c.session_id);
}

// An empty result means that the command belongs to another executor; a failure is a filled
// optional that holds an error.
std::optional<std::expected<void, std::string>> execute_prompt_command(EngineWorker& w, const EngineCommand& command) {
  return std::visit(
      [&](const auto& c) -> std::optional<std::expected<void, std::string>> {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, command::SendPrompt>) return send_prompt(w, c);
        else if constexpr (std::is_same_v<C, command::CompactSession>) return compact_session(w, c);
        else if constexpr (std::is_same_v<C, command::CancelQueued>) return cancel_queued(w, c);
        else if constexpr (std::is_same_v<C, command::SteerQueued>) return steer_queued(w, c);
        else if constexpr (std::is_same_v<C, command::Interrupt>) return interrupt_session(w, c);
        else return std::nullopt;
      },
      static_cast<const EngineCommandVariant&>(command));
}

}  // namespace k7_engine
