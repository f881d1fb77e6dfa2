/*
 * Turns the content items of an assistant message into typed parts, and writes such parts as JSON.
 * The public decoders share one item decoder, which takes the owning document along with the node:
 * tool values are kept as shares of that document, while texts are copied into strings. The first
 * failure ends the decoding and is passed up as its text. The written form names things
 * differently ("kind", "finished"), so it cannot be fed back to the decoders.
 */
#include "client/k7_engine/assistant_part.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>

namespace k7_engine {

namespace {

// The order must match the enumerators of ToolCallStatus, because an index is cast to the enum and
// back: "completed" at index 2 is ToolCallStatus::completed.
constexpr std::array<std::string_view, 4> kStatusNames = {"streaming", "running", "completed", "error"};

std::optional<ToolCallStatus> status_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kStatusNames.size(); ++i) {
    if (kStatusNames[i] == name) return static_cast<ToolCallStatus>(i);
  }
  return std::nullopt;
}

// `item` is a node of `owner`'s document; kept values share that document.
std::expected<AssistantPart, std::string> decode_tool(const JsonValue& owner, JsonRef item) {
  JsonRef state = item.get("state");
  auto status_text = json_str_field(state, "status");
  if (!status_text) return std::unexpected(std::move(status_text.error()));
  auto status = status_from_name(*status_text);
  if (!status) return std::unexpected(fmt::format("Unsupported Engine tool status: {}", *status_text));

  auto input = state.find("input");
  if (!input) return std::unexpected(std::string("Engine tool missing input"));
  // The status has to be decoded first, as it decides which kind of input is valid: for a running
  // call the object {} passes and the text "{}" is refused, while for a streaming call it is the
  // other way round.
  const bool input_ok = *status == ToolCallStatus::streaming ? input->is_string() : input->is_object();
  if (!input_ok) return std::unexpected(std::string("Invalid Engine tool input"));

  auto id = json_str_field(item, "id");
  if (!id) return std::unexpected(std::move(id.error()));
  auto name = json_str_field(item, "name");
  if (!name) return std::unexpected(std::move(name.error()));

  ToolCall call;
  call.id = std::string(*id);
  call.name = std::string(*name);
  call.state.status = *status;
  call.state.input = owner.share(*input);
  // Presence is tested first, so that absent content stays an empty list while content of the
  // wrong kind fails the whole item.
  if (state.contains("content")) {
    auto content = json_array_field(state, "content");
    if (!content) return std::unexpected(std::move(content.error()));
    call.state.content.reserve(content->size());
    for (JsonRef element : content->elements()) call.state.content.push_back(owner.share(element));
  }
  if (auto metadata = state.find("metadata")) {
    call.state.metadata = owner.share(*metadata);
  } else {
    // One shared, immutable empty object instead of a new document per call.
    static const JsonValue kEmptyObject = JsonValue::object({});
    call.state.metadata = kEmptyObject;
  }
  if (auto error = state.find("error")) call.state.error = decode_engine_error(*error);
  return ToolPart{Boxed<ToolCall>(std::move(call))};
}

std::expected<AssistantPart, std::string> decode_part_in(const JsonValue& owner, JsonRef item) {
  auto type = json_str_field(item, "type");
  if (!type) return std::unexpected(std::move(type.error()));
  if (*type == "text") {
    auto text = json_str_field(item, "text");
    if (!text) return std::unexpected(std::move(text.error()));
    return TextPart{std::string(*text)};
  }
  if (*type == "reasoning") {
    auto text = json_str_field(item, "text");
    if (!text) return std::unexpected(std::move(text.error()));
    return ReasoningPart{std::string(*text), item.get("time").contains("completed")};
  }
  if (*type == "tool") return decode_tool(owner, item);
  return std::unexpected(fmt::format("Unsupported Engine assistant content: {}", *type));
}

}  // namespace

std::string_view tool_call_status_name(ToolCallStatus status) {
  // The value indexes the table without a range check, so it must be one of the four enumerators.
  return kStatusNames[static_cast<std::size_t>(status)];
}

std::expected<AssistantPart, std::string> decode_assistant_part(const JsonValue& item) {
  // The item is both the owner and the node to decode, so the values kept share its own document.
  return decode_part_in(item, item);
}

std::expected<std::vector<AssistantPart>, std::string> decode_assistant_content(const JsonValue& message) {
  auto content = json_array_field(message, "content");
  if (!content) return std::unexpected(std::move(content.error()));
  std::vector<AssistantPart> parts;
  parts.reserve(content->size());
  for (JsonRef item : content->elements()) {
    // The message is passed as the owner because `item` is only a reference into its document. One
    // bad item discards the parts decoded so far.
    auto part = decode_part_in(message, item);
    if (!part) return std::unexpected(std::move(part.error()));
    parts.push_back(std::move(*part));
  }
  return parts;
}

std::expected<std::map<std::uint64_t, std::string>, std::string> text_parts_by_ordinal(JsonRef items) {
  std::map<std::uint64_t, std::string> texts;
  std::uint64_t ordinal = 0;
  for (JsonRef item : items.elements()) {
    // An absent type, or one that is not a text, gives an empty optional, which differs from
    // "text", so the item is skipped without an error.
    if (item.get("type").as_string() != std::optional<std::string_view>("text")) continue;
    auto text = json_str_field(item, "text");
    if (!text) return std::unexpected(std::move(text.error()));
    // The ordinal moves on only for text items, so text, tool, text gives the keys 0 and 1. Keys
    // arrive in rising order, which makes the end of the map the right hint.
    texts.emplace_hint(texts.end(), ordinal++, std::string(*text));
  }
  return texts;
}

JsonValue to_json(const AssistantPart& part) {
  struct Visitor {
    JsonValue operator()(const TextPart& p) const {
      return JsonValue::object({{"kind", JsonValue::of_string("text")}, {"text", JsonValue::of_string(p.text)}});
    }
    JsonValue operator()(const ReasoningPart& p) const {
      return JsonValue::object({{"kind", JsonValue::of_string("reasoning")},
                                {"text", JsonValue::of_string(p.text)},
                                {"finished", JsonValue::of_bool(p.finished)}});
    }
    JsonValue operator()(const ToolPart& p) const {
      // A moved-from part has an empty box, and reading its call would dereference a null pointer,
      // so only the kind is written.
      if (p.call.empty()) return JsonValue::object({{"kind", JsonValue::of_string("tool")}});
      const ToolCall& call = *p.call;
      std::vector<std::pair<std::string, JsonValue>> state;
      state.emplace_back("status", JsonValue::of_string(tool_call_status_name(call.state.status)));
      state.emplace_back("input", call.state.input);
      state.emplace_back("content", JsonValue::array(call.state.content));
      state.emplace_back("metadata", call.state.metadata);
      // "error" is left out when there is none, whereas "content" and "metadata" are written even
      // when empty.
      if (call.state.error) state.emplace_back("error", JsonValue::of_string(*call.state.error));
      return JsonValue::object({{"kind", JsonValue::of_string("tool")},
                                {"id", JsonValue::of_string(call.id)},
                                {"name", JsonValue::of_string(call.name)},
                                {"state", JsonValue::object(std::move(state))}});
    }
  };
  return std::visit(Visitor{}, part);
}

}  // namespace k7_engine
