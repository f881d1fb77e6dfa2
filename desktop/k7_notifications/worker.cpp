/*
 * Takes notification requests off a channel and turns each into a sound, a desktop notification or
 * both. start_notification_worker() gives the receiving end to a detached thread running
 * notification_worker() and returns the sending end. The first request with a sound triggers
 * prepare_sound_folder(), whose outcome the loop keeps in local state for the rest of the run.
 * Output goes through a NotificationBackend, and its failures become warnings that do not end the
 * loop. windows_commands() stands apart: it only describes processes and starts none.
 */
#include "desktop/k7_notifications/worker.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "platform/log.hpp"
#include "platform/notifier.hpp"
#include "platform/process.hpp"

namespace k7_notifications {

// Tries a toast first and falls back to a tray balloon if any step throws. Title and body are
// escaped for the toast because they are placed inside XML, while the balloon takes them as plain
// text. The toast is silent since sounds are played separately. The five-second sleep keeps the
// icon alive while the balloon shows.
const std::string_view kWindowsNotificationScript =
    R"ps($ErrorActionPreference='Stop'; try { [Windows.UI.Notifications.ToastNotificationManager, Windows.UI.Notifications, ContentType=WindowsRuntime] > $null; [Windows.Data.Xml.Dom.XmlDocument, Windows.Data.Xml.Dom.XmlDocument, ContentType=WindowsRuntime] > $null; $xml=New-Object Windows.Data.Xml.Dom.XmlDocument; $title=[System.Security.SecurityElement]::Escape($env:QM_NOTICE_TITLE); $body=[System.Security.SecurityElement]::Escape($env:QM_NOTICE_BODY); $xml.LoadXml("<toast><visual><binding template='ToastGeneric'><text>$title</text><text>$body</text></binding></visual><audio silent='true'/></toast>"); $toast=[Windows.UI.Notifications.ToastNotification]::new($xml); [Windows.UI.Notifications.ToastNotificationManager]::CreateToastNotifier('Quillmarsh').Show($toast) } catch { Add-Type -AssemblyName System.Windows.Forms; Add-Type -AssemblyName System.Drawing; $icon=New-Object System.Windows.Forms.NotifyIcon; try { $icon.Icon=[System.Drawing.SystemIcons]::Information; $icon.Visible=$true; $icon.ShowBalloonTip(5000,$env:QM_NOTICE_TITLE,$env:QM_NOTICE_BODY,[System.Windows.Forms.ToolTipIcon]::None); Start-Sleep -Seconds 5 } finally { $icon.Dispose() } })ps";

// PlaySync returns only when the sound has ended, so the process does not exit in the middle of
// it.
const std::string_view kWindowsSoundScript = R"ps($ErrorActionPreference='Stop'; $player=New-Object System.Media.SoundPlayer; try { $player.SoundLocation=$env:QM_SOUND_FILE; $player.PlaySync() } finally { $player.Dispose() })ps";

namespace {

class SystemBackend final : public NotificationBackend {
 public:
  std::expected<void, std::string> play_sound(const std::filesystem::path& file) override {
    return platform::play_sound_file(file, std::getenv("PATH"));
  }
  std::expected<void, std::string> show_notification(std::string_view title, std::string_view body) override {
    return platform::show_desktop_notification("Quillmarsh", title, body);
  }
};

std::string errno_text(std::string_view what, int code) {
  return fmt::format("{}: {}", what, std::system_category().message(code));
}

// Creates the file or fails if the name exists in any form. After a failed write the partial file
// stays, and prepare_sound_folder() removes it with the folder.
std::expected<void, std::string> write_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(errno_text(path.string(), errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A write may take only part of the data. If 4,096 of 34,860 bytes are taken, the next round
    // offers the other 30,764.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Saved before close(), which may change errno. A write of zero bytes sets no errno, so EIO
      // is reported for it.
      const int code = n < 0 ? errno : EIO;
      ::close(fd);
      return std::unexpected(errno_text(path.string(), code));
    }
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a write error only at close, so this result counts as well.
  if (::close(fd) != 0) return std::unexpected(errno_text(path.string(), errno));
  return {};
}

void warn_delivery(const std::string& detail) {
  platform::warn(kLogCategory, fmt::format("{} ({})", kDeliveryUnavailable, detail));
}

}  // namespace

std::shared_ptr<NotificationBackend> system_notification_backend() { return std::make_shared<SystemBackend>(); }

WorkerConfig WorkerConfig::system() {
  return {system_notification_backend(), platform::os_random_bytes, temporary_folder(std::getenv("TMPDIR"))};
}

std::filesystem::path temporary_folder(const char* tmpdir) {
  // A relative path would depend on the working directory, so it is refused like a missing or
  // empty one.
  if (tmpdir && *tmpdir && std::filesystem::path(tmpdir).is_absolute()) return tmpdir;
  return "/tmp";
}

std::string sound_folder_name(std::span<const std::byte, 16> bytes) {
  std::string out = "quillmarsh-audio-";
  // Two digits per byte, zero-padded, keep the name at 17 + 32 = 49 characters: 0x01 gives "01",
  // not "1".
  for (std::byte b : bytes) out += fmt::format("{:02x}", static_cast<unsigned>(b));
  return out;
}

std::expected<std::filesystem::path, std::string> prepare_sound_folder(const std::filesystem::path& temp_folder,
                                                                       const platform::RandomSource& random) {
  std::array<std::byte, 16> bytes{};
  // Nothing is on disk yet, so this failure needs no clean-up.
  if (auto got = random(bytes); !got) return std::unexpected(got.error());
  const std::filesystem::path folder = temp_folder / sound_folder_name(bytes);
  // One level, new, owner-only: mkdir neither follows a link at the name
  // nor takes a folder that is already there.
  if (::mkdir(folder.c_str(), 0700) != 0) return std::unexpected(errno_text(folder.string(), errno));
  for (const SoundAsset& sound : embedded_sounds()) {
    if (auto written = write_new_file(folder / sound.name, sound.bytes); !written) {
      std::error_code ignored;
      // Uses the overload that does not throw, so a failed clean-up cannot replace the write error
      // returned below.
      std::filesystem::remove_all(folder, ignored);
      return std::unexpected(written.error());
    }
  }
  return folder;
}

void notification_worker(platform::Receiver<NotificationRequest> requests, WorkerConfig config) {
  enum class Folder { NotPrepared, Ready, Failed };
  // Leaves NotPrepared once, for Ready or Failed, and never goes back. That is why a failed folder
  // is neither retried nor warned about again.
  Folder state = Folder::NotPrepared;
  std::filesystem::path folder;
  while (auto request = requests.recv()) {
    if (request->sound && state == Folder::NotPrepared) {
      if (auto made = prepare_sound_folder(config.temp_folder, config.random)) {
        folder = *made;
        state = Folder::Ready;
      } else {
        state = Folder::Failed;
        platform::warn(kLogCategory, fmt::format("{} ({})", kSoundsNotExtracted, made.error()));
      }
    }
    // A separate test rather than an else, so the request that caused the folder to be made also
    // gets its sound.
    if (request->sound && state == Folder::Ready) {
      if (auto played = config.backend->play_sound(folder / sound_file_name(request->kind)); !played)
        warn_delivery(played.error());
    }
    if (request->show_desktop) {
      // The view points into the request or at a literal, and both outlive the call.
      const std::string_view title = request->title.empty() ? std::string_view("Quillmarsh") : request->title;
      if (auto shown = config.backend->show_notification(title, request->body); !shown) warn_delivery(shown.error());
    }
  }
  // Only in Ready does the worker own a folder. After a failure the name may belong to someone
  // else, so it is left alone.
  if (state == Folder::Ready) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
}

platform::Sender<NotificationRequest> start_notification_worker() {
  auto [tx, rx] = platform::make_channel<NotificationRequest>(kNotificationQueueCapacity);
  std::thread(notification_worker, std::move(rx), WorkerConfig::system()).detach();
  // `tx` is a structured binding, which a return statement does not move by itself.
  return std::move(tx);
}

std::vector<WindowsCommand> windows_commands(std::string_view system_root, const NotificationRequest& request,
                                             const std::optional<std::string>& sound_file) {
  const std::string powershell = fmt::format("{}\\System32\\WindowsPowerShell\\v1.0\\powershell.exe", system_root);
  auto command = [&](std::string_view script, std::vector<std::pair<std::string, std::string>> env) {
    // The script is one argument after -Command, while the request's text travels in the
    // environment and so is not parsed as PowerShell code.
    return WindowsCommand{powershell, {"-NoProfile", "-NonInteractive", "-Command", std::string(script)},
                          std::move(env), kCreateNoWindow};
  };
  std::vector<WindowsCommand> out;
  if (sound_file) out.push_back(command(kWindowsSoundScript, {{"QM_SOUND_FILE", *sound_file}}));
  if (request.show_desktop)
    out.push_back(command(kWindowsNotificationScript,
                          {{"QM_NOTICE_TITLE", request.title.empty() ? std::string("Quillmarsh") : request.title},
                           {"QM_NOTICE_BODY", request.body}}));
  return out;
}

}  // namespace k7_notifications
