/*
 * Turns a picked or recent folder into a checked canonical path off the UI thread, one job at a
 * time. The chooser and the path check both wrap their work for start_folder_job, whose detached
 * thread sends one result through a channel and asks for a repaint; project_folder_poll then takes
 * it and frees the slot. Both kinds of work rely on validate_project_path. The slot has no lock,
 * so starts and polls must stay on the UI thread.
 */
#include "desktop/k7_activity/project_folder.hpp"

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "client/k7_json/json.hpp"
#include "client/k7_json/unicode.hpp"
#include "imgui.h"
#include "timeline/ui/widgets/menus.hpp"

namespace k7_activity {

namespace {

constexpr std::string_view kControlText = "Choose a directory path without control characters.";


}  // namespace

bool has_control_character(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t len = 0;
    // An invalid byte is stepped over singly, so decoding resumes at the next valid sequence: a
    // lone 0x85 is skipped, while C2 85 decodes to U+0085 and counts.
    if (!k7_json::valid_sequence_at(text, pos, len)) {
      ++pos;
      continue;
    }
    std::size_t at = pos;
    const char32_t c = k7_json::next_code_point(text, at);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
    pos = at;
  }
  return false;
}

std::string strip_extended_length_prefix(std::string_view path) {
  constexpr std::string_view kPrefix = "\\\\?\\";
  if (!path.starts_with(kPrefix)) return std::string(path);
  // Without its prefix a UNC path would read UNC\srv\x, which is relative, so it stays whole.
  if (path.substr(kPrefix.size()).starts_with("UNC\\")) return std::string(path);
  return std::string(path.substr(kPrefix.size()));
}

std::expected<std::string, std::string> validate_project_path(std::string_view path) {
  if (path.empty() || has_control_character(path)) return std::unexpected(std::string(kControlText));
  std::error_code ec;
  // Every component must exist, so a missing folder or dangling link fails here with the system's
  // message.
  const std::filesystem::path canonical = std::filesystem::canonical(std::filesystem::path(std::string(path)), ec);
  if (ec) return std::unexpected("Could not open project folder: " + ec.message());
  if (!std::filesystem::is_directory(canonical, ec)) return std::unexpected(std::string("Project path must be a directory."));
  const std::string& text = canonical.native();
  if (!k7_json::is_valid_utf8(text)) return std::unexpected(std::string("Project directory must be valid UTF-8."));
  std::string result = strip_extended_length_prefix(text);
  // The first check saw only the path as given; a plainly named link can resolve to a directory
  // whose name holds a newline.
  if (has_control_character(result)) return std::unexpected(std::string(kControlText));
  return result;
}

// --- the dialog ------------------------------------------------------------------

std::expected<platform::ProcessOutput, std::string> run_zenity_folder_dialog() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // A variable set to an empty string counts as unset. The reason returned here ends up in the
  // brackets of the "no folder dialog available" message.
  if ((!x11 || !*x11) && (!wayland || !*wayland)) return std::unexpected(std::string("no display"));
  return platform::run_and_capture(
      {"zenity", "--file-selection", "--directory", "--title", std::string(kFolderDialogTitle)});
}

ProjectFolderResult folder_dialog_outcome(const std::expected<platform::ProcessOutput, std::string>& run) {
  auto unavailable = [](const std::string& reason) {
    return ProjectFolderResult::failed(
        fmt::format("Could not open project folder: no folder dialog available ({})", reason));
  };
  if (!run) return unavailable(run.error());
  if (run->exit_code == 1) return ProjectFolderResult::cancelled();
  if (run->exit_code != 0) return unavailable(fmt::format("the dialog ended with exit code {}", run->exit_code));
  std::string_view chosen = run->output;
  // Only one LF goes: output "dir\n\n" leaves "dir\n", which the path check then refuses instead
  // of opening a different folder.
  if (chosen.ends_with('\n')) chosen.remove_suffix(1);
  if (!k7_json::is_valid_utf8(chosen)) return ProjectFolderResult::failed("Selected project directory must be valid UTF-8.");
  auto checked = validate_project_path(chosen);
  if (!checked) return ProjectFolderResult::failed(std::move(checked.error()));
  return ProjectFolderResult::chosen_path(std::move(*checked));
}

ProjectFolderResult pick_project_folder(const FolderDialog& dialog) {
  // An empty FolderDialog tests false and selects zenity.
  return folder_dialog_outcome(dialog ? dialog() : run_zenity_folder_dialog());
}

// --- jobs ------------------------------------------------------------------------------

JobStart start_folder_job(FolderJob& job, const k7_gui::RepaintHandle& repaint,
                          std::function<ProjectFolderResult()> work) {
  if (job.running()) return JobStart::Busy;
  auto [sender, receiver] = platform::make_channel<ProjectFolderResult>();
  try {
    // The thread owns all it uses through the captures. It sends before requesting the repaint, so
    // the frame that follows can find the result.
    std::thread([sender = std::move(sender), repaint, work = std::move(work)]() mutable {
      // A failed send (the App is gone) is of no interest.
      (void)sender.send(work());
      sender.close();
      if (repaint) repaint->request_now("project folder");
    }).detach();
  } catch (const std::system_error&) {
    return JobStart::Failed;
  }
  // Reached only once the thread exists, so a failed start leaves the slot idle. A job that has
  // already finished loses nothing: its result waits in the channel.
  job.begin(std::move(receiver));
  return JobStart::Started;
}

JobStart start_folder_chooser(FolderJob& job, const k7_gui::RepaintHandle& repaint, FolderDialog dialog) {
  return start_folder_job(job, repaint, [dialog = std::move(dialog)] { return pick_project_folder(dialog); });
}

JobStart start_project_path_check(FolderJob& job, std::string path, const k7_gui::RepaintHandle& repaint) {
  if (job.running()) return JobStart::Busy;
  return start_folder_job(job, repaint, [path = std::move(path)] {
    auto checked = validate_project_path(path);
    if (!checked) return ProjectFolderResult::failed(std::move(checked.error()));
    return ProjectFolderResult::chosen_path(std::move(*checked));
  });
}

std::optional<ProjectFolderResult> project_folder_poll(FolderJob& job) {
  if (!job.receiver_) return std::nullopt;
  auto got = job.receiver_->try_recv();
  if (got) {
    // The slot is freed before the result is returned, so the caller may start another job while
    // handling it.
    job.receiver_.reset();
    return std::move(*got);
  }
  // Empty means the job is still working, so the receiver stays; any other error means no result
  // will come.
  if (got.error() == platform::RecvError::Empty) return std::nullopt;
  job.receiver_.reset();
  return ProjectFolderResult::failed(std::string(kPickerStoppedText));
}

}  // namespace k7_activity

// --- the Recent entries ---------------------------------------------------------------

namespace k7_activity {

std::string recent_project_label(std::string_view path) {
  std::string_view p = path;
  while (!p.empty() && (p.back() == '/' || p.back() == '\\')) p.remove_suffix(1);
  // With trailing separators gone, "/home/a/app/" gives "app"; "/" leaves nothing and falls back
  // to the whole path below.
  const std::size_t cut = p.find_last_of("/\\");
  const std::string_view name = cut == std::string_view::npos ? p : p.substr(cut + 1);
  if (name.empty() || name == ".." || name == "." || !k7_json::is_valid_utf8(name)) return std::string(path);
  return std::string(name);
}

void recent_projects_menu(k7_gui::Region& region, const std::vector<std::string>& paths,
                          std::string_view current_directory, FolderJob& job,
                          std::optional<std::string>& folder_error) {
  for (const std::string& path : paths) {
    // One id per path, so two entries with the same label stay apart.
    ImGui::PushID(path.data(), path.data() + path.size());
    const k7_gui::Response r = widgets::compact_menu_button(region, recent_project_label(path), path == current_directory);
    ImGui::PopID();
    // The second operand starts the job, so it must stay behind the click test.
    if (r.clicked && start_project_path_check(job, path, region.ctx->repaint()) == JobStart::Failed)
      folder_error = std::string(kJobStartFailedText);
  }
}

}  // namespace k7_activity
