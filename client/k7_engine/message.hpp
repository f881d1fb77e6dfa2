// k7_engine: the messages of a session's history.
//
// `EngineMessage` is what the client holds of one message object: its id,
// kind, display text, attachments (user messages), instruction sources
// (instruction notices), usage (assistant messages), creation time and the
// completed flag (compactions). The assistant's parts are decoded separately
// from the same object (assistant_part.hpp).
//
// Instruction notices are system messages that report changed instruction
// files; they get one short notice text ("Instructions updated", "Project
// instructions updated" or "Memory updated") and the list of sources they
// concern, with the engine's built-in source "core/instructions" replaced by
// the files the notice's text names.
//
// All functions are pure; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "client/k7_engine/attachment.hpp"
#include "client/k7_engine/json_read.hpp"

namespace k7_engine {

// The eleven kinds of message, by their "type" text.
enum class MessageType : std::uint8_t {
  user,               // "user"
  assistant,          // "assistant"
  system,             // "system"
  synthetic,          // "synthetic"
  skill,              // "skill"
  shell,              // "shell"
  compaction,         // "compaction"
  idle,               // "idle"
  agent_switched,     // "agent-switched"
  model_switched,     // "model-switched"
  location_switched,  // "location-switched"
};

// The engine's text for a kind.
std::string_view message_type_name(MessageType type);
// The kind whose text is exactly `name` (byte for byte; no case folding, no
// trimming); nullopt for any other text.
std::optional<MessageType> message_type_from_name(std::string_view name);

// Model, tokens and cost of one assistant message.
struct AssistantUsage {
  ModelRef model;
  TokenUsage tokens;
  std::uint64_t cost = 0;  // billionths; 0 when the message has no "cost"

  friend bool operator==(const AssistantUsage&, const AssistantUsage&) = default;
};

struct EngineMessage {
  std::string id;  // "msg_" prefix
  MessageType type = MessageType::user;
  std::string text;                                              // per kind
  std::vector<std::string> attachment_names;                     // user only
  std::vector<EngineAttachment> attachments;                     // user only
  std::optional<std::vector<std::string>> instruction_sources;   // notices only
  std::optional<AssistantUsage> usage;                           // assistant only
  std::uint64_t created = 0;                                     // "time"."created", unsigned reading
  bool completed = false;                                        // compaction with "status" "completed"

  // Field by field; attachments compare their entries structurally.
  friend bool operator==(const EngineMessage& a, const EngineMessage& b);
};

// Decodes one message object. Steps (the first failure is the result):
//   1. "id": required text with the message id rule;
//   2. "type": required text;
//   3. the text and further fields by kind:
//      user: required "text"; attachment names and attachments of "files";
//      assistant: required array "content"; the "text" of each item whose
//        "type" is exactly "text" (required there), joined; the usage;
//      system: the notice text for instruction notices, else "description"
//        when a text, else "Instructions updated";
//      synthetic, skill: required "text"; shell: required "command";
//      compaction: "summary" when a text, else empty;
//      idle and the three switches: empty;
//      other: "Unsupported Engine message type: {type}";
//   4. "time"."created" by the unsigned reading (0 otherwise);
//   5. completed: compaction whose "status" is exactly "completed".
// The attachments share `message`'s document.
std::expected<EngineMessage, std::string> decode_engine_message(const JsonValue& message);

// Each value in order; the first failure is the result for the whole list.
std::expected<std::vector<EngineMessage>, std::string> decode_messages(
    std::span<const JsonValue> messages);

// "model" (decode_model_ref), "tokens" (decode_token_usage) and "cost" (cost
// reading; 0 when the member is absent). Absent when the model or tokens do
// not read or a present cost is rejected. Never an error.
std::optional<AssistantUsage> decode_assistant_usage(JsonRef message);

// The sources a notice message names: the text elements of
// "metadata"."instructionSources" when that is an array; else, for a
// "description" beginning "Instructions updated: ", the rest split at every
// ", " (empty pieces kept); else none. Never an error.
std::vector<std::string> read_instruction_sources(JsonRef message);

// The file paths named by a notice's text, by the engine's notice lines:
//   "The instructions from {path} changed. Here's the diff:"
//   "The instructions from {path} no longer apply."
//   "Instructions from: {path}" directly after a line that is exactly
//     "The instructions changed:" or "New instructions apply from:".
// Lines split at "\n" (a "\r" before it is dropped). Each path is trimmed of
// Unicode white space; empty paths and repeats are dropped; order kept.
std::vector<std::string> instruction_notice_paths(std::string_view text);

// The short form shown for an instruction source: URIs ("://") unchanged;
// otherwise backslashes become '/', a path inside ".quillmarsh/" is shown
// from there, and any other path as its last two components when the one
// before the last is not empty (C:\work\proj\notes.md -> proj/notes.md;
// notes.md, /notes.md unchanged; a/docs/ -> docs/).
std::string shorten_source_path(std::string_view path);

// {"model":{…},"tokens":{…},"cost":<billionths>}
JsonValue to_json(const AssistantUsage& usage);
// {"id","type","text","attachment_names":[…],"attachments":[…],
//  "instruction_sources"?:[…],"usage"?:{…},"created","completed"}
JsonValue to_json(const EngineMessage& message);

}  // namespace k7_engine
