// The context inspector's data: the latest capture of a prepared model
// request of the inspected session, decoded. The inspector's window (session
// view) draws it; the application fills it from the engine's captures.
//
//   parse_context_snapshot(app.context_snapshot, capture.result);
//
// UI thread only.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "client/k7_json/json.hpp"

namespace k7_timeline {

struct ContextInspectorData {
  std::optional<k7_json::JsonValue> snapshot;  // the decoded capture
  std::optional<std::string> error;            // why the last capture could not be shown
  bool empty() const { return !snapshot && !error; }
};

inline constexpr std::string_view kInvalidContextSnapshotText = "Invalid context snapshot JSON";

// Replaces `data` with the capture: its decoded JSON; a capture that is not
// valid JSON gives kInvalidContextSnapshotText; the engine's own failure text
// is kept as the error; an empty capture (none yet) empties the data.
void parse_context_snapshot(ContextInspectorData& data,
                            const std::expected<std::optional<std::string>, std::string>& capture);

}  // namespace k7_timeline
