// The sidebar: its body (top row with the sidebar toggle, the application
// menu and the chat profile; the project row; "New session"; the session
// list), one session tab of the header's strip, the window drag area, the
// application and project menus; and the pure rules under them: the session
// list's paging, the row labels and the project row's name.
//
//   session_list_sidebar(app, narrow, region);           // inside the "k7-sessions" panel
//   session_tab_body(app, region, id, shown, changed, ready, requests);
//   WindowDrag drag = window_drag_area(ctx, header_rect, "k7-header-drag");
//
//   SessionListPage page = session_list_page(n, height, spacing, app.session_list_offset, reveal);
//   app.session_list_offset = page.offset;
//   for (std::size_t i = 0; i < page.end; ++i) row(i);
//   if (page.more && more_clicked) app.session_list_offset = more_sessions_offset(n, page);
//
// The offset only grows (through "Altre..." and through revealing the
// opened session); 0 is the compact list. The drawing functions are UI
// thread only, inside a window; the rules are pure, any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "gui/k7_gui/context.hpp"
#include "gui/k7_gui/interaction.hpp"
#include "gui/k7_gui/response.hpp"

namespace k7_app {

struct App;

// A session row's height; rows are this plus the item spacing apart.
inline constexpr float kSessionRowHeight = 28.0f;

struct SessionListPage {
  std::size_t fit = 1;      // rows that fit the height (at least 1)
  std::size_t visible = 0;  // session rows per page: n when all fit, else fit − 1 (at least 1)
  std::size_t offset = 0;   // the offset after revealing
  std::size_t end = 0;      // rows 0 .. end − 1 are drawn
  bool more = false;        // the "Altre..." row follows them
};

// `revealed`: the index of the opened session when it was just opened
// (another than the one revealed last), else none.
SessionListPage session_list_page(std::size_t n, float available_height, float item_spacing, std::size_t offset,
                                  std::optional<std::size_t> revealed);

// The offset after a click on "Altre...": min(n − visible, offset + fit).
std::size_t more_sessions_offset(std::size_t n, const SessionListPage& page);

// The project row's label: the directory's last component, or "Project"
// when it has none ("/", "C:\") or it is not valid UTF-8.
std::string project_display_name(const std::filesystem::path& directory);

// A session row's or tab's label: "Untitled session" for an empty or blank
// title; otherwise the title on one line (line breaks, tabs and other
// control characters become spaces, bidirectional embedding, override and
// isolate controls are dropped) and at most 256 characters, which the row
// then cuts with "…" to its width.
std::string session_row_label(std::string_view title);

// --- drawing -------------------------------------------------------------------

// The sidebar body (see above), drawn into the current window at the cursor
// and carrying out its controls' actions on `app`.
void session_list_sidebar(App& app, bool narrow, k7_gui::Region& region);

// What one session tab asks of the strip that draws it (at most one of
// open, rename and close per tab), and the rectangle of the shown tab when
// the strip asked to bring it into view.
struct TabRequests {
  std::optional<std::string> open, rename, close;
  std::optional<k7_gui::Rect> reveal;
};

// One session tab: the shown session's tab titled `App::session_title`,
// another with its listed title (or "Untitled session"); busy and attention
// marks; disabled unless `ready`. A click fills open, a double click rename,
// the close glyph or a middle click close; its context menu offers "Rename
// session…" and "Close tab". With `reveal_shown` the shown tab reports its
// rectangle in `requests.reveal`.
void session_tab_body(const App& app, k7_gui::Region& region, std::string_view session_id,
                      const std::optional<std::string>& shown, bool reveal_shown, bool ready, TabRequests& requests);

// What a window drag area asks of the native window this frame.
struct WindowDrag {
  bool start_move = false;        // a primary-button drag started on it
  bool toggle_maximized = false;  // a primary double click
  friend bool operator==(const WindowDrag&, const WindowDrag&) = default;
};
// Senses clicks and drags on `rect` (screen points) under `id`, behind the
// widgets drawn later over it, and hands its requests to the frame's
// window requests; returns them as well.
WindowDrag window_drag_area(k7_gui::GuiContext& ctx, k7_gui::Rect rect, std::string_view id);

// The application menu: the "Application menu" icon button (26 pt, 16-pt
// icon) with its drop-down at least 220 wide holding the chat's profile
// chip, "Check for updates…" and "Settings…". Returns the button's response.
k7_gui::Response application_menu(App& app, k7_gui::Region& region, float size = 26.0f);
// The menu's entries (inside an open menu).
void application_menu_items(App& app, k7_gui::Region& region);
// The chat's profile (the menu's chip, the sidebar's avatar): the settings
// window on "Chat del team".
void open_chat_profile(App& app);
// The project menu's entries: "Open folder…", the recent projects under
// "Recent" when there are any, "Check for updates…".
void project_menu_items(App& app, k7_gui::Region& region);

}  // namespace k7_app
