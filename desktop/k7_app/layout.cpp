/*
 * Runs one frame of the window and holds the steps that belong to no single panel. app_layout sets
 * the order: theme, engine updates, deferred action, automatic approval, updater, shortcuts, then
 * the sidebar and main card, the dialogs, links and saving. The steps share their state through
 * App, so each sees what the earlier ones changed in the same frame. Work that may not finish at
 * once, such as saving or a permission reply, leaves a mark in App that later frames check. The
 * file also decides which links may be opened and writes the trace's screenshots.
 */
#include "desktop/k7_app/layout.hpp"

#include "desktop/k7_app/tool_details.hpp"

#include <imgui.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <limits>

#include "desktop/k7_app/dialogs.hpp"
#include "desktop/k7_app/main_view.hpp"
#include "desktop/k7_notifications/page.hpp"
#include "desktop/k7_app/settings.hpp"
#include "desktop/k7_app/sidebar.hpp"
#include "desktop/k7_app/text_rules.hpp"
#include "desktop/k7_updates/dialog.hpp"
#include "gui/k7_gui/access.hpp"
#include "gui/k7_gui/headless.hpp"
#include "gui/k7_gui/interaction.hpp"
#include "gui/k7_gui/modal.hpp"
#include "gui/k7_gui/offscreen.hpp"
#include "gui/k7_gui/painter.hpp"
#include "gui/k7_gui/shortcut.hpp"
#include "gui/k7_gui/side_panel.hpp"
#include "gui/k7_gui/text_layout.hpp"
#include "platform/open_url.hpp"
#include "timeline/ui/widgets/frames.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace k7_app {

namespace {


using k7_gui::Key;
using k7_gui::Modifiers;
constexpr Modifiers kCtrl{.ctrl = true};
constexpr Modifiers kCtrlShift{.ctrl = true, .shift = true};



}  // namespace

bool dark_theme_in_use(k7_gui::GuiContext& ctx) { return widgets::kit_style(ctx).dark_theme; }

void apply_context_option(k7_gui::GuiContext& ctx, bool dark_theme, bool reduce_motion) {
  widgets::KitStyle& kit = widgets::kit_style(ctx);
  widgets::Interaction& interaction = (dark_theme ? kit.dark : kit.light).interaction;
  if (reduce_motion) {
    interaction.animation_time = 0.0f;
    // Infinite speed with both time limits at 0 makes a scroll arrive at once.
    interaction.scroll_animation = {std::numeric_limits<float>::infinity(), 0.0f, 0.0f};
  } else {
    interaction.animation_time = 1.0f / 12.0f;
    // The time is distance divided by speed, held between the limits: 50 pt would take 0.05 s and
    // is raised to 0.1, 200 pt takes 0.2, and 1000 pt would take 1 s and is cut to 0.3.
    interaction.scroll_animation = {1000.0f, 0.1f, 0.3f};
  }
  // The context has one style for both themes, so setting up the theme not in use must leave it
  // alone.
  if (kit.dark_theme == dark_theme) ctx.style().animation_time = interaction.animation_time;
}

void end_of_frame(App& app, k7_gui::GuiContext& ctx) {
  if (ctx.will_discard()) return;
  app.stash_view_state();
  if (app.benchmark) return;
  if (app.client_state) {
    // Takes all results that have arrived. The last one decides the notice: a success clears it, a
    // failure replaces its text.
    while (auto result = app.client_state->save_results().try_recv()) {
      if (*result) app.client_state_notice.reset();
      else app.client_state_notice = result->error();
    }
  }
  // Nothing is stored while the file on disk did not read: the next save
  // would replace it. Nothing can be saved then, so no repaint either.
  if (!app.client_state || app.client_state_failed || !app.dirty_since) return;
  // Measured from the first unsaved change, so steady editing cannot put the save off for ever. A
  // change 150 ms old leaves 250 ms to wait.
  std::chrono::nanoseconds remaining{0};
  const auto elapsed = app.now() - *app.dirty_since;
  if (elapsed < kSaveDebounce) {
    remaining = kSaveDebounce - elapsed;
  } else if (app.client_state->store_workspace(app.workspace_snapshot())) {
    // Reset only when the store call reports success. Otherwise the mark stays, `remaining` is 0,
    // and the save is tried again after kMinDirtyRepaint.
    app.dirty_since.reset();
  }
  if (app.dirty_since) {
    // A change 390 ms old has 10 ms left, which is raised to 50, so that save runs at about 440
    // ms. Without this request an idle window might draw no further frame and the change would
    // stay unsaved.
    const auto delay = std::max<std::chrono::nanoseconds>(remaining, kMinDirtyRepaint);
    ctx.repaint()->request_after(std::chrono::duration<double>(delay).count(), "client state debounce");
  }
}

void set_context_inspector(App& app) {
  // Stays empty while the flag is off, no session is open or a session is still loading. Starting
  // a load therefore ends the capture, and the end of the load starts it again.
  std::optional<std::string> target;
  if (app.experimental.context_inspector && app.session_load.is_none() && app.opened_session)
    target = app.opened_session;
  k7_timeline::ContextInspector& inspector = app.context_snapshot;
  // Called every frame; this return keeps it from sending commands while the followed session is
  // unchanged.
  if (inspector.session == target) return;
  if (inspector.session) {
    // Moves the id out and clears the field in one step, so the old session gets its disabling
    // command before the new one is enabled.
    std::string left = *std::exchange(inspector.session, std::nullopt);
    app.send_engine_command(EngineCommand::InspectContext{false, std::move(left)});
  }
  // Everything of the old session goes, the typed filter and the pending
  // mark included: the new session has had no enabling request yet.
  k7_timeline::drop_context_snapshot(inspector);
  inspector.session = target;
  if (target && !inspector.pending && app.experimental.context_inspector)
    inspector.pending = app.send_engine_command(EngineCommand::InspectContext{true, *target});
}

void context_inspector_window(App& app, k7_gui::GuiContext& ctx) {
  if (!app.experimental.context_inspector) return;
  k7_timeline::ContextInspector& inspector = app.context_snapshot;
  // show() comes first in the condition because it draws the window; behind the other checks the
  // window would vanish while a capture is pending.
  if (inspector.show(ctx) && !inspector.pending && inspector.session)
    inspector.pending = app.send_engine_command(EngineCommand::InspectContext{true, *inspector.session});
}

void auto_approve_permissions(App& app) {
  if (!app.experimental.auto_approve || app.benchmark || app.permission_reply_in_flight || !app.opened_session)
    return;
  for (const auto& p : app.pending_permissions) {
    if (p.session_id != *app.opened_session) continue;
    // "once", not "always": turning the switch off brings the question back.
    const std::string id = p.id;
    app.reply_permission(id, k7_engine::PermissionReply::once);
    return;
  }
}

// The order matters: the shortcuts above the settings check work while the settings or the rename
// dialog are open, the ones below it do not.
void dispatch_shortcuts(App& app, k7_gui::GuiContext& ctx, bool narrow) {
  if (app.benchmark) return;
  if (k7_gui::consume_shortcut(ctx, kCtrlShift, Key::F)) {
    // The same steps as a click on the header's Search button, except that the shortcut always
    // opens the search and never closes the panel.
    app.files_panel_open = true;
    app.files_search_mode = true;
    app.search_focus_requested = true;
    app.ui_trace.begin_action("project_search", "");
  }
  if (k7_gui::consume_shortcut(ctx, kCtrlShift, Key::M)) {
    app.ui_trace.begin_action("toggle_team_chat", app.team_chat_open ? "close" : "open");
    app.team_chat_open = !app.team_chat_open;
  }
  // The Ctrl key itself: Ctrl+` is the terminal on every layout.
  if (k7_gui::consume_shortcut(ctx, kCtrl, Key::Backtick)) app.toggle_terminal();
  if (k7_gui::consume_shortcut(ctx, kCtrl, Key::Comma)) app.open_settings();

  // Keeps these keys from changing the sidebar or the sessions behind an open dialog.
  if (app.settings_open || app.rename_session) return;
  if (k7_gui::consume_shortcut(ctx, kCtrl, Key::B)) {
    if (narrow) app.sidebar_open = !app.sidebar_open;
    else app.sidebar_collapsed = !app.sidebar_collapsed;
  }
  // The gate is tested before the shortcut is consumed, so a key press that can do nothing is left
  // for others. Ctrl+W below works the same way.
  if (ready(app) && k7_gui::consume_shortcut(ctx, kCtrl, Key::N)) app.create_session();
  if (app.experimental.tabs && idle(app) && !app.open_sessions.ids().empty() && app.opened_session &&
      k7_gui::consume_shortcut(ctx, kCtrl, Key::W)) {
    const std::string id = *app.opened_session;
    app.close_session_tab(id);
  }
}

void open_frame_links(App& app, k7_gui::GuiContext& ctx) {
  for (const std::string& raw : ctx.take_open_urls()) {
    const auto url = accepted_link(raw);
    if (!url) continue;
    app.ui_trace.begin_action("open_url", *url);
    // In agent mode the links are collected and no browser starts. In a benchmark without agent
    // mode a link is only recorded in the trace.
    if (app.agent_mode) {
      app.agent_urls.push_back(*url);
    } else if (!app.benchmark) {
      if (auto started = platform::open_url(*url); !started)
        std::fputs(fmt::format("cannot open url {}: {}\n", *url, started.error()).c_str(), stderr);
    }
  }
}

void main_card(App& app, k7_gui::GuiContext& ctx, bool narrow, bool sidebar_shown, k7_gui::Rect rect) {
  widgets::paint_frame(rect, card_preset());
  main_window_layout(app, ctx, rect, narrow, sidebar_shown);
}

// The opened session counts as running on either sign: its own activity or its id among the busy
// sessions. The remaining checks count even when no session is open.
bool chat_running(const App& app) {
  const bool running = app.opened_session && (app.session_activity == SessionActivity::Running ||
                                              app.busy_sessions.contains(*app.opened_session));
  if (running || app.pending_prompt_text || app.permission_reply_in_flight || app.form_reply_in_flight ||
      !app.pending_forms.empty() || !app.queued_items.empty())
    return true;
  return app.interrupt_pending;
}

void restart_for_update(App& app, k7_gui::GuiContext& ctx, bool recover) {
  app.ui_trace.begin_action("restart_update", "");
  // Written first, because a failure here must leave the window open and the workspace untouched.
  auto marker = k7_updates::write_restart_marker(app.updater, recover);
  if (!marker) {
    app.update_error = std::move(marker.error());
    return;
  }
  app.update_error.reset();
  app.stash_view_state();
  // Stores at once instead of waiting for the debounce, since the window is about to close and no
  // later frame may come. The close is requested even if this store does not succeed.
  if (app.client_state && !app.client_state_failed && !app.benchmark &&
      app.client_state->store_workspace(app.workspace_snapshot()))
    app.dirty_since.reset();
  ctx.request_window(k7_gui::WindowRequest::Close);
}

void app_layout(App& app, k7_gui::GuiContext& ctx) {
  // 1. Theme.
  if (widgets::install_palette(ctx, static_cast<std::uint8_t>(app.appearance_mode),
                               static_cast<std::uint8_t>(app.appearance_preset)))
    apply_context_option(ctx, dark_theme_in_use(ctx), app.experimental.reduce_motion);

  // 2. Escape guard, from the state the last frame left.
  bool escape_taken = true;
  if (!app.settings_open && !app.rename_session && !k7_gui::popup_open(ctx))
    escape_taken = k7_gui::topmost_modal(ctx).has_value();

  // 3. Engine updates.
  app.pump_engine_updates(ctx);
  // Follows the pump, so a session that finished loading in this frame is followed at once.
  set_context_inspector(app);

  // 4. The deferred action, once the engine is idle.
  app.run_deferred_action();

  // 5. Automatic approval.
  auto_approve_permissions(app);

  // 6. The updater: its worker's answer, an automatic check, a restart.
  const bool chat = chat_running(app);
  if (!app.benchmark) {
    if (app.updater.clock != app.clock) app.updater.clock = app.clock;
    const k7_updates::RestartRequest restart = app.updater.poll(ctx.repaint(), chat);
    if (restart != k7_updates::RestartRequest::None)
      restart_for_update(app, ctx, restart == k7_updates::RestartRequest::RestartAndRecover);
  }

  // 7. The project folder job.
  if (!app.benchmark) app.poll_project_folder();
  poll_attach_dialog(app);

  // 8, 9. Shortcuts, before the panels so their effect shows now.
  const k7_gui::Vec2 screen = ctx.viewport().size;
  // A size that is negative or not finite counts as 0, which keeps the rectangles below finite. A
  // width of 0 is then treated as narrow.
  const float width = std::isfinite(screen.x) ? std::max(screen.x, 0.0f) : 0.0f;
  const float height = std::isfinite(screen.y) ? std::max(screen.y, 0.0f) : 0.0f;
  const bool narrow = width < kNarrowWindowBelow;
  dispatch_shortcuts(app, ctx, narrow);

  k7_gui::fullscreen_window("k7-main", [&] {
    const k7_gui::Rect window{0, 0, width, height};
    k7_gui::Painter::current().rect_filled(window, 0, widgets::chrome_fill());
    k7_gui::Rect rest = window;

    // 10. The sidebar.
    const bool sidebar_shown = narrow ? app.sidebar_open : !app.sidebar_collapsed;
    if (sidebar_shown) {
      const k7_gui::Id key = k7_gui::panel_key("k7-main", "k7-sessions");
      float w = sidebar_default_width(narrow);
      if (!narrow) w = k7_gui::dragged_panel_size(ctx, key).value_or(w);
      // A dragged width of 400 is cut to 320. The next line then caps it at the window's width, so
      // in a window 150 wide the sidebar gets 150, below its usual minimum.
      w = std::clamp(w, kSidebarMinWidth, kSidebarMaxWidth);
      w = std::max(std::min(w, rest.width()), 1.0f);
      const k7_gui::Rect panel{rest.left, rest.top, rest.left + w, rest.bottom};
      rest.left = panel.right;
      // Leaves 8 on the left, 4 on the right and 8 at the bottom: a panel 240 wide has content
      // from 8 to 236. The max calls stop a tiny panel from giving a rectangle with its edges
      // swapped.
      const k7_gui::Rect inner{panel.left + 8, panel.top, std::max(panel.right - 4, panel.left + 8),
                               std::max(panel.bottom - 8, panel.top)};
      k7_gui::report_pane(ctx, "sidebar", panel);
      if (app.ui_trace.enabled()) app.ui_trace.record_rect("sidebar", panel);
      k7_gui::panel_area(ctx, "k7-sessions", inner, [&] {
        k7_gui::Region region = k7_gui::current_region(ctx);
        session_list_sidebar(app, narrow, region);
      });
      if (!narrow)
        k7_gui::panel_resize_handle(ctx, key, panel, k7_gui::PanelEdge::Right, w, kSidebarMinWidth,
                                    kSidebarMaxWidth);
    }

    // 11. The central panel and its card.
    const k7_gui::Rect central = rest;
    k7_gui::report_pane(ctx, "main", central);
    // In a window 1000 wide with a 240 sidebar the card runs from 244 to 992; without the sidebar
    // it runs from 8 to 992.
    const k7_gui::Rect card{central.left + (sidebar_shown ? 4.0f : 8.0f), central.top + 12.0f,
                            std::max(central.right - 8.0f, central.left + 1.0f),
                            std::max(central.bottom - 8.0f, central.top + 1.0f)};
    main_card(app, ctx, narrow, sidebar_shown, card);
    // After the card's own regions, which lie inside it and are looked up first.
    if (app.ui_trace.enabled()) app.ui_trace.record_rect("main", central);
  });

  // 15. The AWS sign-in: the frame its success arrives connects Bedrock.
  for (EngineCommand& command : app.providers.poll_sso_login()) app.send_engine_command(std::move(command));

  // 16. Settings, 17. the update dialog (opened from the settings, it shows
  // at once), 18. the notification toast, 19. the rename dialog: modals and
  // overlays above the panels.
  settings_modal(app, ctx);
  k7_updates::update_dialog(app.updater, ctx, chat);
  k7_notifications::notification_toast(app.notifications, ctx, app.now());
  rename_modal(app, ctx);
  tool_details_window(ctx, app);
  context_inspector_window(app, ctx);

  // 19. Escape hides the floating team chat when nothing else takes it.
  if (app.team_chat_open && !app.team_chat_pinned && !escape_taken &&
      k7_gui::consume_shortcut(ctx, {}, Key::Escape)) {
    app.team_chat_open = false;
    app.ui_trace.begin_action("toggle_team_chat", "escape");
  }

  // 20. Links.
  open_frame_links(app, ctx);

  // 21. End of frame.
  end_of_frame(app, ctx);
}

// Held through a shared_ptr, so the destructor runs when the last copy of the writer goes, not
// when a passing copy is destroyed.
struct LayoutShotWriter::State {
  std::filesystem::path path;
  std::shared_ptr<std::atomic<bool>> in_flight;
  ~State() {
    if (in_flight) in_flight->store(false);
  }
};

LayoutShotWriter::LayoutShotWriter(std::filesystem::path path, std::shared_ptr<std::atomic<bool>> in_flight)
    : state_(std::make_shared<State>()) {
  state_->path = std::move(path);
  state_->in_flight = std::move(in_flight);
}

void LayoutShotWriter::operator()(std::shared_ptr<const k7_gui::Image> image) const {
  // The buffer must hold exactly 4 bytes per pixel: a 2 by 3 image needs 24. The cast comes first
  // so that the product is computed in size_t and cannot overflow int.
  if (image && image->width > 0 && image->height > 0 &&
      image->rgba.size() == static_cast<std::size_t>(image->width) * image->height * 4)
    (void)k7_gui::write_png(*image, state_->path.string());
  // Cleared after the write and also when the image was refused, so a bad image does not block
  // later shots.
  if (state_->in_flight) state_->in_flight->store(false);
}

LayoutShotWriter layout_shot_writer(std::filesystem::path path, std::shared_ptr<std::atomic<bool>> in_flight) {
  return LayoutShotWriter(std::move(path), std::move(in_flight));
}

std::optional<std::string> accepted_link(std::string_view url) {
  const std::string_view t = trim_white_space(url);
  if (t.empty() || has_space_or_control(t)) return std::nullopt;
  // Folds only the letters of the link, so each prefix must be passed in lower case. The length
  // test comes first and keeps the loop from reading past the end of a short link.
  auto starts_with_ascii_ci = [&](std::string_view prefix) {
    if (t.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
      char c = t[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != prefix[i]) return false;
    }
    return true;
  };
  // This is a list of what is allowed: any other scheme, such as file:, and text without a scheme
  // are refused.
  if (!starts_with_ascii_ci("http://") && !starts_with_ascii_ci("https://") && !starts_with_ascii_ci("mailto:"))
    return std::nullopt;
  // `t` is a view into the caller's text, so a copy is returned, with its upper and lower case as
  // given.
  return std::string(t);
}

}  // namespace k7_app
