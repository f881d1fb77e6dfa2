// Installation discovery on data folders the tests build: the data folder
// and home rules, state.json's version, the waiting version and the managed
// flag; the launcher command's candidates, refusals and environment; the
// probe program's document.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/k7_json/json.hpp"
#include "desktop/k7_updates/discovery.hpp"
#include "testing/scratch_dir.hpp"

namespace k7_updates {
namespace {

namespace fs = std::filesystem;

// Builds an installation from real files under a scratch folder and gives the code under test a
// map in place of the process environment. A test fills env and the folders first, then passes
// getenv() on. Rows of one test share the folder, so what an earlier row left has to be
// overwritten or removed.
class Install : public ::testing::Test {
 protected:
  void SetUp() override { root = fs::canonical(scratch.path()); }

  std::string at(std::string_view rel) const { return (root / rel).string(); }
  // Makes the parent folders and replaces an older file. The stream is a temporary, so it is
  // closed before the call returns; binary mode keeps the bytes as given.
  void file(std::string_view rel, std::string_view content = "") {
    fs::create_directories((root / rel).parent_path());
    std::ofstream(root / rel, std::ios::binary) << content;
  }
  void folder(std::string_view rel) { fs::create_directories(root / rel); }

  // Null means unset and an empty string means set to nothing; the tests depend on the difference.
  // env is read at each call, so later changes are seen, and a returned pointer lasts only until
  // its entry is changed or erased.
  GetEnv getenv() const {
    return [this](const char* name) -> const char* {
      auto it = env.find(name);
      return it == env.end() ? nullptr : it->second.c_str();
    };
  }

  k7_testing::ScratchDir scratch{"k7-discovery"};
  fs::path root;
  std::map<std::string, std::string> env;
};

// QUILLMARSH_DATA_DIR wins as soon as it is set, even to nothing, which gives an empty data
// folder. Next comes XDG_DATA_HOME with quillmarsh added, but only when absolute: the value x is
// passed over for the home folder. Home is QUILLMARSH_LEAFSMITH_HOME, then HOME, then USERPROFILE,
// and an empty HOME still counts as set, so its path starts at .local.
TEST_F(Install, DataFolderHomeAndRunningVersion) {
  struct Row {
    std::map<std::string, std::string> env;
    std::string data_dir;  // "@" stands for the fixture's root
  };
  const std::vector<Row> rows = {
      {{{"QUILLMARSH_DATA_DIR", "@/d"}, {"HOME", "@/h"}, {"XDG_DATA_HOME", "@/x"}}, "@/d"},
      {{{"QUILLMARSH_DATA_DIR", ""}, {"HOME", "@/h"}}, ""},
      {{{"XDG_DATA_HOME", "@/x"}, {"HOME", "@/h"}}, "@/x/quillmarsh"},
      {{{"XDG_DATA_HOME", "x"}, {"HOME", "@/h"}}, "@/h/.local/share/quillmarsh"},
      {{{"HOME", "@/h"}, {"USERPROFILE", "@/u"}, {"QUILLMARSH_LEAFSMITH_HOME", "@/l"}}, "@/l/.local/share/quillmarsh"},
      {{{"HOME", ""}, {"USERPROFILE", "@/u"}}, ".local/share/quillmarsh"},
      {{{"USERPROFILE", "@/u"}}, "@/u/.local/share/quillmarsh"},
      {{}, "./.local/share/quillmarsh"},
  };
  auto expand = [&](std::string s) {
    if (s.starts_with("@")) s.replace(0, 1, root.string());
    return s;
  };
  for (const Row& row : rows) {
    env.clear();
    for (const auto& [k, v] : row.env) env[k] = expand(v);
    EXPECT_EQ(Updater::create(getenv()).data_dir, expand(row.data_dir));
    EXPECT_EQ(Updater::create(getenv()).discover(getenv()).data_dir, expand(row.data_dir));
  }

  file("d/state.json", R"({"version":"1.4.0"})");
  env = {{"QUILLMARSH_DATA_DIR", at("d")}};
  // An unset, blank, empty or badly encoded value falls back to the 1.4.0 of state.json. A usable
  // one is kept byte for byte: the blanks around 1.5.0 stay.
  const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> running = {
      {std::nullopt, "1.4.0"},      {"  \t ", "1.4.0"},        {"", "1.4.0"},
      {"bad \xff", "1.4.0"},        {" 1.5.0 ", " 1.5.0 "},    {"1.5.0", "1.5.0"},
  };
  for (const auto& [value, expected] : running) {
    if (value) env["QUILLMARSH_RUNNING_VERSION"] = *value;
    else env.erase("QUILLMARSH_RUNNING_VERSION");
    const Updater u = Updater::create(getenv());
    EXPECT_EQ(u.running_version, expected) << value.value_or("(unset)");
    // create settles only the folder and the version; the phase and auto_check are left for
    // discover.
    EXPECT_EQ(u.phase, UpdatePhase::idle());
    EXPECT_FALSE(u.auto_check);
  }
}

TEST_F(Install, StateFileVersion) {
  // Only a complete, valid UTF-8 document counts, with an object at the top and a non-empty string
  // as version. The last of two version members wins, and a bad byte in an unrelated member, as in
  // note, still loses the whole file.
  const std::vector<std::pair<std::string, std::optional<std::string>>> rows = {
      {R"({"version":"2.1.0"})", "2.1.0"},
      {R"({"version":"a","version":"b","other":1})", "b"},
      {R"({"version":""})", std::nullopt},
      {R"({"version":7})", std::nullopt},
      {R"({"version":null})", std::nullopt},
      {R"(["version","2.1.0"])", std::nullopt},
      {R"("2.1.0")", std::nullopt},
      {R"({"version":"2.1.0")", std::nullopt},
      {"{\"version\":\"2.1\xff\"}", std::nullopt},
      {"{\"note\":\"\xff\",\"version\":\"2\"}", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : rows) {
    file("state.json", text);
    EXPECT_EQ(read_state_version(root.string()), expected) << text;
  }
  // Over 1 MiB: not read at all (a sparse 100 MB file costs nothing here).
  file("state.json", std::string(R"({"version":"9","pad":")") + std::string(2 << 20, 'x') + "\"}");
  // The pad is 2 x 1,048,576 bytes in a document that would otherwise give version 9, so the size
  // alone explains the empty result.
  EXPECT_EQ(read_state_version(root.string()), std::nullopt);
  fs::resize_file(root / "state.json", 100u << 20);
  EXPECT_EQ(read_state_version(root.string()), std::nullopt);
  fs::remove(root / "state.json");
  EXPECT_EQ(read_state_version(root.string()), std::nullopt);
  // The file was removed above, so the name is free for a folder, which must read as no version.
  folder("state.json");
  EXPECT_EQ(read_state_version(root.string()), std::nullopt);
}

// A version waits only if it is a plain folder name, differs from the running version, and has a
// regular file .qm-installed in its folder under versions. Otherwise discover leaves the phase
// idle.
TEST_F(Install, WaitingVersion) {
  struct Row {
    const char* name;
    std::string state;                 // state.json's text
    std::optional<std::string> running;
    std::vector<std::string> markers;  // files made under the data folder
    std::vector<std::string> folders;
    UpdatePhase phase;
  };
  // In the row without a running version, create takes 2.0 from state.json as the running one, so
  // the two are equal and nothing waits. From the parent row on, the marker lies where a plain
  // path join would find it: ../x leads from versions to x, .. to the data folder itself, and a
  // name cut at its nul byte to versions/a. Idle there shows that the name itself was refused.
  const std::vector<Row> rows = {
      {"ready", R"({"version":"2.0"})", "1.0", {"versions/2.0/.qm-installed"}, {}, UpdatePhase::ready("2.0")},
      {"no running version", R"({"version":"2.0"})", std::nullopt, {"versions/2.0/.qm-installed"}, {},
       UpdatePhase::idle()},
      {"same as running", R"({"version":"2.0"})", "2.0", {"versions/2.0/.qm-installed"}, {}, UpdatePhase::idle()},
      {"blanks differ", R"({"version":"2.0"})", " 2.0", {"versions/2.0/.qm-installed"}, {}, UpdatePhase::ready("2.0")},
      {"marker missing", R"({"version":"2.0"})", "1.0", {"versions/2.0/other"}, {}, UpdatePhase::idle()},
      {"marker a folder", R"({"version":"2.0"})", "1.0", {}, {"versions/2.0/.qm-installed"}, UpdatePhase::idle()},
      {"no state", "", "1.0", {"versions/2.0/.qm-installed"}, {}, UpdatePhase::idle()},
      {"parent", R"({"version":"../x"})", "1.0", {"x/.qm-installed", "versions/x/.qm-installed"}, {},
       UpdatePhase::idle()},
      {"dot dot", R"({"version":".."})", "1.0", {".qm-installed"}, {}, UpdatePhase::idle()},
      {"dot", R"({"version":"."})", "1.0", {"versions/.qm-installed"}, {}, UpdatePhase::idle()},
      {"slash", R"({"version":"a/b"})", "1.0", {"versions/a/b/.qm-installed"}, {}, UpdatePhase::idle()},
      {"backslash", R"({"version":"a\\b"})", "1.0", {"versions/a\\b/.qm-installed"}, {}, UpdatePhase::idle()},
      {"nul", R"({"version":"a\u0000b"})", "1.0", {"versions/a/.qm-installed"}, {}, UpdatePhase::idle()},
  };
  for (const Row& row : rows) {
    // Started afresh, since a marker left by an earlier row could make this one Ready.
    fs::remove_all(root / "data");
    folder("data");
    if (!row.state.empty()) file("data/state.json", row.state);
    for (const auto& m : row.markers) file("data/" + m);
    for (const auto& f : row.folders) folder("data/" + f);
    env = {{"QUILLMARSH_DATA_DIR", at("data")}};
    if (row.running) env["QUILLMARSH_RUNNING_VERSION"] = *row.running;
    const Updater created = Updater::create(getenv());
    EXPECT_EQ(created.phase, UpdatePhase::idle()) << row.name;
    const Updater u = created.discover(getenv());
    EXPECT_EQ(u.phase, row.phase) << row.name;
    EXPECT_EQ(u.staged(), row.phase.kind == PhaseKind::Ready) << row.name;
  }
}

// A regular launcher.json in the data folder or the launcher home, or a distribution.json under
// .config in the home folder, makes the installation managed, and discover then turns auto_check
// on as well.
TEST_F(Install, ManagedInstallation) {
  struct Row {
    const char* name;
    std::vector<std::string> files;
    std::vector<std::string> folders;
    bool launcher_home, home;
    bool managed;
  };
  // The three flags are launcher_home, home and managed. The row with the launcher home unset and
  // the one without home do make the file but leave out the variable that leads to it, so it must
  // not count.
  const std::vector<Row> rows = {
      {"none", {}, {}, true, true, false},
      {"launcher.json here", {"data/launcher.json"}, {}, false, false, true},
      {"launcher.json a folder", {}, {"data/launcher.json"}, true, true, false},
      {"launcher home", {"lh/launcher.json"}, {}, true, false, true},
      {"launcher home unset", {"lh/launcher.json"}, {}, false, true, false},
      {"distribution", {"home/.config/quillmarsh/distribution.json"}, {}, true, true, true},
      {"distribution without home", {"home/.config/quillmarsh/distribution.json"}, {}, true, false, false},
  };
  for (const Row& row : rows) {
    for (const char* d : {"data", "lh", "home"}) fs::remove_all(root / d), folder(d);
    for (const auto& f : row.files) file(f);
    for (const auto& f : row.folders) folder(f);
    env = {{"QUILLMARSH_DATA_DIR", at("data")}};
    if (row.launcher_home) env["QUILLMARSH_LAUNCHER_HOME"] = at("lh");
    if (row.home) env["HOME"] = at("home");
    const Updater u = Updater::create(getenv()).discover(getenv());
    EXPECT_EQ(u.auto_check, row.managed) << row.name;
    EXPECT_EQ(u.managed(), row.managed) << row.name;
  }
}

// The variables stay set throughout, so a QUILLMARSH_BUN naming a missing file is shown to fall
// through to the next place instead of failing. Scripts have an order of their own: launcher.ts in
// the data folder comes before even QUILLMARSH_LAUNCHER_SCRIPT.
TEST_F(Install, LauncherCommandCandidates) {
  // Every candidate place holds a bun and a script; each row removes the
  // better ones, so the next one in order is chosen.
  const std::vector<std::string> bun_places = {"explicit/bun", "lh/bun", "home/.bun/bin/bun",
                                               "home/.local/lib/quillmarsh/bun", "path2/bun"};
  const std::vector<std::string> script_places = {"data/launcher.ts", "explicit/launcher.ts", "lh/launcher.ts",
                                                  "home/.local/lib/quillmarsh/launcher.ts"};
  for (const auto& p : bun_places) file(p, "bun");
  for (const auto& p : script_places) file(p, "script");
  folder("path1");
  env = {{"QUILLMARSH_BUN", at("explicit/bun")},
         {"QUILLMARSH_LAUNCHER_SCRIPT", at("explicit/launcher.ts")},
         {"QUILLMARSH_LAUNCHER_HOME", at("lh")},
         {"HOME", at("home")},
         {"PATH", at("path1") + ":" + at("path2")}};
  for (std::size_t i = 0; i < bun_places.size(); ++i) {
    auto c = launcher_command(at("data"), std::nullopt, "--check", getenv());
    ASSERT_TRUE(c) << c.error();
    EXPECT_EQ(c->program, at(bun_places[i]));
    fs::remove(root / bun_places[i]);
  }
  EXPECT_EQ(launcher_command(at("data"), std::nullopt, "--check", getenv()),
            std::unexpected(std::string("Bun runtime not found for update check.")));
  // One bun comes back, so that in the next loop only the script varies.
  file("path2/bun");
  for (std::size_t i = 0; i < script_places.size(); ++i) {
    auto c = launcher_command(at("data"), std::nullopt, "--stage", getenv());
    ASSERT_TRUE(c) << c.error();
    EXPECT_EQ(c->args, (std::vector<std::string>{at(script_places[i]), "--stage"}));
    fs::remove(root / script_places[i]);
  }
  EXPECT_EQ(launcher_command(at("data"), std::nullopt, "--stage", getenv()),
            std::unexpected(std::string("Launcher script not found for update check.")));
  // Both missing: the Bun text alone.
  fs::remove(root / "path2/bun");
  EXPECT_EQ(launcher_command(at("data"), std::nullopt, "--stage", getenv()),
            std::unexpected(std::string("Bun runtime not found for update check.")));
}

TEST_F(Install, LauncherCommandNeverRunsFromTheWorkingFolder) {
  // A cloned project holding a bun and a launcher.ts, as the current folder.
  file("project/bun");
  file("project/launcher.ts");
  file("project/.bun/bin/bun");
  file("project/.local/lib/quillmarsh/bun");
  file("good/bun");
  file("data/launcher.ts");
  // The current folder belongs to the whole process, so it is noted here and put back after the
  // rows.
  const fs::path old = fs::current_path();
  fs::current_path(root / "project");
  struct Row {
    std::map<std::string, std::string> env;
    std::string data_dir;
    std::expected<std::string, std::string> program;
  };
  const std::string no_bun = "Bun runtime not found for update check.";
  // An empty PATH entry traditionally means the current folder, and a home of . or nothing turns
  // the home candidates into relative paths. The project folder holds a bun where these lead, so
  // the error shows that they were passed over. With two colons before good, the search skips the
  // empty entries and goes on.
  const std::vector<Row> rows = {
      {{{"PATH", ""}}, at("data"), std::unexpected(no_bun)},
      {{{"PATH", ".:bin::"}}, at("data"), std::unexpected(no_bun)},
      {{{"HOME", "."}, {"PATH", ""}}, at("data"), std::unexpected(no_bun)},
      {{{"HOME", ""}, {"PATH", ""}}, at("data"), std::unexpected(no_bun)},
      {{{"PATH", "::" + at("good")}}, at("data"), at("good/bun")},
      // Set on purpose: taken as given.
      {{{"QUILLMARSH_BUN", "bun"}}, at("data"), "bun"},
      // A relative data folder is no script candidate.
      {{{"PATH", at("good")}}, "", std::unexpected(std::string("Launcher script not found for update check."))},
  };
  for (const Row& row : rows) {
    env = row.env;
    auto c = launcher_command(row.data_dir, std::nullopt, "--check", getenv());
    if (row.program) {
      ASSERT_TRUE(c) << c.error();
      EXPECT_EQ(c->program, *row.program);
    } else {
      EXPECT_EQ(c, std::unexpected(row.program.error()));
    }
  }
  fs::current_path(old);
}

// A folder, a link to nothing and a FIFO all bear the name bun ahead of the real one in d; each
// must be passed over without ending the search.
TEST_F(Install, LauncherCommandSkipsWhatIsNotARegularFile) {
  folder("a/bun");
  fs::create_directories(root / "b");
  fs::create_symlink(root / "nowhere", root / "b/bun");
  fs::create_directories(root / "c");
  ASSERT_EQ(::mkfifo((root / "c/bun").c_str(), 0700), 0);
  file("d/bun");
  file("e/bun");
  fs::create_symlink(root / "e/bun", root / "f");
  file("data/launcher.ts");
  // 100,000 entries, files among them, an open quote: the good one is found.
  std::string path;
  // Every third entry is a file, so looking for bun below it fails in another way than below a
  // missing folder.
  for (int i = 0; i < 100000; ++i) path += (i % 3 == 0 ? at("data/launcher.ts") : "/nonexistent/" + std::to_string(i)) + ":";
  // The quote is plain text in its entry: it does not hide the colons after it, and the bun in e
  // is not found through it, so the one in d comes first.
  path += "\"" + at("e") + ":" + at("a") + ":" + at("b") + ":" + at("c") + ":" + at("d");
  env = {{"PATH", path}};
  auto c = launcher_command(at("data"), std::nullopt, "--check", getenv());
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->program, at("d/bun"));
  env = {{"QUILLMARSH_BUN", at("f")}};
  c = launcher_command(at("data"), std::nullopt, "--check", getenv());
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->program, at("f"));  // a link to a file counts, as given
}

// The home folder is handed on under both names: HOME /h with USERPROFILE /u gives /h twice, and
// QUILLMARSH_LEAFSMITH_HOME replaces both. Without a home or a running version those entries are
// left out, not set to nothing. The lists are compared in order.
TEST_F(Install, LauncherCommandEnvironmentAndStreams) {
  file("bin/bun");
  file("data/launcher.ts");
  using Env = std::vector<std::pair<std::string, std::string>>;
  struct Row {
    std::map<std::string, std::string> env;
    std::optional<std::string> running;
    Env expected;
  };
  const std::string data = at("data");
  const std::vector<Row> rows = {
      {{}, std::nullopt, {{"QUILLMARSH_DATA_DIR", data}, {"QUILLMARSH_GUI", "0"}}},
      {{{"HOME", "/h"}, {"USERPROFILE", "/u"}},
       "1.0",
       {{"QUILLMARSH_DATA_DIR", data}, {"QUILLMARSH_GUI", "0"}, {"HOME", "/h"}, {"USERPROFILE", "/h"},
        {"QUILLMARSH_RUNNING_VERSION", "1.0"}}},
      {{{"HOME", "/h"}, {"QUILLMARSH_LEAFSMITH_HOME", "/leaf"}},
       " 2 ",
       {{"QUILLMARSH_DATA_DIR", data}, {"QUILLMARSH_GUI", "0"}, {"HOME", "/leaf"}, {"USERPROFILE", "/leaf"},
        {"QUILLMARSH_RUNNING_VERSION", " 2 "}}},
  };
  for (const Row& row : rows) {
    env = row.env;
    env["PATH"] = at("bin");
    auto c = launcher_command(data, row.running, "--check", getenv());
    ASSERT_TRUE(c) << c.error();
    EXPECT_EQ(c->env_set, row.expected);
    EXPECT_TRUE(c->env_unset.empty());
    EXPECT_EQ(c->working_dir, "");
    EXPECT_EQ(c->stdin_stream.kind, platform::StdStream::Kind::Null);
    EXPECT_EQ(c->stdout_stream.kind, platform::StdStream::Kind::Pipe);
    EXPECT_EQ(c->stderr_stream.kind, platform::StdStream::Kind::Pipe);
  }
}

TEST_F(Install, ProbePrintsOneDocument) {
  file("data/state.json", R"({"version":"2.0"})");
  file("data/versions/2.0/.qm-installed");
  file("data/launcher.json");
  file("bin/bun");
  file("data/launcher.ts");
  env = {{"QUILLMARSH_DATA_DIR", at("data")}, {"QUILLMARSH_RUNNING_VERSION", "1.0"}, {"PATH", at("bin")}};
  std::ostringstream out, err;
  EXPECT_EQ(run_update_probe({"--stage"}, out, err, getenv()), 0);
  const std::string data = at("data");
  // Compared as one string, which fixes the order of the keys, the lack of blanks and the closing
  // newline.
  EXPECT_EQ(out.str(), "{\"data_dir\":\"" + data +
                           "\",\"running_version\":\"1.0\",\"phase\":{\"kind\":\"Ready\",\"version\":\"2.0\"},"
                           "\"auto_check\":true,\"command\":{\"program\":\"" +
                           at("bin/bun") + "\",\"args\":[\"" + data +
                           "/launcher.ts\",\"--stage\"],\"env\":{\"QUILLMARSH_DATA_DIR\":\"" + data +
                           "\",\"QUILLMARSH_GUI\":\"0\",\"QUILLMARSH_RUNNING_VERSION\":\"1.0\"}}}\n");
  EXPECT_EQ(err.str(), "");

  // Without PATH no bun is left. The probe still returns 0, and command_error takes the place of
  // command.
  env.erase("PATH");
  std::ostringstream out2;
  EXPECT_EQ(run_update_probe({}, out2, err, getenv()), 0);
  auto doc = k7_json::parse_json(out2.str());
  ASSERT_TRUE(doc) << out2.str();
  EXPECT_EQ(doc->get("command_error").as_string(), "Bun runtime not found for update check.");
  EXPECT_FALSE(doc->contains("command"));

  // Two flags at once, a misspelt flag and a stray word are all usage errors: status 2 and a
  // message on the error stream, with nothing on the output stream that could be taken for a
  // document.
  for (const std::vector<std::string>& bad : {std::vector<std::string>{"--check", "--stage"}, {"--chek"}, {"x"}}) {
    std::ostringstream o, e;
    EXPECT_EQ(run_update_probe(bad, o, e, getenv()), 2);
    EXPECT_EQ(o.str(), "");
    EXPECT_TRUE(e.str().starts_with("k7-update-probe: ")) << e.str();
  }
  std::ostringstream help, none;
  EXPECT_EQ(run_update_probe({"--help"}, help, none, getenv()), 0);
  EXPECT_TRUE(help.str().starts_with("usage: k7-update-probe")) << help.str();
}

}  // namespace
}  // namespace k7_updates
