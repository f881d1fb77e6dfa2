// Feed events, search answers and stored preferences from arbitrary bytes:
// no crash, no hang, and every decoded record prints as JSON that reads back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/k7_engine/event.hpp"
#include "client/k7_engine/search.hpp"
#include "client/k7_json/json.hpp"
#include "client/k7_json/keyed.hpp"
#include "fuzz/fuzz_check.hpp"
#include "client/k7_json/unicode.hpp"
#include "client/k7_state/json_convert.hpp"
#include "client/k7_state/preferences.hpp"

namespace {

using k7_json::JsonRef;
using k7_json::JsonValue;

using k7_fuzz::check;
using k7_fuzz::check_prints;

// Parses the bytes as one JSON value and offers it to four groups of decoders: feed events, search
// answers, preferences and the keyed builders. The root goes to all four, its elements to the
// first three, and its members to search and preferences only. The decoders are tried whatever the
// shape of the value, and a refusal is an accepted outcome. What does decode is checked against
// its rules and printed back as JSON.
bool is_boundary(std::string_view text, std::uint64_t offset) {
  if (offset == 0 || offset == text.size()) return true;
  // UTF-8 continuation bytes have the bit form 10xxxxxx, so the mask leaves 0x80 just for them:
  // 0xA9 gives 0x80, while the lead byte 0xC3 gives 0xC0. The size test comes first to keep the
  // index in range.
  return offset < text.size() && (static_cast<unsigned char>(text[offset]) & 0xC0) != 0x80;
}

void check_grep_match(const k7_engine::GrepMatch& match) {
  // The line ending must be gone from the text, and the submatch offsets below are measured
  // against that shortened text.
  check(match.text.empty() || (match.text.back() != '\r' && match.text.back() != '\n'));
  for (const auto& s : match.submatches) {
    // Empty submatches are not allowed, since start must lie strictly before end.
    check(s.start < s.end && s.end <= match.text.size());
    check(is_boundary(match.text, s.start) && is_boundary(match.text, s.end));
  }
}

void run_search(const JsonValue& value) {
  if (auto entries = k7_engine::decode_find_entries(value)) {
    for (const auto& e : *entries) {
      check(!e.path.empty() && e.path.back() != '/' && e.path.back() != '\\');
    }
    check_prints(k7_engine::to_json(*entries));
  }
  if (auto result = k7_engine::decode_grep_response(value)) {
    check(result->matches.size() <= k7_engine::kGrepMatchLimit);
    // The flag must reflect the size of "data" before the cut: exactly kGrepMatchLimit entries are
    // not truncated, one more is.
    check(result->truncated == (value.get("data").size() > k7_engine::kGrepMatchLimit));
    for (const auto& m : result->matches) check_grep_match(m);
    check_prints(k7_engine::to_json(*result));
  }
  if (auto match = k7_engine::decode_grep_match(value)) {
    check_grep_match(*match);
    check_prints(k7_engine::to_json(*match));
  }
}

void run_event(const JsonValue& value) {
  const JsonRef data = value.get("data");
  // Reads the event once with no opened session and once with its own sessionID, so both cases are
  // reached from one input. If sessionID is not a string, both passes are the same.
  for (std::optional<std::string_view> opened :
       {std::optional<std::string_view>{}, data.get("sessionID").as_string()}) {
    if (auto reading = k7_engine::read_engine_event(value, opened)) {
      // A compaction start may carry a message id without the "msg_" prefix, so it is exempt from
      // the check.
      if (reading->message_id && reading->known != k7_engine::EngineEventType::session_compaction_started) {
        check(reading->message_id->starts_with("msg_"));
      }
      check_prints(k7_engine::to_json(*reading));
    }
  }
  // Each reader on its own, whatever the type says.
  (void)k7_engine::read_event_ordinal(data, k7_engine::OrdinalOf::text);
  (void)k7_engine::read_event_form(data);
  (void)k7_engine::read_event_error(data);
  (void)k7_engine::read_event_usage(data);
  (void)k7_engine::read_event_revert_message_id(data);
  (void)k7_engine::read_event_inbox_item(data);
  (void)k7_engine::read_event_delivery(data);
  // Equal length together with the "msg_" prefix means that an accepted event id has at least four
  // bytes.
  if (auto id = k7_engine::read_event_id(value)) {
    const std::string message = k7_engine::derived_message_id(*id);
    check(message.size() == id->size() && message.starts_with("msg_"));
  }
  // Tries the type values from 0 to kEngineEventTypeCount - 1 on the same data, so that a type
  // which does not fit the event is covered as well.
  for (std::size_t i = 0; i < k7_engine::kEngineEventTypeCount; ++i) {
    (void)k7_engine::read_announced_message_id(value, data, static_cast<k7_engine::EngineEventType>(i));
  }
}

void run_preferences(const JsonValue& value) {
  auto prefs = k7_state::decode_preferences_value(value);
  if (prefs) {
    // An array is accepted as preferences only with two elements or fewer.
    check(!value.is_array() || value.size() <= 2);
    // what is printed reads back to the same preferences
    auto again = k7_state::decode_preferences_value(k7_state::to_json(*prefs));
    check(again.has_value() && *again == *prefs);
  }
  (void)k7_state::decode_mode(value);
  (void)k7_state::decode_preset(value);
  if (auto name = value.as_string()) {
    (void)k7_state::decode_appearance_mode(*name);
    (void)k7_state::decode_preset_name(*name);
  }
}

void run_builders(const JsonValue& value) {
  // Member (key, text) pairs as form fields.
  std::vector<std::pair<std::string, std::string>> fields;
  std::vector<std::pair<std::string, int>> keyed;
  // Numbers the members in document order, so repeated keys carry different values into
  // build_keyed.
  int n = 0;
  for (const auto m : value.members()) {
    // A member that is not a string becomes an empty text, which the object built below must leave
    // out.
    fields.emplace_back(std::string(m.key), std::string(m.value().as_string().value_or("")));
    keyed.emplace_back(std::string(m.key), n++);
  }
  const JsonValue object = k7_state::nonblank_fields_object(fields);
  std::vector<std::string_view> keys;
  for (const auto m : object.members()) {
    // The keys seen so far are views into object, which outlives them. Repeated input keys must
    // have been merged or dropped by now.
    for (auto k : keys) check(k != m.key);
    keys.push_back(m.key);
    const auto text = m.value().as_string();
    // The text must be present, not blank and already trimmed: trimming it again may change
    // nothing.
    check(text && !text->empty() && k7_json::trim_white_space(*text) == *text);
  }
  check_prints(object);

  const auto collection = k7_json::build_keyed(std::move(keyed));
  const std::string* previous = nullptr;
  for (const auto& [k, v] : collection) {
    // Each key must come before the next in byte order. With a strict order this also rules out
    // equal neighbours, so keys given as b, a, b may come out as a, b but not as a, b, b.
    if (previous) check(k7_json::ByteOrder{}(*previous, k));
    previous = &k;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(bytes), size);
  auto value = k7_json::parse_json(text);
  if (!value) return 0;
  run_event(*value);
  run_search(*value);
  run_preferences(*value);
  run_builders(*value);
  // One level down: the elements and members, as lists hand them over.
  for (const auto element : value->elements()) {
    // The run functions take a JsonValue, while the loop yields a reference into the parent, so
    // share makes the one from the other.
    const JsonValue child = value->share(element);
    run_event(child);
    run_search(child);
    run_preferences(child);
  }
  // Members skip run_event, which array elements do get.
  for (const auto member : value->members()) {
    const JsonValue child = value->share(member.value());
    run_search(child);
    run_preferences(child);
  }
  return 0;
}
