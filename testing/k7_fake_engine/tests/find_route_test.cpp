// The file find route: for a directory that exists it answers from the
// disk, else with its made-up pair.
#include <gtest/gtest.h>

#include <httplib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "client/k7_json/json.hpp"
#include "testing/k7_fake_engine/fake_engine.hpp"

namespace k7_fake_engine {
namespace {

namespace fs = std::filesystem;

// Builds a small folder on disk, starts the engine and queries its find route over HTTP. The
// helper reduces each reply to "path type" strings in the order served, so the comparisons check
// order as well as content. The last query names a folder that does not exist, to reach the
// made-up answer.
TEST(FakeEngineFind, AnswersFromARealDirectoryElseMadeUp) {
  const fs::path root = fs::temp_directory_path() / ("k7-fake-find-" + std::to_string(::getpid()));
  // Clears what an earlier run with the same process id may have left, since extra files would add
  // rows.
  fs::remove_all(root);
  // Directories come first because opening an output stream does not create missing parent
  // folders.
  for (const char* d : {"Docs", "src", ".git/objects"}) fs::create_directories(root / d);
  for (const char* f : {"src/main.rs", "A.md", "b.txt", "My Notes.txt", ".git/main.pack", "Docs/MAIN.md"})
    std::ofstream(root / f) << "x";

  FakeEngine engine({"pw", demo_scenario(), "", 0});
  ASSERT_TRUE(engine.start().has_value());
  httplib::Client client("127.0.0.1", engine.port());
  client.set_basic_auth("larkspur", "pw");
  const httplib::Headers headers{{"X-Larkspur-Directory", root.string()}};
  const auto find = [&](const std::string& query, const std::string& directory, const std::string& limit = "30") {
    // Query and directory are percent-encoded since they may hold slashes or spaces; "%5B" and
    // "%5D" are the brackets of "location[directory]".
    const std::string url = "/api/fs/find?query=" + httplib::detail::encode_query_param(query) + "&limit=" + limit +
                            "&location%5Bdirectory%5D=" + httplib::detail::encode_query_param(directory);
    const auto res = client.Get(url, headers);
    EXPECT_TRUE(res && res->status == 200);
    std::vector<std::string> rows;
    // A fatal assertion can't be used in a lambda that returns a value, so a failed check is
    // followed by an early return.
    if (!res) return rows;
    const auto doc = k7_json::parse_json(res->body);
    EXPECT_TRUE(doc.has_value());
    if (!doc) return rows;
    for (const k7_json::JsonRef row : doc->get("data").elements())
      rows.push_back(std::string(row.get("path").as_string().value_or("?")) + " " +
                     std::string(row.get("type").as_string().value_or("?")));
    return rows;
  };
  using Rows = std::vector<std::string>;
  EXPECT_EQ(find("src/ma", root.string()), Rows{"src/main.rs file"});
  EXPECT_EQ(find("MAIN", root.string()), (Rows{"Docs/MAIN.md file", "src/main.rs file"}))
      << "case-insensitive; nothing from .git";
  // More paths than two contain an "s", such as those under src, but the limit keeps the first
  // two. Directories are served with a trailing slash.
  EXPECT_EQ(find("s", root.string(), "2"), (Rows{"Docs/ directory", "Docs/MAIN.md file"})) << "at most the limit";
  EXPECT_EQ(find("notes", root.string()), Rows{"My Notes.txt file"});
  EXPECT_EQ(find("zzz", root.string()), Rows{});
  // Both made-up paths are built from the query, here "x".
  EXPECT_EQ(find("x", (root / "missing").string()), (Rows{"src/x.cpp file", "docs/x/ directory"}));
  fs::remove_all(root);
}

}  // namespace
}  // namespace k7_fake_engine
