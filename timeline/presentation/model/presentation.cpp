// Presentation builders, display policy of a built presentation, heap size,
// the grouped row's text and the cells.
//
// [SECTION] helpers
// [SECTION] present_tool_call: per-tool steps
// [SECTION] present_tool_call
// [SECTION] groups, reasoning, display policy
// [SECTION] heap size, title text, cells
#include "timeline/presentation/model/presentation.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cmath>
#include <limits>
#include <unordered_set>

#include "timeline/policy/input_fields.hpp"
#include "timeline/policy/text_cleaning.hpp"
#include "timeline/presentation/model/diagnostics.hpp"
#include "timeline/text_filters/text_filters.hpp"

namespace presentation {
namespace {

using k7_json::JsonRef;
using k7_json::JsonValue;

// =============================================================================
// [SECTION] helpers

std::string string_or_empty(JsonRef value) {
  // A missing key and a value of another type both end as the empty text, so callers test only for
  // emptiness.
  auto s = value.as_string();
  return s ? std::string(*s) : std::string();
}

// A non-negative integer: a number read in the unsigned form.
std::optional<std::uint64_t> count_of(JsonRef value) { return value.as_unsigned(); }

// The reserve counts one separator more than is written, so the text is allocated once: "a" and
// "bc" with ", " reserve 7 bytes and use 5. No parts give an empty text.
std::string join(std::span<const std::string_view> parts, std::string_view separator) {
  std::size_t n = 0;
  for (auto p : parts) n += p.size() + separator.size();
  std::string out;
  out.reserve(n);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out.append(separator);
    out.append(parts[i]);
  }
  return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  // The views borrow the strings of `parts` and live only for this call; nothing but the views is
  // copied before the joined text is built.
  std::vector<std::string_view> views(parts.begin(), parts.end());
  return join(views, separator);
}

// The first character upper-cased in full (it may become several: "ß" gives
// "SS"), the rest unchanged.
std::string upper_first(std::string_view text) {
  if (text.empty()) return {};
  const text_filters::Utf8Char first = text_filters::decode_utf8(text, 0);
  if (!first.valid) return std::string(text);  // a stray byte stays as it is
  icu::UnicodeString one(static_cast<UChar32>(first.code_point));
  // The root locale keeps the result the same on every machine; under a Turkish locale "i" would
  // become a dotted capital.
  one.toUpper(icu::Locale::getRoot());
  std::string out;
  one.toUTF8String(out);
  out.append(text.substr(first.length));
  return out;
}

// Strips only repeats that follow each other directly: "Error:Error:x" gives "x", while a space
// between them ends the loop. `prefix` must not be empty, since an empty one matches for ever. The
// result is a view into `text`.
std::string_view strip_prefix_repeats(std::string_view text, std::string_view prefix) {
  while (text.substr(0, prefix.size()) == prefix) text.remove_prefix(prefix.size());
  return text;
}

// One pass from left to right; text that becomes `what` only after a removal is not looked at
// again. `what` must not be empty, or `pos` would never move on.
std::string remove_all(std::string_view text, std::string_view what) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (;;) {
    const std::size_t at = text.find(what, pos);
    if (at == std::string_view::npos) break;
    out.append(text.substr(pos, at - pos));
    pos = at + what.size();
  }
  out.append(text.substr(pos));
  return out;
}

// =============================================================================
// [SECTION] present_tool_call: per-tool steps

struct Call {
  // Passed to the one step chosen by step_for. It holds views and references to the caller's
  // locals, so a step must copy whatever it puts into the presentation and keep no pointer to it.
  std::string_view tool;
  const ToolPartState& state;
  const PresentationOptions& options;
  const JsonValue& input;
  // Already chosen by present_tool_call: the metadata's output for a running call, the joined
  // content texts otherwise.
  const std::string& output;
  // True for aborted calls as well, since it looks at the status alone.
  bool error;
};

void present_read(ToolPresentation& p, const Call& c) {
  p.kind = kind::kRead;
  p.title = "Read";
  const std::string path = string_or_empty(c.input.get("path"));
  p.subtitle = policy::file_name_of(path);
  if (!path.empty()) {
    const auto offset = c.input.get("offset").as_unsigned();
    p.read_target = offset && *offset >= 2 ? ReadTarget::at_line(path, *offset) : ReadTarget::file(path);
  }
  p.arguments = policy::collect_json_texts(c.input, {"offset", "limit"});
}

void present_project_read(ToolPresentation& p, const Call& c) {
  p.kind = kind::kRead;
  p.title = "Read document";
  p.subtitle = policy::file_name_of(string_or_empty(c.input.get("path")));
  p.arguments = policy::collect_call_fields(c.input, "anchor", {"sheet", "from", "to"});
}

void present_search(ToolPresentation& p, const Call& c) {
  p.kind = kind::kSearch;
  p.title = c.tool == "list" ? "List" : c.tool == "glob" ? "Glob" : "Grep";
  auto path = c.input.get("path").as_string();
  // A call without a path is shown as one on "/".
  p.subtitle = policy::display_path(c.options, path ? *path : std::string_view("/"));
  p.arguments = policy::collect_search_arguments(c.input, c.tool, c.options.context_group);
  // Outside a context group, or when the call failed, the row can be opened on its output. Inside
  // a group the row has no body, and the match count below stands in for it.
  if (!c.options.context_group || c.error) {
    p.body_text = c.output;
    p.has_details = !c.output.empty();
    return;
  }
  p.kind = kind::kContextSearch;
  std::optional<double> number;
  // Each tool reports its count under its own key; "list" has none and so shows no count.
  if (c.tool == "glob") number = c.state.metadata.get("count").as_double();
  if (c.tool == "grep") number = c.state.metadata.get("matches").as_double();
  // A count of zero, or one that is not finite, leaves `match_count` empty. A count of 1 gives "(1
  // match)", 3 gives "(3 matches)".
  if (number && *number != 0.0 && std::isfinite(*number)) {
    p.match_count = "(" + shortest_decimal(*number) + (std::fabs(*number) == 1.0 ? " match)" : " matches)");
  }
}

void present_project_index(ToolPresentation& p, const Call& c) {
  p.kind = kind::kSearch;
  p.title = "Project index";
  if (auto n = count_of(c.state.metadata.get("count"))) p.subtitle = std::to_string(*n) + " documents";
  p.body_text = c.output;
  p.has_details = !c.output.empty();
}

void present_project_search(ToolPresentation& p, const Call& c) {
  p.kind = kind::kSearch;
  p.title = "Search documents";
  p.subtitle = string_or_empty(c.input.get("query"));
  if (auto n = count_of(c.state.metadata.get("count"))) p.arguments.push_back(std::to_string(*n) + " results");
  p.body_text = c.output;
  p.has_details = !c.output.empty();
}

void present_file_change(ToolPresentation& p, const Call& c) {
  p.kind = kind::kFileChange;
  p.title = c.tool == "edit" ? "Edit" : c.tool == "write" ? "Write" : "Patch";
  p.file_changes = file_change::file_changes_from_input(c.tool, c.input, c.state.metadata, c.options);
  // Runs after the changes are collected, because an edit whose input yields no change yet must
  // not claim a file.
  if (c.tool == "edit" && !p.file_changes.empty()) p.subtitle = "1 file";
  if (c.tool != "patch") p.diagnostics = call_diagnostics(c.state, string_or_empty(c.input.get("path")));
}

void present_skill(ToolPresentation& p, const Call& c) {
  p.kind = kind::kSkill;
  // A view into the metadata or the input, both of which outlive this step; the title below makes
  // the copy.
  std::string_view name;
  // The metadata's name is tried before the input's id and name. The first value that is a string
  // ends the search even when it is empty, and an empty one gives the plain title "Skill".
  for (JsonRef v : {c.state.metadata.get("name"), c.input.get("id"), c.input.get("name")}) {
    if (auto s = v.as_string()) {
      name = *s;
      break;
    }
  }
  p.title = name.empty() ? std::string("Skill") : "Loaded " + std::string(name) + " skill";
}

void present_shell(ToolPresentation& p, const Call& c) {
  p.kind = kind::kShell;
  p.title = "Shell";
  std::string command;
  // The input's command wins; the metadata's is used only when the input holds no string there.
  if (auto s = c.input.get("command").as_string())
    command = *s;
  else if (auto m = c.state.metadata.get("command").as_string())
    command = *m;
  // The placeholder goes into the subtitle alone, so `command_text` stays empty until there is a
  // real command. The subtitle must be taken before the next line moves `command` away.
  p.subtitle = c.state.status == "streaming" && command.empty() ? "Writing command\u2026" : command;
  p.command_text = std::move(command);
  p.output_text = policy::clean_console_text(c.output);
  // Set even without output, so a shell row can be opened on its command as soon as it appears.
  p.has_details = true;
}

void present_execute(ToolPresentation& p, const Call& c) {
  p.kind = kind::kExecute;
  p.title = "Execute";
  // Entries that do not form a call record are skipped; the others keep their order, which
  // focus_call_label then receives.
  for (JsonRef entry : c.state.metadata.get("toolCalls").elements())
    if (auto record = policy::tool_call_record_from_value(entry)) p.nested_calls.push_back(std::move(*record));
  p.subtitle = policy::focus_call_label(p.nested_calls);
  p.command_text = std::string(policy::trim_end_white_space(string_or_empty(c.input.get("code"))));
  // Only a boolean true marks a failure; a missing key or another type counts as success. A
  // failure fills `body_text`, a success `output_text`, never both.
  if (c.state.metadata.get("error").as_bool() == true) {
    // Kept in a named string because `text` below is a view into it.
    const std::string cleaned = policy::clean_console_text(c.output.empty() ? std::string_view("Failed") : c.output);
    // Trimmed before the prefix is looked for, so leading blanks do not hide it, and again after:
    // " Error: boom" becomes "Error: boom", then " boom", then "boom". When nothing is left, the
    // body reads "Failed".
    const std::string_view text =
        policy::trim_white_space(strip_prefix_repeats(policy::trim_white_space(cleaned), "Error:"));
    p.body_text = text.empty() ? std::string("Failed") : std::string(text);
  } else {
    // The trimmed view points into the temporary that clean_console_text returns, so it must
    // become a string within this same statement.
    p.output_text = std::string(policy::trim_white_space(policy::clean_console_text(c.output)));
  }
  p.has_details = !p.nested_calls.empty() || !p.body_text.empty() || !p.output_text.empty();
}

void present_subagent(ToolPresentation& p, const Call& c) {
  p.kind = kind::kSubagent;
  // While the input streams, the agent and description may be incomplete, so nothing but the fixed
  // title is shown.
  if (c.state.status == "streaming") {
    p.title = "Delegating agent\u2026";
    return;
  }
  auto agent = c.input.get("agent").as_string();
  // An empty agent name counts as a missing one.
  p.title = agent && !agent->empty() ? upper_first(*agent) : std::string("Agent");
  auto description = c.input.get("description").as_string();
  if (description && !description->empty())
    p.subtitle = *description;
  else
    p.subtitle = string_or_empty(c.state.metadata.get("sessionID"));
  // Without a description or session id there is no text for the background mark to follow, so the
  // row stays without one.
  if (p.subtitle.empty()) return;
  // Either the metadata says so, or the call itself has completed while the metadata still reports
  // the agent as "running", which means the work goes on after the call.
  const bool background =
      c.state.metadata.get("background").as_bool() == true ||
      (c.state.status == "completed" && c.state.metadata.get("status").as_string() == std::string_view("running"));
  if (background) p.subtitle += " (background)";
}

void present_question(ToolPresentation& p, const Call& c) {
  p.kind = kind::kQuestion;
  p.title = "Questions";
  const auto questions = policy::collect_string_fields(c.input.get("questions"), "question");
  const auto answers = policy::collect_answer_lists(c.state.metadata.get("answers"));
  if (!questions.empty()) {
    const std::string n = std::to_string(questions.size());
    if (!answers.empty())
      p.subtitle = n + " answered";
    else
      p.subtitle = n + (questions.size() == 1 ? " question" : " questions");
  }
  if (!answers.empty()) {
    // Answers belong to questions by position. With 3 questions and 2 answer lists the third pair
    // reads "(no answer)", as does a question whose list joins to an empty text; lists beyond the
    // last question are dropped.
    for (std::size_t i = 0; i < questions.size(); ++i) {
      std::string answer = i < answers.size() ? join(answers[i], ", ") : std::string();
      if (answer.empty()) answer = "(no answer)";
      p.answers.emplace_back(questions[i], std::move(answer));
    }
  }
  // Not drawn until the call has left these two states; the other fields are filled all the same.
  p.hidden = c.state.status == "running" || c.state.status == "streaming";
  p.has_details = !answers.empty();
}

void present_webfetch(ToolPresentation& p, const Call& c) {
  p.kind = kind::kWebfetch;
  p.title = "Webfetch";
  // A url still being streamed could be cut short, so neither the subtitle nor the link is set
  // before the input is whole.
  if (c.state.status == "streaming") return;
  p.subtitle = string_or_empty(c.input.get("url"));
  p.link = p.subtitle;
}

void present_websearch(ToolPresentation& p, const Call& c) {
  p.kind = kind::kWebsearch;
  auto provider = c.state.metadata.get("provider").as_string();
  if (provider && !provider->empty()) {
    // Two providers have a spelling that upper-casing the first letter does not guarantee; any
    // other name goes through upper_first.
    const std::string shown = *provider == "tinyfish"   ? std::string("TinyFish")
                              : *provider == "larkspur" ? std::string("Larkspur")
                                                        : upper_first(*provider);
    p.title = shown + " Web Search";
  } else {
    p.title = "Web Search";
  }
  p.subtitle = string_or_empty(c.input.get("query"));
  // Views into `c.output`, which does not change during the loop; `p.urls` gets its own copies, in
  // order of first appearance.
  std::unordered_set<std::string_view> seen;
  const re2::RE2& url = policy::url_pattern();
  const std::string& out = c.output;
  re2::StringPiece match;
  std::size_t pos = 0;
  while (pos < out.size() && url.Match(out, pos, out.size(), re2::RE2::UNANCHORED, &match, 1)) {
    const std::size_t start = static_cast<std::size_t>(match.data() - out.data());
    // Moves past the whole match, including punctuation trimmed below, so the next search cannot
    // find the same text again.
    pos = start + match.size();
    std::string_view found(match.data(), match.size());
    // Sentence punctuation next to a URL is dropped one character at a time, so an ending of ")."
    // loses both. This comes before the duplicate check, so the same URL with and without a full
    // stop is listed once.
    while (!found.empty() && std::string_view(",.!):;?").find(found.back()) != std::string_view::npos)
      found.remove_suffix(1);
    if (seen.insert(found).second) p.urls.emplace_back(found);
  }
  p.has_details = !p.urls.empty();
}

void present_generic(ToolPresentation& p, const Call& c) {
  // The order of the keys is the priority: the first one with a non-empty string becomes the
  // subtitle. The title stays the "Called" text set by present_tool_call.
  for (std::string_view key : policy::kSubtitleKeys) {
    auto s = c.input.get(key).as_string();
    if (s && !s->empty()) {
      p.subtitle = *s;
      break;
    }
  }
  p.arguments = policy::collect_other_arguments(c.input, policy::kSubtitleKeys, 3);
}

using Step = void (*)(ToolPresentation&, const Call&);

// The step of a tool name, by length first.
Step step_for(std::string_view tool) {
  // A new tool name must go under the case of its own length, or it is never compared and falls
  // through to present_generic. The match is exact, including letter case.
  switch (tool.size()) {
    case 4:
      if (tool == "read") return present_read;
      if (tool == "list" || tool == "glob" || tool == "grep") return present_search;
      if (tool == "edit") return present_file_change;
      break;
    case 5:
      if (tool == "write" || tool == "patch") return present_file_change;
      if (tool == "skill") return present_skill;
      if (tool == "shell") return present_shell;
      break;
    case 7:
      if (tool == "execute") return present_execute;
      break;
    case 8:
      if (tool == "subagent") return present_subagent;
      if (tool == "question") return present_question;
      if (tool == "webfetch") return present_webfetch;
      break;
    case 9:
      if (tool == "websearch") return present_websearch;
      break;
    case 12:
      if (tool == "project_read") return present_project_read;
      break;
    case 13:
      if (tool == "project_index") return present_project_index;
      break;
    case 14:
      if (tool == "project_search") return present_project_search;
      break;
  }
  return present_generic;
}

}  // namespace

// =============================================================================
// [SECTION] present_tool_call

ToolPresentation present_tool_call(std::string_view id, std::string_view tool, const ToolPartState& state,
                                   const PresentationOptions& options, const markdown::MarkdownColors& colors) {
  ToolPresentation p;
  p.id = id;
  p.status = state.status;
  // The default title, set before the step runs; present_generic leaves it in place.
  p.title = "Called `" + std::string(tool) + "`";

  // `input` and `output` are locals that Call refers to, so they must stay alive until the step
  // has returned.
  const JsonValue input = policy::effective_input(state);
  const bool error = state.status == "error";
  const bool aborted = error && state.error && state.error->size() >= 8 && state.error->starts_with("aborted:");
  std::string output;
  // A running call has its output so far in the metadata. An aborted call that never delivered
  // content falls back to the same place, so what it printed before the abort is still shown.
  if (state.status == "running" || (aborted && state.content.empty())) {
    output = string_or_empty(state.metadata.get("output"));
  } else {
    const auto texts = policy::collect_content_texts(state);
    output = join(texts, "\n");
  }

  // Runs for failed calls too: the error branch below keeps the title, subtitle and arguments set
  // here, so it has to come after.
  step_for(tool)(p, Call{tool, state, options, input, output, error});

  // A call with status "error" but no error text keeps what its step built.
  if (error && state.error) {
    if (aborted) {
      // An aborted call keeps its kind and all its details; only the status changes.
      p.status = "interrupted";
    } else {
      p.kind = kind::kError;
      // The body text keeps the message unchanged, while the drawn block has each "Error: "
      // removed: "Error: no such file" is drawn as "no such file".
      p.body_text = *state.error;
      std::vector<markdown::Block> blocks;
      blocks.push_back(markdown::Block{markdown::TextBlock{
          markdown::plain_text_job(remove_all(*state.error, "Error: "), 0, colors.text)}});
      // Filling the cell now makes presentation_blocks_cell_init return this block instead of
      // parsing the message, so characters such as * or _ in an error are not read as markdown.
      p.body_blocks.get_or_init([&] { return std::move(blocks); });
      p.initially_open = false;
      p.has_details = true;
      // The step may have filled these from the same call; cleared, they leave the message as the
      // only detail of an error.
      p.command_text.clear();
      p.output_text.clear();
      p.link.clear();
      p.file_changes.clear();
      p.diagnostics.clear();
      p.urls.clear();
      p.answers.clear();
      p.nested_calls.clear();
    }
  }
  return p;
}

// =============================================================================
// [SECTION] groups, reasoning, display policy

namespace {

void apply_policy(ToolPresentation& p, std::string_view category, bool failed, bool execute,
                  policy::DisplayPreset preset) {
  if (preset == policy::kNoDisplayPolicy) return;
  // Only these three categories take their state from the preset: 0 and 5 open them all, 1 opens
  // edits and shell but not thinking, the others close them. Any other category keeps the value
  // the builder set.
  if (category == policy::kEdit || category == policy::kThinking || category == policy::kShell) {
    if (preset == 0 || preset == 5)
      p.initially_open = true;
    else if (preset == 1)
      p.initially_open = category != policy::kThinking;
    else
      p.initially_open = false;
  }
  // Comes after the preset's choice in order to override it: a failed call in a category the
  // preset hides by default is opened, and so is every execute call.
  if (failed && policy::default_display_policy(preset, category) == policy::kHidden)
    p.initially_open = true;
  else if (execute)
    p.initially_open = true;
  // Runs for every category, so the file changes must already be in place when the policy is
  // applied.
  for (auto& change : p.file_changes) change.initially_open = p.initially_open;
}

void apply_tool_policy(ToolPresentation& p, const TimelinePart::Tool& tool, const PresentationOptions& options) {
  apply_policy(p, policy::tool_category(tool.name), policy::tool_call_failed(tool.name, tool.state),
               tool.name == "execute", options.display_preset);
}

// Milliseconds to the shown duration: "45s", "2m 5s".
std::string duration_text(const policy::ReasoningTime& timing) {
  // `timing.end` must be set; present_reasoning checks that first. An end before the start counts
  // as 0 ms instead of wrapping round to a huge number.
  const std::uint64_t ms = *timing.end >= timing.start ? *timing.end - timing.start : 0;
  // Rounded to whole seconds before the split into minutes, so the seconds never read 60: 59600 ms
  // gives 60 s and thus "1m 0s".
  const double rounded = std::round(static_cast<double>(ms) / 1000.0);
  // Casting a double of 2^64 or more to this type is undefined, hence the cap.
  const std::uint64_t seconds = rounded >= 18446744073709551616.0 ? std::numeric_limits<std::uint64_t>::max()
                                                                  : static_cast<std::uint64_t>(rounded);
  if (seconds < 60) return std::to_string(seconds) + "s";
  // Minutes are not carried into hours: 3725 s reads "62m 5s".
  return std::to_string(seconds / 60) + "m " + std::to_string(seconds % 60) + "s";
}

}  // namespace

ToolPresentation present_tool_group(std::span<const TimelinePart::Tool* const> calls,
                                    const PresentationOptions& options, const markdown::MarkdownColors& colors) {
  // A run that is empty or begins with null has no call to take its title from, so it gives a
  // default presentation.
  if (calls.empty() || calls.front() == nullptr) return ToolPresentation{};
  const TimelinePart::Tool& first = *calls.front();
  // Title, kind and subtitle are the first call's. Its status is replaced below, so a group never
  // shows "error" or "interrupted" as its status.
  ToolPresentation p = present_tool_call(first.call_id, first.name, first.state, options, colors);
  p.is_group = true;
  // The group's cards come from all of its calls, merged by path; the first
  // call's own cards are not the group's.
  p.file_changes = file_change::file_changes_from_calls(calls, options);
  p.diagnostics.clear();
  bool running = false;
  for (const TimelinePart::Tool* call : calls)
    if (call && (call->state.status == "running" || call->state.status == "streaming")) running = true;
  p.status = running ? "running" : "completed";
  // Must follow the assignment of `file_changes`, because the policy copies the open state into
  // each of them. Category and failure are judged by the first call alone.
  apply_tool_policy(p, first, options);
  return p;
}

std::size_t reasoning_tail_start(std::string_view text) {
  constexpr std::size_t kTail = 4096;
  if (text.size() <= kTail) return 0;
  // The cut may fall inside a UTF-8 character; the loop that follows steps over continuation bytes
  // (10xxxxxx) to the next character's start.
  std::size_t start = text.size() - kTail;
  while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
  // For 10000 bytes the start is 5904 and the floor 1808. The nearest break before the start
  // decides: one at byte 5000 gives 5001. With no break from 1808 to 5903 the result is 5904, in
  // the middle of a line.
  const std::size_t floor = start > kTail ? start - kTail : 0;
  for (std::size_t i = start; i > floor; --i)
    if (text[i - 1] == '\n' || text[i - 1] == '\r') return i;
  return start;
}

ToolPresentation present_reasoning(std::uint64_t index, std::string_view text,
                                   const std::optional<policy::ReasoningTime>& timing,
                                   std::unique_ptr<ToolPresentation> previous,
                                   const markdown::MarkdownColors& colors) {
  ToolPresentation p;
  // A part without timing counts as finished: it is titled "Thought" and gets no duration.
  const bool running = timing && !timing->end;
  p.id = "reasoning-" + std::to_string(index);
  p.status = running ? "running" : "completed";
  p.title = running ? "Thinking" : "Thought";
  p.part_type = kPartReasoning;
  p.kind = kind::kReasoning;
  // A streaming text grows: keep the previous copy and append what is new
  // (reading the old part costs a comparison, not a fresh megabyte
  // allocation). A text that changed otherwise is copied whole.
  bool grew = false;
  // The size of the text that the previous blocks were made from. It is read before the append
  // below, because extend_open_line needs it to tell old bytes from new.
  std::size_t old_size = 0;
  if (previous) {
    p.body_text = std::move(previous->body_text);
    old_size = p.body_text.size();
    grew = text.size() >= p.body_text.size() && text.starts_with(p.body_text);
  }
  if (grew)
    p.body_text.append(text.substr(p.body_text.size()));
  else
    p.body_text.assign(text);

  if (!running) {
    // A finished part shows its duration in place of the heading it had while running.
    if (timing && timing->end) p.subtitle = duration_text(*timing);
  } else if (previous && previous->status == "running") {
    // The previous build of a running part has already looked at the earlier text, so the tail is
    // enough. A tail without a heading keeps the last one found instead of blanking the row.
    auto heading = policy::reasoning_heading_from(text, reasoning_tail_start(text));
    p.subtitle = heading ? std::move(*heading) : previous->subtitle;
  } else {
    // On the first build, or when the previous one was not running, no earlier search can be
    // relied on, so the whole text is searched.
    auto heading = policy::reasoning_heading(text);
    if (heading) p.subtitle = std::move(*heading);
  }

  const bool blank = policy::trim_white_space(text).empty();
  p.has_details = !blank;
  // A blank part is still drawn while it runs, as "Thinking", and disappears only once it has
  // finished without text.
  p.hidden = !running && blank;

  // The block caches describe the previous text: they can only grow with
  // a text that extends it; anything else is parsed afresh on first draw.
  if (grew && previous->body_blocks.filled() && previous->body_restarts.filled()) {
    // `grew` is true only when `previous` exists. Its cells are emptied here, which is fine
    // because this function owns it and nothing reads those cells afterwards.
    markdown::MarkdownBlocks before{std::move(*previous->body_blocks.get()), std::move(*previous->body_restarts.get())};
    // An open line that only gained plain words is extended, not parsed
    // again from its start.
    p.open_line = previous->open_line;
    // On false the blocks are untouched, so the append below starts from exactly what the previous
    // build had.
    if (!extend_open_line(before, text, old_size, p.open_line)) {
      // Zero makes the next extend_open_line compare the paragraph's end with the line again,
      // rather than trust a size recorded before this parse.
      p.open_line.job_size = 0;  // the parse may change the paragraph
      markdown::AppendResult grown = markdown::append_markdown_blocks(std::move(before), text, true, true, colors);
      before.blocks = std::move(grown.blocks);
      before.restarts = std::move(grown.restarts);
    }
    // With both cells filled, the first draw does not parse again, and the next build can grow
    // from them in turn.
    p.body_blocks.get_or_init([&] { return std::move(before.blocks); });
    p.body_restarts.get_or_init([&] { return std::move(before.restarts); });
  }
  return p;
}

namespace {

// Stored in OpenLineState::checked in place of a byte count; no line can be that long, so the two
// cannot be confused.
constexpr std::size_t kLineHoldsMarkup = std::numeric_limits<std::size_t>::max();
thread_local std::uint64_t g_open_line_extensions = 0;

// Everything outside this list, including every byte of a non-ASCII character, sends the line to
// the parser. Leaving a byte out costs only speed; adding one that markdown can give a meaning to
// would leave its markup standing as plain words.
bool plain_open_line_byte(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case ' ': case '.': case ',': case ';': case '?': case '!': case '\'': case '"': case '(': case ')': case '-':
      return true;
    default:
      return false;
  }
}

}  // namespace

bool extend_open_line(markdown::MarkdownBlocks& blocks, std::string_view text, std::size_t old_size,
                      OpenLineState& state) {
  // Without blocks, or with a text shorter than the one they came from, what the state knows no
  // longer applies and is forgotten.
  if (old_size > text.size() || blocks.blocks.empty()) {
    state = {};
    return false;
  }
  if (!state.known || state.start > old_size) {
    // Only the old part is searched, since the blocks know nothing of the new bytes. For "Hi\nwe
    // go" with an old size of 8 the break is at 2 and the line starts at 3.
    const std::size_t br = text.substr(0, old_size).rfind('\n');
    state = {true, br == std::string_view::npos ? 0 : br + 1, 0, 0};
  }
  const std::size_t start = state.start;
  if (state.checked == kLineHoldsMarkup) {
    // Nothing to do on this line: only a new line can start over.
    if (text.substr(old_size).find('\n') != std::string_view::npos) {
      state = {};
      return extend_open_line(blocks, text, old_size, state);
    }
    return false;
  }
  // The old text ended just before this line, so no section holds any part of it yet and the first
  // words have to be parsed.
  if (start >= old_size) return false;
  const char first = text[start];
  // The first byte is held to a stricter rule than the rest: "- x" and "1. x" consist of plain
  // bytes only, yet begin a list, and leading spaces can matter too.
  if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z'))) return false;
  // The old part of the line once, then only what is new.
  for (std::size_t i = start + state.checked; i < text.size(); ++i)
    if (!plain_open_line_byte(text[i])) {
      if (text[i] == '\n') state = {};  // a new line: found again next time
      else state.checked = kLineHoldsMarkup;
      return false;
    }
  // The whole line up to the end of the text is now known to be plain, so the next call checks
  // only the bytes added after it.
  state.checked = text.size() - start;
  // The line can look plain and still belong to a block of another kind; then there is no
  // paragraph to extend.
  auto* paragraph = std::get_if<markdown::TextBlock>(&blocks.blocks.back().value);
  if (!paragraph || paragraph->job.sections.empty()) return false;
  k7_text_job::TextJob& job = paragraph->job;
  std::size_t old_end = old_size;
  while (old_end > start && text[old_end - 1] == ' ') --old_end;
  // The old part of the line without its trailing spaces, which is how the paragraph's text should
  // end, as a parse drops them.
  const std::string_view line = text.substr(start, old_end - start);
  const k7_text_job::SectionSlot last = job.sections.slot(job.sections.size() - 1);
  // The last section must reach the end of the paragraph and begin no later than the line, so that
  // one format covers all of it. The size comparison comes before the subtraction, which would
  // otherwise wrap below zero.
  if (last.byte_end != job.text.size() || job.text.size() < line.size() ||
      last.byte_start > job.text.size() - line.size())
    return false;
  // The paragraph ends with the line as this function left it, or as
  // checked here once.
  if (state.job_size != job.text.size() && !std::string_view(job.text).ends_with(line)) return false;
  std::size_t end = text.size();
  while (end > start && text[end - 1] == ' ') --end;
  // Starts at `old_end`, not `old_size`, so that spaces dropped earlier return once a word
  // follows. Old "we go " and new "we go on  " append " on" and give "we go on".
  job.text.append(text.substr(old_end, end - old_end));
  job.sections.pop_back();  // the format table stays
  // Same start, leading space and format as before; only the end moves, to the new end of the
  // text.
  job.sections.push_back(last.byte_start, job.text.size(), last.leading_space, last.format);
  // The draw cache was made for the shorter text, so it is dropped and rebuilt by the next draw.
  blocks.blocks.back().drawn = markdown::BlockDrawCache{};
  // While the paragraph keeps this size, the next call can skip comparing its end with the line.
  state.job_size = job.text.size();
  ++g_open_line_extensions;
  return true;
}

void apply_display_policy(ToolPresentation& presentation, const TimelinePart& part,
                          const PresentationOptions& options) {
  // Only tool parts carry a name and state from which a failure or an execute call can be told;
  // other parts go by their category alone.
  if (const auto* tool = part.get<TimelinePart::Tool>()) {
    apply_tool_policy(presentation, *tool, options);
    return;
  }
  apply_policy(presentation, policy::part_category(part), false, false, options.display_preset);
}

// =============================================================================
// [SECTION] heap size, title text, cells

namespace {

// Capacities rather than sizes, since reserved but unused room is held as well.
std::size_t texts_size(const std::vector<std::string>& list) {
  std::size_t n = list.capacity() * sizeof(std::string);
  for (const auto& s : list) n += s.capacity();
  return n;
}

thread_local std::uint64_t g_blocks_parsed = 0;

}  // namespace

std::size_t ToolPresentation::heap_size() const {
  std::size_t n = id.capacity() + status.capacity() + title.capacity() + subtitle.capacity() + link.capacity() +
                  command_text.capacity() + output_text.capacity() + body_text.capacity() + match_count.capacity();
  if (!read_target.is_none()) n += read_target.path.capacity();
  n += texts_size(arguments) + texts_size(diagnostics) + texts_size(urls);
  // The operand of sizeof is not evaluated, so `answers[0]` is fine on an empty list.
  n += answers.capacity() * sizeof(answers[0]);
  for (const auto& [q, a] : answers) n += q.capacity() + a.capacity();
  n += nested_calls.capacity() * sizeof(ToolCallRecord);
  for (const auto& call : nested_calls) n += call.heap_size();
  n += file_changes.capacity() * sizeof(file_change::FileChange);
  for (const auto& change : file_changes) n += change.heap_size();
  // Looks at the cell without filling it: measuring never parses, and the figure grows once the
  // blocks have been made.
  if (const auto* blocks = body_blocks.get()) {
    n += blocks->capacity() * sizeof(markdown::Block);
    for (const auto& b : *blocks) n += b.heap_size();
  }
  if (const auto* restarts = body_restarts.get()) n += restarts->capacity() * sizeof(markdown::RestartPoint);
  return n;
}

std::string tool_title_text(const ToolPresentation& presentation, bool trailing_comma) {
  // Arguments alone make no line. A subtitle "src" with "a=1" and "b=2" and a trailing comma gives
  // "src a=1 b=2,".
  if (presentation.subtitle.empty()) return {};
  std::string line = presentation.subtitle;
  if (!presentation.arguments.empty()) {
    line.push_back(' ');
    line += join(presentation.arguments, " ");
  }
  if (trailing_comma) line.push_back(',');
  return line;
}

const std::vector<markdown::Block>& presentation_blocks_cell_init(ToolPresentation& presentation,
                                                                  const markdown::MarkdownColors& colors) {
  // Error presentations and grown reasoning texts arrive with this cell filled, so their body text
  // is not parsed here.
  if (auto* blocks = presentation.body_blocks.get()) return *blocks;
  ++g_blocks_parsed;
  markdown::MarkdownBlocks made =
      markdown::markdown_to_blocks(presentation.body_text, presentation.kind == kind::kReasoning, true, colors);
  // present_reasoning grows the blocks only when the restart points are held too; without them the
  // next streamed text would be parsed from its beginning.
  if (!presentation.body_restarts.filled())
    presentation.body_restarts.get_or_init([&] { return std::move(made.restarts); });
  return presentation.body_blocks.get_or_init([&] { return std::move(made.blocks); });
}

const std::vector<markdown::Block>& presentation_blocks_cell_init_b(ToolPresentation& presentation,
                                                                    std::string_view body,
                                                                    const markdown::MarkdownColors& colors) {
  // Once the cell is filled `body` is ignored, so the first caller's text decides what is shown.
  if (auto* blocks = presentation.body_blocks.get()) return *blocks;
  ++g_blocks_parsed;
  return presentation.body_blocks.get_or_init(
      [&] { return markdown::markdown_to_blocks(body, false, true, colors).blocks; });
}

std::uint64_t presentation_blocks_parsed() { return g_blocks_parsed; }

std::uint64_t open_line_extensions() { return g_open_line_extensions; }

std::uint64_t line_count(std::string_view text) {
  // Starts at 1, so an empty text counts as one line and "a\n" as two.
  std::uint64_t n = 1;
  for (char c : text)
    if (c == '\n') ++n;
  return n;
}

std::uint64_t line_count_cell_init(ToolPresentation& presentation) {
  // The count is kept after the first call, so `output_text` must have its final value by then.
  return presentation.output_line_count.get_or_init([&] { return line_count(presentation.output_text); });
}

}  // namespace presentation
