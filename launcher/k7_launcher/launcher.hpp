// The launcher program the user starts. It does two things:
//
//   quillmarsh_launcher --notice info "Update installed"   # a box, exit 0
//   quillmarsh_launcher [args...]                          # bun launcher.ts args...
//
// The second form runs the Bun runtime beside the launcher on the script
// `launcher.ts` beside it, in the launcher's folder, with every argument
// passed on byte for byte, standard input at its end at once, standard
// output and error appended to `last-run.log` in the data folder (interleaved
// in write order), QUILLMARSH_LAUNCHER set to the launcher's path and
// QUILLMARSH_GUI to "1" (left as inherited when an argument is exactly
// "--update-only"). It waits for the child without a time limit and ends
// with its exit code (128 + n when signal n ended it). A failure of its own
// appends "Quillmarsh launcher: " + text to the log, then shows the text in
// an error box, and ends with 1.
//
// The data folder is $XDG_DATA_HOME/quillmarsh when that variable is
// absolute, else $HOME/.local/share/quillmarsh; neither: "HOME is not set".
//
// Platform: Linux (/proc/self/exe, fork/exec, SDL2's message box) now;
// Windows later (GetModuleFileNameW, CreateProcessW with CREATE_NO_WINDOW,
// MessageBoxW). Single-threaded.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/process.hpp"

namespace k7_launcher {

enum class NoticeLevel { Info, Error };

struct Notice {
  NoticeLevel level = NoticeLevel::Info;
  std::string text;  // valid UTF-8: invalid bytes of the argument became U+FFFD
  friend bool operator==(const Notice&, const Notice&) = default;
};

// The notice form: exactly three arguments, "--notice", then exactly "info"
// or "error", then the text. Anything else is none (and goes to the script).
std::optional<Notice> notice_form(const std::vector<std::string>& args);

// Whether an argument is exactly "--update-only".
bool has_update_only_flag(const std::vector<std::string>& args);

// What the launcher takes from its surroundings; each empty member is the
// real one. Tests replace them to run launcher_main in process.
struct LauncherHost {
  std::function<const char*(const char*)> getenv;
  // The running executable's full path.
  std::function<std::expected<std::string, std::error_code>()> executable_path;
  std::function<void(NoticeLevel, const std::string&)> message_box;
  std::function<std::expected<platform::Child, std::error_code>(const platform::ProcessSpec&)> spawn;
};

// The data folder, or "HOME is not set".
std::expected<std::string, std::string> launcher_data_dir(const LauncherHost& host = {});

// Runs Bun on the script with `args` and waits: the child's exit code, or
// the failure's text ("bundled Bun or launcher.ts missing: reinstall
// Quillmarsh", "missing executable directory", "HOME is not set", or the
// system's "... (os error N)").
std::expected<int, std::string> launcher_run(const std::vector<std::string>& args, const LauncherHost& host = {});

// The whole program: the exit code to end with.
int launcher_main(const std::vector<std::string>& args, const LauncherHost& host = {});

// A modal box captioned "Quillmarsh" with the text, an OK button and the
// level's icon; returns when it is dismissed. Without a display the text
// goes to standard error as "Quillmarsh: " + text, and it returns at once.
// Touches SDL only here.
void launcher_message_box(NoticeLevel level, const std::string& text);

}  // namespace k7_launcher
