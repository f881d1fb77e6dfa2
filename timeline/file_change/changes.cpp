// File changes from what the engine reports about tool calls.

#include "timeline/file_change/file_change.hpp"
#include "timeline/policy/display_policy.hpp"

namespace file_change {
namespace {

using k7_json::JsonRef;

// A missing member and one that is not a string both come back as nullopt; an empty string still
// counts as a value, so callers that mind must test for it.
std::optional<std::string_view> string_at(JsonRef object, std::string_view key) {
  return object.get(key).as_string();
}

// Sets the three path fields only; the caller fills in the texts, the kind and, where it has one,
// the status.
FileChange change_for_path(std::string_view path, const policy::PresentationOptions& options) {
  FileChange change;
  change.path = std::string(path);
  change.shown_directory = policy::display_path(options, path);
  change.file_name = std::string(last_path_component(path));
  return change;
}

// Unusable entries are skipped one by one, so a bad entry does not cost the others their place.
std::vector<FileChange> metadata_changes(JsonRef metadata, const policy::PresentationOptions& options) {
  std::vector<FileChange> out;
  const JsonRef files = metadata.get("files");
  if (!files.is_array()) return out;
  for (JsonRef entry : files.elements())
    if (auto change = file_changes_from_metadata(entry, options)) out.push_back(std::move(*change));
  return out;
}

}  // namespace

// Cuts after the last separator of either style: "src/a.cpp" gives "a.cpp", and "src/" gives an
// empty name. The result is a view into the argument and must not outlive it.
std::string_view last_path_component(std::string_view path) {
  const std::size_t cut = path.find_last_of("/\\");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

std::optional<FileChange> file_changes_from_metadata(JsonRef entry, const policy::PresentationOptions& options) {
  const auto file = string_at(entry, "file");
  const auto patch = string_at(entry, "patch");
  const auto additions = entry.get("additions").as_double();
  const auto deletions = entry.get("deletions").as_double();
  const auto status = string_at(entry, "status");
  if (!file || !patch || !additions || !deletions || !status) return std::nullopt;
  if (*status != "added" && *status != "deleted" && *status != "modified") return std::nullopt;
  // At least one count must be above zero: 3 and 0 pass, 0 and 0 do not. Written as a negated
  // comparison, the test also turns down NaN.
  if (!(*additions > 0) && !(*deletions > 0)) return std::nullopt;
  FileChange change;
  change.additions = *additions;
  change.deletions = *deletions;
  change.path = std::string(*file);
  change.shown_directory = policy::display_path(options, *file);
  change.file_name = policy::file_name_of(*file);
  change.status = std::string(*status);
  change.patch = std::string(*patch);
  change.kind = kKindPatch;
  return change;
}

std::vector<FileChange> file_changes_from_calls(std::span<const policy::TimelinePart> calls,
                                                const policy::PresentationOptions& options) {
  std::vector<const policy::TimelinePart::Tool*> tools;
  tools.reserve(calls.size());
  // Parts that are not tool calls become null pointers here, which the other overload skips.
  for (const auto& part : calls) tools.push_back(part.get<policy::TimelinePart::Tool>());
  return file_changes_from_calls(tools, options);
}

std::vector<FileChange> file_changes_from_calls(std::span<const policy::TimelinePart::Tool* const> calls,
                                                const policy::PresentationOptions& options) {
  std::vector<FileChange> changes;
  for (const auto* call : calls) {
    if (!call) continue;
    const JsonRef files = call->state.metadata.get("files");
    // A non-empty list settles the call even if all its entries are rejected; the input is then
    // not consulted. An empty list falls through to the input.
    if (files.is_array() && files.size() > 0) {
      for (JsonRef entry : files.elements())
        if (auto change = file_changes_from_metadata(entry, options)) changes.push_back(std::move(*change));
      continue;
    }
    // Declared outside the branch below because input, and the views read from it, may refer to
    // this document until the end of the iteration.
    k7_json::JsonValue parsed;
    JsonRef input = call->state.input;
    // While a call is streaming its input is JSON text rather than an object, so it yields nothing
    // until that text parses.
    if (call->state.status == "streaming") {
      const auto text = input.as_string();
      auto document = text ? k7_json::parse_json(*text) : std::unexpected(std::string());
      if (!document) continue;
      parsed = std::move(*document);
      input = parsed;
    }
    const auto path = string_at(input, "path");
    if (!path) continue;
    std::optional<std::string_view> old_text, new_text;
    if (call->name == "write") {
      // A write is diffed against an empty old text, so all its content shows as added; writing
      // empty content leaves the two equal and is dropped below.
      old_text = std::string_view();
      new_text = string_at(input, "content");
    } else if (call->name == "edit") {
      old_text = string_at(input, "oldString");
      new_text = string_at(input, "newString");
    }
    // Tools other than write and edit leave both texts unset and end here too.
    if (!old_text || !new_text || *old_text == *new_text) continue;
    FileChange change = change_for_path(*path, options);
    change.status = "modified";
    change.old_text = std::string(*old_text);
    change.new_text = std::string(*new_text);
    change.kind = kKindDiff;
    changes.push_back(std::move(change));
  }
  // Metadata changes reach this merge as well, since their branch continues the loop instead of
  // returning.
  return merge_file_changes(std::move(changes));
}

std::vector<FileChange> file_changes_from_input(std::string_view tool, JsonRef input, JsonRef metadata,
                                                const policy::PresentationOptions& options) {
  // A write is shown as plain text from its input alone, without looking at the metadata; empty
  // content gives no change, just as an empty path does.
  if (tool == "write") {
    const auto path = string_at(input, "path");
    const auto content = string_at(input, "content");
    if (!path || !content || path->empty() || content->empty()) return {};
    FileChange change = change_for_path(*path, options);
    change.new_text = std::string(*content);
    change.kind = kKindText;
    std::vector<FileChange> out;
    out.push_back(std::move(change));
    return out;
  }
  std::vector<FileChange> listed = metadata_changes(metadata, options);
  if (tool == "patch") return merge_file_changes(std::move(listed));
  std::vector<FileChange> out;
  // Tools other than write and patch give at most one change: the first usable metadata entry or,
  // failing that, one built from the input.
  if (!listed.empty()) {
    out.push_back(std::move(listed.front()));
    return out;
  }
  const auto path = string_at(input, "path");
  if (!path || path->empty()) return out;
  FileChange change = change_for_path(*path, options);
  // Missing texts become empty instead of dropping the change, and equal texts are kept, so here a
  // path alone is enough, unlike in file_changes_from_calls.
  change.old_text = std::string(string_at(input, "oldString").value_or(""));
  change.new_text = std::string(string_at(input, "newString").value_or(""));
  change.kind = kKindDiff;
  out.push_back(std::move(change));
  return out;
}

}  // namespace file_change
