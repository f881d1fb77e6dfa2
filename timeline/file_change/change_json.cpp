/*
 * Reads tool calls out of a JSON array into timeline parts, and writes file changes as compact
 * JSON appended straight to the caller's string. Reading stops at the first bad element and
 * returns its message, so the caller gets either the whole list or none of it. Writing goes from
 * the array to each change and on to its members; small helpers add the separators and quoting, so
 * an object's first member has to be flagged as such.
 */
#include "timeline/file_change/change_json.hpp"

#include <fmt/format.h>

namespace file_change {
namespace {

// The comma goes before a member, not after it, so no object ends in a stray one; the call right
// after '{' must pass first = true.
void member(std::string& out, std::string_view key, bool first = false) {
  if (!first) out += ',';
  k7_json::write_json_string(out, key);
  out += ':';
}

void text_member(std::string& out, std::string_view key, std::string_view value, bool first = false) {
  member(out, key, first);
  k7_json::write_json_string(out, value);
}

// An absent count keeps its key with null, which stays distinct from a real 0.
void count_member(std::string& out, std::string_view key, const std::optional<double>& value, bool first = false) {
  member(out, key, first);
  if (value) k7_json::write_json_double(out, *value);
  else out += "null";
}

}  // namespace

std::expected<std::vector<policy::TimelinePart>, std::string> tool_calls_from_json(const k7_json::JsonValue& calls) {
  if (!calls.is_array()) return std::unexpected("expected an array of tool calls");
  std::vector<policy::TimelinePart> parts;
  std::size_t n = 0;
  for (k7_json::JsonRef call : calls.elements()) {
    // Counted before the checks, so ids and messages agree: the second element becomes "call-2"
    // and its errors say "call 2".
    ++n;
    if (!call.is_object()) return std::unexpected(fmt::format("call {}: expected an object", n));
    policy::TimelinePart::Tool tool;
    tool.call_id = fmt::format("call-{}", n);
    for (const char* key : {"tool", "status"}) {
      const auto value = call.find(key);
      if (!value) continue;
      const auto text = value->as_string();
      if (!text) return std::unexpected(fmt::format("call {}: \"{}\" must be a string", n, key));
      (std::string_view(key) == "tool" ? tool.name : tool.state.status) = std::string(*text);
    }
    tool.state.input = calls.share(call.get("input"));
    tool.state.metadata = calls.share(call.get("metadata"));
    parts.emplace_back(std::move(tool));
  }
  return parts;
}

void write_file_change_json(std::string& out, const FileChange& change) {
  out += '{';
  count_member(out, "additions", change.additions, true);
  count_member(out, "deletions", change.deletions);
  text_member(out, "path", change.path);
  text_member(out, "shown_directory", change.shown_directory);
  text_member(out, "file_name", change.file_name);
  text_member(out, "status", change.status);
  text_member(out, "patch", change.patch);
  text_member(out, "old_text", change.old_text);
  text_member(out, "new_text", change.new_text);
  member(out, "edits");
  out += '[';
  for (std::size_t i = 0; i < change.edits.size(); ++i) {
    const FileEdit& edit = change.edits[i];
    if (i > 0) out += ',';
    out += '{';
    // Each edit is an object of its own, so the comma rule starts afresh here.
    text_member(out, "patch", edit.patch, true);
    text_member(out, "old_text", edit.old_text);
    text_member(out, "new_text", edit.new_text);
    text_member(out, "kind", edit.kind);
    out += '}';
  }
  out += ']';
  text_member(out, "kind", change.kind);
  member(out, "initially_open");
  out += change.initially_open ? "true" : "false";
  out += '}';
}

std::string file_changes_json(std::span<const FileChange> changes) {
  std::string out = "[";
  for (std::size_t i = 0; i < changes.size(); ++i) {
    if (i > 0) out += ',';
    write_file_change_json(out, changes[i]);
  }
  out += ']';
  return out;
}

}  // namespace file_change
