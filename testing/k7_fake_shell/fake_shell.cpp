// k7-fake-shell: what the terminal tests and benches run instead of a shell.
//
// At start it prints one line:
//   fake-shell pid=N ctty=yes|no size=ROWSxCOLS cwd=DIR term=T colorterm=C program=P
// then the bytes of $K7_FAKE_SHELL_PRINT (a file) if set, and exits with
// $K7_FAKE_SHELL_EXIT if that is set. Otherwise it reads its terminal with
// echo and line editing off (signals from the terminal stay on) and answers:
//   any input        "in:" and the bytes in hex, then CR LF
//   SIGWINCH         "winch ROWSxCOLS" CR LF
//   '!' in the input starts a child that waits for a signal; when the
//                    terminal's Ctrl+C ends it: "child:signal N" CR LF
//   'q'              exits 0
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int winch_pipe[2] = {-1, -1};

void on_winch(int) {
  const int saved = errno;
  [[maybe_unused]] const auto n = ::write(winch_pipe[1], "w", 1);
  errno = saved;
}

void say(const std::string& text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const ssize_t n = ::write(1, text.data() + at, text.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) std::exit(3);
    at += static_cast<std::size_t>(n);
  }
}

std::string size_text() {
  winsize ws{};
  ::ioctl(0, TIOCGWINSZ, &ws);
  return std::to_string(ws.ws_row) + "x" + std::to_string(ws.ws_col);
}

std::string env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v ? v : fallback;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::puts("Usage: k7-fake-shell   (a stand-in shell for the terminal tests; see its source)");
    return 0;
  }
  const bool ctty = ::open("/dev/tty", O_RDWR | O_CLOEXEC) >= 0;
  char cwd[4096] = "?";
  if (!::getcwd(cwd, sizeof cwd)) std::strcpy(cwd, "?");
  say("fake-shell pid=" + std::to_string(::getpid()) + " ctty=" + std::string(ctty ? "yes" : "no") +
      " size=" + size_text() + " cwd=" + cwd +
      " term=" + env_or("TERM", "") + " colorterm=" + env_or("COLORTERM", "") +
      " program=" + env_or("TERM_PROGRAM", "") + "\r\n");
  if (const char* file = std::getenv("K7_FAKE_SHELL_PRINT")) {
    if (FILE* f = std::fopen(file, "rb")) {
      char buf[65536];
      std::size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) say(std::string(buf, n));
      std::fclose(f);
    }
  }
  if (const char* code = std::getenv("K7_FAKE_SHELL_EXIT")) return std::atoi(code);

  termios mode{};
  if (::tcgetattr(0, &mode) == 0) {
    mode.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    ::tcsetattr(0, TCSANOW, &mode);
  }
  if (::pipe2(winch_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return 4;
  struct sigaction sa {};
  sa.sa_handler = on_winch;
  ::sigaction(SIGWINCH, &sa, nullptr);
  ::signal(SIGINT, SIG_IGN);  // the shell itself survives Ctrl+C, as shells do

  char buf[4096];
  while (true) {
    pollfd fds[2] = {{0, POLLIN, 0}, {winch_pipe[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return 5;
    }
    if (fds[1].revents & POLLIN) {
      while (::read(winch_pipe[0], buf, sizeof buf) > 0) {
      }
      say("winch " + size_text() + "\r\n");
    }
    if (fds[0].revents & (POLLIN | POLLHUP)) {
      const ssize_t n = ::read(0, buf, sizeof buf);
      if (n <= 0) return 0;
      std::string line = "in:";
      char hex[4];
      bool child = false, quit = false;
      for (ssize_t i = 0; i < n; ++i) {
        std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(buf[i]));
        line += hex;
        if (buf[i] == '!') child = true;
        if (buf[i] == 'q') quit = true;
      }
      say(line + "\r\n");
      if (quit) return 0;
      if (child) {
        const pid_t pid = ::fork();
        if (pid == 0) {
          ::signal(SIGINT, SIG_DFL);
          say("child:started\r\n");
          while (true) ::pause();
        }
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        say("child:signal " + std::to_string(WIFSIGNALED(status) ? WTERMSIG(status) : 0) + "\r\n");
      }
    }
  }
}
