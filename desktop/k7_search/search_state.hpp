// k7_search: the project search's state and the rules that turn its inputs
// into engine requests. The panel (k7_files::show_search_results) edits the
// inputs and calls `step` once per frame; the engine's answers come back
// through the application's update pump.
//
//   SearchEdits edits{.text_changed = true};
//   SearchStep s = state.step(directory, app.now(), edits);
//   for (const SearchRequest& r : s.requests) send(r);      // Grep, then Find
//   if (s.repaint_after) ctx.repaint()->request_after(...);   // the debounce's end
//
// Answers are kept only when they match the pending request field by field,
// so a late answer to an older query never replaces a newer one. UI thread
// only; no ImGui.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "client/k7_engine/search.hpp"
#include "platform/clock.hpp"

namespace k7_search {

using Instant = platform::SteadyTime;

struct GrepQuery {
  std::string directory;
  std::string pattern;
  std::string include;
  bool literal = false;
  bool case_sensitive = false;
  bool operator==(const GrepQuery&) const = default;
};

struct GrepResults {
  GrepQuery query;
  std::expected<k7_engine::GrepResult, std::string> outcome;
};

struct FindQuery {
  std::string directory;
  std::string query;  // trimmed
  bool operator==(const FindQuery&) const = default;
};

struct FoundFiles {
  std::string directory;
  std::vector<k7_engine::FindEntry> entries;  // files only, at most kShownFiles
};

// What the panel hands its host to send (the host adds the directory).
struct FindRequest {
  std::string query;
  bool operator==(const FindRequest&) const = default;
};
struct GrepRequest {
  std::string pattern;
  std::string include;
  bool literal = false;
  bool case_sensitive = false;
  bool operator==(const GrepRequest&) const = default;
};
using SearchRequest = std::variant<FindRequest, GrepRequest>;

// What changed in the panel this frame.
struct SearchEdits {
  bool text_changed = false;  // the query or include text
  bool toggled = false;       // a toggle was clicked
  bool enter = false;         // a text field was left with Enter
};

struct SearchStep {
  std::vector<SearchRequest> requests;               // none, Grep, or Grep then Find
  std::optional<std::chrono::nanoseconds> repaint_after;  // the debounce's rest
};

inline constexpr std::chrono::milliseconds kDebounce{200};
inline constexpr std::size_t kShownFiles = 5;

class SearchState {
 public:
  std::string query;
  std::string include;
  std::optional<GrepQuery> pending_grep;
  std::optional<GrepResults> grep_results;
  std::optional<FindQuery> pending_find;
  std::optional<FoundFiles> found_files;
  std::optional<Instant> last_edit;
  std::set<std::string> collapsed;
  bool match_case = false;
  bool match_word = false;
  bool regex = false;

  // A project change: drops the pending queries, the answers and the
  // collapsed set; the texts, toggles and last edit stay.
  void reset();

  bool matches_find_request(std::string_view directory, std::string_view query) const;
  // Keeps up to five files of the entries (folders dropped).
  void apply_find_result(std::string_view directory, std::vector<k7_engine::FindEntry> entries);
  // Keeps the answer (matches sorted) when it answers pending_grep.
  void apply_grep_result(std::string_view directory, std::string_view pattern, std::string_view include, bool literal,
                         bool case_sensitive, std::expected<k7_engine::GrepResult, std::string> outcome);

  // The content query the inputs ask for, or none (under two characters).
  std::optional<GrepQuery> wanted_query(std::string_view directory) const;
  // Records the edits (at `now`) and sends what is due.
  SearchStep step(std::string_view directory, Instant now, SearchEdits edits);

  // A wanted query exists and no answer of this directory answers it.
  bool searching(std::string_view directory) const;
  // The file-name entries shown (this directory, regex off), or none.
  const std::vector<k7_engine::FindEntry>* shown_files(std::string_view directory) const;
  // The answer of this directory, or none.
  const GrepResults* shown_results(std::string_view directory) const;
};

// The text with a backslash before each of \ . + * ? ( ) | [ ] { } ^ $ # & - ~.
std::string escape_regex_literal(std::string_view text);
// Whether the text holds a character with the Unicode Uppercase property.
bool has_uppercase(std::string_view text);
// The include filter: pieces between commas, trimmed, empty ones dropped;
// several are joined as {a,b}.
std::string join_include(std::string_view text);
// Stable order: path bytewise (a prefix first), then line.
void sort_matches(std::vector<k7_engine::GrepMatch>& matches);

}  // namespace k7_search
