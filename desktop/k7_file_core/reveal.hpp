// "Show in File Explorer" and "Open in default app": the desktop's opener
// (xdg-open on Linux) with the absolute path as its one argument, never
// through a shell, so that no character of a file name (an ampersand, a
// percent sign, parentheses) changes what runs. Revealing opens the folder
// that holds the path; the file manager is waited for on a thread of its
// own. Failures are only logged (category "k7_files" and "k7_file_view").
//
//   k7_file_core::spawn_reveal_in_explorer("/p/docs/a.md");   // returns at once
//   k7_file_core::open_in_default_app("/p/report.pdf");
//
// Windows (later): explorer.exe "/select,<path>" and ShellExecuteExW "open".
// Any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/process.hpp"

namespace k7_file_core {

// Runs a command and waits for it (platform::run_and_capture; tests replace it).
using CommandRunner = std::function<std::expected<platform::ProcessOutput, std::string>(const std::vector<std::string>&)>;
// Starts a command without waiting (platform::start_detached; tests replace it).
using CommandStarter = std::function<std::expected<void, std::string>(const std::vector<std::string>&)>;

// `path` made absolute against `current_folder` and normalised.
std::filesystem::path absolute_from(const std::filesystem::path& path, const std::filesystem::path& current_folder);

// The opener with the folder holding `path` (relative paths joined to
// `current_folder`).
std::vector<std::string> reveal_argv(const std::filesystem::path& path, const std::filesystem::path& current_folder);
// The same against the process's current folder, or the error of reading it.
std::expected<std::vector<std::string>, std::string> reveal_in_explorer(const std::filesystem::path& path);
// The reveal thread's body: builds and runs the command and waits for it;
// a command that cannot be built or started or exits non-zero logs
// "cannot reveal {path}: {error or status}".
void reveal_job(const std::filesystem::path& path, const CommandRunner& run);
// Starts reveal_job on a detached thread (`run` empty: the real runner); a
// thread that cannot start logs "cannot reveal {}: {}".
void spawn_reveal_in_explorer(std::filesystem::path path, CommandRunner run = {});

// The opener with the absolute `path` as its one argument.
std::vector<std::string> default_app_argv(const std::filesystem::path& path,
                                          const std::filesystem::path& current_folder);
// Starts the default application of `path` (`start` empty: the real one); a
// failure logs "cannot open {}: {}" and is returned.
std::expected<void, std::string> open_in_default_app(const std::filesystem::path& path,
                                                     const CommandStarter& start = {});

}  // namespace k7_file_core
