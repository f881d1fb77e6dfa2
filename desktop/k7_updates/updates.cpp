#include "desktop/k7_updates/updates.hpp"

#include <algorithm>

#include "client/k7_json/json.hpp"
#include "platform/files.hpp"

namespace k7_updates {

void Notifications::notify(NotificationKind kind, std::string_view title, std::string_view body, bool allowed,
                           bool in_view) {
  if (observe) observe(NotifyCall{kind, std::string(title), std::string(body), allowed, in_view});
  if (!in_view) toast.reset();
  if (!allowed) return;
  NotificationDelivery d;
  d.kind = kind;
  d.text = title.empty() ? std::string(body) : std::string(title) + " " + std::string(body);
  switch (kind) {
    case NotificationKind::AiReplyFinished:
    case NotificationKind::NewTeamMessage: {
      const bool reply = kind == NotificationKind::AiReplyFinished;
      const bool desktop = reply ? settings.reply_desktop : settings.team_desktop;
      d.toast = in_view && desktop;
      d.system = !in_view && desktop;
      d.sound = reply ? settings.reply_sound : settings.team_sound;
      break;
    }
    case NotificationKind::AiMessageSent: d.sound = settings.reply_sent_sound; break;
    case NotificationKind::TeamMessageSent: d.sound = settings.team_sent_sound; break;
  }
  if (d.toast) toast = d.text;
  if ((d.system || d.sound || d.toast) && deliver) deliver(d);
}

void notification_settings_load(Notifications& notifications, const std::filesystem::path& path) {
  notifications.settings = {};
  // Only a regular file is read (a FIFO would block start-up).
  const auto text = platform::read_file(path, std::size_t{1} << 20);
  if (!text) return;
  auto parsed = k7_json::parse_json(*text);
  if (!parsed || !parsed->is_object()) return;
  auto read = [&](std::string_view key, bool& out) {
    if (auto v = parsed->find(key); v && v->is_bool()) out = *v->as_bool();
  };
  NotificationSettings& s = notifications.settings;
  read("reply_desktop", s.reply_desktop);
  read("reply_sound", s.reply_sound);
  read("team_desktop", s.team_desktop);
  read("team_sound", s.team_sound);
  read("reply_sent_sound", s.reply_sent_sound);
  read("team_sent_sound", s.team_sent_sound);
}

void ConnectionsState::apply_provider_list(std::expected<std::vector<k7_engine::Integration>, std::string> result) {
  providers = std::move(result);
}

void ConnectionsState::apply_credential_result(std::string_view id, const std::optional<std::string>& error) {
  std::erase(pending, id);
  if (error) errors[std::string(id)] = *error;
  else errors.erase(std::string(id));
}

}  // namespace k7_updates
