// The terminal's picture: cell metrics of the terminal font, and the frame
// drawn from the emulator's snapshot (cell fills, text runs with underline
// and strikeout, the selection, the cursor) plus the notice over an exited
// shell.
//
//   const CellSize cell = terminal_cell_size(ctx);
//   TerminalScene scene = terminal_scene(snapshot, origin, cell, focused, colors);
//   paint_terminal_scene(ctx, content, scene);   // clipped to the content rectangle
//
// Building the scene is pure (tests read it); painting lays its runs out
// through the context's text cache. UI thread only for the painting.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop/k7_terminal/running.hpp"
#include "desktop/k7_vt/vt.hpp"
#include "gui/k7_gui/color.hpp"
#include "gui/k7_gui/context.hpp"
#include "gui/k7_text_job/text_job.hpp"

namespace k7_terminal {

inline constexpr float kTerminalFontSize = 12.5f;
// The grid sits this far inside the content rectangle on every side.
inline constexpr float kTerminalInset = 6.0f;
inline constexpr std::string_view kExitedNotice = "Process exited \u00B7 press Enter to start a new shell";

// The advance of "M" and the row height of `font`.
CellSize terminal_cell_metrics(k7_gui::GuiContext& ctx, const k7_text_job::FontId& font);
// The cell of the regular terminal font: width at least 1, height rounded up
// to a whole number and at least 1 (a measurement that is not a number
// passes through).
CellSize terminal_cell_size(k7_gui::GuiContext& ctx);
CellSize cell_size_of(CellSize measured);

// What the scene draws with: the terminal colour table of the palette shown
// and the roles the cursor and the selection use.
struct TerminalColors {
  std::array<k7_gui::Color, k7_vt::kColorCount> table{};
  k7_gui::Color text;            // block cursor fill, beam and underline cursor
  k7_gui::Color surface;         // the glyph on the block cursor
  k7_gui::Color text_muted;      // hollow cursor
  k7_gui::Color selection_fill;
};

enum class RunFont : std::uint8_t { Regular, Bold, Italic };

struct TerminalFill {
  k7_gui::Rect rect;
  k7_gui::Color color;
  friend bool operator==(const TerminalFill&, const TerminalFill&) = default;
};

// Cells drawn as one laid-out text.
struct TerminalRun {
  RunFont font = RunFont::Regular;
  std::string text;
  int line = 0;  // screen line
  int start_column = 0;
  int end_column = 0;  // exclusive
  k7_gui::Color color;
  bool extendable = false;
  bool underline = false;
  bool strikeout = false;
  friend bool operator==(const TerminalRun&, const TerminalRun&) = default;
};

// The cursor drawn after the runs: a filled bar or a 1-point outline. The
// focused block cursor is a fill of the cell pass instead.
struct TerminalCursorMark {
  k7_gui::Rect rect;
  k7_gui::Color color;
  bool outline = false;
  friend bool operator==(const TerminalCursorMark&, const TerminalCursorMark&) = default;
};

struct TerminalScene {
  k7_gui::Vec2 origin;
  CellSize cell;
  std::vector<TerminalFill> fills;  // neighbouring fills of one colour merged
  std::vector<TerminalRun> runs;    // in the order they were started
  std::optional<TerminalCursorMark> cursor;
};

// The colour of a cell's foreground (dim applied) or background, with the
// program's overrides taking precedence.
k7_gui::Color terminal_cell_color(k7_vt::Color color, bool dim, const k7_vt::Snapshot& snap,
                                  const TerminalColors& colors);

TerminalScene terminal_scene(const k7_vt::Snapshot& snap, k7_gui::Vec2 origin, CellSize cell, bool focused,
                             const TerminalColors& colors);

// The family a run is laid out in.
k7_text_job::FontId terminal_run_font(RunFont font);

// Paints the scene clipped to `content`: fills, runs (trailing spaces of a
// run are not laid out) with their lines, then the cursor.
void paint_terminal_scene(k7_gui::GuiContext& ctx, k7_gui::Rect content, const TerminalScene& scene);

// "Process exited · press Enter to start a new shell", left at content left
// + 6 and centred on (content bottom − 6) − cell height / 2.
void paint_exited_notice(k7_gui::GuiContext& ctx, k7_gui::Rect content, CellSize cell);

}  // namespace k7_terminal
