// The files panel and the project search, as the application core drives
// them: the panel follows the project directory and opens files on request;
// the search keeps its current requests and takes the results that belong
// to them.
//
//   app.files.set_project_root(app.project_directory);
//   if (app.search.matches_find_request(query, dir)) app.search.apply_find_result(query, rows);
//
// The panel's tree, viewer and loaders are the files panel's own; until they
// exist the panel holds only its root and the open file, and the search has
// no request of its own (so it keeps no result). UI thread only.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/k7_engine/engine_types.hpp"
#include "gui/k7_gui/context.hpp"

namespace k7_files {

class FilesPanel {
 public:
  // Resets the panel to `directory` when it differs from the root.
  void set_project_root(std::string_view directory);
  // Opens `path` in the file viewer (its parent folders expanded).
  void open_file(k7_gui::GuiContext& ctx, std::string_view path, bool reveal_only);

  const std::string& root() const { return root_; }
  const std::optional<std::string>& open_path() const { return open_path_; }
  const std::vector<std::string>& expanded() const { return expanded_; }

 private:
  std::string root_;
  std::optional<std::string> open_path_;
  std::vector<std::string> expanded_;
};

class SearchState {
 public:
  // True when (query, location) is the current file-name request.
  bool matches_find_request(std::string_view query, std::string_view location) const;
  // Stores the rows as the current request's file results.
  void apply_find_result(std::string_view query, std::vector<k7_engine::FindEntry> rows);
  // Keeps the matches when they belong to the current search, sorted.
  void apply_grep_result(std::string_view query, const k7_engine::SearchQuery& options,
                         std::expected<k7_engine::GrepResult, std::string> result);
  // Clears the pending queries and results.
  void reset();

  // The current requests (set by the search panel).
  std::optional<std::pair<std::string, std::string>> find_request;  // (query, location)
  std::optional<k7_engine::SearchQuery> grep_request;
  std::vector<k7_engine::FindEntry> find_rows;
  std::optional<std::expected<k7_engine::GrepResult, std::string>> grep_result;
};

}  // namespace k7_files
