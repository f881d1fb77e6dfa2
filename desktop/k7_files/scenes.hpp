// The side panel's scenes of k7-gui-selftest: `files` (the tree over a
// folder: two levels open, a file open, a drag over a folder row with its
// tooltip, a transfer message) and `search` (a summary, file rows, a
// collapsed header, highlighted submatches; beside it, an engine error).
#pragma once

#include "timeline/ui/widgets/scene_runner.hpp"

namespace k7_files {

widgets::Scene files_scene();
widgets::Scene search_scene();
// `viewer`: the file viewer on any file (--file), at a line (--line), at a
// zoom (--zoom), a PDF after its pages came (--wait-ms, at most).
widgets::Scene viewer_scene();

}  // namespace k7_files
