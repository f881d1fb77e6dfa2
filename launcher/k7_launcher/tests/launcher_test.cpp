// The launcher: the command-line table in process (recording box, real
// child), child runs of the real program beside the fake Bun, and its
// failures with their texts, log lines and exit codes.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client/k7_json/json.hpp"
#include "launcher/k7_launcher/launcher.hpp"
#include "platform/process.hpp"
#include "testing/scratch_dir.hpp"

namespace k7_launcher {
namespace {

namespace fs = std::filesystem;

// Spelled out again because the launcher's own constant sits in an unnamed namespace; the two must
// match word for word.
constexpr std::string_view kMissingText = "bundled Bun or launcher.ts missing: reinstall Quillmarsh";

// Two lowercase digits per byte, high half first, so "a" (0x61) gives "61". Arguments are compared
// in this form because a JSON string cannot carry bytes such as 0xff unchanged.
std::string hex(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) {
    // The casts below matter where char is signed: 0xff would otherwise be negative and index
    // before the table.
    static constexpr char kDigits[] = "0123456789abcdef";
    out += kDigits[static_cast<unsigned char>(c) >> 4];
    out += kDigits[static_cast<unsigned char>(c) & 15];
  }
  return out;
}

// A temporary install: the launcher and the fake Bun copied side by side,
// a scenario as launcher.ts, XDG_DATA_HOME a folder of its own.
class LauncherInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    // Symbolic links in the temporary path are resolved first, because the tests compare these
    // paths with the working directory and executable path that a real process reports, which are
    // already resolved.
    root = fs::canonical(scratch.path());
    lay_out();
  }

  // A fresh install; no data folder, no fake log.
  void lay_out() {
    // A test may call lay_out again for each row of a table, and copy_file refuses an existing
    // target, so leftovers go first. The xdg folder is not made again: creating the data folder is
    // the launcher's job.
    for (const char* name : {"install", "xdg", "fake.jsonl"}) fs::remove_all(root / name);
    fs::create_directories(root / "install");
    install = root / "install";
    xdg = root / "xdg";
    data = xdg / "quillmarsh";
    fake_log = root / "fake.jsonl";
    // A copy and not a link: the launcher looks for bun and launcher.ts beside its own resolved
    // path, which for a link would be the build folder.
    fs::copy_file(K7_LAUNCHER_PROGRAM, install / "quillmarsh_launcher");
    fs::copy_file(K7_FAKE_BUN_PROGRAM, install / "bun");
    scenario("{}");
  }
  // launcher.ts: `fields` (JSON members) plus the fake's log.
  void scenario(std::string_view fields) {
    std::string text = "{\"log\":";
    k7_json::write_json_string(text, fake_log.string());
    // The opening brace of `fields` is dropped and its closing one ends the object: {"exit":3}
    // becomes {"log":"...","exit":3}. A plain {} has no members to join, so only the brace is
    // added.
    if (fields.size() > 2) text += "," + std::string(fields.substr(1));
    else text += "}";
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before a launcher starts.
    std::ofstream(install / "launcher.ts", std::ios::trunc) << text;
  }

  // One parsed value per run, oldest first; the log grows until the next lay_out. A log that was
  // never written yields an empty list, which is how tests show that the script did not run.
  std::vector<k7_json::JsonValue> fake_runs() const {
    std::vector<k7_json::JsonValue> runs;
    std::ifstream in(fake_log);
    for (std::string line; std::getline(in, line);) {
      auto v = k7_json::parse_json(line);
      EXPECT_TRUE(v) << line;
      if (v) runs.push_back(*v);
    }
    return runs;
  }

  struct Ran {
    // Stays -1 when the launcher could not be started.
    int code = -1;
    std::string err;
  };
  // The real program, without a display, its standard input an open pipe.
  Ran run(const std::vector<std::string>& args, std::vector<std::pair<std::string, std::string>> env = {},
          std::vector<std::string> unset = {}) {
    platform::ProcessSpec launch;
    launch.program = (install / "quillmarsh_launcher").string();
    launch.args = args;
    launch.env_set = std::move(env);
    launch.env_set.emplace_back("XDG_DATA_HOME", xdg.string());
    launch.env_unset = std::move(unset);
    // Without a display the message box falls back to standard error, so its text lands in
    // Ran::err and no box waits for a click. The two QUILLMARSH variables are removed so that the
    // surroundings of the test run cannot leak in; a value passed through `env` still has to reach
    // the launcher.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QUILLMARSH_GUI", "QUILLMARSH_LAUNCHER"})
      launch.env_unset.emplace_back(name);
    launch.stdin_stream = platform::StdStream::pipe();
    launch.stdout_stream = platform::StdStream::null();
    launch.stderr_stream = platform::StdStream::pipe();
    auto child = platform::spawn(launch);
    EXPECT_TRUE(child);
    if (!child) return {};
    Ran ran;
    // Standard error is drained while the loop below polls, since a launcher blocked on a full
    // pipe would never end. The thread writes to ran.err, so that must not be read before the
    // join.
    std::thread reader([&] {
      while (auto line = child->read_error_line()) ran.err += *line + "\n";
    });
    // A child that reads the launcher's standard input would never end:
    // give up after a while instead of hanging.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::optional<int> code;
    while (!code && std::chrono::steady_clock::now() < until) {
      // Two layers: an empty outer result is a failed poll and leaves the loop, an empty inner one
      // is a launcher still running.
      auto polled = child->try_wait();
      if (!polled) break;
      code = *polled;
      if (!code) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (!code) {
      ADD_FAILURE() << "the launcher did not end";
      // The kill also closes the launcher's end of the error pipe, which lets the reader thread
      // finish; the wait then collects the process.
      child->kill();
      code = child->wait().value_or(-1);
    }
    // Held open until the launcher has ended. Closing it earlier would give a child that wrongly
    // inherits this input its end of file, and the mistake would go unnoticed.
    child->close_stdin();
    reader.join();
    ran.code = *code;
    return ran;
  }

  // The host of an in-process run: this install's paths, a given
  // environment, a recording box and the real spawner.
  LauncherHost host() {
    LauncherHost h;
    // Looks in `env` at each call, so a test may change the environment after making the host. A
    // name not in the map is unset and never falls through to the real environment; the pointer
    // returned lasts until that entry changes.
    h.getenv = [this](const char* name) -> const char* {
      auto it = env.find(name);
      return it == env.end() ? nullptr : it->second.c_str();
    };
    // The test binary's own path would send launcher_run looking for bun in the build folder.
    h.executable_path = [this]() -> std::expected<std::string, std::error_code> {
      return (install / "quillmarsh_launcher").string();
    };
    h.message_box = [this](NoticeLevel level, const std::string& text) {
      boxes.push_back(Notice{level, text});
      // Read inside the callback, because once launcher_main has returned the order of log line
      // and box can no longer be told.
      log_at_box.push_back(k7_testing::read_bytes(data / "last-run.log"));
    };
    return h;
  }

  k7_testing::ScratchDir scratch{"k7-launcher"};
  fs::path root, install, xdg, data, fake_log;
  // Seen only by in-process runs through host(); run() takes the environment of a real child as
  // its argument.
  std::map<std::string, std::string> env;
  std::vector<Notice> boxes;
  std::vector<std::string> log_at_box;  // the log's content when each box showed
};

TEST_F(LauncherInstall, CommandLineTableInProcess) {
  // Exit code 5 tells a script run apart from a shown notice (0) and from a failure of the
  // launcher itself (1).
  scenario(R"({"exit":5,"lines":[{"stdout":"ran"}]})");
  env = {{"XDG_DATA_HOME", xdg.string()}};
  struct Row {
    std::vector<std::string> args;
    std::optional<Notice> box;  // none: the script runs
  };
  // The words must match exactly, in case, blanks and number of arguments; everything else goes to
  // the script. The literal "a\xff" "b" is split because b is a hex digit and would be read as
  // part of the escape.
  const std::vector<Row> rows = {
      {{"--notice", "info", "hello"}, Notice{NoticeLevel::Info, "hello"}},
      {{"--notice", "error", "it broke"}, Notice{NoticeLevel::Error, "it broke"}},
      {{"--notice", "error", "a\xff" "b"}, Notice{NoticeLevel::Error, "a\xEF\xBF\xBD" "b"}},
      {{"--notice", "info", ""}, Notice{NoticeLevel::Info, ""}},
      {{"--notice", "INFO", "hello"}, std::nullopt},
      {{"--notice", "warning", "hello"}, std::nullopt},
      {{"--notice", "info ", "hello"}, std::nullopt},
      {{"--notice", "info", "hello", "more"}, std::nullopt},
      {{"--notice", "info"}, std::nullopt},
      {{"--notice", "inf\xff", "hello"}, std::nullopt},
      {{"notice", "info", "hello"}, std::nullopt},
      {{}, std::nullopt},
  };
  // Script runs expected so far. It rises only on rows without a box, so a notice that also
  // started the script fails at once.
  std::size_t runs = 0;
  for (const Row& row : rows) {
    boxes.clear();
    const std::string log_before = k7_testing::read_bytes(data / "last-run.log");
    const int code = launcher_main(row.args, host());
    if (row.box) {
      EXPECT_EQ(code, 0);
      EXPECT_EQ(boxes, std::vector<Notice>{*row.box});
      EXPECT_EQ(k7_testing::read_bytes(data / "last-run.log"), log_before);  // nothing logged
    } else {
      ++runs;
      EXPECT_EQ(code, 5) << row.args.size();
      EXPECT_TRUE(boxes.empty());
      // Each run appends, so the expected content is whatever earlier rows left plus this run's
      // line.
      EXPECT_EQ(k7_testing::read_bytes(data / "last-run.log"), log_before + "ran\n");
    }
    ASSERT_EQ(fake_runs().size(), runs) << "row with " << row.args.size() << " arguments";
  }
  // Each run got exactly its arguments after the script.
  const auto last = fake_runs();
  // The last row has no arguments, leaving only the script. The second run is the "warning" row:
  // three arguments plus the script make 4.
  ASSERT_EQ(last.back().get("argv").size(), 1u);
  EXPECT_EQ(last[1].get("argv").size(), 4u);
}

TEST_F(LauncherInstall, ArgumentsStreamsFolderAndDescriptorsReachTheChild) {
  scenario(R"({"read_stdin":true})");
  // About 1 MB of arguments (one argument may hold at most 128 KiB here),
  // with blanks, empty ones, invalid UTF-8 and control bytes.
  std::vector<std::string> args = {"a b", "", "\xff\xfe", "--update-only", "tab\there\x01\x7f", "\"quoted\" \\"};
  // Each long argument repeats its own letter, a to h, so a swapped or shortened one shows up in
  // the comparison.
  for (int i = 0; i < 8; ++i) args.push_back(std::string(120000, static_cast<char>('a' + i)));
  const Ran ran = run(args);
  EXPECT_EQ(ran.code, 0) << ran.err;
  const auto runs = fake_runs();
  ASSERT_EQ(runs.size(), 1u);
  const k7_json::JsonRef r = runs[0];
  // Entry 0 is the script's path, so argument i is found at i + 1.
  ASSERT_EQ(r.get("argv_hex").size(), args.size() + 1);
  EXPECT_EQ(r.get("argv_hex").at(0).as_string(), hex((install / "launcher.ts").string()));
  for (std::size_t i = 0; i < args.size(); ++i) EXPECT_EQ(r.get("argv_hex").at(i + 1).as_string(), hex(args[i])) << i;
  EXPECT_EQ(r.get("cwd").as_string(), install.string());
  EXPECT_EQ(r.get("stdin_bytes").as_unsigned(), 0u);  // the null device, not the launcher's open pipe
  // The launcher opens the log and its duplicate close-on-exec; a further number here would mean
  // that a descriptor leaked into the child.
  EXPECT_EQ(k7_json::to_json_text(r.get("fds")), "[0,1,2]");
  EXPECT_EQ(r.get("env").get("QUILLMARSH_LAUNCHER").as_string(), (install / "quillmarsh_launcher").string());
}

TEST_F(LauncherInstall, GuiVariableFollowsTheUpdateOnlyFlag) {
  struct Row {
    std::vector<std::string> args;
    std::optional<std::string> inherited;
    std::optional<std::string> seen;
  };
  // Without the flag an inherited 7 is overwritten with 1; with it the variable is left alone,
  // whether set or not. The flag counts at any position, but only when spelled exactly.
  const std::vector<Row> rows = {
      {{}, std::nullopt, "1"},
      {{"x"}, "7", "1"},
      {{"a", "--update-only"}, std::nullopt, std::nullopt},
      {{"--update-only"}, "7", "7"},
      {{"--update-only=x"}, std::nullopt, "1"},
      {{"--UPDATE-ONLY"}, std::nullopt, "1"},
      {{"--update-only "}, std::nullopt, "1"},
  };
  for (const Row& row : rows) {
    std::vector<std::pair<std::string, std::string>> extra;
    if (row.inherited) extra.emplace_back("QUILLMARSH_GUI", *row.inherited);
    EXPECT_EQ(run(row.args, extra).code, 0);
  }
  const auto runs = fake_runs();
  // Each run adds one line in order, so entry i belongs to row i; a missing run would shift the
  // pairs, hence the assertion before indexing.
  ASSERT_EQ(runs.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto gui = runs[i].get("env").get("QUILLMARSH_GUI");
    if (rows[i].seen) {
      EXPECT_EQ(gui.as_string(), *rows[i].seen) << i;
    } else {
      EXPECT_TRUE(gui.is_null()) << i;
    }
  }
}

TEST_F(LauncherInstall, ExitCodesInterleavingAndAppendedRuns) {
  // The last ending is a child killed by signal 9, reported as 128 + 9 = 137.
  const std::vector<std::pair<std::string, int>> endings = {
      {R"({"exit":0})", 0}, {R"({"exit":3})", 3}, {R"({"exit":255})", 255}, {R"({"signal":9})", 137}};
  for (const auto& [fields, code] : endings) {
    scenario(fields);
    const Ran ran = run({});
    EXPECT_EQ(ran.code, code) << fields;
    EXPECT_EQ(ran.err, "") << fields;  // a child's failure is no launcher failure
  }
  // Four runs, three of them ending in failure, and the log is still empty: a child's exit code
  // alone adds no launcher line.
  EXPECT_EQ(k7_testing::read_bytes(data / "last-run.log"), "");

  // Both streams are duplicates of one descriptor opened for appending, so lines land in the order
  // they were written. The second run shows that the log is not truncated at the start.
  scenario(R"({"lines":[{"stdout":"out 1"},{"stderr":"err 1"},{"stdout":"out 2"},{"stderr":"err 2"}],"exit":3})");
  EXPECT_EQ(run({}).code, 3);
  EXPECT_EQ(run({}).code, 3);
  const std::string once = "out 1\nerr 1\nout 2\nerr 2\n";
  EXPECT_EQ(k7_testing::read_bytes(data / "last-run.log"), once + once);
}

TEST_F(LauncherInstall, LargeOutputReachesTheLogWhole) {
  // 100 * 1048576 = 104857600, the number in the scenario; the two must be changed together.
  const std::uint64_t bytes = 100ull << 20;
  scenario(R"({"stdout_bytes":104857600})");
  EXPECT_EQ(run({}).code, 0);
  EXPECT_EQ(fs::file_size(data / "last-run.log"), bytes);
}

TEST_F(LauncherInstall, FailuresLogTheirLineThenTellTheUser) {
  const std::string missing_line = "Quillmarsh launcher: " + std::string(kMissingText) + "\n";
  struct Row {
    const char* name;
    std::function<void()> arrange;
    std::string text;
    // False where the obstacle is the log's own path: log_failure then gives up silently, and the
    // box text and exit code are all that remain.
    bool logged;
  };
  // The missing-file rows cover paths that exist but are not regular files. The last two rows get
  // past that check and fail on the data folder and on opening the log, so they carry the system's
  // text.
  const std::vector<Row> rows = {
      {"script missing", [&] { fs::remove(install / "launcher.ts"); }, std::string(kMissingText), true},
      {"script a folder",
       [&] {
         fs::remove(install / "launcher.ts");
         fs::create_directory(install / "launcher.ts");
       },
       std::string(kMissingText), true},
      {"both missing",
       [&] {
         fs::remove(install / "launcher.ts");
         fs::remove(install / "bun");
       },
       std::string(kMissingText), true},
      {"bun a dangling link",
       [&] {
         fs::remove(install / "bun");
         // The link itself exists but its target does not, so the check has to follow it.
         fs::create_symlink(root / "nowhere", install / "bun");
       },
       std::string(kMissingText), true},
      {"bun a FIFO",
       [&] {
         fs::remove(install / "bun");
         // A failed assertion leaves only this lambda; the row is still run afterwards.
         ASSERT_EQ(::mkfifo((install / "bun").c_str(), 0700), 0);
       },
       std::string(kMissingText), true},
      {"data folder a file",
       [&] {
         fs::create_directories(xdg);
         std::ofstream(data) << "in the way";
       },
       "Not a directory (os error 20)", false},
      {"log a folder", [&] { fs::create_directories(data / "last-run.log"); }, "Is a directory (os error 21)", false},
  };
  for (const Row& row : rows) {
    // Every row breaks the install in its own way. Starting afresh also empties both logs, so the
    // exact comparisons below concern this row alone.
    lay_out();
    row.arrange();
    const Ran ran = run({"arg"});
    EXPECT_EQ(ran.code, 1) << row.name;
    EXPECT_EQ(ran.err, "Quillmarsh: " + row.text + "\n") << row.name;
    if (row.logged) {
      EXPECT_EQ(k7_testing::read_bytes(data / "last-run.log"), "Quillmarsh launcher: " + row.text + "\n") << row.name;
    }
    EXPECT_TRUE(fake_runs().empty()) << row.name;
  }
}

TEST_F(LauncherInstall, WithoutHomeNothingIsWrittenAnywhere) {
  // Neither HOME nor an absolute XDG_DATA_HOME: the text, and no file.
  platform::ProcessSpec launch;
  launch.program = (install / "quillmarsh_launcher").string();
  launch.env_unset = {"HOME", "XDG_DATA_HOME", "DISPLAY", "WAYLAND_DISPLAY"};
  launch.stdout_stream = platform::StdStream::null();
  launch.stderr_stream = platform::StdStream::pipe();
  // A relative data folder, if it were wrongly accepted, would be created under root and appear in
  // the listing below.
  launch.working_dir = root.string();
  // The empty string stands for leaving the variable unset; the second pass sets a relative path,
  // which must be ignored just the same.
  for (const char* xdg_value : {"", "relative/data"}) {
    if (*xdg_value) launch.env_set = {{"XDG_DATA_HOME", xdg_value}};
    auto child = platform::spawn(launch);
    ASSERT_TRUE(child);
    EXPECT_EQ(child->read_error_line(), "Quillmarsh: HOME is not set");
    EXPECT_EQ(child->wait(), 1);
  }
  std::vector<std::string> left;
  for (const auto& e : fs::recursive_directory_iterator(root)) left.push_back(e.path().lexically_relative(root).string());
  // Directory iteration has no fixed order.
  std::sort(left.begin(), left.end());
  // Just what lay_out created: no data folder, and no fake.jsonl either, so the script never ran.
  EXPECT_EQ(left, (std::vector<std::string>{"install", "install/bun", "install/launcher.ts", "install/quillmarsh_launcher"}));
}

TEST_F(LauncherInstall, LineIsLoggedBeforeTheBoxShows) {
  fs::remove(install / "launcher.ts");
  env = {{"XDG_DATA_HOME", xdg.string()}};
  // Run in process, since only the recording box can see what the log held at the moment it was
  // shown.
  EXPECT_EQ(launcher_main({"--update-only"}, host()), 1);
  ASSERT_EQ(boxes, (std::vector<Notice>{{NoticeLevel::Error, std::string(kMissingText)}}));
  EXPECT_EQ(log_at_box.at(0), "Quillmarsh launcher: " + std::string(kMissingText) + "\n");

  // Without a home the box is all there is.
  env.clear();
  boxes.clear();
  EXPECT_EQ(launcher_main({}, host()), 1);
  EXPECT_EQ(boxes, (std::vector<Notice>{{NoticeLevel::Error, "HOME is not set"}}));
  auto h = host();
  // A bare file name has an empty parent path, which launcher_run refuses.
  h.executable_path = []() -> std::expected<std::string, std::error_code> { return "quillmarsh_launcher"; };
  // launcher_run settles the data folder before it looks at the executable's folder; without HOME
  // this case would end in "HOME is not set".
  env = {{"HOME", root.string()}};
  EXPECT_EQ(launcher_run({}, h), std::unexpected(std::string("missing executable directory")));
  h.executable_path = []() -> std::expected<std::string, std::error_code> {
    return std::unexpected(std::error_code(ENOENT, std::system_category()));
  };
  EXPECT_EQ(launcher_run({}, h), std::unexpected(std::string("No such file or directory (os error 2)")));
  // XDG_DATA_HOME is absent from this environment, so the folder under HOME applies.
  EXPECT_EQ(launcher_data_dir(h), root.string() + "/.local/share/quillmarsh");
}

}  // namespace
}  // namespace k7_launcher
