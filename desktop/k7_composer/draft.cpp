/*
 * Turns drafts into plain text and JSON and reads the JSON back. The writers append to a string
 * the caller owns, so an attachment's record can be nested in a draft's. Reading goes the other
 * way in two steps: pick sorts an object's members into slots by key, then each slot's kind is
 * checked before its value is copied. The first problem found ends the read with a text, and no
 * partial draft is returned.
 */
#include "desktop/k7_composer/draft.hpp"

#include <fmt/format.h>

#include <array>

namespace k7_composer {

using k7_json::JsonRef;
using k7_json::JsonValue;
using k7_json::Kind;

// The size adds one byte per attachment for its line feed, an upper bound that lets the string be
// built with one allocation.
std::string draft_plain_text(const Draft& draft) {
  std::size_t size = draft.text.size();
  for (const Attachment& a : draft.attachments) size += a.path.size() + 1;
  std::string out;
  out.reserve(size);
  out += draft.text;
  for (const Attachment& a : draft.attachments) {
    // Tests what has been written and not the draft's text: with no text, the paths "/a" and "/b"
    // give "/a\n/b", without an empty first line.
    if (!out.empty()) out.push_back('\n');
    out += a.path;
  }
  return out;
}

// Writes the four keys even when `stored` is absent, which becomes null. The reader takes null as
// absent, so the value survives a round trip.
void write_attachment_json(std::string& out, const Attachment& attachment) {
  out += "{\"path\":";
  k7_json::write_json_string(out, attachment.path);
  out += ",\"name\":";
  k7_json::write_json_string(out, attachment.name);
  out += attachment.directory ? ",\"directory\":true" : ",\"directory\":false";
  out += ",\"stored\":";
  if (attachment.stored) k7_json::write_json(out, *attachment.stored);
  else out += "null";
  out.push_back('}');
}

void write_draft_json(std::string& out, const Draft& draft) {
  out += "{\"text\":";
  k7_json::write_json_string(out, draft.text);
  out += ",\"attachments\":[";
  for (std::size_t i = 0; i < draft.attachments.size(); ++i) {
    if (i) out.push_back(',');
    write_attachment_json(out, draft.attachments[i]);
  }
  out += "]}";
}

std::string draft_json(const Draft& draft) {
  std::string out;
  // An estimate, not a limit. The fixed parts take 28 bytes for the draft and at most 54 for an
  // attachment, so 32 and 64 cover them; escaped characters and `stored` values are not counted
  // and may make the string grow.
  std::size_t size = draft.text.size() + 32;
  for (const Attachment& a : draft.attachments) size += a.path.size() + a.name.size() + 64;
  out.reserve(size);
  write_draft_json(out, draft);
  return out;
}

namespace {

constexpr std::string_view kAttachmentType = "struct Attachment";
constexpr std::string_view kDraftType = "struct Draft";

std::string_view kind_name(Kind kind) {
  // There is no default case, so a compiler that checks switches over enums can report a kind
  // added later. The return after it serves values outside the enum.
  switch (kind) {
    case Kind::Null: return "null";
    case Kind::Bool: return "boolean";
    case Kind::Number: return "number";
    case Kind::String: return "string";
    case Kind::Array: return "array";
    case Kind::Object: return "object";
  }
  return "value";
}

// Gives the ending that the header promises, such as: duplicate field "path", expected struct
// Attachment.
std::string fail(std::string_view what, std::string_view type) { return fmt::format("{}, expected {}", what, type); }

// For a number under "path" this reads: invalid type for field "path": number instead of string,
// expected struct Attachment.
std::string wrong_kind(std::string_view field, JsonRef value, std::string_view want, std::string_view type) {
  return fail(fmt::format("invalid type for field \"{}\": {} instead of {}", field, kind_name(value.kind()), want),
              type);
}

// The members of `object` named by `keys`, each at most once; other keys
// are skipped. Fails on a repeated key.
template <std::size_t N>
std::expected<std::array<std::optional<JsonRef>, N>, std::string> pick(JsonRef object,
                                                                     const std::array<std::string_view, N>& keys,
                                                                     std::string_view type) {
  // Slot i belongs to keys[i], whatever the order in the object. A missing key leaves its slot
  // empty and is no error here, as only the caller knows which are required. The slots refer into
  // the object's value, which has to outlive them.
  std::array<std::optional<JsonRef>, N> found;
  for (const k7_json::JsonMember m : object.members()) {
    for (std::size_t i = 0; i < N; ++i) {
      if (m.key != keys[i]) continue;
      // A slot holding a null value is filled too, so "stored":null given twice is refused like
      // any other repeat.
      if (found[i]) return std::unexpected(fail(fmt::format("duplicate field \"{}\"", keys[i]), type));
      found[i] = m.value();
    }
  }
  return found;
}

// `owner` has to be the value the other arguments were taken from, because `stored` is shared out
// of it. The kinds are checked in the order path, name, directory, and the first wrong one decides
// the message.
std::expected<Attachment, std::string> attachment_from_values(const JsonValue& owner, JsonRef path, JsonRef name,
                                                              JsonRef directory, std::optional<JsonRef> stored) {
  Attachment a;
  auto p = path.as_string();
  if (!p) return std::unexpected(wrong_kind("path", path, "string", kAttachmentType));
  auto n = name.as_string();
  if (!n) return std::unexpected(wrong_kind("name", name, "string", kAttachmentType));
  auto d = directory.as_bool();
  if (!d) return std::unexpected(wrong_kind("directory", directory, "boolean", kAttachmentType));
  a.path = std::string(*p);
  a.name = std::string(*n);
  a.directory = *d;
  // A null and a missing value both leave a.stored empty, so the two read as equal attachments.
  if (stored && !stored->is_null()) a.stored = owner.share(*stored);
  return a;
}

}  // namespace

std::expected<Attachment, std::string> attachment_from_json(const JsonValue& value) {
  if (value.is_array()) {
    // The array form has no names to tell what was left out, so all four places are needed, with
    // null for an absent `stored`.
    if (value.size() != 4)
      return std::unexpected(fail(fmt::format("invalid length {}", value.size()), kAttachmentType));
    return attachment_from_values(value, value.at(0), value.at(1), value.at(2), value.at(3));
  }
  if (!value.is_object())
    return std::unexpected(fail(fmt::format("invalid type: {}", kind_name(value.kind())), kAttachmentType));
  static constexpr std::array<std::string_view, 4> kKeys = {"path", "name", "directory", "stored"};
  auto found = pick(value, kKeys, kAttachmentType);
  if (!found) return std::unexpected(std::move(found.error()));
  // Checks only the first three keys, which makes the order of kKeys matter: the optional one has
  // to stay last.
  for (std::size_t i = 0; i < 3; ++i)
    if (!(*found)[i]) return std::unexpected(fail(fmt::format("missing field \"{}\"", kKeys[i]), kAttachmentType));
  return attachment_from_values(value, *(*found)[0], *(*found)[1], *(*found)[2], (*found)[3]);
}

std::expected<Draft, std::string> draft_from_json(const JsonValue& value) {
  // Unlike an attachment, a draft has no array form.
  if (!value.is_object())
    return std::unexpected(fail(fmt::format("invalid type: {}", kind_name(value.kind())), kDraftType));
  static constexpr std::array<std::string_view, 2> kKeys = {"text", "attachments"};
  auto found = pick(value, kKeys, kDraftType);
  if (!found) return std::unexpected(std::move(found.error()));
  for (std::size_t i = 0; i < 2; ++i)
    if (!(*found)[i]) return std::unexpected(fail(fmt::format("missing field \"{}\"", kKeys[i]), kDraftType));
  const JsonRef text = *(*found)[0], list = *(*found)[1];
  auto t = text.as_string();
  if (!t) return std::unexpected(wrong_kind("text", text, "string", kDraftType));
  if (!list.is_array()) return std::unexpected(wrong_kind("attachments", list, "array", kDraftType));
  Draft draft;
  draft.text = std::string(*t);
  draft.attachments.reserve(list.size());
  for (const JsonRef item : list.elements()) {
    // attachment_from_json needs a whole value to act as owner, so the element is shared out of
    // the draft's value first. One bad attachment fails the draft, and its error names struct
    // Attachment.
    auto a = attachment_from_json(value.share(item));
    if (!a) return std::unexpected(std::move(a.error()));
    draft.attachments.push_back(std::move(*a));
  }
  return draft;
}

std::expected<Draft, std::string> draft_from_json(std::string_view text) {
  auto parsed = k7_json::parse_json(text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  return draft_from_json(*parsed);
}

}  // namespace k7_composer
