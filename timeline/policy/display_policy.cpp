// Display policy, group keys, failures, nested calls and path texts.
#include "timeline/policy/display_policy.hpp"

#include <array>

#include "timeline/policy/input_fields.hpp"
#include "timeline/policy/text_cleaning.hpp"

namespace policy {
namespace {

// Sorts timeline parts into categories and turns category, preset and tool state into the key a
// part is shown under. part_group_key is the centre: it asks tool_call_failed first, then takes a
// policy from kTable and last looks at the tool's name. Reads and failure checks go through
// effective_input and tool_call_record_from_value, which also supply the labels of nested calls.
// The path functions at the end are separate and work on text alone, accepting both separators. No
// state is shared beyond the constant tables, whose column order has to match this array.
constexpr std::array<std::string_view, 6> kCategories = {kThinking, kCommentary, kShell, kEdit, kSubagents, kTools};

// Rows by preset 0-5, columns in the order of kCategories.
constexpr std::string_view S = kSeparate, G = kGrouped, H = kHidden;
// The first index is the preset and the second the position in kCategories. Preset 3 with "edit"
// is row 3, column 3, which gives kGrouped. Reordering kCategories without reordering the columns
// would silently change policies.
constexpr std::array<std::array<std::string_view, 6>, 6> kTable = {{
    {S, S, S, S, S, S},
    {G, S, S, S, S, G},
    {G, S, G, G, S, G},
    {H, S, H, G, S, H},
    {H, S, H, H, H, H},
    {S, S, S, S, S, G},
}};

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

bool is_separator(char c) { return c == '/' || c == '\\'; }

std::string_view cut_trailing_separators(std::string_view path) {
  while (!path.empty() && is_separator(path.back())) path.remove_suffix(1);
  return path;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool has_drive(std::string_view s) { return s.size() >= 2 && is_ascii_letter(s[0]) && s[1] == ':'; }

// `text` begins with `prefix`, a leading drive letter compared without case.
bool starts_with_path(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  // With a drive on both sides only the letter ignores case; the rest is compared from index 1.
  // For prefix "C:/proj/" and text "c:/proj/src/" the letters match once lowered, then ":/proj/"
  // is compared with ":/proj/". A differing case further on does not match.
  if (has_drive(prefix) && has_drive(text)) {
    if (ascii_lower(text[0]) != ascii_lower(prefix[0])) return false;
    return text.substr(1, prefix.size() - 1) == prefix.substr(1);
  }
  return text.substr(0, prefix.size()) == prefix;
}

bool same_path(std::string_view a, std::string_view b) { return a.size() == b.size() && starts_with_path(a, b); }

k7_json::JsonValue empty_object() { return k7_json::JsonValue::object({}); }

// A read that the timeline does not gather with other reads: an image, or
// one that loaded more files.
bool read_stands_alone(const ToolPartState& state) {
  const k7_json::JsonValue input = effective_input(state);
  if (auto path = input.get("path").as_string()) {
    // The last dot is searched in the whole path, not just its last component. For
    // "img.png/readme" the text after it is "png/readme", which is_image_extension rejects by its
    // length.
    const std::size_t dot = path->rfind('.');
    if (dot != std::string_view::npos && is_image_extension(path->substr(dot + 1))) return true;
  }
  // "loaded" counts only once the read has completed, and one string entry is enough. A running
  // read that already lists files still gets the read key.
  if (state.status == "completed") {
    const k7_json::JsonRef loaded = state.metadata.get("loaded");
    for (k7_json::JsonRef e : loaded.elements())
      if (e.is_string()) return true;
  }
  return false;
}

}  // namespace

std::size_t ToolCallRecord::heap_size() const {
  // Capacities are summed rather than sizes, so reserved but unused room counts too.
  std::size_t n = tool.capacity() + status.capacity();
  n += arguments.capacity() * sizeof(std::string);
  for (const auto& a : arguments) n += a.capacity();
  n += input_fields.capacity() * sizeof(input_fields[0]);
  for (const auto& [k, v] : input_fields) n += k.capacity() + v.capacity();
  return n;
}

std::string_view part_category(const TimelinePart& part) {
  if (part.is<TimelinePart::Reasoning>()) return kThinking;
  const auto* tool = part.get<TimelinePart::Tool>();
  return tool ? tool_category(tool->name) : kCommentary;
}

std::string_view tool_category(std::string_view name) {
  if (name == "bash" || name == "shell" || name == "execute") return kShell;
  if (name == "edit" || name == "write" || name == "patch" || name == "apply_patch") return kEdit;
  if (name == "task" || name == "subagent") return kSubagents;
  return kTools;
}

std::string_view default_display_policy(DisplayPreset preset, std::string_view category) {
  // A preset above 5 has no row of its own; falling back to row 1 keeps the index inside the
  // table.
  const std::size_t row = preset <= 5 ? preset : 1;
  // Starting at the last column makes an unknown category read as "tools".
  std::size_t column = kCategories.size() - 1;
  for (std::size_t i = 0; i < kCategories.size(); ++i)
    if (kCategories[i] == category) column = i;
  return kTable[row][column];
}

std::optional<std::string_view> part_group_key(const TimelinePart& part, DisplayPreset preset) {
  if (const auto* text = part.get<TimelinePart::Text>()) {
    if (is_blank(text->text)) return std::nullopt;
    return kKeyPart;
  }
  if (const auto* reasoning = part.get<TimelinePart::Reasoning>()) {
    // Reasoning does not consult kTable. These presets repeat the H of rows 3 and 4 and the G of
    // rows 1 and 2 in the thinking column, so a change to that column has to be made here as well.
    if (is_blank(reasoning->text) || preset == 3 || preset == 4) return std::nullopt;
    if (preset == 1 || preset == 2) return kKeyContext;
    return kKeyPart;
  }
  const auto* tool = part.get<TimelinePart::Tool>();
  if (!tool) return kKeyPart;

  const std::string_view name = tool->name;
  const ToolPartState& state = tool->state;
  const bool failed = tool_call_failed(name, state);
  const std::string_view policy = default_display_policy(preset, part_category(part));
  if (!failed) {
    if (name == "todowrite") return std::nullopt;
    // A question is decided before the policy is looked at: without a key while it streams or
    // runs, then alone, even under a preset that groups or hides tools.
    if (name == "question") {
      if (state.status == "running" || state.status == "streaming") return std::nullopt;
      return kKeyPart;
    }
    if (policy == kHidden) return std::nullopt;
  }
  // This comes before the failure check below, so failure lifts hiding but not grouping. A failed
  // bash gives "context" at preset 2, where shell is grouped, and "part" at preset 3, where it is
  // hidden.
  if (policy == kGrouped) return kKeyContext;
  // A failed read has status "error" or is not failed: the status check of
  // a read only restates that.
  if (name == "read" && !failed && state.status != "error") return read_stands_alone(state) ? kKeyPart : kKeyRead;
  if (failed) return kKeyPart;
  // apply_patch is in the edit category but is left out here, so it stands alone where the other
  // three share the file key.
  if (name == "edit" || name == "write" || name == "patch") return kKeyFile;
  return kKeyPart;
}

bool tool_call_failed(std::string_view tool, const ToolPartState& state) {
  if (state.status == "error") return true;
  if (tool == "execute") {
    if (state.metadata.get("error").as_bool() == true) return true;
    // A nested entry that cannot be read as a record is ignored, so its "error" status does not
    // fail the outer call.
    for (k7_json::JsonRef entry : state.metadata.get("toolCalls").elements()) {
      auto record = tool_call_record_from_value(entry);
      if (record && record->status == "error") return true;
    }
    return false;
  }
  if (tool == "shell" && state.status == "completed") {
    if (state.metadata.get("timeout").as_bool() == true) return true;
    // Only a numeric exit is judged; the text "2" is no number and does not fail the call.
    // Negating the equality makes NaN count as failed, since NaN equals nothing.
    if (auto exit = state.metadata.get("exit").as_double()) return !(*exit == 0.0);  // NaN fails
    return false;
  }
  return false;
}

k7_json::JsonValue effective_input(const ToolPartState& state) {
  if (state.status != "streaming") return state.input;
  auto raw = state.input.as_string();
  if (!raw) return empty_object();
  std::string_view text = *raw;
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r'))
    text.remove_suffix(1);
  // Checking the last byte first spares a full parse on each build while the arguments are still
  // arriving.
  if (text.empty() || text.back() != '}') return empty_object();
  auto parsed = k7_json::parse_json(text);
  if (!parsed || !parsed->is_object()) return empty_object();
  return *std::move(parsed);
}

std::optional<ToolCallRecord> tool_call_record_from_value(k7_json::JsonRef value) {
  auto tool = value.get("tool").as_string();
  auto status = value.get("status").as_string();
  if (!tool || !status) return std::nullopt;
  if (*status != "error" && *status != "running" && *status != "completed") return std::nullopt;
  ToolCallRecord record{std::string(*tool), std::string(*status), {}, {}};
  // A missing "input" and a null one differ: without the key the record is returned with empty
  // lists, while null or any other non-object rejects the whole record.
  auto input = value.find("input");
  if (!input) return record;
  if (!input->is_object()) return std::nullopt;
  for (const auto& [key, v] : object_entries(*input))
    if (auto text = value_display_text(key, v)) record.arguments.push_back(std::move(*text));
  record.input_fields = collect_subcall_fields(*input);
  return record;
}

std::optional<std::string> value_display_text(std::string_view key, k7_json::JsonRef value) {
  std::string text;
  switch (value.kind()) {
    case k7_json::Kind::String: text = *value.as_string(); break;
    case k7_json::Kind::Bool:
    case k7_json::Kind::Number: k7_json::write_json(text, value); break;
    default: return std::nullopt;
  }
  std::string out(key);
  out.push_back('=');
  // Only the value is collapsed, not trimmed, so white space at its ends survives as one space.
  out += collapse_whitespace(text);
  return out;
}

std::string nested_call_label(const ToolCallRecord& record) {
  if (record.arguments.empty()) return record.tool;
  std::string out = record.tool;
  out += " [";
  for (std::size_t i = 0; i < record.arguments.size(); ++i) {
    if (i) out += ", ";
    out += record.arguments[i];
  }
  out += "]";
  return out;
}

std::string focus_call_label(std::span<const ToolCallRecord> records) {
  if (records.empty()) return {};
  // The first error wins over later ones; without an error the last record is used, whether
  // running or completed.
  for (const ToolCallRecord& r : records)
    if (r.status == "error") return nested_call_label(r);
  return nested_call_label(records.back());
}

bool is_image_extension(std::string_view extension) {
  // Every listed extension has three or four letters. Adding one of another length needs this
  // check changed too, or it would never match.
  if (extension.size() != 3 && extension.size() != 4) return false;
  std::string lower(extension);
  for (char& c : lower) c = ascii_lower(c);
  static constexpr std::string_view kImages[] = {"png", "jpg", "jpeg", "gif", "webp", "avif", "svg", "bmp", "ico"};
  for (std::string_view image : kImages)
    if (lower == image) return true;
  return false;
}

std::string file_name_of(std::string_view path) {
  path = cut_trailing_separators(path);
  const std::size_t sep = path.find_last_of("/\\");
  return std::string(sep == std::string_view::npos ? path : path.substr(sep + 1));
}

std::string display_path(const PresentationOptions& options, std::string_view path) {
  if (path.empty()) return {};
  // Cutting first makes "src/dir/" behave like "src/dir", so its directory is "src/" and not
  // "src/dir/".
  const std::string_view rest = cut_trailing_separators(path);
  const std::size_t sep = rest.find_last_of("/\\");
  std::string directory;
  if (sep == std::string_view::npos) {
    directory = "/";
  } else {
    directory.assign(rest.substr(0, sep));
    for (char& c : directory)
      if (c == '\\') c = '/';
    directory.push_back('/');
  }
  if (!options.root || options.root->empty() || *options.root == "/" || *options.root == "\\") return directory;

  // Directory texts use "/" only, so a root written with "\" is compared in
  // that form too.
  std::string root = *options.root;
  for (char& c : root)
    if (c == '\\') c = '/';
  if (same_path(directory, root)) return {};
  // The length is taken before the slash is added. Root "/home/u/proj" gives 12, so
  // "/home/u/proj/src/" becomes "/src/"; with its own trailing slash the root gives 13 and the
  // result is "src/".
  const std::size_t n = root.size();
  // Ending the root in a slash stops "/home/u/proj" from matching "/home/u/project/".
  if (root.back() != '/') root.push_back('/');
  if (starts_with_path(directory, root)) return directory.substr(n);
  return directory;
}

}  // namespace policy
