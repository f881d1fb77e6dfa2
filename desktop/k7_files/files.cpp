#include "desktop/k7_files/files.hpp"

#include <algorithm>

namespace k7_files {

void FilesPanel::set_project_root(std::string_view directory) {
  if (root_ == directory) return;
  root_ = std::string(directory);
  open_path_.reset();
  expanded_.clear();
}

void FilesPanel::open_file(k7_gui::GuiContext& ctx, std::string_view path, bool reveal_only) {
  (void)reveal_only;
  open_path_ = std::string(path);
  // Expand every folder between the root and the file.
  std::string_view rest = path;
  if (rest.starts_with(root_)) rest.remove_prefix(root_.size());
  std::string folder = root_;
  for (std::size_t slash = rest.find('/', 1); slash != std::string_view::npos; slash = rest.find('/', slash + 1)) {
    folder = root_ + std::string(rest.substr(0, slash));
    if (std::find(expanded_.begin(), expanded_.end(), folder) == expanded_.end()) expanded_.push_back(folder);
  }
  ctx.repaint()->request_now("files: open file");
}

bool SearchState::matches_find_request(std::string_view query, std::string_view location) const {
  return find_request && find_request->first == query && find_request->second == location;
}

void SearchState::apply_find_result(std::string_view query, std::vector<k7_engine::FindEntry> rows) {
  if (!find_request || find_request->first != query) return;
  find_rows = std::move(rows);
}

void SearchState::apply_grep_result(std::string_view query, const k7_engine::SearchQuery& options,
                                    std::expected<k7_engine::GrepResult, std::string> result) {
  if (!grep_request || grep_request->pattern != query || grep_request->case_sensitive != options.case_sensitive ||
      grep_request->literal != options.literal || grep_request->include != options.include)
    return;
  grep_result = std::move(result);
}

void SearchState::reset() { *this = SearchState{}; }

}  // namespace k7_files
