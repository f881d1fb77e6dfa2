/*
 * Draws the pending permission requests and hands a clicked reply back to the caller instead of
 * sending it. permission_inputs gathers what one frame needs from App. permission_panel then loops
 * over the requests, and request_card draws each one and writes a click into a single result
 * shared by all cards. Whether the reply buttons work is decided in permission_replies_enabled and
 * travels along as the `enabled` input. No function here changes App, so the caller has to act on
 * the returned id and reply.
 */
#include "desktop/k7_app/permissions.hpp"

#include <fmt/format.h>

#include "client/k7_json/json.hpp"
#include "desktop/k7_app/app.hpp"
#include "desktop/k7_app/question_forms.hpp"
#include "gui/k7_gui/painter.hpp"
#include "imgui.h"
#include "timeline/ui/icon/icon.hpp"
#include "timeline/ui/widgets/basic_widgets.hpp"
#include "timeline/ui/widgets/button.hpp"
#include "timeline/ui/widgets/collapsing.hpp"
#include "timeline/ui/widgets/palette.hpp"
#include "timeline/ui/widgets/scroll_area.hpp"
#include "timeline/ui/widgets/style.hpp"
#include "timeline/ui/widgets/temp_memory.hpp"

namespace k7_app {

// The returned views point at string literals, so they stay valid for the whole run and callers
// need not copy them.
std::string_view permission_category(std::string_view action) {
  if (action == "read" || action == "glob" || action == "grep" || action == "project_index") return "Read project";
  if (action == "edit") return "Edit project";
  if (action == "shell") return "Shell / calculations";
  if (action == "external_directory") return "Outside project";
  return "Additional capability";
}

std::string permission_details_text(const k7_engine::PermissionRequest& request) {
  std::string out;
  k7_json::write_json_pretty(out, request.metadata, 2);
  return out;
}

// After App::apply_project_switched has cleared the switch and the reply in flight, session_loaded
// is still false, so the buttons stay off until a session of the new project is loaded.
bool permission_replies_enabled(const App& app) {
  return app.engine_ready && app.session_loaded && app.session_load.is_none() && !app.switching_project &&
         !app.permission_reply_in_flight;
}

// The fields are filled by position and must keep the struct's order; the last two are both bool,
// so swapping them would still compile. The request list is passed as a pointer into App and must
// not outlive it.
PermissionPanelInputs permission_inputs(const App& app) {
  return {&app.pending_permissions, app.permission_reply_in_flight, app.permission_reply_error, app.session_loaded,
          permission_replies_enabled(app)};
}

namespace {

// Only the context of the argument is used: the region returned is the one current at the moment
// of the call, so it is asked for again before each widget.
k7_gui::Region here(k7_gui::Region& region) { return k7_gui::current_region(*region.ctx); }

widgets::ButtonSpec reply_button(std::string label, widgets::ButtonKind kind) {
  widgets::ButtonSpec b;
  b.label = std::move(label);
  b.kind = kind;
  return b;
}

// `result` is written on a click and otherwise left alone, so a click on an earlier card survives
// the drawing of later ones.
void request_card(k7_gui::Region& region, const k7_engine::PermissionRequest& req, const PermissionPanelInputs& in,
                  std::optional<PermissionPanelResult>& result) {
  const widgets::Palette p = widgets::palette();
  wrapped_label(region, "category", fmt::format("{} · {}", permission_category(req.action), req.action), 13.0f,
                440.0f, p.text);
  for (std::size_t i = 0; i < req.resources.size(); ++i) {
    // Every row uses the same label name, "resource"; the index keeps their ImGui ids apart, even
    // when two resources have the same text.
    ImGui::PushID(static_cast<int>(i));
    wrapped_label(region, "resource", req.resources[i], 13.0f, 440.0f, p.text, true);
    ImGui::PopID();
  }
  if (req.message) wrapped_label(region, "message", *req.message, 13.0f, 440.0f, p.text);
  k7_gui::Region sec = here(region);
  widgets::collapsing_section(sec, widgets::scope_memory_id("Request details"), "Request details",
                              [&](k7_gui::Region& body) {
                                if (req.source)
                                  wrapped_label(body, "source",
                                                fmt::format("Tool {} · message {}", req.source->call_id,
                                                            req.source->message_id),
                                                12.0f, 440.0f, p.text_muted);
                                wrapped_label(body, "metadata", permission_details_text(req), 12.0f, 440.0f, p.text,
                                              true);
                              });
  // ImGui needs each BeginDisabled matched by an EndDisabled, so this test and the one after the
  // buttons must give the same answer.
  if (!in.enabled) ImGui::BeginDisabled();
  struct Reply {
    const char* label;
    k7_engine::PermissionReply reply;
    widgets::ButtonKind kind;
  } const replies[] = {{"Approve once", k7_engine::PermissionReply::once, widgets::ButtonKind::Soft},
                       {"Allow always", k7_engine::PermissionReply::always, widgets::ButtonKind::Soft},
                       {"Reject", k7_engine::PermissionReply::reject, widgets::ButtonKind::Plain}};
  // The bound repeats the number of rows in `replies`; a fourth row would not be drawn until it is
  // raised as well.
  for (std::size_t i = 0; i < 3; ++i) {
    if (i > 0) ImGui::SameLine();
    k7_gui::Region b = here(region);
    if (widgets::button(b, reply_button(replies[i].label, replies[i].kind)).clicked)
      result = PermissionPanelResult{req.id, replies[i].reply};
  }
  if (!in.enabled) ImGui::EndDisabled();
  // An empty optional equals no id, so the line appears just on the card whose reply is on its
  // way.
  if (in.reply_in_flight == req.id)
    wrapped_label(region, "waiting", "Waiting for Engine reply…", 13.0f, 440.0f, p.text_muted);
  k7_gui::Region sep = here(region);
  widgets::separator_line(sep);
}

}  // namespace

// A null list draws nothing at all, while an empty one still draws the icon and header, so callers
// test for emptiness first.
std::optional<PermissionPanelResult> permission_panel(k7_gui::Region& region, const PermissionPanelInputs& in) {
  std::optional<PermissionPanelResult> result;
  if (!in.requests) return result;
  k7_gui::GuiContext& ctx = *region.ctx;
  const k7_gui::Response icon = k7_gui::allocate(ctx, "permission-icon", {16, 16}, k7_gui::Sense::Hover);
  if (icon.visible)
    icon::paint_icon(icon::Icon::Warning, k7_gui::Painter::current(), icon.rect, 16.0f, widgets::palette_warning());
  ImGui::SameLine();
  wrapped_label(region, "permission-header", "Permission required", 13.0f, 530.0f, widgets::palette_text());
  widgets::ScrollAreaOptions area_options;
  area_options.max_size = 180;
  k7_gui::Region area = here(region);
  widgets::scroll_area(area, "k7-permissions", area_options, [&](k7_gui::Region& inner) {
    for (const auto& req : *in.requests) {
      // The id scope comes from the request id, not its index, so a card keeps its widget ids when
      // an earlier request is answered and leaves the list. Passing both ends of the string avoids
      // relying on a terminator.
      ImGui::PushID(req.id.data(), req.id.data() + req.id.size());
      k7_gui::Region r = here(inner);
      request_card(r, req, in, result);
      ImGui::PopID();
    }
  });
  if (!in.session_loaded)
    wrapped_label(region, "reconnecting",
                  "Backend reconnecting · pending requests will refresh before replies are enabled.", 13.0f, 440.0f,
                  widgets::palette_text_muted());
  // Drawn below the scroll area rather than in it, so a long list of requests cannot scroll the
  // error out of view.
  if (in.error) wrapped_label(region, "permission-error", *in.error, 13.0f, 440.0f, widgets::palette_danger());
  return result;
}

}  // namespace k7_app
