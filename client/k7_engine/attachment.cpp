#include "client/k7_engine/attachment.hpp"

#include <fmt/format.h>

#include <utility>

#include "client/k7_engine/json_read.hpp"
#include "client/k7_engine/percent_encode.hpp"

namespace k7_engine {

using k7_json::JsonRef;
using k7_json::JsonValue;

namespace {

constexpr std::string_view kDirectoryMime = "application/x-directory";

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The piece must be exactly a letter and a colon; something like "C:x" is no drive and gets
// encoded as an ordinary piece.
bool is_drive_letter(std::string_view piece) {
  return piece.size() == 2 && is_ascii_letter(piece[0]) && piece[1] == ':';
}

// An entry stands for a mentioned file when its "mention" is present and not
// null; such entries are not attachments.
bool is_mention(JsonRef entry) {
  const auto mention = entry.find("mention");
  return mention.has_value() && !mention->is_null();
}

// The text "uri" of the entry's "source", when there is one.
std::optional<std::string_view> source_uri(JsonRef entry) {
  return entry.get("source").get("uri").as_string();
}

EngineAttachment normalise_entry(const JsonValue& files, JsonRef entry) {
  const auto mime = entry.get("mime").as_string();
  const bool is_directory = mime.has_value() && *mime == kDirectoryMime;

  std::string uri;
  // The entry's own URI comes first. A source URI is used only for folders, so a plain file that
  // has just a source still becomes a data URI.
  if (auto text = entry.get("uri").as_string()) {
    uri = *text;
  } else if (auto from_source = source_uri(entry); is_directory && from_source) {
    uri = *from_source;
  } else {
    // With mime "text/plain" and data "AAAA" this gives "data:text/plain;base64,AAAA". The data is
    // inserted as it came, and an entry with neither member gives
    // "data:application/octet-stream;base64,".
    uri = fmt::format("data:{};base64,{}", mime.value_or("application/octet-stream"),
                      entry.get("data").as_string().value_or(""));
  }

  std::vector<std::pair<std::string, JsonValue>> members;
  members.emplace_back("uri", JsonValue::of_string(uri));
  // "source" is written in either case, as null when absent, but "name" and "description" are left
  // out when the entry lacks them.
  if (auto source = entry.find("source")) {
    members.emplace_back("source", files.share(*source));
  } else {
    members.emplace_back("source", JsonValue::null());
  }
  if (auto name = entry.find("name")) members.emplace_back("name", files.share(*name));
  if (auto description = entry.find("description")) {
    members.emplace_back("description", files.share(*description));
  }
  return EngineAttachment{JsonValue::object(std::move(members)), is_directory};
}

}  // namespace

std::string path_to_file_uri(std::string_view path) {
  std::string normalised(path);
  for (char& c : normalised) {
    if (c == '\\') c = '/';
  }
  // The test for an empty path must come first, since front() may not be called on an empty
  // string.
  if (normalised.empty() || normalised.front() != '/') normalised.insert(normalised.begin(), '/');

  // Pieces between slashes; the first is the empty text before the leading
  // slash and is written as nothing.
  std::string uri = "file://";
  std::size_t index = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = normalised.find('/', start);
    const std::string_view piece =
        std::string_view(normalised).substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (index > 0) uri.push_back('/');
    // Index 0 is the empty piece before the leading slash, so index 1 is the first real one. Only
    // there does the colon stay as it is.
    if (index == 1 && is_drive_letter(piece)) {
      uri.append(piece);
    } else {
      uri.append(percent_encode(piece));
    }
    // The check comes after the append so that the last piece, which has no slash behind it, is
    // still written.
    if (slash == std::string::npos) break;
    start = slash + 1;
    ++index;
  }
  return uri;
}

JsonValue prompt_file_json(const PromptFile& file) {
  // A stored value replaces the whole entry; the path, name and mention are then ignored.
  if (file.stored_value) return *file.stored_value;
  std::vector<std::pair<std::string, JsonValue>> members;
  members.emplace_back("uri", JsonValue::of_string(path_to_file_uri(file.path)));
  members.emplace_back("name", JsonValue::of_string(file.name));
  if (file.mention) {
    members.emplace_back("mention", JsonValue::object({
                                        {"start", JsonValue::of_unsigned(file.mention->start)},
                                        {"end", JsonValue::of_unsigned(file.mention->end)},
                                        {"text", JsonValue::of_string(file.mention->text)},
                                    }));
  }
  return JsonValue::object(std::move(members));
}

std::vector<EngineAttachment> decode_attachments(const JsonValue& files) {
  std::vector<EngineAttachment> out;
  if (!files.is_array()) return out;
  for (JsonRef entry : files.elements()) {
    if (is_mention(entry)) continue;
    out.push_back(normalise_entry(files, entry));
  }
  return out;
}

// Skips the same entries as decode_attachments and adds one name for each of the others, so for
// the same array the two lists have equal length and matching positions.
std::vector<std::string> decode_attachment_names(JsonRef files) {
  std::vector<std::string> names;
  if (!files.is_array()) return names;
  for (JsonRef entry : files.elements()) {
    if (is_mention(entry)) continue;
    if (auto name = entry.get("name").as_string()) {
      names.emplace_back(*name);
    } else if (auto uri = source_uri(entry)) {
      const std::size_t slash = uri->rfind('/');
      names.emplace_back(slash == std::string_view::npos ? *uri : uri->substr(slash + 1));
    } else {
      names.emplace_back("attachment");
    }
  }
  return names;
}

JsonValue to_json(const EngineAttachment& attachment) {
  return JsonValue::object({
      {"entry", attachment.entry},
      {"is_directory", JsonValue::of_bool(attachment.is_directory)},
  });
}

std::string_view inbox_delivery_name(InboxDelivery delivery) {
  // Any value other than steer is written as "queue".
  return delivery == InboxDelivery::steer ? "steer" : "queue";
}

std::expected<InboxDelivery, std::string> decode_inbox_delivery(JsonRef item) {
  auto text = json_str_field(item, "delivery");
  if (!text) return std::unexpected(std::move(text.error()));
  if (*text == "queue") return InboxDelivery::queue;
  if (*text == "steer") return InboxDelivery::steer;
  return std::unexpected(std::string("Invalid Engine inbox delivery"));
}

std::expected<std::optional<InboxItem>, std::string> decode_inbox_item(std::string_view id,
                                                                       JsonRef item) {
  // The id is checked before the type, so a bad id is an error even for an item that would
  // otherwise be skipped.
  if (auto ok = check_inbox_id(id); !ok) return std::unexpected(std::move(ok.error()));
  auto type = json_str_field(item, "type");
  if (!type) return std::unexpected(std::move(type.error()));
  // This is a success that holds nothing, which lets a caller tell a skipped item from a failed
  // one. It returns before the payload is read, so other types need no text or delivery.
  if (*type != "user") return std::optional<InboxItem>{};

  const JsonRef payload = item.get("payload");
  auto text = json_str_field(payload, "text");
  if (!text) return std::unexpected(std::move(text.error()));
  // This step cannot fail: a payload without an array of files just gives no names.
  auto names = decode_attachment_names(payload.get("files"));
  auto delivery = decode_inbox_delivery(item);
  if (!delivery) return std::unexpected(std::move(delivery.error()));
  return std::optional<InboxItem>(
      InboxItem{std::string(id), std::string(*text), std::move(names), *delivery});
}

JsonValue to_json(const InboxItem& item) {
  std::vector<JsonValue> names;
  names.reserve(item.attachment_names.size());
  for (const auto& name : item.attachment_names) names.push_back(JsonValue::of_string(name));
  return JsonValue::object({
      {"id", JsonValue::of_string(item.id)},
      {"text", JsonValue::of_string(item.text)},
      {"attachment_names", JsonValue::array(std::move(names))},
      {"delivery", JsonValue::of_string(inbox_delivery_name(item.delivery))},
  });
}

}  // namespace k7_engine
