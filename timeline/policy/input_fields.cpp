// The readers of tool inputs and states.
#include "timeline/policy/input_fields.hpp"

#include <algorithm>
#include <unordered_map>

namespace policy {
namespace {

// Turns parts of a tool call's JSON input into owned texts, mostly in the form key=value. Strings
// are joined to their key by this function and numbers or booleans by json_argument, while the
// collectors decide which keys are read and what is left out. Readers that walk a whole object go
// through object_entries first, so a repeated key is seen once with its last value. Readers with a
// fixed key list look each key up instead and follow the order of that list, not of the input. The
// heading choice at the end is independent of the JSON readers.
std::string argument_text(std::string_view key, std::string_view value) {
  std::string out;
  out.reserve(key.size() + 1 + value.size());
  out.append(key);
  out.push_back('=');
  out.append(value);
  return out;
}

std::string json_argument(std::string_view key, k7_json::JsonRef value) {
  std::string out(key);
  out.push_back('=');
  k7_json::write_json(out, value);
  return out;
}

}  // namespace

// Both branches give the same result and differ only in how a repeated key is found:
// {"a":1,"b":2,"a":3} gives a=3, then b=2. The keys returned are views, so the JSON they come from
// has to outlive the list.
std::vector<std::pair<std::string_view, k7_json::JsonRef>> object_entries(k7_json::JsonRef object) {
  std::vector<std::pair<std::string_view, k7_json::JsonRef>> out;
  if (!object.is_object()) return out;
  out.reserve(object.size());
  // Up to 16 members a scan of the few entries gathered so far is enough and needs no hash map.
  // Larger objects use the index below, which keeps the work from growing with the square of the
  // size.
  if (object.size() <= 16) {
    for (const k7_json::JsonMember m : object.members()) {
      auto same = std::find_if(out.begin(), out.end(), [&](const auto& e) { return e.first == m.key; });
      if (same == out.end())
        out.emplace_back(m.key, m.value());
      else
        same->second = m.value();
    }
    return out;
  }
  std::unordered_map<std::string_view, std::size_t> index;
  index.reserve(object.size());
  for (const k7_json::JsonMember m : object.members()) {
    // out.size() is the place the new entry is about to take, so the index and the list stay in
    // step only if a successful insert is followed by exactly one append.
    auto [it, inserted] = index.emplace(m.key, out.size());
    if (inserted)
      out.emplace_back(m.key, m.value());
    else
      out[it->second].second = m.value();
  }
  return out;
}

std::vector<std::string> collect_string_fields(k7_json::JsonRef value, std::string_view field) {
  std::vector<std::string> out;
  if (!value.is_array()) return out;
  for (k7_json::JsonRef element : value.elements())
    if (auto s = element.get(field).as_string()) out.emplace_back(*s);
  return out;
}

std::vector<std::vector<std::string>> collect_answer_lists(k7_json::JsonRef value) {
  std::vector<std::vector<std::string>> out;
  if (!value.is_array()) return out;
  for (k7_json::JsonRef element : value.elements()) {
    if (!element.is_array()) continue;
    std::vector<std::string> answer;
    // One entry that is not a string drops the whole list, not just that entry: ["a",1] adds
    // nothing. An empty array has no such entry and is kept as an empty answer.
    bool strings = true;
    for (k7_json::JsonRef entry : element.elements()) {
      auto s = entry.as_string();
      if (!s) {
        strings = false;
        break;
      }
      answer.emplace_back(*s);
    }
    if (strings) out.push_back(std::move(answer));
  }
  return out;
}

std::vector<std::string> collect_call_fields(k7_json::JsonRef input, std::string_view anchor_key, KeyList keys) {
  std::vector<std::string> out;
  // The anchor goes in bare, without its key, so it comes first whenever it is present. A caller
  // cannot tell from the list alone whether the first text is an anchor or a key=value.
  if (auto anchor = input.get(anchor_key).as_string()) out.emplace_back(*anchor);
  for (std::string_view key : keys) {
    const k7_json::JsonRef v = input.get(key);
    if (v.is_number())
      out.push_back(json_argument(key, v));
    else if (auto s = v.as_string())
      out.push_back(argument_text(key, *s));
  }
  return out;
}

std::vector<std::string> collect_json_texts(k7_json::JsonRef input, KeyList keys) {
  std::vector<std::string> out;
  for (std::string_view key : keys) {
    const k7_json::JsonRef v = input.get(key);
    if (v.is_number()) out.push_back(json_argument(key, v));
  }
  return out;
}

std::vector<std::string> collect_search_arguments(k7_json::JsonRef input, std::string_view tool,
                                                  bool context_group) {
  static constexpr std::string_view kGlob[] = {"pattern"};
  static constexpr std::string_view kGrep[] = {"pattern", "include"};
  // For a tool other than glob and grep the span stays empty, the loop does not run and the result
  // is empty.
  std::span<const std::string_view> keys;
  if (tool == "glob") keys = kGlob;
  if (tool == "grep") keys = kGrep;
  std::vector<std::string> out;
  for (std::string_view key : keys) {
    auto s = input.get(key).as_string();
    // An empty string is dropped only in a context group; elsewhere it is kept as "pattern=".
    if (!s || (context_group && s->empty())) continue;
    out.push_back(argument_text(key, *s));
  }
  return out;
}

std::optional<std::string> json_entry_skip_keys(std::string_view key, k7_json::JsonRef value,
                                                std::span<const std::string_view> skip) {
  if (std::find(skip.begin(), skip.end(), key) != skip.end()) return std::nullopt;
  switch (value.kind()) {
    case k7_json::Kind::Bool:
    case k7_json::Kind::Number: return json_argument(key, value);
    case k7_json::Kind::String: return argument_text(key, *value.as_string());
    default: return std::nullopt;
  }
}

std::vector<std::string> collect_other_arguments(k7_json::JsonRef input, std::span<const std::string_view> skip,
                                                 std::size_t limit) {
  std::vector<std::string> out;
  if (!input.is_object()) return out;
  for (const auto& [key, value] : object_entries(input)) {
    // The limit counts texts kept, not entries visited. With limit 2, a skipped key or a null in
    // front does not use up a place, and limit 0 gives an empty list.
    if (out.size() >= limit) break;
    if (auto text = json_entry_skip_keys(key, value, skip)) out.push_back(std::move(*text));
  }
  return out;
}

// The result views the strings inside `state`, so it must not be used after the state is changed
// or destroyed.
std::vector<std::string_view> collect_content_texts(const ToolPartState& state) {
  std::vector<std::string_view> out;
  out.reserve(state.content.size());
  for (const auto& item : state.content)
    if (item) out.emplace_back(*item);
  return out;
}

std::vector<std::pair<std::string, std::string>> collect_subcall_fields(k7_json::JsonRef input) {
  std::vector<std::pair<std::string, std::string>> out;
  if (!input.is_object()) return out;
  const auto entries = object_entries(input);
  out.reserve(entries.size());
  for (const auto& [key, v] : entries) {
    std::string text;
    // Strings are copied raw because writing them as JSON would add quotes and escapes. Everything
    // else is written out, so a null becomes the text "null" and is not dropped.
    if (auto s = v.as_string())
      text = *s;
    else
      k7_json::write_json_pretty(text, v);
    out.emplace_back(std::string(key), std::move(text));
  }
  return out;
}

std::optional<HeadingCandidate> latest_heading_candidate(std::optional<HeadingCandidate> first,
                                                         std::optional<HeadingCandidate> second,
                                                         std::optional<HeadingCandidate> third) {
  std::optional<HeadingCandidate> best;
  // Pointers to the parameters let the chosen text be moved instead of copied; these are the
  // function's own copies.
  for (auto* c : {&first, &second, &third}) {
    if (!*c) continue;
    // Using >= lets the later argument win a tie: positions 5, 9 and 9 give the third candidate.
    if (!best || (*c)->position >= best->position) best = std::move(*c);
  }
  return best;
}

}  // namespace policy
