// The floating team chat's geometry: where it sits (its bottom-right corner
// 16 pt from the window's), the size it takes from the stored size, and the
// size a drag of its top-left grip gives.
//
//   FloatingChatBox box = floating_chat_box(screen, team_chat.floating_size);
//   if (auto s = floating_chat_drag(start, box, pointer - press)) store(*s);
//
// Pure; any thread.
#pragma once

#include <optional>

#include "desktop/k7_app/views.hpp"
#include "gui/k7_gui/context.hpp"
#include "gui/k7_gui/response.hpp"

namespace k7_app {

inline constexpr float kFloatingChatInset = 16.0f;    // from each window edge
inline constexpr float kFloatingChatGrip = 16.0f;     // the grip's square
inline constexpr float kFloatingChatMinimum = 300.0f; // per axis, when the window allows

struct FloatingChatBox {
  k7_gui::Rect bounds;   // the window shrunk by the inset on every side
  k7_gui::Vec2 minimum;  // min(bounds size, 300) per axis
  k7_gui::Vec2 size;     // the size of this frame
  k7_gui::Rect rect;     // bottom-right at the bounds' bottom-right
  k7_gui::Rect grip;     // the resize grip at the top-left corner
};

// `stored`: the saved size, if any. Without one: 400 × min(height × 0.5,
// 520) of the bounds. A stored size that is NaN or not positive counts as
// none in that axis; every size is then clamped to minimum … bounds.
FloatingChatBox floating_chat_box(k7_gui::Rect screen, std::optional<k7_gui::Vec2> stored);

// The size after dragging the grip by `delta` from the drag's start size
// (up and left grows it), clamped like the box; none when it equals the
// box's current size (nothing to store, nothing marked unsaved).
std::optional<k7_gui::Vec2> floating_chat_drag(k7_gui::Vec2 start_size, const FloatingChatBox& box,
                                               k7_gui::Vec2 delta);

struct App;

// The grip's accessible name.
inline constexpr std::string_view kResizeChatLabel = "Ridimensiona chat";

// Draws the floating chat over the window's bottom-right corner: the menu
// frame, the team chat's content, and the grip that resizes it (a changed
// size is stored in the App and the client state, which then saves).
// Returns what the chat asked for, with the chat's rectangle.
ChatPanelOutput floating_team_chat(App& app, k7_gui::GuiContext& ctx);

}  // namespace k7_app
