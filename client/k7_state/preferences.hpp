// Appearance preferences as the client state file stores them: the theme
// preset and the light/dark mode, with the readers that turn a stored JSON
// value back into `Preferences`.
//
// A stored value is either an object {"preset": P, "mode": M} (both members
// optional, other members ignored) or an array [P, M] (zero to two
// elements). Each of P and M is an enum value: a plain name ("claude") or an
// object holding exactly that name as its single key with a null value
// ({"claude": null}).
//
// The client state reader falls back to the defaults on any failure, so the
// failure texts here are for logs and tests, never for the user.
//
// Pure functions over values the caller owns; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "client/k7_json/json.hpp"

namespace k7_state {

// Theme presets, in their stored order; the first is the default.
enum class Preset : std::uint8_t { quill_marsh, comfort, claude, chat_gpt, cursor };

// Colour mode, in its stored order.
enum class Mode : std::uint8_t { system, light, dark };

struct Preferences {
  Preset preset = Preset::quill_marsh;
  Mode mode = Mode::dark;
  friend bool operator==(const Preferences&, const Preferences&) = default;
};

// The stored names: "quill_marsh", "comfort", "claude", "chat_gpt", "cursor";
// "system", "light", "dark".
std::string_view preset_name(Preset preset);
std::string_view mode_name(Mode mode);

// Exact (byte-wise, case-sensitive) name lookup. Failure:
// "Unknown preset: {name}; expected quill_marsh, comfort, claude, chat_gpt or cursor".
std::expected<Preset, std::string> preset_from_name(std::string_view name);

// The enum-name step of a stored preset: same as preset_from_name.
std::expected<Preset, std::string> decode_preset_name(std::string_view name);

// Exact name lookup. Failure: "Unknown mode: {name}; expected system, light or dark".
std::expected<Mode, std::string> decode_appearance_mode(std::string_view name);

// A stored enum value: a string is the name; an object must hold exactly one
// member whose key is the name and whose value is null. Any other value
// fails with "Invalid mode value: expected a string or a map" (resp.
// "Invalid preset value: ..."); a well-shaped unknown name fails with the
// name lookup's text.
std::expected<Mode, std::string> decode_mode(k7_json::JsonRef value);
std::expected<Preset, std::string> decode_preset(k7_json::JsonRef value);

// The field a member of a stored preferences object selects.
enum class PreferencesField : std::uint8_t { preset, mode, other };

struct PreferencesEntry {
  PreferencesField field;
  std::string_view key;    // borrowed from the object's document
  k7_json::JsonRef value;  // held for the field decoder that follows
};

// The key step of `decode_preferences`: classifies the member at `it`
// ("preset" and "mode" matched exactly) and advances `it`; nullopt at `end`.
std::optional<PreferencesEntry> json_map_iter_next(k7_json::JsonRef::MemberIterator& it,
                                                   k7_json::JsonRef::MemberIterator end);

// The object shape. Walks the members in order: "preset" through
// decode_preset, "mode" through decode_mode, other members skipped unread.
// A field given a second time fails with "Duplicate preferences field: {key}"
// when that second member is reached; the first failure in member order is
// the result. Absent fields keep their defaults. Any other JSON type fails
// with "Invalid preferences value: expected an object".
std::expected<Preferences, std::string> decode_preferences(k7_json::JsonRef object);

// The array shape: element 0 is the preset, element 1 the mode; missing
// elements keep their defaults. The elements are decoded first, then more
// than two elements fail with "Invalid preferences value: more than 2 elements".
std::expected<Preferences, std::string> decode_preferences_seq(k7_json::JsonRef array);

// A stored preferences value of either shape. Null, booleans, numbers and
// strings fail with "Invalid preferences value: expected an object or an array".
std::expected<Preferences, std::string> decode_preferences_value(k7_json::JsonRef value);

// {"preset": name, "mode": name}.
k7_json::JsonValue to_json(const Preferences& preferences);
k7_json::JsonValue to_json(Preset preset);  // the name as a JSON string
k7_json::JsonValue to_json(Mode mode);      // the name as a JSON string

}  // namespace k7_state
