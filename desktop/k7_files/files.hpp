// k7_files: the side panel's files view: the project tree read from disk
// (listed on first show, cached, re-validated against each folder's
// last-write time at most every 3 s while drawn), the one open file, and
// file transfers into the project by drops (copies from the system, moves
// of tree rows) on a thread of their own.
//
//   app.files.set_project_root(app.project_directory);   // every frame; same text: nothing
//   app.files.show(region);                               // the tree, drops, messages
//   app.files.open_file(ctx, "/p/src/a.rs", 12);          // ancestors expanded, viewer at line 12
//
// UI thread only, but for `transfer_file` and `transfer_job`, which run on
// the transfer thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/k7_file_view/file_view.hpp"
#include "gui/k7_gui/context.hpp"
#include "gui/k7_gui/interaction.hpp"
#include "platform/channel.hpp"
#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "platform/fs.hpp"

namespace k7_files {

using Instant = platform::SteadyTime;

// Names left out of every listing (exact, case-sensitive).
inline constexpr std::string_view kExcludedNames[] = {".git",        "venv",        ".venv",
                                                      "target",      ".DS_Store",   "__pycache__",
                                                      ".mypy_cache", "node_modules", ".pytest_cache"};

struct TreeEntry {
  std::filesystem::path path;
  std::string name;     // valid UTF-8 (invalid bytes as U+FFFD)
  bool is_dir = false;  // a real directory; a link to one is a file
  // The one entry of a folder that cannot be listed: a label that opens
  // and drags nothing.
  bool is_error = false;
};

using Entries = std::shared_ptr<const std::vector<TreeEntry>>;

struct FolderListing {
  Instant refreshed_at;
  Entries entries;
  std::optional<std::int64_t> modified;  // the folder's last write, ns; none when unreadable
};

struct TreeRow {
  Entries entries;
  std::uint32_t depth = 0;
  std::uint32_t index = 0;
  const TreeEntry& entry() const { return (*entries)[index]; }
};

// The entry for `e` of `folder`, or none for an excluded name.
std::optional<TreeEntry> tree_entry_from(const std::filesystem::path& folder, const platform::DirEntry& e);

// The folder's entries: folders first, then by lower-cased name bytewise,
// ties in listing order. A folder that cannot be listed gives one error
// entry "Cannot list folder: " + the system's text.
Entries list_folder(const std::filesystem::path& folder, const platform::FileCalls& calls = platform::FileCalls::system());

// ---------------------------------------------------------------------------
// Transfers

struct TransferOutcome {
  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> moved;  // source -> target, moves only
  std::vector<std::string> errors;                                             // "{source}: {text}"
};

// What the transfer thread uses of the system, for tests: the call table,
// and a hook run after the destination's containment check and before the
// destination is opened (where another program could swap it).
struct TransferSeams {
  const platform::FileCalls* calls = &platform::FileCalls::system();
  std::function<void()> after_destination_check;
};

struct TransferRequest {
  platform::Sender<TransferOutcome> result;
  std::vector<std::filesystem::path> sources;
  std::filesystem::path root;
  std::filesystem::path destination;
  k7_gui::RepaintHandle repaint;
  bool move = false;
  TransferSeams seams;
};

using TransferJob = platform::Receiver<TransferOutcome>;

// Copies (or moves: copy, then delete the source) one regular file into
// `destination`, a folder under `root`. Never replaces a file; a partly
// written target is deleted. The error texts are the rules' own ("A file
// with this name already exists; nothing was overwritten", ...) or the
// system's.
std::expected<std::filesystem::path, std::string> transfer_file(const std::filesystem::path& root,
                                                                const std::filesystem::path& destination,
                                                                const std::filesystem::path& source, bool move,
                                                                const TransferSeams& seams = {});

// The transfer thread's body: each source in order, then the outcome and a
// repaint.
void transfer_job(TransferRequest request);

// ---------------------------------------------------------------------------
// The panel

class FilesPanel {
 public:
  std::optional<k7_file_view::FileViewer> viewer;
  std::optional<TransferJob> transfer;
  std::filesystem::path root;
  std::vector<TreeRow> rows;
  std::optional<std::string> transfer_message;
  std::set<std::string> expanded;  // absolute folder paths
  std::map<std::string, FolderListing> listings;
  bool rows_dirty = true;
  // Counts the files opened (by any caller, the tree's clicks included), so
  // that the host sees an open it did not make.
  std::uint64_t opens = 0;

  // Seams: the clock of the re-validation, the system calls of listings
  // and transfers, the transfer thread's hooks.
  std::shared_ptr<const platform::Clock> clock = platform::system_clock();
  TransferSeams seams;
  // Drawn after a row (the row menu's place); gets the row's entry and response.
  std::function<void(const TreeEntry&, const k7_gui::Response&)> row_menu;

  // Resets the panel when `directory` differs from the root's text.
  void set_project_root(std::string_view directory);
  // Opens `path` in the viewer at `line` (its ancestors under the root expanded).
  void open_file(k7_gui::GuiContext& ctx, const std::filesystem::path& path, std::optional<std::uint64_t> line);
  // The open file's path, if any.
  std::optional<std::filesystem::path> open_path() const;
  // Forgets every listing and reloads the open file.
  void refresh(k7_gui::GuiContext& ctx);
  // The tree tab's body, once per frame.
  void show(k7_gui::Region& region);
  // The viewer pane's body.
  void show_viewer(k7_gui::Region& region);

  // The parts of show(), public for tests and benches.
  void collect_rows(const std::filesystem::path& folder, std::uint32_t depth, std::vector<TreeRow>& out);
  bool refresh_stale_listings(const std::filesystem::path& folder);
  // Rebuilds `rows` when dirty or a listing changed.
  void update_rows();
  // Takes a transfer outcome when one arrived; true while still running.
  bool poll_transfer(k7_gui::GuiContext& ctx);
  // Starts a transfer of `sources` to `destination` (refused while one runs).
  void start_transfer(k7_gui::GuiContext& ctx, std::vector<std::string> sources, std::filesystem::path destination,
                      bool move);

 private:
  void apply_outcome(k7_gui::GuiContext& ctx, TransferOutcome outcome);
  void reload_open_file(k7_gui::GuiContext& ctx);
};

// The panel header's buttons after the tabs, right to left: "Close panel"
// (its click returned) and, on the Files tab, "Refresh files".
bool files_panel_actions(k7_gui::Region& region, FilesPanel& files, bool files_tab);

// The message row: the message as a muted caption and "×" ("Dismiss"),
// whose click clears it.
void transfer_message_row(k7_gui::Region& region, std::optional<std::string>& message);

// The side panel's tab row: "Files" and "Search" (a click on "Search" asks
// for the query field's focus), then the panel's buttons. True when "Close
// panel" was clicked.
bool side_panel_tabs(k7_gui::Region& region, bool& search_tab, bool& focus_query, FilesPanel& files);

}  // namespace k7_files
