// k7_gui open-file requests: a timeline view asks the main window to open a
// project file (at a line). At most one request is pending, the newest; it
// lives in the GUI memory under "quillmarsh-timeline-open-file" and is taken
// once by the main window during its next frame. Callers ask for a repaint
// after requesting. UI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "gui/k7_gui/context.hpp"

namespace k7_gui {

inline constexpr std::string_view kOpenFileRequestId = "quillmarsh-timeline-open-file";

struct OpenFileRequest {
  std::optional<std::uint64_t> line;  // absent: the whole file
  std::string path;                   // as the timeline shows it
  friend bool operator==(const OpenFileRequest&, const OpenFileRequest&) = default;
};

// Stores the request, replacing a pending one.
void request_open_file(GuiContext& ctx, OpenFileRequest request);
// The pending request, or none; the entry is removed whatever its type.
std::optional<OpenFileRequest> take_open_file_request(GuiContext& ctx);

}  // namespace k7_gui
