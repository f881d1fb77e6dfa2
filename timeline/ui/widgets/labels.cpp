/*
 * Lays text out before anything else, because the laid-out size decides how much room a widget
 * takes. The labels then allocate that size, report the text for accessibility and paint only if
 * visible. The hint and caption helpers end in job_label, while tone_note runs the same steps
 * itself to fit an icon beside the text. The popup width helpers share one measuring style, so
 * their results can be compared with each other.
 */
#include "timeline/ui/widgets/labels.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "gui/k7_gui/access.hpp"
#include "imgui.h"
#include "timeline/ui/icon/icon.hpp"
#include "timeline/ui/widgets/menus.hpp"
#include "timeline/ui/widgets/place.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace widgets {

using k7_gui::Color;
using k7_gui::Rect;
using k7_gui::Response;
using k7_gui::Vec2;
using k7_text_job::styled_text_job;

// The galley that sets the allocated size is also the one painted, so rectangle and text cannot
// disagree. The text comes separately because the job is moved into the layout before the report
// is built.
Response job_label(k7_gui::GuiContext& ctx, std::string_view id, k7_text_job::TextJob job, std::string_view text,
                   Color color) {
  const auto g = k7_gui::layout_text_galley(ctx, std::move(job));
  const Response r = k7_gui::allocate(ctx, id, {g->size.x, g->size.y}, k7_gui::Sense::Hover);
  k7_gui::report(ctx, r, [&] {
    // A Label's text is its value.
    return k7_gui::WidgetInfo{k7_gui::Role::Label, r.enabled, std::string(text), std::nullopt};
  });
  if (r.visible) k7_gui::paint_galley(ctx, nullptr, {r.rect.left, r.rect.top}, *g, {.fallback = color});
  return r;
}

namespace {

// A wrapped, non-selectable label reported as a Label with the text as its value.
Response wrapped_label(k7_gui::Region& region, std::string_view text, float size, float weight, Color color,
                       std::string_view fallback_id) {
  k7_text_job::TextJob job = styled_text_job(text, size, weight, color);
  job.wrap.max_width = std::max(region.available.x, 0.0f);
  return job_label(*region.ctx, id_text(text, fallback_id), std::move(job), text, color);
}

}  // namespace

Response hint_text(k7_gui::Region& region, std::string_view text) {
  return wrapped_label(region, text, 12.0f, 440.0f, palette_text_muted(), "##hint");
}

Response muted_caption(k7_gui::Region& region, std::string&& text) {
  // The local keeps the characters alive, so the view passed on stays valid for the whole call.
  const std::string owned = std::move(text);
  return hint_text(region, owned);
}

Response muted_caption(k7_gui::Region& region, std::string_view text) { return hint_text(region, text); }

float popup_text_width(k7_gui::GuiContext& ctx, std::string_view text) {
  return std::max(measure_text_width(ctx, styled_text_job(text, 13.0f, 440.0f, palette_text()))->size.x, 0.0f);
}

float popup_menu_width(k7_gui::Region& region, std::span<const std::string_view> texts) {
  k7_gui::GuiContext& ctx = *region.ctx;
  float widest = 0.0f;
  for (const std::string_view t : texts) widest = std::max(widest, popup_text_width(ctx, t));
  // A widest text of 200 asks for a menu of 254; on a screen 240 wide that is cut to 216.
  return choice_menu_width(widest, ctx.viewport().size.x);
}

float popup_menu_width(k7_gui::Region& region, std::initializer_list<std::string_view> texts) {
  return popup_menu_width(region, std::span<const std::string_view>(texts.begin(), texts.size()));
}

// `start` acts as a floor: with start 120 and labels of 90 and 150 the result is 150, and with no
// entries it is 120.
float widest_model_label_width(k7_gui::GuiContext& ctx, std::span<const ModelLabelEntry> models, float start) {
  float widest = start;
  for (const ModelLabelEntry& m : models) {
    if (m.has_variant) continue;
    widest = std::max(widest, popup_text_width(ctx, fmt::format("{} \u00b7 {}", m.name, m.provider)));
  }
  return widest;
}

std::shared_ptr<const k7_gui::Galley> measure_text_width(k7_gui::GuiContext& ctx, k7_text_job::TextJob job) {
  // Drops any wrap limit the caller set, since a wrapped layout would give the width of its
  // longest row and not of the whole text.
  job.wrap = {};
  return k7_gui::layout_text_galley(ctx, std::move(job));
}

void paint_text_clipped(k7_gui::GuiContext& ctx, const k7_gui::Painter& painter, Vec2 pos,
                        const k7_gui::Galley& galley) {
  painter.galley(ctx, pos, galley);
}

void paint_text_clipped(const k7_gui::Painter& painter, Rect rect, float rounding, Color fill) {
  painter.rect_filled(rect, rounding, fill);
}

// The content runs once, between BeginGroup and EndGroup, so it must be callable and leave ImGui's
// stacks balanced.
void tone_row(k7_gui::Region& region, Tone tone, const ToneRowContent& content) {
  const Color text = tone_colors(tone).text;
  ImGui::Dummy({std::max(region.available.x, 0.0f), 2.0f});
  ImGui::BeginGroup();
  k7_gui::Region row = k7_gui::current_region(*region.ctx);
  // Carries the caller's enabled state over, so a row inside a disabled region is disabled too.
  row.enabled = region.enabled;
  content(row, tone, text);
  ImGui::EndGroup();
  ImGui::Dummy({std::max(region.available.x, 0.0f), 2.0f});
}

Response tone_note(k7_gui::Region& row, Tone tone, Color text_color, std::string_view text) {
  k7_gui::GuiContext& ctx = *row.ctx;
  const bool has_icon = tone != Tone::Info;
  const float icon_width = has_icon ? 14.0f + 6.0f : 0.0f;
  const float width = std::max(row.available.x, 1.0f);
  k7_text_job::TextJob job = styled_text_job(text, 12.5f, 440.0f, palette_text_secondary());
  job.wrap.max_width = std::max(width - icon_width, 0.0f);
  const auto g = k7_gui::layout_text_galley(ctx, std::move(job));
  // Whole points, so that the layout's rounding of the cursor keeps the margin below.
  const float height = std::ceil(std::max(g->size.y, has_icon ? 18.0f : 0.0f));
  // The icon area sets a minimum height: text 15.2 high takes 18 with an icon and 16 without one.
  const Response r = k7_gui::allocate(ctx, id_text(text, "##note"), {width, height}, k7_gui::Sense::Hover);
  k7_gui::report(ctx, r, [&] {
    k7_gui::WidgetInfo info{k7_gui::Role::Label, r.enabled, std::string(text), std::nullopt};  // a Label's text is its value
    return info;
  });
  if (!r.visible) return r;
  // Icon and text are both centred on this line, so the icon sits at half the height of a wrapped
  // note.
  const float mid = (r.rect.top + r.rect.bottom) * 0.5f;
  if (has_icon) {
    // Info is excluded by has_icon, so whatever is not Success here is a warning or danger tone.
    const icon::Icon which = tone == Tone::Success ? icon::Icon::Check : icon::Icon::Warning;
    icon::paint_icon(which, k7_gui::Painter::current(), {r.rect.left, mid - 9.0f, r.rect.left + 14.0f, mid + 9.0f},
                     14.0f, text_color);
  }
  k7_gui::paint_galley(ctx, nullptr, {r.rect.left + icon_width, mid - g->size.y * 0.5f}, *g,
                       {.fallback = palette_text_secondary()});
  return r;
}

}  // namespace widgets
