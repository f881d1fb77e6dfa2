/*
 * Ties each key of the feature table to one bool member and builds reading, writing and lookup on
 * that mapping. Loading takes the file's bytes, parses them and lays the booleans found over the
 * defaults; saving renders the table in order and replaces the file. The table and flag_of must
 * hold the same keys, since a table key unknown to flag_of aborts the program when it is looked
 * up.
 */
#include "client/k7_experimental/experimental.hpp"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>
#include <unistd.h>

#include "client/k7_json/json.hpp"
#include "platform/files.hpp"

namespace k7_experimental {

namespace {

bool* flag_of(ExperimentalFlags& flags, std::string_view key) {
  if (key == "context_inspector") return &flags.context_inspector;
  if (key == "auto_approve") return &flags.auto_approve;
  if (key == "tabs") return &flags.tabs;
  if (key == "bubbles") return &flags.bubbles;
  if (key == "hover_actions") return &flags.hover_actions;
  if (key == "wide") return &flags.wide;
  if (key == "reduce_motion") return &flags.reduce_motion;
  return nullptr;
}

// The process id separates running programs and the counter separates calls within one, so two
// saves do not share a temporary file. It lies in the target's own directory because a rename is
// atomic only within one file system.
std::filesystem::path temp_path(const std::filesystem::path& path) {
  static std::atomic<std::uint64_t> counter{0};
  return path.parent_path() / fmt::format(".experimental-{}-{}.tmp", ::getpid(), counter.fetch_add(1));
}

}  // namespace

bool& experimental_flag_key(ExperimentalFlags& flags, std::string_view key) {
  bool* flag = flag_of(flags, key);
  if (!flag) {
    // Only the table's keys reach here; anything else is a bug in the caller.
    std::fputs(fmt::format("internal error: unknown experimental feature {}\n", key).c_str(), stderr);
    std::abort();
  }
  return *flag;
}

bool experimental_flag_key(const ExperimentalFlags& flags, std::string_view key) {
  // The lookup hands out a mutable reference, so it is given a local copy; just the value leaves
  // this function.
  ExperimentalFlags copy = flags;
  return experimental_flag_key(copy, key);
}

ExperimentalFlags decode_experimental_flags(std::string_view bytes) {
  ExperimentalFlags flags;
  const auto document = k7_json::parse_json(bytes);
  if (!document || !document->is_object()) return flags;
  for (const auto& feature : EXPERIMENTAL_FEATURES) {
    // The condition asks whether the member is a boolean, not whether it is true: {"tabs":false}
    // enters the branch and switches off a flag whose default is on.
    if (const auto value = document->get(feature.key).as_bool()) experimental_flag_key(flags, feature.key) = *value;
  }
  return flags;
}

ExperimentalFlags load_experimental_flags(const std::filesystem::path& path) {
  const auto bytes = platform::read_file(path, kExperimentalMaxBytes);
  if (!bytes) return ExperimentalFlags{};
  return decode_experimental_flags(*bytes);
}

std::string experimental_flags_text(const ExperimentalFlags& flags) {
  std::string out;
  out.reserve(128);
  out.append("{\n");
  bool first = true;
  for (const auto& feature : EXPERIMENTAL_FEATURES) {
    if (!first) out.append(",\n");
    first = false;
    out.append("  ");
    k7_json::write_json_string(out, feature.key);
    out.append(experimental_flag_key(flags, feature.key) ? ": true" : ": false");
  }
  out.append("\n}\n");
  return out;
}

std::optional<std::string> save_experimental_flags(const ExperimentalFlags& flags, const std::filesystem::path& path) {
  const auto done = platform::write_file_atomically(path, temp_path(path), experimental_flags_text(flags));
  if (!done) return fmt::format("{}{}", kExperimentalSaveErrorPrefix, done.error().message());
  return std::nullopt;
}

}  // namespace k7_experimental
