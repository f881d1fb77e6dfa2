// Files travelling between the client and the engine, and the queued prompts
// of a session's inbox.
//
// Outgoing: a prompt's files become `prompt_file_json` values in the prompt
// body; `path_to_file_uri` turns a local path (Windows or POSIX form) into a
// "file://" URI. Incoming: the "files" of a user message or of a queued
// prompt are file entries (objects with some of "uri", "mime", "name",
// "description", "source", "data", "mention"); an entry with a non-null
// "mention" stands for a file mentioned in the prompt text and is left out of
// the attachments and of their names.
//
// Every function is pure and may be called from any thread; none throws.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/k7_json/json.hpp"

namespace k7_engine {

// ---------------------------------------------------------------------------
// Outgoing prompt files

// A mention of a file in the prompt's text, as the composer gives it.
struct PromptMention {
  std::string text;         // the mention as written in the prompt
  std::uint64_t start = 0;  // its range in the prompt text
  std::uint64_t end = 0;
};

// One file or folder of an outgoing prompt.
struct PromptFile {
  std::string path;                               // local path
  std::string name;                               // the name shown for it
  std::optional<PromptMention> mention;           // set when mentioned in the text
  std::optional<k7_json::JsonValue> stored_value; // a whole file entry, sent instead
};

// The "file://" URI of a local path. Backslashes become '/', a missing
// leading '/' is added, and every path piece is percent-encoded byte by byte
// except a drive letter ("C:") as the first piece:
//   C:\Users\me\my file.txt -> file:///C:/Users/me/my%20file.txt
//   \\server\share\a        -> file:////server/share/a
//   ""                      -> file:///
// A letter and colon further along are encoded ("D%3A"). Never fails.
std::string path_to_file_uri(std::string_view path);

// The JSON value one prompt file becomes in a prompt's "files" array: the
// stored value when there is one (whatever it holds); otherwise
// {"uri": path_to_file_uri(path), "name": name} plus, for a mention,
// "mention": {"start", "end", "text"} in that order. Never fails.
k7_json::JsonValue prompt_file_json(const PromptFile& file);

// ---------------------------------------------------------------------------
// Incoming attachments

// One attached file of a user message or queued prompt.
struct EngineAttachment {
  // The normalised entry, members in this order:
  //   "uri": the entry's text "uri"; else, for a folder entry (mime exactly
  //          "application/x-directory") whose "source" has a text "uri", that
  //          text; else "data:{mime};base64,{data}" (mime defaults to
  //          "application/octet-stream", data to the empty text);
  //   "source": the entry's "source", null when it has none;
  //   "name", "description": copied (any kind) only when present.
  k7_json::JsonValue entry;
  bool is_directory = false;  // "mime" is exactly "application/x-directory"
};

// The attachments of the file entries in `files` (an array; any other value
// gives none), in order, skipping entries with a non-null "mention". Entries
// that are not objects still yield an attachment (a data URI and a null
// source). Never fails. The records share `files`' document.
std::vector<EngineAttachment> decode_attachments(const k7_json::JsonValue& files);

// Display names of the attachments in `files` (any value; non-arrays give
// none), skipping entries with a non-null "mention": the entry's text "name";
// else the part of its "source" text "uri" after the last '/' (the whole URI
// without a '/'; empty when it ends with '/'); else "attachment". Never fails.
std::vector<std::string> decode_attachment_names(k7_json::JsonRef files);

// {"entry":{…},"is_directory":…}
k7_json::JsonValue to_json(const EngineAttachment& attachment);

// ---------------------------------------------------------------------------
// Inbox items

// How a queued prompt is delivered.
enum class InboxDelivery : std::uint8_t { queue, steer };

// "queue" or "steer".
std::string_view inbox_delivery_name(InboxDelivery delivery);

// One queued prompt of a session's inbox.
struct InboxItem {
  std::string id;                             // "msg_" prefix
  std::string text;                           // "payload" -> "text"
  std::vector<std::string> attachment_names;  // of "payload" -> "files"
  InboxDelivery delivery = InboxDelivery::queue;
};

// The required text "delivery" of an inbox item object: "queue" or "steer";
// any other text fails with "Invalid Engine inbox delivery", a missing one
// with the missing-string text for "delivery".
std::expected<InboxDelivery, std::string> decode_inbox_delivery(k7_json::JsonRef item);

// Decodes one inbox item under the id the caller read (the item's own "id",
// or an inbox event's "inboxID"). Steps, the first failure being the result:
// the id must begin with "msg_" ("Invalid Engine inbox ID"); the required
// text "type" — anything but "user" skips the item (nullopt, no error); the
// required text "payload" -> "text"; the payload's attachment names; the
// delivery.
std::expected<std::optional<InboxItem>, std::string> decode_inbox_item(std::string_view id,
                                                                       k7_json::JsonRef item);

// {"id":…,"text":…,"attachment_names":[…],"delivery":"queue"|"steer"}
k7_json::JsonValue to_json(const InboxItem& item);

}  // namespace k7_engine
