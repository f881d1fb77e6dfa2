// quillmarsh-k7 --agent - against the fake engine, as a process: standard
// output holds only result lines, and every request the fake logged carries
// the password ("auth": "ok") and the project directory.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client/k7_json/json.hpp"
#include "testing/k7_fake_engine/fake_engine.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Child {
  pid_t pid = -1;
  int in = -1, out = -1;
};

// The standard streams the child starts without.
struct ClosedStreams {
  bool in = false, out = false;
};

Child spawn(const std::vector<std::string>& args, const fs::path& err_file, ClosedStreams closed = {}) {
  int in_pipe[2], out_pipe[2];
  if (::pipe(in_pipe) != 0 || ::pipe(out_pipe) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in_pipe[0], 0);
    ::dup2(out_pipe[1], 1);
    const int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(err, 2);
    ::close(err);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    ::close(in_pipe[1]);
    ::close(out_pipe[0]);
    if (closed.in) ::close(0);
    if (closed.out) ::close(1);
    ::unsetenv("DISPLAY");
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  return {pid, in_pipe[1], out_pipe[0]};
}

// One line from `fd`, waiting at most `limit`; empty at end or on time-out.
std::string read_line(int fd, std::string& buffer, std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    if (auto nl = buffer.find('\n'); nl != std::string::npos) {
      std::string line = buffer.substr(0, nl + 1);
      buffer.erase(0, nl + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return {};
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char chunk[4096];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) return {};
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// A project folder, its password file and the fake engine serving it; the
// program's arguments for the agent mode on standard input.
struct E2eSetup {
  explicit E2eSetup(const std::string& name)
      : dir(fs::temp_directory_path() / (name + std::to_string(::getpid()))), fake([] {
          k7_fake_engine::FakeEngineOptions options;
          options.password = "e2e-password";
          return options;
        }()) {
    fs::create_directories(dir / "project");
    std::ofstream(dir / "pw") << "e2e-password\n";
    started = fake.start().has_value();
  }
  ~E2eSetup() {
    fake.stop();
    fs::remove_all(dir);
  }
  std::vector<std::string> args() const {
    return {K7_QUILLMARSH_PATH, "--endpoint", fake.origin(), "--password-file", (dir / "pw").string(),
            "--directory", (dir / "project").string(), "--agent", "-"};
  }
  fs::path dir;
  k7_fake_engine::FakeEngine fake;
  bool started = false;
};

TEST(AgentEndToEnd, AgainstTheFakeEngine) {
  E2eSetup setup("k7-agent-e2e-");
  ASSERT_TRUE(setup.started);
  const fs::path& dir = setup.dir;
  k7_fake_engine::FakeEngine& fake = setup.fake;

  Child child = spawn(setup.args(), dir / "err.txt");
  ASSERT_GT(child.pid, 0);
  std::string buffer;
  std::vector<std::string> lines;
  write_all(child.in, "{\"tree\":{}}\n");
  lines.push_back(read_line(child.out, buffer, std::chrono::seconds(30)));
  // The first commands reach the fake while the program runs.
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (fake.request_count() == 0 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  write_all(child.in, "{\"find\":{\"role\":\"window\"}}\n{\"advance_ms\":100}\n");
  ::close(child.in);
  for (std::string l; !(l = read_line(child.out, buffer, std::chrono::seconds(30))).empty();) lines.push_back(l);
  int status = 0;
  ::waitpid(child.pid, &status, 0);
  ::close(child.out);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::ifstream err_in(dir / "err.txt");
  const std::string err((std::istreambuf_iterator<char>(err_in)), {});
  EXPECT_EQ(err, "");

  ASSERT_EQ(lines.size(), 3u);
  const char* verbs[] = {"tree", "find", "advance_ms"};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    ASSERT_TRUE(lines[i].ends_with("\n"));
    auto v = k7_json::parse_json(lines[i]);
    ASSERT_TRUE(v.has_value()) << lines[i];
    EXPECT_EQ(v->get("ok").as_bool(), true) << lines[i];
    EXPECT_EQ(v->get("step").as_unsigned(), i);
    EXPECT_EQ(v->get("verb").as_string(), verbs[i]);
  }

  const auto log = fake.log();
  ASSERT_FALSE(log.empty());
  bool listed_sessions = false;
  for (const auto& entry : log) {
    if (!entry.event.empty()) continue;  // the end of the event stream
    EXPECT_EQ(entry.auth, "ok") << entry.to_json_line();
    EXPECT_EQ(entry.directory, (dir / "project").string()) << entry.to_json_line();
    listed_sessions = listed_sessions || entry.target.starts_with("/api/session");
  }
  EXPECT_TRUE(listed_sessions);
}

// Started with standard input or output closed: the program must not let a
// socket of its own take their numbers. Closed output fails the first result
// line (it used to write the lines into an engine connection and exit 0);
// closed input is an empty script (it used to fail reading a socket).
TEST(AgentEndToEnd, ClosedStandardStreams) {
  ::signal(SIGPIPE, SIG_IGN);  // the child may be gone before its input is written
  E2eSetup setup("k7-agent-closed-");
  ASSERT_TRUE(setup.started);
  const fs::path& dir = setup.dir;
  const std::vector<std::string> args = setup.args();
  struct Row {
    const char* name;
    ClosedStreams closed;
    int status;
    std::string err;
  };
  const Row rows[] = {
      {"stdout", {.out = true}, 1, "Error: \"standard output is closed\"\n"},
      {"stdin", {.in = true}, 0, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Child child = spawn(args, dir / "err.txt", row.closed);
    ASSERT_GT(child.pid, 0);
    write_all(child.in, "{\"advance_ms\":100}\n{\"tree\":{}}\n");
    ::close(child.in);
    std::string buffer, lines;
    for (std::string l; !(l = read_line(child.out, buffer, std::chrono::seconds(30))).empty();) lines += l;
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    ::close(child.out);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), row.status);
    EXPECT_EQ(lines, "");
    std::ifstream err_in(dir / "err.txt");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(err_in)), {}), row.err);
  }
}

}  // namespace
