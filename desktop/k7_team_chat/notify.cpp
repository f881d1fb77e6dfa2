// New team messages: unread counts per workspace and channel, and at most
// one notification a frame.
#include <fmt/format.h>

#include "desktop/k7_team_chat/team_chat.hpp"

namespace k7_team_chat {

using k7_chat_client::split_display_name;

// Ranks a message by how directly it concerns the user: 3 mentions them, 2 answers one of their
// messages, 1 is a direct message, 0 is the rest. The first match wins, so a direct message that
// mentions the user is 3. A reply whose quoted message is not in the snapshot falls through to 1
// or 0.
int classify_team_message(const ChatSnapshot& s, const ChatMessage& m) {
  if (std::find(m.mentions.begin(), m.mentions.end(), s.user) != m.mentions.end()) return 3;
  if (m.reply_to) {
    // Replies mostly answer recent messages: look from the end.
    for (auto it = s.messages.rbegin(); it != s.messages.rend(); ++it)
      if (it->id == *m.reply_to) {
        if (it->user == s.user) return 2;
        break;
      }
  }
  if (m.dm) return 1;
  return 0;
}

namespace {

constexpr auto kRateWindow = std::chrono::seconds(60);
constexpr std::size_t kRateLimit = 3;

// `best_class` and `sender` matter only for a single message; with several, the count and the
// number of mentions make the title. `kept` must not be empty.
std::string headline(const std::vector<const ChatMessage*>& kept, int best_class, std::string_view sender,
                     std::size_t mentions) {
  if (kept.size() == 1) {
    if (best_class == 2) return fmt::format("{} ha risposto al tuo messaggio", sender);
    if (best_class == 3) return fmt::format("{} ti ha menzionato", sender);
    return "Nuovo messaggio del team";
  }
  if (mentions == 0) return fmt::format("{} nuovi messaggi del team", kept.size());
  if (mentions == 1) return fmt::format("{} nuovi messaggi del team · 1 menzione", kept.size());
  return fmt::format("{} nuovi messaggi del team · {} menzioni", kept.size(), mentions);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> chat_notify_new_messages(TeamChat& chat, k7_gui::GuiContext& ctx,
                                                                          bool panel_in_view) {
  return chat_notify_new_messages(chat, ctx.repaint(), panel_in_view);
}

std::vector<std::pair<std::string, std::string>> chat_notify_new_messages(TeamChat& chat,
                                                                          const k7_gui::RepaintHandle& repaint,
                                                                          bool panel_in_view) {
  chat.ensure_event_thread(repaint);
  const auto view = chat.state->get();
  const ChatSnapshot& s = *view.snapshot;
  // Signing out forgets every baseline, so the next signed-in call takes the first-sight path
  // below instead of announcing the history.
  if (s.auth != "signed_in") {
    chat.workspace_baselines.clear();
    chat.walk_marks.clear();
    chat.clear_all_unread();
    chat.walked_generation = UINT64_MAX;
    return {};
  }
  const bool showing = panel_in_view && chat.shown_org == s.org;
  // Runs before the generation check, so bringing the conversation into view clears its count even
  // when no new snapshot came.
  if (showing) chat.clear_unread(s.org, chat.channel);

  auto baseline = chat.workspace_baselines.find(s.org);
  // First sight of a workspace: what it already holds becomes the baseline, neither counted as
  // unread nor announced.
  if (baseline == chat.workspace_baselines.end()) {
    auto& ids = chat.workspace_baselines[s.org];
    ids.reserve(s.messages.size());
    for (const ChatMessage& m : s.messages) ids.insert(m.id);
    chat.walk_marks[s.org] = {s.messages.size(), s.messages.empty() ? std::string() : s.messages.back().id};
    chat.walked_generation = view.generation;
    return {};
  }
  // Every message of a snapshot already walked is in the baseline.
  if (view.generation == chat.walked_generation) return {};
  chat.walked_generation = view.generation;

  // Messages arrive at the end: when the walked prefix is still in place
  // only the rest is looked at.
  TeamChat::WalkMark& mark = chat.walk_marks[s.org];
  std::size_t from = 0;
  // With a mark of 50 messages, the walk starts at index 50 if index 49 still has the remembered
  // id; otherwise it starts again from 0.
  if (mark.count > 0 && mark.count <= s.messages.size() && s.messages[mark.count - 1].id == mark.last_id)
    from = mark.count;
  const std::optional<std::string_view> shown =
      showing ? std::optional<std::string_view>(chat.channel) : std::nullopt;
  std::vector<const ChatMessage*> kept;
  for (std::size_t i = from; i < s.messages.size(); ++i) {
    const ChatMessage& m = s.messages[i];
    if (!k7_chat_client::is_notifiable_message(m, baseline->second, s.user, chat.created_at_ms, shown)) continue;
    kept.push_back(&m);
  }
  mark = {s.messages.size(), s.messages.empty() ? std::string() : s.messages.back().id};

  std::vector<int> classes;
  // In a muted channel only classes 2 and 3 survive; the others are not counted as unread either.
  // `classes` gains an entry per survivor, so classes[i] must stay the class of kept[i] for the
  // loop below.
  std::erase_if(kept, [&](const ChatMessage* m) {
    const int c = classify_team_message(s, *m);
    const bool muted = std::find(s.muted_channels.begin(), s.muted_channels.end(), m->channel) != s.muted_channels.end();
    if (c <= 1 && muted) return true;
    classes.push_back(c);
    return false;
  });
  for (const ChatMessage* m : kept) chat.add_unread(s.org, m->channel, 1);
  if (kept.empty()) return {};

  std::size_t best = 0;
  std::size_t mentions = 0;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    // `>=` lets the later message win a tie: classes 1, 3, 0, 3 choose index 3, with two mentions.
    if (classes[i] >= classes[best]) best = i;
    if (classes[i] == 3) ++mentions;
  }

  const platform::SteadyTime now = chat.options().clock->now();
  while (!chat.notice_times.empty() && now - chat.notice_times.front() >= kRateWindow) chat.notice_times.pop_front();
  // After notices at 0, 10 and 20 s, one at 59 s is dropped, while at 60 s the first has expired.
  // The unread counts were already added above, so a dropped notice loses only the announcement.
  if (chat.notice_times.size() >= kRateLimit) return {};
  chat.notice_times.push_back(now);

  const ChatMessage& chosen = *kept[best];
  const std::string location = chosen.dm ? std::string(kDirectMessageText) : "#" + chosen.channel;
  const std::string sender = split_display_name(chosen.name).name;
  return {{headline(kept, classes[best], sender, mentions), fmt::format("{} · {} · {}", s.workspace, location, sender)}};
}

}  // namespace k7_team_chat
