// presentation view: one ToolPresentation drawn into the timeline — file
// cards for file-change calls, a disclosure (header row and body by kind)
// for everything else, and the floating "Execute code" window of execute
// calls.
//
//   ImGui::PushID(p.id...);                    // the caller's scope per part
//   presentation::draw_presentation(p, region, block_index);
//   // or, scope included and hidden presentations skipped:
//   presentation::show_presentation_body(p, region, index);
//
// State (GUI memory, for the run of the program, in the scope the caller
// makes from the part id, so a rebuilt presentation of the same part keeps
// it): "disclosure-open" (none: `initially_open`), "execute-details" (the
// window is shown; none: false), "all-links" (a web search lists every
// URL; none: false). The window's own position and size are the toolkit's,
// under the "execute-details" id with "window". UI thread only, inside a
// window.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gui/k7_gui/interaction.hpp"
#include "timeline/presentation/model/presentation.hpp"

namespace presentation {

// Draws the presentation in the current id scope. `salt` keeps the generic
// body's scope apart (the caller passes the block's index). Fills the
// presentation's cells on first use; never fails.
void draw_presentation(ToolPresentation& presentation, k7_gui::Region& region, std::uint64_t salt);

// Nothing for a hidden presentation; otherwise draw_presentation inside an
// id scope made from the presentation's id, with `index` as the salt.
void show_presentation_body(ToolPresentation& presentation, k7_gui::Region& region, std::size_t index);

// The running and failed flags of a status.
inline bool status_running(std::string_view status) { return status == "running" || status == "streaming"; }
inline bool status_failed(std::string_view status) { return status == "error"; }

}  // namespace presentation
