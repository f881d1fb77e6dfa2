// k7-render-markdown: markdown to blocks from the command line, for reviewers
// and golden tests.
//
//   k7-render-markdown FILE [--theme light|dark] [--compact]
//       [--no-highlight] [--blocks OUT.json] [--stream N]
//
// FILE holds any bytes ("-": standard input). --blocks writes
// {"blocks": [...], "restarts": [[offset, block], ...]} ("-": stdout).
// --stream N grows the text N bytes at a time (at character boundaries)
// through append_markdown_blocks and compares steps with a whole parse
// (every step up to 64 KB, then every 1,000th and the last); it prints one
// JSON line and exits 1 on a difference.
//
// Exit codes: 0 done; 1 "Error: ..." on stderr (unreadable file, a stream
// difference); 2 usage error (usage on stderr).
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "gui/k7_gui/context.hpp"
#include "timeline/markdown/markdown.hpp"

namespace k7_render_markdown_cli {

int run_render_markdown_cli(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                            std::ostream& err);

// The --blocks document of a parse; colours are named by their palette role
// when `colors` holds them.
std::string blocks_to_json(const markdown::MarkdownBlocks& blocks, const markdown::MarkdownColors& colors);

// Prints a frame's requests, one JSON line each: {"open_url": U},
// {"copy": T} in the frame's order, then a pending open-file request (taken)
// as {"open_file": {"path": P, "line": L or null}}.
void print_requests(const k7_gui::FrameOutput& frame, k7_gui::GuiContext& ctx, std::ostream& out);

}  // namespace k7_render_markdown_cli
