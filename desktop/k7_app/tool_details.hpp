// The "Tool details" window: every tool call of one message in full (name
// and status, the paths it worked on, its input, error, output, content and
// metadata), with the indented texts kept until the message's revision
// changes.
//
//   tool_details_window(ctx, app);   // once per frame; open while app.timeline_request is set
//
// UI thread only; `refresh_tool_details` pure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/k7_timeline/message_store.hpp"
#include "gui/k7_gui/interaction.hpp"

namespace k7_app {

struct App;

// Per tool part of the message, in order: its input and its metadata as
// JSON indented by two spaces (empty when they cannot be written).
using ToolPrettyTexts = std::vector<std::pair<std::string, std::string>>;

struct ToolDetailsCache {
  std::string message_id;
  std::uint64_t revision = 0;
  bool built = false;
  ToolPrettyTexts pretty;
  std::uint64_t builds = 0;  // how often it was built (for the traces)
};

// Builds the texts again when the message or its revision differ from the
// cached ones; true when it did.
bool refresh_tool_details(ToolDetailsCache& cache, std::string_view message_id, std::uint64_t revision,
                          const k7_timeline::LiveParts& live_parts);

// The window's body: "Loading tool details…" while busy, else the tool
// sections in a scroll area at most 440 high.
void tool_details_body(k7_gui::Region& region, bool busy, const k7_timeline::LiveParts& live_parts,
                       std::string_view message_id, const ToolPrettyTexts& pretty);

// The window, while a tool details target is set: titled "Tool details",
// 480 wide at first, its close button clears the target.
void tool_details_window(k7_gui::GuiContext& ctx, App& app);

}  // namespace k7_app
