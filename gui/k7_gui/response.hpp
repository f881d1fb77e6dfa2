// k7_gui geometry and the Response of one widget for one pass. Pure data.
#pragma once

#include <cstdint>

#include "gui/k7_gui/id.hpp"

namespace k7_gui {

struct Vec2 {
  float x = 0, y = 0;
  friend bool operator==(const Vec2&, const Vec2&) = default;
};

// Rectangle in points: left, top, right, bottom.
struct Rect {
  float left = 0, top = 0, right = 0, bottom = 0;
  float width() const { return right - left; }
  float height() const { return bottom - top; }
  bool contains(Vec2 p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

// What a widget listens to.
enum class Sense : std::uint8_t {
  Hover,           // hover only; never focused, never clicked
  Click,           // pointer clicks, keyboard focus (Tab) and activation (Space, Enter)
  ClickAndFocus = Click,
};

// What happened to a widget in this pass (allocate() fills it).
struct Response {
  Id id;
  Rect rect;
  bool enabled = true;
  bool visible = true;        // false when clipped away (nothing else is then set)
  bool hovered = false;
  bool pressed = false;       // held down by the primary button
  bool clicked = false;       // by pointer (every press-and-release), key or accessibility action
  bool double_clicked = false;
  bool triple_clicked = false;
  bool has_focus = false;
  bool gained_focus = false;
  bool changed = false;       // set by the widget when its value changed

  void mark_changed() { changed = true; }
  friend bool operator==(const Response&, const Response&) = default;
};

}  // namespace k7_gui
