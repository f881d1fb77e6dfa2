/*
 * Measures, senses and paints one push button. Both button_size and button go through
 * measure_button, so the size told ahead and the size allocated agree while the spec and the
 * region's available width are the same. The label is laid out before the rectangle is allocated,
 * because the width depends on it, and its colour is chosen afterwards, when hover, press and
 * focus are known. Painting runs from back to front: body, state overlay, leading picture, label,
 * trailing icon, secondary text, focus ring.
 */
#include "timeline/ui/widgets/button.hpp"

#include <algorithm>
#include <cmath>

#include "gui/k7_gui/access.hpp"
#include "gui/k7_gui/painter.hpp"
#include "gui/k7_gui/text_layout.hpp"
#include "imgui.h"
#include "timeline/ui/widgets/frames.hpp"
#include "timeline/ui/widgets/place.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace widgets {

using k7_gui::Color;
using k7_gui::Rect;
using k7_gui::Response;
using k7_gui::Vec2;

namespace {

// Positive infinity passes through, so an unbounded max_width stays unbounded.
float size_or_zero(float v) { return v > 0.0f ? v : 0.0f; }  // NaN and negatives: 0

}  // namespace

Color dim(Color c) { return fade_channels(c, 0.4f); }

void paint_focus_ring(Rect rect, float radius) {
  // The radius is not grown with the rectangle, so the caller adds the difference: button passes 8
  // for its corners of 6.
  const Rect grown{rect.left - 2, rect.top - 2, rect.right + 2, rect.bottom + 2};
  k7_gui::Painter::current().rect_stroke(grown, radius,
                                         k7_gui::Stroke{1.5f, palette_accent_text(), k7_gui::StrokeKind::Outside});
}

bool shows_focus_ring(const k7_gui::Region& region, const Response& r) {
  // The context is tested before it is used, and a viewport that does not know its focus counts as
  // unfocused.
  return r.has_focus && region.ctx && region.ctx->focus_visible() && region.ctx->viewport().focused.value_or(false);
}

namespace {

// Sizes after clean-up of NaN and negatives, plus the laid-out texts. `secondary` is null without
// a secondary text, and `secondary_reserve` is its width plus a gap of 16.
struct Measured {
  float margin_x, height, lead, trail, secondary_reserve, width;
  std::shared_ptr<const k7_gui::Galley> secondary, label;
};

Measured measure_button(k7_gui::GuiContext& ctx, const ButtonSpec& desc, float available_width) {
  const float margin_x = size_or_zero(desc.margin_x);
  const float height = size_or_zero(desc.height);
  const float min_width = size_or_zero(desc.min_width);
  // NaN must be caught before size_or_zero, which would make the limit 0 instead of unbounded.
  const float max_width = std::isnan(desc.max_width) ? std::numeric_limits<float>::infinity()
                                                    : size_or_zero(desc.max_width);
  const float available = size_or_zero(available_width);

  // Measuring.
  const float lead = (desc.image || desc.icon) ? 22.0f : 0.0f;
  // Room of 22 is the 16-point icon and a gap of 6, the same step button moves `x` by after a
  // leading picture.
  const float trail = desc.trailing_icon ? 22.0f : 0.0f;
  std::shared_ptr<const k7_gui::Galley> secondary;
  float secondary_reserve = 0.0f;
  if (desc.secondary_text) {
    secondary = k7_gui::layout_text_galley(
        ctx, k7_text_job::styled_text_job(*desc.secondary_text, 11.0f, 400.0f, palette_text_muted()));
    secondary_reserve = secondary->size.x + 16.0f;
  }
  // Width taken by everything but the label: with an icon, margins of 8 and nothing at the right,
  // 22 + 16 = 38.
  const float chrome = lead + 2.0f * margin_x + trail + secondary_reserve;
  // max_width wins over min_width, and min_width over the available width: available 50, minimum
  // 80 and maximum 60 give 60. A full-width button ignores both bounds.
  const float limit = desc.full_width ? available : std::min(std::max(available, min_width), max_width);

  // The job is a copy, so the wrap settings below leave the caller's styled label untouched. Plain
  // text gets a placeholder colour, since the real one depends on states not sensed yet.
  k7_text_job::TextJob job = desc.styled_label
                                 ? *desc.styled_label
                                 : k7_text_job::styled_text_job(desc.label, size_or_zero(desc.font_size),
                                                                desc.font_weight, Color::placeholder());
  // Where the chrome alone exceeds the limit, the label gets a width of 0 rather than a negative
  // one.
  job.wrap.max_width = std::max(limit - chrome, 0.0f);
  job.wrap.max_rows = 1;
  job.wrap.break_anywhere = true;
  job.wrap.overflow_character = U'\u2026';
  const auto label = k7_gui::layout_text_galley(ctx, std::move(job));
  const float label_w = label->size.x;

  const float width = desc.full_width ? available : std::min(std::max(chrome + label_w, min_width), limit);
  return {margin_x, height, lead, trail, secondary_reserve, width, std::move(secondary), label};
}

}  // namespace

k7_gui::Vec2 button_size(k7_gui::Region& region, const ButtonSpec& desc) {
  const Measured m = measure_button(*region.ctx, desc, region.available.x);
  return {m.width, m.height};
}

Response button(k7_gui::Region& region, const ButtonSpec& desc) {
  k7_gui::GuiContext& ctx = *region.ctx;
  Measured m = measure_button(ctx, desc, region.available.x);
  const float margin_x = m.margin_x, height = m.height, trail = m.trail, width = m.width;
  std::shared_ptr<const k7_gui::Galley> secondary = std::move(m.secondary);
  const auto label = std::move(m.label);
  const float label_w = label->size.x;
  const std::string& label_text = desc.styled_label ? desc.styled_label->text : desc.label;
  // The id uses the whole label, not the cut one, so it holds while the button is resized.
  const Response r = k7_gui::allocate(ctx, id_text(label_text, "##button"), {width, height}, k7_gui::Sense::Click);
  k7_gui::report(ctx, r, [&] {
    return k7_gui::WidgetInfo{desc.role, r.enabled, label_text, desc.selected};
  });
  if (!r.visible) return r;

  // States and colours.
  const bool enabled = r.enabled;
  // Keyboard focus gives the same highlight as hovering.
  const bool hot = r.hovered || r.has_focus;
  const bool pressed = r.pressed;
  const bool primary = desc.kind == ButtonKind::Primary;
  const bool quiet = desc.kind == ButtonKind::Quiet;
  const Palette p = palette();
  auto maybe_dim = [&](Color c) { return enabled ? c : dim(c); };

  Color body = Color::transparent();
  if (desc.kind == ButtonKind::Soft) body = overlay_faint_color();
  if (primary) body = p.text_body;
  Color overlay = Color::transparent();
  if (enabled) {
    // The primary body is filled with a text colour, so its overlay takes the opposite theme's
    // tint: black over the fill in the dark palette. Press is tested before hover so that the
    // stronger tint wins.
    if (primary) {
      if (pressed) overlay = tint_for(!p.dark, 102);
      else if (hot) overlay = tint_for(!p.dark, 20);
    } else if (pressed || desc.selected) {
      overlay = overlay_strong_color();
    } else if (hot) {
      overlay = overlay_faint_color();
    }
  }
  // Hover, focus or selection ends the rest look and with it `text_color`; `danger` overrides the
  // label colour in each state.
  const bool rest = !hot && !desc.selected;
  Color label_color = primary ? p.surface : (quiet && rest) ? p.text_secondary : p.text;
  if (desc.text_color && rest) label_color = *desc.text_color;
  if (desc.danger) label_color = palette_danger();
  label_color = maybe_dim(label_color);
  Color icon_color = primary ? p.surface : (quiet && rest) ? p.text_muted : p.text_body;
  // The danger label colour has already been through maybe_dim; dimming it again would leave a
  // disabled icon fainter than its label.
  if (desc.danger) icon_color = label_color;
  else icon_color = maybe_dim(icon_color);

  // Painting.
  const k7_gui::Painter painter = k7_gui::Painter::current();
  painter.rect_filled(r.rect, 6.0f, maybe_dim(body));
  painter.rect_filled(r.rect, 6.0f, overlay);
  const float cy = (r.rect.top + r.rect.bottom) * 0.5f;
  float x = r.rect.left + margin_x;
  if (desc.image) {
    painter.image(desc.image->texture, {x, cy - 8, x + 16, cy + 8}, desc.image->uv, maybe_dim(desc.image->tint));
    x += 22.0f;
  } else if (desc.icon) {
    icon::paint_icon(*desc.icon, painter, {x, cy - 8, x + 16, cy + 8}, 16.0f, icon_color);
    x += 22.0f;
  }
  if (!label_text.empty()) {
    k7_gui::PaintOptions opts;
    opts.fallback = label_color;
    opts.override_color = label_color;
    k7_gui::paint_galley(ctx, nullptr, {x, cy - label->size.y * 0.5f}, *label, opts);
  }
  if (desc.trailing_icon) {
    // In a full-width button the icon is pinned to the right margin; otherwise it follows the
    // label after a gap of 6.
    const float left = desc.full_width ? r.rect.right - margin_x - 16.0f : x + label_w + 6.0f;
    icon::paint_icon(*desc.trailing_icon, painter, {left, cy - 8, left + 16, cy + 8}, 16.0f, icon_color);
  }
  if (secondary) {
    // Leaves the trailing icon's room free: in a full-width button 200 wide with margin 8, a
    // 40-wide text spans 130 to 170 and the icon starts at 176.
    const float left = r.rect.right - margin_x - trail - secondary->size.x;
    k7_gui::PaintOptions opts;
    opts.fallback = maybe_dim(p.text_muted);
    opts.override_color = opts.fallback;
    k7_gui::paint_galley(ctx, nullptr, {left, cy - secondary->size.y * 0.5f}, *secondary, opts);
  }
  if (shows_focus_ring(region, r)) paint_focus_ring(r.rect, 8.0f);
  return r;
}

}  // namespace widgets
