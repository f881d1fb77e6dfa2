// k7-present: tool-call presentations from the command line, for reviewers.
//
//   k7-present CALLS.json [--root DIR] [--preset P] [--context] [--json]
//       [--png OUT.png [--width W] [--open] [--view-code]] [--nodes OUT.json] [--click X,Y]...
//   k7-present -h | --help      # the usage on stdout, exit 0
//
// CALLS.json is an array of entries, each one of
//   {"tool": T, "call_id": ID, "state": {"status", "content", "output",
//    "error", "input", "metadata"}}        a tool call (present_tool_call)
//   {"reasoning": TEXT, "index": N, "time": {"start", "end"}}   a reasoning part
//   {"group": [tool entries]}              a grouped run (present_tool_group)
// "content" holds strings or nulls; "output" and "error" are strings or
// null; "time" and its "end" may be missing or null.
//
// --json (also what is printed when no drawing flag is given) writes one
// JSON line per entry: the presentation's fields in their order, file
// changes as path, status and counts, nested calls as tool, status,
// arguments and input fields; with --preset the part's category, group key
// and whether it failed follow. The display policy of the preset is applied
// as the document builder applies it (no --preset: preset 6, none).
//
// Drawing (--png, --nodes, --click, --width, --open, --view-code) is done
// by the `PresentRender` handed to `run_present_cli`; without one those
// flags end in "Error: this program was built without drawing" (exit 1).
//
// Exit codes: 0 done; 1 "Error: ..." on stderr for an unreadable file,
// invalid JSON or JSON of another shape; 2 usage error (the usage on
// stderr).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "timeline/presentation/model/presentation.hpp"

namespace k7_present_cli {

struct PresentArgs {
  std::string calls_path;
  std::optional<std::string> root;
  std::optional<std::uint8_t> preset;
  bool context = false;
  bool json = false;
  std::optional<std::string> png;
  float width = 696.0f;
  bool open = false;       // open every disclosure and card first
  bool view_code = false;  // open every execute window
  std::optional<std::string> nodes;
  std::vector<std::pair<float, float>> clicks;
  // The palette's colours the body blocks are built with (not a flag: the
  // program sets them to the palette it draws with).
  markdown::MarkdownColors colors;

  bool draws() const { return png || nodes || !clicks.empty(); }
};

// One entry of CALLS.json with what it was built from.
struct PresentEntry {
  std::vector<policy::TimelinePart> parts;  // one part; a group's parts
  presentation::ToolPresentation presentation;
};

// Draws the entries as the flags ask; returns the exit code. Called after
// the JSON lines (when asked) are written.
using PresentRender = std::function<int(const PresentArgs& args, std::vector<PresentEntry>& entries,
                                        std::ostream& out, std::ostream& err)>;

// The parsed command line (colours left at their defaults), or the exit code and messages of a usage error
// (or of -h, which prints the usage on `out` and gives 0).
std::optional<PresentArgs> parse_present_args(const std::vector<std::string>& args, std::ostream& out,
                                              std::ostream& err, int& exit_code);

// The entries of a CALLS.json text, or "Error: ..." describing the first
// entry of another shape.
std::expected<std::vector<PresentEntry>, std::string> read_present_entries(std::string_view text,
                                                                         const PresentArgs& args);

// One --json line (with its line feed).
std::string entry_json_line(const PresentEntry& entry, const PresentArgs& args);

// `colors`: what the body blocks are built with (the drawing palette's).
int run_present_cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                    const PresentRender& render = {}, const markdown::MarkdownColors& colors = {});

}  // namespace k7_present_cli
