// The command-line tool against the demo engine: loading the project and
// opening a session print the whole state, in publish order, ending live.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "client/k7_engine_cli/engine_cli.hpp"
#include "testing/k7_fake_engine/fake_engine.hpp"

namespace k7_engine {
namespace {

// Splits on newlines only: a final newline adds no extra entry, while blank lines in between are
// kept, so "a\n\nb\n" gives "a", "", "b" and empty text gives an empty vector.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Runs the tool inside the test process with string streams for its two outputs, so a missing,
// extra or reordered line fails the comparison.
TEST(EngineCliSession, LoadProjectThenOpenSession) {
  // One value serves both sides: the fake engine is built with it and the tool reads it from the
  // password file.
  const std::string secret = "garden-pw";
  k7_fake_engine::FakeEngine engine({secret, k7_fake_engine::demo_scenario(), "", 0});
  // Started before the arguments are put together, because engine.origin() is read into them.
  ASSERT_TRUE(engine.start().has_value());
  // Named per process: copies of this program may run at once.
  const std::string password_file = ::testing::TempDir() + "cli_session_pw" + std::to_string(::getpid());
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the tool opens it. The newline is not part of the password the fake was given.
  std::ofstream(password_file, std::ios::binary) << secret << "\n";
  // The "+" stands between the two commands of one run, and the options come before both. The
  // update named by --until is also the last golden line.
  const std::vector<std::string> args = {"--endpoint",  engine.origin(), "--password-file", password_file,
                                         "--directory", "/work/demo",    "--seconds",       "20",
                                         "--until",     "FeedLive",      "load-project",    "+",
                                         "open-session", "ses_demo0001"};
  std::ostringstream out, err;
  // Stops here on a nonzero status and shows the error text, since comparing the output of a
  // failed run would tell less.
  ASSERT_EQ(k7_engine_cli::run_engine_cli(args, out, err), 0) << err.str();
  // The connect notice occurs twice: first without a session_id, then, after the session list,
  // naming ses_demo0001. Lines are compared as text, so the order of keys within an object counts
  // too.
  const std::vector<std::string> golden = {
      R"({"update":"Notice","text":"Engine event feed connected"})",
      R"({"update":"ActiveSessions","session_ids":["ses_demo0002"]})",
      R"({"update":"SessionList","sessions":[{"id":"ses_demo0003","title":"Notes on tides"},{"id":"ses_demo0002","title":"Fix the lantern script"},{"id":"ses_demo0001","title":"Plan the garden path"}]})",
      R"({"update":"Notice","text":"Engine event feed connected","session_id":"ses_demo0001"})",
      R"({"update":"SessionTitle","session_id":"ses_demo0001","title":"Plan the garden path"})",
      R"({"update":"SessionSnapshot","session_id":"ses_demo0001","messages":[{"id":"msg_demo0001a","type":"user","text":"Where should the garden path go?","attachment_names":[],"attachments":[],"created":1700000001000,"completed":false},{"id":"msg_demo0001b","type":"assistant","text":"Run it from the east gate to the bench.","attachment_names":[],"attachments":[],"created":1700000002000,"completed":false}]})",
      R"({"update":"Inbox","session_id":"ses_demo0001","items":[]})",
      R"({"update":"SessionAgentModel","session_id":"ses_demo0001"})",
      R"({"update":"SessionSettings","session_id":"ses_demo0001","settings":{"project_id":"prj_demo"}})",
      R"({"update":"ProjectionItem","session_id":"ses_demo0001","message_id":"msg_demo0001b","parts":[{"kind":"reasoning","text":"The gate is on the east side.","finished":true},{"kind":"text","text":"Run it from the east gate to the bench."}]})",
      R"({"update":"PendingPermissions","session_id":"ses_demo0001","permissions":[]})",
      R"({"update":"PendingForms","session_id":"ses_demo0001","forms":[]})",
      R"({"update":"SessionRunning","session_id":"ses_demo0001","running":false})",
      R"({"update":"ActiveSessions","session_ids":["ses_demo0002"]})",
      R"({"update":"FeedLive","live":true})",
  };
  EXPECT_EQ(lines_of(out.str()), golden);
  EXPECT_EQ(err.str(), "");
  engine.stop();
}

}  // namespace
}  // namespace k7_engine
