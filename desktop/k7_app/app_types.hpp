// The small value types the App record is made of: how a session is being
// loaded, its activity, the deferred action, a prompt awaiting admission, a
// message being edited, a draft attachment, a question form's state, the
// Leafsmith call notes and the presentation choice.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <map>
#include <string_view>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "client/k7_engine/engine_types.hpp"
#include "client/k7_json/json.hpp"
#include "client/k7_question/answers.hpp"
#include "desktop/k7_composer/draft.hpp"
#include "desktop/k7_leafsmith/jobs.hpp"

namespace k7_app {

// How a prompt is delivered: Queue, Steer, SendNow (Interrupt) or Edit of a
// sent message.
using PromptIntent = k7_engine::PromptMode;

// Whether a session is being opened or a new one awaited.
struct SessionLoad {
  enum class Kind : std::uint8_t { None, NewSession, Opening };
  Kind kind = Kind::None;
  std::string session_id;  // Opening only

  static SessionLoad none() { return {}; }
  static SessionLoad new_session() { return {Kind::NewSession, {}}; }
  static SessionLoad opening(std::string id) { return {Kind::Opening, std::move(id)}; }
  bool is_none() const { return kind == Kind::None; }
  bool is_new_session() const { return kind == Kind::NewSession; }
  bool is_opening(std::string_view id) const { return kind == Kind::Opening && session_id == id; }
  friend bool operator==(const SessionLoad&, const SessionLoad&) = default;
};

// The opened session's activity; only Running is tested.
enum class SessionActivity : std::uint8_t { IdleReported = 0, Running = 1, AssumedIdle = 2 };

// The one session or project action kept until the engine is idle.
struct DeferredAction {
  enum class Kind : std::uint8_t { None, OpenSession, CreateSession, OpenProject };
  Kind kind = Kind::None;
  std::string value;  // the session id or the project directory

  static DeferredAction open_session(std::string id) { return {Kind::OpenSession, std::move(id)}; }
  static DeferredAction create_session() { return {Kind::CreateSession, {}}; }
  static DeferredAction open_project(std::string directory) { return {Kind::OpenProject, std::move(directory)}; }
  bool is_none() const { return kind == Kind::None; }
  friend bool operator==(const DeferredAction&, const DeferredAction&) = default;
};

// A session's prompt that awaits admission (kept per session while another
// one is opened).
struct PendingPrompt {
  std::string text;
  std::vector<std::string> paths;  // attachment paths sent with it
  std::optional<std::string> prompt_id;
  bool admission_unknown = false;
  friend bool operator==(const PendingPrompt&, const PendingPrompt&) = default;
};

// A draft's attached file or folder (the composer's record).
using k7_composer::Attachment;
using k7_composer::Draft;
using k7_composer::kMaxAttachmentBytes;

// The sent user message being edited, with the draft it replaced.
struct MessageEdit {
  std::string session_id;
  std::string message_id;
  std::string previous_text;
  std::vector<Attachment> previous_attachments;
  friend bool operator==(const MessageEdit&, const MessageEdit&) = default;
};

// The answers being entered for one pending question form, the error text
// of its last check or reply, the texts typed into its number fields (kept
// apart from the parsed answers) and into its "Custom selection" inputs.
struct FormState {
  k7_question::FormAnswers answers;
  std::optional<std::string> error;
  std::map<std::string, std::string> number_texts;
  std::map<std::string, std::string> custom_texts;
  friend bool operator==(const FormState&, const FormState&) = default;
};

// The agent and model the engine reports for a session.
struct SessionSelection {
  std::optional<std::string> agent;
  std::optional<k7_engine::ModelRef> model;
  friend bool operator==(const SessionSelection&, const SessionSelection&) = default;
};

// How the main window's Leafsmith step starts its work; an empty member
// means the real one (the window's focus command, jobs on threads of their
// own). Tests put recorders here.
struct LeafsmithStarters {
  std::function<void()> focus_now;
  std::function<void()> delayed_focus;
  std::function<void(std::shared_ptr<k7_leafsmith::ActivePathSlot>)> active_document;
};

// The Leafsmith link's job state: the Leafsmith tool calls the application
// core saw in live parts, and what the main window's per-frame step
// (leafsmith_follow.hpp) reacts to.
struct LeafsmithState {
  std::set<std::pair<std::string, bool>> seen;  // (tool call id, finished)
  bool window_focused = false;         // written by the main window every frame
  bool started_while_focused = false;  // set here; read and reset by the main window
  bool finished = false;
  bool completed = false;
  // Where the active-document job leaves Leafsmith's active document.
  std::shared_ptr<k7_leafsmith::ActivePathSlot> active_path = std::make_shared<k7_leafsmith::ActivePathSlot>();
  LeafsmithStarters starters;
};

// QUILLMARSH_METAL_PRESENTATION: "composited", "transaction", "interval",
// "transparent"; anything else (or unset) is Default.
enum class MetalPresentation : std::uint8_t { Default, Composited, Transaction, Interval, Transparent };

}  // namespace k7_app
