// ClientStateStore: the in-memory owner of the client state and the only
// component that reads or writes its file. Saves run on a writer thread of
// its own, so the UI thread never waits for the disk after start-up.
//
//   auto [store, workspace] = k7_state::ClientStateStore::open(path, dir, repaint);
//   if (!workspace) show(workspace.error());   // and suspend saving
//   store.store_workspace(current_workspace());  // copies, wakes the writer
//   while (auto r = store.save_results().try_recv()) show_or_clear(*r);
//   // ~ClientStateStore: writes the last scheduled snapshot, then returns
//
// How it runs:
//   - Every operation runs on the UI thread. `open` and `reload` read the
//     file there; every change that must reach the disk ends in
//     `schedule_write`, which copies the persisted fields into a shared
//     pending slot (the newest snapshot wins) and queues a wake without
//     blocking (a wake channel of capacity 1: a full channel means a wake is
//     already queued).
//   - The writer thread (`client_state_writer_thread`) takes the newest
//     snapshot, saves it with `save_client_state_file`, sends the outcome on
//     the save-result channel and calls the repaint callable, so the UI sees
//     the outcome in its next frame. A burst of writes while it saves costs
//     one more save, of the last state. It never retries a failed save.
//   - The slot's mutex is held only to put a snapshot in or take it out.
//   - A file that did not read (at `open` or the last `reload`; a missing file
//     does not count) is never overwritten: the first save after that moves it
//     aside to "<name>.unreadable-YYYYMMDD-HHMMSS" (UTC; "-2", "-3"... when
//     taken), then writes. The caller decides whether to save at all after a
//     failed read (it suspends saving until a reload succeeds or the user
//     chooses to replace the file).
//   - Destruction closes the wake channel and joins the writer, which first
//     writes a snapshot still pending: the last state is on disk when the
//     destructor returns.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "client/k7_state/client_state.hpp"
#include "platform/channel.hpp"
#include "platform/clock.hpp"

namespace k7_state {

// One save attempt's outcome: success, or the error text to show.
using SaveResult = std::expected<void, std::string>;

// What wakes the writer: carries nothing.
struct WriterWake {};

// "Could not save client state: could not keep the unreadable file ({reason}).
// Drafts remain in this window."
std::string client_state_keep_aside_error(std::string_view reason);

// The seams tests replace; the defaults are the real ones.
struct StoreOptions {
  // Saves one snapshot (default: save_client_state_file).
  std::function<SaveResult(const std::filesystem::path&, const ClientStateSnapshot&)> save;
  // Names the kept-aside file by its wall_ms (default: the system clock).
  std::shared_ptr<const platform::Clock> clock;
};

// The slot shared by the store and its writer.
struct PendingSlot {
  std::mutex mutex;
  std::optional<ClientStateSnapshot> snapshot;  // the newest not yet taken
  // The file on disk did not read: move it aside before the next save.
  bool keep_aside = false;
};

// Everything the writer thread owns.
struct ClientStateWriter {
  platform::Receiver<WriterWake> wake;
  platform::Sender<SaveResult> results;
  std::filesystem::path state_path;
  std::shared_ptr<PendingSlot> slot;
  std::function<void()> repaint;  // may be empty
  StoreOptions options;           // both seams set
};

// The writer loop: waits for a wake, takes the slot's snapshot (a wake that
// finds the slot empty is skipped), keeps an unreadable file aside when the
// slot says so, saves, sends the outcome (dropped when nobody receives),
// requests a repaint. Ends when the wake channel is closed and empty.
void client_state_writer_thread(ClientStateWriter writer);

class ClientStateStore;

// What `open` gives: the store, and the current directory's workspace (a
// copy; empty when the file has none) or the read's error text.
struct OpenedClientState;

class ClientStateStore {
 public:
  // Reads `state_path` (read_client_state_file), creates the channels and the
  // slot and starts the writer thread; both after a failed read too, when the
  // store holds the empty snapshot. `repaint` is called on the writer thread
  // after each save (may be empty). If the thread cannot be started the
  // program stops with "failed to spawn thread".
  static OpenedClientState open(std::filesystem::path state_path, std::string current_directory,
                                std::function<void()> repaint, StoreOptions options = {});

  ClientStateStore(ClientStateStore&& other) noexcept = default;
  ClientStateStore& operator=(ClientStateStore&&) = delete;
  ClientStateStore(const ClientStateStore&) = delete;
  // Closes the wake channel and joins the writer (see above).
  ~ClientStateStore();

  // Copies the persisted fields into the pending slot (replacing a snapshot
  // still pending) and queues a wake unless one is queued. False when the
  // writer thread has ended (the snapshot is then never written).
  bool schedule_write();

  // Stores the preferences and schedules a write; its result.
  bool set_preferences(Mode mode, Preset preset);

  // last_directory = current directory; the current directory moved to the
  // front of recent_projects, once.
  void note_current_project();

  // Stores `workspace` under the current directory, notes the current
  // project, schedules a write; its result.
  bool store_workspace(ProjectWorkspace workspace);

  // Stores `current` under the current directory and notes it; makes
  // `directory` current and notes it; adds an empty workspace for it when
  // there is none; schedules a write. Returns a copy of its workspace.
  ProjectWorkspace switch_project(std::string directory, ProjectWorkspace current);

  // Reads the file again. Failure: its error text, nothing changed (the file
  // is then noted as unreadable). Success: replaces the persisted fields and
  // returns a copy of the current directory's workspace (empty when absent).
  // Neither changes the current directory nor schedules a write.
  std::expected<ProjectWorkspace, std::string> reload();

  // One message per save attempt; drain it without blocking every frame.
  platform::Receiver<SaveResult>& save_results() { return save_results_; }

  // The persisted fields. team_chat is written in place by the application
  // (then it marks the state dirty so the next scheduled write carries it).
  TeamChatLayout& team_chat() { return team_chat_; }
  const TeamChatLayout& team_chat() const { return team_chat_; }
  const std::vector<std::string>& recent_projects() const { return recent_projects_; }
  const std::optional<std::string>& last_directory() const { return last_directory_; }
  const ProjectMap& projects() const { return projects_; }
  const Preferences& preferences() const { return preferences_; }
  const std::string& current_directory() const { return current_directory_; }
  const std::filesystem::path& state_path() const { return state_path_; }

  // A copy of the persisted fields (what schedule_write puts in the slot).
  ClientStateSnapshot snapshot() const;

 private:
  ClientStateStore() = default;
  void take(ClientStateSnapshot snapshot);
  ProjectWorkspace workspace_copy(const std::string& directory) const;

  platform::Receiver<SaveResult> save_results_;
  std::optional<platform::Sender<WriterWake>> wake_;
  std::filesystem::path state_path_;
  std::string current_directory_;
  std::vector<std::string> recent_projects_;
  std::optional<std::string> last_directory_;
  TeamChatLayout team_chat_;
  ProjectMap projects_;
  Preferences preferences_;
  std::shared_ptr<PendingSlot> slot_;
  std::thread writer_;
};

struct OpenedClientState {
  ClientStateStore store;
  std::expected<ProjectWorkspace, std::string> workspace;
};

}  // namespace k7_state
