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
#include <string_view>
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

// The in-app drag of a path (a tree row's file, say): ImGui's drag-and-drop
// payload of type "k7-path" holding the path's bytes.
inline constexpr const char* kPathPayload = "k7-path";
// The path dragged now, if any.
std::optional<std::string> dragged_path();
// Inside a drag source: the payload is `path`.
void set_dragged_path(std::string_view path);

// The dropped files when the drop lies inside `target` (edges included) and
// outside `covered` (a floating layer over the target that takes its own
// drops), else none (they stay for another target). A dragged path of ours
// released over the target is taken the same way (the drag ends).
std::vector<std::string> take_native_file_drop(GuiContext& ctx, Rect target, std::optional<Rect> covered = {});

}  // namespace k7_gui
