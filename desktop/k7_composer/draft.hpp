// A draft as the composer's editors hold it: its text and the files and
// folders attached to it, in the order they were added.
//
//   auto a = Attachment::from_path("/home/me/notes.txt");   // or the reason it cannot be attached
//   Draft d{"see the notes", {*a}};
//   std::string plain = draft_plain_text(d);                // "see the notes\n/home/me/notes.txt"
//   std::string json = draft_json(d);                       // {"text":..,"attachments":[{..}]}
//   auto back = draft_from_json(json);                      // the same draft, or why not
//
// Drafts are kept per session as text and attachment list (the App's maps);
// a `Draft` is assembled when one travels as a whole (the rich clipboard).
// Plain values; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/k7_json/json.hpp"

namespace k7_composer {

// One attached file or folder.
struct Attachment {
  std::string path;  // valid UTF-8
  std::string name;  // the path's last component, or the whole path when it has none
  std::optional<k7_json::JsonValue> stored;  // the message's file value, sent as it was
  bool directory = false;
  friend bool operator==(const Attachment&, const Attachment&) = default;

  // An attachment of the file or folder at `path`, read without following
  // links; or the reason it cannot be attached, ready to show.
  static std::expected<Attachment, std::string> from_path(std::string_view path);
};

// The largest file that can be attached (folders are not measured).
inline constexpr std::uintmax_t kMaxAttachmentBytes = 20'971'520;

struct Draft {
  std::string text;
  std::vector<Attachment> attachments;
  friend bool operator==(const Draft&, const Draft&) = default;
};

}  // namespace k7_composer

namespace k7_composer {

// The plain form of a draft: its text, then each attachment's path, each
// after a line feed unless nothing has been written yet. No names, no
// folder marks, no line feed at the end.
std::string draft_plain_text(const Draft& draft);

// The compact JSON of the records, keys in this order:
//   {"text":..,"attachments":[{"path":..,"name":..,"directory":..,"stored":..|null},..]}
void write_attachment_json(std::string& out, const Attachment& attachment);
void write_draft_json(std::string& out, const Draft& draft);
std::string draft_json(const Draft& draft);

// Reading. An attachment is an object with "path" and "name" (strings) and
// "directory" (a boolean), "stored" optional (null reads as absent, any
// other value is kept as read, key order included), or an array of those
// four values in that order. A draft is an object with "text" (a string)
// and "attachments" (an array of attachments). Other keys are skipped; a
// missing key, a key given twice or a value of the wrong kind fails the
// whole read with a text ending "expected struct Attachment" or "expected
// struct Draft".
std::expected<Attachment, std::string> attachment_from_json(const k7_json::JsonValue& value);
std::expected<Draft, std::string> draft_from_json(const k7_json::JsonValue& value);
// The same from JSON text (a syntax error is the JSON reader's own text).
std::expected<Draft, std::string> draft_from_json(std::string_view text);

}  // namespace k7_composer
