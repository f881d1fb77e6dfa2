/*
 * Shows desktop notifications through libnotify and plays sounds by running an outside player.
 * Both calls block until the work is done and return failures as text. Notification text is first
 * made valid UTF-8, then the body is escaped, then both go to the library. Sounds go through the
 * process spawner, which needs no pipes here.
 */
#include "platform/notifier.hpp"

#include <fmt/format.h>
#include <libnotify/notify.h>

#include <mutex>

#include "platform/process.hpp"

namespace platform {

namespace {

// U+FFFD for every byte that does not begin a valid UTF-8 sequence.
std::string valid_utf8(std::string_view text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr) &&
      text.find('\0') == std::string_view::npos)
    return std::string(text);
  gchar* fixed = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string out(fixed);
  g_free(fixed);
  return out;
}

}  // namespace

std::expected<void, std::string> show_desktop_notification(std::string_view app_name, std::string_view summary,
                                                            std::string_view body) {
  static std::once_flag once;
  static bool ready = false;
  const std::string name(app_name);
  // The result of this single attempt is kept: if setup fails, each later call fails too, and
  // later names are ignored.
  std::call_once(once, [&] { ready = notify_init(name.c_str()); });
  if (!ready) return std::unexpected(std::string("the notification library could not be set up"));

  const std::string title = valid_utf8(summary);
  const std::string text = valid_utf8(body);
  // Escaping needs valid UTF-8 and stops at the first NUL, so it must follow valid_utf8. The title
  // is passed unescaped.
  gchar* escaped = g_markup_escape_text(text.c_str(), -1);
  NotifyNotification* n = notify_notification_new(title.c_str(), escaped, nullptr);
  g_free(escaped);
  GError* error = nullptr;
  const gboolean shown = notify_notification_show(n, &error);
  g_object_unref(G_OBJECT(n));
  if (shown) return {};
  std::string message = error && error->message ? error->message : "the notification was not shown";
  if (error) g_error_free(error);
  return std::unexpected(std::move(message));
}

std::expected<void, std::string> play_sound_file(const std::filesystem::path& file, const char* path_env) {
  for (std::string_view name : kSoundPlayers) {
    const auto program = find_program(name, path_env);
    // Only a missing player leads to the next one; a player that is found but fails ends the
    // search with its error.
    if (!program) continue;
    ProcessSpec launch;
    launch.program = *program;
    launch.args = {file.string()};
    launch.stdout_stream = StdStream::null();
    launch.stderr_stream = StdStream::null();
    auto child = spawn(launch);
    if (!child) return std::unexpected(fmt::format("{}: {}", *program, os_error_text(child.error().value())));
    const auto code = child->wait();
    if (!code) return std::unexpected(fmt::format("{}: {}", *program, os_error_text(code.error().value())));
    if (*code != 0) return std::unexpected(fmt::format("{} exited with status {}", *program, *code));
    return {};
  }
  return std::unexpected(std::string("no sound player found (pw-play, paplay or aplay)"));
}

}  // namespace platform
