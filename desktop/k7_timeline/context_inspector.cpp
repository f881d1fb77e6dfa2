#include "desktop/k7_timeline/context_inspector.hpp"

namespace k7_timeline {

void parse_context_snapshot(ContextInspectorData& data,
                            const std::expected<std::optional<std::string>, std::string>& capture) {
  data = {};
  if (!capture) {
    data.error = capture.error();
    return;
  }
  if (!capture->has_value()) return;
  auto parsed = k7_json::parse_json(**capture);
  if (!parsed) data.error = std::string(kInvalidContextSnapshotText);
  else data.snapshot = std::move(*parsed);
}

}  // namespace k7_timeline
