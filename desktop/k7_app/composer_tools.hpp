// The left part of the composer's bottom row, left to right: the "Attach"
// button with its menu ("Attach files…", "Attach folder…"), then the drop
// hint while files are dragged over the composer or else the agent, model
// and reasoning pickers, then the status ("Loading…", "Updating…").
//
//   composer_tools_row(region, app, session_id, drop_hover);
//
// UI thread only; the status and the pickers' enabled rule are plain
// functions.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "gui/k7_gui/interaction.hpp"
#include "gui/k7_gui/response.hpp"

namespace k7_app {

struct App;

inline constexpr std::string_view kDropHint = "Rilascia qui · Chat AI";
inline constexpr auto kLoadingStatusDelay = std::chrono::milliseconds(300);

// The attach menu's choice of the frame.
enum class AttachChoice : std::uint8_t { None, Files, Folder, Mention };

// The menu below `trigger` (the "Attach" button), at most 280 wide.
AttachChoice composer_attach_menu(k7_gui::Region& region, const k7_gui::Response& trigger);

// The pickers take a change: a session is open, the App is ready, and it is
// idle with the session live, or a session switch is pending, or the busy
// flag is set, or a sent prompt awaits its admission.
bool pickers_enabled(const App& app);

// The status text of this instant, and when none is shown only because an
// operation started less than 300 ms ago, how long until it would be.
struct ComposerStatus {
  std::optional<std::string> text;
  std::optional<std::chrono::nanoseconds> repaint_in;
  friend bool operator==(const ComposerStatus&, const ComposerStatus&) = default;
};
ComposerStatus composer_status(const App& app);

void composer_tools_row(k7_gui::Region& region, App& app, const std::string& session_id, bool drop_hover);

}  // namespace k7_app
