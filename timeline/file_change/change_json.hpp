// file_change: tool calls and file changes as JSON, for the diff tool and
// the tests.
//
//   auto calls = file_change::tool_calls_from_json(*k7_json::parse_json(text));
//   std::string out = file_change::file_changes_json(
//       file_change::file_changes_from_calls(*calls, options));
//
// Pure; any thread.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <vector>

#include "client/k7_json/json.hpp"
#include "timeline/file_change/file_change.hpp"
#include "timeline/policy/timeline_part.hpp"

namespace file_change {

// A JSON array of {"tool", "status", "input", "metadata"} objects as tool
// parts, in order (call ids "call-1", "call-2", ...). "tool" and "status"
// must be strings when present (missing: empty); "input" and "metadata" are
// taken as they are (missing: null). Failure texts: "expected an array of
// tool calls", "call N: expected an object", "call N: \"tool\" must be a
// string", "call N: \"status\" must be a string" (N from 1).
std::expected<std::vector<policy::TimelinePart>, std::string> tool_calls_from_json(const k7_json::JsonValue& calls);

// One change as a JSON object, members in the record's order without the
// view and the script: additions and deletions (null when absent), path,
// shown_directory, file_name, status, patch, old_text, new_text, edits (each
// {"patch", "old_text", "new_text", "kind"}), kind, initially_open.
void write_file_change_json(std::string& out, const FileChange& change);
// A JSON array of changes, compact.
std::string file_changes_json(std::span<const FileChange> changes);

}  // namespace file_change
