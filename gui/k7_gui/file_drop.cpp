/*
 * Hands dropped paths to whichever target rectangle the pointer is over. A path dragged within the
 * app is tried first, through ImGui's payload; after that come the unconsumed FileDropEvent
 * entries of the frame. The position is tested before anything is consumed, so a refused drop
 * stays available to later callers.
 */
#include "gui/k7_gui/file_drop.hpp"

#include "imgui.h"
#include "imgui_internal.h"

namespace k7_gui {

std::optional<Vec2> drag_position_memory(GuiContext& ctx, Id id, bool hovering, std::optional<Vec2> pointer,
                                         bool dropped) {
  if (hovering) {
    if (pointer) ctx.memory().put(id, *pointer);
  } else if (!dropped) {
    // Skipped while files are dropped: the remembered point has to survive until the lookup below,
    // as hovering may already be false by then.
    ctx.memory().remove(id);
  }
  if (pointer) return pointer;
  if (dropped) return ctx.memory().get<Vec2>(id);
  return std::nullopt;
}

bool has_dropped_files(GuiContext& ctx) {
  for (const FrameEvent& e : ctx.events())
    if (!e.consumed && std::holds_alternative<FileDropEvent>(e.event)) return true;
  return false;
}

std::vector<std::string> take_dropped_files(GuiContext& ctx) {
  std::vector<std::string> out;
  for (FrameEvent& e : ctx.events()) {
    if (e.consumed) continue;
    if (auto* d = std::get_if<FileDropEvent>(&e.event)) {
      out.push_back(d->path);
      e.consumed = true;
    }
  }
  return out;
}

namespace {
bool inside(Vec2 p, Rect r) { return p.x >= r.left && p.x <= r.right && p.y >= r.top && p.y <= r.bottom; }
}  // namespace

std::optional<std::string> dragged_path() {
  const ImGuiPayload* p = ImGui::GetDragDropPayload();
  if (!p || !p->IsDataType(kPathPayload) || !p->Data) return std::nullopt;
  // The length comes from DataSize, since the payload is stored without a terminating zero.
  return std::string(static_cast<const char*>(p->Data), static_cast<std::size_t>(p->DataSize));
}

void set_dragged_path(std::string_view path) {
  ImGui::SetDragDropPayload(kPathPayload, path.data(), path.size(), ImGuiCond_Always);
}

std::vector<std::string> take_native_file_drop(GuiContext& ctx, Rect target, std::optional<Rect> covered) {
  // A path of ours released over the target.
  if (auto path = dragged_path(); path && ImGui::IsMouseReleased(ImGuiMouseButton_Left)) {
    const auto at = ctx.pointer();
    if (at && inside(*at, target) && !(covered && inside(*at, *covered))) {
      // Ends the drag, so a second target asked in the same frame cannot take the path again.
      ImGui::ClearDragDrop();
      return {std::move(*path)};
    }
  }
  const bool dropped = has_dropped_files(ctx);
  // Runs before the early return because frames without a drop are the ones that record the hover
  // position.
  const auto at = drag_position_memory(ctx, Id::from("k7-native-file-drag-position"), ctx.files_hovering(),
                                       ctx.pointer(), dropped);
  if (!dropped || !at) return {};
  if (!inside(*at, target) || (covered && inside(*at, *covered))) return {};
  return take_dropped_files(ctx);
}

}  // namespace k7_gui
