/*
 * Keeps a flattened project tree in step with the disk and carries out file transfers into it.
 * Folder listings are cached by path; update_rows revalidates the root and the expanded folders,
 * then walks the cache depth first to rebuild the rows. A transfer runs on a detached thread that
 * owns its request and reports back through a channel, so the panel's state is changed only by the
 * caller of poll_transfer. Finishing a transfer drops the cached listings, which makes the next
 * update_rows read the folders again.
 */
#include "desktop/k7_files/files.hpp"
#include "client/k7_json/unicode.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <thread>

#include "desktop/k7_file_icons/file_icons.hpp"
#include "client/k7_json/json.hpp"
#include "gui/k7_gui/input.hpp"
#include "platform/log.hpp"

namespace k7_files {

namespace {

// A listing is checked only once it is older than this; at exactly 3 s it still counts as fresh.
constexpr std::chrono::seconds kRevalidateAfter{3};

bool excluded(std::string_view name) {
  return std::find(std::begin(kExcludedNames), std::end(kExcludedNames), name) != std::end(kExcludedNames);
}

// Links are followed, so a root that is itself a link gives the time of the folder it leads to.
std::optional<std::int64_t> folder_modified(const std::filesystem::path& folder) {
  auto info = platform::file_info(folder, /*follow_links=*/true);
  if (!info) return std::nullopt;
  return info->modified_ns;
}

}  // namespace

// The path keeps the name's raw bytes so that it still reaches the file on disk; only the
// displayed name is made valid UTF-8.
std::optional<TreeEntry> tree_entry_from(const std::filesystem::path& folder, const platform::DirEntry& e) {
  if (excluded(e.name)) return std::nullopt;
  // The path by plain concatenation: path::operator/ costs more per entry.
  std::string path;
  path.reserve(folder.native().size() + 1 + e.name.size());
  path += folder.native();
  // A folder that already ends in a slash gets no second one: "/" and "etc" give "/etc".
  if (!path.empty() && path.back() != '/') path += '/';
  path += e.name;
  std::string name = k7_json::is_valid_utf8(e.name) ? e.name : k7_gui::sanitize_utf8(e.name);
  return TreeEntry{std::filesystem::path(std::move(path)), std::move(name), e.is_dir, false};
}

Entries list_folder(const std::filesystem::path& folder, const platform::FileCalls& calls) {
  auto listed = platform::list_directory(folder, calls);
  if (!listed) {
    TreeEntry error;
    // The explicit length 6 keeps the leading NUL, which would otherwise end the string at once.
    // No file name on disk can hold a NUL, so this path cannot match a real entry.
    error.path = folder / std::string("\0error", 6);
    error.name = "Cannot list folder: " + listed.error().message();
    error.is_error = true;
    return std::make_shared<const std::vector<TreeEntry>>(std::vector<TreeEntry>{std::move(error)});
  }
  std::vector<TreeEntry> entries;
  entries.reserve(listed->size());
  for (const platform::DirEntry& e : *listed)
    if (auto t = tree_entry_from(folder, e)) entries.push_back(std::move(*t));
  // Keys computed once; indexes sorted (stable: equal keys keep the listing's order).
  std::vector<std::string> keys;
  keys.reserve(entries.size());
  for (const TreeEntry& e : entries) keys.push_back(k7_json::lowercase(e.name));
  std::vector<std::uint32_t> order(entries.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  // Folders "z" and files "B", "a" come out as z, a, B. Sorting small indexes avoids moving whole
  // entries about, and refresh_stale_listings relies on the folders being in front.
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    if (entries[a].is_dir != entries[b].is_dir) return entries[a].is_dir;
    return keys[a] < keys[b];
  });
  std::vector<TreeEntry> out;
  out.reserve(entries.size());
  // Each index occurs once in the order, so no entry is moved from twice.
  for (std::uint32_t i : order) out.push_back(std::move(entries[i]));
  return std::make_shared<const std::vector<TreeEntry>>(std::move(out));
}

// ---------------------------------------------------------------------------
// Transfers

std::expected<std::filesystem::path, std::string> transfer_file(const std::filesystem::path& root,
                                                                const std::filesystem::path& destination,
                                                                const std::filesystem::path& source, bool move,
                                                                const TransferSeams& seams) {
  // The call table must not be null; it is dereferenced before any other check.
  const platform::FileCalls& calls = *seams.calls;
  const auto text = [](const std::error_code& e) { return e.message(); };
  auto canonical_root = platform::canonical_path(root);
  if (!canonical_root) return std::unexpected(text(canonical_root.error()));
  auto canonical_dest = platform::canonical_path(destination);
  if (!canonical_dest) return std::unexpected(text(canonical_dest.error()));
  // The device and inode read here are compared later with those of the opened folder.
  auto dest_info = platform::file_info(*canonical_dest, /*follow_links=*/true);
  if (!platform::path_is_under(*canonical_dest, *canonical_root) || !dest_info ||
      dest_info->kind != platform::FileKind::Directory)
    return std::unexpected(std::string("Destination is outside the project"));
  // The link itself is examined, not its target, so a symbolic link is refused as not regular.
  auto source_info = platform::file_info(source, /*follow_links=*/false);
  if (!source_info) return std::unexpected(text(source_info.error()));
  if (source_info->kind != platform::FileKind::Regular)
    return std::unexpected(std::string("Only regular files can be transferred"));
  const std::filesystem::path name = source.filename();
  if (name.empty() || name == "." || name == "..") return std::unexpected(std::string("Missing file name"));
  const std::filesystem::path target = *canonical_dest / name;
  auto canonical_source = platform::canonical_path(source);
  if (!canonical_source) return std::unexpected(text(canonical_source.error()));
  // A copy may come from anywhere, but a move deletes its source and so is held to files under the
  // root.
  if (move && !platform::path_is_under(*canonical_source, *canonical_root))
    return std::unexpected(std::string("Cannot move a file outside the project"));
  // A file dropped on its own folder succeeds with nothing done. Without this, the exclusive
  // create below would report that the name already exists.
  if (*canonical_source == target) return target;

  if (seams.after_destination_check) seams.after_destination_check();
  // The folder that passed the check, held open: a swap of its path for a
  // link after the check shows here as another device or inode.
  auto folder = platform::Folder::open(*canonical_dest, calls);
  if (!folder) return std::unexpected(text(folder.error()));
  auto held = folder->info();
  if (!held || held->device != dest_info->device || held->inode != dest_info->inode)
    return std::unexpected(std::string("Destination is outside the project"));
  // The source by itself: no link followed, no wait on a FIFO; a regular
  // file by its open handle.
  auto in = platform::OpenFile::open_for_reading(source, calls);
  if (!in) {
    if (in.error() == std::errc::too_many_symbolic_link_levels)
      return std::unexpected(std::string("Only regular files can be transferred"));
    return std::unexpected(text(in.error()));
  }
  auto in_info = in->info();
  if (!in_info) return std::unexpected(text(in_info.error()));
  // The kind is asked again of the open handle, since the path may have come to name something
  // else since the first check.
  if (in_info->kind != platform::FileKind::Regular)
    return std::unexpected(std::string("Only regular files can be transferred"));
  // The new file is readable by its owner alone while it is being filled; the source's mode is set
  // after the copy. Creating through the held folder does not depend on the destination's path any
  // more.
  auto out = folder->create_exclusive(name.native(), 0600);
  if (!out) {
    if (out.error() == std::errc::file_exists)
      return std::unexpected(std::string("A file with this name already exists; nothing was overwritten"));
    return std::unexpected(text(out.error()));
  }
  // Used while the target is still open: it closes the file, deletes the partial target through
  // the held folder and passes on the first error.
  auto fail = [&](const std::error_code& e) {
    (void)out->close();
    folder->remove(name.native());
    return std::unexpected(text(e));
  };
  if (auto r = out->copy_from(*in); !r) return fail(r.error());
  if (auto r = out->set_mode(in_info->mode); !r) return fail(r.error());
  if (auto r = out->flush(); !r) return fail(r.error());
  // Closing can report a write error late, so its result counts too. This branch removes the
  // target itself because fail would close the file a second time.
  if (auto r = out->close(); !r) {
    folder->remove(name.native());
    return std::unexpected(text(r.error()));
  }
  (void)in->close();
  // The source is deleted last, after the copy has been flushed and closed, so an earlier failure
  // leaves it in place.
  if (move) {
    if (auto r = platform::delete_file(source, calls); !r) return std::unexpected(text(r.error()));
  }
  return target;
}

// One source's failure does not stop the others. The outcome is sent before the repaint is
// requested, so that the frame it causes can already find it in the channel.
void transfer_job(TransferRequest request) {
  TransferOutcome outcome;
  for (const std::filesystem::path& source : request.sources) {
    auto r = transfer_file(request.root, request.destination, source, request.move, request.seams);
    if (!r) {
      outcome.errors.push_back(fmt::format("{}: {}", source.string(), r.error()));
    } else if (request.move) {
      outcome.moved.emplace_back(source, std::move(*r));
    }
  }
  (void)request.result.send(std::move(outcome));
  if (request.repaint) request.repaint->request_now("files: transfer done");
}

// ---------------------------------------------------------------------------
// The panel's state

void FilesPanel::set_project_root(std::string_view directory) {
  // Only the text is compared, which keeps a call in every frame cheap and leaves the state alone
  // while the project stays the same.
  if (root.native() == directory) return;
  root = std::filesystem::path(std::string(directory));
  viewer.reset();
  // Dropping the receiver means that the outcome of a transfer still running for the old root is
  // not applied to the new one.
  transfer.reset();
  rows.clear();
  transfer_message.reset();
  expanded.clear();
  listings.clear();
  rows_dirty = true;
}

std::optional<std::filesystem::path> FilesPanel::open_path() const {
  if (!viewer) return std::nullopt;
  return viewer->path;
}

void FilesPanel::open_file(k7_gui::GuiContext& ctx, const std::filesystem::path& path,
                           std::optional<std::uint64_t> line) {
  ++opens;
  // The root compared as given and canonically (a path resolved by
  // project_file_path has no links left in it).
  std::filesystem::path base = root;
  // When the file is not under the root as written, the root's canonical form is tried, as the
  // root may be reached through a link.
  if (!root.empty() && !platform::path_is_under(path.parent_path(), root))
    if (auto canonical = platform::canonical_path(root)) base = *canonical;
  if (!root.empty() && platform::path_is_under(path.parent_path(), base)) {
    // Keys are rebuilt from the root as given, not from the canonical base, to match the paths
    // that the listings hold. With root "/p", the file "/p/src/a/x.rs" expands "/p/src" and then
    // "/p/src/a".
    std::filesystem::path reached = root;
    const std::filesystem::path rel = path.parent_path().lexically_relative(base);
    for (const auto& part : rel) {
      // A file directly in the root has the relative parent ".", which expands nothing.
      if (part.empty() || part == ".") continue;
      reached /= part;
      if (expanded.insert(reached.string()).second) rows_dirty = true;
    }
  }
  // The same file is not loaded again; the existing viewer only takes the new target line, or
  // loses its old one when none is given.
  if (viewer && viewer->path == path) {
    viewer->pending_line = line;
    viewer->target_line = line;
    if (line) viewer->show_source = true;
    ctx.repaint()->request_now("files: open file");
    return;
  }
  viewer = k7_file_view::open_file_view(ctx, path, line);
}

void FilesPanel::reload_open_file(k7_gui::GuiContext& ctx) {
  if (viewer) viewer->reload(ctx);
}

void FilesPanel::refresh(k7_gui::GuiContext& ctx) {
  listings.clear();
  rows_dirty = true;
  reload_open_file(ctx);
  ctx.repaint()->request_now("files: refresh");
}

// Appends a folder's entries in order, with each expanded folder's contents right after its own
// row. Folders are listed only when reached for the first time, so closed ones cost no disk
// access.
void FilesPanel::collect_rows(const std::filesystem::path& folder, std::uint32_t depth, std::vector<TreeRow>& out) {
  auto it = listings.find(folder.native());
  if (it == listings.end()) {
    FolderListing l{clock->now(), list_folder(folder, *seams.calls), folder_modified(folder)};
    it = listings.emplace(folder.native(), std::move(l)).first;
  }
  // Every row shares ownership of its entry list, so rows stay valid after listings is cleared or
  // an entry in it is replaced.
  const Entries entries = it->second.entries;
  for (std::uint32_t i = 0; i < entries->size(); ++i) {
    out.push_back({entries, depth, i});
    const TreeEntry& e = (*entries)[i];
    if (e.is_dir && expanded.contains(e.path.native())) collect_rows(e.path, depth + 1, out);
  }
}

// Returns true when the rows must be rebuilt, which includes a folder with no cached listing;
// collect_rows then does the listing.
bool FilesPanel::refresh_stale_listings(const std::filesystem::path& folder) {
  if (listings.empty()) return true;
  auto it = listings.find(folder.native());
  if (it == listings.end()) return true;
  bool changed = false;
  const Instant now = clock->now();
  if (now - it->second.refreshed_at > kRevalidateAfter) {
    const std::optional<std::int64_t> modified = folder_modified(folder);
    // An unchanged time only restarts the 3 s wait. If either time is missing, nothing proves the
    // listing current and the folder is read again.
    if (modified && it->second.modified && *modified == *it->second.modified) {
      it->second.refreshed_at = now;
    } else {
      if (!modified) platform::warn("k7_files", fmt::format("cannot read the time of {}", folder.string()));
      it->second = FolderListing{now, list_folder(folder, *seams.calls), modified};
      changed = true;
    }
  }
  // Folders sort first: the loop ends at the first file.
  const Entries entries = it->second.entries;
  for (const TreeEntry& e : *entries) {
    if (!e.is_dir) break;
    // The recursive call stands first in the condition; after "changed ||" it would be skipped
    // once a change was found, leaving later folders unchecked.
    if (expanded.contains(e.path.native())) changed = refresh_stale_listings(e.path) || changed;
  }
  return changed;
}

void FilesPanel::update_rows() {
  // Dirty rows skip the age check and are rebuilt from the cache, so expanding one folder does not
  // list the others again.
  bool rebuild = rows_dirty;
  if (!rebuild) rebuild = refresh_stale_listings(root);
  if (!rebuild) return;
  rows.clear();
  collect_rows(root, 0, rows);
  rows_dirty = false;
}

bool FilesPanel::poll_transfer(k7_gui::GuiContext& ctx) {
  if (!transfer) return false;
  auto got = transfer->try_recv();
  // Empty means that the thread is still at work. Any other error means that no outcome will come,
  // and is shown as an interruption.
  if (!got && got.error() == platform::RecvError::Empty) return true;
  transfer.reset();
  TransferOutcome outcome;
  if (got) outcome = std::move(*got);
  else outcome.errors.push_back("File transfer interrupted");
  apply_outcome(ctx, std::move(outcome));
  return false;
}

void FilesPanel::apply_outcome(k7_gui::GuiContext& ctx, TransferOutcome outcome) {
  // If the open file was moved, the viewer follows it to its new path.
  for (const auto& [from, to] : outcome.moved)
    if (viewer && viewer->path == from) open_file(ctx, to, std::nullopt);
  if (outcome.errors.empty()) {
    transfer_message.reset();
  } else {
    std::string joined;
    for (std::size_t i = 0; i < outcome.errors.size(); ++i) {
      if (i) joined += "; ";
      joined += outcome.errors[i];
    }
    transfer_message = std::move(joined);
  }
  // Listings are dropped even when there were errors, as other sources of the same transfer may
  // have succeeded.
  listings.clear();
  rows_dirty = true;
  reload_open_file(ctx);
}

void FilesPanel::start_transfer(k7_gui::GuiContext& ctx, std::vector<std::string> sources,
                                std::filesystem::path destination, bool move) {
  if (sources.empty()) return;
  if (transfer) {
    transfer_message = "Wait for the current file transfer to finish";
    return;
  }
  auto [tx, rx] = platform::make_channel<TransferOutcome>();
  transfer_message.reset();
  TransferRequest request;
  request.result = std::move(tx);
  for (std::string& s : sources) request.sources.emplace_back(std::move(s));
  request.root = root;
  request.destination = std::move(destination);
  request.repaint = ctx.repaint();
  request.move = move;
  request.seams = seams;
  try {
    std::thread(transfer_job, std::move(request)).detach();
  } catch (const std::system_error& e) {
    transfer_message = fmt::format("Could not start the file transfer: {}", e.code().message());
    return;
  }
  // Stored only once the thread has started; after a failed start the panel does not count as busy
  // and accepts another transfer.
  transfer = std::move(rx);
}

}  // namespace k7_files
