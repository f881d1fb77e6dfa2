// Where the session view's parts sit in this frame, as one JSON object for
// the UI trace's layout records: the composer, the timeline's viewport,
// scroll position and content height, follow mode, the activity text and
// the rows the timeline laid out.
//
//   if (tracing) record(session_layout_snapshot(app, composer_rect, app.turn_status_text()));
//
// Numbers are rounded to half points; NaN and infinities are written as the
// JSON writer writes them (null). Reads the App only. UI thread.
#pragma once

#include <optional>
#include <string>

#include "client/k7_json/json.hpp"
#include "desktop/k7_app/app.hpp"
#include "gui/k7_gui/response.hpp"

namespace k7_app {

// {"composer":{"top","height"},"viewport":{"top","bottom"},"scroll","content",
//  "followBottom","activity","rows":[...]} in that order.
k7_json::JsonValue session_layout_snapshot(const App& app, k7_gui::Rect composer,
                                           const std::optional<std::string>& activity);

// {"id" (last six characters), "role" (the message's type, or null),
//  "optimistic", "top" (viewport top + row top), "height", "measured"}.
k7_json::JsonValue layout_row_json(const App& app, float viewport_top, const document::VisibleRow& row);

}  // namespace k7_app
