/*
 * Turns parsed JSON answers of the engine's name search and text search into owned records, and
 * turns those records back into JSON. For a text search, control runs from the whole answer to
 * each match and then to its submatches, whose offsets are checked against the text already
 * trimmed for that match. A missing required field fails the whole decode through std::expected,
 * while an unusable submatch is only skipped. No state is kept between calls.
 */
#include "client/k7_engine/search.hpp"

#include <utility>

#include "client/k7_engine/json_read.hpp"

namespace k7_engine {

namespace {

// The result is a view into `text`, so it must not outlive it. Text made up only of `chars` gives
// an empty view, and inner occurrences stay: "a/b//" becomes "a/b".
std::string_view without_trailing(std::string_view text, std::string_view chars) {
  const auto last = text.find_last_not_of(chars);
  return last == std::string_view::npos ? std::string_view{} : text.substr(0, last + 1);
}

// Offset 0 and the end are boundaries; any other offset must not point at a
// continuation byte (10xxxxxx).
bool on_char_boundary(std::string_view text, std::uint64_t offset) {
  if (offset == 0 || offset == text.size()) return true;
  // Must come before the index below, which would otherwise read past the end.
  if (offset > text.size()) return false;
  const auto byte = static_cast<unsigned char>(text[static_cast<std::size_t>(offset)]);
  // For "é" (bytes C3 A9), offset 1 lands on A9; A9 & C0 is 80, so it is refused.
  return (byte & 0xC0) != 0x80;
}

}  // namespace

std::expected<std::vector<FindEntry>, std::string> decode_find_entries(JsonRef elements) {
  std::vector<FindEntry> out;
  for (const auto element : elements.elements()) {
    auto path = json_str_field(element, "path");
    if (!path) return std::unexpected(std::move(path.error()));
    const std::string_view trimmed = without_trailing(*path, "/\\");
    // A path such as "/" trims to nothing and is skipped without failing the list.
    if (trimmed.empty()) continue;
    // A "type" that is missing or not a string does not fail the entry; it is listed as not a
    // directory.
    const auto type = element.get("type").as_string();
    out.push_back(FindEntry{std::string(trimmed), type && *type == "directory"});
  }
  return out;
}

std::vector<GrepSubmatch> decode_grep_submatches(JsonRef elements, std::string_view text) {
  std::vector<GrepSubmatch> out;
  for (const auto element : elements.elements()) {
    const auto start = read_unsigned(element.get("start"));
    const auto end = read_unsigned(element.get("end"));
    if (!start || !end) continue;
    // A range reaching into the removed line ending is dropped, not shortened: with "abc\r\n"
    // trimmed to 3 bytes, [0, 4) goes.
    if (*start >= *end || *end > text.size()) continue;
    if (!on_char_boundary(text, *start) || !on_char_boundary(text, *end)) continue;
    out.push_back(GrepSubmatch{*start, *end});
  }
  return out;
}

std::expected<GrepMatch, std::string> decode_grep_match(JsonRef element) {
  auto text = json_str_field(element, "text");
  if (!text) return std::unexpected(std::move(text.error()));
  GrepMatch match;
  match.text = std::string(without_trailing(*text, "\r\n"));
  // Pass the trimmed `match.text`, not `*text`, so that every kept offset is valid in the text
  // stored beside it.
  match.submatches = decode_grep_submatches(element.get("submatches"), match.text);
  auto path = json_str_field(element.get("entry"), "path");
  if (!path) return std::unexpected(std::move(path.error()));
  match.path = std::string(*path);
  const auto line = read_unsigned(element.get("line"));
  if (!line) return std::unexpected(std::string("Engine grep match missing line"));
  match.line = *line;
  return match;
}

std::expected<GrepResult, std::string> decode_grep_response(JsonRef answer) {
  auto data = json_array_field(answer, "data");
  if (!data) return std::unexpected(std::move(data.error()));
  GrepResult result;
  const std::size_t count = data->size();
  const std::size_t kept = count < kGrepMatchLimit ? count : kGrepMatchLimit;
  result.matches.reserve(kept);
  for (std::size_t i = 0; i < kept; ++i) {
    auto match = decode_grep_match(data->at(i));
    if (!match) return std::unexpected(std::move(match.error()));
    result.matches.push_back(std::move(*match));
  }
  // Uses `count`, not the capped `kept`: 500 elements give false, 501 give 500 matches and true.
  result.truncated = count > kGrepMatchLimit;
  return result;
}

JsonValue to_json(const FindEntry& entry) {
  return JsonValue::object(
      {{"path", JsonValue::of_string(entry.path)}, {"is_directory", JsonValue::of_bool(entry.is_directory)}});
}

JsonValue to_json(const std::vector<FindEntry>& entries) {
  std::vector<JsonValue> items;
  items.reserve(entries.size());
  for (const auto& e : entries) items.push_back(to_json(e));
  return JsonValue::array(std::move(items));
}

// Offsets stay UTF-8 byte positions, not character counts: in "é=1" the "=" is start 2, end 3.
JsonValue to_json(const GrepSubmatch& submatch) {
  return JsonValue::object(
      {{"start", JsonValue::of_unsigned(submatch.start)}, {"end", JsonValue::of_unsigned(submatch.end)}});
}

JsonValue to_json(const GrepMatch& match) {
  std::vector<JsonValue> submatches;
  submatches.reserve(match.submatches.size());
  for (const auto& s : match.submatches) submatches.push_back(to_json(s));
  return JsonValue::object({{"path", JsonValue::of_string(match.path)},
                            {"line", JsonValue::of_unsigned(match.line)},
                            {"text", JsonValue::of_string(match.text)},
                            {"submatches", JsonValue::array(std::move(submatches))}});
}

// "truncated" is written even when false, and no matches gives an empty array.
JsonValue to_json(const GrepResult& result) {
  std::vector<JsonValue> matches;
  matches.reserve(result.matches.size());
  for (const auto& m : result.matches) matches.push_back(to_json(m));
  return JsonValue::object(
      {{"matches", JsonValue::array(std::move(matches))}, {"truncated", JsonValue::of_bool(result.truncated)}});
}

}  // namespace k7_engine
