// k7_gui colours: the program's one colour type and its conversion to ImGui.
//
// `Color` is premultiplied RGBA8 (k7_text_job::Color). ImGui's ImU32 colours
// are straight alpha and its renderer blends with (SRC_ALPHA,
// ONE_MINUS_SRC_ALPHA), so every colour handed to an ImDrawList goes through
// `to_imgui` exactly once. Pure functions; any thread.
#pragma once

#include <cstdint>

#include "gui/k7_text_job/color.hpp"

namespace k7_gui {

using Color = k7_text_job::Color;

// Premultiplied -> ImGui's straight-alpha ImU32 (IM_COL32 layout: R in the
// low byte). Alpha 0 gives 0. Channels are divided by alpha with rounding and
// clamped to 255 (a channel above its alpha is not a valid premultiplied
// colour; it is clamped, never wrapped).
std::uint32_t to_imgui(Color c);

// Straight-alpha channels -> premultiplied, rounding to nearest.
Color from_straight(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a);

// The colour with every channel multiplied by `opacity` (clamped to 0..1; NaN
// counts as 0), as premultiplied colours fade.
Color with_opacity(Color c, float opacity);

}  // namespace k7_gui
