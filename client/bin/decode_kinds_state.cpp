// Kinds of search results, event feed records and stored appearance
// preferences.
#include <utility>

#include "client/bin/decode_kinds.hpp"
#include "client/k7_engine/attachment.hpp"
#include "client/k7_engine/event.hpp"
#include "client/k7_engine/search.hpp"
#include "client/k7_state/preferences.hpp"

namespace k7_decode {

namespace {

using k7_json::JsonValue;
using Result = std::expected<JsonValue, std::string>;

// Turns a decoder's result into the printed value.
template <typename T, typename Print>
Result print(std::expected<T, std::string> decoded, Print to_value) {
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  return to_value(*decoded);
}

// The common case of print: the record is rendered by its own to_json. Kinds whose value has no
// such rendering call print with a function of their own.
template <typename T>
Result printed(std::expected<T, std::string> decoded) {
  // The records come from two namespaces, so the lambda brings both sets of to_json overloads into
  // scope and the type of v selects one.
  return print(std::move(decoded), [](const auto& v) {
    using k7_engine::to_json;
    using k7_state::to_json;
    return to_json(v);
  });
}

// The name kinds take FILE as one JSON string.
template <typename Decode>
Result by_name(const JsonValue& v, Decode decode) {
  // Any value but a string is refused before decode runs. The string itself is passed on
  // untrimmed, so "dark " with its trailing space is refused by the mode decoder.
  const auto name = v.as_string();
  if (!name) return std::unexpected(std::string("expected a JSON string"));
  return printed(decode(*name));
}

}  // namespace

// The preference kinds differ in the shapes they take: preferences refuses an array that
// preferences_value accepts, and mode reads {"system":null} as well as a string, whereas
// appearance_mode and preset_name insist on a string.
std::vector<DecodeKind> state_kinds() {
  return {
      {"find_entries", [](const JsonValue& v, const DecodeArgs&) { return printed(k7_engine::decode_find_entries(v)); }},
      {"grep_response",
       [](const JsonValue& v, const DecodeArgs&) { return printed(k7_engine::decode_grep_response(v)); }},
      {"grep_match", [](const JsonValue& v, const DecodeArgs&) { return printed(k7_engine::decode_grep_match(v)); }},
      {"inbox_delivery",
       [](const JsonValue& v, const DecodeArgs&) {
         // The decoded delivery is printed as its name, so {"delivery":"steer"} becomes the string
         // "steer" rather than an object.
         return print(k7_engine::decode_inbox_delivery(v),
                      [](auto d) { return JsonValue::of_string(k7_engine::inbox_delivery_name(d)); });
       }},
      // FILE: one feed event; --id names the opened session (default: the
      // event's own "data"."sessionID", so that its members are read).
      {"engine_event",
       [](const JsonValue& v, const DecodeArgs& args) {
         // Stays empty when --id is absent and the event carries no string sessionID; the event
         // reader receives that empty value.
         std::optional<std::string_view> opened;
         if (args.id) {
           // An event of another session is not an error: with --id ses_b, an event of ses_a
           // prints as ignored, without its session and message IDs.
           opened = *args.id;
         } else {
           opened = v.get("data").get("sessionID").as_string();
         }
         return printed(k7_engine::read_engine_event(v, opened));
       }},
      {"preferences",
       [](const JsonValue& v, const DecodeArgs&) { return printed(k7_state::decode_preferences(v)); }},
      {"preferences_seq",
       [](const JsonValue& v, const DecodeArgs&) { return printed(k7_state::decode_preferences_seq(v)); }},
      {"preferences_value",
       [](const JsonValue& v, const DecodeArgs&) { return printed(k7_state::decode_preferences_value(v)); }},
      {"mode", [](const JsonValue& v, const DecodeArgs&) { return printed(k7_state::decode_mode(v)); }},
      {"preset", [](const JsonValue& v, const DecodeArgs&) { return printed(k7_state::decode_preset(v)); }},
      {"appearance_mode",
       [](const JsonValue& v, const DecodeArgs&) { return by_name(v, k7_state::decode_appearance_mode); }},
      {"preset_name", [](const JsonValue& v, const DecodeArgs&) { return by_name(v, k7_state::decode_preset_name); }},
  };
}

}  // namespace k7_decode
