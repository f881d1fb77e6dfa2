/*
 * Starts Linux programs with fork and execve, and reads, signals and reaps them. A spawn prepares
 * strings and descriptors first, forks, then waits on a report pipe to learn whether the exec
 * worked. The resulting Child holds a State with the pipe ends and a mutex that keeps signals and
 * reaping apart. The capture and detached helpers look the program up, then go through the same
 * spawn. The remaining functions are plain string rules for quoting, path lists and the data
 * folder.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

extern char** environ;

namespace platform {

std::string os_error_text(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

std::expected<std::string, std::error_code> executable_path() {
  std::string path(4096, '\0');
  while (true) {
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n < 0) return std::unexpected(std::error_code(errno, std::system_category()));
    // readlink cuts a long path without an error, so a result that fills the buffer may be
    // incomplete. It is accepted only when shorter; otherwise the buffer grows from 4096 to 8192
    // and so on.
    if (static_cast<std::size_t>(n) < path.size()) {
      path.resize(static_cast<std::size_t>(n));
      return path;
    }
    path.resize(path.size() * 2);
  }
}

bool is_regular_file(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

namespace {

// The regular-file test matters because folders usually carry the execute bit too and would pass
// access alone.
bool is_executable_file(const std::string& path) {
  return is_regular_file(path) && ::access(path.c_str(), X_OK) == 0;
}

std::error_code sys_error(int err) { return {err, std::system_category()}; }

// Resetting to -1 makes a second close harmless; the number could belong to a newly opened file by
// then.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// An exit with status 3 gives 3, and death by SIGKILL (9) gives 137. A program that itself exits
// with 137 looks the same.
int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Lines of one pipe, read in blocks.
struct LineReader {
  std::string buffer;
  // Offset of the first unread byte in the buffer, so several lines from one block are handed out
  // without moving bytes.
  std::size_t start = 0;
  bool eof = false;

  std::optional<std::string> next(int fd) {
    bool dropping = false;  // past kMaxLine: bytes up to the next "\n" are dropped
    std::string line;
    while (true) {
      const std::size_t nl = buffer.find('\n', start);
      const std::size_t end = nl == std::string::npos ? buffer.size() : nl;
      if (!dropping) {
        // Space left before the limit. For a 70000-byte line the first 65536 bytes are kept, the
        // other 4464 are dropped, and the next call starts after the newline.
        const std::size_t room = Child::kMaxLine - line.size();
        line.append(buffer, start, std::min(room, end - start));
        if (end - start > room) dropping = true;
      }
      if (nl != std::string::npos) {
        start = nl + 1;
        return line;
      }
      buffer.clear();
      start = 0;
      if (eof || fd < 0) {
        // A cut line whose newline never came still counts as a line, as do unterminated last
        // bytes; only a truly empty rest ends the sequence.
        if (line.empty() && !dropping) return std::nullopt;
        return line;
      }
      char block[16384];
      ssize_t n;
      do n = ::read(fd, block, sizeof block);
      while (n < 0 && errno == EINTR);
      // A read error is treated like the end of input, so callers see the lines simply stop.
      if (n <= 0) {
        eof = true;
        continue;
      }
      buffer.assign(block, static_cast<std::size_t>(n));
    }
  }
};

}  // namespace

// Held through a pointer so that Child can move although a mutex cannot. The destructor only
// closes descriptors; killing and reaping are up to Child.
struct Child::State {
  pid_t pid = -1;
  int in_fd = -1, out_fd = -1, err_fd = -1;
  LineReader out_lines, err_lines;
  std::mutex mutex;             // guards reaped, exit_code and detached
  bool reaped = false, detached = false;
  int exit_code = -1;

  ~State() {
    close_fd(in_fd);
    close_fd(out_fd);
    close_fd(err_fd);
  }

  bool signal(int sig) {
    // The lock is held across the kill itself, so reap cannot free the process id between the
    // check and the signal.
    std::lock_guard lock(mutex);
    if (reaped || detached || pid <= 0) return false;
    return ::kill(pid, sig) == 0;
  }

  // Reaps when the child has ended (blocking: waits until it has). The child
  // is waited for without reaping first, so a concurrent kill never signals a
  // reaped (and possibly reused) process id.
  std::expected<std::optional<int>, std::error_code> reap(bool block) {
    {
      std::lock_guard lock(mutex);
      if (reaped) return exit_code;
    }
    siginfo_t info{};
    int r;
    // This wait runs without the mutex, so another thread can still signal the child while this
    // one blocks.
    do r = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | (block ? 0 : WNOHANG));
    while (r < 0 && errno == EINTR);
    if (r < 0) {
      const int err = errno;
      std::lock_guard lock(mutex);
      if (reaped) return exit_code;  // another thread reaped it meanwhile
      return std::unexpected(sys_error(err));
    }
    // With WNOHANG and no ended child, waitid succeeds and si_pid stays zero, which is why info is
    // cleared first.
    if (info.si_pid == 0) return std::optional<int>{};  // still running
    std::lock_guard lock(mutex);
    if (reaped) return exit_code;
    int status = 0;
    pid_t got;
    // The child is already known to have ended, so this call returns at once and the mutex is held
    // only briefly.
    do got = ::waitpid(pid, &status, 0);
    while (got < 0 && errno == EINTR);
    if (got < 0) return std::unexpected(sys_error(errno));
    reaped = true;
    exit_code = exit_code_of(status);
    return exit_code;
  }
};

Child::Child(std::unique_ptr<State> state) : state_(std::move(state)) {}
Child::Child(Child&& other) noexcept = default;
Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    // The old child moves into a local whose destructor kills and reaps it on leaving the block,
    // unless it was reaped or detached. Assigning over a running child can therefore wait for its
    // end.
    Child dying(std::move(*this));
    state_ = std::move(other.state_);
  }
  return *this;
}

Child::~Child() {
  // A moved-from Child has no state and nothing to clean up.
  if (!state_) return;
  bool running;
  {
    std::lock_guard lock(state_->mutex);
    running = !state_->reaped && !state_->detached;
  }
  if (running) {
    state_->signal(SIGKILL);
    [[maybe_unused]] auto code = state_->reap(true);
  }
}

int Child::pid() const { return state_ ? state_->pid : -1; }
int Child::stdin_fd() const { return state_ ? state_->in_fd : -1; }
int Child::stdout_fd() const { return state_ ? state_->out_fd : -1; }
int Child::stderr_fd() const { return state_ ? state_->err_fd : -1; }
void Child::close_stdin() {
  if (state_) close_fd(state_->in_fd);
}

std::optional<std::string> Child::read_line() {
  if (!state_) return std::nullopt;
  return state_->out_lines.next(state_->out_fd);
}

std::optional<std::string> Child::read_error_line() {
  if (!state_) return std::nullopt;
  return state_->err_lines.next(state_->err_fd);
}

bool Child::kill() { return state_ && state_->signal(SIGKILL); }
bool Child::terminate() { return state_ && state_->signal(SIGTERM); }

std::expected<int, std::error_code> Child::wait() {
  if (!state_) return std::unexpected(sys_error(ECHILD));
  auto done = state_->reap(true);
  if (!done) return std::unexpected(done.error());
  // Two layers are opened here: the expected, then the optional, which a blocking reap always
  // fills on success.
  return **done;
}

std::expected<std::optional<int>, std::error_code> Child::try_wait() {
  if (!state_) return std::unexpected(sys_error(ECHILD));
  return state_->reap(false);
}

void Child::detach() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->reaped || state_->detached) return;
    // Set before the waiter thread exists, so that signal refuses from then on; the waiter may
    // free the process id at any moment.
    state_->detached = true;
  }
  close_fd(state_->in_fd);
  close_fd(state_->out_fd);
  close_fd(state_->err_fd);
  try {
    // Only the process id is captured, never the state, because the Child may be destroyed while
    // this thread still waits.
    std::thread([pid = state_->pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No waiter: the child stays a zombie until the program ends; it runs.
  }
}

namespace {

// What the child reports through the close-on-exec pipe when a step before
// the program runs fails: the errno of that step.
[[noreturn]] void child_fail(int report_fd, int err) {
  // An int is far below the pipe's atomic write size, so the parent gets either the whole errno or
  // nothing.
  [[maybe_unused]] auto n = ::write(report_fd, &err, sizeof err);
  ::_exit(127);
}

// Closes every descriptor from `from` to `to` (inclusive) in the child.
void close_fds(unsigned from, unsigned to, long open_max) {
  if (from > to) return;
  // One system call covers the range. Where it fails, the loop closes descriptors singly, capped
  // by the limit: with open_max 1024 and `to` at UINT_MAX it stops at 1023.
  if (::syscall(SYS_close_range, from, to, 0) == 0) return;
  const long last = std::min<long>(static_cast<long>(to), open_max - 1);
  for (long fd = from; fd <= last; ++fd) ::close(static_cast<int>(fd));
}

// The environment block: the parent's without the unset and set names, then
// the set pairs.
std::vector<std::string> child_environment(const ProcessSpec& launch) {
  auto named = [](std::string_view entry, std::string_view name) {
    // The '=' must follow the name directly, so dropping "PATH" removes "PATH=/bin" but keeps
    // "PATHEXT=x".
    return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
  };
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    bool dropped = false;
    for (const std::string& name : launch.env_unset) dropped = dropped || named(entry, name);
    for (const auto& [name, value] : launch.env_set) dropped = dropped || named(entry, name);
    if (!dropped) env.emplace_back(entry);
  }
  for (const auto& [name, value] : launch.env_set) env.push_back(name + "=" + value);
  return env;
}

}  // namespace

std::expected<Child, std::error_code> spawn(const ProcessSpec& launch) {
  if (launch.program.empty()) return std::unexpected(sys_error(ENOENT));
  std::string exe = launch.program;
  if (exe.find('/') == std::string::npos) {
    auto found = find_program(exe, std::getenv("PATH"));
    if (!found) return std::unexpected(sys_error(ENOENT));
    exe = std::move(*found);
  }
  // Everything the child needs is built before fork: between fork and exec
  // only async-signal-safe calls are made.
  std::vector<std::string> argv_storage;
  argv_storage.reserve(launch.args.size() + 1);
  argv_storage.push_back(launch.arg0.empty() ? launch.program : launch.arg0);
  argv_storage.insert(argv_storage.end(), launch.args.begin(), launch.args.end());
  std::vector<char*> argv;
  // These pointers refer into the strings of argv_storage, which must not change or go away before
  // the exec. The environment block below follows the same rule.
  for (std::string& a : argv_storage) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_storage = child_environment(launch);
  std::vector<char*> envp;
  for (std::string& e : env_storage) envp.push_back(e.data());
  envp.push_back(nullptr);
  // sysconf gives -1 when there is no fixed limit; the result is then 1024.
  const long open_max = std::max(::sysconf(_SC_OPEN_MAX), 1024L);

  // Parent-side descriptors, all close-on-exec; closed on every return.
  struct Fds {
    int null_fd = -1;
    int pipes[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};
    int report[2] = {-1, -1};
    ~Fds() {
      close_fd(null_fd);
      for (auto& p : pipes) close_fd(p[0]), close_fd(p[1]);
      close_fd(report[0]);
      close_fd(report[1]);
    }
  } fds;
  const StdStream streams[3] = {launch.stdin_stream, launch.stdout_stream, launch.stderr_stream};
  int sources[3] = {-1, -1, -1};  // the descriptor each of 0-2 becomes in the child; -1: inherited
  for (int i = 0; i < 3; ++i) {
    switch (streams[i].kind) {
      case StdStream::Kind::Inherit: break;
      case StdStream::Kind::Null:
        if (fds.null_fd < 0) {
          // Opened for reading and writing, so one descriptor can serve as input and as output for
          // several streams.
          fds.null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
          if (fds.null_fd < 0) return std::unexpected(sys_error(errno));
        }
        sources[i] = fds.null_fd;
        break;
      case StdStream::Kind::Pipe:
        if (::pipe2(fds.pipes[i], O_CLOEXEC) != 0) return std::unexpected(sys_error(errno));
        // The child reads from its standard input and writes to the other two, so it takes the
        // read end for 0 and the write end for 1 and 2.
        sources[i] = i == 0 ? fds.pipes[i][0] : fds.pipes[i][1];
        break;
      case StdStream::Kind::Descriptor:
        if (streams[i].fd < 0 || ::fcntl(streams[i].fd, F_GETFD) < 0) return std::unexpected(sys_error(EBADF));
        sources[i] = streams[i].fd;
        break;
    }
  }
  if (::pipe2(fds.report, O_CLOEXEC) != 0) return std::unexpected(sys_error(errno));

  const char* exe_c = exe.c_str();
  const char* dir_c = launch.working_dir.empty() ? nullptr : launch.working_dir.c_str();
  // Taken before the fork so the child can tell whether its parent ended before the death signal
  // was set up; such an end would send no signal.
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(sys_error(errno));
  if (pid == 0) {
    const int report = fds.report[1];
    if (launch.parent_death_signal != 0) {
      ::prctl(PR_SET_PDEATHSIG, launch.parent_death_signal);
      if (::getppid() != parent) ::_exit(127);  // the parent is already gone
    }
    if (launch.new_session && ::setsid() < 0) child_fail(report, errno);
    // Copies above 2 first, so that a source that is itself 0-2 is not
    // overwritten before its turn.
    int moved[3] = {-1, -1, -1};
    for (int i = 0; i < 3; ++i) {
      if (sources[i] < 0) continue;
      // With output on descriptor 2 and errors on descriptor 1, a direct dup2 would lose one of
      // them; copies numbered 3 or higher allow the swap. The later dup2 yields descriptors
      // without close-on-exec, so 0-2 survive the exec.
      moved[i] = ::fcntl(sources[i], F_DUPFD_CLOEXEC, 3);
      if (moved[i] < 0) child_fail(report, errno);
    }
    for (int i = 0; i < 3; ++i) {
      if (moved[i] >= 0 && ::dup2(moved[i], i) < 0) child_fail(report, errno);
    }
    // Comes after setsid and the dup2 loop: the caller must lead a session, and descriptor 0 must
    // already be the terminal.
    if (launch.new_session && launch.controlling_terminal && ::ioctl(0, TIOCSCTTY, 0) < 0) child_fail(report, errno);
    // Nothing but 0-2 (and the report pipe, close-on-exec) reaches the exec.
    close_fds(3, static_cast<unsigned>(report) - 1, open_max);
    // The two ranges leave out the report pipe, still needed if chdir or execve fails.
    close_fds(static_cast<unsigned>(report) + 1, UINT_MAX, open_max);
    if (dir_c && ::chdir(dir_c) != 0) child_fail(report, errno);
    // A blocked signal mask and ignored signals survive an exec, so both are reset here rather
    // than passed on to the new program.
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    ::execve(exe_c, argv.data(), envp.data());
    // Reached only when execve fails, as a successful one does not return.
    child_fail(report, errno);
  }
  // The parent's copy of the write end must go first, or the read below would never see the end of
  // the pipe after a successful exec.
  close_fd(fds.report[1]);
  int err = 0;
  ssize_t got;
  do got = ::read(fds.report[0], &err, sizeof err);
  while (got < 0 && errno == EINTR);
  // A full int means a step before the program failed, and the child is reaped here since no Child
  // will own it. A successful exec closes the pipe, so the read gives 0 bytes.
  if (got == static_cast<ssize_t>(sizeof err)) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(sys_error(err));
  }
  auto state = std::make_unique<Child::State>();
  state->pid = pid;
  // Swapping leaves -1 in fds, so its destructor closes only the child's ends. Without that, the
  // parent would hold the write end of the output pipe and never read its end.
  if (streams[0].kind == StdStream::Kind::Pipe) std::swap(state->in_fd, fds.pipes[0][1]);
  if (streams[1].kind == StdStream::Kind::Pipe) std::swap(state->out_fd, fds.pipes[1][0]);
  if (streams[2].kind == StdStream::Kind::Pipe) std::swap(state->err_fd, fds.pipes[2][0]);
  return Child(std::move(state));
}

namespace {

std::expected<Child, std::string> start(const std::vector<std::string>& argv, bool capture) {
  if (argv.empty() || argv[0].empty()) return std::unexpected(std::string("No program to start"));
  auto exe = find_program(argv[0], std::getenv("PATH"));
  if (!exe) return std::unexpected(argv[0] + " not found on PATH");
  ProcessSpec launch;
  launch.program = *exe;
  // The program sees the name as the caller gave it, while the exec uses the path that was found.
  launch.arg0 = argv[0];
  launch.args.assign(argv.begin() + 1, argv.end());
  launch.stdout_stream = capture ? StdStream::pipe() : StdStream::null();
  auto child = spawn(launch);
  if (!child) return std::unexpected("Could not start " + *exe + ": " + child.error().message());
  return std::move(*child);
}

}  // namespace

std::optional<std::string> find_program(std::string_view name, const char* path_env) {
  if (name.empty()) return std::nullopt;
  // Returned unchecked: a path that does not exist shows up only when it is started.
  if (name.find('/') != std::string_view::npos) return std::string(name);
  if (!path_env) return std::nullopt;
  for (const std::string& entry : split_path_list_linux(path_env)) {
    if (entry.empty() || entry.front() != '/') continue;
    std::string candidate = entry;
    if (candidate.back() != '/') candidate += '/';
    candidate += name;
    if (is_executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

std::expected<ProcessOutput, std::string> run_and_capture(const std::vector<std::string>& argv,
                                                          std::size_t max_output) {
  auto child = start(argv, true);
  if (!child) return std::unexpected(child.error());
  ProcessOutput result;
  char buffer[4096];
  while (true) {
    const ssize_t n = ::read(child->stdout_fd(), buffer, sizeof buffer);
    // An interrupted read is repeated; any other failure ends the output like its normal end does.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Never underflows, since each append takes at most this much. With a limit of 5000, blocks of
    // 4096 and 4096 bytes keep 4096 and then 904, and the result is marked truncated.
    const std::size_t room = max_output - result.output.size();
    const std::size_t take = std::min(room, static_cast<std::size_t>(n));
    result.output.append(buffer, take);
    if (take < static_cast<std::size_t>(n)) result.truncated = true;  // keep reading so the child never blocks
  }
  auto code = child->wait();
  // A failed wait still returns the output collected so far, with -1 as its code.
  result.exit_code = code ? *code : -1;
  return result;
}

std::expected<void, std::string> start_detached(const std::vector<std::string>& argv) {
  auto child = start(argv, false);
  if (!child) return std::unexpected(child.error());
  child->detach();
  return {};
}

// --- pure rules -------------------------------------------------------------------------

std::string windows_quote_argument(std::string_view arg) {
  // An empty argument needs quotes, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Backslashes before a quote are doubled and one more escapes the quote, so a\"b becomes
      // "a\\\"b". Before any other character they stay as they are.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

std::string windows_command_line(std::string_view program, const std::vector<std::string>& args) {
  std::string line = windows_quote_argument(program);
  for (const std::string& a : args) {
    line += ' ';
    line += windows_quote_argument(a);
  }
  return line;
}

std::vector<std::string> split_path_list_linux(std::string_view value) {
  std::vector<std::string> entries;
  while (true) {
    const std::size_t colon = value.find(':');
    // Without a colon, substr takes the whole rest. "/a::/b" gives "/a", "" and "/b", and an empty
    // value gives one empty entry.
    entries.emplace_back(value.substr(0, colon));
    if (colon == std::string_view::npos) break;
    value.remove_prefix(colon + 1);
  }
  return entries;
}

std::vector<std::string> split_path_list_windows(std::string_view value) {
  // Starts with one empty entry, so back() is valid from the first character and an empty value
  // gives one entry.
  std::vector<std::string> entries(1);
  bool quoted = false;
  for (const char c : value) {
    if (c == '"') quoted = !quoted;
    else if (c == ';' && !quoted) entries.emplace_back();
    else entries.back() += c;
  }
  return entries;
}

std::string data_folder(const char* xdg_data_home, std::string_view home) {
  if (xdg_data_home && xdg_data_home[0] == '/') {
    std::string dir = xdg_data_home;
    if (dir.back() != '/') dir += '/';
    return dir + "quillmarsh";
  }
  std::string dir(home);
  // The slash is added only when missing: "/home/u" and "/home/u/" give the same folder.
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir + ".local/share/quillmarsh";
}

}  // namespace platform
