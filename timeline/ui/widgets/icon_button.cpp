/*
 * Builds two clickable controls, a square icon button with an optional count badge and a
 * full-width navigation row. Both allocate an area with an id made from the label, report it as a
 * button, then paint from back to front in the current palette's colours. The response from the
 * allocation picks the overlay and text colours and is returned, so acting on a click is left to
 * the caller.
 */
#include "timeline/ui/widgets/icon_button.hpp"

#include <algorithm>
#include <cmath>

#include "gui/k7_gui/access.hpp"
#include "gui/k7_gui/painter.hpp"
#include "gui/k7_gui/text_layout.hpp"
#include "imgui.h"
#include "timeline/ui/widgets/frames.hpp"
#include "timeline/ui/widgets/place.hpp"
#include "timeline/ui/widgets/spinner.hpp"
#include "timeline/ui/widgets/style.hpp"
#include "timeline/ui/widgets/tooltip.hpp"

namespace widgets {

using k7_gui::Color;
using k7_gui::Rect;
using k7_gui::Response;

// 0 gives an empty string, 99 gives "99" and 100 gives "99+", so the text never exceeds three
// characters. icon_button switches to its smaller badge font at the same limit.
std::string badge_text(std::uint64_t count) {
  if (count == 0) return {};
  if (count > 99) return "99+";
  return std::to_string(count);
}

Color attention_color() {
  return palette_slot().dark ? Color::from_rgb(0xE8, 0xBC, 0x4F) : Color::from_rgb(0xB0, 0x80, 0x16);
}

namespace {

// A galley of 12 by 14 centred on (50, 20) is painted from (44, 13).
void paint_centred_text(k7_gui::GuiContext& ctx, std::string_view text, float size, k7_gui::Vec2 centre, Color c) {
  const auto g = k7_gui::layout_text_galley(ctx, k7_text_job::styled_text_job(text, size, 400.0f, c));
  k7_gui::paint_galley(ctx, nullptr, {centre.x - g->size.x * 0.5f, centre.y - g->size.y * 0.5f}, *g,
                       {.fallback = c});
}

}  // namespace

k7_gui::Vec2 icon_button_size(const IconButtonSpec& desc) {
  // Written as a test for > 0 so that NaN as well as negative sizes give 0. icon_button repeats
  // this rule for its allocation, so the two must change together.
  const float size = desc.size > 0.0f ? desc.size : 0.0f;
  return {size, size};
}

Response icon_button(k7_gui::Region& region, const IconButtonSpec& desc) {
  k7_gui::GuiContext& ctx = *region.ctx;
  const float size = desc.size > 0.0f ? desc.size : 0.0f;
  const Response r = k7_gui::allocate(ctx, id_text(desc.label, "##icon_button"), {size, size}, k7_gui::Sense::Click);
  k7_gui::report(ctx, r, [&] { return k7_gui::WidgetInfo{k7_gui::Role::Button, r.enabled, desc.label, desc.selected}; });
  const float opacity = desc.opacity > 1.0f ? 1.0f : desc.opacity;  // NaN stays NaN and paints nothing
  // Opacity affects painting only: a button faded to 0 has still been allocated and reported
  // above, and still reaches the tooltip call below.
  if (r.visible && opacity > 0.0f) {
    const Palette p = palette();
    const bool enabled = r.enabled, hot = r.hovered || r.has_focus, primary = desc.kind == ButtonKind::Primary;
    auto fade = [&](Color c) { return fade_channels(c, opacity); };
    auto maybe_dim = [&](Color c) { return enabled ? c : dim(c); };
    const k7_gui::Painter painter = k7_gui::Painter::current();
    const float radius = desc.round ? std::floor(size / 2.0f) : 6.0f;
    if (desc.round) {
      painter.rect_filled(r.rect, radius, fade(p.hover));
      painter.rect_stroke(r.rect, radius, k7_gui::Stroke{0.5f, fade(tint(41)), k7_gui::StrokeKind::Middle});
    }
    Color body = Color::transparent();
    if (desc.kind == ButtonKind::Soft) body = overlay_faint_color();
    if (primary) body = p.text_body;
    painter.rect_filled(r.rect, radius, fade(maybe_dim(body)));
    if (primary) {
      // Colours are premultiplied, so white at alpha `a` has all four channels equal. At opacity
      // 0.5 each is 51.
      const auto a = static_cast<std::uint8_t>(std::lround(102.0f * opacity));
      painter.rect_stroke(r.rect, radius, k7_gui::Stroke{0.5f, {a, a, a, a}, k7_gui::StrokeKind::Middle});
    }
    if (enabled) {
      Color overlay = Color::transparent();
      // A primary body is filled with the text colour, so its tint uses the opposite dark flag:
      // white on a light palette, black on a dark one. Primary buttons also ignore `selected`
      // here, while for the other kinds pressed or selected wins over hover.
      if (primary) {
        if (r.pressed) overlay = tint_for(!p.dark, 102);
        else if (hot) overlay = tint_for(!p.dark, 20);
      } else if (r.pressed || desc.selected) {
        overlay = overlay_strong_color();
      } else if (hot) {
        overlay = overlay_faint_color();
      }
      painter.rect_filled(r.rect, radius, fade(overlay));
    }
    const bool rest = !hot && !desc.selected;
    const Color icon_color =
        primary ? p.surface : (desc.kind == ButtonKind::Quiet && rest) ? p.text_muted : p.text_body;
    icon::paint_icon(desc.icon, painter, r.rect, desc.icon_size, fade(maybe_dim(icon_color)));
    if (shows_focus_ring(region, r)) paint_focus_ring(r.rect, radius + 2.0f);
    if (desc.badge > 0) {
      // The outer disc of radius 9 reaches 4 points past the right edge and 5 above the top,
      // outside the allocated square. It leaves a ring 1 point wide in the surface colour around
      // the badge.
      const k7_gui::Vec2 c{r.rect.right - 5.0f, r.rect.top + 4.0f};
      painter.circle_filled(c, 9.0f, fade(p.surface));
      painter.circle_filled(c, 8.0f, fade(p.text_body));
      const std::string text = badge_text(desc.badge);
      paint_centred_text(ctx, text, desc.badge > 99 ? 8.0f : 10.0f, c, fade(p.surface));
    }
  }
  if (desc.tooltip && !desc.label.empty()) hover_tooltip(region, r, desc.label);
  return r;
}

Response nav_row(k7_gui::Region& region, const NavRowSpec& desc) {
  k7_gui::GuiContext& ctx = *region.ctx;
  const float width = region.available.x > 0.0f ? region.available.x : 0.0f;
  const Response r = k7_gui::allocate(ctx, id_text(desc.label, "##nav_row"), {width, 28.0f}, k7_gui::Sense::Click);
  k7_gui::report(ctx, r, [&] { return k7_gui::WidgetInfo{k7_gui::Role::Button, r.enabled, desc.label, desc.selected}; });
  if (!r.visible) return r;
  const Palette p = palette();
  const bool enabled = r.enabled, hot = r.hovered || r.has_focus, active = hot || desc.selected;
  const k7_gui::Painter painter = k7_gui::Painter::current();
  Color overlay = Color::transparent();
  if (enabled) {
    if (r.pressed || desc.selected) overlay = overlay_strong_color();
    else if (hot) overlay = overlay_faint_color();
  }
  painter.rect_filled(r.rect, 6.0f, overlay);
  float x = r.rect.left + 8.0f;
  const float cy = (r.rect.top + r.rect.bottom) * 0.5f;
  if (desc.icon) {
    icon::paint_icon(*desc.icon, painter, {x, cy - 8, x + 16, cy + 8}, 16.0f, active ? p.text_body : p.text_muted);
    x += 24.0f;
  }
  // Keeps the label clear of the mark at the right. In a row from 0 to 200 with an icon and a
  // spinner, x is 32 and the label gets 200 - 8 - 20 - 32 = 140 points, ending at 172; the spinner
  // starts at 180.
  const float reserve = (desc.busy || desc.attention) ? 20.0f : 0.0f;
  // Laid out in a placeholder colour; the real one is chosen below and supplied when painting.
  auto job = k7_text_job::styled_text_job(desc.label, 13.0f, desc.selected ? 530.0f : 440.0f, Color::placeholder());
  job.wrap.max_width = std::max(r.rect.right - 8.0f - reserve - x, 0.0f);
  job.wrap.max_rows = 1;
  job.wrap.break_anywhere = true;
  const auto label = k7_gui::layout_text_galley(ctx, std::move(job));
  const Color label_color = !enabled ? fade_channels(p.text_muted, 0.6f) : active ? p.text : p.text_muted;
  k7_gui::paint_galley(ctx, nullptr, {x, cy - label->size.y * 0.5f}, *label,
                       {.fallback = label_color, .override_color = label_color});
  const k7_gui::Vec2 mark{r.rect.right - 14.0f, cy};
  // Both marks share one spot, so busy hides attention.
  if (desc.busy) {
    // The spinner is given an opaque background, so the row's translucent overlay is first
    // flattened onto the chrome fill. A channel of 200 under white at alpha 26 becomes 206.
    const Color bg = compose_opaque(chrome_fill_of(p), overlay);
    indicator_spinner(region, {mark.x - 6, mark.y - 6, mark.x + 6, mark.y + 6}, r.id.with("activity"), bg);
  } else if (desc.attention) {
    painter.circle_filled(mark, 3.0f, attention_color());
  }
  if (shows_focus_ring(region, r)) paint_focus_ring(r.rect, 8.0f);
  return r;
}

}  // namespace widgets
