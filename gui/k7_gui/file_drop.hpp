// k7_gui file drops: files dragged in from the operating system's file
// manager, placed where the pointer is, or where it last was while the
// files hovered (the system may report a drop without a position).
//
//   for (std::string& path : take_native_file_drop(ctx, centre)) attach(path);
//
// UI thread only, inside a frame.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "gui/k7_gui/context.hpp"
#include "gui/k7_gui/response.hpp"

namespace k7_gui {

// Remembers the pointer under `id` while files hover (when its position is
// known), keeps the point while they are dropped, forgets it when neither.
// Returns the pointer when known; else, when dropped, the remembered point;
// else none.
std::optional<Vec2> drag_position_memory(GuiContext& ctx, Id id, bool hovering, std::optional<Vec2> pointer,
                                         bool dropped);

// Whether the frame's input still holds dropped files.
bool has_dropped_files(GuiContext& ctx);

// The files dropped on the window in this frame, in the order reported;
// they are taken (consumed): a second call in the frame gives none.
std::vector<std::string> take_dropped_files(GuiContext& ctx);

// The dropped files when the drop lies inside `target` (edges included) and
// outside `covered` (a floating layer over the target that takes its own
// drops), else none (they stay for another target).
std::vector<std::string> take_native_file_drop(GuiContext& ctx, Rect target, std::optional<Rect> covered = {});

}  // namespace k7_gui
