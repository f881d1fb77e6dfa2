// policy: the small readers that take a tool call's shown texts out of its
// JSON input and state: question texts and answers, a document location, a
// read range, search arguments, the arguments of any other tool, content
// texts, the fields of an execute call's nested call, and the choice among
// heading candidates.
//
//   auto args = policy::collect_json_texts(input, {"offset", "limit"});  // {"limit=50"}
//
// Values of an unexpected kind are skipped, never reported; a key looked up
// in a value that is not an object reads as missing. A number's or boolean's
// text is the shared JSON writer's (`k7_json::write_json`). Nothing here
// fails. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/k7_json/json.hpp"
#include "timeline/policy/timeline_part.hpp"

namespace policy {

using KeyList = std::initializer_list<std::string_view>;

// The subtitle keys of a tool without a presentation of its own, in the
// order they are tried; also what its argument line skips.
inline constexpr std::string_view kSubtitleKeys[] = {"description", "query", "url", "path", "pattern", "name"};

// The entries of an object in their order, each key once: at the place it
// first appears, with its last value (the value a lookup gives, and what the
// JSON writer writes there). Empty for anything but an object.
std::vector<std::pair<std::string_view, k7_json::JsonRef>> object_entries(k7_json::JsonRef object);

// The string at `field` of each element of an array (other elements
// skipped; no gaps).
std::vector<std::string> collect_string_fields(k7_json::JsonRef value, std::string_view field);

// One list per element that is an array of strings only (other elements
// skipped; no gaps).
std::vector<std::vector<std::string>> collect_answer_lists(k7_json::JsonRef value);

// The string at `anchor_key` itself (even empty) first, then key=value for
// each key whose value is a number or a string.
std::vector<std::string> collect_call_fields(k7_json::JsonRef input, std::string_view anchor_key, KeyList keys);

// key=value for each key whose value is a number.
std::vector<std::string> collect_json_texts(k7_json::JsonRef input, KeyList keys);

// key=value for the string search arguments of glob ("pattern"), grep
// ("pattern", "include"); list and others have none. In a context group an
// empty string is dropped.
std::vector<std::string> collect_search_arguments(k7_json::JsonRef input, std::string_view tool,
                                                  bool context_group);

// key=value of one entry, unless its key is skipped or its value is null, an
// array or an object.
std::optional<std::string> json_entry_skip_keys(std::string_view key, k7_json::JsonRef value,
                                                std::span<const std::string_view> skip);

// The first `limit` texts of `json_entry_skip_keys` over the input's entries
// in order.
std::vector<std::string> collect_other_arguments(k7_json::JsonRef input, std::span<const std::string_view> skip,
                                                 std::size_t limit);

// The content texts that are present, in order (views into `state`).
std::vector<std::string_view> collect_content_texts(const ToolPartState& state);

// (key, text) per entry of an object: strings as they are, anything else as
// two-space indented JSON. Nothing is filtered.
std::vector<std::pair<std::string, std::string>> collect_subcall_fields(k7_json::JsonRef input);

// Where a heading was found (a byte offset) and its text.
struct HeadingCandidate {
  std::size_t position = 0;
  std::string text;
  friend bool operator==(const HeadingCandidate&, const HeadingCandidate&) = default;
};

// The candidate that starts latest; on a tie the later one in argument
// order. None without candidates.
std::optional<HeadingCandidate> latest_heading_candidate(std::optional<HeadingCandidate> first,
                                                         std::optional<HeadingCandidate> second,
                                                         std::optional<HeadingCandidate> third);

}  // namespace policy
