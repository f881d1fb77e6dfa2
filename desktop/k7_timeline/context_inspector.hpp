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

namespace k7_gui {
class GuiContext;
}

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

  // The window "Session context — advanced" while `open` (its close button
  // clears it): the notices, "Refresh context", "Copy context JSON" (puts
  // `captured_json` on the clipboard), a spinner while pending, then the
  // session, the error in red, and the header, filter and sections (read-only
  // editors, open by default while a filter is typed). True when "Refresh
  // context" was clicked. Draws nothing and returns false while closed.
  bool show(k7_gui::GuiContext& ctx);
};

inline constexpr std::string_view kInvalidContextSnapshotText = "Invalid context snapshot JSON";
inline constexpr std::string_view kInspectorTitle = "Session context \u2014 advanced";
inline constexpr std::string_view kRefreshContext = "Refresh context";
inline constexpr std::string_view kCopyContextJson = "Copy context JSON";
inline constexpr std::string_view kInspectorFilterHint = "Filter instructions, messages and tools";
inline constexpr std::string_view kInspectorAbout =
    "Last prepared model request, after context filtering and compaction. Not the full chat history or the "
    "provider's wire payload.";
inline constexpr std::string_view kInspectorSensitive =
    "Sensitive content. Memory only; binary attachments omitted. Capture expires after 15 minutes without Refresh.";
inline constexpr std::string_view kInspectorNoSession = "Open a session to inspect its context.";
inline constexpr std::string_view kInspectorNothingCaptured =
    "No request captured yet. Send a prompt after enabling the inspector, then Refresh. Past requests cannot be "
    "reconstructed exactly.";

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
