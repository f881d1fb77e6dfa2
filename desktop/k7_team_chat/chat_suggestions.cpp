/*
 * Draws one suggestion as a stack of ImGui items: a title row with a dismiss button, the wrapped
 * body, then up to two action buttons. Clicks become calls on TeamChat followed by wake_events,
 * except that the file to attach travels in the frame's ChatViewOutput. Style, ID and disabled
 * scopes are pushed and popped within one function, so an early return between them would
 * unbalance ImGui's stacks.
 */
#include "desktop/k7_team_chat/chat_suggestions.hpp"

#include <algorithm>

#include "desktop/k7_team_chat/chat_channels.hpp"
#include "gui/k7_gui/painter.hpp"
#include "imgui.h"
#include "timeline/ui/icon/icon.hpp"
#include "timeline/ui/widgets/button.hpp"
#include "timeline/ui/widgets/icon_button.hpp"
#include "timeline/ui/widgets/labels.hpp"
#include "timeline/ui/widgets/palette.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace k7_team_chat {

namespace {

void suggestion_title_row(k7_gui::Region& region, const k7_chat_client::ChatSuggestion& s, TeamChat& chat) {
  k7_gui::GuiContext& ctx = *region.ctx;
  const float avail = std::max(region.available.x, 1.0f);
  // The 26 is the 20-wide button plus the 6 gap: a 300-wide region leaves 274 for the title. The
  // floor of 60 makes the row overflow regions narrower than 86.
  const float title_width = std::max(avail - 26.0f, 60.0f);
  // Taken before the allocation moves the cursor; the title is painted from this point.
  const ImVec2 top = ImGui::GetCursorScreenPos();
  const auto title = elided_label_galley(ctx, s.title, 12.5f, 530.0f, widgets::palette().text, title_width);
  const k7_gui::Response r = k7_gui::allocate(ctx, "##suggestion-title", {title_width, 20.0f}, k7_gui::Sense::Hover);
  if (r.visible) k7_gui::Painter::current().galley(ctx, {top.x, top.y + (20.0f - title->size.y) * 0.5f}, *title);
  // Reports the full title even when the painted one is elided.
  k7_gui::report(ctx, r, [&] { return k7_gui::WidgetInfo{k7_gui::Role::Label, true, s.title, std::nullopt}; });
  ImGui::SameLine(0, 6.0f);
  k7_gui::Region b = k7_gui::current_region(ctx);
  if (widgets::icon_button(b, {.label = "Ignora", .size = 20.0f, .icon_size = 14.0f, .icon = icon::Icon::CloseSmall,
                               .kind = widgets::ButtonKind::Plain})
          .clicked &&
      chat.endpoint) {
    chat.dismiss_suggestion(s.id);
    chat.wake_events();
  }
}

widgets::ButtonSpec action_button(std::string label, icon::Icon icon) {
  widgets::ButtonSpec look;
  look.label = std::move(label);
  look.icon = icon;
  look.kind = widgets::ButtonKind::Primary;
  look.height = 26.0f;
  look.margin_x = 8.0f;
  return look;
}

void suggestion_actions(k7_gui::Region& region, const k7_chat_client::ChatSuggestion& s, ChatViewOutput& output,
                        TeamChat& chat) {
  k7_gui::GuiContext& ctx = *region.ctx;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {4.0f, 4.0f});
  bool first = true;
  if (s.file_path) {
    k7_gui::Region b = k7_gui::current_region(ctx);
    if (widgets::button(b, action_button("Allega alla sessione", icon::Icon::Plus)).clicked) {
      // Attaching works without an endpoint; only the report to the chat depends on one.
      output.attach_to_session = s.file_path;
      chat.set_notice(std::string(kFileAttachedText));
      if (chat.endpoint) {
        chat.report_attachment(s.id);
        chat.wake_events();
      }
    }
    first = false;
  }
  if (s.proposed_text) {
    // Joins the attach button's line only if that button was drawn; otherwise this one starts its
    // own row.
    if (!first) ImGui::SameLine();
    const bool sending = chat.suggestion_sending(s.id);
    k7_gui::Region b = k7_gui::current_region(ctx);
    b.enabled = b.enabled && !sending;
    ImGui::BeginDisabled(sending);
    if (widgets::button(b, action_button("Invia in #" + s.channel, icon::Icon::ArrowUp)).clicked && !sending &&
        chat.endpoint) {
      chat.send_suggestion(s);
      chat.wake_events();
    }
    ImGui::EndDisabled();
  }
  ImGui::PopStyleVar();
}

}  // namespace

void suggestion_card(k7_gui::Region& region, const k7_chat_client::ChatSuggestion& suggestion, TeamChat& chat,
                     ChatViewOutput& output) {
  k7_gui::GuiContext& ctx = *region.ctx;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {ImGui::GetStyle().ItemSpacing.x, 4.0f});
  // Keeps the fixed labels inside from colliding when several cards share a window.
  ImGui::PushID(suggestion.id.c_str());
  k7_gui::Region title = k7_gui::current_region(ctx);
  suggestion_title_row(title, suggestion, chat);
  k7_text_job::TextJob body =
      k7_text_job::styled_text_job(suggestion.body, 12.0f, 440.0f, widgets::palette().text_secondary);
  body.wrap.max_width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  widgets::job_label(ctx, "##suggestion-body", std::move(body), suggestion.body, widgets::palette().text_secondary);
  // The height comes out as 0, since 2 − 4 is negative; the empty item still adds one more 4-high
  // spacing before the actions.
  ImGui::Dummy({0, 2.0f - 4.0f > 0 ? 2.0f - 4.0f : 0.0f});
  k7_gui::Region actions = k7_gui::current_region(ctx);
  suggestion_actions(actions, suggestion, output, chat);
  ImGui::PopID();
  ImGui::PopStyleVar();
}

}  // namespace k7_team_chat
