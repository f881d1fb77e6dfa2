// The frame layout's core steps: the theme, the engine-update pump and the
// end-of-frame bookkeeping (view state, save results, the client-state
// debounce). The main window adds its panels between them; meanwhile the
// frame draws the status line as a Label.
//
//   ctx.run_frame([&](k7_gui::GuiContext& c) { app_layout(app, c); });
//
// UI thread only.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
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

// The window's split: below this available width the window is narrow (the
// sidebar is shown on request, not by default).
inline constexpr float kNarrowWindowBelow = 700.0f;
inline constexpr float kSidebarMinWidth = 180.0f;
inline constexpr float kSidebarMaxWidth = 320.0f;
inline float sidebar_default_width(bool narrow) { return narrow ? 200.0f : 240.0f; }

// One frame of the window (or of the headless driver).
void app_layout(App& app, k7_gui::GuiContext& ctx);

// The central panel's body: the card (shadow, fill, outline) over `rect`
// and the main window's panels inside it.
void main_card(App& app, k7_gui::GuiContext& ctx, bool narrow, bool sidebar_shown, k7_gui::Rect rect);

// Keeps the engine's context capture on the opened session while the
// inspector is on: the session left is disabled, the new one enabled once.
void set_context_inspector(App& app);
// The inspector's window while the flag is on; its "Refresh context" asks
// the engine for a capture of the followed session.
void context_inspector_window(App& app, k7_gui::GuiContext& ctx);

// Whether a chat is running for the updater and its dialog: the opened
// session runs, a prompt, permission or form reply is pending, forms or
// queued prompts of the opened session wait; else whether an interrupt is
// pending.
bool chat_running(const App& app);

// The update restart the updater asked for: records "restart_update",
// writes the restart marker, then stashes the view state, stores the
// workspace (unless the client state is off or failed) and asks the window
// to close. A marker that cannot be written leaves its text in
// `update_error` and the program running.
void restart_for_update(App& app, k7_gui::GuiContext& ctx, bool recover);

// The ready and idle gates of the main window's controls.
inline bool ready(const App& app) { return app.nothing_blocks(); }
inline bool idle(const App& app) { return app.switch_gate(); }

// The frame's shortcuts that need no panel: the files search, the team
// chat, the terminal and the settings (each only outside a benchmark), then
// with `narrow` the sidebar, a new session and closing a tab.
void dispatch_shortcuts(App& app, k7_gui::GuiContext& ctx, bool narrow);

// Answers one pending permission of the opened session with "once" while
// auto-approve is on (one per frame: the reply stays in flight until the
// engine confirms it).
void auto_approve_permissions(App& app);

// The links the frame's widgets asked to open: checked, recorded, then
// captured (headless) or opened (window, outside a benchmark).
void open_frame_links(App& app, k7_gui::GuiContext& ctx);

// One layout screenshot of the UI trace: writes the image as a PNG to its
// path, then clears the shared in-flight flag. A failure is dropped. A
// writer dropped uncalled clears the flag as well, so the trace can ask
// for the next shot. Copies share one state; the flag is cleared once.
class LayoutShotWriter {
 public:
  LayoutShotWriter(std::filesystem::path path, std::shared_ptr<std::atomic<bool>> in_flight);
  void operator()(std::shared_ptr<const k7_gui::Image> image) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};
LayoutShotWriter layout_shot_writer(std::filesystem::path path, std::shared_ptr<std::atomic<bool>> in_flight);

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
