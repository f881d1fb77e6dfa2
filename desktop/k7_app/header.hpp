// The header strip at the top of the main card: the sidebar button while
// the sidebar is hidden, the session title (or the session tabs), and the
// toolbar laid out right to left: Settings, Chat, Terminal, Files, Search
// in project, Reconnect, New session. The whole strip drags the window.
//
//   header_row(app, ctx, header_rect, sidebar_shown, narrow, files_shown);
//
// Which buttons show, with what labels and states, is a pure function of
// the App (header_toolbar_items), tested without drawing. UI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/k7_gui/context.hpp"
#include "gui/k7_gui/interaction.hpp"
#include "timeline/ui/icon/icon.hpp"

namespace k7_app {

struct App;

enum class HeaderItem : std::uint8_t { Settings, Chat, Terminal, Files, Search, Reconnect, NewSession, Update };

struct ToolbarEntry {
  HeaderItem item;
  std::string label;  // the accessible name
  std::string hover;  // the hover text (may announce a shortcut)
  icon::Icon icon;
  bool selected = false;
  bool enabled = true;
  std::uint64_t badge = 0;
  friend bool operator==(const ToolbarEntry&, const ToolbarEntry&) = default;
};

// The open session waits for a fresh snapshot, or its prompt's admission
// is unknown: the header offers Reconnect.
bool reconnect_offered(const App& app);
// The toolbar's entries in the order they are added: right to left. The
// rightmost, "Update", shows while a version downloads or waits (never in a
// benchmark).
std::vector<ToolbarEntry> header_toolbar_items(const App& app, bool narrow, bool files_shown);
// The text the header shows instead of tabs: the session title.
void header_row(App& app, k7_gui::GuiContext& ctx, k7_gui::Rect header, bool sidebar_shown, bool narrow,
                bool files_shown);
// The session title, or the strip of open-session tabs (tabs on, some
// open, no benchmark) in `area`.
void header_title_or_tabs(App& app, k7_gui::GuiContext& ctx, k7_gui::Rect area);
// The tabs in a horizontal scroll area "k7-tab-strip" with 24-pt fades at
// hidden edges; a newly shown tab is scrolled into view; a tab's open,
// rename and close requests are carried out after the strip.
void tab_strip(App& app, k7_gui::GuiContext& ctx, k7_gui::Rect area);
// The tab shown: a deferred open's session, else the opened one.
std::optional<std::string> shown_tab_id(const App& app);
// The toolbar in `row`, right to left; what was clicked (carried out by
// the caller after the row) and where it ends on the left.
struct HeaderToolbar {
  std::optional<HeaderItem> clicked;
  float left = 0;
};
HeaderToolbar header_toolbar(App& app, k7_gui::GuiContext& ctx, k7_gui::Rect row, bool narrow, bool files_shown);
// Carries out a click on a toolbar entry ("Update" repaints through
// `repaint`, which may be null).
void click_header_item(App& app, HeaderItem item, bool files_shown, const k7_gui::RepaintHandle& repaint = {});

}  // namespace k7_app
