// Starting outside programs: always with an argument vector, never through a
// shell, so no byte of an argument is ever interpreted. One spawner serves
// every caller; run_and_capture and start_detached are two of them.
//
//   auto exe = platform::find_program("zenity", getenv("PATH"));
//   auto done = platform::run_and_capture({*exe, "--file-selection", "--directory"});
//   if (done && done->exit_code == 0) use(done->output);   // its standard output
//
//   platform::ProcessSpec launch{.program = bun, .args = {script, "--check"}};
//   launch.env_set = {{"QUILLMARSH_GUI", "0"}};
//   auto child = platform::spawn(launch);                    // stdout a pipe
//   if (!child) return platform::os_error_text(child.error().value());
//   while (auto line = child->read_line()) use(*line);
//   int code = *child->wait();                             // 128 + n: signal n
//
// A bare program name (no '/') is looked up in PATH, skipping empty and
// relative entries, which would make the current folder (or wherever the
// process happens to stand) a source of programs.
//
// The child sees descriptors 0-2 only: every other descriptor is closed in
// it before the program starts, whatever its close-on-exec flag. Its signal
// mask is cleared and SIGPIPE is back to its default.
//
// By default the child gets the parent-death signal (SIGTERM), so a dialog
// never outlives the program; on Linux that signal follows the *thread* that
// started the child, so start such children from a thread that waits for
// them (as run_and_capture does) or lives as long as the program.
//
// Any thread. Platform: Linux fork/execve now; Windows (later)
// CreateProcessW with the command line of windows_command_line.
#pragma once

#include <csignal>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace platform {

// The system's message for an error code followed by " (os error N)":
// "No such file or directory (os error 2)".
std::string os_error_text(int code);

// The program's absolute path: `name` itself when it holds a '/', else the
// first PATH entry (absolute entries only) holding an executable file of that
// name. None when none is found or `path_env` is null.
std::optional<std::string> find_program(std::string_view name, const char* path_env);

// The running program's own file, links resolved (Linux: /proc/self/exe).
std::expected<std::string, std::error_code> executable_path();

// Whether `path` names a regular file, links followed (a folder, a FIFO, a
// device or a dangling link is not one). Never opens it.
bool is_regular_file(const std::string& path);

// One standard stream of a child.
struct StdStream {
  enum class Kind { Inherit, Null, Pipe, Descriptor };
  Kind kind = Kind::Null;
  int fd = -1;  // Descriptor: the parent's descriptor the child gets a copy of

  static StdStream inherit() { return {Kind::Inherit, -1}; }
  static StdStream null() { return {Kind::Null, -1}; }
  static StdStream pipe() { return {Kind::Pipe, -1}; }
  // The caller keeps `fd` (it stays open in the parent; close it when done).
  static StdStream descriptor(int fd) { return {Kind::Descriptor, fd}; }
};

// What to start and how.
struct ProcessSpec {
  std::string program;            // an absolute path, or a bare name looked up in the process's PATH
  std::vector<std::string> args;  // the arguments after the program's name, byte for byte
  // The child's first argument (its own name); empty: `program` as given.
  std::string arg0;
  // The environment is the parent's, without the names of `env_unset`, then
  // with each pair of `env_set` (replacing a variable of the same name).
  std::vector<std::string> env_unset;
  std::vector<std::pair<std::string, std::string>> env_set;
  std::string working_dir;  // empty: the parent's
  StdStream stdin_stream = StdStream::null();
  StdStream stdout_stream = StdStream::pipe();
  StdStream stderr_stream = StdStream::null();
  int parent_death_signal = SIGTERM;  // 0: the child outlives the starting thread
  bool new_session = false;           // the child leads a session (and process group) of its own
  // With new_session: the child's standard input, a terminal, becomes the
  // new session's controlling terminal (a shell on a pseudo terminal).
  bool controlling_terminal = false;
};

// A started child. Owns its pipes; destroying a child that was neither
// reaped nor detached kills it (SIGKILL) and reaps it. Move-only.
//
// kill, terminate and try_wait may be called from one thread while another
// blocks in wait or reads a pipe; reading each pipe is one thread's job.
class Child {
 public:
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  int pid() const;

  // The next line of standard output (Pipe), without its "\n"; a line longer
  // than kMaxLine is cut there and the rest of it up to its "\n" dropped.
  // At the end of the output the last unterminated bytes, then none.
  static constexpr std::size_t kMaxLine = 64 * 1024;
  std::optional<std::string> read_line();
  // The same for standard error.
  std::optional<std::string> read_error_line();

  // The parent's ends of the pipes (-1 when that stream is not a pipe or was
  // closed). Reading them directly and through read_line does not mix.
  int stdin_fd() const;
  int stdout_fd() const;
  int stderr_fd() const;
  // Closes the child's standard input (it then reads end of input).
  void close_stdin();

  // Signals the child: SIGKILL or SIGTERM. False once the child is reaped
  // (the process id may belong to another process by then) or detached.
  bool kill();
  bool terminate();

  // Waits until the child ends and reaps it: its exit code, or 128 + n when
  // signal n ended it. Fails with the system's error (the child was already
  // reaped elsewhere: ECHILD). A second call returns the same code.
  std::expected<int, std::error_code> wait();
  // The same without blocking: none while the child runs.
  std::expected<std::optional<int>, std::error_code> try_wait();

  // Leaves the child to a waiter thread of its own, which reaps it; the pipes
  // are closed. The child keeps running.
  void detach();

  struct State;

 private:
  friend std::expected<Child, std::error_code> spawn(const ProcessSpec& launch);
  explicit Child(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Starts `launch`. Fails with the system's error: ENOENT for a bare name not on
// PATH, the exec's error (ENOENT, EACCES, ENOEXEC...), or the error of
// preparing the child (a missing working folder: ENOENT; a bad descriptor).
std::expected<Child, std::error_code> spawn(const ProcessSpec& launch);

struct ProcessOutput {
  int exit_code = 0;      // the exit status; 128 + n when killed by signal n
  std::string output;     // the standard output, at most `max_output` bytes
  bool truncated = false; // more output was written and dropped
};

// Runs argv[0] (an absolute path, or a bare name looked up in the process's
// PATH) with the arguments and waits for it to end. Its standard input is
// /dev/null and its standard error is discarded. Fails with a text when argv
// is empty, the program is not found or cannot be started.
std::expected<ProcessOutput, std::string> run_and_capture(const std::vector<std::string>& argv,
                                                          std::size_t max_output = 1 << 20);

// Starts argv[0] like run_and_capture without waiting for it or reading its
// output (the child is reaped by a detached waiter). Fails as above.
std::expected<void, std::string> start_detached(const std::vector<std::string>& argv);

// --- pure rules for Windows and for path lists ------------------------------

// `arg` quoted for a Windows command line so that the program's argument
// parser (CommandLineToArgvW, the C runtime) reads it back unchanged: bare
// when it is not empty and holds no blank, tab, newline, vertical tab or
// '"'; else in quotes, with backslashes doubled before a '"' and before the
// closing quote and each '"' escaped.
std::string windows_quote_argument(std::string_view arg);
// The program and the arguments as one Windows command line, each quoted,
// separated by one blank.
std::string windows_command_line(std::string_view program, const std::vector<std::string>& args);

// The entries of a PATH value. Linux: split at ':', every entry kept (empty
// ones too). Windows: split at ';' outside double quotes, the quotes
// removed; "C:\a;\"C:\b;c\";;x" -> "C:\a", "C:\b;c", "", "x".
std::vector<std::string> split_path_list_linux(std::string_view value);
std::vector<std::string> split_path_list_windows(std::string_view value);

// The file name of the Bun runtime on this system: "bun" (Windows "bun.exe").
inline constexpr std::string_view kBunExecutable = "bun";
inline constexpr std::string_view kBunExecutableWindows = "bun.exe";

// The program's per-user data folder: `xdg_data_home` + "quillmarsh" when it
// is given and absolute (a relative value is ignored), else `home` +
// ".local/share/quillmarsh".
std::string data_folder(const char* xdg_data_home, std::string_view home);

}  // namespace platform
