// The client state file: what the desktop program remembers between runs on
// one machine (per project directory its drafts, tabs, selected tab and scroll
// positions; the last and the recent project directories; the team chat
// panel's layout; the appearance preferences), its strict reader and its
// atomic writer.
//
//   auto snapshot = k7_state::read_client_state_file(path);   // missing: empty
//   if (!snapshot) show(snapshot.error());   // "... Original file retained."
//   auto saved = k7_state::save_client_state_file(path, *snapshot);
//
// The file is one compact JSON document in UTF-8 followed by one line feed:
//   {"version":1,
//    "projects":{DIR:{"selected":ID|null,"drafts":{ID:TEXT,..},"tabs":[ID,..],
//                     "scroll":{ID:{"offset":N,"follow_bottom":B,"anchor":[MSG,N]},..}},..},
//    "last_directory":DIR|null,"recent_projects":[DIR,..],
//    "appearance":{"preset":NAME,"mode":NAME},
//    "team_chat":{"pinned":B,"floating_size":null|[W,H]}}
// Members in exactly this order, maps in ascending byte-wise key order, the
// "anchor" member left out when there is none; numbers are single-precision
// values widened to double and written as the shortest text that reads back
// (240.0, 812.5, 0.10000000149011612); texts as k7_json writes them.
//
// Reading is strict and never changes the file: every failure is one of the
// texts below, each ending in "Original file retained.". Writing refuses what
// the reader would refuse, then replaces the file atomically (a temporary
// file in the same folder, flushed, renamed over it, owner-only).
//
// Threads: the reader runs on the UI thread, the writer on the client-state
// writer thread (store.hpp); both are plain functions of their arguments
// apart from the process-wide counter of temporary names.
//
// Index:
//   records ............ SessionScroll, ProjectWorkspace, TeamChatLayout, ClientStateSnapshot
//   texts .............. k*Text
//   file ............... read_client_state_file, save_client_state_file
//   steps .............. decode_client_state, client_state_text, client_state_temp_path
//   member decoders .... decode_client_state_map/_list, collect_client_state_*, sort_*, insert_*
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/k7_json/json.hpp"
#include "client/k7_json/keyed.hpp"
#include "client/k7_state/preferences.hpp"
#include "platform/files.hpp"

namespace k7_state {

// ---------------------------------------------------------------------------
// Records

// The remembered scroll position of one session (its persisted fields; the
// session view keeps the same struct per session).
struct SessionScroll {
  // The message the view is anchored to and the offset into it in points;
  // the offset is always finite (it may be negative).
  std::optional<std::pair<std::string, float>> anchor;
  float offset = 0.0f;         // scroll offset in points, finite and >= 0
  bool follow_bottom = false;  // the view follows the newest message
  friend bool operator==(const SessionScroll&, const SessionScroll&) = default;
};

using DraftMap = k7_json::KeyedCollection<std::string, std::string>;     // session id -> draft text
using ScrollMap = k7_json::KeyedCollection<std::string, SessionScroll>;  // session id -> scroll

// The persisted state of one project.
struct ProjectWorkspace {
  std::optional<std::string> selected;  // id of the selected session tab
  DraftMap drafts;
  std::vector<std::string> tabs;  // open session tabs, in tab order
  ScrollMap scroll;
  friend bool operator==(const ProjectWorkspace&, const ProjectWorkspace&) = default;
};

using ProjectMap = k7_json::KeyedCollection<std::string, ProjectWorkspace>;  // directory -> workspace

// The team chat panel: pinned instead of floating, and the floating window's
// size (width, height in points; both finite and above 0 when present).
struct TeamChatLayout {
  bool pinned = false;
  std::optional<std::pair<float, float>> floating_size;
  friend bool operator==(const TeamChatLayout&, const TeamChatLayout&) = default;
};

// Everything the file holds; the result of a read and the payload of a save.
// Default-constructed it is the empty snapshot (what a missing file reads as).
struct ClientStateSnapshot {
  std::vector<std::string> recent_projects;  // most recent first, no duplicates
  std::optional<std::string> last_directory;
  TeamChatLayout team_chat;
  ProjectMap projects;
  Preferences preferences;
  friend bool operator==(const ClientStateSnapshot&, const ClientStateSnapshot&) = default;
};

// ---------------------------------------------------------------------------
// Texts (exact; the UI shows them as they are)

inline constexpr std::string_view kClientStateNotJsonText = "Client state is not valid JSON. Original file retained.";
inline constexpr std::string_view kClientStateVersionText = "Unsupported client state version. Original file retained.";
inline constexpr std::string_view kClientStateInvalidText = "Invalid client state data. Original file retained.";
inline constexpr std::string_view kClientStateReadPrefix = "Could not read client state: ";
inline constexpr std::string_view kClientStateTooLargeText = "Could not read client state: file larger than 256 MiB";
inline constexpr std::string_view kClientStateSaveTooLargeText =
    "Could not save client state: file larger than 256 MiB. Drafts remain in this window.";
inline constexpr std::string_view kClientStateAnchorText =
    "Could not save client state: Invalid scroll anchor offset. Drafts remain in this window.";
inline constexpr std::string_view kClientStateUtf8Text =
    "Could not save client state: text is not valid UTF-8. Drafts remain in this window.";

// Files larger than this are refused before they are read (the JSON reader's
// own limit).
inline constexpr std::size_t kClientStateMaxBytes = std::size_t{256} << 20;

// "Could not save client state: {reason}. Drafts remain in this window."
std::string client_state_save_error(std::string_view reason);

// ---------------------------------------------------------------------------
// The file

// Reads and decodes the whole file. A missing file, or a missing folder on
// its path, gives the empty snapshot. Failures: kClientStateTooLargeText;
// kClientStateReadPrefix + the system's error text (e.g. "Is a directory");
// then the texts of decode_client_state_text.
std::expected<ClientStateSnapshot, std::string> read_client_state_file(const std::filesystem::path& path);

// Writes the snapshot to `path`, atomically: the checks and the text of
// client_state_text, then a new temporary file beside it named by
// client_state_temp_path (created new, 0600), flushed, renamed over `path`.
// Nothing on disk changes unless the complete new file is flushed; after a
// failure the temporary file is deleted. Failures: the texts of
// client_state_text, else client_state_save_error(system error text).
// Never retries. `calls` is for tests that inject system failures.
std::expected<void, std::string> save_client_state_file(
    const std::filesystem::path& path, const ClientStateSnapshot& snapshot,
    const platform::FileCalls& calls = platform::FileCalls::system());

// ---------------------------------------------------------------------------
// The steps, for the tool, the fuzz target and the benchmarks

// Parses and decodes a whole file's bytes. Failures, the first that applies:
// kClientStateNotJsonText (not one JSON value with only white space around
// it, a byte-order mark, nesting deeper than 128), kClientStateVersionText
// (not an object, or "version" not the integer 1 written as an integer),
// kClientStateInvalidText (a member that breaks the rules). An "appearance"
// that does not decode gives the default preferences, not a failure.
std::expected<ClientStateSnapshot, std::string> decode_client_state_text(std::string_view bytes);

// Decodes a parsed document (the steps after parsing of the above).
std::expected<ClientStateSnapshot, std::string> decode_client_state(k7_json::JsonRef document);

// The exact bytes a save writes, final line feed included. Refuses what the
// reader would refuse, before anything is written:
//   - an anchor whose offset is not finite: kClientStateAnchorText;
//   - any text (key or value) that is not valid UTF-8: kClientStateUtf8Text;
//   - a file larger than kClientStateMaxBytes (which the reader refuses):
//     kClientStateSaveTooLargeText.
// Normalises instead of refusing:
//   - a floating size with a part that is not finite or not above 0 is
//     written as null;
//   - a scroll offset that is not finite or is negative is written as 0.0
//     (-0.0 is kept).
// Cost: linear in the output; about one pass over the texts to check them
// and one to copy them.
std::expected<std::string, std::string> client_state_text(const ClientStateSnapshot& snapshot);

// The next temporary path for `path`: its file name replaced by
// ".client-state-<pid>-<n>.tmp", n from one process-wide counter that starts
// at 0 and counts every call (atomically, so no two saves of a process share
// a name).
std::filesystem::path client_state_temp_path(const std::filesystem::path& path);

// One workspace object of the file (the "projects" member's values), by the
// same rules; failure: kClientStateInvalidText.
std::expected<ProjectWorkspace, std::string> decode_project_workspace(k7_json::JsonRef value);

// The workspace object as the file writes it, in one line (no line feed);
// same refusals as client_state_text.
std::expected<std::string, std::string> project_workspace_text(const ProjectWorkspace& workspace);

// ---------------------------------------------------------------------------
// Member decoders (each failure is kClientStateInvalidText)

// The strings of an array's elements, in order ("recent_projects").
std::expected<std::vector<std::string>, std::string> decode_client_state_map(k7_json::JsonRef::ElementRange elements);

// The members of "projects": every member decoded as a workspace, in member
// order (the first failure ends it); of repeated directories the later wins.
std::expected<ProjectMap, std::string> decode_client_state_list(k7_json::JsonRef::MemberRange members);

// The directories of the map, in ascending key order (the recent list of a
// file without "recent_projects").
std::vector<std::string> collect_client_state_values(const ProjectMap& projects);

// The members of a "scroll" object as (session id, scroll) pairs, in member
// order.
std::expected<std::vector<std::pair<std::string, SessionScroll>>, std::string> collect_client_state_items(
    k7_json::JsonRef::MemberRange members);

// The members of a "drafts" object as (session id, text) pairs, in member
// order.
std::expected<std::vector<std::pair<std::string, std::string>>, std::string> collect_client_state_rows(
    k7_json::JsonRef::MemberRange members);

// The pairs ordered by session id byte by byte; of equal ids the later pair
// counts (k7_json::build_keyed).
ScrollMap sort_client_state_items(std::vector<std::pair<std::string, SessionScroll>> items);
DraftMap sort_client_state_rows(std::vector<std::pair<std::string, std::string>> rows);

// One step of the same building: puts `workspace` under `directory`,
// replacing an entry received earlier.
void insert_client_state_item(ProjectMap& projects, std::string directory, ProjectWorkspace workspace);

}  // namespace k7_state
