// widgets spinner: the small spinning arc that shows work in progress, its
// native-indicator variants, and the shimmering label.
//
//   widgets::spinner(region);                                  // 12 x 12, always paints
//   widgets::indicator_spinner(region, rect, row_id.with("activity"), background);
//   TextJob job = widgets::weighted_text_job("Thinking", float(ctx.time()), reduced_motion);
//
// The arc turns once a second and its sweep grows, shrinks and reverses over
// 2π seconds. With the style's animation time 0 it stands still at t = 0.25
// and asks for no repaint; otherwise each painted spinner asks for a repaint
// within 33 ms (tagged "spinner"). UI thread only.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "gui/k7_gui/color.hpp"
#include "gui/k7_gui/interaction.hpp"
#include "gui/k7_gui/response.hpp"
#include "gui/k7_text_job/text_job.hpp"

namespace widgets {

// Radius min(width, height)/2 − 2 (negative for rectangles under 4 points:
// the arc is then mirrored through the centre) and segment count: the
// radius rounded to the nearest whole number (negative and NaN give 0),
// clamped to 8..128. Pure.
struct SpinnerGeometry {
  float radius = 0.0f;
  std::size_t segments = 8;
};
SpinnerGeometry spinner_geometry(k7_gui::Rect rect);

// The spinner's arc at time t seconds: start 2π·t, end start + (4π/3)·sin t.
// Pure.
std::vector<k7_gui::Vec2> spinner_arc(k7_gui::Rect rect, double t);

// The arc of the activity drawings: end = start + fraction × 4π/3, with the
// spinner's radius and segments. Pure.
std::vector<k7_gui::Vec2> arc_shape(k7_gui::Rect rect, double start, double fraction);

// Paints the arc into `rect` (3 points wide, Palette.text_muted) when the
// rectangle is visible in the region.
void paint_spinner(k7_gui::Region& region, k7_gui::Rect rect);

// A 12 x 12 area with hover sensing, reported as a progress indicator
// (always enabled), painted with paint_spinner. Its id is "##spinner" in the
// current ImGui id scope: push an id around each of several spinners.
k7_gui::Response spinner(k7_gui::Region& region);

// Registers `rect` and `background` (the opaque colour under the indicator)
// with the native indicator registry when visible; paints the arc itself
// unless a native indicator is live for it.
void live_spinner(k7_gui::Region& region, k7_gui::Rect rect, k7_gui::Color background);

// Senses `rect` under `id` (hover), reports a progress indicator, then as
// live_spinner.
void indicator_spinner(k7_gui::Region& region, k7_gui::Rect rect, k7_gui::Id id, k7_gui::Color background);

// Brightness f (0..1) of character `index` of an `count`-character shimmer at
// `time` seconds: phase = fractional part of time/1.6, centre = (count +
// 12)·phase − 6, f = 1 − |index − centre|/5 clamped; 0 when `is_static`.
// A count under 1 counts as 1; a time that is not finite counts as 0. Pure.
float shimmer_brightness(std::size_t index, std::size_t count, float time, bool is_static);

// The shimmering label: one section per character, proportional 13 pt at
// weight 500, coloured from Palette.text_muted (f = 0) to Palette.text
// (f = 1) by the per-channel blend; no width or row limit, "…" overflow,
// left aligned. Invalid UTF-8 bytes are one character each.
k7_text_job::TextJob weighted_text_job(std::string_view text, float time, bool is_static);

}  // namespace widgets
