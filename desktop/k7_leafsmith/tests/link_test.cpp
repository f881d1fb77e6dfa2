// The link's settings, its requests and replies, connecting, the owner
// check and starting the tool.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <thread>

#include "desktop/k7_leafsmith/link.hpp"
#include "desktop/k7_leafsmith/tests/link_fixture.hpp"
#include "platform/leafsmith_app.hpp"

namespace k7_leafsmith::test {
namespace {

using k7_json::JsonValue;

// A port value counts only as digits with at most one leading plus; blanks, signs or letters
// around them turn it down. What is turned down, unset or beyond 16 bits becomes 7987, as 70000
// does. "0" is a valid value and stays 0, while "000000008000" is refused although its number
// would fit.
TEST(LeafsmithSettings, PortsProfilesAndKeys) {
  const struct {
    const char* value;
    std::uint16_t port;
  } ports[] = {{"+8000", 8000}, {"8000", 8000}, {"0", 0},        {"65535", 65535}, {"70000", 7987},
               {"-1", 7987},    {" 8000", 7987}, {"8000 ", 7987}, {"", 7987},       {"+", 7987},
               {"80a", 7987},   {"000000008000", 7987}, {nullptr, 7987}};
  for (const auto& c : ports) EXPECT_EQ(parse_leafsmith_port(c.value), c.port) << (c.value ? c.value : "(unset)");

  LinkFixture f;
  const std::string tail = "Library/Application Support/Quillmarsh/Leafsmith";
  EXPECT_EQ(leafsmith_profile_dir(f.link()), f.profile());  // the profile variable, unchanged
  // Each erase uncovers the next source. Without the profile variable the folder is built from a
  // home: QUILLMARSH_LEAFSMITH_HOME goes before HOME, which is still set when "/alt" wins.
  f.env->erase("QUILLMARSH_LEAFSMITH_PROFILE");
  (*f.env)["HOME"] = "/home/u";
  EXPECT_EQ(leafsmith_profile_dir(f.link()), std::filesystem::path("/home/u") / tail);
  (*f.env)["QUILLMARSH_LEAFSMITH_HOME"] = "/alt";
  EXPECT_EQ(leafsmith_profile_dir(f.link()), std::filesystem::path("/alt") / tail);
  f.env->erase("QUILLMARSH_LEAFSMITH_HOME");
  f.env->erase("HOME");
  // With neither home set the tail is used alone, so the path depends on the working directory.
  EXPECT_EQ(leafsmith_profile_dir(f.link()), std::filesystem::path(tail));  // relative
  f.set_port(7987);
  // The port is part of the key file's name, so tools on different ports of one profile keep
  // separate keys.
  EXPECT_EQ(leafsmith_key_file(f.link(), 7987), std::filesystem::path(tail) / "control-key.local-7987");
}

TEST(LeafsmithSettings, KeyFileIsTrimmedAndAMissingOneIsReported) {
  LinkFixture f;
  auto fake = f.start_fake();
  ASSERT_TRUE(fake);
  // The fake writes its key with a line end and compares the key exactly.
  const std::string key_file = k7_testing::read_bytes(leafsmith_key_file(f.link(), f.port()));
  ASSERT_TRUE(key_file.ends_with("\n"));
  // Blank, tab, carriage return and line feeds now surround the key. Since the fake compares
  // exactly, connecting succeeds only if both ends are trimmed before the key is sent.
  k7_testing::write_bytes(leafsmith_key_file(f.link(), f.port()), " \t" + fake->key() + "\r\n\n");
  EXPECT_TRUE(leafsmith_connect(f.link()));

  // The fake goes on listening, so the failure below can come only from the key file.
  std::filesystem::remove(leafsmith_key_file(f.link(), f.port()));
  auto missing = leafsmith_connect(f.link());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "no Leafsmith control key: No such file or directory (os error 2)");
}

// Each row gets its own fixture and peer, and its reply is met by the request after auth, because
// connecting must succeed first. Only the JSON value true counts as success: "true" and 1 are
// failures. An error that is not text is replaced by "request failed". The id in a reply is not
// compared, so id 99 still delivers its result 5.
TEST(LeafsmithRequests, ReplyLinesTable) {
  // The parser must stop at its depth limit and not follow all 10000 levels. Bytes 0 to 127 open
  // 128 levels, so the bracket at byte 128 would open the 129th and is the one reported.
  const std::string deep = std::string(10000, '[') + std::string(10000, ']') + "\n";
  const struct {
    const char* name;
    std::string reply;
    std::string want;  // the result's JSON text, or "error: " and the text
  } cases[] = {
      {"ok without result", "{\"ok\":true}\n", "null"},
      {"ok with result", "{\"ok\":true,\"result\":{\"a\":[1]}}\n", "{\"a\":[1]}"},
      {"ok as text", "{\"ok\":\"true\"}\n", "error: ui.inspect: request failed"},
      {"ok as number", "{\"ok\":1}\n", "error: ui.inspect: request failed"},
      {"no ok", "{\"result\":1}\n", "error: ui.inspect: request failed"},
      {"error object", "{\"ok\":false,\"error\":{\"code\":3}}\n", "error: ui.inspect: request failed"},
      {"error text", "{\"ok\":false,\"error\":\"no such thing\"}\n", "error: ui.inspect: no such thing"},
      {"wrong id", "{\"id\":99,\"ok\":true,\"result\":5}\n", "5"},
      {"last line without a line end", "(close){\"ok\":true,\"result\":2}", "2"},
      {"closed", "(close)", "error: Leafsmith closed the connection"},
      {"not JSON", "hello\n", "error: Invalid JSON at byte 0: expected a value"},
      {"not UTF-8", "{\"ok\":true,\"result\":\"\xff\"}\n", "error: stream did not contain valid UTF-8"},
      {"nested too deep", deep, "error: Invalid JSON at byte 128: nesting deeper than 128 levels"},
      {"longer than the cap", std::string(kMaxReplyLine, 'x') + "\n", "error: Leafsmith reply longer than 16 MiB"},
      {"no answer", "(silent)", "error: Resource temporarily unavailable (os error 11)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LinkFixture f;
    RawPeer peer(f, {c.reply});
    LeafsmithLink link = f.link();
    // The silent row waits out this whole time before it fails with error 11, the Linux number for
    // a read that timed out. Auth has to be answered within the same limit.
    link.timings.read = 200ms;
    auto connection = leafsmith_connect(link);
    ASSERT_TRUE(connection) << connection.error();
    auto result = leafsmith_request(*connection, "ui.inspect", JsonValue::object({}));
    // Result and error are folded into one string, so a single column of the table can state
    // either outcome.
    const std::string got = result ? k7_json::to_json_text(*result) : "error: " + result.error();
    EXPECT_EQ(got, c.want);
    // Every request is one compact line; the second on the link carries id 2.
    const auto lines = peer.lines();
    // This must stop the test when a line is missing, because the checks below index the first
    // two.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "{\"id\":1,\"method\":\"auth\",\"params\":{\"key\":\"k\"}}");
    EXPECT_EQ(lines[1], "{\"id\":2,\"method\":\"ui.inspect\",\"params\":{}}");
  }
}

// Both refusals have to come before any start, which the counter shows. They carry different
// texts: one for a caller that did not permit a start, one for a tool that is not there although
// starting was permitted.
TEST(LeafsmithConnect, NothingListeningStartsNothingUnlessAllowed) {
  LinkFixture f;
  auto no_start = leafsmith_launch(f.link(), false);
  ASSERT_FALSE(no_start);
  EXPECT_EQ(no_start.error(), "Leafsmith is not running");
  EXPECT_EQ(f.starts, 0);

  f.tool_installed = false;
  auto absent = leafsmith_launch(f.link(), true);
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error(), "Leafsmith is not installed");
  EXPECT_EQ(f.starts, 0);
}

TEST(LeafsmithConnect, AListenerThatNeverAnswersAuthHoldsThePort) {
  LinkFixture f;
  // The listener accepts the connection but leaves auth unanswered, so the port is taken by
  // something that cannot be used.
  auto fake = f.start_fake({.faults = {{.method = "auth", .action = k7_fake_leafsmith::Fault::Action::Silent}}});
  ASSERT_TRUE(fake);
  LeafsmithLink link = f.link();
  link.timings.read = 100ms;
  // Starting is allowed here, yet launch must not do it: a second tool could not listen on a port
  // already held. The read timeout is therefore reported as a port in use and not as a tool that
  // is not running.
  auto c = leafsmith_launch(link, true);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(), "port " + std::to_string(f.port()) + " is in use: Resource temporarily unavailable (os error 11)");
  EXPECT_EQ(f.starts, 0);
}

TEST(LeafsmithConnect, TheKeyGoesOnlyToAListenerOfOurUser) {
  LinkFixture f;
  auto fake = f.start_fake();
  ASSERT_TRUE(fake);
  LeafsmithLink link = f.link();
  // The replaced lookup reports a uid one above our own, so the owner check must fail. It captures
  // `link` by reference, so `link` has to outlive every call of it.
  link.peer_uid = [&](const platform::Socket&) -> std::expected<unsigned, std::string> { return link.own_uid + 1; };
  auto refused = leafsmith_connect(link);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Leafsmith port " + std::to_string(f.port()) + " belongs to another user");
  // The fake never saw a request, so no key.
  EXPECT_TRUE(fake->log().empty());

  // The real lookup finds our own listener.
  auto ours = leafsmith_connect(f.link());
  ASSERT_TRUE(ours) << ours.error();
  // One auth in total: it belongs to the second attempt, and the refused one added nothing.
  EXPECT_EQ(fake->methods(), (std::vector<std::string>{"auth"}));
}

TEST(LeafsmithLaunch, AToolThatListensLateIsWaitedForThenTheWindowTakesTheFocus) {
  LinkFixture f;
  auto clock = std::make_shared<StepClock>(5ms);
  // Stays empty until the start hook fills it. It is declared out here so that the fake is still
  // listening when launch connects to it.
  std::unique_ptr<k7_fake_leafsmith::FakeLeafsmith> fake;
  f.start_fake_when_launched(fake, {.listen_after_ms = 60});
  LeafsmithLink link = f.link();
  link.clock = clock;
  // This replaces all the timings of the fixture, so the connect limit has to be set after it or
  // it would be lost.
  link.timings = {};  // the real values, on the stepping clock
  link.timings.connect = 2000ms;
  auto c = leafsmith_launch(link, true);
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(f.starts, 1);
  EXPECT_EQ(f.focuses, 1);
  // Polls of 200 ms until the tool answered, then 400 ms before the focus.
  const auto sleeps = clock->sleeps();
  // One poll and the pause before the focus make at least two sleeps. The check also guards back()
  // and the loop bound below, which leaves out the last sleep.
  ASSERT_GE(sleeps.size(), 2u);
  EXPECT_EQ(sleeps.back(), 400ms);
  for (std::size_t i = 0; i + 1 < sleeps.size(); ++i) EXPECT_EQ(sleeps[i], 200ms) << i;
  EXPECT_TRUE(std::filesystem::is_directory(f.profile()));  // made before the start
}

// With no start hook set up to bring a listener, each retry finds the port closed. The final error
// keeps the reason of the last attempt behind the prefix "Leafsmith did not start: ".
TEST(LeafsmithLaunch, AToolThatNeverListensFailsAtTheWindowsEnd) {
  LinkFixture f;
  auto clock = std::make_shared<StepClock>();
  LeafsmithLink link = f.link();
  link.clock = clock;
  link.timings = {};
  link.timings.connect = 2000ms;
  auto c = leafsmith_launch(link, true);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(), "Leafsmith did not start: Leafsmith is not running");
  // 20 s exactly still retries: the last attempt comes after 20.2 s.
  const auto sleeps = clock->sleeps();
  // 100 sleeps of 200 ms bring the clock to 20.0 s, which is still inside the window, so a 101st
  // follows. The attempt at 20.2 s is past the end and its failure is final.
  EXPECT_EQ(sleeps.size(), 101u);
  // The focus belongs to a launch that got its connection, so a failed one must not ask for it.
  EXPECT_EQ(f.focuses, 0);
}

TEST(LeafsmithLaunch, TwoJobsAtOnceStartTheToolOnce) {
  LinkFixture f;
  std::unique_ptr<k7_fake_leafsmith::FakeLeafsmith> fake;
  f.start_fake_when_launched(fake);
  const LeafsmithLink link = f.link();
  // Both results begin as errors, so a thread that never stored its own would fail the checks
  // below.
  std::expected<LeafsmithConnection, std::string> a = std::unexpected(std::string("unset"));
  std::expected<LeafsmithConnection, std::string> b = std::unexpected(std::string("unset"));
  // Each thread writes only its own result, and both are read after the joins, so they need no
  // lock.
  std::thread ta([&] { a = leafsmith_launch(link, true); });
  std::thread tb([&] { b = leafsmith_launch(link, true); });
  ta.join();
  tb.join();
  EXPECT_TRUE(a) << a.error();
  EXPECT_TRUE(b) << b.error();
  // Both callers hold a connection while the tool was started once, so one of them must have used
  // the tool that the other started.
  EXPECT_EQ(f.starts, 1);
}

TEST(LeafsmithLaunch, StartFailuresAreReported) {
  LinkFixture f;
  // A start that fails at once ends the launch with its own text, without the prefix used when the
  // tool never listens.
  f.on_start = []() -> std::expected<void, std::string> { return std::unexpected(std::string("cannot start Leafsmith: x")); };
  auto c = leafsmith_launch(f.link(), true);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(), "cannot start Leafsmith: x");
  // A profile folder that cannot be made (a file stands in its way).
  LinkFixture g;
  // A regular file cannot hold a folder, so making "file/profile" fails with ENOTDIR, number 20.
  // The folder is made before the tool is started, which is why the start count stays 0.
  k7_testing::write_bytes(g.dir / "file", "x");
  (*g.env)["QUILLMARSH_LEAFSMITH_PROFILE"] = (g.dir / "file" / "profile").string();
  auto blocked = leafsmith_launch(g.link(), true);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), "Not a directory (os error 20)");
  EXPECT_EQ(g.starts, 0);
}

TEST(LeafsmithInstalled, ExtensionsAndTheToolOnPath) {
  LinkFixture f;
  // Only the last extension counts, in upper or lower case: "a.docx.bak" ends in .bak and is
  // refused. "doc" has no dot, and ".docx" is a bare name that begins with one, so neither has an
  // extension.
  const struct {
    const char* name;
    bool want;
  } names[] = {{"Report.DOCX", true}, {"a.doc", true}, {"a.odt", true}, {"a.Rtf", true}, {"a.dotx", true},
               {"a.docm", true},      {"notes.txt", false}, {"doc", false}, {".docx", false}, {"a.docx.bak", false},
               {"a.", false}};
  for (const auto& n : names) EXPECT_EQ(leafsmith_installed(f.link(), n.name), n.want) << n.name;
  // A fitting name is not enough: the tool has to be found as well.
  f.tool_installed = false;
  EXPECT_FALSE(leafsmith_installed(f.link(), "Report.DOCX"));

  // The real lookup: an executable `leafsmith` in an absolute PATH entry;
  // a folder of that name, a file without the execute bit and relative
  // entries are passed over.
  const auto bin = f.dir / "bin", folder = f.dir / "folder", plain = f.dir / "plain";
  // One of these is itself a folder called `leafsmith`. Folders normally carry execute bits, so a
  // test of the bits alone would take it for the tool.
  for (const auto& d : {bin, folder / "leafsmith", plain}) std::filesystem::create_directories(d);
  k7_testing::write_bytes(bin / "leafsmith", "#!/bin/sh\n");
  ::chmod((bin / "leafsmith").c_str(), 0755);
  k7_testing::write_bytes(plain / "leafsmith", "#!/bin/sh\n");
  ::chmod((plain / "leafsmith").c_str(), 0644);
  LeafsmithLink real = f.link();
  // With the fixture's finder removed, the link falls back to searching PATH.
  real.find_tool = nullptr;
  (*f.env)["PATH"] = "relative/bin:" + folder.string() + ":" + plain.string() + "::" + bin.string();
  // The good folder stands last, behind an empty entry too, so it is reached only if every entry
  // before it is skipped.
  EXPECT_EQ(real.tool(), (bin / "leafsmith").string());
  EXPECT_TRUE(leafsmith_installed(real, "x.docx"));
  (*f.env)["PATH"] = "relative/bin:" + folder.string() + ":" + plain.string();
  EXPECT_FALSE(leafsmith_installed(real, "x.docx"));
}

// The tool outlives the thread that started it, runs in a session of its
// own with the control port and profile, and is reaped when it ends.
TEST(LeafsmithLaunch, AStartedToolOutlivesItsThreadAndIsReaped) {
  k7_testing::ScratchDir dir("k7-leafsmith-start");
  const auto script = dir / "leafsmith";
  // The script stands in for the tool. It writes its pid, its two arguments, the profile variable
  // and its session id to "seen", then runs until a file "quit" appears, so the test decides when
  // it ends.
  k7_testing::write_bytes(script,
                          "#!/bin/sh\n"
                          "echo \"$$ $1 $2 $LEAFSMITH_PROFILE_DIR $(ps -o sid= -p $$)\" > \"$LEAFSMITH_PROFILE_DIR/seen\"\n"
                          "while [ ! -e \"$LEAFSMITH_PROFILE_DIR/quit\" ]; do sleep 0.02; done\n");
  ::chmod(script.c_str(), 0755);
  std::thread starter([&] { EXPECT_TRUE(platform::start_leafsmith(script.string(), 4321, dir.path().string())); });
  starter.join();
  std::string seen;
  // Waits up to 500 times 10 ms, about 5 s. The shell creates "seen" before the line is in it, so
  // the line feed, not the file's existence, shows that the line is complete.
  for (int i = 0; i < 500 && (seen = k7_testing::read_bytes(dir / "seen")).find('\n') == std::string::npos; ++i)
    std::this_thread::sleep_for(10ms);
  std::istringstream in(seen);
  // The zeros matter: if nothing could be read, pid stays 0 and the check below stops the test
  // before kill() gets it, where 0 would mean the whole process group.
  int pid = 0, sid = 0;
  std::string control, port, profile;
  in >> pid >> control >> port >> profile >> sid;
  ASSERT_GT(pid, 0) << seen;
  EXPECT_EQ(control, "--control");
  EXPECT_EQ(port, "4321");
  EXPECT_EQ(profile, dir.path().string());
  // A process that leads its session has a session id equal to its pid.
  EXPECT_EQ(sid, pid);  // a session of its own
  // Gives a tool that was tied to the ended thread time to go down before it is probed.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(::kill(pid, 0), 0);  // still running after its thread ended
  k7_testing::write_bytes(dir / "quit", "");
  // Once it exits it is reaped: no zombie answers the signal test.
  bool gone = false;
  for (int i = 0; i < 500 && !gone; ++i) {
    // Signal 0 sends nothing and only tests whether the pid exists. It succeeds for a zombie too,
    // so ESRCH comes only once the parent has collected the exit status.
    gone = ::kill(pid, 0) != 0 && errno == ESRCH;
    if (!gone) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(gone);
}

}  // namespace
}  // namespace k7_leafsmith::test
