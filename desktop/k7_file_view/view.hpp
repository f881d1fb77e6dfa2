// Drawing the open file: the header row (icon, title, buttons), the body by
// kind (code with line numbers, the markdown preview, a zoomable picture, a
// column of pages, notices) and the tree rows' menu. UI thread only, inside
// a window.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "desktop/k7_file_view/file_view.hpp"
#include "gui/k7_gui/interaction.hpp"
#include "gui/k7_gui/response.hpp"

namespace k7_file_view {

// The header row; true when "Close file" was clicked.
bool file_header_row(FileViewer& viewer, k7_gui::Region& region, const std::filesystem::path& root);
// The buttons at the header's right end, right to left from `right` at `top`.
bool file_header_actions(FileViewer& viewer, k7_gui::Region& region, float right, float top);
// The title: the segments joined with " › ", 12.5 pt; separators muted at
// 440, the last segment in the text colour at 500, the others secondary at 440.
k7_text_job::TextJob file_title_job(const std::filesystem::path& path, const std::filesystem::path& root);

// What "Show in File Explorer" of the header reveals: for "X.preview.md"
// the file X when it exists, else the open path.
std::filesystem::path reveal_target(const std::filesystem::path& path);

// The context menu of `target` (a tree row or the title): "Show in File
// Explorer", revealing `path` once when clicked.
void tree_row_menu(k7_gui::Region& region, const k7_gui::Response& target, const std::filesystem::path& path);

// The body by kind.
void show_body(FileViewer& viewer, k7_gui::Region& region);

// "Open in default app" in a plain frame.
void open_in_default_app_button(k7_gui::Region& region, const std::filesystem::path& path);
// 24 pt of space and `text` as a muted caption in a plain frame.
void show_file_notice(k7_gui::Region& region, std::string_view text);

// What the page column reads of the job each frame.
struct PageProgress {
  std::optional<std::uint32_t> total;
  bool done = false;
  std::optional<std::string> error;
};
// Moves the job's new and re-rendered pages into the slots (a texture is
// replaced only where one exists), trims to the page limit, and copies the
// counters.
PageProgress drain_pages(PageDocument& doc, k7_gui::TextureRegistry& textures);
// The text under the pages: "Rendering page {} of {}…", "Rendering PDF…",
// "Showing {} of {} pages", or none.
std::optional<std::string> page_caption(std::size_t slots, const PageProgress& progress);

}  // namespace k7_file_view
