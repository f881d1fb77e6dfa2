// The settings window: its geometry, the page list beside the page, the
// title row, the "Aspetto" and "Experimental" pages, and the ways in.
//
//   choose_settings_page(app, app.settings_page);   // open on the remembered page
//   settings_modal(app, ctx);                 // a frame step: the modal while open
//   k7_gui::Vec2 size = settings_window_size(screen);
//
// Pages: 0 "Providers", 1 "Aspetto", 2 "Chat del team", 3 "Notifiche e
// suoni", 4 "Usage", 5 "Experimental". The geometry is pure (any thread);
// the rest is UI thread only, inside a frame.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "client/k7_engine/engine_types.hpp"
#include "gui/k7_gui/context.hpp"
#include "gui/k7_gui/interaction.hpp"
#include "gui/k7_gui/response.hpp"

namespace k7_app {

struct App;

// The page list's column: 168 pt inside an 8-pt margin.
inline constexpr float kSettingsListWidth = 168.0f;

inline constexpr std::array<std::string_view, 6> kSettingsPageTitles{
    "Providers", "Aspetto", "Chat del team", "Notifiche e suoni", "Usage", "Experimental"};

// The screen minus (48, 64), clamped to 320…760 wide and 280…600 high.
k7_gui::Vec2 settings_window_size(k7_gui::Vec2 screen);
// The page body's region: width − 224 by height − 32 (never below 1).
k7_gui::Vec2 settings_page_size(k7_gui::Vec2 window);

// Opens the window on `page` (above 5 counts as 0) and asks for its data:
// the usage data for "Usage" (a refused send leaves it not loading), the
// integrations for "Providers" unless a request is outstanding. Opening on the remembered page is
// choose_settings_page(app, app.settings_page).
void choose_settings_page(App& app, std::uint8_t page);

// Closes the window; API keys typed on the providers page and not sent are
// forgotten. Every way of closing it comes here.
void close_settings(App& app);

// Sends a usage load the usage views asked for (nothing for none); a
// refused send leaves nothing in flight.
void send_usage_load(App& app, std::optional<k7_engine::EngineCommand> command);

// The frame step: while `app.settings_open`, the modal "k7-settings" over
// the scrim; it closes by its close button, a backdrop click or Escape
// while it is the topmost modal and no popup is open (the typed provider
// keys are then dropped).
void settings_modal(App& app, k7_gui::GuiContext& ctx);

// The modal's content, width × height: the page list and the page. True
// when the user asked to close.
bool settings_window_body(App& app, k7_gui::GuiContext& ctx, float width, float height);
// The page list: "Settings", one row per page, "Check for updates…"
// (which also asks to close).
void settings_window(App& app, k7_gui::Region& region, bool& close);
// The selected page's title row (with "Close settings") and body.
void settings_page_body(App& app, k7_gui::Region& region, bool& close);
// "Aspetto": theme and mode; a change is stored and the frame redrawn.
void appearance_settings_section(App& app, k7_gui::Region& region);
// "Experimental": the seven switches, saved to experimental.json.
void experimental_settings_section(App& app, k7_gui::Region& region);

}  // namespace k7_app
