/*
 * Drives run_client_state_cli inside the test process, with string streams for its input and
 * output, and checks the exit code, the printed text and the files left on disk. Each test of the
 * fixture gets its own temporary directory, so a file written by one run is what the next run in
 * that test reads, and the order of the runs matters. Documents are compared byte for byte, so
 * member order, spacing and the final newline are part of what is checked.
 */
#include "client/k7_client_state_cli/client_state_cli.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace k7_client_state_cli {
namespace {

struct Run {
  int code;
  std::string out;
  std::string err;
};

// Without an input the command sees the end of its input at once. The output strings are taken
// after the call has returned, so they hold all it printed.
Run run(std::vector<std::string> args, const std::string& input = "") {
  std::istringstream in(input);
  std::ostringstream out, err;
  const int code = run_client_state_cli(args, in, out, err);
  return {code, out.str(), err.str()};
}

class ClientStateCli : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so it needs a writable buffer, and
    // afterwards `pattern` holds the name of the directory it made.
    std::string pattern = (std::filesystem::temp_directory_path() / "k7-state-cli-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  // A file that cannot be opened reads as the empty string, so a test that cares whether the file
  // is there has to check that separately.
  static std::string contents(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  void put(const std::string& name, const std::string& bytes) const {
    // The stream is a temporary: it is closed, and its bytes are flushed, at the end of this
    // statement, before a later run opens the file.
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    // The directory iterator gives names in no fixed order, so they are sorted to make indexes and
    // comparisons stable.
    std::sort(out.begin(), out.end());
    return out;
  }

  std::filesystem::path dir_;
};

// What `read` prints for a file that does not exist, and also what a document with only "version"
// and "projects" becomes once written.
const std::string kEmptyDocument =
    R"({"version":1,"projects":{},"last_directory":null,"recent_projects":[],)"
    R"("appearance":{"preset":"quill_marsh","mode":"dark"},"team_chat":{"pinned":false,"floating_size":null}})"
    "\n";
const std::string kEmptyWorkspace = R"({"selected":null,"drafts":{},"tabs":[],"scroll":{}})";
const std::string kWorkspace = R"({"selected":"ses_1","drafts":{"ses_1":"hello"},"tabs":["ses_1"],"scroll":{}})";

TEST_F(ClientStateCli, ReadAndWrite) {
  // Nothing has written the file yet, so this run shows that a missing file reads as the defaults
  // and is no error.
  EXPECT_EQ(run({"read", path("client-state.json")}).out, kEmptyDocument);

  // The golden file is already in the written form, so writing it and reading it back has to give
  // the same bytes.
  const std::string golden =
      contents(std::filesystem::path(K7_SOURCE_DIR) / "client/k7_state/tests/data/client_state/written_form.json");
  auto r = run({"write", path("client-state.json")}, golden);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "");
  r = run({"read", path("client-state.json")});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, golden);

  // Read in any form, written in the one form.
  r = run({"write", path("pretty.json")}, "{ \"version\": 1,\n  \"projects\": {} }\n");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(contents(path("pretty.json")), kEmptyDocument);

  // Version 2 is refused as unsupported, even though the rest of the document has the expected
  // shape.
  put("broken.json", "{\"version\":2,\"projects\":{}}");
  r = run({"read", path("broken.json")});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "Unsupported client state version. Original file retained.\n");

  // The version is accepted here but "projects" is absent, so the input is refused before the
  // target file is created.
  r = run({"write", path("other.json")}, "{\"version\":1}");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "Invalid client state data. Original file retained.\n");
  EXPECT_FALSE(std::filesystem::exists(path("other.json")));

  // The parent directory is not created on demand. The failure is reported on the normal output
  // with exit code 1, not on the error stream.
  r = run({"write", path("missing/client-state.json")}, golden);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "Could not save client state: No such file or directory. Drafts remain in this window.\n");
}

TEST_F(ClientStateCli, StoreLikeStartUpAndClose) {
  // `store` prints the workspace held for the directory and then saves the one from its input. The
  // first run therefore prints the empty workspace, and the second prints what the first one
  // saved.
  auto r = run({"store", path("client-state.json"), "/p"}, kWorkspace);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, kEmptyWorkspace + "\nsaved\n");
  r = run({"store", path("client-state.json"), "/p"}, kEmptyWorkspace);
  EXPECT_EQ(r.out, kWorkspace + "\nsaved\n");
  // Storing also sets "last_directory" and the recent list; after two runs for "/p" the list still
  // holds it once.
  EXPECT_EQ(run({"read", path("client-state.json")}).out,
            R"({"version":1,"projects":{"/p":)" + kEmptyWorkspace +
                R"(},"last_directory":"/p","recent_projects":["/p"],)"
                R"("appearance":{"preset":"quill_marsh","mode":"dark"},"team_chat":{"pinned":false,"floating_size":null}})"
                "\n");

  // A workspace that breaks the rules is refused; nothing is written.
  const std::string before = contents(path("client-state.json"));
  // The held workspace is still printed before the refusal, because only the new one is at fault.
  // This input lacks "selected", "drafts" and "scroll"; the next one is cut off JSON.
  r = run({"store", path("client-state.json"), "/p"}, R"({"tabs":[]})");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, kEmptyWorkspace + "\nInvalid client state data. Original file retained.\n");
  r = run({"store", path("client-state.json"), "/p"}, "{");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, kEmptyWorkspace + "\nClient state is not valid JSON. Original file retained.\n");
  EXPECT_EQ(contents(path("client-state.json")), before);
}

TEST_F(ClientStateCli, StoreOnAnUnreadableFile) {
  put("client-state.json", "not json");
  // Without --replace the run ends at the read error: no workspace line is printed, and neither
  // the file nor the directory listing changes.
  auto r = run({"store", path("client-state.json"), "/p"}, kWorkspace);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "Client state is not valid JSON. Original file retained.\n");
  EXPECT_EQ(names(), std::vector<std::string>{"client-state.json"});
  EXPECT_EQ(contents(path("client-state.json")), "not json");

  // With --replace the same message is printed, but the run goes on: the unreadable bytes are kept
  // under a new name beside the file, and the workspace is saved.
  r = run({"--replace", "store", path("client-state.json"), "/p"}, kWorkspace);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "Client state is not valid JSON. Original file retained.\nsaved\n");
  const auto files = names();
  // This has to be a fatal check, since the lines below index both entries. The plain name sorts
  // first because it is a prefix of the other.
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0], "client-state.json");
  EXPECT_TRUE(files[1].starts_with("client-state.json.unreadable-")) << files[1];
  EXPECT_EQ(contents(path(files[1])), "not json");
  EXPECT_EQ(run({"store", path("client-state.json"), "/p"}, kWorkspace).out, kWorkspace + "\nsaved\n");
}

TEST_F(ClientStateCli, Experimental) {
  const std::string defaults =
      "{\n  \"context_inspector\": false,\n  \"auto_approve\": false,\n  \"tabs\": true,\n  \"bubbles\": true,\n"
      "  \"hover_actions\": true,\n  \"wide\": false,\n  \"reduce_motion\": false\n}\n";
  auto r = run({"experimental", path("experimental.json")});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, defaults);
  // Showing the features must not create the file.
  EXPECT_FALSE(std::filesystem::exists(path("experimental.json")));

  r = run({"experimental", path("experimental.json"), "wide=true", "tabs=false"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, defaults);  // as read, before the change
  std::string changed = defaults;
  // The lengths cover the key, its quotes, the colon, the space and the old value: 6 + 2 + 4 = 12
  // for "tabs" with true, and 6 + 2 + 5 = 13 for "wide" with false.
  changed.replace(changed.find("\"tabs\": true"), 12, "\"tabs\": false");
  changed.replace(changed.find("\"wide\": false"), 13, "\"wide\": true");
  EXPECT_EQ(contents(path("experimental.json")), changed);
  EXPECT_EQ(run({"experimental", path("experimental.json")}).out, changed);

  // The missing file reads as the defaults, which are printed first; only the save then fails, for
  // want of the directory.
  r = run({"experimental", path("missing/experimental.json"), "wide=true"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, defaults + "Experimental features not saved: No such file or directory\n");
}

TEST_F(ClientStateCli, Usage) {
  struct Row {
    std::vector<std::string> args;
    int code;
  };
  // Help wins even after a command and a file name. Every other row is a usage error: a wrong
  // number of arguments, an option the command does not take, an unknown command or key, or a
  // value other than true and false.
  const std::vector<Row> rows{
      {{"--help"}, 0},
      {{"read", "x", "-h"}, 0},
      {{}, 2},
      {{"read"}, 2},
      {{"read", "a", "b"}, 2},
      {{"read", "a", "--replace"}, 2},
      {{"store", "a"}, 2},
      {{"store", "a", "b", "--force"}, 2},
      {{"remove", "a"}, 2},
      {{"experimental"}, 2},
      {{"experimental", "a", "teleport=true"}, 2},
      {{"experimental", "a", "wide=yes"}, 2},
      {{"experimental", "a", "wide"}, 2},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    const auto r = run(row.args);
    EXPECT_EQ(r.code, row.code);
    if (row.code == 0) {
      EXPECT_TRUE(r.out.starts_with("usage: k7-client-state read FILE\n")) << r.out;
      EXPECT_NE(r.out.find("experimental FILE [KEY=true|false]..."), std::string::npos);
      EXPECT_EQ(r.err, "");
    } else {
      // Usage errors leave the normal output empty and go to the error stream, unlike failed reads
      // and saves, which are printed on the normal output.
      EXPECT_EQ(r.out, "");
      EXPECT_TRUE(r.err.starts_with("k7-client-state: ")) << r.err;
      EXPECT_NE(r.err.find("usage: k7-client-state read FILE\n"), std::string::npos);
    }
  }
  // The rows use the relative name "a", which would land in the working directory and not in the
  // fixture's, so this shows that no refused row wrote it.
  EXPECT_FALSE(std::filesystem::exists("a"));
}

}  // namespace
}  // namespace k7_client_state_cli
