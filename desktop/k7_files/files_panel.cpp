// The files panel's drawing: the tree, drag feedback and drops, the message
// row, the header's buttons and the side panel's tab row.
#include <algorithm>

#include "desktop/k7_files/files.hpp"
#include "desktop/k7_file_view/view.hpp"
#include "desktop/k7_files/row_paint.hpp"
#include "gui/k7_gui/access.hpp"
#include "gui/k7_gui/file_drop.hpp"
#include "gui/k7_gui/painter.hpp"
#include "imgui.h"
#include "timeline/ui/icon/icon.hpp"
#include "timeline/ui/widgets/button.hpp"
#include "timeline/ui/widgets/frames.hpp"
#include "timeline/ui/widgets/icon_button.hpp"
#include "timeline/ui/widgets/labels.hpp"
#include "timeline/ui/widgets/scroll_area.hpp"
#include "timeline/ui/widgets/style.hpp"
#include "timeline/ui/widgets/tooltip.hpp"

namespace k7_files {

namespace {

// Used both as the height each row allocates and as the item height given to the list clipper,
// which turns it into scroll positions. The two must agree, or rows drift away from where the
// clipper expects them.
constexpr float kTreeRowHeight = 24.0f;

// All four edges count as inside, so two touching rows share a border: with rows at 0 to 24 and 24
// to 48, y = 24 lies in both. In show() the later row then overwrites the drop destination.
bool inside_inclusive(k7_gui::Vec2 p, k7_gui::Rect r) {
  return p.x >= r.left && p.x <= r.right && p.y >= r.top && p.y <= r.bottom;
}

// Rectangles that don't overlap give an inverted result, e.g. x ranges 0 to 10 and 20 to 30 become
// left 20, right 10. inside_inclusive() finds no point in such a rectangle, so no separate
// emptiness test is needed.
k7_gui::Rect intersect(k7_gui::Rect a, k7_gui::Rect b) {
  return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}

// One tree row: the entry's name as its label, toggled for an expanded
// folder or the open file; a file row is a drag source of its path.
k7_gui::Response tree_row(k7_gui::Region& region, const TreeEntry& e, std::uint32_t depth, bool selected,
                          bool expanded) {
  k7_gui::GuiContext& ctx = *region.ctx;
  const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  // An error entry senses hover only, so it can't report a click, and it is left out as a drag
  // source below.
  const k7_gui::Response r =
      k7_gui::allocate(ctx, "row", {width, kTreeRowHeight}, e.is_error ? k7_gui::Sense::Hover : k7_gui::Sense::Click);
  k7_gui::report(ctx, r, [&] {
    if (e.is_error) return k7_gui::WidgetInfo{k7_gui::Role::Label, true, e.name, std::nullopt};
    return k7_gui::WidgetInfo{k7_gui::Role::Button, true, e.name, e.is_dir ? expanded : selected};
  });
  // ImGui ties a drag source to the last submitted item, so this has to follow the row's
  // allocation with no other item between. ImGui's own preview is turned off because show() draws
  // a tooltip naming the destination.
  if (!e.is_dir && !e.is_error && ImGui::BeginDragDropSource(ImGuiDragDropFlags_SourceNoPreviewTooltip)) {
    k7_gui::set_dragged_path(e.path.native());
    ImGui::EndDragDropSource();
  }
  if (!r.visible) return r;
  const k7_gui::Painter p = k7_gui::Painter::current();
  if (selected) p.rect_filled(r.rect, 4, widgets::overlay_strong_color());
  else if (r.hovered && !e.is_error) p.rect_filled(r.rect, 4, widgets::overlay_faint_color());
  // Each level indents by 12. At depth 2, x is left + 28: the chevron spans 28 to 42, the icon 44
  // to 58, and the name starts at 64. Files leave the chevron's place blank, so icons and names
  // line up with those of folders.
  const float x = r.rect.left + 4 + static_cast<float>(depth) * 12;
  const float c = (r.rect.top + r.rect.bottom) * 0.5f;
  const k7_gui::Color muted = widgets::palette_text_muted();
  if (e.is_dir) {
    icon::paint_icon(expanded ? icon::Icon::ChevronDown : icon::Icon::ChevronRight, p, {x, c - 7, x + 14, c + 7}, 14,
                     muted);
    icon::paint_icon(expanded ? icon::Icon::FolderOpen : icon::Icon::Folder, p, {x + 16, c - 7, x + 30, c + 7}, 14,
                     muted);
  } else if (!e.is_error) {
    paint_file_icon(ctx, p, e.name, {x + 16, c - 7, x + 30, c + 7});
  }
  const bool strong = selected || (r.hovered && !e.is_error);
  paint_line(ctx, p,
             k7_text_job::styled_text_job(e.name, 12.5f, selected ? 530.0f : 440.0f,
                                          strong ? widgets::palette_text() : widgets::palette_text_secondary()),
             {x + 36, r.rect.top, std::max(x + 36, r.rect.right - 4), r.rect.bottom});
  return r;
}

// The destination as the tooltip names it.
std::string destination_text(const std::filesystem::path& destination, const std::filesystem::path& root) {
  // The root itself and anything outside it share one wording; a folder below it is shown
  // relative, so /p/src/ui under /p reads "src/ui".
  if (destination == root || !platform::path_is_under(destination, root)) return "project folder";
  return destination.lexically_relative(root).string();
}

}  // namespace

// The destination of a drop is found while the rows are drawn, so the drop can only be taken after
// the tree. Clicks are likewise only recorded in the row loop and applied at the end, which keeps
// the expanded set and the open file steady while rows are being read.
void FilesPanel::show(k7_gui::Region& region) {
  k7_gui::GuiContext& ctx = *region.ctx;
  // 1-2. The transfer's poll and hint; the message row.
  if (poll_transfer(ctx)) widgets::hint_text(region, std::string_view("Transferring files…"));
  if (transfer_message) transfer_message_row(region, transfer_message);

  // 3. The drop state over what is left of the panel.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  // Measured after the hint and the message row, so neither is a drop target, and clipped to the
  // part of the panel that shows.
  const k7_gui::Rect drop = intersect({at.x, at.y, at.x + avail.x, at.y + avail.y}, region.clip);
  const std::optional<std::string> dragged = k7_gui::dragged_path();
  // A path dragged from the tree makes this a move; files from outside are copied.
  const bool in_app = dragged.has_value();
  const std::optional<k7_gui::Vec2> pointer = ctx.pointer();
  const bool hovering = (in_app || ctx.files_hovering()) && pointer && inside_inclusive(*pointer, drop);
  // Covers the frame in which the files have landed and hovering is no longer reported. The rows
  // still have to resolve the destination then, but no tooltip is shown.
  const bool arriving = !hovering && k7_gui::has_dropped_files(ctx) && pointer && inside_inclusive(*pointer, drop);
  const bool over = hovering || arriving;
  // Stays the root when the pointer is over blank space or an error row.
  std::filesystem::path destination = root;

  // 4-5. Rows.
  update_rows();
  if (rows.empty()) widgets::hint_text(region, std::string_view("Empty project folder"));

  // 6. The tree: only the visible rows are laid out.
  std::optional<std::filesystem::path> toggle, open;
  const std::optional<std::filesystem::path> open_now = open_path();
  // Vertical spacing is zero so that the row pitch equals the height given to the clipper.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {ImGui::GetStyle().ItemSpacing.x, 0.0f});
  widgets::ScrollAreaOptions options;
  options.max_size = std::max(ImGui::GetContentRegionAvail().y, 1.0f);
  options.auto_shrink = false;
  widgets::scroll_area(region, "k7-files-tree", options, [&](k7_gui::Region& inner) {
    ImGuiListClipper clipper;
    clipper.Begin(static_cast<int>(rows.size()), kTreeRowHeight);
    while (clipper.Step()) {
      for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
        const TreeRow& row = rows[static_cast<std::size_t>(i)];
        const TreeEntry& e = row.entry();
        const bool expanded_row = e.is_dir && expanded.contains(e.path.native());
        const bool selected = !e.is_dir && open_now && *open_now == e.path;
        // Every row allocates under the same "row" id, so the path's bytes make it unique. Being
        // tied to the path and not the index, the id survives rows being inserted above.
        ImGui::PushID(e.path.c_str(), e.path.c_str() + e.path.native().size());
        const k7_gui::Response r = tree_row(inner, e, row.depth, selected, expanded_row);
        ImGui::PopID();
        if (over && pointer && inside_inclusive(*pointer, r.rect) && !e.is_error) {
          // A file row stands for its folder: over /p/src/main.rs the destination is /p/src. A
          // path with no parent falls back to the root.
          destination = e.is_dir ? e.path : e.path.parent_path();
          if (destination.empty()) destination = root;
          k7_gui::Painter::current().rect_stroke(r.rect, 4, {1, widgets::palette_text_muted(), k7_gui::StrokeKind::Inside});
        }
        if (!e.is_error) k7_file_view::tree_row_menu(inner, r, e.path);
        if (row_menu && !e.is_error) row_menu(e, r);
        // Both optionals have the same type, so the conditional yields the chosen one itself and
        // the assignment lands in it.
        if (r.clicked && !e.is_error) (e.is_dir ? toggle : open) = e.path;
      }
    }
    clipper.End();
  });
  ImGui::PopStyleVar();

  // 7. Drag feedback, then the drop.
  if (hovering) {
    ctx.set_cursor(in_app ? k7_gui::CursorShape::Grabbing : k7_gui::CursorShape::Copy);
    const std::string tip_text = std::string(in_app ? "Move" : "Copy") + " → " + destination_text(destination, root);
    const ImVec2 padding = ImGui::GetStyle().WindowPadding;
    ImGui::SetNextWindowPos({pointer->x + 16, pointer->y + 16});
    // The text's width plus both paddings and 4 points of slack; a height of 0 lets ImGui fit the
    // content.
    ImGui::SetNextWindowSize({widgets::popup_text_width(ctx, tip_text) + 2 * padding.x + 4, 0});
    ImGui::Begin("k7-files-drop-target", nullptr,
                 ImGuiWindowFlags_Tooltip | ImGuiWindowFlags_NoInputs | ImGuiWindowFlags_NoDecoration |
                     ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav);
    k7_gui::Region tip = k7_gui::current_region(ctx);
    widgets::muted_caption(tip, std::string_view(tip_text));
    ImGui::End();
  }
  // Comes after the tree because `destination` is final only once the visible rows have been
  // tested.
  std::vector<std::string> dropped = k7_gui::take_native_file_drop(ctx, drop);
  if (!dropped.empty()) start_transfer(ctx, std::move(dropped), destination, in_app);

  // 8-9. The recorded clicks.
  if (toggle) {
    // erase returns how many it removed, so 0 means the folder was closed and has to be added.
    if (!expanded.erase(toggle->native())) expanded.insert(toggle->native());
    rows_dirty = true;
    ctx.repaint()->request_now("files: toggle folder");
  }
  if (open) open_file(ctx, *open, std::nullopt);
}

void FilesPanel::show_viewer(k7_gui::Region& region) {
  if (!viewer) return;
  // The viewer is destroyed only after its own show() has returned.
  if (viewer->show(region, root).close) viewer.reset();
}

void transfer_message_row(k7_gui::Region& region, std::optional<std::string>& message) {
  if (!message) return;
  ImGui::BeginGroup();
  widgets::muted_caption(region, std::string_view(*message));
  ImGui::SameLine();
  const k7_gui::Response x = widgets::button(region, widgets::ButtonSpec{.label = "×", .height = 20, .margin_x = 6});
  widgets::hover_tooltip(region, x, "Dismiss");
  ImGui::EndGroup();
  // Cleared last, since the caption above draws from a view of this string.
  if (x.clicked) message.reset();
}

// Returns true in the frame the close button is clicked and leaves the closing to the caller; a
// refresh is carried out here.
bool files_panel_actions(k7_gui::Region& region, FilesPanel& files, bool files_tab) {
  // Right to left from the row's right edge, no gap.
  const float right = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
  const float y = ImGui::GetCursorScreenPos().y;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {0.0f, ImGui::GetStyle().ItemSpacing.y});
  ImGui::SetCursorScreenPos({right - 24, y});
  const bool close =
      widgets::icon_button(region, {.label = "Close panel", .size = 24, .icon_size = 16, .icon = icon::Icon::Close})
          .clicked;
  if (files_tab) {
    ImGui::SetCursorScreenPos({right - 48, y});
    if (widgets::icon_button(region, {.label = "Refresh files", .size = 24, .icon_size = 14, .icon = icon::Icon::Refresh})
            .clicked)
      files.refresh(*region.ctx);
  }
  ImGui::PopStyleVar();
  return close;
}

bool side_panel_tabs(k7_gui::Region& region, bool& search_tab, bool& focus_query, FilesPanel& files) {
  const float top = ImGui::GetCursorScreenPos().y;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {2.0f, ImGui::GetStyle().ItemSpacing.y});
  const auto tab = [&](const char* label, bool selected) {
    widgets::ButtonSpec look{.label = label};
    look.font_size = 13;
    look.font_weight = selected ? 530.0f : 440.0f;
    look.selected = selected;
    look.height = 28;
    look.role = k7_gui::Role::Tab;  // toggled while shown
    return widgets::button(region, look).clicked;
  };
  // Takes effect before the Search tab is drawn, so that tab already shows the new state. A click
  // on Search comes after Files was drawn, so Files looks selected until the next frame.
  if (tab("Files", !search_tab)) search_tab = false;
  ImGui::SameLine();
  if (tab("Search", search_tab)) {
    search_tab = true;
    // Set even when Search is already showing, so another click brings the cursor back to the
    // query field.
    focus_query = true;
  }
  ImGui::SameLine();
  // Centres the 24-point buttons against the 28-point tabs: (28 - 24) / 2 = 2.
  ImGui::SetCursorScreenPos({ImGui::GetCursorScreenPos().x, top + 2});
  const bool close = files_panel_actions(region, files, !search_tab);
  ImGui::PopStyleVar();
  ImGui::SetCursorScreenPos({ImGui::GetCursorScreenPos().x, std::max(ImGui::GetCursorScreenPos().y, top + 28)});
  return close;
}

}  // namespace k7_files
