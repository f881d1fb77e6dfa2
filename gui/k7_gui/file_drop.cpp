#include "gui/k7_gui/file_drop.hpp"

namespace k7_gui {

std::optional<Vec2> drag_position_memory(GuiContext& ctx, Id id, bool hovering, std::optional<Vec2> pointer,
                                         bool dropped) {
  if (hovering) {
    if (pointer) ctx.memory().put(id, *pointer);
  } else if (!dropped) {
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

std::vector<std::string> take_native_file_drop(GuiContext& ctx, Rect target, std::optional<Rect> covered) {
  const bool dropped = has_dropped_files(ctx);
  const auto at = drag_position_memory(ctx, Id::from("k7-native-file-drag-position"), ctx.files_hovering(),
                                       ctx.pointer(), dropped);
  if (!dropped || !at) return {};
  if (!inside(*at, target) || (covered && inside(*at, *covered))) return {};
  return take_dropped_files(ctx);
}

}  // namespace k7_gui
