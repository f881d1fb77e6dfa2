// k7-present's drawing: the entries drawn headless with draw_presentation,
// top to bottom at the asked width with 16 points of margin, 12 points
// between entries, as tall as they need (at most 8192 points).
//
//   run_present_cli(args, std::cout, std::cerr, k7_present_render::render_entries);
//
// --open opens every disclosure and file card, --view-code every execute
// window (pressing each "View code" through its accessibility node), before
// the picture, the nodes and the clicks. --click X,Y (points in the picture) clicks in order and
// prints each frame's requests as k7-render-markdown does. The light
// palette of theme 0. UI thread of the caller; EGL only for --png.
#pragma once

#include <iosfwd>
#include <vector>

#include "timeline/bin/present_cli.hpp"

namespace k7_present_render {

// The colours the builders give texts for the picture: theme 0, light.
markdown::MarkdownColors picture_colors();

int render_entries(const k7_present_cli::PresentArgs& args, std::vector<k7_present_cli::PresentEntry>& entries,
                   std::ostream& out, std::ostream& err);

}  // namespace k7_present_render
