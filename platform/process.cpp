#include "platform/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace platform {

namespace {

bool is_executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string errno_text(int err) { return std::strerror(err); }

struct Child {
  pid_t pid = -1;
  int out_fd = -1;  // read end of the child's standard output; -1 when not captured
};

// Forks and execs `exe` with `argv`. Everything the child needs is built
// before fork: between fork and exec only async-signal-safe calls are made.
std::expected<Child, std::string> spawn(const std::string& exe, const std::vector<std::string>& argv, bool capture) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  int out[2] = {-1, -1};
  if (capture && ::pipe2(out, O_CLOEXEC) != 0) return std::unexpected("Could not create a pipe: " + errno_text(errno));
  // Reports an exec failure to the parent through a close-on-exec pipe.
  int report[2] = {-1, -1};
  if (::pipe2(report, O_CLOEXEC) != 0) {
    const int err = errno;
    if (capture) ::close(out[0]), ::close(out[1]);
    return std::unexpected("Could not create a pipe: " + errno_text(err));
  }
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int err = errno;
    if (capture) ::close(out[0]), ::close(out[1]);
    ::close(report[0]);
    ::close(report[1]);
    return std::unexpected("Could not start " + exe + ": " + errno_text(err));
  }
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(127);  // the parent is already gone
    const int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
      ::dup2(null_fd, STDIN_FILENO);
      ::dup2(null_fd, STDERR_FILENO);
      if (!capture) ::dup2(null_fd, STDOUT_FILENO);
    }
    if (capture) ::dup2(out[1], STDOUT_FILENO);
    ::execv(exe.c_str(), args.data());
    const int err = errno;
    [[maybe_unused]] auto n = ::write(report[1], &err, sizeof err);
    ::_exit(127);
  }
  ::close(report[1]);
  if (capture) ::close(out[1]);
  int err = 0;
  ssize_t got;
  do got = ::read(report[0], &err, sizeof err);
  while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof err)) {
    if (capture) ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected("Could not start " + exe + ": " + errno_text(err));
  }
  return Child{pid, capture ? out[0] : -1};
}

int wait_exit_code(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

std::expected<std::string, std::string> resolve(const std::vector<std::string>& argv) {
  if (argv.empty() || argv[0].empty()) return std::unexpected(std::string("No program to start"));
  auto exe = find_program(argv[0], std::getenv("PATH"));
  if (!exe) return std::unexpected(argv[0] + " not found on PATH");
  return *exe;
}

}  // namespace

std::optional<std::string> find_program(std::string_view name, const char* path_env) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string_view::npos) return std::string(name);
  if (!path_env) return std::nullopt;
  std::string_view rest(path_env);
  while (true) {
    const std::size_t colon = rest.find(':');
    const std::string_view entry = rest.substr(0, colon);
    if (!entry.empty() && entry.front() == '/') {
      std::string candidate(entry);
      if (candidate.back() != '/') candidate += '/';
      candidate += name;
      if (is_executable_file(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

std::expected<ProcessOutput, std::string> run_and_capture(const std::vector<std::string>& argv,
                                                          std::size_t max_output) {
  auto exe = resolve(argv);
  if (!exe) return std::unexpected(exe.error());
  auto child = spawn(*exe, argv, true);
  if (!child) return std::unexpected(child.error());
  ProcessOutput result;
  char buffer[4096];
  while (true) {
    const ssize_t n = ::read(child->out_fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const std::size_t room = max_output - result.output.size();
    const std::size_t take = std::min(room, static_cast<std::size_t>(n));
    result.output.append(buffer, take);
    if (take < static_cast<std::size_t>(n)) result.truncated = true;  // keep reading so the child never blocks
  }
  ::close(child->out_fd);
  result.exit_code = wait_exit_code(child->pid);
  return result;
}

std::expected<void, std::string> start_detached(const std::vector<std::string>& argv) {
  auto exe = resolve(argv);
  if (!exe) return std::unexpected(exe.error());
  auto child = spawn(*exe, argv, false);
  if (!child) return std::unexpected(child.error());
  try {
    std::thread([pid = child->pid] { wait_exit_code(pid); }).detach();
  } catch (const std::system_error&) {
    // No waiter: the child stays a zombie until the program ends; it runs.
  }
  return {};
}

}  // namespace platform
