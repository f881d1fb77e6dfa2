// policy: which category a timeline part belongs to, how the display preset
// shows that category, under which group key a part is shown, whether a tool
// call failed, the nested calls of an execute call, and the directory and
// file-name texts shown for a path.
//
//   auto key = policy::part_group_key(part, preset);   // none: not shown
//   bool open = policy::default_display_policy(1, "edit") == policy::kSeparate;
//   std::string dir = policy::display_path(options, "/home/u/proj/src/a.txt");
//
// Categories, policies and group keys are fixed texts (the constants below);
// callers compare them as texts. Nothing here fails on any input. Pure
// functions; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/k7_json/json.hpp"
#include "timeline/policy/timeline_part.hpp"

namespace policy {

// Part categories.
inline constexpr std::string_view kThinking = "thinking";
inline constexpr std::string_view kCommentary = "commentary";
inline constexpr std::string_view kShell = "shell";
inline constexpr std::string_view kEdit = "edit";
inline constexpr std::string_view kSubagents = "subagents";
inline constexpr std::string_view kTools = "tools";

// Display policies.
inline constexpr std::string_view kSeparate = "separate";
inline constexpr std::string_view kGrouped = "grouped";
inline constexpr std::string_view kHidden = "hidden";

// Group keys. "part" stands alone; consecutive parts with one of the others
// are gathered into one entry.
inline constexpr std::string_view kKeyPart = "part";
inline constexpr std::string_view kKeyContext = "context";
inline constexpr std::string_view kKeyRead = "read";
inline constexpr std::string_view kKeyFile = "file";

// One nested call of an execute call (an entry of its metadata "toolCalls").
struct ToolCallRecord {
  std::string tool;
  std::string status;  // "error", "running" or "completed"
  // key=value for each scalar entry of "input", in its order.
  std::vector<std::string> arguments;
  // (key, text) for every entry of "input": strings as they are, other
  // values as two-space indented JSON.
  std::vector<std::pair<std::string, std::string>> input_fields;

  // Heap bytes held: the two texts, both lists and the texts inside them.
  std::size_t heap_size() const;
  friend bool operator==(const ToolCallRecord&, const ToolCallRecord&) = default;
};

std::string_view part_category(const TimelinePart& part);
// The category of a tool call by its exact name.
std::string_view tool_category(std::string_view tool);

// The default table: rows by preset 0-5 (any other preset reads row 1),
// columns by category. An unknown category reads as "tools".
std::string_view default_display_policy(DisplayPreset preset, std::string_view category);

// The key a part is shown under, or none when it is not shown. The caller
// answers "part" itself for preset 6.
std::optional<std::string_view> part_group_key(const TimelinePart& part, DisplayPreset preset);

// A failed call is never hidden by the display policy.
bool tool_call_failed(std::string_view tool, const ToolPartState& state);

// The input a presentation reads: while the call streams, its raw argument
// text parsed as one complete JSON object (strictly, nesting at most 128
// deep), else an empty object; once it runs, the input as it is. A streamed
// text that does not end in "}" once trailing white space is cut cannot be
// complete and is not parsed, so a growing input is not re-read on every
// build.
k7_json::JsonValue effective_input(const ToolPartState& state);

std::optional<ToolCallRecord> tool_call_record_from_value(k7_json::JsonRef value);

// key=value for a string (as it is), a boolean or a number (its JSON text),
// with every white-space run of the value made one space; none for null,
// arrays and objects.
std::optional<std::string> value_display_text(std::string_view key, k7_json::JsonRef value);

// "tool [a=1, b=x]", or the tool alone without arguments.
std::string nested_call_label(const ToolCallRecord& record);
// The label of the first failed record, else of the last; empty for none.
std::string focus_call_label(std::span<const ToolCallRecord> records);

// png, jpg, jpeg, gif, webp, avif, svg, bmp, ico in any ASCII case.
bool is_image_extension(std::string_view extension);

// The last component of a path ("/" and "\" both separate; trailing
// separators are cut first). Empty for an empty or all-separator path.
std::string file_name_of(std::string_view path);

// The directory shown before a file name: the path's directory with "/"
// separators and a trailing "/", shortened by the project root when it
// starts with it ("/home/u/proj" and "/home/u/proj/src/a.txt" give "/src/").
// A root written with "\" is compared in its "/" form, and a leading drive
// letter in any case, so Windows roots shorten Windows paths.
std::string display_path(const PresentationOptions& options, std::string_view path);

}  // namespace policy
