// The one spawner: streams (inherited, null, pipe, a given descriptor),
// environment changes, working folder, own session, the descriptors a child
// sees, lines of output, waiting without blocking, terminate and kill.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "testing/scratch_dir.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Starts real child processes with spawn() and checks what they see, what they write and how they
// end; the later tests cover pure rules for Windows quoting, path lists and the data folder.
// shell() builds a launch that runs a script with /bin/sh, which a test then adjusts before
// spawning. The Child that comes back carries the pipe ends, the line readers and the exit code.
// Text quoted for Windows is checked by parsing it back with a separate reader written here.
ProcessSpec shell(std::string script) {
  ProcessSpec launch;
  launch.program = "/bin/sh";
  launch.args = {"-c", std::move(script)};
  return launch;
}

// Reads until end of output, so it blocks until every writer of the child's stdout has closed it.
// Empty lines are kept, because only nullopt ends the loop.
std::vector<std::string> all_lines(Child& child) {
  std::vector<std::string> lines;
  while (auto line = child.read_line()) lines.push_back(*line);
  return lines;
}

TEST(PlatformSpawn, EnvironmentFolderAndPipes) {
  const k7_testing::ScratchDir scratch("k7-spawn");
  const fs::path dir = fs::canonical(scratch.path());
  ::setenv("K7_SPAWN_KEEP", "kept", 1);
  ::setenv("K7_SPAWN_DROP", "dropped", 1);
  ::setenv("K7_SPAWN_SET", "old", 1);
  // ${NAME-unset} without a colon prints "unset" only for an absent variable, so K7_SPAWN_NEW, set
  // to "", prints nothing and leaves the blank at the end of the expected line. The grep counts
  // entries: 1 shows that the new value replaced the old one instead of standing beside it.
  ProcessSpec launch = shell(
      "pwd; echo \"${K7_SPAWN_KEEP-unset}\" \"${K7_SPAWN_DROP-unset}\" \"${K7_SPAWN_SET-unset}\" "
      "\"${K7_SPAWN_NEW-unset}\"; env | grep -c '^K7_SPAWN_SET='; read line; echo \"in:$line\"; echo oops >&2");
  launch.env_unset = {"K7_SPAWN_DROP"};
  launch.env_set = {{"K7_SPAWN_SET", "new value"}, {"K7_SPAWN_NEW", ""}};
  launch.working_dir = dir.string();
  launch.stdin_stream = StdStream::pipe();
  launch.stderr_stream = StdStream::pipe();
  auto child = spawn(launch);
  ASSERT_TRUE(child) << child.error().message();
  ASSERT_GE(child->stdin_fd(), 0);
  ASSERT_EQ(::write(child->stdin_fd(), "hello\n", 6), 6);
  child->close_stdin();
  // stdout is drained before stderr is touched. That cannot deadlock here, since the one short
  // error line fits in the pipe.
  EXPECT_EQ(all_lines(*child),
            (std::vector<std::string>{dir.string(), "kept unset new value ", "1", "in:hello"}));
  EXPECT_EQ(child->read_error_line(), "oops");
  EXPECT_EQ(child->read_error_line(), std::nullopt);
  EXPECT_EQ(child->wait(), 0);
  EXPECT_EQ(child->wait(), 0);  // the same code again
  ::unsetenv("K7_SPAWN_KEEP");
  ::unsetenv("K7_SPAWN_DROP");
  ::unsetenv("K7_SPAWN_SET");
}

TEST(PlatformSpawn, GivenDescriptorsNullInputAndArgv0) {
  const k7_testing::ScratchDir scratch("k7-spawn");
  const fs::path dir = fs::canonical(scratch.path());
  const fs::path log = dir / "log";
  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  // Both streams into one append-mode file: they interleave in write order.
  ProcessSpec launch = shell("echo one; echo two >&2; echo three; cat; echo \"$0\" >&2");
  launch.arg0 = "renamed";
  launch.stdout_stream = StdStream::descriptor(fd);
  launch.stderr_stream = StdStream::descriptor(fd);
  auto child = spawn(launch);
  ASSERT_TRUE(child) << child.error().message();
  // Without a pipe the parent has no end to read: the descriptor is -1 and read_line reports the
  // end straight away.
  EXPECT_EQ(child->stdout_fd(), -1);
  EXPECT_EQ(child->read_line(), std::nullopt);
  EXPECT_EQ(child->wait(), 0);
  ::close(fd);
  EXPECT_EQ(k7_testing::read_bytes(log), "one\ntwo\nthree\nrenamed\n");

  // A descriptor that is not open is refused before anything starts.
  ProcessSpec bad = shell("true");
  bad.stdout_stream = StdStream::descriptor(987);
  auto refused = spawn(bad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().value(), EBADF);
}

TEST(PlatformSpawn, ChildSeesNoDescriptorButTheStandardThree) {
  // Descriptors of every kind the program holds, none close-on-exec.
  const int plain = ::open("/dev/null", O_RDONLY);
  // F_DUPFD gives the lowest free descriptor from 200 up, so closing just the low numbers in the
  // child would not pass.
  const int high = ::fcntl(plain, F_DUPFD, 200);
  int sockets[2] = {-1, -1};
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
  int pipe_fds[2] = {-1, -1};
  ASSERT_EQ(::pipe(pipe_fds), 0);
  for (StdStream::Kind kind : {StdStream::Kind::Null, StdStream::Kind::Inherit}) {
    // exec turns the shell into ls, so /proc/self/fd shows the descriptors of the spawned process
    // itself.
    ProcessSpec launch = shell("exec ls -l /proc/self/fd");
    launch.stdin_stream = StdStream{kind, -1};
    auto child = spawn(launch);
    ASSERT_TRUE(child) << child.error().message();
    std::vector<int> extra;
    for (const std::string& line : all_lines(*child)) {
      const std::size_t arrow = line.find(" -> ");
      if (arrow == std::string::npos) continue;
      // A line ends like "... 3 -> /dev/null". The number lies between the last blank before the
      // arrow and the arrow; lines without an arrow, such as the total, were skipped above.
      const std::size_t name = line.rfind(' ', arrow - 1) + 1;
      const int fd = std::atoi(line.substr(name, arrow - name).c_str());
      // ls's own handle on the folder it lists is the only other one.
      if (fd > 2 && line.find("/proc/", arrow) == std::string::npos) extra.push_back(fd);
    }
    EXPECT_EQ(extra, std::vector<int>{}) << "stdin kind " << static_cast<int>(kind);
    EXPECT_EQ(child->wait(), 0);
  }
  for (int fd : {plain, high, sockets[0], sockets[1], pipe_fds[0], pipe_fds[1]}) ::close(fd);
}

TEST(PlatformSpawn, OwnSessionAndStartFailures) {
  // Field 6 of the stat file is the session id. It equals the child's pid only when the child
  // leads its own session.
  ProcessSpec launch = shell("cut -d' ' -f6 /proc/$$/stat");
  launch.new_session = true;
  auto child = spawn(launch);
  ASSERT_TRUE(child);
  EXPECT_EQ(child->read_line(), std::to_string(child->pid()));
  EXPECT_EQ(child->wait(), 0);

  const k7_testing::ScratchDir scratch("k7-spawn");
  const fs::path dir = fs::canonical(scratch.path());
  struct Case {
    ProcessSpec launch;
    int error;
  };
  std::vector<Case> cases;
  cases.push_back({ProcessSpec{.program = (dir / "missing").string()}, ENOENT});
  cases.push_back({ProcessSpec{.program = "k7-no-such-program-here"}, ENOENT});
  // Executing a directory gives EACCES, not ENOENT.
  cases.push_back({ProcessSpec{.program = dir.string()}, EACCES});
  ProcessSpec no_dir = shell("true");
  no_dir.working_dir = (dir / "gone").string();
  // The program exists here, so ENOENT comes from the missing working folder: a failure there is
  // reported by spawn and not as an exit code.
  cases.push_back({no_dir, ENOENT});
  for (const Case& c : cases) {
    auto failed = spawn(c.launch);
    ASSERT_FALSE(failed) << c.launch.program;
    EXPECT_EQ(failed.error().value(), c.error) << c.launch.program;
  }
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
}

TEST(PlatformSpawn, TryWaitTerminateKillAndExitCodes) {
  // With exec the sleep takes over the shell's pid, so the signals below hit the sleeper itself
  // and leave no orphan.
  auto sleeper = spawn(shell("exec sleep 30"));
  ASSERT_TRUE(sleeper);
  // Two layers: the outer result says whether the query worked, the inner optional is empty while
  // the child still runs.
  auto running = sleeper->try_wait();
  ASSERT_TRUE(running);
  EXPECT_EQ(*running, std::nullopt);
  EXPECT_TRUE(sleeper->terminate());
  EXPECT_EQ(sleeper->wait(), 128 + SIGTERM);
  EXPECT_FALSE(sleeper->kill());  // reaped: nothing is signalled any more
  auto ended = sleeper->try_wait();
  ASSERT_TRUE(ended);
  EXPECT_EQ(*ended, 128 + SIGTERM);

  auto killed = spawn(shell("exec sleep 30"));
  ASSERT_TRUE(killed);
  // One thread blocks in wait while another kills.
  std::thread waiter([&] { EXPECT_EQ(killed->wait(), 128 + SIGKILL); });
  // Either order of the two threads passes: a kill that comes before the wait still leaves the
  // code 128 + 9 = 137 to collect.
  EXPECT_TRUE(killed->kill());
  waiter.join();

  for (int code : {0, 3, 255}) {
    auto c = spawn(shell("exit " + std::to_string(code)));
    ASSERT_TRUE(c);
    std::optional<int> done;
    // The deadline turns a child that is never reported as ended into a failed check instead of an
    // endless loop.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done && std::chrono::steady_clock::now() < until) {
      auto polled = c->try_wait();
      ASSERT_TRUE(polled);
      done = *polled;
      if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(done, code);
  }

  // A child dropped while running is killed and reaped, not left behind.
  int pid = -1;
  {
    auto dropped = spawn(shell("exec sleep 30"));
    ASSERT_TRUE(dropped);
    pid = dropped->pid();
  }
  // Signal 0 only asks whether the pid exists. A killed but unreaped child would still exist, so
  // failure here shows that it was reaped too.
  EXPECT_NE(::kill(pid, 0), 0);
}

TEST(PlatformSpawn, LinesAreCutAt64KiB) {
  // The first line has 100000 letters. read_line returns the first kMaxLine of them and drops the
  // rest up to the newline, so the next read gives the empty line from the second echo. A carriage
  // return stays in the line, and a last line without a newline is still delivered.
  auto child = spawn(shell("head -c 100000 /dev/zero | tr '\\0' a; echo; echo; printf 'b\\r\\nlast'"));
  ASSERT_TRUE(child);
  EXPECT_EQ(child->read_line(), std::string(Child::kMaxLine, 'a'));
  EXPECT_EQ(child->read_line(), "");
  EXPECT_EQ(child->read_line(), "b\r");
  EXPECT_EQ(child->read_line(), "last");
  EXPECT_EQ(child->read_line(), std::nullopt);
  EXPECT_EQ(child->wait(), 0);
}

// --- pure rules ---------------------------------------------------------------------------

// The documented Windows rules for reading a command line into arguments
// (the C runtime's): blanks and tabs separate arguments outside quotes;
// 2n backslashes before '"' give n backslashes and the quote toggles
// quoting; 2n+1 give n backslashes and a literal '"'; other backslashes are
// literal; "" inside quotes is a literal '"' (not produced by our quoting).
std::vector<std::string> parse_windows_command_line(std::string_view line) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (true) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    // Once a non-blank is seen an argument is pushed even if it stays empty; that is how ""
    // becomes an empty argument.
    std::string arg;
    bool quoted = false;
    while (i < line.size()) {
      const char c = line[i];
      if (!quoted && (c == ' ' || c == '\t')) break;
      if (c == '\\') {
        std::size_t n = 0;
        while (i < line.size() && line[i] == '\\') ++n, ++i;
        // With an even count the quote is left in place, and the next pass toggles on it. With an
        // odd count it is consumed here: five backslashes and a quote give two backslashes and a
        // literal quote.
        if (i < line.size() && line[i] == '"') {
          arg.append(n / 2, '\\');
          if (n % 2 == 1) {
            arg += '"';
            ++i;
          }
        } else {
          arg.append(n, '\\');
        }
        continue;
      }
      if (c == '"') {
        if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          arg += '"';
          i += 2;
          continue;
        }
        // A quote switches the mode without ending the argument, so quoted and bare pieces join
        // into one.
        quoted = !quoted;
        ++i;
        continue;
      }
      arg += c;
      ++i;
    }
    out.push_back(std::move(arg));
  }
  return out;
}

TEST(PlatformWindowsRules, QuotingTableAndRandomRoundTrips) {
  // Each pair is an argument and its quoted form. Backslashes are doubled only before a quote, the
  // closing one included: "sp ace" with two at its end gets four, while "end\" needs no quotes and
  // keeps its one.
  const std::vector<std::pair<std::string, std::string>> table = {
      {"", "\"\""},
      {"plain", "plain"},
      {"a b", "\"a b\""},
      {"a\"b", "\"a\\\"b\""},
      {"a\\b", "a\\b"},
      {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
      {"end\\", "end\\"},
      {"sp ace\\\\", "\"sp ace\\\\\\\\\""},
      {"tab\there", "\"tab\there\""},
      {"C:\\Program Files\\x\\", "\"C:\\Program Files\\x\\\\\""},
  };
  for (const auto& [arg, quoted] : table) {
    EXPECT_EQ(windows_quote_argument(arg), quoted) << arg;
    EXPECT_EQ(parse_windows_command_line("prog " + quoted), (std::vector<std::string>{"prog", arg})) << arg;
  }
  EXPECT_EQ(windows_command_line("C:\\bun dir\\bun.exe", {"launcher.ts", "", "--check"}),
            "\"C:\\bun dir\\bun.exe\" launcher.ts \"\" --check");

  // The fixed seed makes every run try the same lines. Each round has 1 to 4 arguments of 0 to 11
  // characters, mostly drawn from those that matter to quoting, so empty arguments occur too.
  std::mt19937 rng(20261218);
  const std::string alphabet = "ab \t\\\"\n;'x";
  for (int round = 0; round < 2000; ++round) {
    std::vector<std::string> args(1 + rng() % 4);
    for (std::string& a : args) {
      const std::size_t n = rng() % 12;
      for (std::size_t k = 0; k < n; ++k) a += alphabet[rng() % alphabet.size()];
    }
    const std::string line = windows_command_line("prog", args);
    std::vector<std::string> expected = {"prog"};
    expected.insert(expected.end(), args.begin(), args.end());
    ASSERT_EQ(parse_windows_command_line(line), expected) << line;
  }
}

TEST(PlatformWindowsRules, PathListsAndDataFolder) {
  // Quotes protect the semicolon inside them and are removed, and the empty entry between ";;" is
  // kept. A quote left open runs to the end of the text.
  EXPECT_EQ(split_path_list_windows("C:\\a;\"C:\\b;c\";;x"),
            (std::vector<std::string>{"C:\\a", "C:\\b;c", "", "x"}));
  EXPECT_EQ(split_path_list_windows(""), std::vector<std::string>{""});
  EXPECT_EQ(split_path_list_windows("\"open;quote"), std::vector<std::string>{"open;quote"});
  EXPECT_EQ(split_path_list_linux("/a::b:"), (std::vector<std::string>{"/a", "", "b", ""}));

  EXPECT_EQ(data_folder("/x/data", "/home/u"), "/x/data/quillmarsh");
  EXPECT_EQ(data_folder("/x/data/", "/home/u"), "/x/data/quillmarsh");
  // The first folder counts only when it is absolute; relative, empty and null values fall back to
  // .local/share under the home folder. A trailing slash on either is not doubled.
  EXPECT_EQ(data_folder("relative", "/home/u"), "/home/u/.local/share/quillmarsh");
  EXPECT_EQ(data_folder("", "/home/u/"), "/home/u/.local/share/quillmarsh");
  EXPECT_EQ(data_folder(nullptr, "/home/u"), "/home/u/.local/share/quillmarsh");
}

TEST(PlatformSpawn, RegularFileTest) {
  const k7_testing::ScratchDir scratch("k7-spawn");
  const fs::path dir = fs::canonical(scratch.path());
  std::ofstream(dir / "file") << "x";
  fs::create_symlink(dir / "file", dir / "link");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_TRUE(is_regular_file((dir / "file").string()));
  EXPECT_TRUE(is_regular_file((dir / "link").string()));
  // Links are followed, so "link" passes above and "dangling" fails. The empty name makes the path
  // of the folder itself with a slash at its end. The fifo must be turned down without being
  // opened for reading, which would block with no writer.
  for (const char* name : {"dangling", "fifo", "missing", ""}) EXPECT_FALSE(is_regular_file((dir / name).string()));
  EXPECT_FALSE(is_regular_file(dir.string()));
  EXPECT_FALSE(is_regular_file(""));
}

}  // namespace
}  // namespace platform
