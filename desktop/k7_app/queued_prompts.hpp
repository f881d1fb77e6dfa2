// The queued prompts of the opened session: the card listing them (or its
// collapsed "Queued {}" button) and the row actions, applied by the
// composer after the card is drawn.
//
//   queue_section(ctx, app, session_id);   // the composer, once per frame
//
// UI thread only; the label and the action's application are plain
// functions tested without drawing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "client/k7_engine/attachment.hpp"
#include "gui/k7_gui/context.hpp"
#include "gui/k7_gui/interaction.hpp"

namespace k7_app {

struct App;

// One click on a row, kept for the frame (a later click replaces it).
struct QueuedPromptAction {
  enum class Kind : std::uint8_t { Steer, SendNow, Edit, Remove };
  std::string item_id;
  Kind kind = Kind::Steer;
  friend bool operator==(const QueuedPromptAction&, const QueuedPromptAction&) = default;
};

// A row's label: the first line holding a non-white-space character (its
// line ending dropped; empty when there is none), then " · {n} attached"
// when the item has n > 0 files.
std::string queued_prompt_label(const k7_engine::InboxItem& item);

// The card's body (the caller wraps it in the card frame): the header row
// ("{} Queued" and "Collapse", which sets `collapsed`), then one row per
// item. Without `can_act` every row action is disabled; "Collapse" works.
void queued_prompts_card(k7_gui::Region& region, std::span<const k7_engine::InboxItem> inbox, bool& collapsed,
                         bool can_act, std::optional<QueuedPromptAction>& slot);
void queued_prompts_header(k7_gui::Region& region, std::size_t count, bool& collapsed);
void queued_prompt_row(k7_gui::Region& region, const k7_engine::InboxItem& item, bool can_act,
                       std::optional<QueuedPromptAction>& slot);
// Right to left: "More" (its menu), "Remove", "Edit", then "Steer" or, for
// an item steering already, the hint "Steering".
void queued_prompt_actions(k7_gui::Region& region, const k7_engine::InboxItem& item, bool can_act,
                           std::optional<QueuedPromptAction>& slot);
// The "More" menu: "Send now".
void queued_prompt_menu(k7_gui::Region& region, const k7_engine::InboxItem& item,
                        std::optional<QueuedPromptAction>& slot);

// What an action does: Steer and SendNow steer (now: false, true), Remove
// cancels, Edit (only while the composer can act) cancels and, once the
// cancel is on its way, moves the item's text into the session's draft
// (before a non-blank draft and a blank line), marks the client state
// dirty and asks for the editor's focus. An item no longer queued does
// nothing.
void apply_queued_action(App& app, const std::string& session_id, const QueuedPromptAction& action);

// The composer's queue step: nothing without queued prompts; collapsed, the
// "Queued {}" button (a click opens the card); open, the card in the card
// frame (inner margin 6). The action is applied after the card is drawn.
void queue_section(k7_gui::GuiContext& ctx, App& app, const std::string& session_id);

}  // namespace k7_app
