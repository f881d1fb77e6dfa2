// Kinds of the shared records (engine errors, model references, token counts,
// costs), sessions, messages and assistant parts.
#include <string>
#include <utility>
#include <vector>

#include "client/bin/decode_kinds.hpp"
#include "client/k7_engine/assistant_part.hpp"
#include "client/k7_engine/json_read.hpp"
#include "client/k7_engine/message.hpp"
#include "client/k7_engine/session.hpp"

namespace k7_decode {

namespace {

using k7_json::JsonRef;
using k7_json::JsonValue;
using Result = std::expected<JsonValue, std::string>;

// Handles decoders that report failure as text: the error string is passed on unchanged, and a
// decoded record is converted by the to_json overload for its type. The argument is taken by value
// so that the error can be moved out.
template <typename T>
Result printed(std::expected<T, std::string> decoded) {
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  return k7_engine::to_json(*decoded);
}

// An empty optional is not a failure here. It becomes JSON null and the kind still succeeds, so
// "nothing usable in the input" and "invalid input" stay distinct outcomes for the caller.
template <typename T>
Result printed(const std::optional<T>& decoded) {
  return decoded ? k7_engine::to_json(*decoded) : JsonValue::null();
}

// The decoder answers for the whole list, so one error replaces all output and no partial array is
// returned. Items keep the order the decoder gave them.
template <typename T>
Result printed_list(std::expected<std::vector<T>, std::string> decoded) {
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  std::vector<JsonValue> items;
  items.reserve(decoded->size());
  for (const auto& item : *decoded) items.push_back(k7_engine::to_json(item));
  return JsonValue::array(std::move(items));
}

// List kinds take FILE as one JSON array.
std::expected<void, std::string> need_array(const JsonValue& v) {
  if (v.is_array()) return {};
  return std::unexpected(std::string("k7-engine-decode: this KIND takes a JSON array"));
}

// The session decoder compares the record with the ID that was asked for: --id ses_2 on a record
// with id ses_1 fails with an identity mismatch. Without --id the record's own ID is used, so that
// comparison holds by construction.
Result session_kind(const JsonValue& v, const DecodeArgs& args) {
  std::string requested;
  if (args.id) {
    requested = *args.id;
  } else if (auto own = v.get("id").as_string()) {
    requested = std::string(*own);
  }
  // If there is no --id and the record has no string "id", requested is still empty here, and the
  // decoder reports the missing id itself.
  return printed(k7_engine::decode_fetched_session(v, requested));
}

Result session_list_kind(const JsonValue& v, const DecodeArgs&) {
  if (auto ok = need_array(v); !ok) return std::unexpected(ok.error());
  std::vector<JsonRef> values(v.elements().begin(), v.elements().end());
  return printed_list(k7_engine::decode_session_list(values));
}

Result messages_kind(const JsonValue& v, const DecodeArgs&) {
  if (auto ok = need_array(v); !ok) return std::unexpected(ok.error());
  std::vector<JsonValue> values;
  values.reserve(v.size());
  for (JsonRef element : v.elements()) values.push_back(v.share(element));
  return printed_list(k7_engine::decode_messages(values));
}

// {"0":"first text","1":…}: the ordinals as member names.
Result text_parts_kind(const JsonValue& v, const DecodeArgs&) {
  if (auto ok = need_array(v); !ok) return std::unexpected(ok.error());
  // Ordinals count the text parts alone: text a, a tool, then text b gives {"0":"a","1":"b"},
  // because the tool takes no number.
  auto texts = k7_engine::text_parts_by_ordinal(v);
  if (!texts) return std::unexpected(std::move(texts.error()));
  std::vector<std::pair<std::string, JsonValue>> members;
  for (const auto& [ordinal, text] : *texts) members.emplace_back(std::to_string(ordinal), JsonValue::of_string(text));
  return JsonValue::object(std::move(members));
}

}  // namespace

// Each entry pairs a KIND name with the function that runs it. Of these kinds only session reads
// the arguments; the others depend on the JSON value alone.
std::vector<DecodeKind> record_kinds() {
  return {
      {"engine_error",
       [](const JsonValue& v, const DecodeArgs&) -> Result {
         // This entry has no failure path: the decoder yields display text directly, which is
         // wrapped as a JSON string. For message M, type T and status 429 that is "T (HTTP 429):
         // M".
         return JsonValue::of_string(k7_engine::decode_engine_error(v));
       }},
      {"model_ref", [](const JsonValue& v, const DecodeArgs&) { return printed(k7_engine::decode_model_ref(v)); }},
      {"token_usage", [](const JsonValue& v, const DecodeArgs&) { return printed(k7_engine::decode_token_usage(v)); }},
      {"message_cost",
       [](const JsonValue& v, const DecodeArgs&) { return printed(k7_engine::decode_message_cost(v)); }},
      {"session_header",
       [](const JsonValue& v, const DecodeArgs&) { return printed(k7_engine::decode_session_header(v)); }},
      {"session", session_kind},
      {"session_list", session_list_kind},
      {"engine_message",
       [](const JsonValue& v, const DecodeArgs&) { return printed(k7_engine::decode_engine_message(v)); }},
      {"messages", messages_kind},
      {"assistant_usage",
       [](const JsonValue& v, const DecodeArgs&) { return printed(k7_engine::decode_assistant_usage(v)); }},
      {"assistant_part",
       [](const JsonValue& v, const DecodeArgs&) { return printed(k7_engine::decode_assistant_part(v)); }},
      {"assistant_content",
       [](const JsonValue& v, const DecodeArgs&) { return printed_list(k7_engine::decode_assistant_content(v)); }},
      {"text_parts_by_ordinal", text_parts_kind},
  };
}

}  // namespace k7_decode
