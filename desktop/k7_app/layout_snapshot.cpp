/*
 * Turns the laid-out session view into JSON for one trace record. session_layout_snapshot asks the
 * timeline once for its visible window, then passes each row together with the viewport's top to
 * layout_row_json. Nothing is kept between calls.
 */
#include "desktop/k7_app/layout_snapshot.hpp"

#include <cmath>
#include <utility>
#include <vector>

namespace k7_app {

namespace {

using k7_json::JsonValue;

// Doubling, rounding and halving gives steps of 0.5: 10.3 becomes 20.6, then 21, then 10.5. Ties
// go away from zero, so 0.25 gives 0.5.
JsonValue half_points(double v) { return JsonValue::of_double(std::round(2.0 * v) / 2.0); }

// The last `n` characters (UTF-8 scalar values) of `id`, or all of it.
std::string_view last_chars(std::string_view id, std::size_t n) {
  std::size_t start = id.size();
  std::size_t count = 0;
  // Each turn steps back one byte, then over continuation bytes to the lead byte, so the cut does
  // not split a character. For "aé" and n = 1, start goes from 3 over 2 to 1.
  while (start > 0 && count < n) {
    --start;
    while (start > 0 && (static_cast<unsigned char>(id[start]) & 0xC0) == 0x80) --start;
    ++count;
  }
  return id.substr(start);
}

}  // namespace

JsonValue layout_row_json(const App& app, float viewport_top, const document::VisibleRow& row) {
  // Stays null when no message carries the row's id; otherwise the first match decides.
  JsonValue role = JsonValue::null();
  for (const auto& m : app.messages) {
    if (m.id != row.id) continue;
    role = JsonValue::of_string(k7_engine::message_type_name(m.type));
    break;
  }
  const bool optimistic = app.provisional_message_id && *app.provisional_message_id == row.id;
  return JsonValue::object({
      {"id", JsonValue::of_string(last_chars(row.id, 6))},
      {"role", std::move(role)},
      {"optimistic", JsonValue::of_bool(optimistic)},
      {"top", half_points(static_cast<double>(viewport_top) + row.top)},
      {"height", half_points(row.height)},
      {"measured", JsonValue::of_bool(row.measured)},
  });
}

JsonValue session_layout_snapshot(const App& app, k7_gui::Rect composer, const std::optional<std::string>& activity) {
  const document::Timeline& t = app.timeline_view.timeline;
  const document::VisibleWindow window = t.visible_window();
  const float viewport_top = t.timeline_rect.top;
  std::vector<JsonValue> rows;
  rows.reserve(window.rows.size());
  for (const auto& row : window.rows) rows.push_back(layout_row_json(app, viewport_top, row));
  return JsonValue::object({
      {"composer", JsonValue::object({{"top", half_points(composer.top)}, {"height", half_points(composer.height())}})},
      {"viewport",
       JsonValue::object({{"top", half_points(t.timeline_rect.top)}, {"bottom", half_points(t.timeline_rect.bottom)}})},
      {"scroll", half_points(t.scroll_offset)},
      {"content", half_points(window.content_height)},
      {"followBottom", JsonValue::of_bool(t.follow_bottom)},
      {"activity", activity ? JsonValue::of_string(*activity) : JsonValue::null()},
      {"rows", JsonValue::array(std::move(rows))},
  });
}

}  // namespace k7_app
