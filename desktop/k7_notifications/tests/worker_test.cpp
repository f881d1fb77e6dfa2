// The worker with a recording backend: order, titles, the bounded queue,
// the sound folder and its failures; the embedded sounds and the Windows
// commands.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "desktop/k7_notifications/worker.hpp"
#include "platform/log.hpp"
#include "testing/scratch_dir.hpp"

namespace k7_notifications {
namespace {

using namespace std::chrono_literals;

// Records each call; play_sound can be held until released.
class RecordingBackend final : public NotificationBackend {
 public:
  // The event and the file's bytes are recorded before the wait, so a test can see the call while
  // the sound is still held. The bytes must be read now, because the worker removes its folder
  // when it ends.
  std::expected<void, std::string> play_sound(const std::filesystem::path& file) override {
    std::unique_lock lock(mutex_);
    events_.push_back("sound " + file.filename().string());
    sound_bytes_.push_back(k7_testing::read_bytes(file));
    cv_.notify_all();
    // Waiting gives up the mutex, so the test thread can still call events() or hold(false) while
    // the worker is stuck here.
    cv_.wait(lock, [&] { return !hold_; });
    return {};
  }
  std::expected<void, std::string> show_notification(std::string_view title, std::string_view body) override {
    std::lock_guard lock(mutex_);
    events_.push_back("show " + std::string(title) + "|" + std::string(body));
    cv_.notify_all();
    // The event is already recorded at this point, so wait_for() counts failed attempts too.
    if (fail_show_) return std::unexpected(std::string("no bus"));
    return {};
  }
  void hold(bool on) {
    std::lock_guard lock(mutex_);
    hold_ = on;
    cv_.notify_all();
  }
  void fail_show() {
    std::lock_guard lock(mutex_);
    fail_show_ = true;
  }
  // Counts all events since the backend was made, not those since the last call. After 10 seconds
  // it returns false, so a stuck worker fails the test instead of hanging it.
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, 10s, [&] { return events_.size() >= count; });
  }
  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> sound_bytes() const {
    std::lock_guard lock(mutex_);
    return sound_bytes_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> events_, sound_bytes_;
  bool hold_ = false, fail_show_ = false;
};

// Fills the span with consecutive values, wrapping after 0xFF. From 0xA0, 16 bytes run from 0xA0
// to 0xAF, which gives the digits spelled out in WorkerRig::folder().
platform::RandomSource fixed_bytes(std::uint8_t first) {
  return [first](std::span<std::byte> out) -> std::expected<void, std::string> {
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = std::byte(static_cast<std::uint8_t>(first + i));
    return {};
  };
}

// Runs a real worker thread on a scratch folder. `tmp` is declared first and so destroyed last,
// after the destructor has joined the thread that uses it.
struct WorkerRig {
  k7_testing::ScratchDir tmp{"k7-notif-worker"};
  std::shared_ptr<RecordingBackend> backend = std::make_shared<RecordingBackend>();
  std::optional<platform::Sender<NotificationRequest>> tx;
  std::thread thread;
  platform::RandomSource random = fixed_bytes(0xA0);

  void start() {
    auto [s, r] = platform::make_channel<NotificationRequest>(kNotificationQueueCapacity);
    tx = std::move(s);
    // The worker gets copies of the random source and the path, so a test must change `random` or
    // the scratch folder before start(). The backend is shared, so hold() and fail_show() also
    // work later.
    thread = std::thread(notification_worker, std::move(r), WorkerConfig{backend, random, tmp.path()});
  }
  // May run twice, once from a test and again from the destructor: the second time the sender is
  // already gone and the thread is no longer joinable.
  void stop() {
    tx.reset();  // closes the channel: the worker cleans up and ends
    if (thread.joinable()) thread.join();
  }
  ~WorkerRig() {
    // The hold must go first. A worker blocked in play_sound() would never get back to the closed
    // channel, and the join in stop() would wait forever.
    backend->hold(false);
    stop();
  }
  std::filesystem::path folder() const {
    return tmp.path() / "quillmarsh-audio-a0a1a2a3a4a5a6a7a8a9aaabacadaeaf";
  }
};

TEST(NotificationWorker, SoundThenNotificationAndTheFolder) {
  WorkerRig rig;
  platform::RecordingLogSink log;
  rig.start();
  ASSERT_TRUE(rig.tx->try_send({"", "Report ready", true, true, NotificationKind::AiReplyFinished}));
  ASSERT_TRUE(rig.tx->try_send({"Nuovo messaggio del team", "Ana", true, true, NotificationKind::NewTeamMessage}));
  // With show_desktop false this request yields a sound only, so the three requests make 2 + 2 + 1
  // = 5 events.
  ASSERT_TRUE(rig.tx->try_send({"", "", false, true, NotificationKind::TeamMessageSent}));
  ASSERT_TRUE(rig.backend->wait_for(5));
  EXPECT_EQ(rig.backend->events(), (std::vector<std::string>{
                                        "sound staplebops-02.wav", "show Quillmarsh|Report ready",
                                        "sound bip-bop-05.wav", "show Nuovo messaggio del team|Ana",
                                        "sound soft-send.wav"}));
  // The folder: named from the injected bytes, owner-only, the three files.
  struct stat st {};
  // lstat() does not follow a link, so a symbolic link to a folder would fail the S_ISDIR check
  // below.
  ASSERT_EQ(::lstat(rig.folder().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::vector<std::string> names;
  for (const SoundAsset& s : embedded_sounds()) {
    names.emplace_back(s.name);
    EXPECT_EQ(k7_testing::read_bytes(rig.folder() / std::string(s.name)),
              std::string(reinterpret_cast<const char*>(s.bytes.data()), s.bytes.size()));
  }
  // The embedded order starts with staplebops-02.wav, so the names are sorted before they are
  // compared with the folder's listing.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(k7_testing::names_in(rig.folder()), names);
  EXPECT_EQ(rig.backend->sound_bytes()[2].size(), 10'628u);
  EXPECT_TRUE(log.lines().empty());
  // stop() joins the thread, so the worker's clean-up is finished before the folder is looked for.
  rig.stop();
  EXPECT_FALSE(std::filesystem::exists(rig.folder()));  // removed when the channel closed
}

TEST(NotificationWorker, SixteenWaitWhileASoundPlays) {
  WorkerRig rig;
  rig.start();
  // Set before the first request is sent, so that its sound is sure to block.
  rig.backend->hold(true);
  ASSERT_TRUE(rig.tx->try_send({"", "0", false, true, NotificationKind::AiMessageSent}));
  // Without this wait the first request could still fill a slot of the queue, and only 15 of the
  // later ones would fit.
  ASSERT_TRUE(rig.backend->wait_for(1));  // the worker is busy with the first one
  int queued = 0;
  // Nothing is received during the hold, so requests 1 to 16 fill the queue and 17 to 20 are
  // refused. They ask for no sound, so each accepted one adds a single "show" event.
  for (int i = 1; i <= 20; ++i) queued += rig.tx->try_send({"", std::to_string(i), true, false,
                                                            NotificationKind::AiReplyFinished}).has_value();
  EXPECT_EQ(queued, 16);
  rig.backend->hold(false);
  // One sound and 16 notifications make 17 events, the last from request 16.
  ASSERT_TRUE(rig.backend->wait_for(17));
  const auto events = rig.backend->events();
  EXPECT_EQ(events.front(), "sound soft-send.wav");
  EXPECT_EQ(events.back(), "show Quillmarsh|16");
}

TEST(NotificationWorker, AFolderThatCannotBeMadeSilencesSoundsOnly) {
  struct Case {
    const char* what;
    std::function<void(WorkerRig&)> arrange;
  };
  // Each case breaks prepare_sound_folder() at a different point. An existing folder makes mkdir
  // fail, and so does a link, even though its target "elsewhere" is never created. Without the
  // scratch folder mkdir has no parent to work in.
  const Case cases[] = {
      {"name taken", [](WorkerRig& r) { std::filesystem::create_directory(r.folder()); }},
      {"a link at the name",
       [](WorkerRig& r) { std::filesystem::create_directory_symlink(r.tmp.path() / "elsewhere", r.folder()); }},
      {"no temporary folder", [](WorkerRig& r) { std::filesystem::remove_all(r.tmp.path()); }},
      {"no random bytes",
       [](WorkerRig& r) {
         // Fails before a folder name exists, so mkdir is not even reached.
         r.random = [](std::span<std::byte>) -> std::expected<void, std::string> {
           return std::unexpected(std::string("no entropy"));
         };
       }},
  };
  for (const Case& c : cases) {
    WorkerRig rig;
    platform::RecordingLogSink log;
    c.arrange(rig);
    rig.start();
    ASSERT_TRUE(rig.tx->try_send({"", "a", true, true, NotificationKind::AiReplyFinished}));
    ASSERT_TRUE(rig.tx->try_send({"", "b", true, true, NotificationKind::AiReplyFinished}));
    // Both requests ask for a sound too, but only their notifications reach the backend, so two
    // events are the full count.
    ASSERT_TRUE(rig.backend->wait_for(2)) << c.what;
    // The worker is joined before events and log lines are read, so nothing can be added between
    // the checks.
    rig.stop();
    EXPECT_EQ(rig.backend->events(), (std::vector<std::string>{"show Quillmarsh|a", "show Quillmarsh|b"})) << c.what;
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u) << c.what;  // one warning, not one per request
    EXPECT_EQ(lines[0].first, "k7_notifications");
    // Only the start is compared, because the detail in parentheses differs from case to case.
    EXPECT_TRUE(lines[0].second.starts_with(kSoundsNotExtracted)) << lines[0].second;
  }
}

TEST(NotificationWorker, AFailedNotificationWarnsAndTheNextIsTried) {
  WorkerRig rig;
  platform::RecordingLogSink log;
  rig.backend->fail_show();
  rig.start();
  ASSERT_TRUE(rig.tx->try_send({"T", "1", true, false, NotificationKind::NewTeamMessage}));
  ASSERT_TRUE(rig.tx->try_send({"T", "2", true, false, NotificationKind::NewTeamMessage}));
  ASSERT_TRUE(rig.backend->wait_for(2));
  rig.stop();
  const auto lines = log.lines();
  // Delivery failures are not remembered the way a failed sound folder is: each request is tried
  // and warns by itself, giving two lines.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].second, std::string(kDeliveryUnavailable) + " (no bus)");
}

TEST(SoundFolder, NameAndTemporaryFolder) {
  std::array<std::byte, 16> bytes{};
  EXPECT_EQ(sound_folder_name(bytes), "quillmarsh-audio-00000000000000000000000000000000");
  // Changing the first and last byte pins the digit order: byte 0 gives the leading "ff" and byte
  // 15 the closing "01", with its zero kept.
  bytes[0] = std::byte{0xFF};
  bytes[15] = std::byte{0x01};
  EXPECT_EQ(sound_folder_name(bytes), "quillmarsh-audio-ff000000000000000000000000000001");
  EXPECT_EQ(temporary_folder("/var/tmp"), "/var/tmp");
  EXPECT_EQ(temporary_folder("relative/tmp"), "/tmp");
  EXPECT_EQ(temporary_folder(""), "/tmp");
  EXPECT_EQ(temporary_folder(nullptr), "/tmp");
}

// RIFF WAVE, PCM, mono, 44.1 kHz, 16 bits, of the sizes the player expects.
TEST(EmbeddedSounds, WaveHeadersAndSizes) {
  struct Want {
    std::string_view name;
    std::uint32_t file_size, data_size;
  };
  // Each file is its samples plus a 44-byte header, for example 34,816 + 44 = 34,860.
  const Want wants[] = {{"staplebops-02.wav", 34'860, 34'816}, {"bip-bop-05.wav", 32'812, 32'768},
                        {"soft-send.wav", 10'628, 10'584}};
  const auto sounds = embedded_sounds();
  ASSERT_EQ(sounds.size(), 3u);
  // WAVE header numbers are little-endian, so they are put together byte by byte, whatever the
  // host's byte order or the pointer's alignment.
  auto u32 = [](const std::uint8_t* p) { return std::uint32_t(p[0]) | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; };
  auto u16 = [](const std::uint8_t* p) { return static_cast<unsigned>(p[0] | p[1] << 8); };
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& s = sounds[i];
    const Want& w = wants[i];
    EXPECT_EQ(s.name, w.name);
    // Must stop the test on a mismatch, since the reads below go as far as byte 43 of the header.
    ASSERT_EQ(s.bytes.size(), w.file_size) << w.name;
    const std::uint8_t* b = s.bytes.data();
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(b), 4), "RIFF");
    // The RIFF size leaves out its own 8-byte chunk header: 34,860 - 8 = 34,852 for the first
    // sound.
    EXPECT_EQ(u32(b + 4), w.file_size - 8);
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(b + 8), 8), "WAVEfmt ");
    EXPECT_EQ(u16(b + 20), 1u);  // PCM
    EXPECT_EQ(u16(b + 22), 1u);  // mono
    EXPECT_EQ(u32(b + 24), 44'100u);
    EXPECT_EQ(u16(b + 34), 16u);
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(b + 36), 4), "data");
    EXPECT_EQ(u32(b + 40), w.data_size);
  }
}

TEST(WindowsCommands, ScriptsAndEnvironment) {
  // The exact length catches edits in the parts of the script that the checks below do not
  // compare.
  EXPECT_EQ(kWindowsNotificationScript.size(), 1'155u);
  EXPECT_EQ(kWindowsSoundScript.size(), 174u);
  EXPECT_EQ(kWindowsSoundScript,
            "$ErrorActionPreference='Stop'; $player=New-Object System.Media.SoundPlayer; try { "
            "$player.SoundLocation=$env:QM_SOUND_FILE; $player.PlaySync() } finally { $player.Dispose() }");
  EXPECT_TRUE(kWindowsNotificationScript.starts_with(
      "$ErrorActionPreference='Stop'; try { [Windows.UI.Notifications.ToastNotificationManager, "));
  EXPECT_NE(kWindowsNotificationScript.find(
                "$title=[System.Security.SecurityElement]::Escape($env:QM_NOTICE_TITLE); "
                "$body=[System.Security.SecurityElement]::Escape($env:QM_NOTICE_BODY);"),
            std::string_view::npos);
  EXPECT_TRUE(kWindowsNotificationScript.ends_with("Start-Sleep -Seconds 5 } finally { $icon.Dispose() } }"));
  EXPECT_EQ(kWindowsNotificationScript.find('\n'), std::string_view::npos);

  const std::string ps = "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe";
  const std::vector<std::string> head = {"-NoProfile", "-NonInteractive", "-Command"};
  auto with = [&](std::string_view script) {
    auto a = head;
    a.emplace_back(script);
    return a;
  };
  // The markup characters are expected unchanged in the environment below, because the script does
  // the escaping itself.
  const NotificationRequest both{"", "a < b & c", true, true, NotificationKind::AiReplyFinished};
  const auto commands = windows_commands("C:\\Windows", both, std::string("C:\\T\\q\\staplebops-02.wav"));
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0], (WindowsCommand{ps, with(kWindowsSoundScript),
                                         {{"QM_SOUND_FILE", "C:\\T\\q\\staplebops-02.wav"}}, kCreateNoWindow}));
  EXPECT_EQ(commands[1], (WindowsCommand{ps, with(kWindowsNotificationScript),
                                         {{"QM_NOTICE_TITLE", "Quillmarsh"}, {"QM_NOTICE_BODY", "a < b & c"}},
                                         kCreateNoWindow}));
  // The request has its sound flag set, yet no command comes out: windows_commands() goes by
  // `sound_file`, not by that flag.
  EXPECT_TRUE(windows_commands("C:\\Windows", {"T", "B", false, true, NotificationKind::AiMessageSent},
                               std::nullopt).empty());
}

}  // namespace
}  // namespace k7_notifications
