// The frame layout's core steps: the theme, the engine-update pump and the
// end-of-frame bookkeeping (view state, save results, the client-state
// debounce). The main window adds its panels between them; meanwhile the
// frame draws the status line as a Label.
//
//   ctx.run_frame([&](k7_gui::GuiContext& c) { app_layout(app, c); });
//
// UI thread only.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/k7_app/app.hpp"
#include "gui/k7_gui/context.hpp"

namespace k7_app {

// Client-state debounce: the workspace is stored this long after the first
// unsaved change; while unsaved the frame asks for a repaint no sooner than
// the minimum delay.
inline constexpr std::chrono::milliseconds kSaveDebounce{400};
inline constexpr std::chrono::milliseconds kMinDirtyRepaint{50};

// One frame of the window (or of the headless driver).
void app_layout(App& app, k7_gui::GuiContext& ctx);

// Sets the motion of the kit style of one theme (dark or light): with
// `reduce_motion`, animation time 0 and no scroll animation; without it,
// 1/12 s and scrolling at 1000 pt/s taking 0.1 to 0.3 s. When that theme is
// in use the context's style follows at once.
void apply_context_option(k7_gui::GuiContext& ctx, bool dark_theme, bool reduce_motion);

// Whether the palette in use is a dark one.
bool dark_theme_in_use(k7_gui::GuiContext& ctx);

// Step 21 alone (for tests): stash, save results, debounce. Skipped when
// the current pass will be discarded.
void end_of_frame(App& app, k7_gui::GuiContext& ctx);

// A link a widget asked to open, as it is opened: trimmed of white space;
// none when empty, when its scheme (any case) is not http://, https:// or
// mailto:, or when a blank or control character remains inside.
std::optional<std::string> accepted_link(std::string_view url);

}  // namespace k7_app
