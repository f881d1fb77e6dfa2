/*
 * Draws the header strip and works out which toolbar buttons it holds. header_row places the
 * sidebar button on the left, has header_toolbar lay out the buttons from the right edge inwards,
 * and gives the space between to the title or the tabs. The buttons come from
 * header_toolbar_items, which only reads the App. Clicks in the toolbar and in the tabs are
 * collected while drawing and carried out afterwards, so one pass is drawn from one state. The
 * exception is the sidebar button, which flips its flag at once.
 */
#include "desktop/k7_app/header.hpp"

#include <imgui.h>

#include <fmt/format.h>

#include <algorithm>
#include <numeric>

#include "desktop/k7_app/app.hpp"
#include "desktop/k7_app/layout.hpp"
#include "desktop/k7_app/settings.hpp"
#include "desktop/k7_app/sidebar.hpp"
#include "gui/k7_gui/painter.hpp"
#include "timeline/ui/widgets/button.hpp"
#include "timeline/ui/widgets/icon_button.hpp"
#include "timeline/ui/widgets/scroll_area.hpp"
#include "timeline/ui/widgets/style.hpp"
#include "timeline/ui/widgets/tooltip.hpp"

namespace k7_app {

namespace {

// The gap between toolbar buttons and between tabs; header_row leaves two of them after the
// sidebar button.
constexpr float kSpacing = 4.0f;

bool tabs_enabled(const App& app) { return !app.benchmark && app.experimental.tabs; }

// Lays the title out as one row cut to the width of `area` and centres it vertically. When the
// text is taller than the area, the offset stops at 0 and the text starts at the top edge.
void header_title(App& app, k7_gui::GuiContext& ctx, k7_gui::Rect area) {
  const std::string title = app.session_title();
  auto job = k7_text_job::styled_text_job(title, 13.0f, 530.0f, widgets::palette_text());
  job.wrap.max_width = std::max(area.width(), 1.0f);
  job.wrap.max_rows = 1;
  // Lets the row end inside a word, so a title that is one long word still fills the width before
  // the ellipsis.
  job.wrap.break_anywhere = true;
  job.wrap.overflow_character = U'\u2026';
  const auto galley = k7_gui::layout_text_galley(ctx, std::move(job));
  ImGui::SetCursorScreenPos({area.left, area.top + std::max((area.height() - galley->size.y) / 2.0f, 0.0f)});
  // The width is at least 1, so an empty title still gets an area to report.
  const k7_gui::Response r = k7_gui::allocate(ctx, "k7-header-title",
                                              {std::max(galley->size.x, 1.0f), galley->size.y}, k7_gui::Sense::Hover);
  if (r.visible)
    k7_gui::paint_galley(ctx, nullptr, {r.rect.left, r.rect.top}, *galley, {.fallback = widgets::palette_text()});
  // Reports the full title, not the shortened text on screen, so accessibility readers get the
  // part behind the ellipsis too.
  k7_gui::report(ctx, r, [&] {
    return k7_gui::WidgetInfo{k7_gui::Role::Label, true, std::nullopt, std::nullopt, title};
  });
}

}  // namespace

// While an open is deferred, its session already counts as shown, so the strip marks the clicked
// tab before the session is really opened.
std::optional<std::string> shown_tab_id(const App& app) {
  if (app.deferred_action.kind == DeferredAction::Kind::OpenSession) return app.deferred_action.value;
  return app.opened_session;
}

void tab_strip(App& app, k7_gui::GuiContext& ctx, k7_gui::Rect area) {
  const std::optional<std::string> shown = shown_tab_id(app);
  // Compared with the tab of the last pass and stored at once, so `changed` holds for a single
  // pass. If it stayed true, the strip could be pulled back to the shown tab while the user
  // scrolls elsewhere.
  const bool changed = shown != app.shown_tab;
  if (changed) app.shown_tab = shown;
  const bool is_ready = ready(app);
  // The tabs only note what they want here. Opening or closing a session inside the loop could
  // change the id list that `ids` refers to while it is being walked.
  TabRequests requests;
  const float tab_h = 28.0f;
  ImGui::SetCursorScreenPos({area.left, area.top + std::max((area.height() - tab_h) / 2.0f, 0.0f)});
  k7_gui::Region region = k7_gui::current_region(ctx);
  widgets::ScrollAreaOptions area_options;
  area_options.axis = widgets::ScrollAxis::Horizontal;
  area_options.max_size = std::max(area.width(), 1.0f);
  area_options.min_scrolled_size = {std::max(area.width(), 1.0f), 1.0f};
  area_options.edge_fade = widgets::palette_surface();
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {kSpacing, kSpacing});
  widgets::scroll_area(region, "k7-tab-strip", area_options, [&](k7_gui::Region& inner) {
    const std::vector<std::string>& ids = app.open_sessions.ids();
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (i > 0) ImGui::SameLine();
      ImGui::PushID(static_cast<int>(i));  // rows keyed by position: ids may repeat
      k7_gui::Region tab = k7_gui::current_region(ctx);
      session_tab_body(app, tab, ids[i], shown, changed, is_ready, requests);
      ImGui::PopID();
    }
    // Done after the loop, when the tabs have been laid out and the rectangle to reveal is known.
    if (requests.reveal) widgets::scroll_into_view(inner, *requests.reveal);
  });
  ImGui::PopStyleVar();
  // From here `ids` is no longer in use and the style variable is popped, so the session list may
  // change. One pass can carry out more than one of these, in the order open, rename, close.
  if (requests.open) app.open_session_by_id(*requests.open);
  if (requests.rename) app.begin_rename_session(*requests.rename);
  if (requests.close) app.close_session_tab(*requests.close);
}

void header_title_or_tabs(App& app, k7_gui::GuiContext& ctx, k7_gui::Rect area) {
  if (!app.benchmark && app.experimental.tabs && !app.open_sessions.empty()) tab_strip(app, ctx, area);
  else header_title(app, ctx, area);
}

bool reconnect_offered(const App& app) {
  if (!app.opened_session) return false;
  // Nothing is on its way: the session is not loaded, no load is running and the history is not
  // loading. During a normal load one of the last two fails, so the button does not flash up.
  const bool waiting = !app.session_loaded && app.session_load.is_none() && !app.history_loading;
  // The second case does not depend on the first: a fully loaded session also offers Reconnect
  // while its prompt has an unknown admission.
  return waiting || (app.pending_prompt_text && app.admission_unknown);
}

// The order of the push_back calls is the order on screen, starting at the right edge. In a
// benchmark Reconnect is the one entry that can appear, since the others are tied to `bench` or to
// tabs_enabled.
std::vector<ToolbarEntry> header_toolbar_items(const App& app, bool narrow, bool files_shown) {
  std::vector<ToolbarEntry> items;
  const bool bench = app.benchmark.has_value();
  const k7_updates::PhaseKind update = app.updater.phase.kind;
  if (!bench && (update == k7_updates::PhaseKind::Downloading || update == k7_updates::PhaseKind::Ready))
    items.push_back({HeaderItem::Update, "Update", "", icon::Icon::Refresh});
  if (!bench) {
    items.push_back({HeaderItem::Settings, "Settings", "Settings  Ctrl+,", icon::Icon::Settings, app.settings_open});
    // A refused endpoint keeps the way in: the panel says why it never connects.
    if (app.team_chat.endpoint || app.team_chat.endpoint_error) {
      const std::uint64_t unread = app.team_chat.unread_total();
      // The count goes into the label as well as the badge: with 3 unread the label is "Chat (3)"
      // and the badge 3, so the number is also part of the accessible name.
      items.push_back({HeaderItem::Chat, unread > 0 ? fmt::format("Chat ({})", unread) : std::string("Chat"),
                       "Team Chat · file & proactive  Ctrl+Shift+M", icon::Icon::Chat, app.team_chat_open, true,
                       unread});
    }
    items.push_back({HeaderItem::Terminal, "Terminal", "Terminal  Ctrl+`", icon::Icon::Terminal,
                     app.terminals.open_keys.contains(app.terminal_key())});
    if (!narrow) {
      // Files and Search share one panel, and files_search_mode says which of them it shows. The
      // two conditions exclude each other, so at most one button looks selected, and neither does
      // while the panel is hidden.
      items.push_back(
          {HeaderItem::Files, "Files", "Files", icon::Icon::Folder, files_shown && !app.files_search_mode});
      items.push_back({HeaderItem::Search, "Search in project", "Search in project  Ctrl+Shift+F",
                       icon::Icon::Search, files_shown && app.files_search_mode});
    }
  }
  if (reconnect_offered(app))
    items.push_back({HeaderItem::Reconnect, "Reconnect", "", icon::Icon::Refresh, false, idle(app)});
  if (tabs_enabled(app))
    items.push_back({HeaderItem::NewSession, "New session", "New session", icon::Icon::Plus, false, ready(app)});
  return items;
}

// `files_shown` must be the value the toolbar was drawn with, because Files and Search decide from
// it whether the click switches, opens or closes the panel.
void click_header_item(App& app, HeaderItem item, bool files_shown, const k7_gui::RepaintHandle& repaint) {
  switch (item) {
    case HeaderItem::Update: app.updater.check_for_updates(repaint); break;
    case HeaderItem::Settings:
      if (app.settings_open) close_settings(app);
      else app.open_settings();
      break;
    case HeaderItem::Chat:
      app.ui_trace.begin_action("toggle_team_chat", app.team_chat_open ? "close" : "open");
      app.team_chat_open = !app.team_chat_open;
      break;
    case HeaderItem::Terminal: app.toggle_terminal(); break;
    case HeaderItem::Files:
      // With the search showing, a click on Files keeps the panel open and leaves search mode;
      // otherwise the click flips the panel's visibility.
      if (files_shown && app.files_search_mode) app.files_search_mode = false;
      else app.files_panel_open = !files_shown;
      break;
    case HeaderItem::Search:
      if (files_shown && app.files_search_mode) {
        app.files_panel_open = false;
      } else {
        app.files_panel_open = true;
        app.files_search_mode = true;
        // Asks for the focus, so the user can type the search text without another click.
        app.search_focus_requested = true;
        app.ui_trace.begin_action("project_search", "");
      }
      break;
    case HeaderItem::Reconnect:
      if (app.opened_session) {
        // The local copy keeps the id valid even if opened_session is reassigned during the call.
        const std::string id = *app.opened_session;
        app.open_session(id);
      }
      break;
    case HeaderItem::NewSession: app.create_session(); break;
  }
}

// Returns the click instead of acting on it, and the left end of the buttons so that the caller
// can size the title. Each entry pushes and pops its id and disabled state within its own turn,
// which keeps the ImGui stacks balanced.
HeaderToolbar header_toolbar(App& app, k7_gui::GuiContext& ctx, k7_gui::Rect row, bool narrow, bool files_shown) {
  HeaderToolbar out;
  k7_gui::Region region = k7_gui::current_region(ctx);
  const auto centred = [&](float h) { return row.top + std::max((row.height() - h) / 2.0f, 0.0f); };
  // Right to left: each item is measured, then placed left of the last.
  float right = row.right;
  for (const ToolbarEntry& e : header_toolbar_items(app, narrow, files_shown)) {
    if (!e.enabled) ImGui::BeginDisabled();
    // The id comes from the kind of item, not its position, so a button keeps its identity when
    // Update or Reconnect appears beside it.
    ImGui::PushID(static_cast<int>(e.item));
    // These two are drawn as wide buttons with visible text. The others show an icon, and their
    // name appears in the hover text.
    if (e.item == HeaderItem::Reconnect || e.item == HeaderItem::Update) {
      widgets::ButtonSpec b;
      b.label = e.label;
      const bool update = e.item == HeaderItem::Update;
      if (!update) b.icon = e.icon;
      b.kind = update ? widgets::ButtonKind::Primary : widgets::ButtonKind::Soft;
      b.height = update ? 24.0f : 28.0f;
      const k7_gui::Vec2 size = widgets::button_size(region, b);
      right -= size.x;
      ImGui::SetCursorScreenPos({right, centred(size.y)});
      if (widgets::button(region, b).clicked) out.clicked = e.item;
    } else {
      // The New session button sits in its own id scope.
      if (e.item == HeaderItem::NewSession) ImGui::PushID("k7-new-session");
      // The button's own tooltip is off because the entry's hover text, which can name the
      // shortcut, is attached below.
      widgets::IconButtonSpec look{.label = e.label, .badge = e.badge, .icon = e.icon, .selected = e.selected,
                                   .tooltip = false};
      const k7_gui::Vec2 size = widgets::icon_button_size(look);
      right -= size.x;
      ImGui::SetCursorScreenPos({right, centred(size.y)});
      const k7_gui::Response r = widgets::icon_button(region, look);
      if (!e.hover.empty()) widgets::hover_tooltip(region, r, e.hover);
      if (r.clicked) out.clicked = e.item;
      if (e.item == HeaderItem::NewSession) ImGui::PopID();
    }
    ImGui::PopID();
    if (!e.enabled) ImGui::EndDisabled();
    // With a right edge of 1000, a button 28 wide starts at 972 and the next one ends at 968.
    right -= kSpacing;
  }
  // In a very narrow row the buttons can run past the left edge; the result is held at row.left.
  out.left = std::max(right, row.left);
  return out;
}

void header_row(App& app, k7_gui::GuiContext& ctx, k7_gui::Rect header, bool sidebar_shown, bool narrow,
                bool files_shown) {
  // Read before anything is drawn, because each widget below moves the ImGui cursor.
  const k7_gui::Vec2 start{ImGui::GetCursorScreenPos().x, ImGui::GetCursorScreenPos().y};
  const float avail_w = ImGui::GetContentRegionAvail().x;
  const float row_h = std::max(ImGui::GetContentRegionAvail().y, 1.0f);
  window_drag_area(ctx, header, "k7-header-drag");

  float left = start.x;
  const auto centred = [&](float h) { return start.y + std::max((row_h - h) / 2.0f, 0.0f); };
  k7_gui::Region region = k7_gui::current_region(ctx);
  if (!sidebar_shown) {
    ImGui::SetCursorScreenPos({left, centred(28.0f)});
    widgets::IconButtonSpec s{.label = "Toggle sidebar", .icon = icon::Icon::Sidebar};
    if (widgets::icon_button(region, s).clicked) {
      // Narrow and wide windows keep separate flags. The button is drawn only while the sidebar is
      // hidden, so the flip shows it.
      if (narrow) app.sidebar_open = !app.sidebar_open;
      else app.sidebar_collapsed = !app.sidebar_collapsed;
    }
    // The button's 28 plus two gaps of 4 move the title and the toolbar's limit 36 to the right.
    left += 28.0f + kSpacing + kSpacing;
  }

  // Drawn before the title, because the title's width is known only once the toolbar has been
  // measured.
  const HeaderToolbar toolbar = header_toolbar(app, ctx, {left, start.y, start.x + avail_w, start.y + row_h},
                                                narrow, files_shown);
  const float right = toolbar.left;

  // The title or the tabs take what is left (at least 1 pt).
  header_title_or_tabs(app, ctx, {left, start.y, std::max(right, left + 1.0f), start.y + row_h});

  if (toolbar.clicked) click_header_item(app, *toolbar.clicked, files_shown, ctx.repaint());
}

}  // namespace k7_app
