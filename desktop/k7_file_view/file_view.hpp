// k7_file_view: the one open file of the files panel. For now the viewer
// holds the file's path, the line to show and the palette it was opened
// under, and its pane shows the path with a "Close file" button; loading
// and drawing the content come with the viewer proper.
//
//   FileViewer v = open_file_view(ctx, "/p/src/a.rs", 12);
//   if (v.show(region, root).close) files.viewer.reset();
//
// UI thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "gui/k7_gui/context.hpp"
#include "gui/k7_gui/interaction.hpp"
#include "timeline/ui/widgets/palette.hpp"

namespace k7_file_view {

struct ViewerOutput {
  bool close = false;  // "Close file" was clicked
};

struct FileViewer {
  std::filesystem::path path;
  std::optional<std::uint64_t> pending_line;  // the line to bring into view
  std::optional<std::uint64_t> target_line;   // the line marked
  bool show_source = false;                   // code rather than a preview
  widgets::Palette palette;                   // the palette it was loaded under

  // The pane: the path (relative to `root` when under it) and "Close file".
  ViewerOutput show(k7_gui::Region& region, const std::filesystem::path& root);
  // Reloads the content (after a transfer or a refresh): the palette snapshot
  // follows the current palette; lines and switches stay.
  void reload();
};

// A viewer of `path`, at `line` when given (which also asks for the source
// view).
FileViewer open_file_view(k7_gui::GuiContext& ctx, const std::filesystem::path& path, std::optional<std::uint64_t> line);

}  // namespace k7_file_view
