// Starting outside programs: always with an argument vector, never through a
// shell, so no byte of an argument is ever interpreted.
//
//   auto exe = platform::find_program("zenity", getenv("PATH"));
//   auto done = platform::run_and_capture({*exe, "--file-selection", "--directory"});
//   if (done && done->exit_code == 0) use(done->output);   // its standard output
//
// A bare program name (no '/') is looked up in PATH, skipping empty and
// relative entries, which would make the current folder (or wherever the
// process happens to stand) a source of programs. The child gets the
// parent-death signal (SIGTERM), so a dialog never outlives the program; on
// Linux that signal follows the *thread* that started the child, so call
// these from a thread that waits for the child (as run_and_capture does) or
// lives as long as the program. The child's standard input is /dev/null and
// its standard error is discarded.
//
// Any thread. Platform: Linux fork/execv now; Windows (later)
// CreateProcessW with a quoted command line built from the vector.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The program's absolute path: `name` itself when it holds a '/', else the
// first PATH entry (absolute entries only) holding an executable file of that
// name. None when none is found or `path_env` is null.
std::optional<std::string> find_program(std::string_view name, const char* path_env);

struct ProcessOutput {
  int exit_code = 0;      // the exit status; 128 + n when killed by signal n
  std::string output;     // the standard output, at most `max_output` bytes
  bool truncated = false; // more output was written and dropped
};

// Runs argv[0] (an absolute path, or a bare name looked up in the process's
// PATH) with the arguments and waits for it to end. Fails with a text when
// argv is empty, the program is not found or cannot be started.
std::expected<ProcessOutput, std::string> run_and_capture(const std::vector<std::string>& argv,
                                                          std::size_t max_output = 1 << 20);

// Starts argv[0] like run_and_capture without waiting for it or reading its
// output (the child is reaped by a detached waiter). Fails as above.
std::expected<void, std::string> start_detached(const std::vector<std::string>& argv);

}  // namespace platform
