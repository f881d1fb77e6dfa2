// The chat's composer: the reply bar, the draft editor with the rich
// clipboard, the chips of the attached files, the button row, and the "@"
// list with its keys and the choice that writes a mention into the draft.
//
//   ComposerFlags flags;
//   chat_composer_content(region, chat, reply_message, hint, drop_hover, agent, flags);
//   auto popup = mention_popup_state(chat, ctx, snapshot);
//
// Positions in a MentionPopup are bytes of the draft; the editor counts
// characters. UI thread only, inside a window.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/k7_chat_client/snapshot.hpp"
#include "desktop/k7_team_chat/team_chat.hpp"
#include "gui/k7_gui/id.hpp"
#include "gui/k7_gui/interaction.hpp"
#include "gui/k7_gui/response.hpp"

namespace k7_team_chat {

inline constexpr std::string_view kDraftEditorName = "k7-team-chat-draft";
inline constexpr std::string_view kMentionHintText = "↑↓ scegli · Invio menziona · Esc chiudi";
inline constexpr std::size_t kMentionListRows = 6;

// The draft editor's id (the same from anywhere).
k7_gui::Id chat_draft_editor_id();

struct MentionPopup {
  std::string query;      // as typed, after the "@"
  std::size_t start = 0;  // byte of the "@"
  std::size_t end = 0;    // byte of the cursor
  std::vector<k7_chat_client::ChatPeer> peers;  // 1 to 6, in the snapshot's order
};

// The "@" list for the focused draft's cursor, or none.
std::optional<MentionPopup> mention_popup_state(TeamChat& chat, k7_gui::GuiContext& ctx,
                                                const k7_chat_client::ChatSnapshot& snapshot);

struct MentionKeys {
  bool up = false, down = false, enter = false, tab = false, escape = false;
};
// Takes this frame's presses of Up, Down, Enter, Tab and Esc without
// modifiers out of the input.
MentionKeys mention_popup_keys(k7_gui::GuiContext& ctx);

// Writes "@" + the display name of `peer_name` (and a space) over the
// token, puts the cursor after it and focuses the editor.
void apply_mention_choice(TeamChat& chat, k7_gui::GuiContext& ctx, const MentionPopup& popup,
                          std::string_view peer_name);

// The rows of the list layer; a clicked peer comes back in `clicked`.
void mention_popup_list(k7_gui::Region& region, float width, const MentionPopup& popup, std::size_t highlighted,
                        std::size_t& mention_index, std::optional<std::size_t>& clicked);

struct ComposerFlags {
  bool send = false;
  bool attach = false;
};

// The composer's content inside the panel's frame.
void chat_composer_content(k7_gui::Region& region, TeamChat& chat, const k7_chat_client::ChatMessage* reply,
                           std::string_view hint, bool drop_hover, bool agent, ComposerFlags& flags);

// Whether the send button is enabled: text beyond white space, or files.
bool chat_can_send(std::string_view draft, const std::vector<std::string>& files);

}  // namespace k7_team_chat
