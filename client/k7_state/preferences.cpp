/*
 * Translates appearance preferences between enum values and JSON through two name tables, which
 * serve both directions. Decoding starts at decode_preferences_value, which picks the object or
 * the array reader by JSON type; both hand each field to decode_preset or decode_mode. Those share
 * one template that accepts either spelling of an enum value and leaves the name itself to a
 * lookup function. Results start from the default Preferences and are overwritten field by field,
 * and the first error is passed up unchanged.
 */
#include "client/k7_state/preferences.hpp"

#include <array>
#include <utility>

#include <fmt/core.h>

namespace k7_state {

namespace {

using k7_json::JsonRef;
using k7_json::JsonValue;

// A new preset needs an enumerator, a row here, a larger array size and a mention in the failure
// text of preset_from_name, which lists the names by hand. The first row doubles as the fallback
// of preset_name.
constexpr std::array<std::pair<std::string_view, Preset>, 5> kPresets{{
    {"quill_marsh", Preset::quill_marsh},
    {"comfort", Preset::comfort},
    {"claude", Preset::claude},
    {"chat_gpt", Preset::chat_gpt},
    {"cursor", Preset::cursor},
}};

constexpr std::array<std::pair<std::string_view, Mode>, 3> kModes{{
    {"system", Mode::system},
    {"light", Mode::light},
    {"dark", Mode::dark},
}};

// The shape shared by both enum values: a name string, or an object whose
// single member is the name with a null value. `what` names the value in the
// failure text.
template <class T, class NameFn>
std::expected<T, std::string> decode_enum_value(JsonRef value, std::string_view what, NameFn by_name) {
  if (auto name = value.as_string()) return by_name(*name);
  // The size test comes first because begin() is dereferenced next, which an empty object would
  // not allow.
  if (value.is_object() && value.size() == 1) {
    const auto member = *value.members().begin();
    // The name is looked up before the null check, so {"neon": 1} reports an unknown name, while
    // {"dark": 1} passes the lookup and falls through to the shape error below.
    auto decoded = by_name(member.key);
    if (!decoded) return decoded;
    if (member.value().is_null()) return decoded;
  }
  return std::unexpected(fmt::format("Invalid {} value: expected a string or a map", what));
}

}  // namespace

std::string_view preset_name(Preset preset) {
  for (const auto& [name, p] : kPresets) {
    if (p == preset) return name;
  }
  // Reached only by a value outside the enumerators, such as one made by a cast.
  return kPresets[0].first;
}

std::string_view mode_name(Mode mode) {
  for (const auto& [name, m] : kModes) {
    if (m == mode) return name;
  }
  // Matches the default mode of Preferences, not the first row of kModes, which is "system".
  return "dark";
}

std::expected<Preset, std::string> preset_from_name(std::string_view name) {
  for (const auto& [n, p] : kPresets) {
    if (n == name) return p;
  }
  return std::unexpected(
      fmt::format("Unknown preset: {}; expected quill_marsh, comfort, claude, chat_gpt or cursor", name));
}

std::expected<Preset, std::string> decode_preset_name(std::string_view name) { return preset_from_name(name); }

std::expected<Mode, std::string> decode_appearance_mode(std::string_view name) {
  for (const auto& [n, m] : kModes) {
    if (n == name) return m;
  }
  return std::unexpected(fmt::format("Unknown mode: {}; expected system, light or dark", name));
}

std::expected<Mode, std::string> decode_mode(JsonRef value) {
  return decode_enum_value<Mode>(value, "mode", decode_appearance_mode);
}

std::expected<Preset, std::string> decode_preset(JsonRef value) {
  return decode_enum_value<Preset>(value, "preset", decode_preset_name);
}

std::optional<PreferencesEntry> json_map_iter_next(JsonRef::MemberIterator& it, JsonRef::MemberIterator end) {
  if (it == end) return std::nullopt;
  // The member is taken before the iterator moves on; the entry's key is a view into the document,
  // so it outlives this local.
  const auto member = *it;
  ++it;
  PreferencesField field = PreferencesField::other;
  if (member.key == "preset") {
    field = PreferencesField::preset;
  } else if (member.key == "mode") {
    field = PreferencesField::mode;
  }
  return PreferencesEntry{field, member.key, member.value()};
}

std::expected<Preferences, std::string> decode_preferences(JsonRef object) {
  if (!object.is_object()) return std::unexpected(std::string("Invalid preferences value: expected an object"));
  Preferences out;
  bool have_preset = false;
  bool have_mode = false;
  const auto members = object.members();
  auto it = members.begin();
  while (auto entry = json_map_iter_next(it, members.end())) {
    switch (entry->field) {
      case PreferencesField::preset: {
        // Tested before the value is decoded, so {"preset":"claude","preset":5} reports the
        // duplicate and not the bad second value.
        if (have_preset) return std::unexpected(fmt::format("Duplicate preferences field: {}", entry->key));
        auto preset = decode_preset(entry->value);
        if (!preset) return std::unexpected(std::move(preset.error()));
        out.preset = *preset;
        have_preset = true;
        break;
      }
      case PreferencesField::mode: {
        if (have_mode) return std::unexpected(fmt::format("Duplicate preferences field: {}", entry->key));
        auto mode = decode_mode(entry->value);
        if (!mode) return std::unexpected(std::move(mode.error()));
        out.mode = *mode;
        have_mode = true;
        break;
      }
      // Nothing is recorded for unknown members, so they may repeat freely and hold values of any
      // type.
      case PreferencesField::other:
        break;
    }
  }
  return out;
}

// Does not check that its argument is an array; decode_preferences_value does so before calling.
// With [] the result is quill_marsh and dark, with ["claude"] it is claude and dark.
std::expected<Preferences, std::string> decode_preferences_seq(JsonRef array) {
  Preferences out;
  if (array.size() >= 1) {
    auto preset = decode_preset(array.at(0));
    if (!preset) return std::unexpected(std::move(preset.error()));
    out.preset = *preset;
  }
  if (array.size() >= 2) {
    auto mode = decode_mode(array.at(1));
    if (!mode) return std::unexpected(std::move(mode.error()));
    out.mode = *mode;
  }
  // Coming last, this lets a bad element win: ["neon","dark",7] reports the unknown preset,
  // whereas ["claude","dark",7] gets this text and the decoded values are dropped.
  if (array.size() > 2) return std::unexpected(std::string("Invalid preferences value: more than 2 elements"));
  return out;
}

std::expected<Preferences, std::string> decode_preferences_value(JsonRef value) {
  if (value.is_array()) return decode_preferences_seq(value);
  if (value.is_object()) return decode_preferences(value);
  return std::unexpected(std::string("Invalid preferences value: expected an object or an array"));
}

JsonValue to_json(Preset preset) { return JsonValue::of_string(preset_name(preset)); }

JsonValue to_json(Mode mode) { return JsonValue::of_string(mode_name(mode)); }

// Writes the object shape with plain string names, which decode_preferences reads back to an equal
// value.
JsonValue to_json(const Preferences& preferences) {
  return JsonValue::object({{"preset", to_json(preferences.preset)}, {"mode", to_json(preferences.mode)}});
}

}  // namespace k7_state
