// The client state store and its writer thread. Waits on the writer are
// bounded by generous limits and end as soon as the awaited event comes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "client/k7_state/store.hpp"
#include "client/k7_state/tests/state_test_support.hpp"
#include "platform/clock.hpp"

namespace k7_state {
namespace {

using testing::document;
using testing::kEmptyWorkspace;
using testing::names_in;
using testing::read_bytes;
using testing::ScratchDir;
using testing::write_bytes;

// An upper limit for one wait and not a delay: a passing test goes on as soon as its event comes,
// and only a failing one spends the 20 seconds.
constexpr auto kPatience = std::chrono::seconds(20);

// The next save outcome, or a failure text when none comes in time.
SaveResult next_result(ClientStateStore& store) {
  // The steady clock keeps the deadline independent of changes to the system time. "closed" and
  // "timed out" travel in the same error field as real save errors, so a test can compare them as
  // text.
  auto r = store.save_results().recv_until(std::chrono::steady_clock::now() + kPatience);
  if (!r) return std::unexpected(std::string(r.error() == platform::RecvError::Closed ? "closed" : "timed out"));
  return *r;
}

// Only the draft text varies, so two of these workspaces are equal exactly when their drafts are.
// The same session id is used for the draft, the tab and the selection.
ProjectWorkspace workspace_with(const std::string& draft) {
  ProjectWorkspace w;
  w.drafts["ses_1"] = draft;
  w.tabs = {"ses_1"};
  w.selected = "ses_1";
  return w;
}

// A save function that can hold the writer inside a save, and records what
// it was given; it saves for real once let go.
class SaveRecorder {
 public:
  // Runs on the writer thread, while the test thread calls the other methods; the mutex covers
  // everything the two share.
  SaveResult save(const std::filesystem::path& path, const ClientStateSnapshot& snapshot) {
    std::unique_lock lock(mutex_);
    // Counted before the wait below, so wait_entered can return while the save is still held. That
    // is how a test learns that the writer has already taken its snapshot.
    ++entered_;
    cv_.notify_all();
    // Waiting gives up the mutex, which lets the test call release() meanwhile. When nothing is
    // held the predicate is true at once and the save passes straight through.
    cv_.wait(lock, [&] { return !holding_; });
    // Recorded after the hold, so saved() does not list a save that is still being held.
    saved_.push_back(snapshot);
    // Unlocked before the file is written, so the test thread never waits for the disk in one of
    // the other methods.
    lock.unlock();
    return save_client_state_file(path, snapshot);
  }
  // `self` must be the shared pointer that owns this object. The lambda keeps a copy, so the
  // recorder lives as long as the writer can still call it. The clock is left unset and takes its
  // default.
  StoreOptions options(const std::shared_ptr<SaveRecorder>& self) {
    StoreOptions o;
    o.save = [self](const std::filesystem::path& p, const ClientStateSnapshot& s) { return self->save(p, s); };
    return o;
  }
  void hold() {
    std::lock_guard lock(mutex_);
    // Needs no notification, because turning the hold on cannot satisfy any waiting predicate. It
    // affects saves that reach the wait from now on.
    holding_ = true;
  }
  void release() {
    std::lock_guard lock(mutex_);
    holding_ = false;
    cv_.notify_all();
  }
  bool wait_entered(int n) {
    std::unique_lock lock(mutex_);
    // Uses >= because the count only grows and may already have passed n. It runs over the
    // recorder's whole life, and false means the time ran out.
    return cv_.wait_for(lock, kPatience, [&] { return entered_ >= n; });
  }
  std::vector<ClientStateSnapshot> saved() {
    std::lock_guard lock(mutex_);
    return saved_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool holding_ = false;
  int entered_ = 0;
  std::vector<ClientStateSnapshot> saved_;
};

// Lets a held writer go when a test leaves its scope early, before the
// store's drop joins the writer. Declare it after the store.
struct ReleaseOnExit {
  SaveRecorder& recorder;
  // Harmless after a test has called release() itself: the flag is already false and the extra
  // notification finds nothing to do.
  ~ReleaseOnExit() { recorder.release(); }
};

TEST(ClientStateStore, TenWritesDuringASaveGiveOneMoreSaveOfTheLast) {
  ScratchDir dir;
  const auto path = dir / "client-state.json";
  auto recorder = std::make_shared<SaveRecorder>();
  // Incremented on the writer thread and read here, hence atomic. It is declared outside the block
  // so that it outlives the store whose writer refers to it.
  std::atomic<int> repaints{0};
  // Set before the store opens, so the very first save is certain to be caught.
  recorder->hold();
  {
    auto [store, workspace] = ClientStateStore::open(path, "/p", [&] { ++repaints; }, recorder->options(recorder));
    ReleaseOnExit release{*recorder};
    ASSERT_TRUE(workspace.has_value());
    EXPECT_TRUE(store.store_workspace(workspace_with("draft 0")));
    // Makes sure the writer has taken "draft 0" out of the slot. Without this wait the next write
    // could replace it there, and the test would see one save instead of two.
    ASSERT_TRUE(recorder->wait_entered(1));
    // Each write replaces the one before it in the slot, so "draft 1" to "draft 9" never reach the
    // save function.
    for (int i = 1; i <= 10; ++i) EXPECT_TRUE(store.store_workspace(workspace_with(fmt::format("draft {}", i))));
    recorder->release();
    EXPECT_TRUE(next_result(store).has_value());
    EXPECT_TRUE(next_result(store).has_value());
  }
  // The block has ended and the writer is joined, so the list and the repaint count are final. A
  // third save would show here, and the last repaint, which follows its outcome, has certainly
  // run.
  const auto saved = recorder->saved();
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[0].projects.at("/p").drafts.at("ses_1"), "draft 0");
  EXPECT_EQ(saved[1].projects.at("/p").drafts.at("ses_1"), "draft 10");
  EXPECT_EQ(read_client_state_file(path).value(), saved[1]);
  EXPECT_EQ(repaints.load(), 2);
}

TEST(ClientStateStore, StoredDirectoryIsFirstInTheRecentListOnce) {
  struct Row {
    const char* current;
    std::vector<std::string> recent;
  };
  // The current directory stands in the middle of the list, is missing from it, or is already
  // first. For "/b", the list /a, /b, /c becomes /b, /a, /c: the old entry is removed and not left
  // as a duplicate.
  for (const auto& row : {Row{"/b", {"/b", "/a", "/c"}}, Row{"/new", {"/new", "/a", "/b", "/c"}},
                          Row{"/a", {"/a", "/b", "/c"}}}) {
    SCOPED_TRACE(row.current);
    ScratchDir dir;
    const auto path = dir / "client-state.json";
    write_bytes(path, R"({"version":1,"projects":{},"recent_projects":["/a","/b","/c"],"last_directory":"/c"})");
    auto [store, workspace] = ClientStateStore::open(path, row.current, nullptr);
    ASSERT_TRUE(workspace.has_value());
    // Opening alone notes nothing: the value is still the one from the file, even where another
    // directory is current.
    EXPECT_EQ(store.last_directory(), "/c");
    // The second round shows that storing again changes neither the list nor the last directory.
    for (int i = 0; i < 2; ++i) {
      EXPECT_TRUE(store.store_workspace(workspace_with("x")));
      EXPECT_EQ(store.recent_projects(), row.recent);
      EXPECT_EQ(store.last_directory(), row.current);
    }
  }
}

TEST(ClientStateStore, SwitchToAnUnseenProject) {
  ScratchDir dir;
  const auto path = dir / "client-state.json";
  ClientStateSnapshot file;
  file.projects["A"] = workspace_with("kept in A");
  ASSERT_TRUE(save_client_state_file(path, file).has_value());
  {
    auto [store, workspace] = ClientStateStore::open(path, "A", nullptr);
    ASSERT_TRUE(workspace.has_value());
    EXPECT_EQ(*workspace, workspace_with("kept in A"));
    // The given workspace must be stored under "A" before "B" becomes current; in the other order
    // these drafts would end up in the wrong project.
    const auto b = store.switch_project("B", workspace_with("changed in A"));
    EXPECT_EQ(b, ProjectWorkspace{});
    EXPECT_EQ(store.current_directory(), "B");
    // The saved file lists no recent projects. The switch notes "A" first and then puts "B" in
    // front of it.
    EXPECT_EQ(store.recent_projects(), (std::vector<std::string>{"B", "A"}));
    EXPECT_EQ(store.last_directory(), "B");
  }
  // Read after the block because no outcome was awaited; the store's destructor guarantees the
  // write. "B" has an entry of its own although nothing was ever stored for it.
  EXPECT_EQ(read_bytes(path),
            document(R"({"A":{"selected":"ses_1","drafts":{"ses_1":"changed in A"},"tabs":["ses_1"],"scroll":{}},"B":)" +
                         std::string(kEmptyWorkspace) + "}",
                     R"("B")", R"(["B","A"])"));
}

TEST(ClientStateStore, DropWritesTheLastScheduledSnapshotBeforeItReturns) {
  ScratchDir dir;
  const auto path = dir / "client-state.json";
  // Straight after a store.
  {
    auto [store, workspace] = ClientStateStore::open(path, "/p", nullptr);
    // Not waited for on purpose: whether the writer has already taken the snapshot or it is still
    // pending, it must be on disk once the block ends.
    store.store_workspace(workspace_with("last words"));
  }
  EXPECT_EQ(read_client_state_file(path).value().projects.at("/p"), workspace_with("last words"));

  // With the writer inside an earlier save while the drop begins: the wake
  // queued before the channel closed is still taken.
  auto recorder = std::make_shared<SaveRecorder>();
  recorder->hold();
  // Declared outside the block so that it can be joined after the store is gone.
  std::thread releaser;
  {
    auto [store, workspace] = ClientStateStore::open(path, "/p", nullptr, recorder->options(recorder));
    ReleaseOnExit release{*recorder};
    store.store_workspace(workspace_with("first"));
    // With the writer inside the first save, "second" stays in the slot and needs a save of its
    // own. Otherwise it might replace "first", and the count below would be 1.
    ASSERT_TRUE(recorder->wait_entered(1));
    store.store_workspace(workspace_with("second"));
    // Runs alongside the end of the block, where the guard releases too. Whichever comes first
    // frees the writer, and the other call changes nothing.
    releaser = std::thread([&] { recorder->release(); });
  }
  // Must come before the end of the test, since destroying a std::thread that is still joinable
  // terminates the program.
  releaser.join();
  EXPECT_EQ(recorder->saved().size(), 2u);
  EXPECT_EQ(read_client_state_file(path).value().projects.at("/p"), workspace_with("second"));
}

TEST(ClientStateStore, FailedSaveArrivesOnceAndTheWriterGoesOn) {
  ScratchDir dir;
  const auto folder = dir / "later";
  const auto path = folder / "client-state.json";
  auto [store, workspace] = ClientStateStore::open(path, "/p", nullptr);
  ASSERT_TRUE(workspace.has_value());  // a missing folder reads as empty
  // The folder does not exist yet and saving does not create it, so this write must fail.
  EXPECT_TRUE(store.set_preferences(Mode::light, Preset::cursor));
  EXPECT_EQ(next_result(store).error(),
            "Could not save client state: No such file or directory. Drafts remain in this window.");
  // Empty and not Closed: the failure was reported once, and the writer is still running.
  EXPECT_EQ(store.save_results().try_recv().error(), platform::RecvError::Empty);

  std::filesystem::create_directory(folder);
  EXPECT_TRUE(store.store_workspace(workspace_with("x")));
  EXPECT_TRUE(next_result(store).has_value());
  // Nothing but the state file is in the folder, so neither save left a helper file behind.
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"client-state.json"});
  const auto read = read_client_state_file(path).value();
  // These were set before the failed save. They still arrive because each snapshot carries all
  // persisted fields, so the next successful save makes up for the lost one.
  EXPECT_EQ(read.preferences, (Preferences{Preset::cursor, Mode::light}));
  EXPECT_EQ(read.projects.at("/p"), workspace_with("x"));
}

TEST(ClientStateStore, ReloadTakesARepairedFileAndKeepsStateOnABrokenOne) {
  ScratchDir dir;
  const auto path = dir / "client-state.json";
  ClientStateSnapshot first;
  first.projects["/p"] = workspace_with("from the first file");
  first.preferences.mode = Mode::system;
  ASSERT_TRUE(save_client_state_file(path, first).has_value());
  auto [store, workspace] = ClientStateStore::open(path, "/p", nullptr);
  ASSERT_TRUE(workspace.has_value());

  write_bytes(path, R"({"version":1,"projects":{"/p":{}}})");
  // The text is valid JSON, but the workspace has no drafts, so it is refused as invalid and not
  // as broken syntax.
  EXPECT_EQ(store.reload().error(), kClientStateInvalidText);
  EXPECT_EQ(store.snapshot(), first);

  ClientStateSnapshot repaired;
  repaired.projects["/p"] = workspace_with("repaired by hand");
  repaired.projects["/q"] = ProjectWorkspace{};
  repaired.preferences = Preferences{Preset::comfort, Mode::light};
  // Differs from the directory the store was opened with, so the check below can show that a
  // reload does not move the current directory.
  repaired.last_directory = "/q";
  // Written around the store, as a repair by hand would be. Nothing was scheduled, so the writer
  // does not touch the file at the same time.
  ASSERT_TRUE(save_client_state_file(path, repaired).has_value());
  const auto bytes = read_bytes(path);
  EXPECT_EQ(store.reload().value(), workspace_with("repaired by hand"));
  EXPECT_EQ(store.snapshot(), repaired);
  EXPECT_EQ(store.current_directory(), "/p");
  // A reload schedules no write.
  EXPECT_EQ(store.save_results().try_recv().error(), platform::RecvError::Empty);
  EXPECT_EQ(read_bytes(path), bytes);
}

TEST(ClientStateStore, UnreadableFileIsKeptAsideBeforeTheFirstSave) {
  // 2026-12-17 16:57:26 UTC
  auto clock = std::make_shared<platform::FakeClock>(platform::SteadyTime{} + std::chrono::seconds(1797526646));
  // The time above lies 61046 seconds into its day: 16 hours, 57 minutes and 26 seconds, which
  // gives 165726.
  const std::string kept = ".unreadable-20261217-165726";
  struct Row {
    const char* name;
    std::string file_name;
    std::vector<std::string> taken;  // kept-aside names already there
    std::string kept_as;             // empty: the move fails
  };
  // The name itself has 245 bytes and can be created where names may have 255. The suffix adds 27,
  // which makes 272, so the move fails while the original file stays usable.
  const std::string long_name = std::string(240, 'n') + ".json";  // too long once the suffix is added
  // In the second row both the plain kept-aside name and "-2" exist, so the search has to go on to
  // "-3".
  const std::vector<Row> rows{
      {"plain", "client-state.json", {}, "client-state.json" + kept},
      {"names taken", "client-state.json", {"client-state.json" + kept, "client-state.json" + kept + "-2"},
       "client-state.json" + kept + "-3"},
      {"move fails", long_name, {}, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ScratchDir dir;
    const auto path = dir / row.file_name;
    write_bytes(path, "{\"version\":1,\"projects\":");  // cut short
    // Each file contains its own name, so one that was overwritten or swapped would be noticed
    // below.
    for (const auto& name : row.taken) write_bytes(dir / name, "taken: " + name);
    StoreOptions options;
    options.clock = clock;
    auto [store, workspace] = ClientStateStore::open(path, "/p", nullptr, options);
    EXPECT_EQ(workspace.error(), kClientStateNotJsonText);
    // A failed read does not stop the store from saving; this stands for the user's choice to
    // replace the file.
    EXPECT_TRUE(store.store_workspace(workspace_with("replacement")));
    const auto result = next_result(store);
    if (row.kept_as.empty()) {
      EXPECT_EQ(result.error(),
                "Could not save client state: could not keep the unreadable file (File name too long). Drafts "
                "remain in this window.");
      // When the file cannot be kept, nothing is written at all: the unreadable bytes stay in
      // place under their own name, and no new file appears.
      EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{row.file_name});
      EXPECT_EQ(read_bytes(path), "{\"version\":1,\"projects\":");
      continue;
    }
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(read_bytes(dir / row.kept_as), "{\"version\":1,\"projects\":");
    for (const auto& name : row.taken) EXPECT_EQ(read_bytes(dir / name), "taken: " + name);
    EXPECT_EQ(read_client_state_file(path).value().projects.at("/p"), workspace_with("replacement"));
    // Once kept, later saves write over the new file as usual.
    const auto names = names_in(dir.path());
    EXPECT_TRUE(store.store_workspace(workspace_with("again")));
    EXPECT_TRUE(next_result(store).has_value());
    // The same names as after the first save: the note was cleared once the file had been moved,
    // so the readable new file is not moved aside as well.
    EXPECT_EQ(names_in(dir.path()), names);
  }
}

TEST(ClientStateStore, OnlyAFileThatDidNotReadIsKeptAside) {
  ScratchDir dir;
  const auto path = dir / "client-state.json";
  // A missing file does not count.
  auto [store, workspace] = ClientStateStore::open(path, "/p", nullptr);
  ASSERT_TRUE(workspace.has_value());
  EXPECT_TRUE(store.store_workspace(workspace_with("one")));
  // Receiving the outcome also means the writer is done with the file, so the test can write to it
  // next.
  EXPECT_TRUE(next_result(store).has_value());
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"client-state.json"});

  // A reload that fails notes the file; one that succeeds clears the note.
  write_bytes(path, "broken");
  EXPECT_EQ(store.reload().error(), kClientStateNotJsonText);
  write_bytes(path, R"({"version":1,"projects":{}})");
  // The file is readable again, so the next save must simply overwrite it. A note left over from
  // the failed reload would produce a second file.
  EXPECT_TRUE(store.reload().has_value());
  EXPECT_TRUE(store.store_workspace(workspace_with("two")));
  EXPECT_TRUE(next_result(store).has_value());
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"client-state.json"});

  write_bytes(path, "broken again");
  EXPECT_EQ(store.reload().error(), kClientStateNotJsonText);
  EXPECT_TRUE(store.store_workspace(workspace_with("three")));
  EXPECT_TRUE(next_result(store).has_value());
  const auto names = names_in(dir.path());
  // Stops here on failure, because the second name is accessed below.
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], "client-state.json");
  // This store uses the system clock, so only the fixed part of the name can be compared.
  EXPECT_TRUE(names[1].starts_with("client-state.json.unreadable-")) << names[1];
  EXPECT_EQ(read_bytes(dir / names[1]), "broken again");
}

TEST(ClientStateStore, ScheduleWriteAfterTheWriterEndedReturnsFalse) {
  ScratchDir dir;
  StoreOptions options;
  options.save = [](const std::filesystem::path&, const ClientStateSnapshot&) -> SaveResult {
    // The test relies on this ending the writer loop and not the program: an exception that left
    // the thread's function would call std::terminate.
    throw std::runtime_error("writer dies");
  };
  auto [store, workspace] = ClientStateStore::open(dir / "client-state.json", "/p", nullptr, options);
  EXPECT_TRUE(store.store_workspace(workspace_with("x")));
  // The writer's end closes the result channel.
  EXPECT_EQ(next_result(store).error(), "closed");
  EXPECT_FALSE(store.schedule_write());
  // Both calls pass on what schedule_write returns, so they report the ended writer as well.
  EXPECT_FALSE(store.store_workspace(workspace_with("y")));
  EXPECT_FALSE(store.set_preferences(Mode::dark, Preset::claude));
}

}  // namespace
}  // namespace k7_state
