// Desktop notifications and short sounds on Linux, for the notification
// worker's thread (one call at a time; each returns once done).
//
//   auto shown = platform::show_desktop_notification("Quillmarsh", "Chat AI", "Report ready");
//   auto played = platform::play_sound_file("/tmp/…/soft-send.wav", getenv("PATH"));
//
// Notifications go through libnotify on the session bus
// (DBUS_SESSION_BUS_ADDRESS): the library is set up once, under the
// application name of the first call. Invalid UTF-8 in the summary or body
// becomes U+FFFD; the body is escaped as markup ("<" as "&lt;"). A failure
// is the library's error text. No process is started per notification.
//
// Sounds are played by the first of pw-play, paplay and aplay found on
// PATH (absolute entries only), with the file as its one argument, its
// standard streams on the null device, and waited for; none found or an exit
// status other than 0 is the failure. Windows (later): PowerShell, see the
// notification worker.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

std::expected<void, std::string> show_desktop_notification(std::string_view app_name, std::string_view summary,
                                                            std::string_view body);

// The players tried, in order.
inline constexpr std::string_view kSoundPlayers[] = {"pw-play", "paplay", "aplay"};

std::expected<void, std::string> play_sound_file(const std::filesystem::path& file, const char* path_env);

}  // namespace platform
