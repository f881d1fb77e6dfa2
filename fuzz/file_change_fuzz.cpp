// Fuzz target: file changes from tool calls of any shape, and their diff
// documents. Bytes are read as a JSON array of {"tool", "status", "input",
// "metadata"} rows; the rows go through file_changes_from_calls and, one by
// one, file_changes_from_input; every change's diff document is built.
// Nothing may fail, and any broken invariant traps.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.hpp"
#include "timeline/file_change/change_json.hpp"
#include "timeline/file_change/diff_view.hpp"

namespace {

using k7_fuzz::check;

bool known_kind(std::string_view kind) {
  return kind == file_change::kKindDiff || kind == file_change::kKindPatch || kind == file_change::kKindText;
}

void check_view(file_change::FileDiffView& view) {
  check(view.number_digits >= 3);
  std::size_t at = 0;
  for (const auto& s : view.segments) {
    check(s.start == at && s.end >= s.start && s.end <= view.lines.size());
    check(s.start < s.end || (s.hidden && s.skipped > 0) || view.lines.empty());
    at = s.end;
  }
  check(view.segments.empty() || at == view.lines.size());
  file_change::make_line_jobs(view);
  for (const auto& line : view.lines) check(line.job->text == line.body());
}

void check_change(file_change::FileChange& change, std::size_t& budget) {
  check(known_kind(change.kind));
  for (const auto& edit : change.edits) check(known_kind(edit.kind));
  const std::size_t size = change.old_text.size() + change.new_text.size() + change.patch.size();
  if (size > budget) return;  // bounded work per input
  budget -= size;
  check_view(file_change::file_diff_view_cell_init(change, true));
  check(!change.script.has_value());  // moved into the view
  for (auto& edit : change.edits) check_view(file_change::file_diff_view_cell_init_b(edit, change.path, false));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto doc = k7_json::parse_json(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!doc) return 0;
  const auto calls = file_change::tool_calls_from_json(*doc);
  if (!calls) return 0;
  policy::PresentationOptions options;
  options.root = "/p";
  std::size_t budget = 1 << 16;

  auto merged = file_change::file_changes_from_calls(*calls, options);
  std::set<std::string> paths;
  for (auto& change : merged) {
    check(paths.insert(change.path).second);  // one change per path
    check(change.additions.has_value() && change.deletions.has_value());
    check(change.status == "added" || change.status == "deleted" || change.status == "modified");
    check_change(change, budget);
  }
  const std::string printed = file_change::file_changes_json(merged);
  const auto back = k7_json::parse_json(printed);
  check(back.has_value() && back->size() == merged.size());

  for (const auto& part : *calls) {
    const auto& tool = *part.get<policy::TimelinePart::Tool>();
    for (auto& change : file_change::file_changes_from_input(tool.name, tool.state.input, tool.state.metadata, options))
      check_change(change, budget);
  }
  return 0;
}
