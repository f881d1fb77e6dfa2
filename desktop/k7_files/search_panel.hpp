// The search tab of the side panel: the query field with its three toggles,
// the include filter, the status line and one list of results (files whose
// names match, then matching lines grouped by file). It runs the search
// state's request logic once per frame and hands the requests and the
// chosen result to its host.
//
//   SearchPanelOutput out = show_search_results(region, app.search, dir, app.search_focus_requested, app.now());
//   for (auto& r : out.requests) send(r);
//   if (out.open) open_project_file(out.open->path, out.open->line);
//
// UI thread only, inside a window.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/k7_search/search_state.hpp"
#include "gui/k7_gui/interaction.hpp"

namespace k7_files {

struct SearchOpen {
  std::string path;                  // as the engine reported it
  std::optional<std::uint64_t> line;  // none for a file-name result
};

struct SearchPanelOutput {
  std::vector<k7_search::SearchRequest> requests;
  std::optional<SearchOpen> open;
};

// `focus_query` is the one-shot request to focus the query field; cleared
// once done.
SearchPanelOutput show_search_results(k7_gui::Region& region, k7_search::SearchState& state, std::string_view directory,
                                      bool& focus_query, k7_search::Instant now);

// The result list's rows, rebuilt every frame.
struct SearchRow {
  enum class Kind : std::uint8_t { Caption, File, FileHeader, Match } kind;
  std::size_t index = 0;  // the entry or match; the caption: 0 "Files", 1 "Matches"
  std::size_t count = 0;  // a header's number of matches
};
std::vector<SearchRow> search_rows(const k7_search::SearchState& state, std::string_view directory);

}  // namespace k7_files
