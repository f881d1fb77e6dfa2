/*
 * Turns an event into a toast, a desktop notification, a sound or nothing, and keeps the switches
 * that decide this in a small JSON file. The toast is written straight into the record for the
 * page code to draw, while desktop notifications and sounds go through a channel to a worker.
 * Loading also stores the path that saving writes to, so a save before any load changes no file.
 * Load and save problems end up as a notice in the record and are not returned to the caller.
 */
#include "desktop/k7_notifications/notifications.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "client/k7_json/json.hpp"
#include "client/k7_json/unicode.hpp"
#include "desktop/k7_notifications/worker.hpp"
#include "platform/files.hpp"

namespace k7_notifications {

namespace {

struct Switches {
  bool notification = false;
  bool sound = false;
};

// The two sent kinds have no notification switch. Their first value is fixed to false, so they can
// raise a sound but never a toast or a desktop notification.
Switches switches_of(const Notifications& n, NotificationKind kind) {
  switch (kind) {
    case NotificationKind::AiReplyFinished: return {n.ai_desktop, n.ai_sound};
    case NotificationKind::NewTeamMessage: return {n.team_desktop, n.team_sound};
    case NotificationKind::AiMessageSent: return {false, n.ai_send_sound};
    case NotificationKind::TeamMessageSent: return {false, n.team_send_sound};
  }
  return {};
}

bool is_separator(char32_t c) {
  return k7_json::is_white_space(c) || c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// The temporary file lies beside the target because a rename cannot cross file systems. The
// process id keeps two running programs apart, and the counter two saves of one program.
std::filesystem::path settings_temp_path(const std::filesystem::path& path) {
  static std::atomic<std::uint64_t> counter{0};
  return path.parent_path() / fmt::format(".notifications-{}-{}.tmp", ::getpid(), counter.fetch_add(1));
}

}  // namespace

std::string_view sound_file_name(NotificationKind kind) {
  switch (kind) {
    case NotificationKind::AiReplyFinished: return "staplebops-02.wav";
    case NotificationKind::NewTeamMessage: return "bip-bop-05.wav";
    case NotificationKind::AiMessageSent:
    case NotificationKind::TeamMessageSent: return "soft-send.wav";
  }
  return "soft-send.wav";
}

std::string toast_text(std::string_view title, std::string_view body) {
  std::string out;
  // The 5 extra bytes are the separator: two spaces and a dash of three bytes in UTF-8.
  out.reserve(title.size() + body.size() + 5);
  // A separator is only remembered and becomes a space when the next visible character arrives, so
  // runs shrink to one and a trailing run disappears. Title "Ciao\n" with body " a  b " gives
  // "Ciao — a b".
  bool pending_space = false;
  auto add = [&](std::string_view text) {
    // There is no step in the loop header because next_code_point moves `pos` itself.
    for (std::size_t pos = 0; pos < text.size();) {
      const char32_t c = k7_json::next_code_point(text, pos);
      if (is_separator(c)) {
        // Separators before the first visible character are dropped, so the text never begins with
        // a space.
        pending_space = !out.empty();
        continue;
      }
      if (pending_space) out.push_back(' ');
      pending_space = false;
      k7_json::append_utf8(out, c);
    }
  };
  if (!title.empty()) {
    add(title);
    add(" \xE2\x80\x94 ");
  }
  add(body);
  return out;
}

void Notifications::notify(NotificationKind kind, std::string title, std::string body, bool allowed, bool in_view,
                           platform::SteadyTime now) {
  if (observe) observe(NotifyCall{kind, title, body, allowed, in_view});
  const Switches s = switches_of(*this, kind);
  const bool want_toast = in_view && s.notification;
  const bool want_desktop = !in_view && s.notification;
  const bool want_sound = s.sound;
  // This comes before the `allowed` test, so even an event that may raise nothing clears an old
  // toast once the window is out of view.
  if (!in_view) toast.reset();
  if (!allowed || !(want_toast || want_desktop || want_sound)) return;
  if (want_toast) {
    // The toast has to be built here, before title and body are moved into the request below.
    toast = toast_text(title, body);
    toast_shown_at = now;
  }
  if (!want_desktop && !want_sound) return;
  // An event that raises only a toast has already returned, so it never starts the worker.
  if (!worker) worker = start_worker ? start_worker() : start_notification_worker();
  // A full queue or a gone worker drops the request without a trace.
  (void)worker->try_send(NotificationRequest{std::move(title), std::move(body), want_desktop, want_sound, kind});
}

void notification_settings_load(Notifications& n, const std::filesystem::path& path) {
  // Stored before the file is read, so a first run without a file can still save to this path.
  n.settings_path = path;
  const auto text = platform::read_file(path, kSettingsMaxBytes);
  if (!text || !k7_json::is_valid_utf8(*text)) return;
  const auto document = k7_json::parse_json(*text);
  if (!document) {
    n.settings_notice = std::string(kSettingsUnreadable);
    return;
  }
  // A document that is valid JSON but not an object gives no value for any key, so each switch
  // below takes its default.
  auto value = [&](std::string_view key) -> std::optional<bool> {
    if (!document->is_object()) return std::nullopt;
    return document->get(key).as_bool();
  };
  const auto ai_sound = value("ai_sound");
  const auto team_sound = value("team_sound");
  n.ai_desktop = value("ai_desktop").value_or(true);
  n.ai_sound = ai_sound.value_or(true);
  // A missing send switch follows the reply sound before it falls back to true: {"ai_sound":false}
  // alone turns both off. The team pair works the same way.
  n.ai_send_sound = value("ai_send_sound").value_or(ai_sound.value_or(true));
  n.team_desktop = value("team_desktop").value_or(true);
  n.team_sound = team_sound.value_or(true);
  n.team_send_sound = value("team_send_sound").value_or(team_sound.value_or(true));
}

// The settings page compares this text before and after drawing to detect a change, so each switch
// has to appear in it.
std::string notification_settings_text(const Notifications& n) {
  auto b = [](bool v) { return v ? "true" : "false"; };
  return fmt::format(
      "{{\"ai_desktop\":{},\"ai_sound\":{},\"ai_send_sound\":{},\"team_desktop\":{},\"team_sound\":{},"
      "\"team_send_sound\":{}}}\n",
      b(n.ai_desktop), b(n.ai_sound), b(n.ai_send_sound), b(n.team_desktop), b(n.team_sound), b(n.team_send_sound));
}

void save_notification_settings(Notifications& n) {
  if (!n.settings_path) {
    n.settings_notice.reset();
    return;
  }
  const auto done = platform::write_file_atomically(*n.settings_path, settings_temp_path(*n.settings_path),
                                                    notification_settings_text(n));
  if (done) n.settings_notice.reset();
  else n.settings_notice = fmt::format("{}{}", kSettingsNotSavedPrefix, done.error().message());
}

}  // namespace k7_notifications
