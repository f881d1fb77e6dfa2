// The fake engine as a program: its arguments, and the request headers it
// reads the way the engine does.
#include <gtest/gtest.h>

#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "testing/k7_fake_engine/fake_engine.hpp"

namespace k7_fake_engine {
namespace {

// Tests the program from two sides: its argument parser is called in-process with string streams
// in place of the console, and a running engine is asked over HTTP how it read a header. The
// parser yields either the parsed options or an exit code. Here 0 goes with help, 2 with a wrong
// command line, and 1 with a file that cannot be used. The second test reads the engine's request
// log, because the response alone does not show the decoded directory.
TEST(FakeEngineProgram, ArgumentsHelpAndUnusablePasswordFiles) {
  const auto dir = std::filesystem::temp_directory_path() / ("k7-fake-engine-args-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  // Binary mode keeps "\r\n" exactly as given on every platform. The temporary stream closes at
  // the end of its statement, so the text is on disk before the path is returned.
  const auto file = [&](const char* name, const std::string& text) {
    const auto path = (dir / name).string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  };
  // The password file ends in a Windows line break, which must not become part of the password.
  // The "empty" file holds only a line break, so nothing is left of it as a password.
  const std::string pw = file("pw", "hush\r\n"), empty = file("empty", "\n"), d = dir.string(),
                    missing = (dir / "missing").string();
  const std::string usage = "usage: k7-fake-engine [--port N]";
  struct Row {
    std::vector<std::string> args;
    int code;  // -1: parsed
    std::string out_start, err_start;
  };
  const Row rows[] = {
      {{"--log", "l.jsonl", "--port", "4100", "--password-file", pw}, -1, "", ""},
      {{"--help"}, 0, usage, ""},
      {{"-h"}, 0, usage, ""},
      {{"--port", "1", "--help"}, 0, usage, ""},
      {{"--bogus"}, 2, "", "k7-fake-engine: unknown argument --bogus\n" + usage},
      {{"--port"}, 2, "", "k7-fake-engine: --port needs a value\n" + usage},
      {{"--port", "12abc"}, 2, "", "k7-fake-engine: bad --port 12abc\n" + usage},
      {{"--port", "70000"}, 2, "", "k7-fake-engine: bad --port 70000\n" + usage},
      // Serving without a password would accept any: these do not start.
      {{"--password-file", d}, 1, "", "k7-fake-engine: cannot read " + d + "\n"},
      {{"--password-file", missing}, 1, "", "k7-fake-engine: cannot read " + missing + "\n"},
      {{"--password-file", empty}, 1, "", "k7-fake-engine: the password file " + empty + " holds no password\n"},
      {{"--scenario", d}, 1, "", "k7-fake-engine: cannot read " + d + "\n"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(::testing::PrintToString(r.args));
    std::ostringstream out, err;
    const auto got = parse_program_args(r.args, out, err);
    EXPECT_EQ(got ? -1 : got.error(), r.code);
    // Every text starts with the empty string, so a prefix check alone would accept stray output.
    // The second half demands that a stream expected to be empty really is.
    EXPECT_TRUE(out.str().starts_with(r.out_start) && r.out_start.empty() == out.str().empty()) << out.str();
    EXPECT_TRUE(err.str().starts_with(r.err_start) && r.err_start.empty() == err.str().empty()) << err.str();
    // Help and usage errors print the full usage, while code 1 reports only the file's problem and
    // is not checked for it.
    if (r.code == 0 || r.code == 2) {
      EXPECT_NE((out.str() + err.str()).find("Exit codes:"), std::string::npos) << "the whole usage";
    }
  }
  // Parses the first row again to look at its values, so the row that succeeds must stay first in
  // the table.
  std::ostringstream out, err;
  const auto parsed = parse_program_args(rows[0].args, out, err);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->password, "hush");
  EXPECT_EQ(parsed->port, 4100);
  EXPECT_EQ(parsed->log_file, "l.jsonl");
  std::filesystem::remove_all(dir);
}

// The client percent-encodes the directory header once; the fake decodes it
// once, so a "%" that is part of the directory's name stays.
TEST(FakeEngineProgram, DirectoryHeaderIsDecodedOnce) {
  // Port 0 lets the system pick a free port, so the client asks the started engine which one it
  // got.
  FakeEngine engine({"pw", demo_scenario(), "", 0});
  ASSERT_TRUE(engine.start().has_value());
  httplib::Client client("127.0.0.1", engine.port());
  client.set_basic_auth("larkspur", "pw");
  struct Row {
    const char* header;  // as sent
    int status;
    std::optional<std::string> logged;
  };
  const Row rows[] = {
      {"/tmp/%2541", 200, "/tmp/%41"},  // the client's encoding of "/tmp/%41"
      {"/tmp/%25", 200, "/tmp/%"},
      {"%2Ftmp%2Fa%20b", 200, "/tmp/a b"},
      {"/tmp/a+b", 200, "/tmp/a+b"},
      {"tmp", 400, "tmp"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.header);
    const auto res = client.Get("/api/agent", {{"X-Larkspur-Directory", r.header}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, r.status);
    // Requests go out one at a time, so the last log entry belongs to this one. "/tmp/%2541" must
    // be logged as "/tmp/%41"; a second decoding would turn it into "/tmp/A". The relative "tmp"
    // is refused with 400 but logged all the same.
    EXPECT_EQ(engine.log().back().directory, r.logged);
  }
}

}  // namespace
}  // namespace k7_fake_engine
