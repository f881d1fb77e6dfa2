// The search state against one table of steps: the clock, edits, toggles,
// Enter and answers in; requests and state out.
#include <gtest/gtest.h>

#include <variant>

#include "desktop/k7_search/search_state.hpp"

namespace {

using k7_search::FindRequest;
using k7_search::GrepRequest;
using k7_search::SearchRequest;
using k7_search::SearchState;
using namespace std::chrono_literals;

constexpr std::string_view kDir = "/proj";

// One frame of the panel. Times count from the start of the table, not from the previous row, and
// a row without a query leaves the text as it was.
struct StepRow {
  const char* what;
  std::chrono::milliseconds at;              // since the start
  std::optional<std::string> query;          // typed (text_changed) when set
  bool toggle_case = false, toggle_word = false, toggle_regex = false;
  bool enter = false;
  std::vector<SearchRequest> sent;
};

// The expected pair for a query with regex off and no include filter. The order matters, because
// the request vectors are compared element by element.
std::vector<SearchRequest> grep_find(std::string pattern, bool literal, bool case_sensitive, std::string find) {
  return {GrepRequest{std::move(pattern), "", literal, case_sensitive}, FindRequest{std::move(find)}};
}

// Plays the rows against one state, so each row starts from what the earlier ones left pending.
// The inputs are changed before step is called, as step reads them from the state.
void run_steps(SearchState& s, std::span<const StepRow> rows) {
  const k7_search::Instant start{};
  for (const StepRow& r : rows) {
    k7_search::SearchEdits edits;
    if (r.query) {
      s.query = *r.query;
      edits.text_changed = true;
    }
    if (r.toggle_case) s.match_case = !s.match_case;
    if (r.toggle_word) s.match_word = !s.match_word;
    if (r.toggle_regex) s.regex = !s.regex;
    // A toggle counts as an edit and restarts the debounce just as typing does.
    edits.toggled = r.toggle_case || r.toggle_word || r.toggle_regex;
    edits.enter = r.enter;
    const k7_search::SearchStep step = s.step(kDir, start + r.at, edits);
    EXPECT_EQ(step.requests, r.sent) << r.what;
    // When a query is wanted but neither sent nor pending, step has to ask for a repaint.
    // Otherwise an idle window might draw no further frame, and the query would stay unsent after
    // the debounce.
    if (step.requests.empty() && s.wanted_query(kDir) && !(s.pending_grep && *s.pending_grep == *s.wanted_query(kDir))) {
      EXPECT_TRUE(step.repaint_after.has_value()) << r.what;
    }
  }
}

// Follows one session through the debounce, Enter and the find rule. The key at 1100 ms restarts
// the wait begun at 1000 ms, so the request leaves at 1300 ms and not at 1200 ms. The later rows
// use Enter, so what they send depends on the comparison with the pending queries and not on the
// clock.
TEST(files_search_state, DebounceEnterAndTheFindRule) {
  SearchState s;
  const StepRow rows[] = {
      {"one character sends nothing", 0ms, "a"},
      {"one character within blanks: still nothing", 500ms, " a "},
      {"typing within 200 ms", 1000ms, "ab"},
      {"", 1100ms, "abc"},
      {"199 ms after the last key", 1299ms, std::nullopt},
      {"200 ms after the last key: grep, then find", 1300ms, std::nullopt, false, false, false, false,
       grep_find("abc", true, false, "abc")},
      {"nothing changed, nothing sent", 2000ms, std::nullopt},
      {"Enter skips the debounce", 3000ms, "abcd", false, false, false, true, grep_find("abcd", true, false, "abcd")},
      {"two non-ASCII characters send", 4000ms, "éü", false, false, false, true, grep_find("éü", true, false, "éü")},
      {"regex on: grep only", 5000ms, std::nullopt, false, false, true, true, {GrepRequest{"éü", "", false, false}}},
      {"regex off, same trimmed query: grep only", 6000ms, std::nullopt, false, false, true, true,
       {GrepRequest{"éü", "", true, false}}},
      {"blanks around it: same find, new grep", 7000ms, " éü ", false, false, false, true,
       {GrepRequest{" éü ", "", true, false}}},
  };
  run_steps(s, rows);
}

TEST(files_search_state, PatternTableAndSmartCase) {
  struct Row {
    const char* query;
    bool regex, word, match_case;
    const char* pattern;
    bool literal, case_sensitive;
  };
  const Row rows[] = {
      {"a.b", false, false, false, "a.b", true, false},
      {"a.b", false, true, false, "\\ba\\.b\\b", false, false},
      {"foo|bar", true, false, false, "foo|bar", false, false},
      {"foo|bar", true, true, false, "\\b(?:foo|bar)\\b", false, false},
      {"Foo", false, false, false, "Foo", true, true},
      {"foo", false, false, true, "foo", true, true},
      {"Ⓐb", false, false, false, "Ⓐb", true, true},   // an uppercase letter beyond A-Z
      {"ǅx", false, false, false, "ǅx", true, false},   // title case is not uppercase
      {"x-y~#&", false, true, false, "\\bx\\-y\\~\\#\\&\\b", false, false},
  };
  // A fresh state for each row keeps one row's toggles out of the next. wanted_query reads the
  // inputs alone, so no step is needed.
  for (const Row& r : rows) {
    SearchState s;
    s.query = r.query;
    s.regex = r.regex;
    s.match_word = r.word;
    s.match_case = r.match_case;
    const auto q = s.wanted_query(kDir);
    // ASSERT rather than EXPECT, because the lines below dereference the optional.
    ASSERT_TRUE(q) << r.query;
    EXPECT_EQ(q->pattern, r.pattern) << r.query;
    EXPECT_EQ(q->literal, r.literal) << r.query;
    EXPECT_EQ(q->case_sensitive, r.case_sensitive) << r.query;
    EXPECT_EQ(q->directory, kDir);
  }
  EXPECT_EQ(k7_search::escape_regex_literal("\\.+*?()|[]{}^$#&-~a"), "\\\\\\.\\+\\*\\?\\(\\)\\|\\[\\]\\{\\}\\^\\$\\#\\&\\-\\~a");
}

// The capital F already makes the query case-sensitive, so turning match case on derives the same
// query and Enter has nothing new to send.
TEST(files_search_state, MatchCaseOnAnUppercaseQueryChangesNothingSent) {
  SearchState s;
  const StepRow rows[] = {
      {"Foo sent", 0ms, "Foo", false, false, false, true, grep_find("Foo", true, true, "Foo")},
      {"match case on: same query", 1000ms, std::nullopt, true, false, false, true, {}},
  };
  run_steps(s, rows);
  // The edit time moves on although nothing was sent, because step records it before comparing the
  // queries.
  EXPECT_EQ(s.last_edit, k7_search::Instant{} + 1000ms);
}

// Covers no piece, one piece and several; blanks and empty pieces vanish in each case.
TEST(files_search_state, IncludeJoining) {
  const std::pair<const char*, const char*> rows[] = {
      {"", ""}, {" , ,", ""}, {"*.rs", "*.rs"}, {" *.md , , docs/** ", "{*.md,docs/**}"}, {"a,b,c", "{a,b,c}"}};
  for (const auto& [in, out] : rows) EXPECT_EQ(k7_search::join_include(in), out) << in;
}

TEST(files_search_state, AnswersAreMatchedToTheirRequest) {
  SearchState s;
  s.query = "abc";
  ASSERT_EQ(s.step(kDir, {}, {.enter = true}).requests.size(), 2u);
  s.query = "abcd";
  // The second step replaces both pending queries before any answer has come, which makes the
  // first answer below a late one.
  ASSERT_EQ(s.step(kDir, {}, {.enter = true}).requests.size(), 2u);
  EXPECT_TRUE(s.searching(kDir));
  k7_engine::GrepResult late;
  late.matches.push_back({"x", 1, "abc", {}});
  s.apply_grep_result(kDir, "abc", "", true, false, late);
  EXPECT_FALSE(s.grep_results) << "the answer to abc came after abcd was sent";
  // The pattern and flags fit the pending query this time, so the directory alone is what turns
  // the answer away.
  s.apply_grep_result("/other", "abcd", "", true, false, late);
  EXPECT_FALSE(s.grep_results) << "another directory's answer";
  k7_engine::GrepResult r;
  r.matches = {{"b/x.md", 9, "", {}}, {"a/y.md", 30, "", {}}, {"a/y.md", 4, "", {}}, {"a", 2, "", {}}};
  s.apply_grep_result(kDir, "abcd", "", true, false, r);
  ASSERT_TRUE(s.grep_results && s.grep_results->outcome);
  std::vector<std::pair<std::string, std::uint64_t>> order;
  for (const auto& m : s.grep_results->outcome->matches) order.emplace_back(m.path, m.line);
  EXPECT_EQ(order, (std::vector<std::pair<std::string, std::uint64_t>>{{"a", 2}, {"a/y.md", 4}, {"a/y.md", 30}, {"b/x.md", 9}}));
  // The stored answer now carries the query the inputs ask for, which ends the search.
  EXPECT_FALSE(s.searching(kDir));

  EXPECT_FALSE(s.matches_find_request(kDir, "abc"));
  EXPECT_TRUE(s.matches_find_request(kDir, "abcd"));
  std::vector<k7_engine::FindEntry> entries;
  // Seven folders come ahead of the files, so a limit counted over all entries would leave no file
  // to show. With folders dropped first, f0 to f4 remain.
  for (int i = 0; i < 7; ++i) entries.push_back({"dir" + std::to_string(i), true});
  for (int i = 0; i < 7; ++i) entries.push_back({"f" + std::to_string(i), false});
  s.apply_find_result(kDir, entries);
  ASSERT_TRUE(s.shown_files(kDir));
  ASSERT_EQ(s.shown_files(kDir)->size(), 5u);
  EXPECT_EQ(s.shown_files(kDir)->front().path, "f0");
  EXPECT_EQ(s.shown_files("/other"), nullptr);
  // The entries stay stored; shown_files merely withholds them while regex is on.
  s.regex = true;
  EXPECT_EQ(s.shown_files(kDir), nullptr) << "regex hides the file-name entries";
}

TEST(files_search_state, ResetKeepsTheInputsAndSearchesAgain) {
  SearchState s;
  s.query = "abc";
  s.match_word = true;
  s.step(kDir, {}, {.enter = true});
  s.collapsed.insert("a");
  // The answer has to name the pattern as sent, with the word boundaries and literal off, or it
  // would be dropped and the reset would have no grep answer to clear.
  s.apply_grep_result(kDir, "\\babc\\b", "", false, false, k7_engine::GrepResult{});
  s.reset();
  EXPECT_FALSE(s.pending_grep || s.grep_results || s.pending_find || s.found_files);
  EXPECT_TRUE(s.collapsed.empty());
  EXPECT_EQ(s.query, "abc");
  EXPECT_TRUE(s.match_word);
  // No text edit or toggle was reported in this test, so last_edit is empty and the query goes out
  // at once without Enter.
  const auto step = s.step("/next", k7_search::Instant{} + 1s, {});
  EXPECT_EQ(step.requests.size(), 2u) << "the query runs again for the new project";
}

TEST(files_search_state, ANewQueryUnfoldsEveryFile) {
  SearchState s;
  s.query = "abc";
  s.step(kDir, {}, {.enter = true});
  // The fold is set after the first query was sent, so it is the second send that has to clear it.
  s.collapsed.insert("x");
  s.query = "abcd";
  s.step(kDir, {}, {.enter = true});
  EXPECT_TRUE(s.collapsed.empty());
}

}  // namespace
