// The grep route over a real project folder: literal and RE2 patterns, case,
// include globs, excluded and binary files, the limit, byte offsets.
#include <gtest/gtest.h>

#include <httplib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "client/k7_json/json.hpp"
#include "testing/k7_fake_engine/fake_engine.hpp"
#include "testing/k7_fake_engine/project_grep.hpp"

namespace k7_fake_engine {
namespace {

namespace fs = std::filesystem;

// "path:line:start-end" per submatch.
std::vector<std::string> hits(const k7_json::JsonValue& rows) {
  // Flattens the rows into one string per submatch, so a line with two matches gives two entries.
  // Missing members turn into "?" or 0, which makes a malformed row show up as a plain mismatch.
  std::vector<std::string> out;
  for (auto r : rows.elements())
    for (auto s : r.get("submatches").elements())
      out.push_back(std::string(r.get("entry").get("path").as_string().value_or("?")) + ":" +
                    std::to_string(r.get("line").as_unsigned().value_or(0)) + ":" +
                    std::to_string(s.get("start").as_unsigned().value_or(0)) + "-" +
                    std::to_string(s.get("end").as_unsigned().value_or(0)));
  return out;
}

// Searches one small folder twice over: first by calling project_grep directly with a table of
// patterns, then through the running engine's route with a client's query string. The files are
// written so that each option changes the result, and offsets count bytes with the end excluded.
TEST(FakeEngineGrep, SearchesTheFolder) {
  const fs::path root = fs::temp_directory_path() / ("k7-fake-grep-" + std::to_string(::getpid()));
  fs::remove_all(root);
  for (const char* d : {"src/ui", "node_modules/x", "docs"}) fs::create_directories(root / d);
  // In "let a.b = 1;" the match covers bytes 4 to 7. The second line has "A.B" at 0-3, found only
  // when case is ignored, and "a.b" at 8-11.
  std::ofstream(root / "src/a.rs") << "let a.b = 1;\nA.B and a.b\n";
  // The accented letter takes two bytes in UTF-8 and the space one, so the match starts at 3.
  // Counting characters would give 2.
  std::ofstream(root / "src/ui/b.tsx") << "é a.b\n";
  // This matches only when the pattern is a regular expression, where the dot stands for any
  // character.
  std::ofstream(root / "docs/n.md") << "aXb\n";
  // Holds a match that no expected list contains, which shows that the folder is skipped.
  std::ofstream(root / "node_modules/x/c.rs") << "a.b\n";
  // The explicit length keeps the NUL byte, which a plain C string would lose. That byte makes the
  // file binary, so its "a.b" must not be reported.
  std::ofstream(root / "bin.dat") << std::string("a.b\0", 4);
  struct Row {
    const char* what;
    std::string pattern;
    bool literal, case_sensitive;
    std::string include;
    std::vector<std::string> expected;
  };
  const Row rows[] = {
      {"literal, any case", "a.b", true, false, "", {"src/a.rs:1:4-7", "src/a.rs:2:0-3", "src/a.rs:2:8-11", "src/ui/b.tsx:1:3-6"}},
      {"literal, case", "a.b", true, true, "", {"src/a.rs:1:4-7", "src/a.rs:2:8-11", "src/ui/b.tsx:1:3-6"}},
      {"regex", "a.b", false, true, "", {"docs/n.md:1:0-3", "src/a.rs:1:4-7", "src/a.rs:2:8-11", "src/ui/b.tsx:1:3-6"}},
      {"include by name", "a.b", true, true, "*.tsx", {"src/ui/b.tsx:1:3-6"}},
      {"include by path", "a.b", true, true, "src/**", {"src/a.rs:1:4-7", "src/a.rs:2:8-11", "src/ui/b.tsx:1:3-6"}},
      {"braces", "a", false, true, "{*.md,src/ui/**}", {"docs/n.md:1:0-1", "src/ui/b.tsx:1:3-4"}},
  };
  for (const Row& r : rows) {
    // The limit of 100 is above every row's number of matches, so nothing is cut off here.
    auto found = project_grep(root.string(), r.pattern, r.literal, r.case_sensitive, r.include, 100, nullptr);
    ASSERT_TRUE(found) << r.what;
    EXPECT_EQ(hits(*found), r.expected) << r.what;
  }
  // Four lines contain the letter when case is ignored: one in docs/n.md, two in src/a.rs and one
  // in src/ui/b.tsx. Only two rows may come back.
  auto limited = project_grep(root.string(), "a", false, false, "", 2, nullptr);
  EXPECT_EQ(limited->size(), 2u);
  std::string error;
  // A pattern that does not compile gives no result and fills in the error text. A missing folder,
  // below, also gives no result, and callers may pass a null error pointer.
  EXPECT_FALSE(project_grep(root.string(), "(", false, true, "", 10, &error));
  EXPECT_EQ(error, "invalid regular expression");
  EXPECT_FALSE(project_grep((root / "missing").string(), "a", true, true, "", 10, nullptr));

  // Through the route: the engine client's request form.
  FakeEngine engine({"pw", demo_scenario(), "", 0});
  ASSERT_TRUE(engine.start().has_value());
  httplib::Client client("127.0.0.1", engine.port());
  client.set_basic_auth("larkspur", "pw");
  const httplib::Headers headers{{"X-Larkspur-Directory", root.string()}};
  // "%2A.tsx" is the encoded glob "*.tsx", which leaves one of the three case-sensitive matches.
  // The folder is named in the query as well as in the header.
  auto res = client.Get("/api/experimental/fs/grep?pattern=a.b&literal=true&caseSensitive=true&limit=501&include=%2A.tsx&location%5Bdirectory%5D=" +
                            root.string(),
                        headers);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  auto doc = k7_json::parse_json(res->body);
  ASSERT_TRUE(doc);
  // Wraps the reply's "data" array in a value of its own, because the helper takes a JsonValue and
  // not a reference into a document.
  EXPECT_EQ(hits(k7_json::JsonValue(*doc, doc->get("data"))), std::vector<std::string>{"src/ui/b.tsx:1:3-6"});
  fs::remove_all(root);
}

TEST(FakeEngineGrep, IncludeGlobs) {
  const std::tuple<const char*, const char*, bool> rows[] = {
      {"*.rs", "src/a.rs", true},      {"*.rs", "a.rs", true},          {"src/*.rs", "src/a.rs", true},
      {"src/*.rs", "src/x/a.rs", false}, {"src/**", "src/x/a.rs", true}, {"**/*.md", "README.md", true},
      {"{*.md,*.rs}", "a.rs", true},   {"{*.md,*.rs}", "a.txt", false}, {"", "anything", true}};
  for (const auto& [glob, path, ok] : rows) EXPECT_EQ(include_matches(glob, path), ok) << glob << " " << path;
}

}  // namespace
}  // namespace k7_fake_engine
