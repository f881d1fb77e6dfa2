#include "desktop/k7_file_view/file_view.hpp"

#include "timeline/ui/widgets/button.hpp"
#include "timeline/ui/widgets/labels.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace k7_file_view {

FileViewer open_file_view(k7_gui::GuiContext& ctx, const std::filesystem::path& path, std::optional<std::uint64_t> line) {
  FileViewer v;
  v.path = path;
  v.pending_line = line;
  v.target_line = line;
  v.show_source = line.has_value();
  v.palette = widgets::palette();
  ctx.repaint()->request_now("files: open file");
  return v;
}

void FileViewer::reload() { palette = widgets::palette(); }

ViewerOutput FileViewer::show(k7_gui::Region& region, const std::filesystem::path& root) {
  ViewerOutput out;
  std::string shown = path.string();
  if (const std::string r = root.string(); !r.empty() && shown.starts_with(r) && shown.size() > r.size() &&
                                           (r.back() == '/' || shown[r.size()] == '/')) {
    shown = shown.substr(r.size() + (r.back() == '/' ? 0 : 1));
  }
  if (target_line) shown += ":" + std::to_string(*target_line);
  widgets::muted_caption(region, shown);
  if (widgets::button(region, widgets::ButtonSpec{.label = "Close file"}).clicked) out.close = true;
  return out;
}

}  // namespace k7_file_view
