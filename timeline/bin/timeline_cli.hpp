// k7-render-markdown --timeline: messages drawn by the timeline host, with
// selection, copy and streaming, for reviewers.
//
//   k7-render-markdown --timeline FILE... [--width W] [--height H] [--end | --scroll Y]
//       [--png OUT.png] [--nodes OUT.json] [--drag X1,Y1:X2,Y2] [--select-messages ID,...]
//       [--stream N] [--stats]
//
// Each FILE gives one message or more (see timeline_messages.hpp). The host
// draws a W x H viewport (900 x 700 by default, column 696) at the top, at Y
// or at the end. --drag drags a selection and sends Copy; --select-messages
// selects whole messages and sends Copy; both print {"copy": T}. --stream N
// grows the last text part of the last message by N bytes per frame while
// following the bottom, prints a summary and compares the final document
// and its selection text with a fresh build ("equal"; exit 1 when they
// differ). --stats prints the host's figures.
//
// Exit codes: 0 done; 1 "Error: ..." (a file that cannot be read or holds
// no messages of the shape above, a stream difference); 2 usage error.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace k7_render_markdown_cli {

// `args` without the "--timeline" flag itself.
int run_timeline_cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

extern const char* const kTimelineUsage;

}  // namespace k7_render_markdown_cli
