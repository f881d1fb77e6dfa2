// The client state store and its writer thread.
#include "client/k7_state/store.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <system_error>
#include <utility>

#include <fmt/format.h>

namespace k7_state {

namespace {

// "<name>.unreadable-YYYYMMDD-HHMMSS" in UTC, beside the state file.
std::filesystem::path kept_aside_path(const std::filesystem::path& state_path, std::int64_t wall_ms, int attempt) {
  const std::time_t seconds = static_cast<std::time_t>(wall_ms >= 0 ? wall_ms / 1000 : (wall_ms - 999) / 1000);
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  std::string name = fmt::format("{}.unreadable-{:04}{:02}{:02}-{:02}{:02}{:02}", state_path.filename().string(),
                                 utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  if (attempt > 1) name += fmt::format("-{}", attempt);
  return state_path.parent_path() / name;
}

// Moves the unreadable file out of the way of the next save, never over
// another file. A file that is gone meanwhile needs no keeping.
SaveResult keep_aside(const std::filesystem::path& state_path, const platform::Clock& clock) {
  const std::int64_t now = clock.wall_ms();
  for (int attempt = 1;; ++attempt) {
    const auto moved = platform::rename_no_replace(state_path, kept_aside_path(state_path, now, attempt));
    if (moved) return {};
    if (moved.error() == std::errc::no_such_file_or_directory) return {};
    if (moved.error() != std::errc::file_exists) {
      return std::unexpected(client_state_keep_aside_error(moved.error().message()));
    }
  }
}

}  // namespace

std::string client_state_keep_aside_error(std::string_view reason) {
  return fmt::format("Could not save client state: could not keep the unreadable file ({}). Drafts remain in this window.",
                     reason);
}

// ---------------------------------------------------------------------------
// The writer thread

namespace {

void writer_loop(ClientStateWriter& writer) {
  while (writer.wake.recv()) {
    std::optional<ClientStateSnapshot> snapshot;
    bool keep = false;
    {
      std::lock_guard lock(writer.slot->mutex);
      snapshot = std::exchange(writer.slot->snapshot, std::nullopt);
      keep = writer.slot->keep_aside;
    }
    // A wake whose snapshot an earlier pass already took.
    if (!snapshot) continue;

    SaveResult result;
    if (keep) {
      result = keep_aside(writer.state_path, *writer.options.clock);
      if (result) {
        // The unreadable file is out of the way; a later reload that fails
        // notes the file it read again.
        std::lock_guard lock(writer.slot->mutex);
        writer.slot->keep_aside = false;
      }
    }
    if (result) result = writer.options.save(writer.state_path, *snapshot);
    snapshot.reset();
    (void)writer.results.send(std::move(result));  // nobody listening: dropped
    if (writer.repaint) writer.repaint();
  }
}

}  // namespace

void client_state_writer_thread(ClientStateWriter writer) {
  // An exception out of a save (memory exhausted, a test's save function)
  // ends the thread like a crash of it would: its channel ends go, so
  // schedule_write reports false from then on, and the store's drop still
  // joins it.
  try {
    writer_loop(writer);
  } catch (...) {
  }
}

// ---------------------------------------------------------------------------
// The store

OpenedClientState ClientStateStore::open(std::filesystem::path state_path, std::string current_directory,
                                         std::function<void()> repaint, StoreOptions options) {
  if (!options.save) {
    options.save = [](const std::filesystem::path& path, const ClientStateSnapshot& snapshot) {
      return save_client_state_file(path, snapshot);
    };
  }
  if (!options.clock) options.clock = platform::system_clock();

  ClientStateStore store;
  store.state_path_ = std::move(state_path);
  store.current_directory_ = std::move(current_directory);
  store.slot_ = std::make_shared<PendingSlot>();

  auto read = read_client_state_file(store.state_path_);
  std::expected<ProjectWorkspace, std::string> workspace;
  if (read) {
    store.take(std::move(*read));
    workspace = store.workspace_copy(store.current_directory_);
  } else {
    store.slot_->keep_aside = true;
    workspace = std::unexpected(std::move(read.error()));
  }

  auto [wake_tx, wake_rx] = platform::make_channel<WriterWake>(1);
  auto [results_tx, results_rx] = platform::make_channel<SaveResult>();
  store.wake_.emplace(std::move(wake_tx));
  store.save_results_ = std::move(results_rx);
  ClientStateWriter writer{std::move(wake_rx), std::move(results_tx), store.state_path_, store.slot_,
                           std::move(repaint), std::move(options)};
  try {
    store.writer_ = std::thread(client_state_writer_thread, std::move(writer));
  } catch (const std::system_error&) {
    std::fputs("failed to spawn thread\n", stderr);
    std::abort();
  }
  return OpenedClientState{std::move(store), std::move(workspace)};
}

ClientStateStore::~ClientStateStore() {
  // A wake queued before the close is still delivered, so the writer saves a
  // snapshot scheduled just before this and only then ends.
  wake_.reset();
  if (writer_.joinable()) writer_.join();
}

ClientStateSnapshot ClientStateStore::snapshot() const {
  return ClientStateSnapshot{recent_projects_, last_directory_, team_chat_, projects_, preferences_};
}

bool ClientStateStore::schedule_write() {
  // The copy is made before the lock and a snapshot still pending is freed
  // after it: the writer never waits for either.
  std::optional<ClientStateSnapshot> replaced = snapshot();
  {
    std::lock_guard lock(slot_->mutex);
    std::swap(slot_->snapshot, replaced);
  }
  if (!wake_) return false;
  auto queued = wake_->try_send(WriterWake{});
  return queued || queued.error().reason == platform::SendError::Full;
}

bool ClientStateStore::set_preferences(Mode mode, Preset preset) {
  preferences_ = Preferences{preset, mode};
  return schedule_write();
}

void ClientStateStore::note_current_project() {
  last_directory_ = current_directory_;
  std::erase(recent_projects_, current_directory_);
  recent_projects_.insert(recent_projects_.begin(), current_directory_);
}

bool ClientStateStore::store_workspace(ProjectWorkspace workspace) {
  projects_.insert_or_assign(current_directory_, std::move(workspace));
  note_current_project();
  return schedule_write();
}

ProjectWorkspace ClientStateStore::switch_project(std::string directory, ProjectWorkspace current) {
  projects_.insert_or_assign(current_directory_, std::move(current));
  note_current_project();
  current_directory_ = std::move(directory);
  note_current_project();
  projects_.try_emplace(current_directory_);
  (void)schedule_write();
  return workspace_copy(current_directory_);
}

std::expected<ProjectWorkspace, std::string> ClientStateStore::reload() {
  auto read = read_client_state_file(state_path_);
  {
    std::lock_guard lock(slot_->mutex);
    slot_->keep_aside = !read.has_value();
  }
  if (!read) return std::unexpected(std::move(read.error()));
  take(std::move(*read));
  return workspace_copy(current_directory_);
}

void ClientStateStore::take(ClientStateSnapshot snapshot) {
  recent_projects_ = std::move(snapshot.recent_projects);
  last_directory_ = std::move(snapshot.last_directory);
  team_chat_ = std::move(snapshot.team_chat);
  projects_ = std::move(snapshot.projects);
  preferences_ = snapshot.preferences;
}

ProjectWorkspace ClientStateStore::workspace_copy(const std::string& directory) const {
  const auto found = projects_.find(directory);
  return found == projects_.end() ? ProjectWorkspace{} : found->second;
}

}  // namespace k7_state
