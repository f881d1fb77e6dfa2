/*
 * Builds zenity's arguments, runs it, and turns the exit code and output into paths, a cancel or
 * an error text. The caller chains the three steps, so only the middle one needs a display.
 */
#include "platform/file_dialog.hpp"

#include <cstdlib>
#include <string>

namespace platform {

std::vector<std::string> file_dialog_argv(AttachKind kind, std::string_view start_folder,
                                          std::optional<std::string_view> title) {
  std::vector<std::string> argv = {"zenity", "--file-selection", "--multiple"};
  if (kind == AttachKind::Folders) argv.emplace_back("--directory");
  argv.emplace_back("--separator=\n");
  if (title) argv.emplace_back("--title=" + std::string(*title));
  if (!start_folder.empty()) {
    std::string start(start_folder);
    if (!start.ends_with('/')) start += '/';
    argv.push_back("--filename=" + start);
  }
  return argv;
}

FileDialogOutcome file_dialog_outcome(const std::expected<platform::ProcessOutput, std::string>& run) {
  if (!run) return std::unexpected(run.error());
  if (run->exit_code == 1) return std::vector<std::string>{};
  if (run->exit_code != 0)
    return std::unexpected("the dialog ended with exit code " + std::to_string(run->exit_code));
  // Cut-off output may end inside a path, so none of it is used.
  if (run->truncated) return std::unexpected(std::string("the dialog's answer was too long"));
  std::vector<std::string> paths;
  std::string_view rest = run->output;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    if (!line.empty()) paths.emplace_back(line);
    // "/a\n/b" gives "/a", then "/b" with `end` at npos. Without this break, npos + 1 would wrap
    // to 0, remove nothing and loop forever.
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return paths;
}

std::expected<platform::ProcessOutput, std::string> run_zenity_file_dialog(const std::vector<std::string>& argv) {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // A variable set to empty counts as unset; either display is enough.
  if ((!x11 || !*x11) && (!wayland || !*wayland)) return std::unexpected(std::string("no display"));
  return platform::run_and_capture(argv);
}

}  // namespace platform
