// Records of the engine's two file searches: files and folders found by name
// ("/api/fs/find") and matching lines of a project-wide text search
// ("/api/experimental/fs/grep").
//
// Pure decoders over parsed JSON the caller owns; any thread. Every text of a
// record is a copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "client/k7_json/json.hpp"

namespace k7_engine {

// One file or folder found by name.
struct FindEntry {
  std::string path;           // "path" without its trailing '/' and '\\' characters
  bool is_directory = false;  // "type" is exactly the string "directory"
};

// The matched bytes [start, end) of a match's text.
struct GrepSubmatch {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

// One matching line.
struct GrepMatch {
  std::string path;                       // "entry" -> "path"
  std::uint64_t line = 0;                 // "line"
  std::string text;                       // "text" without trailing CR/LF
  std::vector<GrepSubmatch> submatches;   // the valid ones, in answer order
};

// At most this many matches are kept of one search answer; the request asks
// for one more to learn whether the answer was cut.
inline constexpr std::size_t kGrepMatchLimit = 500;

struct GrepResult {
  std::vector<GrepMatch> matches;  // at most kGrepMatchLimit, in answer order
  bool truncated = false;          // the answer held more than kGrepMatchLimit
};

// The elements of a find answer's array, in order. Each needs a string
// "path" (else the whole list fails with "Engine JSON missing string path");
// an element whose path is empty once its trailing slashes and backslashes
// are gone is left out. A value that is not an array holds no elements.
std::expected<std::vector<FindEntry>, std::string> decode_find_entries(k7_json::JsonRef elements);

// A whole search answer: its "data" must be an array ("Engine JSON missing
// array data"); its first kGrepMatchLimit elements are decoded in order with
// decode_grep_match, the first failure failing the answer; later elements are
// neither decoded nor checked.
std::expected<GrepResult, std::string> decode_grep_response(k7_json::JsonRef answer);

// One element of a search answer, read in this order:
//   "text": required string ("Engine JSON missing string text"), trailing
//           carriage returns and line feeds removed in any mix;
//   "submatches": optional; when an array, decode_grep_submatches;
//   "entry" -> "path": required string ("Engine JSON missing string path");
//   "line": an unsigned integer literal ("Engine grep match missing line"
//           when missing, negative, fractional — 12.0 too — or not a number).
std::expected<GrepMatch, std::string> decode_grep_match(k7_json::JsonRef element);

// The valid submatches of `elements` (a JSON array; anything else gives an
// empty list) against `text`, the already trimmed match text. An element is
// kept when its "start" and "end" are unsigned integer literals with
// start < end <= text.size() and both offsets fall on UTF-8 character
// boundaries of `text` (0 and text.size() always do; no other offset may
// point at a continuation byte). Others are dropped silently. Never fails.
std::vector<GrepSubmatch> decode_grep_submatches(k7_json::JsonRef elements, std::string_view text);

// {"path":…,"is_directory":…}
k7_json::JsonValue to_json(const FindEntry& entry);
// [{"path":…,"is_directory":…}, …]
k7_json::JsonValue to_json(const std::vector<FindEntry>& entries);
// {"start":…,"end":…}
k7_json::JsonValue to_json(const GrepSubmatch& submatch);
// {"path":…,"line":…,"text":…,"submatches":[…]}
k7_json::JsonValue to_json(const GrepMatch& match);
// {"matches":[…],"truncated":…}
k7_json::JsonValue to_json(const GrepResult& result);

}  // namespace k7_engine
