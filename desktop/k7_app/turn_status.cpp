// The running turn's status line and the two questions the session view
// asks about the reply being written. All read the opened session's last
// message and its live parts; nothing here changes the App.
#include <chrono>

#include <fmt/format.h>

#include "desktop/k7_app/app.hpp"

namespace k7_app {

namespace {

using k7_engine::AssistantPart;
using k7_engine::MessageType;
using k7_engine::ReasoningPart;
using k7_engine::TextPart;
using k7_engine::ToolCallStatus;
using k7_engine::ToolPart;

// Points into app.messages, so it holds only until that list changes.
const k7_engine::EngineMessage* last_message(const App& app) {
  return app.messages.empty() ? nullptr : &app.messages.back();
}

// The last live part of `message`, none without live parts.
const AssistantPart* last_live_part(const App& app, const k7_engine::EngineMessage& message) {
  // An entry with an empty list gives null as well, so callers need just one test before using the
  // part.
  const auto it = app.live_parts.find(message.id);
  if (it == app.live_parts.end() || it->second.empty()) return nullptr;
  return &it->second.back();
}

// Null both for a part that is not a tool and for a tool part whose call is empty; the second test
// keeps the dereference valid.
const k7_engine::ToolCall* tool_call(const AssistantPart& part) {
  const auto* tool = std::get_if<ToolPart>(&part);
  return tool && !tool->call.empty() ? &*tool->call : nullptr;
}

}  // namespace

std::optional<std::string> App::turn_status_text() const {
  const bool busy = session_activity == SessionActivity::Running;
  // The order differs from the running case: here a provisional message wins over a pending
  // interrupt, while in a running session the interrupt comes first.
  if (!busy) {
    if (provisional_message_id) return "Thinking…";
    if (interrupt_pending) return "Stopping…";
    return std::nullopt;
  }
  if (interrupt_pending) return "Stopping…";

  // Stays null when the last message is the user's or has no live parts; both end in the waiting
  // text.
  const AssistantPart* part = nullptr;
  if (const auto* message = last_message(*this); message && message->type != MessageType::user) {
    part = last_live_part(*this, *message);
  }
  std::optional<std::int64_t> stale_seconds;
  if (session_running_since) {
    // The cast drops fractions: 2.9 seconds count as 2 and leave the line unchanged, 7.8 seconds
    // read as "7s".
    const auto quiet = std::chrono::duration_cast<std::chrono::seconds>(now() - *session_running_since).count();
    if (quiet >= 3) stale_seconds = quiet;
  }
  const auto waiting = [&] {
    return stale_seconds ? fmt::format("Waiting for model output · no updates for {}s", *stale_seconds)
                         : std::string("Thinking…");
  };
  if (!part) return waiting();
  if (const k7_engine::ToolCall* call = tool_call(*part)) {
    std::string text;
    if (call->state.status == ToolCallStatus::streaming) text = fmt::format("Writing {}…", call->name);
    else if (call->state.status == ToolCallStatus::running) text = fmt::format("Running {}…", call->name);
    else return waiting();
    if (stale_seconds) text += fmt::format(" · no updates for {}s", *stale_seconds);
    return text;
  }
  // Staleness is tested before the text: a part with text after 5 quiet seconds shows "no updates
  // for 5s", not "Writing…".
  if (stale_seconds) return waiting();
  if (const auto* text = std::get_if<TextPart>(part); text && !text->text.empty()) return "Writing…";
  return "Thinking…";
}

bool App::reply_visibly_streaming() const {
  const auto* message = last_message(*this);
  if (!message || message->type == MessageType::user) return false;
  const auto live = live_parts.find(message->id);
  // Without live parts the message's own text decides. Otherwise only the last part counts, so
  // earlier text followed by a tool call gives false.
  if (live == live_parts.end() || live->second.empty()) return !message->text.empty();
  const AssistantPart& part = live->second.back();
  if (const auto* text = std::get_if<TextPart>(&part)) return !text->text.empty();
  if (const auto* reasoning = std::get_if<ReasoningPart>(&part)) return !reasoning->finished;
  return false;
}

bool App::tool_activity_shown() const {
  const auto* message = last_message(*this);
  // Stricter than reply_visibly_streaming, which turns away user messages only: here the type must
  // be assistant.
  if (!message || message->type != MessageType::assistant) return false;
  const AssistantPart* part = last_live_part(*this, *message);
  if (!part) return false;
  if (const auto* reasoning = std::get_if<ReasoningPart>(part)) return !reasoning->finished;
  const k7_engine::ToolCall* call = tool_call(*part);
  if (!call) return false;
  const bool active = call->state.status == ToolCallStatus::streaming || call->state.status == ToolCallStatus::running;
  // The names are compared exactly. A running "edit" gives false although turn_status_text still
  // reports it; a running call with a name outside these three gives true.
  return active && call->name != "edit" && call->name != "write" && call->name != "patch";
}

}  // namespace k7_app
