/*
 * Draws one terminal key's tab bar and its selected terminal, once per frame. A frame draws the
 * bar and collects its clicks, applies them to the tabs, starts or restarts the selected shell if
 * needed, then feeds it input and paints it. The order matters: clicked indices refer to the list
 * as drawn, and the selected tab is looked up once the list has changed. Focus hangs on an id
 * computed from the tab's seed, so it can be tested before the widget is allocated. Input,
 * selection and painting share one hold of the emulator lock, which the I/O thread also takes to
 * feed output.
 */
#include "desktop/k7_terminal/panel.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <variant>

#include "desktop/k7_terminal/colors.hpp"
#include "desktop/k7_terminal/input.hpp"
#include "gui/k7_gui/access.hpp"
#include "gui/k7_gui/interaction.hpp"
#include "gui/k7_gui/painter.hpp"
#include "timeline/ui/icon/icon.hpp"
#include "timeline/ui/widgets/basic_widgets.hpp"
#include "timeline/ui/widgets/icon_button.hpp"
#include "timeline/ui/widgets/labels.hpp"
#include "timeline/ui/widgets/palette.hpp"
#include "timeline/ui/widgets/scroll_area.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace k7_terminal {
namespace {

using GuiRect = k7_gui::Rect;
using k7_gui::Vec2;

constexpr float kBarHeight = 30.0f;

// The cast drops nothing, since terminal_widget_id already folds its hash to 32 bits.
// terminal_panel allocates the widget under this same id; if the two differed, the focus test
// would miss the terminal.
k7_gui::Id widget_focus_id(const TerminalTab& tab) {
  return k7_gui::Id::of_imgui(static_cast<std::uint32_t>(terminal_widget_id(tab.id_seed)));
}

k7_terminal::Rect to_terminal_rect(GuiRect r) { return {r.left, r.top, r.width(), r.height()}; }

// The bar's requests of one frame.
struct BarClicks {
  TabRequests tabs;
  bool hide = false;
  bool restart = false;
};

// Clicks are returned rather than applied, because they are found while the loop over the tabs is
// still running. An index in the result is valid until the caller changes the list.
BarClicks tab_bar(k7_gui::GuiContext& ctx, TerminalTabs& t, const std::string& key, Vec2 origin, float width) {
  BarClicks clicks;
  const widgets::Palette p = widgets::palette();
  const k7_gui::Painter painter = k7_gui::Painter::current();
  const float mid = origin.y + kBarHeight / 2.0f;
  icon::paint_icon(icon::Icon::Terminal, painter, {origin.x, mid - 8.0f, origin.x + 16.0f, mid + 8.0f}, 14.0f,
                   p.text_muted);

  // Right to left: Hide, Restart, New.
  struct ButtonDef {
    const char* label;
    icon::Icon icon;
    float icon_size;
  };
  static constexpr ButtonDef kButtons[] = {{"Hide terminal", icon::Icon::Close, 16.0f},
                                           {"Restart terminal", icon::Icon::Refresh, 14.0f},
                                           {"New terminal", icon::Icon::Plus, 16.0f}};
  float right = origin.x + width;
  for (const ButtonDef& b : kButtons) {
    // `right` moves left by one button per turn and ends at the left edge of the last one, which
    // bounds the strip below. With origin.x 0 and width 400 it ends at 400 - 72 = 328, so the
    // strip runs from 20 to 324 and is 304 wide.
    right -= 24.0f;
    ImGui::SetCursorScreenPos({right, mid - 12.0f});
    k7_gui::Region region = k7_gui::current_region(ctx);
    const bool clicked =
        widgets::icon_button(region, {.label = b.label, .size = 24.0f, .icon_size = b.icon_size, .icon = b.icon}).clicked;
    if (!clicked) continue;
    if (b.icon == icon::Icon::Close) clicks.hide = true;
    else if (b.icon == icon::Icon::Refresh) clicks.restart = true;
    else clicks.tabs.add = true;
  }

  // The strip between the icon and the buttons.
  const float strip_left = origin.x + 16.0f + 4.0f;
  const float strip_width = std::max(right - 4.0f - strip_left, 1.0f);
  ImGui::SetCursorScreenPos({strip_left, mid - 14.0f});
  k7_gui::Region region = k7_gui::current_region(ctx);
  region.available.x = strip_width;
  widgets::ScrollAreaOptions options;
  options.axis = widgets::ScrollAxis::Horizontal;
  options.max_size = strip_width;
  options.min_scrolled_size = {1.0f, 1.0f};
  options.auto_shrink = false;
  options.edge_fade = widgets::chrome_fill();
  options.edge_fade_width = 16.0f;
  // The terminal key goes on the id stack so that the tab strips of two keys get different ImGui
  // ids.
  ImGui::PushID(key.data(), key.data() + key.size());
  widgets::scroll_area(region, "terminal-tabs", options, [&](k7_gui::Region&) {
    for (std::size_t i = 0; i < t.tabs.size(); ++i) {
      if (i > 0) ImGui::SameLine(0.0f, 4.0f);
      // The tab's number is the id, not its index: closing an earlier tab shifts the indices, and
      // widget state would move to a neighbour.
      ImGui::PushID(static_cast<int>(t.tabs[i].number));
      k7_gui::Region tab_region = k7_gui::current_region(ctx);
      const widgets::TabResult tab = widgets::tab_item_plain(tab_region, terminal_tab_title(t.tabs[i]), i == t.selected, false);
      ImGui::PopID();
      // Close is tested first, so a click on a tab's close button does not also select the tab
      // that is about to go.
      if (tab.close_clicked || tab.middle_clicked) clicks.tabs.close = i;
      else if (tab.response.clicked) clicks.tabs.select = i;
      // A one-shot request: terminal_panel clears the flag once the bar is drawn, so the user can
      // scroll the strip freely afterwards.
      if (t.reveal_selected && i == t.selected) {
        k7_gui::Region inner = k7_gui::current_region(ctx);
        widgets::scroll_into_view(inner, tab.response.rect);
      }
    }
  });
  ImGui::PopID();
  return clicks;
}

// Enter presses without modifiers, taken out of the frame's input.
bool take_plain_enters(k7_gui::GuiContext& ctx) {
  bool taken = false;
  for (k7_gui::FrameEvent& fe : ctx.events()) {
    if (fe.consumed) continue;
    const auto* k = std::get_if<k7_gui::KeyEvent>(&fe.event);
    if (!k || (k->key != k7_gui::Key::Enter && k->key != k7_gui::Key::KeypadEnter) || k->mods != k7_gui::Modifiers{})
      continue;
    fe.consumed = true;
    // A release is consumed like a press but does not count, so a release on its own does not
    // restart the shell.
    taken = taken || k->down;
  }
  return taken;
}

// Adds up the frame's unconsumed wheel events and consumes them, so they do not scroll anything
// else as well. The caller asks for this just while the pointer is over the terminal.
float take_wheel(k7_gui::GuiContext& ctx) {
  float dy = 0.0f;
  for (k7_gui::FrameEvent& fe : ctx.events()) {
    if (fe.consumed) continue;
    if (const auto* w = std::get_if<k7_gui::WheelEvent>(&fe.event)) {
      dy += w->dy;
      fe.consumed = true;
    }
  }
  return dy;
}

TerminalColors colors_of(k7_gui::GuiContext& ctx, const widgets::Palette& p) {
  TerminalColors c;
  c.table = terminal_color_table(p);
  c.text = p.text;
  c.surface = p.surface;
  c.text_muted = p.text_muted;
  c.selection_fill = widgets::current_style(ctx).visuals.selection_fill;
  return c;
}

// Keys, text, clipboard events; the bytes go out as one message.
void input_pass(k7_gui::GuiContext& ctx, RunningTerminal& term, k7_vt::Terminal& vt) {
  // The modes are read once, so every event of the frame is encoded under the same ones. The
  // caller must hold the emulator lock, as `vt` is used throughout.
  const k7_vt::Modes modes = vt.modes();
  const bool alt = ImGui::GetIO().KeyAlt;
  std::string bytes;
  bool copy_selection = false;
  for (k7_gui::FrameEvent& fe : ctx.events()) {
    if (fe.consumed) continue;
    if (!terminal_input_filter(fe.event, alt, bytes, modes, vt.has_selection(), copy_selection)) fe.consumed = true;
  }
  // The selection is read before the block below clears it; a frame with both a copy and typed
  // text still copies.
  if (copy_selection)
    if (auto text = vt.selection_text(); text && !text->empty()) ctx.copy_text(std::move(*text));
  // Sending anything drops the selection and returns the view to the live screen, so the user sees
  // what the input does. A frame without bytes leaves both alone.
  if (!bytes.empty()) {
    vt.clear_selection();
    if (vt.display_offset() > 0) vt.scroll_to_bottom();
    send_input(term, std::move(bytes));
  }
}

}  // namespace

// The callbacks capture handles by value and not `ctx`, because the I/O thread calls them too, at
// moments unrelated to a frame.
TerminalHost terminal_host(k7_gui::GuiContext& ctx) {
  TerminalHost host;
  host.repaint = [handle = ctx.repaint()](std::string_view why) {
    if (handle) handle->request_now(why);
  };
  // Relaxed order is enough: the serial is just compared with the last drawn pass, and no other
  // data is read on the strength of it.
  host.current_pass = [serial = ctx.shared_pass_serial()] { return serial->load(std::memory_order_relaxed); };
  // A program's clipboard writes (OSC 52) reach the clipboard in the next frame.
  host.copy_to_clipboard = [queue = ctx.window_commands()](std::string text) {
    if (queue) queue->copy_text(std::move(text));
  };
  return host;
}

bool terminal_has_focus(const k7_gui::GuiContext& ctx, const TerminalTab& tab) {
  return ctx.focused() == widget_focus_id(tab);
}

void publish_terminal_colors(TerminalShared& shared, const std::array<k7_gui::Color, k7_vt::kColorCount>& table) {
  std::array<Rgba, k7_vt::kColorCount> rgba;
  // The converted table is built before the lock is taken, which keeps the I/O thread's wait for a
  // colour reply short.
  for (std::size_t i = 0; i < table.size(); ++i) rgba[i] = {table[i].r, table[i].g, table[i].b, 255};
  std::lock_guard lock(shared.colors_mutex);
  if (shared.colors != rgba) shared.colors = rgba;
}

TerminalPanelResult terminal_panel(k7_gui::GuiContext& ctx, TerminalMap& terminals, const std::string& key,
                                   std::string_view project_dir, bool focus, const TerminalPanelEnv& env) {
  TerminalPanelResult result;
  auto it = terminals.find(key);
  if (it == terminals.end()) it = terminals.emplace(key, TerminalTabs{}).first;
  TerminalTabs& t = it->second;
  // A key seen for the first time, or left without tabs, gets one here, before the bar is drawn.
  if (t.tabs.empty()) add_terminal_tab(t, key);

  const Vec2 origin{ImGui::GetCursorScreenPos().x, ImGui::GetCursorScreenPos().y};
  const Vec2 avail{ImGui::GetContentRegionAvail().x, ImGui::GetContentRegionAvail().y};
  const BarClicks clicks = tab_bar(ctx, t, key, origin, avail.x);
  t.reveal_selected = false;
  if (clicks.hide) result.hide = true;

  const TabOutcome outcome = apply_tab_requests(t, key, clicks.tabs);
  if (outcome.action) result.action = outcome.action;
  if (outcome.focus) focus = true;
  if (outcome.repaint) ctx.repaint()->request_now("terminal tabs");
  // Returns before t.tabs[t.selected] is read. The dummy item still claims the panel's space in
  // the layout.
  if (outcome.hide) {
    result.hide = true;
    ImGui::SetCursorScreenPos({origin.x, origin.y});
    ImGui::Dummy({avail.x, std::max(avail.y, 1.0f)});
    return result;
  }

  ImGui::SetCursorScreenPos({origin.x, origin.y + kBarHeight});
  {
    k7_gui::Region region = k7_gui::current_region(ctx);
    region.available.x = avail.x;
    widgets::separator_line(region);
  }
  const float content_top = ImGui::GetCursorScreenPos().y;
  const GuiRect content{origin.x, content_top, origin.x + avail.x,
                     std::max(origin.y + avail.y, content_top + 1.0f)};

  TerminalTab& tab = t.tabs[t.selected];
  const k7_gui::Id id = widget_focus_id(tab);
  bool restart = clicks.restart;
  // The order of the tests matters: take_plain_enters consumes events, so it must run last, after
  // the shell is known to have exited and the terminal to have focus. Otherwise a live program
  // would lose its Enter key.
  if (tab.running && tab.running->shared->exited.load() && terminal_has_focus(ctx, tab) && take_plain_enters(ctx))
    restart = true;
  // Clearing both the running terminal and the failure makes the start branch below run in this
  // same frame.
  if (restart) {
    result.action = "restart_terminal_tab";
    if (tab.running) shutdown_terminal(*tab.running);
    tab.running.reset();
    tab.failure.reset();
    focus = true;
  }

  const CellSize cell = terminal_cell_size(ctx);
  const widgets::Palette palette = widgets::palette();
  const TerminalColors colors = colors_of(ctx, palette);
  // A failure is kept in the tab and blocks further attempts, so a shell that cannot start is not
  // retried every frame. Restart clears it.
  if (!tab.running && !tab.failure) {
    TerminalHost host = env.host;
    auto started = start_terminal(tab.id_seed, project_dir, to_terminal_rect(content), cell, std::move(host), env.start);
    if (started) {
      tab.running.emplace(std::move(*started));
    } else {
      tab.failure = started.error();
    }
  }

  if (tab.failure) {
    ImGui::SetCursorScreenPos({content.left + kTerminalInset, content.top + kTerminalInset});
    k7_gui::Region region = k7_gui::current_region(ctx);
    region.available.x = std::max(content.width() - 2 * kTerminalInset, 1.0f);
    widgets::hint_text(region, *tab.failure);
    ImGui::SetCursorScreenPos({content.left, content.top});
    ImGui::Dummy({content.width(), content.height()});
    return result;
  }

  RunningTerminal& term = *tab.running;
  // Must be stored on every drawn frame: repaint_if_shown compares it with the current pass and
  // stays silent for terminals that are no longer drawn.
  term.shared->last_drawn_pass.store(ctx.pass_serial(), std::memory_order_relaxed);
  publish_terminal_colors(*term.shared, colors.table);

  // Focus: asked for, or kept against Tab.
  if (focus || (ctx.focused_before_tab() == id && ctx.focused() != id)) ctx.take_focus(id);
  ImGui::SetCursorScreenPos({content.left, content.top});
  const k7_gui::Response r =
      k7_gui::allocate_id(ctx, static_cast<std::uint32_t>(id.value), {content.width(), content.height()},
                          k7_gui::Sense::Click);
  k7_gui::report(ctx, r, [&] {
    return k7_gui::WidgetInfo{k7_gui::Role::Terminal, true, terminal_tab_title(tab), std::nullopt};
  });
  // pointer_dragging still holds the previous frame's state here. The first frame of a drag
  // therefore gives drag_started true and dragging false, and the following ones the reverse.
  const bool drag_now = r.pressed && ImGui::IsMouseDragging(ImGuiMouseButton_Left);
  const bool drag_started = drag_now && !term.pointer_dragging;
  const bool dragging = term.pointer_dragging;
  if (drag_started && !r.has_focus) ctx.take_focus(id);
  const bool has_focus = ctx.focused() == id;

  const auto [columns, rows] = grid_size(to_terminal_rect(content), cell);
  // resize_terminal takes the emulator lock itself, so it has to run before the block below takes
  // it.
  if (columns != term.columns || rows != term.rows) resize_terminal(term, columns, rows, cell);

  const Vec2 grid_origin{content.left + kTerminalInset, content.top + kTerminalInset};
  {
    auto vt = term.emulator->lock();
    if (has_focus) input_pass(ctx, term, *vt);
    if (r.hovered) {
      const float dy = take_wheel(ctx);
      if (dy != 0.0f) {
        std::string arrows = terminal_wheel(dy, cell.height, term.scroll_remainder, *vt);
        if (!arrows.empty()) send_input(term, std::move(arrows));
      }
    }
    // The cell is worked out after the keyboard and wheel have moved the view, so display_offset
    // matches what is painted below and the selection lands on the text under the pointer.
    if (ImGui::IsMousePosValid()) {
      const ImVec2 m = ImGui::GetIO().MousePos;
      const GridPointer at =
          terminal_grid_point({m.x, m.y}, grid_origin, cell.width, cell.height, vt->columns(), vt->rows(), vt->display_offset());
      const bool any_click = r.clicked || (r.hovered && (ImGui::IsMouseReleased(ImGuiMouseButton_Right) ||
                                                         ImGui::IsMouseReleased(ImGuiMouseButton_Middle)));
      const bool pointer_click = r.hovered && ImGui::IsMouseReleased(ImGuiMouseButton_Left);
      PointerGesture g;
      g.clicked = any_click;
      g.primary_click = pointer_click && r.clicked;
      g.triple_click = r.triple_clicked;
      g.double_click = r.double_clicked;
      g.drag_started = drag_started;
      g.dragging = dragging;
      // A click without a left release over the widget came from the keyboard or an accessibility
      // tool. In that case primary_click is false and activated is true.
      g.activated = r.clicked && !pointer_click;
      terminal_pointer_selection(*vt, g, at);
    }
    if (r.hovered) ctx.set_cursor(k7_gui::CursorShape::Text);
    const TerminalScene scene = terminal_scene(vt->snapshot(), grid_origin, cell, has_focus, colors);
    paint_terminal_scene(ctx, content, scene);
  }
  // Once begun, a drag lasts while the left button is down, even if the pointer leaves the widget.
  // The release ends it, so the next press can start a new one.
  term.pointer_dragging = drag_now || (dragging && ImGui::IsMouseDown(ImGuiMouseButton_Left));
  if (!ImGui::IsMouseDown(ImGuiMouseButton_Left)) term.pointer_dragging = false;
  if (term.shared->exited.load()) paint_exited_notice(ctx, content, cell);
  return result;
}

}  // namespace k7_terminal
