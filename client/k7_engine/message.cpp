/*
 * Turns the JSON objects of a session's history into plain message values and back into JSON.
 * Decoding checks the id and type first, then branches by kind, and a missing required field ends
 * it with an error text, while usage and notice details degrade to absent or default values. For
 * instruction notices, the source list is read first and the notice's text is parsed for file
 * paths only when the built-in core source is in that list; those paths, shortened, then take its
 * place. The functions share no mutable state, only the constant tables.
 */
#include "client/k7_engine/message.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

#include "client/k7_json/unicode.hpp"

namespace k7_engine {

namespace {

// Indexed by the numeric value of MessageType, so the order must match the enum's. Both name
// lookups rely on this: "shell" sits at index 5 and MessageType::shell is 5. A new kind needs its
// entry at the same position in both.
constexpr std::array<std::string_view, 11> kTypeNames = {
    "user",       "assistant", "system",         "synthetic",      "skill",            "shell",
    "compaction", "idle",      "agent-switched", "model-switched", "location-switched",
};

constexpr std::string_view kCoreInstructions = "core/instructions";
// Serves both as the displayed default text and as the description prefix that marks a system
// message as an instruction notice. Changing it changes which messages are recognised.
constexpr std::string_view kDefaultNotice = "Instructions updated";
// Compared after backslashes are turned into slashes. The leading slash makes the directory name
// match as a whole component.
constexpr std::string_view kMemorySuffix = "/.quillmarsh/memory.md";

std::string backslashes_to_slashes(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

// Either sign is enough: the exact metadata marker, or a description that begins with the default
// notice text, with or without a source list after it.
bool is_instruction_notice(JsonRef message) {
  if (message.get("metadata").get("notice").as_string() == std::optional<std::string_view>("instructions")) {
    return true;
  }
  auto description = message.get("description").as_string();
  return description && description->starts_with(kDefaultNotice);
}

struct Notice {
  std::string text;
  std::vector<std::string> sources;
};

Notice read_notice(JsonRef message) {
  std::vector<std::string> sources = read_instruction_sources(message);
  // With no sources the notice still carries a list, an empty one, which keeps it distinct from an
  // ordinary system message, where the list is absent.
  if (sources.empty()) return {std::string(kDefaultNotice), {}};
  // True only for a list of exactly one entry. The more specific notice texts are used in that
  // case alone; a mixed list gets the general one.
  const bool core_only = sources.size() == 1 && sources[0] == kCoreInstructions;
  // Without the core source there is nothing to replace, so the list is returned as read and the
  // message's text is never parsed.
  if (std::find(sources.begin(), sources.end(), kCoreInstructions) == sources.end()) {
    return {std::string(kDefaultNotice), std::move(sources)};
  }

  std::vector<std::string> paths =
      instruction_notice_paths(message.get("text").as_string().value_or(std::string_view{}));
  Notice notice;
  if (!core_only) {
    notice.text = kDefaultNotice;
  } else if (paths.empty()) {
    notice.text = "Project instructions updated";
  } else {
    // The paths are known to be non-empty here, which matters because all_of is true for an empty
    // range. One path outside the memory file is enough for the project wording.
    const bool all_memory = std::all_of(paths.begin(), paths.end(), [](const std::string& p) {
      return backslashes_to_slashes(p).ends_with(kMemorySuffix);
    });
    notice.text = all_memory ? "Memory updated" : "Project instructions updated";
  }

  // No path could be read from the text, so the core source stays in the list under its own name.
  if (paths.empty()) {
    notice.sources = std::move(sources);
    return notice;
  }
  std::vector<std::string> shortened;
  shortened.reserve(paths.size());
  for (const auto& p : paths) shortened.push_back(shorten_source_path(p));
  // Replaces the core entry in place and keeps the order around it: sources a, core/instructions,
  // b with paths p1 and p2 become a, p1, p2, b. The shortened paths are copied rather than moved,
  // so a repeated core entry expands again in full.
  for (auto& source : sources) {
    if (source == kCoreInstructions) {
      notice.sources.insert(notice.sources.end(), shortened.begin(), shortened.end());
    } else {
      notice.sources.push_back(std::move(source));
    }
  }
  return notice;
}

// Writes to out only on success; on failure out keeps its old value and the field reader's error
// is passed on.
std::expected<void, std::string> read_required_text(JsonRef message, std::string_view key,
                                                    std::string& out) {
  auto text = json_str_field(message, key);
  if (!text) return std::unexpected(std::move(text.error()));
  out.assign(*text);
  return {};
}

}  // namespace

std::string_view message_type_name(MessageType type) {
  // The index is not range-checked, so type must be one of the declared enumerators.
  return kTypeNames[static_cast<std::size_t>(type)];
}

std::optional<MessageType> message_type_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kTypeNames.size(); ++i) {
    if (kTypeNames[i] == name) return static_cast<MessageType>(i);
  }
  return std::nullopt;
}

// Cheap fields and the attachment count are compared first. The equal count is what lets the loop
// index both lists with one counter.
bool operator==(const EngineMessage& a, const EngineMessage& b) {
  if (a.id != b.id || a.type != b.type || a.text != b.text || a.attachment_names != b.attachment_names ||
      a.instruction_sources != b.instruction_sources || a.usage != b.usage || a.created != b.created ||
      a.completed != b.completed || a.attachments.size() != b.attachments.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.attachments.size(); ++i) {
    if (a.attachments[i].is_directory != b.attachments[i].is_directory) return false;
    if (!(JsonRef(a.attachments[i].entry) == JsonRef(b.attachments[i].entry))) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Decoding

std::expected<EngineMessage, std::string> decode_engine_message(const JsonValue& message) {
  EngineMessage out;
  if (auto ok = read_required_text(message, "id", out.id); !ok) return std::unexpected(std::move(ok.error()));
  // The id is checked before the type is read, so a message with both wrong reports the id.
  if (auto ok = check_message_id(out.id); !ok) return std::unexpected(std::move(ok.error()));
  auto type_text = json_str_field(message, "type");
  if (!type_text) return std::unexpected(std::move(type_text.error()));
  auto type = message_type_from_name(*type_text);
  if (!type) return std::unexpected(fmt::format("Unsupported Engine message type: {}", *type_text));
  out.type = *type;

  switch (*type) {
    case MessageType::user: {
      if (auto ok = read_required_text(message, "text", out.text); !ok) {
        return std::unexpected(std::move(ok.error()));
      }
      JsonRef files = message.get("files");
      out.attachment_names = decode_attachment_names(files);
      // Names are decoded from whatever "files" holds, but attachments only from an array;
      // otherwise that list stays empty. The shared value keeps the attachments tied to the
      // message's document instead of copying it.
      if (files.is_array()) out.attachments = decode_attachments(message.share(files));
      break;
    }
    case MessageType::assistant: {
      auto content = json_array_field(message, "content");
      if (!content) return std::unexpected(std::move(content.error()));
      // Collect the texts first so that the joined text is allocated once.
      std::vector<std::string_view> texts;
      std::size_t total = 0;
      for (JsonRef item : content->elements()) {
        // Items of other types are skipped without an error, but an item marked as text that lacks
        // its text fails the whole message.
        if (item.get("type").as_string() != std::optional<std::string_view>("text")) continue;
        auto text = json_str_field(item, "text");
        if (!text) return std::unexpected(std::move(text.error()));
        total += text->size();
        texts.push_back(*text);
      }
      out.text.reserve(total);
      for (std::string_view t : texts) out.text += t;
      // Unreadable usage leaves the field absent and does not fail the message.
      out.usage = decode_assistant_usage(message);
      break;
    }
    case MessageType::system: {
      if (is_instruction_notice(message)) {
        Notice notice = read_notice(message);
        out.text = std::move(notice.text);
        out.instruction_sources = std::move(notice.sources);
      } else {
        out.text = json_str_or(message, "description", kDefaultNotice);
      }
      break;
    }
    case MessageType::synthetic:
    case MessageType::skill:
      if (auto ok = read_required_text(message, "text", out.text); !ok) {
        return std::unexpected(std::move(ok.error()));
      }
      break;
    case MessageType::shell:
      if (auto ok = read_required_text(message, "command", out.text); !ok) {
        return std::unexpected(std::move(ok.error()));
      }
      break;
    case MessageType::compaction:
      out.text = json_str_or(message, "summary", "");
      out.completed = message.get("status").as_string() == std::optional<std::string_view>("completed");
      break;
    case MessageType::idle:
    case MessageType::agent_switched:
    case MessageType::model_switched:
    case MessageType::location_switched:
      break;
  }

  // Reached by each kind that decoded, including those that carry no text.
  out.created = read_unsigned(message.get("time").get("created")).value_or(0);
  return out;
}

std::expected<std::vector<EngineMessage>, std::string> decode_messages(
    std::span<const JsonValue> messages) {
  std::vector<EngineMessage> out;
  out.reserve(messages.size());
  for (const auto& m : messages) {
    auto decoded = decode_engine_message(m);
    // One bad message discards those already decoded; there is no partial result.
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    out.push_back(std::move(*decoded));
  }
  return out;
}

std::optional<AssistantUsage> decode_assistant_usage(JsonRef message) {
  auto model_value = message.find("model");
  if (!model_value) return std::nullopt;
  auto model = decode_model_ref(*model_value);
  if (!model) return std::nullopt;
  auto tokens_value = message.find("tokens");
  if (!tokens_value) return std::nullopt;
  auto tokens = decode_token_usage(*tokens_value);
  if (!tokens) return std::nullopt;
  std::uint64_t cost = 0;
  // An absent cost counts as 0, but a cost that is present and unreadable drops the whole usage,
  // so a bad value is not shown as free.
  if (auto cost_value = message.find("cost")) {
    auto read = read_cost(*cost_value);
    if (!read) return std::nullopt;
    cost = *read;
  }
  return AssistantUsage{std::move(*model), *tokens, cost};
}

// ---------------------------------------------------------------------------
// Instruction notices

std::vector<std::string> read_instruction_sources(JsonRef message) {
  std::vector<std::string> sources;
  // An array here wins even when it is empty or holds no text; the description is then not
  // consulted. Elements that are not text are skipped.
  if (auto listed = message.get("metadata").find("instructionSources"); listed && listed->is_array()) {
    for (JsonRef element : listed->elements()) {
      if (auto text = element.as_string()) sources.emplace_back(*text);
    }
    return sources;
  }
  constexpr std::string_view kPrefix = "Instructions updated: ";
  auto description = message.get("description").as_string();
  if (!description || !description->starts_with(kPrefix)) return sources;
  std::string_view rest = description->substr(kPrefix.size());
  // Each turn cuts one piece at the next separator, and the remainder after the last one is the
  // final piece. "a, , b" gives "a", "" and "b"; an empty rest gives one empty piece.
  while (true) {
    auto comma = rest.find(", ");
    if (comma == std::string_view::npos) {
      sources.emplace_back(rest);
      break;
    }
    sources.emplace_back(rest.substr(0, comma));
    rest.remove_prefix(comma + 2);
  }
  return sources;
}

std::vector<std::string> instruction_notice_paths(std::string_view text) {
  constexpr std::string_view kFrom = "The instructions from ";
  constexpr std::string_view kChanged = " changed. Here's the diff:";
  constexpr std::string_view kGone = " no longer apply.";
  constexpr std::string_view kListed = "Instructions from: ";

  std::vector<std::string> paths;
  auto take = [&paths](std::string_view raw) {
    std::string_view path = k7_json::trim_white_space(raw);
    if (path.empty()) return;
    // Repeats are found by comparing the full trimmed path, before any shortening.
    if (std::find(paths.begin(), paths.end(), path) != paths.end()) return;
    paths.emplace_back(path);
  };

  std::string_view previous;
  bool have_previous = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    std::string_view line;
    if (end == std::string_view::npos) {
      line = text.substr(pos);
      pos = text.size();
    } else {
      line = text.substr(pos, end - pos);
      // Dropped so that the suffix tests below also match lines ending in "\r\n".
      if (line.ends_with('\r')) line.remove_suffix(1);
      pos = end + 1;
    }

    // The length test keeps prefix and suffix from overlapping. "The instructions from changed.
    // Here's the diff:" passes both text tests by sharing one space, yet has 47 characters against
    // 22 + 26 = 48, and the subtraction below would wrap around.
    if (line.starts_with(kFrom) && line.size() >= kFrom.size() + kChanged.size() && line.ends_with(kChanged)) {
      take(line.substr(kFrom.size(), line.size() - kFrom.size() - kChanged.size()));
    } else if (line.starts_with(kFrom) && line.size() >= kFrom.size() + kGone.size() && line.ends_with(kGone)) {
      take(line.substr(kFrom.size(), line.size() - kFrom.size() - kGone.size()));
    } else if (have_previous &&
               (previous == "The instructions changed:" || previous == "New instructions apply from:") &&
               line.starts_with(kListed)) {
      take(line.substr(kListed.size()));
    }
    previous = line;
    have_previous = true;
  }
  return paths;
}

std::string shorten_source_path(std::string_view path) {
  if (path.find("://") != std::string_view::npos) return std::string(path);
  std::string p = backslashes_to_slashes(path);
  constexpr std::string_view kStateDir = "/.quillmarsh/";
  // The last occurrence decides when the directory is nested. Adding 1 drops the leading slash:
  // /home/x/.quillmarsh/memory.md becomes .quillmarsh/memory.md.
  if (auto at = p.rfind(kStateDir); at != std::string::npos) return p.substr(at + 1);

  auto last = p.rfind('/');
  // A slash at index 0 has to be caught here, because last - 1 below would wrap around.
  if (last == std::string::npos || last == 0) return p;
  auto before_slash = p.rfind('/', last - 1);
  // For C:/work/proj/notes.md the last slash is at 12 and the one before at 7, so start is 8 and
  // the result is proj/notes.md.
  std::size_t start = before_slash == std::string::npos ? 0 : before_slash + 1;
  if (start == last) return p;  // the component before the last is empty
  return p.substr(start);
}

// ---------------------------------------------------------------------------
// JSON forms

namespace {

JsonValue text_array(const std::vector<std::string>& texts) {
  std::vector<JsonValue> items;
  items.reserve(texts.size());
  for (const auto& t : texts) items.push_back(JsonValue::of_string(t));
  return JsonValue::array(std::move(items));
}

}  // namespace

JsonValue to_json(const AssistantUsage& usage) {
  return JsonValue::object({
      {"model", to_json(usage.model)},
      {"tokens", to_json(usage.tokens)},
      {"cost", JsonValue::of_unsigned(usage.cost)},
  });
}

// Optional members are left out when absent. A notice without sources still writes an empty
// instruction_sources array, so the two cases stay distinguishable in the JSON.
JsonValue to_json(const EngineMessage& message) {
  std::vector<std::pair<std::string, JsonValue>> members;
  members.emplace_back("id", JsonValue::of_string(message.id));
  members.emplace_back("type", JsonValue::of_string(message_type_name(message.type)));
  members.emplace_back("text", JsonValue::of_string(message.text));
  members.emplace_back("attachment_names", text_array(message.attachment_names));
  std::vector<JsonValue> attachments;
  attachments.reserve(message.attachments.size());
  for (const auto& a : message.attachments) attachments.push_back(to_json(a));
  members.emplace_back("attachments", JsonValue::array(std::move(attachments)));
  if (message.instruction_sources) {
    members.emplace_back("instruction_sources", text_array(*message.instruction_sources));
  }
  if (message.usage) members.emplace_back("usage", to_json(*message.usage));
  members.emplace_back("created", JsonValue::of_unsigned(message.created));
  members.emplace_back("completed", JsonValue::of_bool(message.completed));
  return JsonValue::object(std::move(members));
}

}  // namespace k7_engine
