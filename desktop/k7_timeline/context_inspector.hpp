// The context inspector's data: the latest capture of a prepared model
// request of the inspected session, decoded into a header line and titled
// sections (system instructions, messages, tool definitions, tool choice).
// The inspector's window draws it; the application fills it from the
// engine's captures.
//
//   inspector.session = "ses_1";
//   parse_context_snapshot(inspector, update);   // an update for another session is dropped
//   for (const auto& s : inspector.sections) if (section_matches(s, lowercase(inspector.filter))) ...
//
// UI thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/k7_engine/engine_types.hpp"

namespace k7_timeline {

struct ContextSection {
  std::string title;
  std::string body;
  // Both lower-cased once per capture, so filtering a capture of several MB
  // costs no case folding per frame.
  std::string lowered_title;
  std::string lowered_body;
};

struct ContextInspector {
  std::string header;  // empty without a capture
  std::vector<ContextSection> sections;
  std::string filter;
  std::optional<std::string> session;  // whose requests the engine captures
  std::optional<std::string> error;
  std::optional<std::string> captured_json;  // the capture as the engine sent it
  bool open = false;
  bool pending = false;  // a capture request awaits its reply

  bool empty() const { return !captured_json && !error && header.empty() && sections.empty(); }
};

inline constexpr std::string_view kInvalidContextSnapshotText = "Invalid context snapshot JSON";

// Clears the captured data: not pending, no error or capture, no header,
// sections or filter. `session` and `open` stay.
void drop_context_snapshot(ContextInspector& inspector);

// Applies an engine reply when it is for the inspector's session (a late
// reply for a previous session is dropped): clears, then keeps the error
// text, nothing (none captured), kInvalidContextSnapshotText for a capture
// that is not JSON, or the header and sections of the capture.
void parse_context_snapshot(ContextInspector& inspector, const k7_engine::EngineUpdate::ContextSnapshot& reply);

// Whether `section` shows under `lowered_filter` (already lower-cased):
// every section for an empty filter, else those whose title or body holds it.
bool section_matches(const ContextSection& section, std::string_view lowered_filter);

}  // namespace k7_timeline
