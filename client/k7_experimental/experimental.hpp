// Experimental flags: seven optional behaviours the user switches on the
// "Experimental" settings page, kept in their own file `experimental.json`
// beside the client state file.
//
//   auto flags = k7_experimental::load_experimental_flags(path);  // never fails
//   experimental_flag_key(flags, "wide") = true;
//   if (auto error = k7_experimental::save_experimental_flags(flags, path))
//     status_text = *error;   // "Experimental features not saved: ..."
//
// The file, as written: the seven keys in table order, pretty-printed, e.g.
//   {
//     "context_inspector": false,
//     ...
//     "reduce_motion": false
//   }
// followed by one line feed. As read: any JSON object; each key of the table
// whose value is a boolean sets its flag, everything else is ignored; any
// problem with the file (missing, unreadable, over 1 MiB, not UTF-8, not one
// JSON object) gives the defaults. Writing replaces the file atomically
// (platform/files.hpp), owner-only.
//
// Who reads which flag (each reads the App's flags when it runs):
//   context_inspector  settings page, per-frame layout, update application:
//                      InspectContext for the opened session while on
//   auto_approve       per-frame: answers the first pending permission
//                      request of the opened session
//   tabs               main window layout: the session tab keyboard command
//   bubbles            copied into the TimelineView every frame
//   hover_actions      copied into the TimelineView every frame
//   wide               reading column 952 pt when on, 696 pt when off
//   reduce_motion      TimelineView's reveal switch (inverted) and the GUI
//                      style's animation times
//
// Pure functions apart from the file access; any thread.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace k7_experimental {

// The seven flags, with their defaults.
struct ExperimentalFlags {
  bool tabs = true;
  bool bubbles = true;
  bool hover_actions = true;
  bool wide = false;
  bool reduce_motion = false;
  bool auto_approve = false;
  bool context_inspector = false;
  friend bool operator==(const ExperimentalFlags&, const ExperimentalFlags&) = default;
};

// One settings row: the key is both the flag's name and its JSON key.
struct ExperimentalFeature {
  std::string_view key;
  std::string_view label;
  std::string_view description;
};

// The settings rows, in the order of the page and of the file's keys.
inline constexpr std::array<ExperimentalFeature, 7> EXPERIMENTAL_FEATURES{{
    {"context_inspector", "Context inspector (advanced)",
     "Inspect actual prepared model requests. Sensitive content; memory only, no logs. Enable before sending a "
     "prompt."},
    {"auto_approve", "Always allow tools", "Approve every permission request automatically and remember it."},
    {"tabs", "Session tabs", "Open sessions as tabs in the header instead of the session title."},
    {"bubbles", "Message bubbles", "Show your prompts as trailing bubbles; off renders them flat."},
    {"hover_actions", "Hover-only message actions", "Reveal Copy and Tool details on hover; off keeps them visible."},
    {"wide", "Wide reading column", "Use a 952 pt transcript and composer instead of 696 pt."},
    {"reduce_motion", "Reduce motion", "Disable fades, animated transitions and paced reply text."},
}};

// Files larger than this read as the defaults.
inline constexpr std::size_t kExperimentalMaxBytes = std::size_t{1} << 20;

inline constexpr std::string_view kExperimentalSaveErrorPrefix = "Experimental features not saved: ";

// The flag of `key`, for reading or writing. Only the keys of
// EXPERIMENTAL_FEATURES are valid: any other key is a programming error, on
// which the program stops with "internal error: unknown experimental feature
// {key}" on stderr.
bool& experimental_flag_key(ExperimentalFlags& flags, std::string_view key);
bool experimental_flag_key(const ExperimentalFlags& flags, std::string_view key);

// The flags from `path` (see above). Never fails.
ExperimentalFlags load_experimental_flags(const std::filesystem::path& path);

// The same from a file's bytes.
ExperimentalFlags decode_experimental_flags(std::string_view bytes);

// The exact bytes save_experimental_flags writes.
std::string experimental_flags_text(const ExperimentalFlags& flags);

// Writes the whole file atomically (a temporary ".experimental-<pid>-<n>.tmp"
// beside it). Nothing on success; on failure "Experimental features not
// saved: " followed by the system's error text.
std::optional<std::string> save_experimental_flags(const ExperimentalFlags& flags, const std::filesystem::path& path);

}  // namespace k7_experimental
