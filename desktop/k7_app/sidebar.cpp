/*
 * Draws the sidebar from the window's drag area down to the session list, and one session's tab
 * for the tab strip's caller. session_list_sidebar asks once whether anything blocks the App and
 * hands that answer down as `ready`, which disables the rows. Pure functions compute the page of
 * sessions from the count, the free height and the offset; session_list stores the offset in the
 * App and draws a plain page at offset 0 and a clipped scroll area beyond it. Session rows and
 * tabs record requests instead of acting, and session_list carries its own out after the loop, so
 * opening a session cannot change the list while it is being walked.
 */
#include "desktop/k7_app/sidebar.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>

#include "desktop/k7_app/app.hpp"
#include "desktop/k7_app/dialogs.hpp"
#include "desktop/k7_app/question_forms.hpp"
#include "desktop/k7_app/settings.hpp"
#include "desktop/k7_app/text_rules.hpp"
#include "desktop/k7_team_chat/profile.hpp"
#include "gui/k7_gui/text_layout.hpp"
#include "imgui.h"
#include "imgui_internal.h"
#include "timeline/ui/widgets/basic_widgets.hpp"
#include "timeline/ui/widgets/button.hpp"
#include "timeline/ui/widgets/frames.hpp"
#include "timeline/ui/widgets/icon_button.hpp"
#include "timeline/ui/widgets/labels.hpp"
#include "timeline/ui/widgets/menus.hpp"
#include "timeline/ui/widgets/scroll_area.hpp"
#include "timeline/ui/widgets/spinner.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace k7_app {

namespace {

// Decodes each sequence and then checks the value, because a well-formed bit pattern is not
// enough: C0 AF has the right shape but decodes to 0x2F, which belongs in one byte. An empty
// string is valid.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    }
    // The lead byte gives the length and the first bits of the value. A stray continuation byte
    // (0x80 to 0xBF) or a byte from 0xF8 up matches no pattern and fails.
    if ((c & 0xE0) == 0xC0) len = 2, cp = c & 0x1F;
    else if ((c & 0xF0) == 0xE0) len = 3, cp = c & 0x0F;
    else if ((c & 0xF8) == 0xF0) len = 4, cp = c & 0x07;
    else return false;
    // A sequence cut off by the end of the text fails here, before the loop could read past it.
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      // Six bits come from each continuation byte: for C3 A0 the lead leaves 3, and 3 × 64 + 0x20
      // gives 0xE0, "à".
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

}  // namespace

SessionListPage session_list_page(std::size_t n, float available_height, float item_spacing, std::size_t offset,
                                  std::optional<std::size_t> revealed) {
  SessionListPage page;
  // N rows have N − 1 gaps between them, so one spacing is added before dividing; otherwise a
  // height that holds exactly three rows and two gaps would count as two. The result is capped at
  // n + 1, the sessions plus the "more" row, which also keeps a huge float out of the integer
  // conversion.
  const float rows = std::floor((available_height + item_spacing) / (kSessionRowHeight + item_spacing));
  // NaN, negative or huge heights: at least one row, at most every session.
  page.fit = !(rows >= 1.0f) ? 1 : rows >= static_cast<float>(n + 1) ? n + 1 : static_cast<std::size_t>(rows);
  // If not everything fits, one row is given up for the "more" row: 20 sessions with room for 10
  // rows show 9. With room for a single row, one session is still shown.
  page.visible = n <= page.fit ? n : std::max<std::size_t>(page.fit - 1, 1);
  // Only a revealed row past the page moves the offset, and just far enough to become the last
  // one: with 9 visible from offset 0, row 14 gives offset 6 and an end of 15. Rows before the
  // offset need no move, since session_list draws from row 0 up to the end.
  page.offset = offset;
  if (revealed && *revealed < n && *revealed >= page.offset + page.visible)
    page.offset = *revealed - page.visible + 1;
  // Also covers an offset left over from a longer list: the end stops at n and no "more" row is
  // shown.
  page.end = std::min(n, page.offset + page.visible);
  page.more = page.end < n;
  return page;
}

// Steps by `fit` but stops where the last page is full. With 20 sessions, 9 visible and a fit of
// 10, the offset goes 0, 10, 11, and at 11 the page ends at 20.
std::size_t more_sessions_offset(std::size_t n, const SessionListPage& page) {
  // The test keeps the unsigned subtraction from wrapping when everything is visible.
  const std::size_t last = n > page.visible ? n - page.visible : 0;
  return std::min(last, page.offset + page.fit);
}

// The last component of the path, or "Project" when there is none fit to show: "/work/x/" gives
// "x", while "/", "C:\" and a name that is not valid UTF-8 give "Project".
std::string project_display_name(const std::filesystem::path& directory) {
  std::filesystem::path p = directory;
  // A trailing separator names the directory itself ("/work/x/").
  if (!p.has_filename() && p.has_parent_path() && p.parent_path() != p) p = p.parent_path();
  const std::string name = p.filename().string();
  if (name.empty() || !valid_utf8(name) || name == "/" || name == "\\") return "Project";
  // A Windows root ("C:\", "C:") has no last component either.
  if (name.size() <= 3 && name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')) &&
      (name.size() == 2 || name[2] == '\\' || name[2] == '/'))
    return "Project";
  return name;
}

namespace {

// Counted in code points, not bytes.
constexpr std::size_t kRowLabelMaxChars = 256;
constexpr std::string_view kUntitled = "Untitled session";

// Decodes one code point at `i` (advancing it); invalid bytes come back as
// themselves (one byte, flagged).
std::uint32_t next_code_point(std::string_view s, std::size_t& i, std::size_t& len) {
  // Needs i < s.size(). It advances by at least one byte whatever it finds, which is what lets the
  // caller's loop end.
  const auto c = static_cast<unsigned char>(s[i]);
  len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
  // A sequence cut off by the end is treated as a single byte, so nothing past the text is read.
  if (i + len > s.size()) len = 1;
  std::uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (std::size_t k = 1; k < len; ++k) {
    const auto cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) {
      // Gives back just the lead byte, so the bytes after it are decoded afresh: E2 28 comes out
      // as E2 and then "(".
      len = 1;
      cp = c;
      break;
    }
    cp = (cp << 6) | (cc & 0x3F);
  }
  i += len;
  return cp;
}

}  // namespace

std::string session_row_label(std::string_view title) {
  // Empty titles and titles of white space alone get the placeholder, so the row is not blank.
  if (trim_white_space(title).empty()) return std::string(kUntitled);
  std::string out;
  // A code point takes at most 4 bytes, so 1024 bytes hold the longest label.
  out.reserve(std::min(title.size(), kRowLabelMaxChars * 4));
  std::size_t chars = 0;
  // Controls skipped below do not use up the 256 characters; a control replaced by a space does.
  for (std::size_t i = 0; i < title.size() && chars < kRowLabelMaxChars;) {
    const std::size_t start = i;
    std::size_t len = 0;
    const std::uint32_t cp = next_code_point(title, i, len);
    // Embedding, override and isolate controls would reorder what follows.
    if ((cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069)) continue;
    // Control characters and the Unicode line and paragraph separators would break the one-line
    // row. Each becomes its own space, so a carriage return with a line feed leaves two.
    const bool breaks = cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029;
    if (breaks) out.push_back(' ');
    else out.append(title.substr(start, len));
    ++chars;
  }
  return out;
}

// --- drawing -------------------------------------------------------------------

namespace {

// `h` points more between the last item and the next.
void space(float h) { ImGui::SetCursorPosY(ImGui::GetCursorPosY() + h); }

// Kept in the context's memory between frames, because a press and the drag that follows it
// usually fall in different frames.
struct DragAreaState {
  bool pressed = false;  // the primary button went down on the free area
};

}  // namespace

WindowDrag window_drag_area(k7_gui::GuiContext& ctx, k7_gui::Rect rect, std::string_view id) {
  WindowDrag out;
  const ImGuiContext& g = *GImGui;
  const ImGuiIO& io = ImGui::GetIO();
  // Stored under the caller's id, so two drag areas in one context need different ids.
  DragAreaState& state =
      ctx.memory().get_or_insert_with<DragAreaState>(k7_gui::Id::from(id).with("drag-area"), [] { return DragAreaState{}; });
  // Free: over the area, in this window, and over no widget (last pass's
  // hovered item) nor while one is held.
  // The press counts where it happened (the pointer may move on in the same
  // frame).
  const ImVec2 press = io.MouseClickedPos[0];
  // The previous frame's hovered item is used because top_row calls this before it submits the
  // buttons that lie over the area, so this frame's hover is not known yet.
  const bool free = rect.contains({press.x, press.y}) && ImGui::IsWindowHovered() && g.HoveredIdPreviousFrame == 0 &&
                    g.ActiveId == 0;
  if (free && io.MouseClicked[0]) {
    // The second press of a double click does not arm a drag, so it cannot also start a window
    // move.
    if (io.MouseClickedCount[0] == 2) out.toggle_maximized = true;
    else state.pressed = true;
  }
  // A drag: the pointer went past the drag threshold while held (also when
  // it was let go in the same frame).
  if (state.pressed && io.MouseDragMaxDistanceSqr[0] >= io.MouseDragThreshold * io.MouseDragThreshold) {
    // Disarmed at once: one press asks for one move, however long the pointer keeps going.
    out.start_move = true;
    state.pressed = false;
  }
  // Comes after the drag test, so a drag released within the same frame still counts.
  if (!io.MouseDown[0]) state.pressed = false;
  if (out.start_move) ctx.request_window(k7_gui::WindowRequest::StartMove);
  if (out.toggle_maximized) ctx.request_window(k7_gui::WindowRequest::ToggleMaximized);
  return out;
}

// Draws the button and ties the menu to it; the button's response is returned to the caller.
k7_gui::Response application_menu(App& app, k7_gui::Region& region, float size) {
  widgets::IconButtonSpec look;
  look.label = "Application menu";
  look.icon = icon::Icon::More;
  look.size = size;
  look.icon_size = 16.0f;
  const k7_gui::Response r = widgets::icon_button(region, look);
  // The popup is sized before its items are drawn, so the texts are repeated here and have to
  // follow application_menu_items when an item's label changes.
  const float width = std::max(220.0f, widgets::popup_menu_width(region, {"Check for updates…", "Settings…"}));
  widgets::dropdown_for(region, r, width, [&](k7_gui::Region& body) { application_menu_items(app, body); });
  return r;
}

void open_chat_profile(App& app) {
  app.ui_trace.begin_action("open_profile", "");
  // 2 is the position of "Chat del team" in kSettingsPageTitles.
  choose_settings_page(app, 2);
}

void application_menu_items(App& app, k7_gui::Region& region) {
  if (k7_team_chat::profile_chip(region, app.team_chat).clicked) {
    open_chat_profile(app);
    // The chip is not a menu item, so the popup is closed here explicitly. This has to run inside
    // the popup, where ImGui knows which one is current.
    ImGui::CloseCurrentPopup();
  }
  if (widgets::menu_item(region, "Check for updates…", icon::Icon::Refresh).clicked)
    app.updater.check_for_updates(region.ctx->repaint());
  // Passes the remembered page back in, so the window reopens where it was left.
  if (widgets::menu_item(region, "Settings…", icon::Icon::Settings).clicked) choose_settings_page(app, app.settings_page);
}

void project_menu_items(App& app, k7_gui::Region& region) {
  k7_gui::GuiContext& ctx = *region.ctx;
  if (widgets::menu_item(region, "Open folder…", icon::Icon::FolderPlus).clicked) app.start_folder_chooser(ctx.repaint());
  // A copy: opening a project may change the list.
  const std::vector<std::string> recent =
      app.client_state ? app.client_state->recent_projects() : std::vector<std::string>{};
  if (!recent.empty()) {
    k7_gui::Region line = k7_gui::current_region(ctx);
    widgets::separator_line(line);
    k7_gui::Region caption = k7_gui::current_region(ctx);
    widgets::dropdown_menu(caption, "Recent");
  }
  widgets::ScrollAreaOptions area_options;
  // Limits the list to the height the popup may take, so a long history scrolls within it.
  area_options.max_size = widgets::popup_max_height(region);
  widgets::scroll_area(region, "##recent", area_options, [&](k7_gui::Region&) {
    for (std::size_t i = 0; i < recent.size(); ++i) {
      // Ids come from the position, so rows stay distinct even if two entries read the same.
      ImGui::PushID(static_cast<int>(i));
      k7_gui::Region row = k7_gui::current_region(ctx);
      // The current project's row carries the mark.
      if (widgets::compact_menu_button(row, recent[i], recent[i] == app.project_directory).clicked)
        app.start_project_path_check(recent[i], ctx.repaint());
      ImGui::PopID();
    }
  });
  k7_gui::Region line = k7_gui::current_region(ctx);
  widgets::separator_line(line);
  if (widgets::menu_item(region, "Check for updates…", icon::Icon::Refresh).clicked)
    app.updater.check_for_updates(ctx.repaint());
}

namespace {

// The top row: the drag area under the sidebar toggle, the application
// menu and the chat profile button.
void top_row(App& app, bool narrow, k7_gui::GuiContext& ctx) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  const k7_gui::Rect row{at.x, at.y, at.x + width, at.y + 48.0f};
  // Comes before the buttons and draws nothing itself. Its hover test lets presses on them through
  // without starting a drag.
  window_drag_area(ctx, row, "k7-sidebar-drag");
  constexpr float kButton = 26.0f;
  // Centres the 26-point buttons in the 48-point row, 11 points below its top.
  const float y = at.y + (48.0f - kButton) * 0.5f;
  ImGui::SetCursorScreenPos({at.x, y});
  k7_gui::Region region = k7_gui::current_region(ctx);
  widgets::IconButtonSpec toggle;
  toggle.label = "Toggle sidebar";
  toggle.icon = icon::Icon::SidebarFilled;
  toggle.size = kButton;
  toggle.icon_size = 16.0f;
  if (widgets::icon_button(region, toggle).clicked) {
    // The narrow and the wide layout keep separate flags, so toggling in one leaves the other's
    // state as it was.
    if (narrow) app.sidebar_open = !app.sidebar_open;
    else app.sidebar_collapsed = !app.sidebar_collapsed;
  }
  if (!app.benchmark) {
    ImGui::SameLine(0.0f, 4.0f);
    k7_gui::Region menu = k7_gui::current_region(ctx);
    application_menu(app, menu, kButton);
  }
  // The chat profile button at the right end.
  ImGui::SetCursorScreenPos({row.right - kButton, y});
  k7_gui::Region profile = k7_gui::current_region(ctx);
  if (k7_team_chat::profile_avatar_button(profile, app.team_chat, kButton).clicked) open_chat_profile(app);
  // The next row starts 48 points below the top, wherever the last button left the cursor; the
  // empty item makes that height count as content.
  ImGui::SetCursorScreenPos({at.x, row.bottom});
  ImGui::Dummy({width, 0.0f});
}

void project_row(App& app, bool ready, k7_gui::GuiContext& ctx) {
  const std::string name = project_display_name(app.project_directory);
  k7_gui::Region region = k7_gui::current_region(ctx);
  // The benchmark shows the avatar and the name as plain text, with no button or menu.
  if (app.benchmark) {
    space(6.0f);
    widgets::initial_avatar(region, name, 18.0f);
    ImGui::SameLine(0.0f, 6.0f);
    auto job = k7_text_job::styled_text_job(name, 13.0f, 530.0f, widgets::palette_text());
    job.wrap.max_width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    job.wrap.max_rows = 1;
    job.wrap.break_anywhere = true;
    job.wrap.overflow_character = U'\u2026';
    const auto galley = k7_gui::layout_text_galley(ctx, std::move(job));
    const k7_gui::Response r = k7_gui::allocate(ctx, "##project-name", {galley->size.x, galley->size.y}, k7_gui::Sense::Hover);
    // The space is allocated even when the row is out of sight, so the layout stays the same and
    // just the painting is skipped.
    if (r.visible)
      k7_gui::paint_galley(ctx, nullptr, {r.rect.left, r.rect.top}, *galley, {.fallback = widgets::palette_text()});
    // The name is painted by hand here, so it has to report itself as a Label.
    k7_gui::report(ctx, r, [&] { return k7_gui::WidgetInfo{k7_gui::Role::Label, true, name, std::nullopt}; });
    return;
  }
  // Opening or switching a project needs both an unblocked App and a client state, which holds the
  // recent projects.
  ImGui::BeginDisabled(!(ready && app.client_state));
  widgets::ButtonSpec desc;
  desc.label = name;
  desc.trailing_icon = icon::Icon::ChevronDown;
  desc.max_width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  const k7_gui::Response r = widgets::button(region, desc);
  // Texts for measuring: project_menu_items' fixed labels plus the recent paths, so the popup is
  // wide enough for the longest.
  std::vector<std::string_view> texts{"Open folder…", "Check for updates…", "Recent"};
  if (app.client_state)
    for (const std::string& p : app.client_state->recent_projects()) texts.push_back(p);
  widgets::dropdown_for(region, r, widgets::popup_menu_width(region, texts),
                        [&](k7_gui::Region& body) { project_menu_items(app, body); });
  ImGui::EndDisabled();
}

// Where the list would be when it could not be read: the failure's text
// and "Retry", which asks for the list (and the catalog) again.
void session_list_failure(App& app, k7_gui::GuiContext& ctx) {
  k7_gui::Region text = k7_gui::current_region(ctx);
  // Dereferences the error, so the caller must have checked that it is set, as
  // session_list_sidebar does.
  wrapped_label(text, "k7-session-list-error", *app.session_list_error, 13.0f, 440.0f, widgets::palette_danger());
  space(4.0f);
  ImGui::BeginDisabled(!app.engine_ready);
  widgets::ButtonSpec retry;
  retry.label = "Retry";
  retry.height = 24.0f;
  retry.kind = widgets::ButtonKind::Soft;
  k7_gui::Region r = k7_gui::current_region(ctx);
  const bool clicked = widgets::button(r, retry).clicked;
  // Closed before the early return, so BeginDisabled has its match whether or not the button was
  // clicked.
  ImGui::EndDisabled();
  if (!clicked) return;
  app.request_project_sessions();
  app.refresh_catalog();
}

void new_session_row(App& app, bool ready, k7_gui::GuiContext& ctx) {
  k7_gui::Region region = k7_gui::current_region(ctx);
  ImGui::BeginDisabled(!ready);
  const bool clicked = widgets::nav_row(region, {.label = "New session", .icon = icon::Icon::Edit}).clicked;
  ImGui::EndDisabled();
  if (!clicked) return;
  app.create_session();
  // Puts the narrow layout's sidebar away, so the new session is in view.
  app.sidebar_open = false;
}

// One session row; fills the frame's open and rename requests.
k7_gui::Response session_row(App& app, std::size_t index, bool ready, std::optional<std::string>& open,
                             std::optional<std::string>& rename, k7_gui::GuiContext& ctx) {
  // A reference into the App's list: `index` must be in range, and the list must not change until
  // the row is finished. The requests below copy the id for that reason.
  const k7_engine::SessionHeader& s = app.session_list[index];
  // Rows are keyed by position: ids may repeat.
  ImGui::PushID(static_cast<int>(index));
  k7_gui::Region region = k7_gui::current_region(ctx);
  ImGui::BeginDisabled(!ready);
  widgets::NavRowSpec look;
  look.label = session_row_label(s.title);
  look.selected = app.opened_session && *app.opened_session == s.id;
  look.busy = app.busy_sessions.contains(s.id);
  // Attention is looked up by project and session together, busy by the session id alone.
  look.attention = app.attention_sessions.contains(SessionKey{app.project_directory, s.id});
  const k7_gui::Response r = widgets::nav_row(region, look);
  ImGui::EndDisabled();
  if (r.clicked) open = s.id;
  if (r.double_clicked) rename = s.id;
  // A disabled row gets no menu either. A rename chosen there goes through the same request as a
  // double click.
  if (r.enabled) session_row_menu(region, r, s.id, rename);
  ImGui::PopID();
  return r;
}

bool more_row(bool ready, k7_gui::GuiContext& ctx) {
  k7_gui::Region region = k7_gui::current_region(ctx);
  ImGui::BeginDisabled(!ready);
  const bool clicked = widgets::nav_row(region, {.label = "Altre...", .icon = icon::Icon::More}).clicked;
  ImGui::EndDisabled();
  return clicked;
}

void session_list(App& app, bool ready, k7_gui::GuiContext& ctx) {
  const std::size_t n = app.session_list.size();
  // Reveal the opened session once, when it changes.
  if (!app.opened_session) app.revealed_session.reset();
  // Set just in the pass that first finds a newly opened session. If the session is not in the
  // list yet, revealed_session stays as it was and later frames look again.
  std::optional<std::size_t> reveal;
  if (app.opened_session && app.opened_session != app.revealed_session) {
    for (std::size_t i = 0; i < n; ++i)
      if (app.session_list[i].id == *app.opened_session) {
        reveal = i;
        app.revealed_session = app.opened_session;
        break;
      }
  }
  const float spacing = ImGui::GetStyle().ItemSpacing.y;
  const float avail = ImGui::GetContentRegionAvail().y;
  SessionListPage page = session_list_page(n, avail, spacing, app.session_list_offset, reveal);
  // Stored back because revealing a session may have moved it.
  app.session_list_offset = page.offset;

  std::optional<std::string> open, rename;
  bool more = false;
  // The first page fits the free height by construction, so it needs no scroll area.
  if (page.offset == 0) {
    for (std::size_t i = 0; i < page.end; ++i) session_row(app, i, ready, open, rename, ctx);
    if (page.more) more = more_row(ready, ctx);
  } else {
    const float pitch = kSessionRowHeight + spacing;
    // The scroll area holds the rows from 0 up to the page's end, not from the offset, so earlier
    // sessions stay reachable by scrolling up. The "more" row adds one.
    const std::size_t rows = page.end + (page.more ? 1 : 0);
    widgets::ScrollAreaOptions area_options;
    area_options.max_size = std::max(avail, 1.0f);
    // The area keeps its full height, which the scroll target below counts on.
    area_options.auto_shrink = false;
    // The revealed row at the bottom of the view; kept until a rendered
    // pass has scrolled there (the App marks it revealed in the first pass).
    const k7_gui::Id reveal_id = k7_gui::Id::from("k7-session-list").with("reveal");
    if (reveal) ctx.memory().put(reveal_id, *reveal);
    if (const std::size_t* target = ctx.memory().get_ptr<std::size_t>(reveal_id)) {
      // The bottom of the target row minus the view's height. With a pitch of 30, a spacing of 3
      // and a view of 300, row 14 ends at 15 × 30 − 3 = 447, so the view scrolls to 147; rows that
      // end within the first view give 0.
      area_options.scroll_to = std::max(static_cast<float>(*target + 1) * pitch - spacing - area_options.max_size, 0.0f);
    }
    k7_gui::Region list_region = k7_gui::current_region(ctx);
    auto rows_in_view = [&](k7_gui::Region& inner) {
      // Only the rows in view are laid out.
      ImGuiListClipper clipper;
      // The clipper places rows by this pitch without measuring them, so a session row or the
      // "more" row of another height would shift those after it.
      clipper.Begin(static_cast<int>(rows), pitch);
      while (clipper.Step()) {
        for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
          const auto row = static_cast<std::size_t>(i);
          // Indices below page.end are sessions; the one left over is the "more" row.
          if (row < page.end) {
            // A row reached from the keyboard comes fully into view.
            const k7_gui::Response r = session_row(app, row, ready, open, rename, ctx);
            if (r.gained_focus) widgets::scroll_into_view(inner, r.rect);
          } else {
            more = more_row(ready, ctx);
          }
        }
      }
      clipper.End();
    };
    const widgets::ScrollAreaOutput area = widgets::scroll_area(list_region, "k7-session-list", area_options, rows_in_view);
    // Done once a rendered pass shows the content scrolled there (an area's
    // first pass does not know its content yet).
    if (area_options.scroll_to && !ctx.will_discard() && area.content_size.y > 0.0f &&
        std::abs(area.offset - std::min(*area_options.scroll_to, area.max_offset)) < 0.5f)
      ctx.memory().remove(reveal_id);
  }
  if (more) {
    // Takes effect in the next pass, since this one has already been laid out.
    app.session_list_offset = more_sessions_offset(n, page);
    app.ui_trace.begin_action("more_sessions", std::to_string(app.session_list_offset));
  }
  // At most one open and one rename per frame; the last row asking wins.
  if (open) {
    // Runs after the drawing, with an id the request owns, so it may replace the session list
    // freely.
    app.open_session_by_id(*open);
    app.sidebar_open = false;
  }
  if (rename) app.begin_rename_session(*rename);
}

}  // namespace

void session_list_sidebar(App& app, bool narrow, k7_gui::Region& region) {
  k7_gui::GuiContext& ctx = *region.ctx;
  // Read once, so the rows drawn in this pass agree even if a click in between changes the App's
  // state.
  const bool ready = app.nothing_blocks();
  space(12.0f);
  top_row(app, narrow, ctx);
  space(4.0f);
  // Has to stay in force through session_list, which reads this spacing from the style to work out
  // how many rows fit.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 3.0f));
  project_row(app, ready, ctx);
  space(4.0f);
  new_session_row(app, ready, ctx);
  space(16.0f);
  {
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + 8.0f);
    k7_gui::Region header = k7_gui::current_region(ctx);
    widgets::section_label(header, "Sessions");
    // The spinner follows the request, not the list: it also turns while sessions already loaded
    // stay on show.
    if (app.sessions_requested) {
      ImGui::SameLine(0.0f, 6.0f);
      k7_gui::Region spin = k7_gui::current_region(ctx);
      widgets::spinner(spin);
    }
  }
  space(2.0f);
  // The failure takes the list's place just when there is nothing to show and no request is
  // running; sessions already loaded stay visible after a failed reload.
  if (app.session_list.empty() && app.session_list_error && !app.sessions_requested) {
    space(8.0f);
    session_list_failure(app, ctx);
  } else if (app.session_list.empty()) {
    space(8.0f);
    k7_gui::Region hint = k7_gui::current_region(ctx);
    widgets::hint_text(hint, app.sessions_requested ? "Loading sessions…" : "No sessions yet");
  } else {
    session_list(app, ready, ctx);
  }
  ImGui::PopStyleVar();
}

// Draws one tab and records what the user asked for in `requests`; the App is const here, so
// acting on them is left to the caller.
void session_tab_body(const App& app, k7_gui::Region& region, std::string_view session_id,
                      const std::optional<std::string>& shown, bool reveal_shown, bool ready, TabRequests& requests) {
  const bool is_shown = shown && *shown == session_id;
  std::string title;
  if (is_shown) {
    title = app.session_title();
  } else {
    // A tab whose session is not in the list keeps the placeholder title.
    title = std::string(kUntitled);
    for (const k7_engine::SessionHeader& s : app.session_list)
      if (s.id == session_id) {
        title = session_row_label(s.title);
        break;
      }
  }
  // The id is given as a begin and end pair because a string_view need not end in a null
  // character.
  ImGui::PushID(session_id.data(), session_id.data() + session_id.size());
  ImGui::BeginDisabled(!ready);
  k7_gui::Region tab_region = k7_gui::current_region(*region.ctx);
  const widgets::TabResult tab =
      widgets::tab_item(tab_region, title, is_shown, app.busy_sessions.contains(session_id),
                        app.attention_sessions.contains(SessionKey{app.project_directory, std::string(session_id)}));
  ImGui::EndDisabled();
  if (is_shown && reveal_shown) requests.reveal = tab.response.rect;
  const k7_gui::Response& r = tab.response;
  // One request at most comes from the tab's own clicks, with closing first: a press on the close
  // mark does not also open the session, and a double click renames rather than opens.
  if (tab.close_clicked || tab.middle_clicked) requests.close = std::string(session_id);
  else if (r.double_clicked) requests.rename = std::string(session_id);
  else if (r.clicked) requests.open = std::string(session_id);
  if (r.enabled) tab_menu(tab_region, r, session_id, requests.rename, requests.close);
  ImGui::PopID();
}

}  // namespace k7_app
