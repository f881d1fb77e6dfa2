/*
 * Follows a mention from the cursor to the coloured token: finding and replacing the "@" word,
 * searching for candidates, listing the project root and classifying paths. The text tests are
 * tables that mix byte offsets with character cursors, using multi-byte text to tell the two
 * apart. The search and kind cache tests pass in made-up times instead of sleeping, so their steps
 * depend on the order of calls and on state left by earlier ones. Listing and kind tests work on a
 * real temporary folder, because those functions read the file system.
 */
#include "desktop/k7_composer/mentions.hpp"
#include "client/k7_json/unicode.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace k7_composer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kEmoji = "\xF0\x9F\x98\x80";  // U+1F600: 4 bytes, 2 UTF-16 units, 1 character

// A scratch project folder, removed afterwards.
struct TempProject {
  fs::path root;
  TempProject() {
    // The process id separates parallel test runs and the object's address separates projects
    // alive at the same time in one run.
    root = fs::temp_directory_path() / ("k7-mentions-" + std::to_string(::getpid()) + "-" +
                                        std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    // Both parts of the name can recur in a later run, so leftovers of an aborted one are cleared
    // before the folder is made.
    fs::remove_all(root);
    fs::create_directories(root);
  }
  ~TempProject() {
    std::error_code ec;
    // The error_code overload reports failure without throwing a file system error, which would
    // end the program if it left a destructor.
    fs::remove_all(root, ec);
  }
  // Parent folders are made as needed. The stream is a temporary, so the file is written and
  // closed when the statement ends and can be looked up at once.
  void file(const std::string& rel) {
    fs::create_directories((root / rel).parent_path());
    std::ofstream(root / rel) << "x";
  }
  void folder(const std::string& rel) { fs::create_directories(root / rel); }
  std::string dir() const { return root.string(); }
};

// Cursors are characters while `start` and `end` are bytes. In the row with the emoji before, the
// cursor 4 follows emoji, space, "@" and "d"; the emoji takes 4 bytes and the space one, so the
// "@" is at byte 5 and the end at 7. A cursor right before an "@" or after white space has an
// empty word before it and gives none.
TEST(MentionText, TokenAtTheCursor) {
  struct Row {
    const char* what;
    std::string text;
    std::size_t cursor;  // characters
    std::optional<MentionQuery> want;
  } rows[] = {
      {"word, space, partial path", "see @src/ma", 11, MentionQuery{"src/ma", 4, 11}},
      {"cursor inside: query up to it, end at the white space", "see @src/main.rs now", 10,
       MentionQuery{"src/m", 4, 16}},
      {"bare @", "@", 1, MentionQuery{"", 0, 1}},
      {"@ inside a word starts none", "mail a@b", 8, std::nullopt},
      {"cursor right before the @", "x @ab", 2, std::nullopt},
      {"after the token's white space", "@ab ", 4, std::nullopt},
      {"cursor beyond the end = the end", "@ab", 99, MentionQuery{"ab", 0, 3}},
      {"emoji before: byte offsets", kEmoji + " @d", 4, MentionQuery{"d", 5, 7}},
      {"emoji inside the token", "@a" + kEmoji + "b c", 3, MentionQuery{"a" + kEmoji, 0, 7}},
      {"a line break ends the word before", "one\n@do", 7, MentionQuery{"do", 4, 7}},
      {"no-break space is white space", "x\xC2\xA0@q", 4, MentionQuery{"q", 3, 5}},
      {"ideographic space after the token ends it", "@ab\xE3\x80\x80z", 2, MentionQuery{"a", 0, 3}},
      {"empty text", "", 0, std::nullopt},
  };
  for (const Row& r : rows) EXPECT_EQ(active_mention_query(r.text, r.cursor), r.want) << r.what;
}

// The returned cursor counts characters of the new text. "see @src/main.rs " has 4 + 12 + 1 = 17.
// In "@ma and" the new token ends at 8 and the cursor steps over the space already there to 9, so
// typing goes on after the gap in both cases.
TEST(MentionText, InsertReplacesTheWholeTokenAndPlacesTheCursor) {
  struct Row {
    const char* what;
    std::string text;
    std::size_t cursor;
    std::string mention;
    bool add_space;
    std::string want;
    std::size_t want_cursor;  // characters
  } rows[] = {
      {"end of text: one space, cursor after it", "see @src/ma", 11, "src/main.rs", true, "see @src/main.rs ", 17},
      {"an existing space: none added, cursor past it", "@ma and", 3, "main.rs", true, "@main.rs and", 9},
      {"cursor inside: the rest of the token goes", "@src/ma.old x", 5, "src/main.rs", true, "@src/main.rs x", 13},
      {"folder by Tab: no space, cursor after /", "@do", 3, "docs/", false, "@docs/", 6},
      {"folder by Enter: a space", "@do", 3, "docs/", true, "@docs/ ", 7},
      {"emoji before: cursor in characters", kEmoji + " @a", 4, "a.md", true, kEmoji + " @a.md ", 8},
      {"punctuation after the token is replaced with it", "@a.md, ok", 3, "a.md", true, "@a.md ok", 6},
      {"a line break after the token is kept and stepped over", "@a\nb", 2, "a.md", true, "@a.md\nb", 6},
  };
  for (const Row& r : rows) {
    std::string text = r.text;
    // The query comes from the same text that is then changed, so its offsets fit. After the
    // insertion they are stale and must not be used again.
    const auto q = active_mention_query(text, r.cursor);
    ASSERT_TRUE(q) << r.what;
    EXPECT_EQ(insert_mention(text, *q, r.mention, r.add_space), r.want_cursor) << r.what;
    EXPECT_EQ(text, r.want) << r.what;
  }
  // Offsets beyond the text (a stale query) are clamped, nothing is lost.
  std::string text = "ab";
  // Both 5 and 9 clamp to the length 2, so nothing is replaced and "@x" goes at the end, with the
  // cursor at 4.
  EXPECT_EQ(insert_mention(text, MentionQuery{"", 5, 9}, "x", false), 4u);
  EXPECT_EQ(text, "ab@x");
}

// An invalid byte counts as one character: "bad\xFF @" is six. The no-break space takes two bytes
// but counts as one and already separates, so no space is added after it.
TEST(MentionText, StartingAMentionAtTheEnd) {
  struct Row {
    std::string text, want;
    std::size_t cursor;
  } rows[] = {
      {"", "@", 1},
      {"see", "see @", 5},
      {"see ", "see @", 5},
      {"line\n", "line\n@", 6},
      {"tab\t", "tab\t@", 5},
      {"nbsp\xC2\xA0", "nbsp\xC2\xA0@", 6},
      {"emoji " + kEmoji, "emoji " + kEmoji + " @", 9},
      {"caf\xC3\xA9", "caf\xC3\xA9 @", 6},
      {"bad\xFF", "bad\xFF @", 6},
  };
  for (const Row& r : rows) {
    std::string text = r.text;
    EXPECT_EQ(append_mention_start(text), r.cursor) << r.text;
    EXPECT_EQ(text, r.want) << r.text;
    // The returned cursor has to open a mention straight away: an empty query whose "@" is the
    // last byte of the text.
    EXPECT_EQ(active_mention_query(text, r.cursor), (MentionQuery{"", text.size() - 1, text.size()})) << r.text;
  }
}

TEST(MentionText, SingleTokensTrimsAndAllowedPaths) {
  EXPECT_TRUE(is_single_token("src/main.rs"));
  EXPECT_TRUE(is_single_token(kEmoji));
  EXPECT_FALSE(is_single_token(""));
  EXPECT_FALSE(is_single_token("My Notes.txt"));
  // The literal is split because "b" is a hex digit and would otherwise be read as part of the
  // escape.
  EXPECT_FALSE(is_single_token("a\xE2\x80\x83" "b"));  // em space

  EXPECT_EQ(trim_mention_token("README.md,"), "README.md");
  // Trimming works from the end and stops at the first character outside the set, so the dot in
  // "a.md" survives. A "/" is not in the set, which lets folder tokens keep theirs.
  EXPECT_EQ(trim_mention_token("a.md).\"'"), "a.md");
  EXPECT_EQ(trim_mention_token("..."), "");
  EXPECT_EQ(trim_mention_token("src/"), "src/");

  // Drive, share and backslash forms are refused on every platform, and a backslash separates
  // components just as "/" does. The ".." test compares whole components, so "a..b" passes while
  // "a\..\b" does not.
  struct Row {
    std::string path;
    bool allowed;
  } rows[] = {
      {"src/main.rs", true}, {"docs/", true}, {"a..b", true}, {"" , false}, {"/etc/passwd", false},
      {"\\x", false}, {"C:x", false}, {"c:\\x", false}, {"\\\\srv\\share", false}, {"\\\\?\\C:\\x", false},
      {"..", false}, {"a/../b", false}, {"a\\..\\b", false}, {"a/..", false}, {"a\tb", false},
      {"a\xC2\x85" "b", false},  // U+0085, a C1 control
  };
  for (const Row& r : rows) EXPECT_EQ(mention_path_allowed(r.path), r.allowed) << r.path;
}

TEST(MentionText, MentionWords) {
  // The lone "@" has an empty path and "and@x" does not begin with "@", so both are skipped. "@b"
  // has no white space after it and is reported by the final step at the end of the text.
  const std::string text = "see @a.md, @ @src/ and@x @" + kEmoji + ". end @b";
  std::vector<std::string> words;
  for_each_mention_word(text, [&](std::size_t s, std::size_t e) { words.push_back(text.substr(s, e - s)); });
  EXPECT_EQ(words, (std::vector<std::string>{"@a.md", "@src/", "@" + kEmoji, "@b"}));
}

TEST(MentionSearchState, DebounceSendsOnceAfter90ms) {
  MentionSearch s;
  // An arbitrary start; only differences from it matter.
  const platform::SteadyTime t0{std::chrono::hours(1)};
  using K = MentionSearchStep::Kind;
  EXPECT_EQ(mention_search_request(s, "/p", "", t0).kind, K::nothing) << "an empty query searches nothing";
  // Set by hand so that the reset by the next new pair can be seen.
  s.selected = 3;
  const MentionSearchStep first = mention_search_request(s, "/p", "ma", t0);
  EXPECT_EQ(first.kind, K::wait);
  EXPECT_EQ(first.wait, 90ms);
  EXPECT_EQ(s.selected, 0u) << "a new query starts at the first row";
  // 60 of the 90 ms have passed, leaving 30. Asking again for the same pair does not restart the
  // wait.
  EXPECT_EQ(mention_search_request(s, "/p", "ma", t0 + 60ms), (MentionSearchStep{K::wait, 30ms}));
  // Exactly 90 ms is enough. The same call puts the pair in flight, which is why the next one
  // answers nothing.
  EXPECT_EQ(mention_search_request(s, "/p", "ma", t0 + 90ms).kind, K::send);
  EXPECT_EQ(mention_search_request(s, "/p", "ma", t0 + 500ms).kind, K::nothing) << "in flight";
  EXPECT_FALSE(mention_search_settled(s, "/p", "ma"));
  // Typing on restarts the wait for the new pair.
  EXPECT_EQ(mention_search_request(s, "/p", "mai", t0 + 510ms), (MentionSearchStep{K::wait, 90ms}));
  // The answer for "ma" arrives after the user has typed on to "mai". It is still accepted,
  // because being in flight is what counts, not being the current query.
  s.store_results("ma", "/p", {{"src/main.rs", false}});
  EXPECT_TRUE(mention_search_settled(s, "/p", "ma"));
  EXPECT_EQ(mention_search_request(s, "/p", "ma", t0 + 2s).kind, K::nothing) << "back to a cached pair";
  EXPECT_EQ(mention_search_request(s, "/q", "ma", t0 + 3s).kind, K::wait) << "another directory is another pair";
}

TEST(MentionSearchState, SuggestionsFailuresAndTheCacheOf32) {
  MentionSearch s;
  const platform::SteadyTime t0{std::chrono::hours(1)};
  EXPECT_TRUE(mention_suggestions(s, "/p", "ma").empty());
  // Marks the pair as sent without going through the debounce; store_results would drop the answer
  // otherwise.
  s.in_flight.insert({"ma", "/p"});
  s.store_results("ma", "/p", {{"src/main.rs", false}, {"", false}, {"../up.txt", false}, {"/etc", true},
                               {"docs/", true}});
  const std::vector<MentionEntry> kept{{"src/main.rs", false}, {"docs/", true}};
  EXPECT_EQ(mention_suggestions(s, "/p", "ma"), kept) << "empty and escaping paths are left out";
  // The older answer is shown unchanged, not filtered by the new query, so the list does not go
  // blank between keystrokes.
  EXPECT_EQ(mention_suggestions(s, "/p", "mai"), kept) << "pending: the newest answer of the directory";
  EXPECT_TRUE(mention_suggestions(s, "/q", "mai").empty());
  EXPECT_EQ(s.cache.back().rows.size(), 2u) << "not cut to 8 either";

  // A failure answers with nothing until another query is typed.
  mention_search_request(s, "/p", "zz", t0);
  // Two calls are needed: the first starts the wait and this one puts the pair in flight. Without
  // that, note_failure would ignore the pair.
  mention_search_request(s, "/p", "zz", t0 + 90ms);
  s.note_failure("zz", "/p");
  EXPECT_TRUE(mention_search_settled(s, "/p", "zz"));
  // The rows for "ma" are still cached for this directory, yet a failed pair does not fall back to
  // them.
  EXPECT_TRUE(mention_suggestions(s, "/p", "zz").empty());
  // Waiting longer does not send a failed pair again.
  EXPECT_EQ(mention_search_request(s, "/p", "zz", t0 + 1s).kind, MentionSearchStep::Kind::nothing);
  mention_search_request(s, "/p", "zzz", t0 + 1s);
  EXPECT_FALSE(s.failed) << "typing another query clears the failure";

  // A failure or answer for a pair not in flight is dropped.
  s.note_failure("other", "/p");
  EXPECT_FALSE(s.failed);
  s.store_results("other", "/p", {{"x", false}});
  EXPECT_EQ(s.cache.size(), 1u);

  // With "ma" already cached, 32 more make 33 answers, one over kCacheSize, so the front entry
  // goes. Each pair is put in flight first so that its answer counts.
  for (int i = 0; i < 32; ++i) {
    s.in_flight.insert({"q" + std::to_string(i), "/p"});
    s.store_results("q" + std::to_string(i), "/p", {{"f" + std::to_string(i), false}});
  }
  ASSERT_EQ(s.cache.size(), 32u);
  EXPECT_EQ(s.cache.front().query, "q0") << "the 33rd answer dropped the oldest (ma)";
  // A dropped pair is no longer settled and would be searched again.
  EXPECT_FALSE(mention_search_settled(s, "/p", "ma"));
  s.dismissed = 4;
  s.reset();
  EXPECT_TRUE(s.cache.empty());
  EXPECT_FALSE(s.dismissed);
}

TEST(MentionListing, RootEntriesFoldersFirstEightAtMost) {
  TempProject p;
  p.folder("src");
  p.folder("Docs");
  p.folder(".git");
  p.file("b.txt");
  p.file("A.md");
  MentionSearch s;
  // The order ignores case within each group, so "A.md" comes before "b.txt"; folders come first
  // whatever their names.
  const std::vector<MentionEntry> want{{"Docs", true}, {"src", true}, {"A.md", false}, {"b.txt", false}};
  EXPECT_EQ(mention_suggestions(s, p.dir(), ""), want);

  // Read once per directory: a new file shows only after the directory changes.
  p.file("c.txt");
  EXPECT_EQ(mention_suggestions(s, p.dir(), ""), want);
  EXPECT_TRUE(mention_suggestions(s, p.dir() + "/missing", "").empty()) << "an unreadable directory lists nothing";
  // One listing is held at a time. Asking for the missing directory replaced it, so this call
  // reads the project again and now finds "c.txt" as the fifth entry.
  EXPECT_EQ(mention_suggestions(s, p.dir(), "").size(), 5u);

  // Twelve entries give the first eight; a non-UTF-8 name and a link to a
  // folder (not a folder) are handled.
  for (const char* f : {"d1", "d2", "e.md", "f.md", "g.md", "h.md"}) p.file(f);
  p.file("bad\xFFname");
  fs::create_directory_symlink(p.root / "src", p.root / "alink");
  // Calls the reader directly, because the suggestions would still answer from the listing held in
  // `s`.
  const std::vector<MentionEntry> eight = list_mention_directory(p.dir());
  const std::vector<MentionEntry> want8{{"Docs", true}, {"src", true},    {"A.md", false}, {"alink", false},
                                        {"b.txt", false}, {"c.txt", false}, {"d1", false},   {"d2", false}};
  EXPECT_EQ(eight, want8);
  // The limit applies after filtering and sorting: two folders, "alink" and nine files make
  // twelve.
  EXPECT_EQ(list_mention_directory(p.dir(), 100).size(), 12u) << "bad name and .git left out";
}

TEST(MentionListing, LowerCaseOrderAndPrefixes) {
  TempProject p;
  // The two accented names differ only in case and have to be separate files for the count of six,
  // so this needs a case-sensitive file system.
  for (const char* f : {"\xC3\x89t\xC3\xA9.md", "abc", "ab", "Zed", "\xC3\xA9t\xC3\xA9.md", "a"}) p.file(f);
  const std::vector<MentionEntry> got = list_mention_directory(p.dir());
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(got[0].name, "a");
  EXPECT_EQ(got[1].name, "ab");
  EXPECT_EQ(got[2].name, "abc");
  EXPECT_EQ(got[3].name, "Zed");
  // "Été.md" and "été.md" lower-case alike: both after "zed" (bytewise), in
  // listing order.
  EXPECT_EQ(k7_json::lowercase(got[4].name), "\xC3\xA9t\xC3\xA9.md");
  EXPECT_EQ(k7_json::lowercase(got[5].name), "\xC3\xA9t\xC3\xA9.md");
  // The two checks above compare through `lowercase`, so its handling of letters outside ASCII is
  // checked on its own.
  EXPECT_EQ(k7_json::lowercase("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");
}

TEST(MentionKinds, SpansCacheAndRefresh) {
  TempProject p;
  p.file("README.md");
  p.folder("src");
  MentionKindCache cache;
  const platform::SteadyTime t0{std::chrono::hours(1)};
  cache.refresh(p.dir(), t0);
  const std::string text = "@README.md, @src/ @missing.txt @../README.md @/etc @" + kEmoji;
  const std::vector<MentionSpan> spans = mention_spans(cache, p.dir(), text);
  // Tokens that name nothing are looked up but give no span, so the editor leaves them as plain
  // text.
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(text.substr(spans[0].start, spans[0].end - spans[0].start), "@README.md") << "without its comma";
  EXPECT_EQ(spans[0].kind, MentionKind::file);
  EXPECT_EQ(text.substr(spans[1].start, spans[1].end - spans[1].start), "@src/");
  EXPECT_EQ(spans[1].kind, MentionKind::folder);
  // Four paths are read: "README.md", "src/", "missing.txt" and the emoji. The "../" and "/etc"
  // tokens are refused beforehand and cost no read.
  EXPECT_EQ(cache.reads(), 4u) << "escaping tokens are never looked up";

  mention_spans(cache, p.dir(), text);
  EXPECT_EQ(cache.reads(), 4u) << "cached";
  const std::uint64_t gen = cache.generation();
  cache.refresh(p.dir(), t0 + 999ms);
  EXPECT_EQ(cache.reads(), 4u) << "younger than a second";
  cache.refresh(p.dir(), t0 + 1s);
  // All four held paths are read again, the missing ones too; otherwise a file created later would
  // keep its old kind.
  EXPECT_EQ(cache.reads(), 8u) << "a second old: read again";
  EXPECT_EQ(cache.generation(), gen) << "nothing changed: no new layout";

  p.file("missing.txt");
  // A full second after the last reading at t0 + 1s, so this refresh reads again and finds the new
  // file.
  cache.refresh(p.dir(), t0 + 2s);
  EXPECT_NE(cache.generation(), gen) << "a created file changes the colours";
  EXPECT_EQ(mention_token_kind(cache, p.dir(), "missing.txt"), MentionKind::file);

  const std::uint64_t gen2 = cache.generation();
  // No refresh comes first: asking for a kind in another directory is enough to drop the old
  // entries. The generation moves because kinds handed out for the former directory no longer
  // apply.
  EXPECT_EQ(mention_token_kind(cache, "/elsewhere", "README.md"), MentionKind::missing);
  EXPECT_NE(cache.generation(), gen2) << "another directory empties the cache";
}

}  // namespace
}  // namespace k7_composer
