// k7-render-markdown: markdown to blocks from the command line, for reviewers
// and golden tests.
//
//   k7-render-markdown FILE [--width W] [--theme light|dark] [--compact] [--no-highlight]
//       [--blocks OUT.json] [--png OUT.png [--height H] [--scroll Y]] [--nodes OUT.json]
//       [--stream N] [--click X,Y]... [--drag X1,Y1:X2,Y2]
//
// FILE holds any bytes ("-": standard input). --blocks writes
// {"blocks": [...], "restarts": [[offset, block], ...]} ("-": stdout).
// --png draws the blocks with show_blocks headless (W points wide, default
// 696, with a 16-point margin; H defaults to the whole document, at most
// 8192) and --nodes writes that frame's accessibility nodes. --click and
// --drag inject input after the first frame (a drag is followed by Copy);
// each request prints one JSON line: {"open_url": U},
// {"open_file": {"path": P, "line": L}} or {"copy": T}; a refused link
// prints nothing. No display is needed.
// --stream N grows the text N bytes at a time (at character boundaries)
// through append_markdown_blocks and compares steps with a whole parse
// (every step up to 64 KB, then every 1,000th and the last); it prints one
// JSON line and exits 1 on a difference.
//
// Exit codes: 0 done; 1 "Error: ..." on stderr (unreadable file, unwritable
// output, a stream difference); 2 usage error (usage on stderr).
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "gui/k7_gui/context.hpp"
#include "gui/k7_gui/response.hpp"
#include "timeline/markdown/markdown.hpp"

namespace k7_render_markdown_cli {

int run_render_markdown_cli(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                            std::ostream& err);

// The --blocks document of a parse; colours are named by their palette role
// when `colors` holds them.
std::string blocks_to_json(const markdown::MarkdownBlocks& blocks, const markdown::MarkdownColors& colors);
// The same document written to `sink` in chunks of about 1 MiB.
void write_blocks_json(const markdown::MarkdownBlocks& blocks, const markdown::MarkdownColors& colors,
                       std::ostream& sink);

// Prints a frame's requests, one JSON line each: {"open_url": U},
// {"copy": T} in the frame's order, then a pending open-file request (taken)
// as {"open_file": {"path": P, "line": L or null}}.
void print_requests(const k7_gui::FrameOutput& frame, k7_gui::GuiContext& ctx, std::ostream& out);
// Flag values: a finite number, and "X,Y".
bool parse_float(std::string_view s, float& v);
bool parse_point(std::string_view s, k7_gui::Vec2& p);

}  // namespace k7_render_markdown_cli
