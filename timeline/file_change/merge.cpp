// Merging the changes of one path into one card.
#include <algorithm>
#include <unordered_map>

#include "timeline/file_change/file_change.hpp"

namespace file_change {
namespace {

// Caches the line edit script of a "diff" change and sets its counts from it.
void count_from_texts(FileChange& change) {
  // The script holds one character per line, so counting '+' and '-' gives the line counts. Old
  // "a\nb\nc\n" against new "a\nB\nc\nd\n" gives 2 additions and 1 deletion.
  std::string script = diff::line_diff_ops(change.old_text, change.new_text);
  change.additions = static_cast<double>(std::count(script.begin(), script.end(), '+'));
  change.deletions = static_cast<double>(std::count(script.begin(), script.end(), '-'));
  change.script = std::move(script);
}

// The members must be in order and not empty, since front() and back() are read unchecked. A final
// delete wins over a first add, and any other status, even an empty one, becomes "modified".
std::string merged_status(const std::vector<FileChange>& members) {
  if (members.back().status == "deleted") return "deleted";
  if (members.front().status == "added") return "added";
  return "modified";
}

}  // namespace

// All or nothing: one patch that cannot be turned back into texts refuses the whole list. Pairs of
// "diff" changes view the strings in `changes`, so those must outlive the result.
std::optional<std::vector<ChangeTextPair>> collect_file_change_pairs(std::span<const FileChange> changes) {
  std::vector<ChangeTextPair> pairs;
  pairs.reserve(changes.size());
  for (const auto& change : changes) {
    ChangeTextPair pair;
    if (change.kind == kKindDiff) {
      pair.stored_old = change.old_text;
      pair.stored_new = change.new_text;
    } else {
      pair.rebuilt = diff::texts_from_patch(change.patch);
      if (!pair.rebuilt) return std::nullopt;
    }
    pairs.push_back(std::move(pair));
  }
  return pairs;
}

FileChange merge_file_change_group(std::vector<FileChange> members) {
  if (members.empty()) return {};
  // Taken before any member is moved from.
  std::string status = merged_status(members);

  if (members.size() == 1) {
    FileChange change = std::move(members.front());
    change.status = std::move(status);
    if (change.kind == kKindDiff) {
      count_from_texts(change);
    } else if (const auto counts = diff::patch_counts(change.patch)) {
      change.additions = static_cast<double>(counts->additions);
      change.deletions = static_cast<double>(counts->deletions);
    }
    return change;
  }

  if (auto pairs = collect_file_change_pairs(members)) {
    bool chained = true;
    // Each change must start from exactly the text the one before it left; the loop stops at the
    // first break.
    for (std::size_t i = 0; i + 1 < pairs->size() && chained; ++i)
      chained = (*pairs)[i].new_text() == (*pairs)[i + 1].old_text();
    if (chained) {
      // Copied out first, because the views may point into the members, and the first member is
      // moved from below.
      std::string old_text(pairs->front().old_text());
      std::string new_text(pairs->back().new_text());
      pairs.reset();
      FileChange change = std::move(members.front());
      change.status = std::move(status);
      change.patch.clear();
      change.old_text = std::move(old_text);
      change.new_text = std::move(new_text);
      change.kind = kKindDiff;
      count_from_texts(change);
      return change;
    }
  }

  double additions = 0, deletions = 0;
  std::vector<FileEdit> edits;
  edits.reserve(members.size());
  for (auto& member : members) {
    if (member.kind == kKindDiff) count_from_texts(member);
    // Every member has counts by now unless a caller hands in a patch member
    // without them; such a member adds nothing.
    additions += member.additions.value_or(0);
    deletions += member.deletions.value_or(0);
    // The fields are copied, not moved, because the first member becomes the card itself and keeps
    // its own texts, patch and script.
    FileEdit edit;
    edit.patch = member.patch;
    edit.old_text = member.old_text;
    edit.new_text = member.new_text;
    edit.kind = member.kind;
    edit.script = member.script;
    edits.push_back(std::move(edit));
  }
  FileChange change = std::move(members.front());
  change.status = std::move(status);
  change.additions = additions;
  change.deletions = deletions;
  change.edits = std::move(edits);
  return change;
}

std::vector<FileChange> merge_file_changes(std::vector<FileChange> changes) {
  std::vector<std::vector<FileChange>> groups;
  std::unordered_map<std::string, std::size_t> group_of_path;
  for (auto& change : changes) {
    // groups.size() is the index a new group will get. The map only finds groups; the vector keeps
    // the order in which paths first appear.
    const auto [it, added] = group_of_path.try_emplace(change.path, groups.size());
    if (added) groups.emplace_back();
    groups[it->second].push_back(std::move(change));
  }
  std::vector<FileChange> out;
  out.reserve(groups.size());
  for (auto& group : groups) out.push_back(merge_file_change_group(std::move(group)));
  return out;
}

}  // namespace file_change
