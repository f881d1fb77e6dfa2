// Updates, notifications and provider connections: the state the
// application holds for each.
//
//   app.updater = Updater::create().discover();        // at start-up
//   app.notifications.notify(kind, title, body, allowed, in_view);
//   app.providers.apply_provider_list(result);
//
// The updater's discovery is in discovery.hpp. The update checker, the
// notification worker (system notifications and sounds) and the provider
// connection pages are this subsystem's own; until they exist notifications
// reach only the in-app toast and a delivery seam (`Notifications::deliver`,
// which tests record), and providers are only stored. UI thread only.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/k7_engine/engine_types.hpp"
#include "desktop/k7_updates/discovery.hpp"

namespace k7_updates {

// --- notifications -------------------------------------------------------

// In this order.
enum class NotificationKind : std::uint8_t { AiReplyFinished, NewTeamMessage, AiMessageSent, TeamMessageSent };

// What one notify() decided to raise.
struct NotificationDelivery {
  NotificationKind kind{};
  std::string text;     // the title and the body, or the body alone
  bool toast = false;   // in-app toast
  bool system = false;  // system notification
  bool sound = false;
  friend bool operator==(const NotificationDelivery&, const NotificationDelivery&) = default;
};

struct NotificationSettings {
  bool reply_desktop = true, reply_sound = false;
  bool team_desktop = true, team_sound = false;
  bool reply_sent_sound = false, team_sent_sound = false;
  friend bool operator==(const NotificationSettings&, const NotificationSettings&) = default;
};

// One notify() call as it was made (what a recorder sees).
struct NotifyCall {
  NotificationKind kind{};
  std::string title, body;
  bool allowed = false, in_view = false;
  friend bool operator==(const NotifyCall&, const NotifyCall&) = default;
};

class Notifications {
 public:
  // Raises one notification. Not in view: the toast text is cleared. When
  // allowed: AI reply finished and new team message give a toast when in
  // view (desktop setting on), a system notification when not in view
  // (desktop setting on) and a sound (sound setting on); the two "sent"
  // kinds only their sound. The shown text is "title body" when the title
  // is not empty, else the body. Never fails.
  void notify(NotificationKind kind, std::string_view title, std::string_view body, bool allowed, bool in_view);

  NotificationSettings settings;
  std::optional<std::string> toast;  // the in-app toast's text
  // Receives what is raised beyond the toast (the notification worker's
  // seam; empty: nothing is delivered).
  std::function<void(const NotificationDelivery&)> deliver;
  // Sees every call first, with its arguments (tests record here).
  std::function<void(const NotifyCall&)> observe;
};

// Reads the six settings from "notifications.json" at `path`; defaults when
// the file is missing, invalid, over 1 MiB or not a regular file (a FIFO is
// never waited for).
void notification_settings_load(Notifications& notifications, const std::filesystem::path& path);

// --- provider connections ------------------------------------------------

struct ConnectionsState {
  // The provider list as last received (absent: not loaded).
  std::optional<std::expected<std::vector<k7_engine::Integration>, std::string>> providers;
  std::vector<std::string> pending;                 // providers with a request in flight
  std::map<std::string, std::string> errors;        // provider id -> error text
  bool integrations_requested = false;

  void apply_provider_list(std::expected<std::vector<k7_engine::Integration>, std::string> result);
  // Clears the pending mark of `id` and stores or clears its error.
  void apply_credential_result(std::string_view id, const std::optional<std::string>& error);
};

}  // namespace k7_updates
