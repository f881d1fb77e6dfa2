// Notifications: the six switches of "notifications.json", the in-app
// toast, and the decision for each event between toast, desktop
// notification and sound.
//
//   notification_settings_load(app.notifications, folder / "notifications.json");
//   app.notifications.notify(kind, title, body, allowed, in_view, now);
//   notifications_settings_page(app.notifications, region);   // saves on change
//   notification_toast(app.notifications, ctx, now);           // once per frame
//
// The record is the UI thread's. Desktop notifications and sounds are the
// notification worker's (worker.hpp): notify() only offers it a request,
// never waits, and starts it at the first request.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/channel.hpp"
#include "platform/clock.hpp"

namespace k7_notifications {

// In this order (one byte).
enum class NotificationKind : std::uint8_t { AiReplyFinished, NewTeamMessage, AiMessageSent, TeamMessageSent };

// What the UI thread hands the worker.
struct NotificationRequest {
  std::string title;
  std::string body;
  bool show_desktop = false;  // a desktop notification
  bool sound = false;         // the kind's sound
  NotificationKind kind = NotificationKind::AiReplyFinished;
  friend bool operator==(const NotificationRequest&, const NotificationRequest&) = default;
};

// Room for requests waiting for the worker; more are dropped.
inline constexpr std::size_t kNotificationQueueCapacity = 16;

// One notify() call as it was made (what a recorder sees).
struct NotifyCall {
  NotificationKind kind{};
  std::string title, body;
  bool allowed = false, in_view = false;
  friend bool operator==(const NotifyCall&, const NotifyCall&) = default;
};

// Starts the worker and gives the sending end of its channel; the default
// (empty) starts notification_worker on a thread of its own with the real
// desktop backend. Tests put a channel they read in its place.
using WorkerStarter = std::function<platform::Sender<NotificationRequest>()>;

struct Notifications {
  // Decides what one event raises (in_view: the window is focused, not
  // minimized, not occluded): out of view any toast goes; when `allowed`, a
  // toast in view or a desktop notification out of view (AI reply finished
  // and new team message, by their notification switch), and the kind's
  // sound by its switch. The toast text is "title — body" (the body alone
  // for an empty title), white-space runs made one space. Never waits.
  void notify(NotificationKind kind, std::string title, std::string body, bool allowed, bool in_view,
              platform::SteadyTime now);

  std::optional<platform::Sender<NotificationRequest>> worker;
  std::optional<std::filesystem::path> settings_path;  // none: nothing is saved
  std::optional<std::string> settings_notice;          // shown at the page's foot
  std::optional<std::string> toast;
  platform::SteadyTime toast_shown_at{};
  bool ai_desktop = true;
  bool ai_sound = true;
  bool ai_send_sound = true;
  bool team_desktop = true;
  bool team_sound = true;
  bool team_send_sound = true;

  WorkerStarter start_worker;                     // see WorkerStarter
  std::function<void(const NotifyCall&)> observe;  // sees every call first (tests record here)
};

inline constexpr std::string_view kSettingsUnreadable =
    "Impostazioni notifiche non leggibili; usati i valori predefiniti.";
inline constexpr std::string_view kSettingsNotSavedPrefix = "Impostazioni notifiche non salvate: ";
// The settings file is read up to this size; a larger one counts as unreadable.
inline constexpr std::size_t kSettingsMaxBytes = std::size_t{1} << 20;

// Reads the switches from `path` (missing, unreadable, not UTF-8 or over
// 1 MiB: the switches stay; not JSON: they stay and the notice says so; a
// document that is not an object: all true; a key missing or not a boolean:
// its default) and remembers `path` for saving.
void notification_settings_load(Notifications& n, const std::filesystem::path& path);

// The six keys in file order, compact, and a line feed.
std::string notification_settings_text(const Notifications& n);

// Writes the switches to `settings_path` (replacing the file whole) and sets
// the notice: none on success or without a path, the save notice with the
// system's error text on failure.
void save_notification_settings(Notifications& n);

// The toast's text: the message ("title — body", or the body) with invalid
// UTF-8 replaced and every run of white space or control characters made
// one space.
std::string toast_text(std::string_view title, std::string_view body);

// The sound file a kind plays.
std::string_view sound_file_name(NotificationKind kind);

}  // namespace k7_notifications
