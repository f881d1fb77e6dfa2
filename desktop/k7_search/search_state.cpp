/*
 * Turns the panel's texts and toggles into engine requests and keeps the answers for display. Each
 * step derives the wanted query from the current inputs and compares it with pending_grep, so the
 * last query sent is itself the record of what has been asked. Grep answers are checked against
 * pending_grep on arrival; find answers are stored as given, so the caller has to ask
 * matches_find_request first. The answers stay in place while a newer query is out, and searching
 * tells whether they still fit the inputs.
 */
#include "desktop/k7_search/search_state.hpp"

#include <unicode/uchar.h>

#include <algorithm>

#include "client/k7_json/unicode.hpp"

namespace k7_search {

namespace {

// Decoding stops at stop_at characters, so a minimum-length test costs the same for a long text as
// for a short one.
std::size_t scalar_count(std::string_view text, std::size_t stop_at) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < text.size() && n < stop_at; ++n) k7_json::next_code_point(text, pos);
  return n;
}

}  // namespace

std::string escape_regex_literal(std::string_view text) {
  static constexpr std::string_view kSpecial = "\\.+*?()|[]{}^$#&-~";
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    // Going byte by byte is sound for UTF-8, because the bytes of a multi-byte character are all
    // 0x80 or above and match nothing in kSpecial.
    if (kSpecial.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

bool has_uppercase(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t cp = k7_json::next_code_point(text, pos);
    if (cp >= 'A' && cp <= 'Z') return true;
    // The property reaches further than uppercase letters proper: the circled Ⓐ has it, the
    // title-case ǅ does not.
    if (cp >= 0x80 && u_isUUppercase(static_cast<UChar32>(cp))) return true;
  }
  return false;
}

std::string join_include(std::string_view text) {
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    const std::size_t comma = text.find(',', start);
    const std::string_view piece =
        k7_json::trim_white_space(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (!piece.empty()) pieces.push_back(piece);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (pieces.empty()) return {};
  // A single piece goes out without braces: " *.rs ," gives *.rs, while "a, b" gives {a,b}.
  if (pieces.size() == 1) return std::string(pieces[0]);
  std::string out = "{";
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i) out += ',';
    out += pieces[i];
  }
  out += '}';
  return out;
}

void sort_matches(std::vector<k7_engine::GrepMatch>& matches) {
  std::stable_sort(matches.begin(), matches.end(), [](const k7_engine::GrepMatch& a, const k7_engine::GrepMatch& b) {
    if (const int c = a.path.compare(b.path); c != 0) return c < 0;
    return a.line < b.line;
  });
}

void SearchState::reset() {
  pending_grep.reset();
  grep_results.reset();
  pending_find.reset();
  found_files.reset();
  collapsed.clear();
}

bool SearchState::matches_find_request(std::string_view directory, std::string_view q) const {
  return pending_find && pending_find->directory == directory && pending_find->query == q;
}

void SearchState::apply_find_result(std::string_view directory, std::vector<k7_engine::FindEntry> entries) {
  FoundFiles found{std::string(directory), {}};
  for (k7_engine::FindEntry& e : entries) {
    // Folders are passed over before the limit is tested, so they use up none of the five places.
    if (e.is_directory) continue;
    if (found.entries.size() == kShownFiles) break;
    found.entries.push_back(std::move(e));
  }
  found_files = std::move(found);
}

void SearchState::apply_grep_result(std::string_view directory, std::string_view pattern, std::string_view inc,
                                    bool literal, bool case_sensitive,
                                    std::expected<k7_engine::GrepResult, std::string> outcome) {
  if (!pending_grep || pending_grep->directory != directory || pending_grep->pattern != pattern ||
      pending_grep->include != inc || pending_grep->literal != literal || pending_grep->case_sensitive != case_sensitive)
    return;
  // A failed outcome is stored too, which ends searching and leaves the error text for display.
  // pending_grep stays set, so step does not send the same query again.
  if (outcome) sort_matches(outcome->matches);
  grep_results = GrepResults{*pending_grep, std::move(outcome)};
}

std::optional<GrepQuery> SearchState::wanted_query(std::string_view directory) const {
  // The length is taken from the trimmed text, but the patterns below use the query as typed: " ab
  // " searches for the blanks as well.
  if (scalar_count(k7_json::trim_white_space(query), 2) < 2) return std::nullopt;
  GrepQuery q;
  q.directory = std::string(directory);
  if (!regex && !match_word) {
    q.pattern = query;
    q.literal = true;
  } else if (!regex) {
    // Word boundaries need a regex, so literal stays false and the typed text is escaped instead.
    q.pattern = "\\b" + escape_regex_literal(query) + "\\b";
  } else if (!match_word) {
    q.pattern = query;
  } else {
    // Without the group, foo|bar would read as \bfoo or bar\b, with one boundary on each
    // alternative.
    q.pattern = "\\b(?:" + query + ")\\b";
  }
  q.case_sensitive = match_case || has_uppercase(query);
  q.include = join_include(include);
  return q;
}

SearchStep SearchState::step(std::string_view directory, Instant now, SearchEdits edits) {
  SearchStep out;
  if (edits.text_changed || edits.toggled) last_edit = now;
  std::optional<GrepQuery> wanted = wanted_query(directory);
  // Equality covers the directory and the derived fields, so an edit that leads to the same query
  // sends nothing, even with Enter. A query that is too short leaves the earlier answers alone.
  if (!wanted || (pending_grep && *pending_grep == *wanted)) return out;
  // With an edit at 1100 ms, a frame at 1299 ms waits 1 ms more and one at 1300 ms sends. With no
  // edit recorded there is nothing to wait for.
  if (last_edit && now - *last_edit < kDebounce && !edits.enter) {
    out.repaint_after = kDebounce - (now - *last_edit);
    return out;
  }
  out.requests.push_back(GrepRequest{wanted->pattern, wanted->include, wanted->literal, wanted->case_sensitive});
  pending_grep = std::move(*wanted);
  collapsed.clear();
  if (!regex) {
    FindQuery find{std::string(directory), std::string(k7_json::trim_white_space(query))};
    // The find depends on the trimmed text and the directory alone, so changing a toggle or the
    // outer blanks repeats the grep without it.
    if (!pending_find || *pending_find != find) {
      out.requests.push_back(FindRequest{find.query});
      pending_find = std::move(find);
    }
  }
  return out;
}

bool SearchState::searching(std::string_view directory) const {
  const std::optional<GrepQuery> wanted = wanted_query(directory);
  if (!wanted) return false;
  return !grep_results || grep_results->query.directory != directory || grep_results->query != *wanted;
}

const std::vector<k7_engine::FindEntry>* SearchState::shown_files(std::string_view directory) const {
  if (regex || !found_files || found_files->directory != directory) return nullptr;
  return &found_files->entries;
}

const GrepResults* SearchState::shown_results(std::string_view directory) const {
  if (!grep_results || grep_results->query.directory != directory) return nullptr;
  return &*grep_results;
}

}  // namespace k7_search
