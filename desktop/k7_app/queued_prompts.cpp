/*
 * Draws the queue of prompts waiting in the opened session and carries out at most one row action
 * per frame. queue_section shows either a button or the card; the card draws a header and the
 * rows, and a click there only fills a shared optional slot. Once the card is finished,
 * queue_section passes the slot to apply_queued_action. This order matters because the rows refer
 * straight into app.queued_items, so no action should touch the queue while they are being drawn.
 */
#include "desktop/k7_app/queued_prompts.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "desktop/k7_app/app.hpp"
#include "desktop/k7_app/composer.hpp"
#include "desktop/k7_app/text_rules.hpp"
#include "imgui.h"
#include "timeline/ui/widgets/button.hpp"
#include "timeline/ui/widgets/frames.hpp"
#include "timeline/ui/widgets/icon_button.hpp"
#include "timeline/ui/widgets/labels.hpp"
#include "timeline/ui/widgets/menus.hpp"
#include "timeline/ui/widgets/palette.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace k7_app {

namespace {

// A label never needs more than this many bytes laid out: the row is at
// most a column wide and cuts the rest with an ellipsis anyway.
constexpr std::size_t kLabelBytes = 1024;
// Width kept for a row's buttons. Three icons of 24 and three gaps of 2 take 78 of it, which
// leaves 64 for the "Steer" cell.
constexpr float kActionsWidth = 142.0f;

// Keeps the item's ID rather than its position or a reference, so the action can be matched
// against the list again when it is applied.
void store(std::optional<QueuedPromptAction>& slot, const k7_engine::InboxItem& item, QueuedPromptAction::Kind kind) {
  slot = QueuedPromptAction{item.id, kind};
}

widgets::IconButtonSpec row_icon(std::string label, icon::Icon which) {
  widgets::IconButtonSpec s;
  s.label = std::move(label);
  s.icon = which;
  // queued_prompt_actions counts on this 24 when it adds up the width of its cells, so the two
  // must change together.
  s.size = 24.0f;
  s.icon_size = 14.0f;
  return s;
}

// The longest prefix of `text` of at most `bytes` bytes that ends on a
// character boundary.
std::string_view utf8_prefix(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  // text[n] is the first byte cut off. While it is a continuation byte (10xxxxxx) the cut would
  // split a character, so it moves back. For "aé" (61 C3 A9) and a limit of 2, text[2] is A9, so n
  // drops to 1; C3 starts a character, and the result is "a".
  std::size_t n = bytes;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}

}  // namespace

std::string queued_prompt_label(const k7_engine::InboxItem& item) {
  std::string label;
  std::string_view rest = item.text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Trimming serves only this test; the label keeps the line's own indentation. "\n  \r\nfix
    // it\nnow" skips the empty line and the blank one and gives "fix it".
    if (!trim_white_space(line).empty()) {
      label = std::string(line);
      break;
    }
    // Needed to end the loop when the last line is blank: npos + 1 wraps to 0, so remove_prefix
    // would drop nothing and the same line would come round forever.
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  if (!item.attachment_names.empty()) label += fmt::format(" · {} attached", item.attachment_names.size());
  return label;
}

void queued_prompts_header(k7_gui::Region& region, std::size_t count, bool& collapsed) {
  k7_gui::GuiContext& ctx = *region.ctx;
  const float row_width = region.available.x;
  const float height = ImGui::GetFrameHeight();
  ImGui::Dummy({6.0f, height});
  ImGui::SameLine(0, 0);
  const std::string text = fmt::format("{} Queued", count);
  auto job = k7_text_job::styled_text_job(std::string_view(text), 13.0f, 530.0f, widgets::palette_text_secondary());
  widgets::job_label(ctx, "k7-queued-count", std::move(job), text, widgets::palette_text_secondary());
  const widgets::IconButtonSpec collapse = [] {
    widgets::IconButtonSpec s = row_icon("Collapse", icon::Icon::ChevronDown);
    return s;
  }();
  // Puts the button at the row's right end: a width of 300 places it at 276. In a row too narrow
  // the offset is 0, which SameLine takes as directly after the count.
  ImGui::SameLine(std::max(row_width - collapse.size, 0.0f), 0);
  k7_gui::Region r = k7_gui::current_region(ctx);
  if (widgets::icon_button(r, collapse).clicked) collapsed = true;
}

void queued_prompt_menu(k7_gui::Region& region, const k7_engine::InboxItem& item,
                        std::optional<QueuedPromptAction>& slot) {
  auto spacing = widgets::compact_item_spacing(region);
  widgets::ButtonSpec now;
  now.label = "Send now";
  now.full_width = true;
  now.height = 32.0f;
  now.margin_x = 10.0f;
  k7_gui::Region r = k7_gui::current_region(*region.ctx);
  if (widgets::button(r, now).clicked) {
    store(slot, item, QueuedPromptAction::Kind::SendNow);
    ImGui::CloseCurrentPopup();
  }
}

void queued_prompt_actions(k7_gui::Region& region, const k7_engine::InboxItem& item, bool can_act,
                           std::optional<QueuedPromptAction>& slot) {
  k7_gui::GuiContext& ctx = *region.ctx;
  // `can_act` does not change during the call, so this always pairs with the EndDisabled at the
  // end.
  if (!can_act) ImGui::BeginDisabled();
  // Laid out right to left: measure the steer cell, then place left to right.
  const bool steering = item.delivery == k7_engine::InboxDelivery::steer;
  widgets::ButtonSpec steer;
  steer.label = "Steer";
  steer.height = 24.0f;
  steer.margin_x = 8.0f;
  const float start_x = ImGui::GetCursorPosX();
  k7_gui::Region probe = k7_gui::current_region(ctx);
  // The hint's measured width is scaled by 12/13, so 52 measured counts as 48.
  const float steer_width = steering ? widgets::popup_text_width(ctx, "Steering") * (12.0f / 13.0f)
                                     : widgets::button_size(probe, steer).x;
  // The 2s are the gaps passed to the SameLine calls below and must match them. A steer cell of 50
  // gives 128, so with 142 available the cells start 14 further right. If they need more than
  // there is, they start at the left edge without a shift.
  const float used = steer_width + 3 * 24.0f + 3 * 2.0f;
  ImGui::SetCursorPosX(start_x + std::max(region.available.x - used, 0.0f));
  if (steering) {
    // The hint's row is shorter than the buttons': centred beside them.
    ImGui::BeginGroup();
    ImGui::Dummy({0.0f, 4.0f});
    k7_gui::Region r = k7_gui::current_region(ctx);
    widgets::hint_text(r, "Steering");
    ImGui::EndGroup();
  } else {
    k7_gui::Region r = k7_gui::current_region(ctx);
    if (widgets::button(r, steer).clicked) store(slot, item, QueuedPromptAction::Kind::Steer);
  }
  ImGui::SameLine(0, 2);
  {
    k7_gui::Region r = k7_gui::current_region(ctx);
    if (widgets::icon_button(r, row_icon("Edit", icon::Icon::Edit)).clicked)
      store(slot, item, QueuedPromptAction::Kind::Edit);
  }
  ImGui::SameLine(0, 2);
  {
    k7_gui::Region r = k7_gui::current_region(ctx);
    if (widgets::icon_button(r, row_icon("Remove", icon::Icon::Trash)).clicked)
      store(slot, item, QueuedPromptAction::Kind::Remove);
  }
  ImGui::SameLine(0, 2);
  {
    k7_gui::Region r = k7_gui::current_region(ctx);
    const k7_gui::Response more = widgets::icon_button(r, row_icon("More", icon::Icon::More));
    const float width = widgets::fit_available_width(r, {220.0f, 0.0f}).x;
    widgets::dropdown_for(r, more, width, [&](k7_gui::Region& body) { queued_prompt_menu(body, item, slot); });
  }
  if (!can_act) ImGui::EndDisabled();
}

void queued_prompt_row(k7_gui::Region& region, const k7_engine::InboxItem& item, bool can_act,
                       std::optional<QueuedPromptAction>& slot) {
  k7_gui::GuiContext& ctx = *region.ctx;
  const float width = region.available.x;
  // A row of 400 gives the label 258. At 100 the label shrinks to its minimum of 1, and the
  // actions get the remaining 99 instead of their full 142.
  const float label_width = std::max(width - kActionsWidth, 1.0f);
  const std::string label = queued_prompt_label(item);
  auto job = k7_text_job::styled_text_job(utf8_prefix(label, kLabelBytes), 13.0f, 440.0f, widgets::palette_text());
  job.wrap.max_width = label_width;
  job.wrap.max_rows = 1;
  // Lets the single row be cut inside a word, so a long path or link without spaces still fills
  // the width.
  job.wrap.break_anywhere = true;
  const float top = ImGui::GetCursorPosY();
  ImGui::BeginGroup();
  // An empty item as wide as the label column: it holds the group at that width, so a short label
  // does not pull the buttons to the left.
  ImGui::Dummy({label_width, 0.0f});
  ImGui::SetCursorPosY(top + 6.0f);
  // Only the laid-out text is cut to kLabelBytes; the full label is passed along with it.
  widgets::job_label(ctx, "k7-queued-label", std::move(job), label, widgets::palette_text());
  ImGui::EndGroup();
  ImGui::SameLine(0, 0);
  ImGui::SetCursorPosY(top + 2.0f);
  k7_gui::Region actions = k7_gui::current_region(ctx);
  actions.available.x = std::min(kActionsWidth, std::max(width - label_width, 1.0f));
  ImGui::BeginGroup();
  queued_prompt_actions(actions, item, can_act, slot);
  ImGui::EndGroup();
  // Makes the row at least 28 high: 2 above, the 24 of the buttons and 2 below.
  ImGui::SetCursorPosY(std::max(ImGui::GetCursorPosY(), top + 28.0f));
}

void queued_prompts_card(k7_gui::Region& region, std::span<const k7_engine::InboxItem> inbox, bool& collapsed,
                         bool can_act, std::optional<QueuedPromptAction>& slot) {
  k7_gui::GuiContext& ctx = *region.ctx;
  // Only the vertical spacing changes, to 4 between the rows; PopStyleVar at the end restores it
  // for what is drawn after the card.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {ImGui::GetStyle().ItemSpacing.x, 4.0f});
  {
    k7_gui::Region header = k7_gui::current_region(ctx);
    queued_prompts_header(header, inbox.size(), collapsed);
  }
  widgets::FramePreset row_frame;
  row_frame.inner_margin = {10, 10, 2, 2};
  row_frame.fill = widgets::palette_hover();
  row_frame.rounding = {6, 6, 6, 6};
  const float width = std::max(region.available.x, 1.0f);
  for (std::size_t i = 0; i < inbox.size(); ++i) {
    // The rows repeat the same labels and IDs, such as "Edit" and "k7-queued-label", so the index
    // tells them apart. The inner block closes the frame before this ID is popped.
    ImGui::PushID(static_cast<int>(i));
    {
      widgets::FrameScope frame(row_frame, width);
      k7_gui::Region row = k7_gui::current_region(ctx);
      // The row's content ends inside the frame's right margin.
      row.available.x = std::max(width - row_frame.inner_margin.left - row_frame.inner_margin.right, 1.0f);
      queued_prompt_row(row, inbox[i], can_act, slot);
    }
    ImGui::PopID();
  }
  ImGui::PopStyleVar();
}

void apply_queued_action(App& app, const std::string& session_id, const QueuedPromptAction& action) {
  // The item may have left the queue since the click was recorded; the action is then dropped.
  const auto item = std::ranges::find(app.queued_items, action.item_id, &k7_engine::InboxItem::id);
  if (item == app.queued_items.end()) return;
  switch (action.kind) {
    case QueuedPromptAction::Kind::Steer: app.steer_queued(action.item_id, false); return;
    case QueuedPromptAction::Kind::SendNow: app.steer_queued(action.item_id, true); return;
    case QueuedPromptAction::Kind::Remove: (void)app.cancel_queued(action.item_id); return;
    case QueuedPromptAction::Kind::Edit: break;
  }
  // Checked again for Edit alone, since it rewrites the draft; the other actions have returned by
  // now.
  if (!composer_can_act(app)) return;
  // The item leaves the list with the next inbox update; its text is taken now.
  const std::string text = item->text;
  // A refused cancel leaves the prompt queued: the draft stays as it was,
  // else the prompt would be both queued and in the draft.
  if (!app.cancel_queued(action.item_id)) return;
  const auto found = app.drafts.find(session_id);
  // A draft of nothing but white space counts as blank and is replaced, not kept below the prompt.
  const bool blank = found == app.drafts.end() || trim_white_space(found->second).empty();
  if (blank) {
    // An item without text leaves no draft entry at all, rather than an empty one.
    if (text.empty()) app.drafts.erase(session_id);
    else app.drafts.insert_or_assign(session_id, text);
  } else {
    // The prompt goes on top: text "a" and draft "b" become "a", an empty line, then "b".
    found->second = text + "\n\n" + found->second;
  }
  app.mark_client_state_dirty(session_id);
  app.focus_draft_requested = true;
}

namespace {
// The UI trace's "queue" region: the queued prompts area just laid out (the
// card, or its collapsed button).
void trace_queue_region(App& app) {
  if (!app.ui_trace.enabled()) return;
  // ImGui reports the rectangle of the last item submitted, so this has to run right after the
  // button, or after the card's frame has closed, before anything else is drawn.
  const ImVec2 lo = ImGui::GetItemRectMin(), hi = ImGui::GetItemRectMax();
  app.ui_trace.record_rect("queue", {lo.x, lo.y, hi.x, hi.y});
}
}  // namespace

void queue_section(k7_gui::GuiContext& ctx, App& app, const std::string& session_id) {
  if (app.queued_items.empty()) return;
  if (app.queue_collapsed) {
    widgets::ButtonSpec open;
    open.label = fmt::format("Queued {}", app.queued_items.size());
    open.height = 24.0f;
    open.kind = widgets::ButtonKind::Soft;
    k7_gui::Region r = k7_gui::current_region(ctx);
    // The function returns below in either case, so the card first appears on the next call.
    if (widgets::button(r, open).clicked) {
      app.ui_trace.begin_action("queue", session_id);
      app.queue_collapsed = false;
    }
    trace_queue_region(app);
    return;
  }
  // Declared outside the block so that the click outlives the card's frame, which closes at the
  // end of that block.
  std::optional<QueuedPromptAction> action;
  {
    widgets::FramePreset card = widgets::card_frame();
    card.inner_margin = {6, 6, 6, 6};
    const float outer = ImGui::GetContentRegionAvail().x;
    widgets::FrameScope frame(card, outer);
    k7_gui::Region region = k7_gui::current_region(ctx);
    // The content width inside the frame's margins: 300 outside leaves 288.
    region.available.x = std::max(outer - card.inner_margin.left - card.inner_margin.right, 1.0f);
    ImGui::PushID("k7-queue");
    // "Collapse" sets app.queue_collapsed through this reference while the card is being drawn;
    // the card is still finished, and the button replaces it from the next call.
    queued_prompts_card(region, app.queued_items, app.queue_collapsed, composer_can_act(app), action);
    ImGui::PopID();
  }
  trace_queue_region(app);
  if (action) apply_queued_action(app, session_id, *action);
}

}  // namespace k7_app
