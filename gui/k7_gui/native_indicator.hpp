// k7_gui native indicator registry: the per-frame exchange between the
// kit's spinners and the activity module that may show them natively.
//
// While a frame is laid out a spinner calls register_native_indicator(); it
// gets true when the same indicator is already live (then it draws nothing)
// and leaves a request. After the frame's layout, the activity module calls
// take_indicator_requests(), live_indicators() and set_live_indicators().
// Everything lives in the GUI memory (never saved) under
// "native-indicator-enabled" (a bool; absent counts as off),
// "native-indicator-requests" and "native-indicator-live".
//
// Nothing in the program switches the registry on today, so every spinner
// draws itself. A pass that is discarded drops its requests when the next
// pass starts, so a frame hands each spinner over once.
// UI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/k7_gui/color.hpp"
#include "gui/k7_gui/context.hpp"
#include "gui/k7_gui/interaction.hpp"

namespace k7_gui {

inline constexpr std::string_view kNativeIndicatorEnabledId = "native-indicator-enabled";
inline constexpr std::string_view kNativeIndicatorRequestsId = "native-indicator-requests";
inline constexpr std::string_view kNativeIndicatorLiveId = "native-indicator-live";

struct NativeIndicator {
  std::optional<std::string> label;
  std::uint64_t layer_id = 0;
  std::uint8_t layer_order = 0;
  Rect rect;
  Rect clip;
  Color background;
  float zoom = 1.0f;
  float pixels_per_point = 1.0f;
  bool reduced_motion = false;
};

// Tracking equality: rectangles, labels (both absent, or equal texts),
// background colours, zoom and pixels per point equal; layer, clip and
// reduced motion take no part. Floats compare as numbers (NaN never matches).
bool same_indicator(const NativeIndicator& a, const NativeIndicator& b);

// True when an indicator the same as this spinner's is live. Records a
// request only while the registry is switched on; off: false, nothing kept.
bool register_native_indicator(const Region& region, Rect rect, std::optional<std::string_view> label,
                               Color background);
std::vector<NativeIndicator> live_indicators(const GuiContext& ctx);
std::vector<NativeIndicator> take_indicator_requests(GuiContext& ctx);
void set_live_indicators(GuiContext& ctx, std::vector<NativeIndicator> live);

}  // namespace k7_gui
