// The notification worker: one thread, fed through a bounded channel, that
// plays the kinds' sounds and shows desktop notifications one request at a
// time, each to its end, so the UI thread never waits for either.
//
//   auto [tx, rx] = platform::make_channel<NotificationRequest>(16);
//   std::thread(notification_worker, std::move(rx), WorkerConfig::system()).detach();
//
// The sounds are written once, at the first request that wants one, into a
// new folder "quillmarsh-audio-<32 hex digits>" of the temporary folder
// (mode 0700, files created exclusively, links never followed); the folder
// is removed when the channel closes. A folder that cannot be made silences
// the run ("Bundled notification sounds could not be extracted"); a failed
// sound or notification warns and the next one is still tried. Warnings go
// to platform::warn("k7_notifications", ...).
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/k7_notifications/notifications.hpp"
#include "platform/random.hpp"

namespace k7_notifications {

inline constexpr std::string_view kLogCategory = "k7_notifications";
inline constexpr std::string_view kSoundsNotExtracted = "Bundled notification sounds could not be extracted";
inline constexpr std::string_view kDeliveryUnavailable =
    "Desktop notification/sound unavailable; check OS permissions and notification utilities";

// Where sounds and notifications go (the worker thread calls it, one call
// at a time). Each fails with a text.
class NotificationBackend {
 public:
  virtual ~NotificationBackend() = default;
  virtual std::expected<void, std::string> play_sound(const std::filesystem::path& file) = 0;
  // `title` is never empty ("Quillmarsh" stands in for none).
  virtual std::expected<void, std::string> show_notification(std::string_view title, std::string_view body) = 0;
};

// The desktop's: libnotify for notifications, the first of pw-play, paplay
// and aplay on PATH for sounds (platform/notifier.hpp).
std::shared_ptr<NotificationBackend> system_notification_backend();

struct WorkerConfig {
  std::shared_ptr<NotificationBackend> backend;
  platform::RandomSource random;      // 16 bytes name the sound folder
  std::filesystem::path temp_folder;  // where the sound folder is made
  // The real backend, the system's random source and temporary folder.
  static WorkerConfig system();
};

// The embedded sounds, in the order they are written.
struct SoundAsset {
  std::string_view name;
  std::span<const std::uint8_t> bytes;
};
std::span<const SoundAsset> embedded_sounds();

// TMPDIR when it is an absolute path, else "/tmp".
std::filesystem::path temporary_folder(const char* tmpdir);

// "quillmarsh-audio-" and the 16 bytes read as one big-endian 128-bit
// number, in 32 lower-case hexadecimal digits.
std::string sound_folder_name(std::span<const std::byte, 16> bytes);

// Makes the sound folder in `temp_folder` (it must not exist) and writes
// the sounds into it; on a failure removes what it made. The error text
// says what failed.
std::expected<std::filesystem::path, std::string> prepare_sound_folder(const std::filesystem::path& temp_folder,
                                                                       const platform::RandomSource& random);

// The worker thread's body: runs until the channel closes, then removes the
// sound folder.
void notification_worker(platform::Receiver<NotificationRequest> requests, WorkerConfig config);

// Makes the channel (16 requests) and starts the worker with the system's
// configuration on a thread that is never joined.
platform::Sender<NotificationRequest> start_notification_worker();

// --- Windows (later): PowerShell, hidden, by absolute path ----------------

// The two scripts, each one line; title, body and file reach them only
// through the environment (QM_NOTICE_TITLE, QM_NOTICE_BODY, QM_SOUND_FILE).
extern const std::string_view kWindowsNotificationScript;
extern const std::string_view kWindowsSoundScript;

struct WindowsCommand {
  std::string program;  // absolute
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env_set;
  std::uint32_t creation_flags = 0;
  friend bool operator==(const WindowsCommand&, const WindowsCommand&) = default;
};
inline constexpr std::uint32_t kCreateNoWindow = 0x08000000;

// What the worker runs on Windows for one request, in order: the sound
// (when `sound_file` is given) then the notification (when `show_desktop`).
// PowerShell lies under `system_root` (the SystemRoot folder).
std::vector<WindowsCommand> windows_commands(std::string_view system_root, const NotificationRequest& request,
                                             const std::optional<std::string>& sound_file);

}  // namespace k7_notifications
