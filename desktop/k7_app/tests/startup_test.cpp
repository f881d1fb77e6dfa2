// The command line, the password file, the client state path and the
// environment variables, through run_app_main with injected arguments,
// environment, working directory and files.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "desktop/k7_app/startup.hpp"

namespace k7_app {
namespace {

namespace fs = std::filesystem;

// What one run_app_main call left behind. The plan is set only when one of the two roads was
// called, so an empty plan shows that startup stopped earlier; headless means something only when
// the plan is set.
struct Outcome {
  int code = 0;
  std::string out, err;
  std::optional<StartPlan> plan;
  bool headless = false;
};

// Gives each test its own scratch directory holding a valid password file. The same directory is
// injected as the working directory, so relative paths in the arguments resolve inside it and not
// against the directory the test process was started from.
class AppStartup : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run at the same time apart. Process ids get
    // reused, so the directory is cleared first in case an earlier run left one behind.
    dir_ = fs::temp_directory_path() / ("k7-startup-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    write("pw", "secret\n");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Binary mode keeps the CR and LF bytes exactly as given, which the password table depends on.
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // next call reads it. An existing file is replaced.
  void write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // Runs the whole startup with nothing taken from the real process: arguments, variables, working
  // directory and both output streams are injected. The two roads are replaced by recorders, so no
  // window or agent starts.
  Outcome run(std::vector<std::string> args, std::map<std::string, std::string> vars = {}, bool cwd_ok = true) {
    Outcome r;
    std::ostringstream out, err;
    StartupEnv env;
    env.args = std::move(args);
    // The callable owns the map, so the pointers it returns stay valid as long as it does. An
    // unset name gives nullptr, which keeps it distinct from a variable set to an empty string.
    env.getenv = [vars = std::move(vars)](const char* name) -> const char* {
      auto it = vars.find(name);
      return it == vars.end() ? nullptr : it->second.c_str();
    };
    // With cwd_ok false this plays a working directory that cannot be determined.
    env.current_dir = [this, cwd_ok]() -> std::optional<fs::path> {
      if (!cwd_ok) return std::nullopt;
      return dir_;
    };
    env.out = &out;
    env.err = &err;
    // Builds a road that notes which of the two it is, moves the plan into the outcome and reports
    // success. It holds a reference to the local outcome, so it must not be called after run
    // returns.
    auto record = [&r](bool headless) {
      return [&r, headless](StartPlan& plan, const StartupEnv&) -> std::expected<void, StartError> {
        r.headless = headless;
        r.plan = std::move(plan);
        return {};
      };
    };
    env.window_road = record(false);
    env.headless_road = record(true);
    r.code = run_app_main(env);
    r.out = out.str();
    r.err = err.str();
    return r;
  }

  // Tests patch this list by position: index 1 is the endpoint value and index 5 the directory
  // value. Keep the order when adding options.
  std::vector<std::string> valid() const {
    return {"--endpoint", "http://127.0.0.1:4096", "--password-file", path("pw"), "--directory", "/proj"};
  }

  fs::path dir_;
};

// Errors are printed as one quoted line, so a line feed inside the text appears as a backslash and
// an n.
std::string error_line(std::string_view text) { return "Error: " + debug_quoted(text) + "\n"; }

TEST_F(AppStartup, OptionErrorsAreRenderedQuotedWithTheUsage) {
  const std::string u = std::string(kUsageText);
  struct Row {
    std::vector<std::string> args;
    std::string text;
  };
  // The rows also fix which error wins. An unknown option before --help is still an error, and an
  // option name is not taken as the value of the option before it. A missing --agent or
  // --benchmark value is reported even after --help, and without the usage text. A benchmark plan
  // that cannot be opened also beats --help, and a second --agent counts as unknown, not as
  // duplicate.
  const std::vector<Row> rows = {
      {{}, "--endpoint is required.\n" + u},
      {{"--endpoint", "http://127.0.0.1:1"}, "--password-file is required.\n" + u},
      {{"--endpoint", "http://127.0.0.1:1", "--password-file", "p"}, "--directory is required.\n" + u},
      {{"--endpoint", "a", "--endpoint", "b"}, "Duplicate option.\n" + u},
      {{"--directory", "--endpoint", "x"}, "Missing --directory value.\n" + u},
      {{"--directory", ""}, "Missing --directory value.\n" + u},
      {{"--state-file"}, "Missing --state-file value.\n" + u},
      {{"--bogus", "--help"}, "Unknown option.\n" + u},
      {{"stray"}, "Unknown option.\n" + u},
      {{"--Endpoint", "x"}, "Unknown option.\n" + u},
      {{"--agent", "a.json", "--agent", "b.json"}, "Unknown option.\n" + u},
      {{"--help", "--benchmark"}, "Missing --benchmark plan"},
      {{"--agent"}, "Missing --agent script (a JSON file, or - for stdin)"},
      {{"--help", "--agent"}, "Missing --agent script (a JSON file, or - for stdin)"},
      {{"--agent", "-", "--endpoint"}, "Missing --endpoint value.\n" + u},
      {{"--benchmark", "plan.json", "--help"}, "No such file or directory"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    const Outcome r = run(row.args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, error_line(row.text));
    EXPECT_FALSE(r.plan);
  }
}

// Spells out the usage text in full. The other tests build their expectation from kUsageText and
// would follow a change to it unnoticed; this one fails.
TEST_F(AppStartup, NoArgumentsGivesTheExactMissingEndpointLine) {
  const Outcome r = run({});
  EXPECT_EQ(r.err, "Error: \"--endpoint is required.\\nUsage: quillmarsh-k7 --endpoint URL --password-file PATH "
                   "--directory PATH [--state-file PATH] [--benchmark PLAN.json | --agent SCRIPT.json|-]\\n--agent "
                   "drives the same UI headless (no window) from JSON steps; see k7_agent. It uses client state only "
                   "with an explicit --state-file.\\nClient state defaults to client-state.json beside the password "
                   "file; disabled in benchmarks.\\nConnect to an explicitly supplied isolated Engine. No server "
                   "discovery or startup.\"\n");
}

TEST_F(AppStartup, HelpPrintsTheFourLinesAndStops) {
  // Help wins over the arguments around it: the missing password file is not reported, and the
  // unknown option after --help is never complained about. With --agent, the script file need not
  // exist.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"-h"}, {"--endpoint", "x", "--password-file", path("missing"), "--help", "--bogus"},
           {"--agent", "script.json", "-h"}}) {
    const Outcome r = run(args);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, std::string(kUsageText) + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(r.plan);
  }
  // Four lines, no line feed of its own at the end.
  EXPECT_EQ(std::count(kUsageText.begin(), kUsageText.end(), '\n'), 3);
}

TEST_F(AppStartup, ValidArgumentsInAnyOrderReachTheWindowRoad) {
  const Outcome r = run({"--directory", "/proj", "--password-file", path("pw"), "--endpoint", "http://localhost:8443/"});
  // The checks below dereference the plan, so a failed start has to end the test here.
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_TRUE(r.plan);
  EXPECT_FALSE(r.headless);
  EXPECT_EQ(r.plan->engine.endpoint, "http://localhost:8443/");
  EXPECT_EQ(r.plan->engine.password, "secret");
  EXPECT_EQ(r.plan->engine.directory, "/proj");
  EXPECT_EQ(r.plan->state_path, dir_ / "client-state.json");
  EXPECT_FALSE(r.plan->explicit_state_file);
  EXPECT_FALSE(r.plan->benchmark);
}

TEST_F(AppStartup, AgentTakesTheHeadlessRoadWithItsScript) {
  auto args = valid();
  // Offset 2 falls between two option and value pairs; an odd offset would split a pair.
  args.insert(args.begin() + 2, {"--agent", "-"});
  args.insert(args.end(), {"--state-file", path("s.json")});
  const Outcome r = run(args);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(r.headless);
  EXPECT_EQ(r.plan->agent_script, "-");
  EXPECT_TRUE(r.plan->explicit_state_file);
  EXPECT_EQ(r.plan->state_path, dir_ / "s.json");
  // A one-character value is a value, and so is "-h".
  auto h = valid();
  // Directly after --state-file, -h is taken as a relative file name and does not ask for help. It
  // then resolves against the injected working directory.
  h.insert(h.end(), {"--state-file", "-h"});
  const Outcome hr = run(h);
  ASSERT_EQ(hr.code, 0) << hr.err;
  EXPECT_EQ(hr.plan->state_path, dir_ / "-h");
}

TEST_F(AppStartup, EndpointTable) {
  const std::string origin = "Engine endpoint must be an explicit HTTP(S) loopback origin";
  const std::string host =
      "Engine endpoint must have an explicit loopback host and port, without path/query/credentials";
  // An empty text marks an accepted endpoint. A wrong scheme, including one in capitals, gives the
  // first message; anything wrong after it gives the second. Ports 0 and 65536 are refused, while
  // a plus sign, leading zeros and trailing slashes pass.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"http://127.0.0.1:4096", ""},
      {"https://localhost:8443/", ""},
      {"http://[::1]:1///", ""},
      {"http://127.0.0.1:+80", ""},
      {"http://127.0.0.1:00080", ""},
      {"http://127.0.0.1", host},
      {"http://127.0.0.1:0", host},
      {"http://127.0.0.1:65536", host},
      {"http://127.0.0.1:80/path", host},
      {"http://user@127.0.0.1:80", host},
      {"http://", host},
      {"HTTP://127.0.0.1:80", origin},
      {"ftp://127.0.0.1:80", origin},
      {"http:127.0.0.1:80", origin},
  };
  for (const auto& [endpoint, text] : rows) {
    SCOPED_TRACE(endpoint);
    auto args = valid();
    args[1] = endpoint;
    const Outcome r = run(args);
    if (text.empty()) {
      EXPECT_EQ(r.code, 0) << r.err;
    } else {
      EXPECT_EQ(r.code, 1);
      EXPECT_EQ(r.err, error_line(text));
    }
  }
}

TEST_F(AppStartup, PasswordFileTable) {
  const std::string unreadable = "Could not read --password-file as plain UTF-8";
  const std::string nonempty = "Explicit nonempty Engine password required (no control characters)";
  struct Row {
    std::string bytes;
    std::string password;  // expected, or empty with an error
    std::string error;
  };
  // Trailing CR and LF bytes are stripped in any mix, but spaces are kept, so "  pw  \n" yields "
  // pw  ". The bytes c2 85 are valid UTF-8 for a control character and fail as such, while ff is
  // not UTF-8 at all and counts as unreadable. So does the last row, one byte over 1 MiB.
  const std::vector<Row> rows = {
      {"pw\r\n\r\n", "pw", ""},
      {"pw\n\r\r\n", "pw", ""},
      {"  pw  \n", "  pw  ", ""},
      {"pw \t\n", "", nonempty},  // the tab stays, and is a control character
      {"\r\n\r\n", "", nonempty},
      {"p\tw\n", "", nonempty},
      {"p\xc2\x85w", "", nonempty},
      {"p\xffw", "", unreadable},
      {std::string((1u << 20) + 1, 'a'), "", unreadable},
  };
  for (const Row& row : rows) {
    // Only the first bytes go into the trace, or the last row would print a megabyte on failure.
    SCOPED_TRACE(::testing::PrintToString(row.bytes.substr(0, 12)));
    write("pw", row.bytes);
    const Outcome r = run(valid());
    if (row.error.empty()) {
      ASSERT_EQ(r.code, 0) << r.err;
      EXPECT_EQ(r.plan->engine.password, row.password);
    } else {
      EXPECT_EQ(r.code, 1);
      EXPECT_EQ(r.err, error_line(row.error));
    }
  }
  // A missing file gives the same message as undecodable content.
  fs::remove(dir_ / "pw");
  EXPECT_EQ(run(valid()).err, error_line(unreadable));
}

TEST_F(AppStartup, DirectoryMustBeAbsoluteAndPlainUtf8) {
  const std::string text = "Explicit absolute Engine directory required (no control characters)";
  // The literal is split after \x01 because b is a hex digit and would otherwise become part of
  // the escape. The lone byte e9 is not valid UTF-8.
  for (const std::string directory : {"relative/dir", "/a\x01" "b", "/caf\xe9"}) {
    auto args = valid();
    args[5] = directory;
    const Outcome r = run(args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, error_line(text)) << directory;
  }
}

TEST_F(AppStartup, StatePathBesideTheBarePasswordFileName) {
  // The injected working directory holds "pw".
  const std::vector<std::string> args = {"--endpoint", "http://127.0.0.1:9", "--password-file", "pw",
                                         "--directory", "/p"};
  const Outcome r = run(args);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.plan->state_path, dir_ / "client-state.json");
  EXPECT_EQ(r.plan->engine.password, "secret");
  // A bare file name has no directory part, so without a working directory the default state path
  // cannot be formed and the start fails.
  const Outcome lost = run(args, {}, false);
  EXPECT_EQ(lost.err, error_line("Could not resolve client state path"));
}

TEST_F(AppStartup, StateFileMustNotBeThePasswordFile) {
  fs::create_symlink(dir_ / "pw", dir_ / "link");
  const std::string text = "--state-file must not be the password file.";
  // The check must see through spelling: a symlink, a leading dot and names relative to the
  // working directory all lead to the same file.
  for (const std::string& state : {path("pw"), path("link"), std::string("./pw"), std::string("pw"),
                                  (dir_ / "." / "pw").string()}) {
    auto args = valid();
    args.insert(args.end(), {"--state-file", state});
    EXPECT_EQ(run(args).err, error_line(text)) << state;
  }
  // A state file that does not exist yet passes the check.
  auto args = valid();
  args.insert(args.end(), {"--state-file", path("new.json")});
  EXPECT_EQ(run(args).code, 0);
}

TEST_F(AppStartup, WindowOptionsFollowThePlanAndTheEnvironment) {
  StartPlan plan;
  StartupEnv env;
  env.getenv = [](const char* name) -> const char* {
    return std::string_view(name) == "QUILLMARSH_PRESENT_MODE" ? "immediate" : nullptr;
  };
  k7_gui::WindowOptions o = window_options(plan, env);
  EXPECT_EQ(o.title, "Quillmarsh");
  EXPECT_EQ(o.size.x, 1360);
  EXPECT_EQ(o.size.y, 860);
  EXPECT_EQ(o.min_size.x, 420);
  EXPECT_EQ(o.min_size.y, 360);
  EXPECT_EQ(o.swap_interval, 0);
  // The mere presence of a benchmark plan switches to the smaller window; its contents are left at
  // their defaults.
  plan.benchmark.emplace();
  o = window_options(plan, env);
  EXPECT_EQ(o.size.x, 1280);
  EXPECT_EQ(o.size.y, 800);
}

// The last path component is replaced by the state file name. Where there is none, as for an empty
// path or the root, the result starts with "./". Path comparison goes element by element, so
// "./client-state.json" and "client-state.json" are different results here.
TEST(AppStartupTexts, DefaultClientStatePath) {
  EXPECT_EQ(default_client_state_path("/a/b/pw"), fs::path("/a/b/client-state.json"));
  EXPECT_EQ(default_client_state_path("pw"), fs::path("client-state.json"));
  EXPECT_EQ(default_client_state_path(""), fs::path("./client-state.json"));
  EXPECT_EQ(default_client_state_path("/"), fs::path("./client-state.json"));
  EXPECT_EQ(default_client_state_path("../pw"), fs::path("../client-state.json"));
}

TEST(AppStartupTexts, DebugQuotedEscapes) {
  EXPECT_EQ(debug_quoted("a\nb\"c\\d\te\rf"), R"("a\nb\"c\\d\te\rf")");
  // The explicit length of 3 keeps the embedded zero byte, which would otherwise end the string.
  EXPECT_EQ(debug_quoted(std::string("\x1b\x00\x7f", 3)), R"("\u{1b}\u{0}\u{7f}")");
  EXPECT_EQ(debug_quoted("x\xc2\x85y\xc3\xa9"), "\"x\\u{85}y\xc3\xa9\"");
  EXPECT_EQ(debug_quoted(""), "\"\"");
}

TEST(AppStartupTexts, EnvironmentVariables) {
  EXPECT_EQ(read_frame_latency(nullptr), 2u);
  // Values from 1 to 3 are taken, also with a plus sign or a leading zero. Anything else falls
  // back to 2 and is not clamped: "4" gives 2, not 3.
  const std::vector<std::pair<const char*, std::uint32_t>> latency = {
      {"1", 1}, {"3", 3}, {"+3", 3}, {"03", 3}, {"4", 2}, {"0", 2}, {"-1", 2}, {"x", 2}, {"", 2}, {"2 ", 2}, {"+", 2}};
  for (const auto& [value, want] : latency) EXPECT_EQ(read_frame_latency(value), want) << value;

  // Names match by exact case, and an unset or unknown value gives -1.
  const std::vector<std::pair<const char*, int>> present = {
      {"immediate", 0}, {"auto", 0}, {"fifo", 1}, {"Fifo", -1}, {"mailbox", -1}, {"", -1}};
  EXPECT_EQ(read_swap_interval(nullptr), -1);
  for (const auto& [value, want] : present) EXPECT_EQ(read_swap_interval(value), want) << value;

  const std::vector<std::pair<const char*, MetalPresentation>> metal = {
      {"composited", MetalPresentation::Composited}, {"transaction", MetalPresentation::Transaction},
      {"interval", MetalPresentation::Interval},     {"transparent", MetalPresentation::Transparent},
      {"default", MetalPresentation::Default},       {"Transparent", MetalPresentation::Default},
      {"", MetalPresentation::Default}};
  for (const auto& [value, want] : metal)
    EXPECT_EQ(read_metal_presentation([v = value](const char*) { return v; }), want) << value;
  // The return type is written out because a bare nullptr would make the lambda return
  // std::nullptr_t instead of a string pointer.
  EXPECT_EQ(read_metal_presentation([](const char*) -> const char* { return nullptr; }), MetalPresentation::Default);
}

TEST(AppStartupTexts, WindowIconIsTheEmbedded512Png) {
  auto icon = decode_window_icon();
  ASSERT_TRUE(icon) << icon.error();
  EXPECT_EQ(icon->width, 512);
  EXPECT_EQ(icon->height, 512);
  // Four bytes a pixel with no row padding, 1,048,576 bytes in all.
  EXPECT_EQ(icon->rgba.size(), 512u * 512u * 4u);
  EXPECT_EQ(icon->at(0, 0).a, 0);       // transparent corner
  EXPECT_EQ(icon->at(256, 40).a, 255);  // the opaque square
}

}  // namespace
}  // namespace k7_app
