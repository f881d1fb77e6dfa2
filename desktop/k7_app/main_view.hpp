// The main card's panels: which of the header, banners, files, file viewer,
// pinned team chat and terminal are shown, and where, for a card of a given
// size. The panels are cut in a fixed order from what is left of the card
// (header and banners on top; files, viewer and pinned chat on the right,
// the first outermost; the terminal at the bottom), so the order decides the
// geometry; the centre gets the rest.
//
//   PanelPlan plan = plan_main_panels({.area = card, .narrow = card.width() < 700, ...});
//   for (const PlacedPanel& p : plan.panels) ...   // in placing order
//
// Pure; any thread. Sizes a user set by dragging come in through
// `PanelInputs::dragged`, keyed by panel id.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/k7_app/views.hpp"
#include "timeline/ui/widgets/frames.hpp"
#include "gui/k7_gui/context.hpp"
#include "gui/k7_gui/interaction.hpp"
#include "gui/k7_gui/response.hpp"

namespace k7_app {

enum class FilesVisibility : std::uint8_t { Hidden, Shown, Automatic };

// The card widths that decide: below 700 the card is narrow (no files
// panel); automatic files show from 1,076; files and viewer side by side
// from 900.
inline constexpr float kNarrowBelow = 700.0f;
inline constexpr float kAutoFilesFrom = 1076.0f;
inline constexpr float kFilesWithViewerFrom = 900.0f;

enum class PanelSide : std::uint8_t { Top, Right, Bottom };

struct Margins {
  float left = 0, right = 0, top = 0, bottom = 0;
  friend bool operator==(const Margins&, const Margins&) = default;
};

enum class PanelKind : std::uint8_t { Header, Banners, Files, Viewer, TeamChat, Terminal };

// One panel's description as placed in this frame (the defaults depend on
// the space left when it is placed).
struct PanelDesc {
  PanelKind kind;
  std::string_view id;          // "k7-header", …: the key of a dragged size
  std::string_view region;      // the UI trace's region name ("header", "files", …)
  PanelSide side;
  float default_size;           // clamped into the range
  float min_size, max_size;
  bool resizable;
  bool separator;
  Margins inner, outer;
};

struct PlacedPanel {
  PanelDesc desc;
  float size;        // the size used: dragged or default, in range, at most the space left
  k7_gui::Rect rect;  // the whole panel, outer margins included
};

struct PanelInputs {
  k7_gui::Rect area;             // the card's child area
  bool narrow = false;           // the card's available width is below 700
  FilesVisibility files = FilesVisibility::Automatic;
  bool file_open = false;        // the files panel has an open file
  bool benchmark = false;        // no files, viewer, chat or terminal while one runs
  bool banners = false;          // some banner is due
  float banners_height = 20.0f;  // the banners' content height (at least 20)
  bool team_chat_open = false;
  bool team_chat_pinned = false;
  bool terminal_open = false;    // the terminal key is among the open terminals
  // A size the user dragged a panel to, by panel id; none for the default.
  std::function<std::optional<float>(std::string_view id)> dragged;
};

struct PanelPlan {
  bool files_shown = false;   // the files-panel decision handed to the header
  bool right_shown = false;   // the files panel or the viewer was placed
  std::vector<PlacedPanel> panels;  // in placing order
  k7_gui::Rect centre;

  const PlacedPanel* find(PanelKind kind) const;
};

// The files-panel decision: never when narrow or in a benchmark; else by
// visibility, automatic meaning an available width of at least 1,076.
bool files_panel_decision(FilesVisibility visibility, bool narrow, bool benchmark, float available_width);

PanelPlan plan_main_panels(const PanelInputs& in);

// --- drawing (UI thread, inside a window) -------------------------------------

struct App;

// Everything inside the card: header, banners, the right-hand panels, the
// terminal and the centre; applies what the panels ask for.
void main_window_layout(App& app, k7_gui::GuiContext& ctx, k7_gui::Rect card, bool narrow, bool sidebar_shown);

// The files panel's visibility as the App holds it (unset: automatic).
FilesVisibility files_visibility(const App& app);

// A card panel: `placed`'s frame (shadow, chrome fill, outline, radius 10)
// inside its outer margins, `content` inside the inner margins, and, for a
// resizable panel, its resize handle with the outline repainted along the
// resizable edge while the handle is hovered or dragged.
void card_side_panel(k7_gui::GuiContext& ctx, std::string_view area_id, const PlacedPanel& placed,
                     const std::function<void(k7_gui::Rect inner)>& content);
// The card: radius 10, surface fill, a 0.5-pt outline inside its edge and
// a soft shadow below.
widgets::FramePreset card_preset();
// The frame of the card panels: the card's, on the chrome fill.
widgets::FramePreset card_panel_frame();

// A column min(width, max(available − 32, 1)) wide, centred in `area`, full
// height, with `content` laid out top to bottom.
void centered_column(k7_gui::GuiContext& ctx, k7_gui::Rect area, float width, const std::function<void()>& content);
// The loading screen: 96 pt down, a spinner and the status text, centred.
void loading_column(k7_gui::Region& column, float width, std::string_view status_text);

// A project file path that model output named: joined to the project
// directory, normalised, its existing part resolved; refused with "Not
// opened: {} is outside the project" when it leaves the project.
std::expected<std::string, std::string> project_file_path(std::string_view project_directory, std::string_view path);

// Opens a project file that model output or a search result named (through
// project_file_path) at `line`; a refusal goes to App::file_open_refused,
// an open clears it.
void open_project_file(App& app, k7_gui::GuiContext& ctx, std::string_view path, std::optional<std::uint64_t> line);

// Applies what the team chat asked for (pin, close, open, attach).
void apply_chat_output(App& app, k7_gui::GuiContext& ctx, const ChatPanelOutput& out);

}  // namespace k7_app
