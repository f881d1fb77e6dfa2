/*
 * Turns a JSON array of entries into presentations and prints them as JSON lines, hands them to a
 * drawing callback, or does both. run_present_cli parses the flags first, because the root,
 * preset, context flag and colours all feed the building of entries. read_present_entries then
 * parses the text and builds each entry; the readers below it throw ShapeError, which it turns
 * into an error string. Output starts only after the whole array has been read, so a bad last
 * entry means that no JSON line is printed.
 */
#include "timeline/bin/present_cli.hpp"

#include <charconv>
#include <ostream>

#include <fmt/format.h>

#include "client/k7_json/json.hpp"
#include "platform/files.hpp"
#include "timeline/policy/display_policy.hpp"

namespace k7_present_cli {

namespace {

using k7_json::JsonRef;
using k7_json::JsonValue;
using presentation::ToolPresentation;

// Goes to the output stream for -h and to the error stream after a usage error. The 696 repeats
// the default of PresentArgs::width, so the two have to change together.
constexpr const char* kUsage =
    "Usage: k7-present CALLS.json [--root DIR] [--preset P] [--context] [--json]\n"
    "           [--png OUT.png [--width W] [--open] [--view-code]] [--nodes OUT.json] [--click X,Y]...\n"
    "       k7-present -h | --help\n"
    "CALLS.json: an array of entries, each one of\n"
    "  {\"tool\", \"call_id\", \"state\": {\"status\", \"content\", \"output\", \"error\", \"input\", \"metadata\"}}\n"
    "  {\"reasoning\", \"index\", \"time\": {\"start\", \"end\"}}\n"
    "  {\"group\": [tool entries]}\n"
    "  --root DIR     the project root paths are shown relative to\n"
    "  --preset P     display preset 0-255 (6: no display policy; the default)\n"
    "  --context      build every call as a member of a context group\n"
    "  --json         one JSON line per entry (also the output when nothing is drawn)\n"
    "  --png OUT.png  draw the entries top to bottom, W points wide (696 by default)\n"
    "  --open         open every disclosure and card first; --view-code: every execute window\n"
    "  --nodes OUT    write the frame's accessibility nodes; --click X,Y: click there, print requests\n"
    "Exit codes: 0 done; 1 an unreadable file or JSON of another shape; 2 usage error.\n";

// Succeeds only when the number takes up the whole text: "12px" stops at "p", short of end, and
// fails. from_chars also reads "inf" and "nan", so a caller that needs a range must test for it.
bool parse_float(std::string_view text, float& value) {
  const char* end = text.data() + text.size();
  auto r = std::from_chars(text.data(), end, value);
  return r.ec == std::errc() && r.ptr == end;
}

// --- reading entries ----------------------------------------------------------

struct ShapeError {
  // Thrown by the entry readers and caught in read_present_entries, which puts "Error: " in front,
  // so text must not carry that prefix itself.
  std::string text;
};

// Builds the place named in error messages. Positions count from 0, so the first element of the
// array is "entry 0".
std::string where(std::size_t index, std::string_view inner = {}) {
  return inner.empty() ? fmt::format("entry {}", index) : fmt::format("entry {} {}", index, inner);
}

// Fills status, content, output and error. The input and metadata are left to read_tool, because
// taking them over needs the root value, which is not passed here. The string in at is the prefix
// that tells the user which entry or member failed.
policy::ToolPartState read_state(JsonRef state, const std::string& at) {
  if (!state.is_object()) throw ShapeError{at + ": \"state\" must be an object"};
  policy::ToolPartState s;
  auto status = state.get("status").as_string();
  if (!status) throw ShapeError{at + ": \"state\".\"status\" must be a string"};
  s.status = *status;
  const JsonRef content = state.get("content");
  // Null content is accepted and leaves the list empty; any other value that is not an array is an
  // error.
  if (!content.is_null()) {
    if (!content.is_array()) throw ShapeError{at + ": \"state\".\"content\" must be an array of strings or nulls"};
    for (JsonRef item : content.elements()) {
      // A null item is stored as an empty optional instead of being dropped, so each item keeps
      // its position: ["a", null, "b"] gives three elements.
      if (auto text = item.as_string())
        s.content.emplace_back(std::string(*text));
      else if (item.is_null())
        s.content.emplace_back(std::nullopt);
      else
        throw ShapeError{at + ": \"state\".\"content\" must be an array of strings or nulls"};
    }
  }
  // Both fields follow one rule, so the loop pairs each key with the member it fills. Null leaves
  // the member as it was constructed, and the key is reused in the error message.
  for (auto [key, field] : {std::pair{"output", &s.output}, std::pair{"error", &s.error}}) {
    const JsonRef v = state.get(key);
    if (auto text = v.as_string())
      *field = std::string(*text);
    else if (!v.is_null())
      throw ShapeError{at + fmt::format(": \"state\".\"{}\" must be a string or null", key)};
  }
  return s;
}

// Takes the root value besides the entry because input and metadata are obtained through
// root.share, while the strings are copied out. The status and shape checks happen in read_state.
policy::TimelinePart read_tool(const JsonValue& root, JsonRef entry, const std::string& at) {
  auto tool = entry.get("tool").as_string();
  auto call_id = entry.get("call_id").as_string();
  if (!tool) throw ShapeError{at + ": \"tool\" must be a string"};
  if (!call_id) throw ShapeError{at + ": \"call_id\" must be a string"};
  const JsonRef state_value = entry.get("state");
  // Has to come before the lookups of input and metadata, since this call is what checks that the
  // state is an object.
  policy::ToolPartState state = read_state(state_value, at);
  state.input = root.share(state_value.get("input"));
  auto metadata = state_value.find("metadata");
  // Missing and null metadata both become an empty object, so later code gets a value in either
  // case. Other values are passed on as they are.
  state.metadata = metadata && !metadata->is_null() ? root.share(*metadata) : JsonValue::object({});
  return policy::TimelinePart::Tool{std::string(*call_id), std::string(*tool), std::move(state)};
}

// Gives an empty optional for a value that is not an unsigned integer; read_entry decides whether
// that is an error or just an open end.
std::optional<std::uint64_t> read_time(JsonRef value) { return value.as_unsigned(); }

// The keys are tested in the order group, reasoning, tool, and the first one present decides the
// shape: an entry with both "group" and "tool" is read as a group. The parts are kept beside the
// presentation because entry_json_line derives the category and group key from them.
PresentEntry read_entry(const JsonValue& root, JsonRef entry, std::size_t index, const PresentArgs& args) {
  const std::string at = where(index);
  if (!entry.is_object()) throw ShapeError{at + ": must be an object"};
  policy::PresentationOptions options;
  options.root = args.root;
  options.context_group = args.context;
  // The fallback applies to these options only. args.preset itself stays empty without the flag,
  // which is how entry_json_line knows to leave out the policy fields.
  options.display_preset = args.preset.value_or(policy::kNoDisplayPolicy);
  const markdown::MarkdownColors& colors = args.colors;
  PresentEntry out;

  if (entry.contains("group")) {
    const JsonRef group = entry.get("group");
    // Refusing an empty group means that a returned entry holds at least one part, whichever of
    // the three shapes it has.
    if (!group.is_array() || group.size() == 0) throw ShapeError{at + ": \"group\" must be a non-empty array"};
    std::size_t i = 0;
    for (JsonRef member : group.elements()) {
      // Nests the place in the message: the first member of the third entry is reported as "entry
      // 2 member 0".
      const std::string member_at = fmt::format("{} member {}", at, i++);
      if (!member.is_object()) throw ShapeError{member_at + ": must be an object"};
      out.parts.push_back(read_tool(root, member, member_at));
    }
    // The pointers refer to elements of out.parts, so they are collected only after the last
    // push_back; growing the vector later could move the parts and leave them dangling.
    std::vector<const policy::TimelinePart::Tool*> calls;
    for (const auto& part : out.parts) calls.push_back(part.get<policy::TimelinePart::Tool>());
    // The display options reach a group through this call alone; the single-part branches below
    // also run apply_display_policy on their result.
    out.presentation = presentation::present_tool_group(calls, options, colors);
    return out;
  }
  if (entry.contains("reasoning")) {
    auto text = entry.get("reasoning").as_string();
    if (!text) throw ShapeError{at + ": \"reasoning\" must be a string"};
    // The index is required, as present_reasoning takes it along with the text.
    auto part_index = entry.get("index").as_unsigned();
    if (!part_index) throw ShapeError{at + ": \"index\" must be a non-negative integer"};
    std::optional<policy::ReasoningTime> timing;
    const JsonRef time = entry.get("time");
    if (!time.is_null()) {
      // The lookups run before the object check, and the condition below judges them together. A
      // start is required, while the end may be absent or null: {"start": 5, "end": null} gives a
      // start of 5 with no end, and {"start": 5, "end": "x"} is an error.
      auto start = read_time(time.get("start"));
      const JsonRef end = time.get("end");
      auto end_value = read_time(end);
      if (!time.is_object() || !start || (!end.is_null() && !end_value))
        throw ShapeError{at + ": \"time\" must hold a non-negative integer \"start\" and an optional \"end\""};
      timing = policy::ReasoningTime{*start, end_value};
    }
    out.parts.push_back(policy::TimelinePart::Reasoning{timing, std::string(*text)});
    out.presentation = presentation::present_reasoning(*part_index, *text, timing, nullptr, colors);
    // Needs the part as well as the presentation, so the part has to be in out.parts by now.
    presentation::apply_display_policy(out.presentation, out.parts.front(), options);
    return out;
  }
  if (!entry.contains("tool")) throw ShapeError{at + ": must hold \"tool\", \"reasoning\" or \"group\""};
  out.parts.push_back(read_tool(root, entry, at));
  // A reference into out.parts, which stays valid because nothing is added to the vector after it.
  // The pointer behind it is not null, since read_tool returns a Tool.
  const auto& tool = *out.parts.front().get<policy::TimelinePart::Tool>();
  out.presentation = presentation::present_tool_call(tool.call_id, tool.name, tool.state, options, colors);
  presentation::apply_display_policy(out.presentation, out.parts.front(), options);
  return out;
}

// --- writing lines --------------------------------------------------------------

void key(std::string& out, std::string_view name) {
  // The last character decides the comma: right after "{" there is none, otherwise one is added.
  // So "{" becomes {"a": and, once a value is written, {"a":1,"b": follows. The string must not be
  // empty, as back() needs a character to look at.
  if (out.back() != '{') out.push_back(',');
  k7_json::write_json_string(out, name);
  out.push_back(':');
}

void text_field(std::string& out, std::string_view name, std::string_view value) {
  key(out, name);
  k7_json::write_json_string(out, value);
}

void bool_field(std::string& out, std::string_view name, bool value) {
  key(out, name);
  out += value ? "true" : "false";
}

// Writes the value only; inside an object the caller writes the name with key first.
void texts(std::string& out, const std::vector<std::string>& list) {
  out.push_back('[');
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out.push_back(',');
    k7_json::write_json_string(out, list[i]);
  }
  out.push_back(']');
}

// Each pair becomes a two-element array instead of an object member, so order and repeated names
// survive: [["q","a"],["q","b"]].
void pairs(std::string& out, const std::vector<std::pair<std::string, std::string>>& list) {
  out.push_back('[');
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out.push_back(',');
    out.push_back('[');
    k7_json::write_json_string(out, list[i].first);
    out.push_back(',');
    k7_json::write_json_string(out, list[i].second);
    out.push_back(']');
  }
  out.push_back(']');
}

// An absent count is written as null, which keeps it apart from a real 0.
void count(std::string& out, const std::optional<double>& n) {
  if (n)
    k7_json::write_json(out, JsonValue::of_double(*n));
  else
    out += "null";
}

}  // namespace

// An empty result covers both help and usage errors, and exit_code tells them apart: 0 or 2. It is
// not written on success. Arguments are handled left to right and the first stop wins, so -h after
// an unknown option still ends in 2.
std::optional<PresentArgs> parse_present_args(const std::vector<std::string>& args, std::ostream& out,
                                              std::ostream& err, int& exit_code) {
  PresentArgs a;
  auto usage_error = [&](const std::string& message) -> std::optional<PresentArgs> {
    err << "k7-present: " << message << "\n" << kUsage;
    exit_code = 2;
    return std::nullopt;
  };
  bool have_path = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Takes the next argument whatever it looks like and moves i past it, so the loop does not
    // read it again as an option: "--root --json" sets the root to "--json". It returns false when
    // no argument is left.
    auto value = [&](std::string& into) {
      if (i + 1 >= args.size()) return false;
      into = args[++i];
      return true;
    };
    std::string v;
    if (arg == "-h" || arg == "--help") {
      out << kUsage;
      exit_code = 0;
      return std::nullopt;
    } else if (arg == "--json") {
      a.json = true;
    } else if (arg == "--context") {
      a.context = true;
    } else if (arg == "--open") {
      a.open = true;
    } else if (arg == "--view-code") {
      a.view_code = true;
    } else if (arg == "--root") {
      if (!value(v)) return usage_error("--root needs a folder");
      a.root = v;
    } else if (arg == "--preset") {
      unsigned preset = 0;
      if (!value(v)) return usage_error("--preset needs a number from 0 to 255");
      // Parsed as unsigned rather than as a byte, so that 300 arrives as 300 and fails the range
      // test before the cast could cut it down. "12a" fails because parsing stops before the end,
      // and an empty value yields an error code.
      auto r = std::from_chars(v.data(), v.data() + v.size(), preset);
      if (r.ec != std::errc() || r.ptr != v.data() + v.size() || preset > 255)
        return usage_error("--preset needs a number from 0 to 255, not " + v);
      a.preset = static_cast<std::uint8_t>(preset);
    } else if (arg == "--png") {
      if (!value(v)) return usage_error("--png needs a file");
      a.png = v;
    } else if (arg == "--nodes") {
      if (!value(v)) return usage_error("--nodes needs a file");
      a.nodes = v;
    } else if (arg == "--width") {
      // The range is written as a negated "inside" test so that NaN is refused too: both
      // comparisons are false for it. render_entries narrows the width further to fit its frame.
      if (!value(v) || !parse_float(v, a.width) || !(a.width >= 1.0f && a.width <= 16384.0f))
        return usage_error("--width needs a number of points from 1 to 16384");
    } else if (arg == "--click") {
      // A missing value and a missing comma end in the same message. "10,20" splits at the first
      // comma into 10 and 20, while "10,20,30" fails because "20,30" is not one number.
      const std::size_t comma = value(v) ? v.find(',') : std::string::npos;
      float x = 0, y = 0;
      if (comma == std::string::npos || !parse_float(std::string_view(v).substr(0, comma), x) ||
          !parse_float(std::string_view(v).substr(comma + 1), y))
        return usage_error("--click needs X,Y in points");
      a.clicks.emplace_back(x, y);
    } else if (arg.size() > 1 && arg[0] == '-') {
      // The length test lets a lone "-" through to be taken as the file path.
      return usage_error("unknown option " + arg);
    } else if (have_path) {
      return usage_error("one CALLS.json only");
    } else {
      a.calls_path = arg;
      have_path = true;
    }
  }
  if (!have_path) return usage_error("CALLS.json is missing");
  return a;
}

// Stops at the first entry of the wrong shape and returns only its message; the entries built
// before it are dropped.
std::expected<std::vector<PresentEntry>, std::string> read_present_entries(std::string_view text,
                                                                         const PresentArgs& args) {
  auto root = k7_json::parse_json(text);
  if (!root) return std::unexpected("Error: " + root.error());
  if (!root->is_array()) return std::unexpected(std::string("Error: CALLS.json must be an array of entries"));
  std::vector<PresentEntry> entries;
  entries.reserve(root->size());
  // ShapeError does not leave this function. Other exceptions are not caught here.
  try {
    std::size_t index = 0;
    for (JsonRef entry : root->elements()) entries.push_back(read_entry(*root, entry, index++, args));
  } catch (const ShapeError& e) {
    return std::unexpected("Error: " + e.text);
  }
  return entries;
}

// Writes the object by hand, so the order of the calls below is the order of the fields in the
// line. key places the commas between members, which works in nested objects as well because each
// begins with its own "{".
std::string entry_json_line(const PresentEntry& entry, const PresentArgs& args) {
  const ToolPresentation& p = entry.presentation;
  std::string out = "{";
  text_field(out, "part_type", p.part_type);
  text_field(out, "kind", p.kind);
  text_field(out, "id", p.id);
  text_field(out, "status", p.status);
  text_field(out, "title", p.title);
  text_field(out, "subtitle", p.subtitle);
  text_field(out, "link", p.link);
  key(out, "arguments");
  texts(out, p.arguments);
  text_field(out, "command_text", p.command_text);
  text_field(out, "output_text", p.output_text);
  text_field(out, "body_text", p.body_text);
  key(out, "file_changes");
  out.push_back('[');
  // key handles commas between object members only, so array elements get theirs from the index.
  for (std::size_t i = 0; i < p.file_changes.size(); ++i) {
    const auto& change = p.file_changes[i];
    if (i) out.push_back(',');
    out.push_back('{');
    text_field(out, "path", change.path);
    text_field(out, "status", change.status);
    key(out, "additions");
    count(out, change.additions);
    key(out, "deletions");
    count(out, change.deletions);
    out.push_back('}');
  }
  out.push_back(']');
  key(out, "diagnostics");
  texts(out, p.diagnostics);
  key(out, "urls");
  texts(out, p.urls);
  key(out, "answers");
  pairs(out, p.answers);
  key(out, "nested_calls");
  out.push_back('[');
  for (std::size_t i = 0; i < p.nested_calls.size(); ++i) {
    const auto& call = p.nested_calls[i];
    if (i) out.push_back(',');
    out.push_back('{');
    text_field(out, "tool", call.tool);
    text_field(out, "status", call.status);
    key(out, "arguments");
    texts(out, call.arguments);
    key(out, "input_fields");
    pairs(out, call.input_fields);
    out.push_back('}');
  }
  out.push_back(']');
  text_field(out, "match_count", p.match_count);
  key(out, "read_target");
  // Null means that there is no read target; "line" appears only when the target's state is Line.
  if (p.read_target.is_none()) {
    out += "null";
  } else {
    out.push_back('{');
    text_field(out, "path", p.read_target.path);
    if (p.read_target.state == presentation::ReadTarget::State::Line) {
      key(out, "line");
      out += std::to_string(p.read_target.line);
    }
    out.push_back('}');
  }
  key(out, "body_blocks");
  // Written as the number of blocks, not their content, and as null when the blocks have not been
  // filled in.
  out += p.body_blocks.filled() ? std::to_string(p.body_blocks.get()->size()) : std::string("null");
  key(out, "output_line_count");
  out += p.output_line_count.filled() ? std::to_string(*p.output_line_count.get()) : std::string("null");
  bool_field(out, "initially_open", p.initially_open);
  bool_field(out, "has_details", p.has_details);
  bool_field(out, "is_group", p.is_group);
  bool_field(out, "hidden", p.hidden);
  // These fields appear only when --preset was given, even if its value equals the default. For a
  // group, the first member speaks for the whole entry.
  if (args.preset && !entry.parts.empty()) {
    const policy::TimelinePart& first = entry.parts.front();
    text_field(out, "category", policy::part_category(first));
    key(out, "group_key");
    // The document builder answers "part" itself under preset 6.
    const auto group_key =
        *args.preset == policy::kNoDisplayPolicy ? std::optional(policy::kKeyPart) : policy::part_group_key(first, *args.preset);
    if (group_key)
      k7_json::write_json_string(out, *group_key);
    else
      out += "null";
    // The pointer is null for a reasoning part, which makes "failed" false without calling
    // tool_call_failed.
    const auto* tool = first.get<policy::TimelinePart::Tool>();
    bool_field(out, "failed", tool && policy::tool_call_failed(tool->name, tool->state));
  }
  out += "}\n";
  return out;
}

int run_present_cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                    const PresentRender& render, const markdown::MarkdownColors& colors) {
  int code = 0;
  auto parsed = parse_present_args(args, out, err, code);
  if (!parsed) return code;
  // Parsing leaves the colours at their defaults, and read_present_entries builds the blocks with
  // them, so they have to be set between the two.
  parsed->colors = colors;
  const PresentArgs& a = *parsed;
  // Tested before the file is read, so this message comes first whatever the path holds. draws()
  // looks at --png, --nodes and --click only; --width, --open or --view-code alone still leads to
  // JSON lines.
  if (a.draws() && !render) {
    err << "Error: this program was built without drawing\n";
    return 1;
  }
  const auto text = platform::read_file(a.calls_path);
  if (!text) {
    err << "Error: cannot read " << a.calls_path << "\n";
    return 1;
  }
  auto entries = read_present_entries(*text, a);
  if (!entries) {
    err << entries.error() << "\n";
    return 1;
  }
  // The lines are written before render runs, because render takes the entries by non-const
  // reference and may change them; render_entries does so with initially_open under --open.
  if (a.json || !a.draws()) {
    std::string lines;
    for (const auto& entry : *entries) lines += entry_json_line(entry, a);
    out << lines;
  }
  if (a.draws()) return render(a, *entries, out, err);
  return 0;
}

}  // namespace k7_present_cli
