// The native multiple-file (or folder) picker. On Linux it is zenity,
// started by argument vector through the process layer; callers run it on
// a thread of their own, since it blocks until the user answers.
//
//   auto outcome = file_dialog_outcome(run_zenity_file_dialog(
//       file_dialog_argv(AttachKind::Files, "/project", "Attach to the prompt")));
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.hpp"

namespace platform {

enum class AttachKind : std::uint8_t { Files, Folders };

// The dialog program's run with these arguments (tests replace it).
using FileDialogRun =
    std::function<std::expected<platform::ProcessOutput, std::string>(const std::vector<std::string>& argv)>;

// The chosen paths (none: cancelled), or the reason the dialog failed.
using FileDialogOutcome = std::expected<std::vector<std::string>, std::string>;

// zenity's arguments: a multiple selection separated by line feeds, folders
// with --directory, the title when given, starting in `start_folder` (a
// trailing "/" makes zenity open the folder rather than select it).
std::vector<std::string> file_dialog_argv(AttachKind kind, std::string_view start_folder,
                                          std::optional<std::string_view> title);

// What a run means: exit 0 gives its lines (empty lines dropped), exit 1 a
// cancel (no paths); any other exit, or a program that could not run, is a
// failure with the reason.
FileDialogOutcome file_dialog_outcome(const std::expected<platform::ProcessOutput, std::string>& run);

// The real dialog: zenity, when a display exists.
std::expected<platform::ProcessOutput, std::string> run_zenity_file_dialog(const std::vector<std::string>& argv);

}  // namespace platform
