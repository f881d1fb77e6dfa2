// presentation: what a tool call or a reasoning part shows in the timeline,
// built once per document build and drawn every frame.
//
//   auto p = presentation::present_tool_call(part.call_id, part.name, part.state, options, colors);
//   presentation::apply_display_policy(p, timeline_part, options);
//   const auto& blocks = presentation::presentation_blocks_cell_init(p, colors);  // first draw parses
//
// - `ToolPresentation`: the record every view reads (`PresentationKind` says
//   how to draw it; `ReadTarget` which file a read opened).
// - Builders: `present_tool_call`, `present_tool_group`, `present_reasoning`,
//   then `apply_display_policy`.
// - Cells: body blocks and the output line count, filled on first draw.
// - `tool_title_text`: the one-line text of a grouped row.
//
// The builders are pure and never fail: missing keys, values of the wrong
// JSON type and unparsable streamed input give empty texts and lists. The
// colours are the caller's palette's (the error body block and the reasoning
// blocks carry them). No GUI here. Builders: any thread; cells: the thread
// that owns the presentation (the UI thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "timeline/file_change/file_change.hpp"
#include "timeline/markdown/markdown.hpp"
#include "timeline/policy/display_policy.hpp"
#include "timeline/policy/timeline_part.hpp"

namespace presentation {

using file_change::OnceCell;
using policy::PresentationOptions;
using policy::TimelinePart;
using policy::ToolCallRecord;
using policy::ToolPartState;

// How the views draw a presentation (a fixed text).
using PresentationKind = std::string_view;
namespace kind {
inline constexpr PresentationKind kGeneric = "generic";
inline constexpr PresentationKind kRead = "read";
inline constexpr PresentationKind kSearch = "search";
inline constexpr PresentationKind kContextSearch = "context-search";
inline constexpr PresentationKind kFileChange = "file-change";
inline constexpr PresentationKind kShell = "shell";
inline constexpr PresentationKind kSkill = "skill";
inline constexpr PresentationKind kExecute = "execute";
inline constexpr PresentationKind kSubagent = "subagent";
inline constexpr PresentationKind kQuestion = "question";
inline constexpr PresentationKind kWebfetch = "webfetch";
inline constexpr PresentationKind kWebsearch = "websearch";
inline constexpr PresentationKind kError = "error";
inline constexpr PresentationKind kReasoning = "reasoning";
}  // namespace kind

inline constexpr std::string_view kPartTool = "tool";
inline constexpr std::string_view kPartReasoning = "reasoning";

// Which file a read call opened: none, a whole file, or a file at a line.
// The path is the input's, unchanged.
struct ReadTarget {
  enum class State : std::uint8_t { None, File, Line };
  State state = State::None;
  std::string path;
  std::uint64_t line = 0;  // Line only

  static ReadTarget none() { return {}; }
  static ReadTarget file(std::string path) { return {State::File, std::move(path), 0}; }
  static ReadTarget at_line(std::string path, std::uint64_t line) { return {State::Line, std::move(path), line}; }
  bool is_none() const { return state == State::None; }
  friend bool operator==(const ReadTarget&, const ReadTarget&) = default;
};

// What extend_open_line knows of a text's last line between calls.
struct OpenLineState {
  bool known = false;
  std::size_t start = 0;       // where the line begins
  std::size_t checked = 0;     // bytes from `start` known to be plain (all ones: the line holds markup)
  std::size_t job_size = 0;    // the paragraph's text size it left (0: check it)
};

struct ToolPresentation {
  std::string_view part_type = kPartTool;  // kPartTool or kPartReasoning
  PresentationKind kind = kind::kGeneric;
  std::string id;       // the tool part's id; "reasoning-" and the index for reasoning
  std::string status;   // the call's; "interrupted" for aborted calls
  std::string title;    // "Called `tool`" unless the tool has a title of its own
  std::string subtitle; // file name, command, query, count...
  std::string link;     // the fetched URL of a webfetch call
  std::vector<std::string> arguments;  // short key=value texts after the title
  std::string command_text;  // shell command, or the code of an execute call
  std::string output_text;   // console output (cleaned) of shell and execute
  std::string body_text;     // search output, error message, reasoning text, execute failure
  std::vector<file_change::FileChange> file_changes;
  std::vector<std::string> diagnostics;  // at most 3 error lines of edit and write
  std::vector<std::string> urls;         // distinct URLs of a websearch output
  std::vector<std::pair<std::string, std::string>> answers;  // (question, answer)
  std::vector<ToolCallRecord> nested_calls;  // of an execute call
  std::string match_count;  // "(3 matches)" of a context search
  ReadTarget read_target;

  // Cells, filled once on first draw and kept while the presentation lives
  // (the error presentation carries its block from the start).
  OnceCell<std::vector<markdown::Block>> body_blocks;
  OnceCell<std::vector<markdown::RestartPoint>> body_restarts;
  OnceCell<std::uint64_t> output_line_count;
  // Of a streaming reasoning text: its open (last) line, as far as it is
  // known to hold plain words only (see extend_open_line).
  OpenLineState open_line;

  bool initially_open = false;  // the disclosure starts open until toggled
  bool has_details = false;     // opening the disclosure shows something
  bool is_group = false;        // stands for a grouped run of calls
  bool hidden = false;          // not drawn at all

  // Heap bytes held: text capacities, list capacities times element sizes,
  // the texts inside the lists, the file changes' and cached blocks' own
  // sizes.
  std::size_t heap_size() const;
};

// The presentation of one tool call.
ToolPresentation present_tool_call(std::string_view id, std::string_view tool, const ToolPartState& state,
                                   const PresentationOptions& options, const markdown::MarkdownColors& colors);

// One presentation for a grouped run of tool calls (not empty): the first
// call's, marked as a group, with the file changes of all calls, no
// diagnostics, "running" while any call runs or streams, else "completed".
// Applies the display policy itself.
ToolPresentation present_tool_group(std::span<const TimelinePart::Tool* const> calls,
                                    const PresentationOptions& options, const markdown::MarkdownColors& colors);

// A reasoning part's presentation. `previous` is the last presentation of
// the same part, taken over: while the part streams, only the tail of the
// text is searched for a heading (the previous subtitle stays when the tail
// has none), and the body blocks grow from the previous ones.
ToolPresentation present_reasoning(std::uint64_t index, std::string_view text,
                                   const std::optional<policy::ReasoningTime>& timing,
                                   std::unique_ptr<ToolPresentation> previous,
                                   const markdown::MarkdownColors& colors);

// Extends the blocks of a text that grew by plain words on its last line,
// without parsing: when the last line, old part and new, begins with an
// ASCII letter and holds only ASCII letters, digits, spaces and
// . , ; ? ! ' " ( ) - (no markup can begin or end in it), and the blocks
// end in a paragraph whose last section ends with that line, the section
// takes the new words (trailing spaces dropped, as a parse drops them).
// `old_size` is the size of the text the blocks were made from; `state`
// is carried from one call to the next, so a call costs what is new. False,
// leaving the blocks untouched, when it does not apply.
bool extend_open_line(markdown::MarkdownBlocks& blocks, std::string_view text, std::size_t old_size,
                      OpenLineState& state);

// Whether a freshly built presentation starts open, by the options' display
// preset (6: unchanged); copied into its file changes.
void apply_display_policy(ToolPresentation& presentation, const TimelinePart& part,
                          const PresentationOptions& options);

// Where the tail heading search of a streaming reasoning text begins: the
// last 4096 bytes, widened back to the line break before them when one lies
// within another 4096 bytes.
std::size_t reasoning_tail_start(std::string_view text);

// The one line of a grouped row: the subtitle, the arguments after a space
// (joined by spaces), and "," when asked; empty when the subtitle is.
std::string tool_title_text(const ToolPresentation& presentation, bool trailing_comma);

// --- cells ------------------------------------------------------------------

// The body text as blocks: compact for reasoning, code highlighted. Keeps
// the restart points when none are held yet. Parses once.
const std::vector<markdown::Block>& presentation_blocks_cell_init(ToolPresentation& presentation,
                                                                  const markdown::MarkdownColors& colors);

// The same cell filled from `body` (not compact, code highlighted); restart
// points are not kept.
const std::vector<markdown::Block>& presentation_blocks_cell_init_b(ToolPresentation& presentation,
                                                                    std::string_view body,
                                                                    const markdown::MarkdownColors& colors);

// One more than the line feeds of `output_text` (shown as "Output N lines"
// for a non-empty output). Counts once.
std::uint64_t line_count_cell_init(ToolPresentation& presentation);

// Body-block parses of this thread so far (tests check a cell parses once).
std::uint64_t presentation_blocks_parsed();
// Open lines extended by extend_open_line on this thread so far.
std::uint64_t open_line_extensions();

// One more than the line feeds of a text.
std::uint64_t line_count(std::string_view text);

}  // namespace presentation
