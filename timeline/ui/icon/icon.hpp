// icon: the program's 39 line icons, drawn from path data compiled into the
// program (no images, no icon font).
//
//   icon::paint_icon(icon::Icon::Search, painter, rect, 16, palette.text_muted);
//
// Each icon is a short list (1 to 3) of commands in its own grid (16 or 20
// units, origin top left, y down): stroked paths and filled rectangles. The
// path text is read again every time an icon is drawn; there is no cache.
//
// Pure parts (the tables, `tokenize_icon_path`, `interpret_icon_path`,
// `icon_shapes`) need no GUI and run on any thread; `paint_icon` adds to a
// painter and is UI thread only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "gui/k7_gui/color.hpp"
#include "gui/k7_gui/painter.hpp"
#include "gui/k7_gui/response.hpp"

namespace icon {

using k7_gui::Color;
using k7_gui::Rect;
using k7_gui::Vec2;

// One byte; the values are the indices of the three tables below.
enum class Icon : std::uint8_t {
  Plus, Edit, Folder, FolderPlus, Sidebar, SidebarFilled, Close, CloseSmall, Pin, Copy,
  ChevronDown, ChevronUp, ChevronLeft, ChevronRight, ArrowUp, Square, Search, Settings, Sliders, Check,
  More, Refresh, Warning, Flask, ArrowDown, File, FolderOpen, Terminal, Chat, Eye,
  EyeOff, Trash, Branch, Chart, Plug, Swatches, Bell, BellOff, Reply,
};
inline constexpr std::size_t icon_count = 39;

// One drawing command: kind 0 strokes `path` with `width` grid units (the
// stroke is centred on the line, never filled, also when closed); kind 1
// fills the rectangle `left, top, right, bottom` with square corners.
struct IconCommand {
  enum class Kind : std::uint8_t { StrokedPath = 0, FilledRect = 1 };
  Kind kind = Kind::StrokedPath;
  float width = 1.0f;
  std::string_view path;
  float left = 0, top = 0, right = 0, bottom = 0;
};

// The three parallel constant tables, indexed by the icon's value. Only the
// first `icon_command_counts[i]` entries of `icon_commands[i]` are used.
extern const std::array<float, icon_count> icon_grid_sizes;
extern const std::array<std::array<IconCommand, 3>, icon_count> icon_commands;
extern const std::array<std::uint8_t, icon_count> icon_command_counts;

// The icon's commands, or an empty span for a value outside 0..38.
std::span<const IconCommand> icon_command_list(Icon icon);

struct PathToken {
  enum class Kind : std::uint8_t { Letter, Number, End };
  Kind kind = Kind::End;
  char letter = 0;      // Letter: an ASCII letter
  float number = 0.0f;  // Number
  friend bool operator==(const PathToken&, const PathToken&) = default;
};

// Reads the token of `text` that starts at `pos` and moves `pos` past it.
// Separators are the comma and every Unicode White_Space character (U+0085
// included; U+FEFF is not white space). An ASCII letter is a command letter.
// Anything else is the longest run of a leading sign, digits and at most one
// '.', or one character when that run is empty; it converts to the nearest
// float, and text that is no number ("-", ".", "#", a bad UTF-8 byte) gives
// 0. No exponent: "2e1" is 2, 'e', 1. Never reads past the end; at the end it
// returns End (again on every later call).
PathToken tokenize_icon_path(std::string_view text, std::size_t& pos);

// A polyline in grid units.
struct Subpath {
  std::vector<Vec2> points;
  bool closed = false;
  friend bool operator==(const Subpath&, const Subpath&) = default;
};

// Turns path text into subpaths of at least two points. Commands M L H V C Z,
// upper case absolute and lower case relative to the point where the command
// began; a command stays current so further numbers repeat it (M then repeats
// as L); a missing argument takes the next token whatever it is and reads as
// 0; a cubic adds 10 points; any other letter (and Z) makes numbers be
// skipped. Every point is finite for any input. Cost: linear in the text.
std::vector<Subpath> interpret_icon_path(std::string_view path);

// One shape of a placed icon, in points: a polyline stroked `width` wide
// (`filled` false) or a filled rectangle `rect` (`filled` true).
struct IconShape {
  bool filled = false;
  Rect rect;
  std::vector<Vec2> points;
  bool closed = false;
  float width = 0.0f;
};

// The shapes `paint_icon` adds, in painting order: the icon scaled to `size`
// points (scale size / grid), centred on `rect`'s centre, not clipped to it
// and not rounded to pixels; stroke widths are at least 1 point. Nothing for
// a value outside 0..38 or a size that is not > 0 (NaN included).
std::vector<IconShape> icon_shapes(Icon icon, Rect rect, float size);

// Adds the icon to `painter` in `color` (premultiplied), as `icon_shapes`
// places it, except that the horizontal and vertical runs of its strokes
// move (by at most half a device pixel) onto the pixel grid, so that thin
// strokes stay crisp at every size and pixel density. A fully transparent
// colour adds nothing.
void paint_icon(Icon icon, const k7_gui::Painter& painter, Rect rect, float size, Color color);

}  // namespace icon
