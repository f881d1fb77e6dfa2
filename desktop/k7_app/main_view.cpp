/*
 * Plans and draws the main card. plan_main_panels cuts rectangles off a shrinking area, one panel
 * after another; main_window_layout gathers its inputs from the App and the GUI memory, runs the
 * plan, then draws the placed panels and applies what they hand back. The plan is fixed before
 * drawing starts, so a change made while drawing, such as closing the files panel, alters the
 * geometry only in a later pass. The banners' height takes the same route, measured in one pass
 * and planned with in the next.
 */
#include "desktop/k7_app/main_view.hpp"

#include "desktop/k7_app/composer.hpp"
#include "desktop/k7_app/session_view.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "desktop/k7_app/app.hpp"
#include "desktop/k7_app/banners.hpp"
#include "desktop/k7_app/floating_chat.hpp"
#include "desktop/k7_app/header.hpp"
#include "desktop/k7_app/leafsmith_follow.hpp"
#include "client/k7_json/unicode.hpp"
#include "desktop/k7_app/prompt_files.hpp"
#include "gui/k7_gui/file_drop.hpp"
#include "gui/k7_gui/open_file.hpp"
#include "gui/k7_gui/painter.hpp"
#include "gui/k7_gui/side_panel.hpp"
#include "timeline/ui/widgets/labels.hpp"
#include "timeline/ui/widgets/spinner.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace k7_app {

namespace {

// A size within [lo, hi] (hi below lo counts as lo), a NaN as lo.
float clamp_size(float v, float lo, float hi) {
  if (std::isnan(v)) return lo;
  // Raising hi to lo keeps the range from being empty: 500 within [280, 100] gives 280.
  return std::max(lo, std::min(v, std::max(hi, lo)));
}

// Cuts `desc` from `rest` along its side and records it.
void place(PanelPlan& plan, k7_gui::Rect& rest, const PanelDesc& desc, const PanelInputs& in) {
  float size = clamp_size(desc.default_size, desc.min_size, desc.max_size);
  // A dragged size is clamped against this pass's range, so a panel dragged wide in a large window
  // shrinks again when the maximum drops with the window.
  if (desc.resizable && in.dragged) {
    if (const auto d = in.dragged(desc.id)) size = clamp_size(*d, desc.min_size, desc.max_size);
  }
  // Never more than what is left, never below one point (tiny windows).
  const float room = desc.side == PanelSide::Right ? rest.width() : rest.height();
  // The space left outranks the panel's minimum: with a minimum of 280 and 150 points left, the
  // panel gets 150. The floor of one point outranks both.
  size = std::max(std::min(size, room), 1.0f);
  k7_gui::Rect r = rest;
  // A panel spans the whole of rest across its side. The edge of rest is clamped in each case
  // because the one-point floor can exceed the space left, which would otherwise turn rest inside
  // out.
  switch (desc.side) {
    case PanelSide::Top:
      r.bottom = r.top + size;
      rest.top = std::min(r.bottom, rest.bottom);
      break;
    case PanelSide::Right:
      r.left = r.right - size;
      rest.right = std::max(r.left, rest.left);
      break;
    case PanelSide::Bottom:
      r.top = r.bottom - size;
      rest.bottom = std::max(r.top, rest.top);
      break;
  }
  plan.panels.push_back({desc, size, r});
}

}  // namespace

// Null means the panel was not placed in this plan. The pointer leads into panels, so it holds
// only as long as the plan lives and that vector is not changed.
const PlacedPanel* PanelPlan::find(PanelKind kind) const {
  for (const PlacedPanel& p : panels)
    if (p.desc.kind == kind) return &p;
  return nullptr;
}

bool files_panel_decision(FilesVisibility visibility, bool narrow, bool benchmark, float available_width) {
  if (narrow || benchmark) return false;
  switch (visibility) {
    case FilesVisibility::Hidden: return false;
    case FilesVisibility::Shown: return true;
    case FilesVisibility::Automatic: return available_width >= kAutoFilesFrom;
  }
  // Reached only by a value outside the enum, since each case above returns.
  return false;
}

PanelPlan plan_main_panels(const PanelInputs& in) {
  PanelPlan plan;
  k7_gui::Rect rest = in.area;
  // An area with swapped edges is flattened to zero size, so the widths and heights computed below
  // start out non-negative.
  rest.right = std::max(rest.right, rest.left);
  rest.bottom = std::max(rest.bottom, rest.top);
  // Decided before anything is cut from the right, so the threshold is compared with the full card
  // width and not with what the other panels leave.
  plan.files_shown = files_panel_decision(in.files, in.narrow, in.benchmark, rest.width());

  place(plan, rest,
        {PanelKind::Header, "k7-header", "header", PanelSide::Top, 48, 48, 48, false, true, {8, 8, 10, 10}, {}},
        in);
  if (in.banners) {
    // The strip adds 8 points for its inner margins of 4 above and 4 below: a content height of 20
    // gives 28. The huge maximum leaves the space left as the only practical limit.
    const float content = std::isnan(in.banners_height) ? 20.0f : std::max(in.banners_height, 20.0f);
    place(plan, rest,
          {PanelKind::Banners, "k7-banners", "banners", PanelSide::Top, content + 8, 20, 1e30f, false, false,
           {12, 12, 4, 4}, {}},
          in);
  }
  // Leaving here keeps the right-hand panels and the terminal out of the plan, whatever the other
  // inputs say, and right_shown stays false.
  if (in.benchmark) {
    plan.centre = rest;
    return plan;
  }

  const Margins card_inner{0, 0, 0, 8};
  auto files = [&] {
    place(plan, rest,
          {PanelKind::Files, "k7-files", "files", PanelSide::Right, 280, 200, 520, true, false, card_inner,
           {8, 8, 8, 8}},
          in);
  };
  auto viewer = [&] {
    const float w = rest.width();
    // Leaves 420 points beside the viewer unless its own minimum of 280 needs them. In a card
    // 1,000 wide, files take 280 first, w is 720, m is 300 and the centre keeps 420. Because w is
    // read when the lambda runs, calling files before viewer matters.
    const float m = std::max(w - 420.0f, 280.0f);
    const float v = in.narrow ? 360.0f : 600.0f;
    place(plan, rest,
          {PanelKind::Viewer, "k7-file-viewer", "viewer", PanelSide::Right, std::min(v, m), 280, m, true, false,
           card_inner, {8, 0, 8, 8}},
          in);
  };
  // Without room for both, an open file wins over the files list. At a width of 800 with files set
  // to Shown, only the viewer is placed, yet files_shown stays true: it records the decision, not
  // the placement.
  if (plan.files_shown && in.file_open) {
    if (rest.width() >= kFilesWithViewerFrom) files();
    viewer();
  } else if (plan.files_shown) {
    files();
  } else if (in.file_open) {
    viewer();
  }
  plan.right_shown = plan.find(PanelKind::Files) != nullptr || plan.find(PanelKind::Viewer) != nullptr;

  const bool chat_pinned = in.team_chat_open && in.team_chat_pinned;
  if (chat_pinned) {
    const float c = std::max(rest.width() - 420.0f, 300.0f);
    // A neighbour on the right already has a left margin of 8, so the chat drops its own right
    // margin there; otherwise the gap would be 16. The terminal does the same below.
    const float r = plan.right_shown ? 0.0f : 8.0f;
    place(plan, rest,
          {PanelKind::TeamChat, "k7-team-chat", "team_chat", PanelSide::Right, std::min(c, 340.0f), 280, c, true,
           false, card_inner, {8, r, 8, 8}},
          in);
  }
  if (in.terminal_open) {
    // Keeps 200 points above the terminal while its minimum of 120 allows it: 400 points left give
    // t = 200, which also caps the default of 280, while 250 points left give t = 120.
    const float t = std::max(rest.height() - 200.0f, 120.0f);
    const float s = plan.right_shown || chat_pinned ? 0.0f : 8.0f;
    place(plan, rest,
          {PanelKind::Terminal, "k7-terminal", "terminal", PanelSide::Bottom, std::min(t, 280.0f), 120, t, true,
           false, {8, 8, 0, 8}, {8, s, 8, 8}},
          in);
  }
  plan.centre = rest;
  return plan;
}

}  // namespace k7_app

// --- drawing -------------------------------------------------------------------

namespace k7_app {

namespace {

// Part of the key for a dragged size. main_window_layout reads sizes under it and card_side_panel
// gets it for the resize handle; if the two differed, dragging would not reach the plan.
constexpr std::string_view kCardArea = "k7-card";
// The banners' content height of the last frame, in the GUI memory.
const k7_gui::Id kBannersHeight = k7_gui::Id::from("k7-banners").with("content-height");

// Margins wider than the rectangle leave a strip of one point instead of swapped edges: a width of
// 10 with 8 on either side would run from 8 to 2, and becomes 8 to 9.
k7_gui::Rect shrink(k7_gui::Rect r, Margins m) {
  k7_gui::Rect out{r.left + m.left, r.top + m.top, r.right - m.right, r.bottom - m.bottom};
  out.right = std::max(out.right, out.left + 1.0f);
  out.bottom = std::max(out.bottom, out.top + 1.0f);
  return out;
}

// Lays out `body` in a child region over `rect` and returns the region's
// content height.
float panel_content(k7_gui::GuiContext& ctx, std::string_view id, k7_gui::Rect rect,
                    const std::function<void()>& body) {
  // Filled in by reference inside the callback and read after it, so this relies on panel_area
  // running the body before it returns. The result is the distance the cursor moved down.
  float height = 0;
  k7_gui::panel_area(ctx, id, rect, [&] {
    const float top = ImGui::GetCursorScreenPos().y;
    body();
    height = ImGui::GetCursorScreenPos().y - top;
  });
  return height;
}

// The path is queued first, so it is already in the list when create_session runs.
void create_session_for_attachment(App& app, std::string path) {
  app.new_session_attachments.push_back(std::move(path));
  app.create_session();
}

}  // namespace

void open_project_file(App& app, k7_gui::GuiContext& ctx, std::string_view path, std::optional<std::uint64_t> line) {
  app.files.set_project_root(app.project_directory);
  auto joined = project_file_path(app.project_directory, path);
  if (!joined) {
    // A refusal leaves the open file as it is. The message takes the viewer's place in
    // main_window_layout until a later open clears it.
    app.file_open_refused = std::move(joined.error());
    return;
  }
  app.file_open_refused.reset();
  app.files.open_file(ctx, *joined, line);
}

FilesVisibility files_visibility(const App& app) {
  if (!app.files_panel_open) return FilesVisibility::Automatic;
  return *app.files_panel_open ? FilesVisibility::Shown : FilesVisibility::Hidden;
}

widgets::FramePreset card_preset() {
  widgets::FramePreset f;
  f.fill = widgets::palette_surface();
  // card_side_panel repaints the outline with its own radius of 10, so a change here has to be
  // made there too, or the highlight leaves the corners.
  f.rounding = {10, 10, 10, 10};
  f.stroke = {0.5f, widgets::overlay_subtle()};
  f.shadow = {0, 2, 6, 0, k7_gui::Color{0, 0, 0, 90}};
  return f;
}

widgets::FramePreset card_panel_frame() {
  widgets::FramePreset f = card_preset();
  f.fill = widgets::chrome_fill();
  return f;
}

void card_side_panel(k7_gui::GuiContext& ctx, std::string_view area_id, const PlacedPanel& placed,
                     const std::function<void(k7_gui::Rect inner)>& content) {
  const PanelDesc& d = placed.desc;
  const k7_gui::Rect frame = shrink(placed.rect, d.outer);
  const widgets::FramePreset preset = card_panel_frame();
  widgets::paint_frame(frame, preset);
  k7_gui::report_pane(ctx, d.region, placed.rect);
  content(shrink(frame, d.inner));
  if (!d.resizable) return;
  // Bottom panels grow upwards and right-hand ones to the left, so the top or the left edge is the
  // one to drag. The handle gets placed.rect, outer margins included, while the highlight follows
  // the inset frame.
  const bool top_edge = d.side == PanelSide::Bottom;
  const k7_gui::Id key = k7_gui::panel_key(area_id, d.id);
  const k7_gui::PanelHandle h =
      k7_gui::panel_resize_handle(ctx, key, placed.rect, top_edge ? k7_gui::PanelEdge::Top : k7_gui::PanelEdge::Left,
                                  placed.size, d.min_size, d.max_size);
  if (!(h.hovered || h.dragged)) return;
  // The toolkit's own resize line would cross the card's rounded corner:
  // the card's outline is repainted along the resizable edge instead, in
  // the hover (or, while dragged, the active) stroke.
  const k7_gui::Color stroke =
      h.dragged ? widgets::palette_text_secondary() : widgets::palette_text_muted();
  const float width = 1.0f;
  const float radius = 10.0f;
  // The whole outline is drawn, but the clip lets only a strip 11 points deep through, enough for
  // the resizable edge and the curves at its two ends. One extra point around the strip keeps the
  // stroke's rim from being cut.
  k7_gui::Rect band = frame;
  if (top_edge) band.bottom = frame.top + radius + width;
  else band.right = frame.left + radius + width;
  ImDrawList* list = ImGui::GetWindowDrawList();
  list->PushClipRect({band.left - width, band.top - width}, {band.right + width, band.bottom + width}, true);
  k7_gui::Painter(list).rect_stroke(frame, radius, {width, stroke, k7_gui::StrokeKind::Inside});
  list->PopClipRect();
}

void centered_column(k7_gui::GuiContext& ctx, k7_gui::Rect area, float width, const std::function<void()>& content) {
  // Leaves at least 16 points on either side while the area allows: an area 500 wide gives a
  // column of 468 starting 16 in, and one 800 wide gives the full 696 starting 52 in.
  const float w = std::min(width, std::max(area.width() - 32.0f, 1.0f));
  const float left = area.left + (area.width() - w) / 2.0f;
  k7_gui::panel_area(ctx, "k7-centered-column", {left, area.top, left + w, area.bottom}, content);
}

void loading_column(k7_gui::Region& column, float width, std::string_view status_text) {
  (void)width;
  ImGui::Dummy({1.0f, 96.0f});
  const float avail = ImGui::GetContentRegionAvail().x;
  // Centres an item 12 points wide. The floor of zero keeps the cursor from moving left when less
  // than that is available.
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max((avail - 12.0f) / 2.0f, 0.0f));
  widgets::spinner(column);
  k7_gui::Region caption = k7_gui::current_region(*column.ctx);
  widgets::muted_caption(caption, status_text);
}

std::expected<std::string, std::string> project_file_path(std::string_view project_directory, std::string_view path) {
  auto resolved = resolve_in_project(project_directory, path);
  if (!resolved) return std::unexpected(fmt::format("Not opened: {} is outside the project", path));
  return std::move(*resolved);
}

// The requests are tested one by one, not as alternatives, so one output can carry several and
// they apply in this order.
void apply_chat_output(App& app, k7_gui::GuiContext& ctx, const ChatPanelOutput& out) {
  if (out.pin_toggle_requested) {
    app.team_chat_pinned = !app.team_chat_pinned;
    if (app.client_state) {
      app.client_state->team_chat().pinned = app.team_chat_pinned;
      app.client_state->team_chat().floating_size = app.team_chat_floating_size;
      // An earlier dirty_since is kept, so it marks the first unsaved change and not the latest.
      // Nothing is marked during a benchmark.
      if (!app.benchmark && !app.dirty_since) app.dirty_since = app.now();
    }
    app.ui_trace.begin_action("pin_team_chat", app.team_chat_pinned ? "pinned" : "floating");
  }
  if (out.close_requested) {
    app.team_chat_open = false;
    app.ui_trace.begin_action("toggle_team_chat", "close");
  }
  if (out.file_to_open) {
    // The chat's file is no model output: opened as named.
    app.files.set_project_root(app.project_directory);
    app.files.open_file(ctx, *out.file_to_open, std::nullopt);
    app.file_open_refused.reset();
  }
  if (out.file_to_attach) {
    if (app.opened_session) {
      const std::string id = *app.opened_session;
      if (app.attach_path(id, *out.file_to_attach)) app.mark_client_state_dirty(id);
    } else {
      create_session_for_attachment(app, *out.file_to_attach);
    }
  }
}

void main_window_layout(App& app, k7_gui::GuiContext& ctx, k7_gui::Rect card, bool narrow, bool sidebar_shown) {
  const bool benchmark = app.benchmark.has_value();
  const bool banners = banners_due(app);
  PanelInputs in;
  in.area = card;
  in.narrow = narrow;
  in.files = files_visibility(app);
  // A refusal counts as an open file, because the viewer panel is where its message is shown.
  in.file_open = app.files.open_path().has_value() || app.file_open_refused.has_value();
  in.benchmark = benchmark;
  in.banners = banners;
  in.banners_height = ctx.memory().get<float>(kBannersHeight).value_or(20.0f);
  in.team_chat_open = app.team_chat_open;
  in.team_chat_pinned = app.team_chat_pinned;
  in.terminal_open = app.terminals.open_keys.contains(app.terminal_key());
  in.dragged = [&](std::string_view id) { return k7_gui::dragged_panel_size(ctx, k7_gui::panel_key(kCardArea, id)); };
  const PanelPlan plan = plan_main_panels(in);

  // Header.
  if (const PlacedPanel* header = plan.find(PanelKind::Header)) {
    k7_gui::report_pane(ctx, "header", header->rect);
    if (app.ui_trace.enabled()) app.ui_trace.record_rect("header", header->rect);
    panel_content(ctx, "k7-header", shrink(header->rect, header->desc.inner),
                  [&] { header_row(app, ctx, header->rect, sidebar_shown, narrow, plan.files_shown); });
    k7_gui::Painter::current().rect_filled(
        {header->rect.left, header->rect.bottom - 1.0f, header->rect.right, header->rect.bottom}, 0,
        widgets::overlay_subtle());
  }

  // Banners: sized by last frame's content; a change runs the pass again.
  if (const PlacedPanel* strip = plan.find(PanelKind::Banners)) {
    const float h = panel_content(ctx, "k7-banners", shrink(strip->rect, strip->desc.inner), [&] {
      k7_gui::Region region = k7_gui::current_region(ctx);
      banner_list(app, region);
    });
    const float before = in.banners_height;
    ctx.memory().put(kBannersHeight, std::max(h, 20.0f));
    // If the plan assumed 20 and the banners measure 44, the difference of 24 asks for another
    // pass, which plans a strip of 52. The tolerance of half a point keeps tiny differences from
    // causing repeated passes. The new height must be stored before that pass reads it.
    if (std::abs(std::max(h, 20.0f) - before) > 0.5f) ctx.request_discard("banner height");
  }

  // Open-file requests of model output: inside the project only.
  if (auto request = k7_gui::take_open_file_request(ctx)) {
    app.ui_trace.begin_action("open_file", request->path);
    open_project_file(app, ctx, request->path, std::nullopt);
  }
  // The document Leafsmith has in front, after one of the agent's Leafsmith
  // tool calls completed.
  if (auto path = leafsmith_take_open_request(app.leafsmith, ctx)) {
    // Only the trace gets the sanitized text; open_file receives the path unchanged.
    app.ui_trace.begin_action("open_leafsmith", k7_json::sanitize_utf8(*path));
    app.files.set_project_root(app.project_directory);
    app.files.open_file(ctx, *path, std::nullopt);
  }

  // Files panel and viewer.
  if (const PlacedPanel* files = plan.find(PanelKind::Files)) {
    app.files.set_project_root(app.project_directory);
    if (app.ui_trace.enabled()) app.ui_trace.record_rect(files->desc.region, files->rect);
    card_side_panel(ctx, kCardArea, *files, [&](k7_gui::Rect inner) {
      panel_content(ctx, "k7-files", inner, [&] {
        // Storing false makes the visibility Hidden, not Automatic, so a wide card does not bring
        // the panel back. The body is still drawn in this pass, since its space is already
        // planned.
        if (app.views.files_header && app.views.files_header(ctx, app)) app.files_panel_open = false;
        if (app.views.files_body) app.views.files_body(ctx, app);
      });
    });
  }
  if (const PlacedPanel* viewer = plan.find(PanelKind::Viewer)) {
    if (app.ui_trace.enabled()) app.ui_trace.record_rect(viewer->desc.region, viewer->rect);
    card_side_panel(ctx, kCardArea, *viewer, [&](k7_gui::Rect inner) {
      panel_content(ctx, "k7-file-viewer", inner, [&] {
        if (app.file_open_refused) {
          k7_gui::Region region = k7_gui::current_region(ctx);
          widgets::hint_text(region, *app.file_open_refused);
        } else if (app.views.file_viewer) {
          app.views.file_viewer(ctx, app);
        }
      });
    });
  }

  // Team chat, pinned or floating.
  std::optional<k7_gui::Rect> chat_rect;
  if (!benchmark && app.team_chat_open) {
    ChatPanelOutput out;
    // An open chat that the plan did not place is floating. Either way its rectangle ends up in
    // chat_rect, which the centre needs below, so the chat has to be drawn first.
    if (const PlacedPanel* chat = plan.find(PanelKind::TeamChat)) {
      if (app.ui_trace.enabled()) app.ui_trace.record_rect(chat->desc.region, chat->rect);
      card_side_panel(ctx, kCardArea, *chat, [&](k7_gui::Rect inner) {
        panel_content(ctx, "k7-team-chat", inner, [&] {
          if (app.views.team_chat) out = app.views.team_chat(ctx, app, {inner.width(), inner.height()});
        });
      });
      out.rect = chat->rect;
    } else {
      out = floating_team_chat(app, ctx);
      if (app.ui_trace.enabled()) app.ui_trace.record_rect("team_chat", out.rect);
    }
    chat_rect = out.rect;
    apply_chat_output(app, ctx, out);
  }

  // Terminal.
  if (const PlacedPanel* terminal = plan.find(PanelKind::Terminal)) {
    const std::string key = app.terminal_key();
    // Takes the focus request so that it acts once. When no terminal is placed, this line is not
    // reached and the request stays pending.
    const bool focus = std::exchange(app.terminal_focus_requested, false);
    TerminalOutput out;
    if (app.ui_trace.enabled()) app.ui_trace.record_rect(terminal->desc.region, terminal->rect);
    card_side_panel(ctx, kCardArea, *terminal, [&](k7_gui::Rect inner) {
      panel_content(ctx, "k7-terminal", inner, [&] {
        if (app.views.terminal) out = app.views.terminal(ctx, app, key, focus);
      });
    });
    if (out.hide) app.terminals.open_keys.erase(key);
    if (out.action) app.ui_trace.begin_action(*out.action, key);
  }

  // Centre.
  const k7_gui::Rect centre = plan.centre;
  const float column = app.experimental.wide ? 952.0f : 696.0f;
  if (app.opened_session) {
    // A copy, so the id stays valid if the session view or an attachment changes opened_session
    // meanwhile.
    const std::string id = *app.opened_session;
    for (const std::string& path : k7_gui::take_native_file_drop(ctx, centre, chat_rect))
      if (app.attach_path(id, path)) app.mark_client_state_dirty(id);
    const auto pointer = ctx.pointer();
    // Something is dragged: files from the system, or a payload of ours.
    const bool dragging = ctx.files_hovering() || ImGui::GetDragDropPayload() != nullptr;
    // A floating chat can lie over the centre, so a pointer inside its rectangle does not count as
    // hovering the session.
    const bool hover = dragging && pointer && centre.contains(*pointer) && !(chat_rect && chat_rect->contains(*pointer));
    panel_content(ctx, "k7-centre", centre, [&] {
      if (app.views.session_view) app.views.session_view(ctx, app, column, hover);
      else session_view_panel(ctx, app, column, id, hover);
    });
  } else if (app.session_load.is_none()) {
    centered_column(ctx, centre, column, [&] {
      if (app.views.empty_state) app.views.empty_state(ctx, app);
    });
  } else {
    const auto since = app.session_started_at ? app.now() - *app.session_started_at : std::chrono::nanoseconds::max();
    constexpr auto kLoadingDelay = std::chrono::milliseconds(300);
    // For the first 300 ms the centre stays empty, so a quick load shows no spinner. The repaint
    // is requested for the time left, 0.18 s when 120 ms have passed, so the spinner does not
    // depend on other input to appear. Without a start time the loading column shows at once.
    if (app.session_started_at && since < kLoadingDelay) {
      ctx.repaint()->request_after(std::chrono::duration<double>(kLoadingDelay - since).count(), "loading delay");
    } else {
      centered_column(ctx, centre, column, [&] {
        k7_gui::Region region = k7_gui::current_region(ctx);
        loading_column(region, column, app.status_text);
      });
    }
  }
}

}  // namespace k7_app
