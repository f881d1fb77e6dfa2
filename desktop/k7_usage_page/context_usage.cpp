/*
 * Draws a small ring and a detailed card that show how full the model's context window is, the
 * card adding the chat's and project's totals. Both turn the same kind of input into numbers with
 * k7_usage::context_numbers. Changing figures pass through animated_usage_value, which keeps its
 * progress in the GUI context's memory, so a figure glides only while its id stays the same from
 * frame to frame. The card is laid out from top to bottom with the row, section, divider and label
 * helpers, under a zero item spacing that it pushes first.
 */
#include "desktop/k7_usage_page/context_usage.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "client/k7_usage/usage.hpp"
#include "desktop/k7_usage_page/usage_text.hpp"
#include "gui/k7_gui/painter.hpp"
#include "imgui.h"
#include "timeline/ui/widgets/button.hpp"
#include "timeline/ui/widgets/frames.hpp"
#include "timeline/ui/widgets/labels.hpp"
#include "timeline/ui/widgets/palette.hpp"
#include "timeline/ui/widgets/place.hpp"
#include "timeline/ui/widgets/spinner.hpp"
#include "timeline/ui/widgets/style.hpp"
#include "timeline/ui/widgets/tooltip.hpp"

namespace k7_usage_page {

namespace {

constexpr float kRingSize = 28.0f;
constexpr float kRingRadius = 7.0f;
constexpr double kAnimationSeconds = 0.45;
constexpr std::string_view kDash = "\u2014";

// One figure's glide between two values, kept in the GUI memory under the figure's id. While it
// runs, the shown value lies between from and to.
struct UsageAnimation {
  double from = 0, to = 0;
  // Minus infinity makes the elapsed time infinite, so a new entry counts as finished and its
  // first value appears without a glide.
  double start = -std::numeric_limits<double>::infinity();
};

void space(float h) { ImGui::SetCursorPosY(ImGui::GetCursorPosY() + h); }

// The id depends on the part alone, not on the ImGui ID stack, so two figures given the same part
// would share one animation. It names no chat or project either: after a switch the figures glide
// from the old values to the new ones.
k7_gui::Id card_id(std::string_view part) { return k7_gui::Id::from(kCardId).with(part); }
k7_gui::Id card_id(std::string_view part, int index) { return card_id(part).with(fmt::format("{}", index)); }

std::string count(k7_gui::GuiContext& ctx, k7_gui::Id id, double target) {
  return k7_usage::compact_count(animated_usage_value(ctx, id, target));
}
// The animation runs in dollars, not nano-dollars: 1,500,000,000 becomes 1.5 before it is stored
// as the target.
std::string dollars(k7_gui::GuiContext& ctx, k7_gui::Id id, std::uint64_t nano_dollars) {
  return k7_usage::dollar_text(std::max(animated_usage_value(ctx, id, static_cast<double>(nano_dollars) / 1e9), 0.0));
}

k7_gui::Response text_at(k7_gui::GuiContext& ctx, std::string_view id, std::string_view text, float weight,
                         k7_gui::Color color, float max_width) {
  return one_row_label(ctx, id, text, 13.0f, weight, color, max_width);
}

}  // namespace

// Fast at first and slow at the end: t = 0.5 already gives 1 - 0.125 = 0.875. Values of t outside
// 0 to 1 are clamped.
double ease_out_cubic(double t) {
  t = std::clamp(t, 0.0, 1.0);
  const double u = 1.0 - t;
  return 1.0 - u * u * u;
}

// Returns the value to show this frame and remembers the target. Call it once per frame for each
// id, with the final figure rather than an intermediate one.
double animated_usage_value(k7_gui::GuiContext& ctx, k7_gui::Id id, double target) {
  UsageAnimation& s = ctx.memory().get_or_insert_with<UsageAnimation>(id, [&] { return UsageAnimation{target, target}; });
  // An animation time of zero in the style turns gliding off; any other setting uses the fixed
  // 0.45 s.
  const double d = ctx.style().animation_time > 0 ? kAnimationSeconds : 0.0;
  const double now = ctx.time();
  const double t = d == 0 ? 1.0 : std::clamp((now - s.start) / d, 0.0, 1.0);
  // Computed before the target is compared, because a change in mid-glide must continue from what
  // is on screen. Going from 0 to 0.5, after 0.225 s the value is 0.4375, and a new target starts
  // there without a jump.
  const double value = s.from + (s.to - s.from) * ease_out_cubic(t);
  if (target != s.to) {
    s = {value, target, now};
    if (d == 0) return target;
    ctx.repaint()->request_now("context-usage");
    return value;
  }
  // Each unfinished frame asks for the next one; without this the glide would stop until something
  // else caused a repaint.
  if (t < 1.0) ctx.repaint()->request_now("context-usage");
  return value;
}

// The higher threshold is tested first, since 0.95 passes both. The limits are inclusive: exactly
// 0.75 is a warning and exactly 0.9 is danger. An unknown occupancy gets the plain text colour.
k7_gui::Color usage_color(std::optional<double> occupancy) {
  if (occupancy && *occupancy >= 0.9) return widgets::palette_danger();
  if (occupancy && *occupancy >= 0.75) return widgets::palette_warning();
  return widgets::palette_text_body();
}

// Points of an arc that starts at the top and, with y pointing down, runs clockwise over the
// fraction f of the circle.
std::vector<k7_gui::Vec2> ring_arc(k7_gui::Vec2 centre, float radius, double f) {
  f = std::clamp(f, 0.0, 1.0);
  // The segment count follows the length at 48 per full circle: f = 0.25 gives 12 segments and 13
  // points, ending at the right. Very short arcs still get 2 segments.
  const int n = std::max(static_cast<int>(std::ceil(48.0 * f)), 2);
  std::vector<k7_gui::Vec2> points;
  points.reserve(static_cast<std::size_t>(n) + 1);
  for (int i = 0; i <= n; ++i) {
    const double a = -std::numbers::pi / 2.0 + 2.0 * std::numbers::pi * f * i / n;
    points.push_back({centre.x + radius * static_cast<float>(std::cos(a)),
                      centre.y + radius * static_cast<float>(std::sin(a))});
  }
  return points;
}

std::string ring_tooltip(std::optional<double> occupancy) {
  if (!occupancy) return "Chat context: awaiting a measured request";
  return fmt::format("Chat context: {}% of model window (last measured request)", k7_usage::percentage_text(*occupancy));
}

// Returns the click response and leaves opening the card to the caller; card_open only affects the
// highlight and the reported state.
k7_gui::Response context_usage_ring(k7_gui::Region& region, const ContextUsageInput& input, bool card_open) {
  k7_gui::GuiContext& ctx = *region.ctx;
  const k7_gui::Response r = k7_gui::allocate(ctx, "k7-context-usage-ring", {kRingSize, kRingSize}, k7_gui::Sense::Click);
  k7_gui::report(ctx, r, [&] {
    return k7_gui::WidgetInfo{k7_gui::Role::Button, r.enabled, std::string("Context usage"), card_open};
  });
  const k7_gui::Id anim = r.id.with("ring");
  const k7_usage::ContextNumbers n =
      k7_usage::context_numbers(input.last_usage, input.context_limit,
                                input.chat_totals ? std::optional(input.chat_totals->tokens) : std::nullopt,
                                input.reply_estimate);
  std::optional<double> occupancy = n.occupancy;
  std::optional<double> fraction;
  // Null until the ring has been drawn once while not busy. A ring that first appears during a
  // reply therefore shows no arc, and no animation entry is created for it.
  const UsageAnimation* held = ctx.memory().get_ptr<UsageAnimation>(anim);
  if (input.busy) {
    // The ring holds its last value while a reply is produced.
    if (held) occupancy = fraction = held->to;
  } else {
    // Only the arc is clamped. An occupancy of 1.2 fills the ring, while the colour and the
    // tooltip still work from 1.2.
    fraction = std::clamp(n.occupancy.value_or(0.0), 0.0, 1.0);
  }
  // Runs even when the ring is not visible, so the stored target stays current and can be held
  // once a reply begins.
  const double f = fraction ? animated_usage_value(ctx, anim, std::clamp(*fraction, 0.0, 1.0)) : 0.0;
  if (r.visible) {
    const k7_gui::Painter painter = k7_gui::Painter::current();
    if (card_open || r.pressed) painter.rect_filled(r.rect, 6.0f, widgets::overlay_strong_color());
    else if (r.hovered || r.has_focus) painter.rect_filled(r.rect, 6.0f, widgets::overlay_faint_color());
    const k7_gui::Vec2 c{(r.rect.left + r.rect.right) / 2.0f, (r.rect.top + r.rect.bottom) / 2.0f};
    painter.circle_stroke(c, kRingRadius, {2.0f, widgets::palette_border_strong()});
    if (f > 0) {
      const std::vector<k7_gui::Vec2> arc = ring_arc(c, kRingRadius, f);
      // The colour follows the target occupancy, not the gliding fraction, so it changes at once
      // while the arc is still moving.
      painter.polyline(arc, {2.0f, usage_color(occupancy)});
    }
    if (widgets::shows_focus_ring(region, r)) widgets::paint_focus_ring(r.rect, 8.0f);
  }
  widgets::hover_tooltip(region, r, ring_tooltip(occupancy));
  return r;
}

// --- the card ----------------------------------------------------------------------

void usage_card_row(k7_gui::Region& region, std::string_view label, std::string_view value, float width) {
  k7_gui::GuiContext& ctx = *region.ctx;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // The label scopes the fixed ids below, so rows within one ID scope need different labels.
  // Passing both ends allows a label that is not null-terminated.
  ImGui::PushID(label.data(), label.data() + label.size());
  // The value is measured first because it has priority: it sits against the right edge, and the
  // label gets what is left, less a 12 px gap.
  const float vw = std::min(text_size(ctx, value, 13.0f, 440.0f).x, width);
  ImGui::SetCursorScreenPos({at.x + width - vw, at.y + 4.0f});
  text_at(ctx, "##value", value, 440.0f, widgets::palette_text(), vw + 1.0f);
  ImGui::SetCursorScreenPos({at.x, at.y + 4.0f});
  one_row_label(ctx, "##label", label, 13.0f, 440.0f, widgets::palette_text_secondary(), width - vw - 12.0f);
  ImGui::PopID();
  // Going back to the row's origin and placing a dummy makes each row exactly 22 px high, whatever
  // the two labels did to the cursor.
  ImGui::SetCursorScreenPos({at.x, at.y});
  ImGui::Dummy({width, 22.0f});
}

void usage_card_section(k7_gui::Region& region, std::string_view title, std::optional<std::string_view> detail) {
  k7_gui::GuiContext& ctx = *region.ctx;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::PushID(title.data(), title.data() + title.size());
  ImGui::SetCursorScreenPos({at.x, at.y + 4.0f});
  const k7_gui::Response t = one_row_label(ctx, "##title", title, 12.0f, 500.0f, widgets::palette_text_muted(),
                                           std::max(ImGui::GetContentRegionAvail().x, 1.0f));
  if (detail) {
    // The detail follows the title's actual right edge, so the title must be laid out first.
    ImGui::SetCursorScreenPos({t.rect.right + 6.0f, at.y + 4.0f});
    text_at(ctx, "##detail", *detail, 440.0f, widgets::palette_text_secondary(),
            std::max(ImGui::GetContentRegionAvail().x, 1.0f));
  }
  ImGui::PopID();
  ImGui::SetCursorScreenPos({at.x, at.y});
  // Reserves the height only; a width of 1 keeps the section from widening its parent.
  ImGui::Dummy({1.0f, 22.0f});
}

// Takes 13 px in all, 6 + 1 + 6, provided the item spacing is zero as the card sets it.
void usage_card_divider(k7_gui::Region&, float width) {
  space(6.0f);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  k7_gui::Painter::current().rect_filled({at.x, at.y, at.x + width, at.y + 1.0f}, 0.0f, widgets::overlay_subtle());
  ImGui::Dummy({width, 1.0f});
  space(6.0f);
}

// The text doubles as the widget id, so the same text must not appear twice in one ID scope.
k7_gui::Response usage_card_label(k7_gui::Region& region, std::string_view text, float weight, k7_gui::Color color) {
  return text_at(*region.ctx, text, text, weight, color, std::max(region.available.x, 1.0f));
}

void context_usage_card(k7_gui::Region& region, const ContextUsageInput& input) {
  k7_gui::GuiContext& ctx = *region.ctx;
  const float width = std::max(widgets::fit_available_width(region, {320.0f, 0.0f}).x - 24.0f, 1.0f);
  // Every height below is explicit, so ImGui's own spacing would add to each gap. The matching pop
  // is at the end; an early return in between would leave the style stack unbalanced.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {0.0f, 0.0f});
  const k7_usage::ContextNumbers n =
      k7_usage::context_numbers(input.last_usage, input.context_limit,
                                input.chat_totals ? std::optional(input.chat_totals->tokens) : std::nullopt,
                                input.reply_estimate);
  k7_gui::Region r = k7_gui::current_region(ctx);
  r.available.x = width;
  usage_card_label(r, "Context usage", 500.0f, widgets::palette_text());
  space(10.0f);

  // The header: the summary from the right, the occupancy from the left.
  {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const std::optional<double> total =
        n.request_total ? std::optional(animated_usage_value(ctx, card_id("context-total"), *n.request_total))
                        : std::nullopt;
    const std::string summary = k7_usage::context_header_summary(total, input.context_limit);
    // Stays 0 without a summary. With a width of 296 and a summary of 100, the occupancy text gets
    // 296 - 100 - 12 = 184.
    float sw = 0;
    if (!summary.empty()) {
      sw = std::min(text_size(ctx, summary, 13.0f, 440.0f).x, width);
      ImGui::SetCursorScreenPos({at.x + width - sw, at.y + 4.0f});
      text_at(ctx, "k7-context-usage-summary", summary, 440.0f, widgets::palette_text_secondary(), sw + 1.0f);
    }
    const std::optional<double> percent =
        n.occupancy ? std::optional(animated_usage_value(ctx, card_id("percent"), *n.occupancy)) : std::nullopt;
    ImGui::SetCursorScreenPos({at.x, at.y + 4.0f});
    text_at(ctx, "k7-context-usage-occupancy", k7_usage::occupancy_text(percent, n.request_total.has_value()), 440.0f,
            widgets::palette_text(), std::max(width - sw - 12.0f, 1.0f));
    ImGui::SetCursorScreenPos({at.x, at.y});
    ImGui::Dummy({width, 22.0f});
  }

  // The occupancy bar.
  space(8.0f);
  {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const k7_gui::Painter painter = k7_gui::Painter::current();
    painter.rect_filled({at.x, at.y, at.x + width, at.y + 6.0f}, 3.0f, widgets::palette_border());
    // Capped at 1 and animated under its own id, apart from the uncapped "percent" figure above:
    // at 1.2 the bar is just full.
    const double f = animated_usage_value(ctx, card_id("occupancy"), std::min(n.occupancy.value_or(0.0), 1.0));
    const float w = width * static_cast<float>(std::max(f, 0.0));
    if (w > 0.5f) painter.rect_filled({at.x, at.y, at.x + w, at.y + 6.0f}, 3.0f, usage_color(n.occupancy));
    ImGui::Dummy({width, 6.0f});
  }
  space(6.0f);
  usage_card_label(r, "Last measured request \u00b7 includes chat history", 440.0f, widgets::palette_text_muted());

  if (input.last_usage) {
    const k7_engine::TokenUsage& u = *input.last_usage;
    const std::pair<const char*, double> parts[] = {{"Input context", n.input_context},
                                                    {"Of which from cache", static_cast<double>(u.cache_read)},
                                                    {"Of which newly cached", static_cast<double>(u.cache_write)},
                                                    {"Reply + reasoning", n.reply_part}};
    // The index is part of the animation id, so reordering the parts would make a row glide from
    // another row's value.
    for (int i = 0; i < 4; ++i)
      usage_card_row(r, parts[i].first, count(ctx, card_id("context-part", i), parts[i].second), width);
    usage_card_label(r, "Cached input still occupies context", 440.0f, widgets::palette_text_muted());
  }

  usage_card_divider(r, width);
  usage_card_section(r, "This chat", "cumulative");
  usage_card_row(r, "Tokens processed",
                 n.chat_processed ? count(ctx, card_id("processed"), *n.chat_processed) : std::string(kDash), width);
  usage_card_label(r, "Repeated context counts on each request", 440.0f, widgets::palette_text_muted());
  space(8.0f);
  usage_card_row(r, "Cost", input.chat_totals ? dollars(ctx, card_id("chat-cost"), input.chat_totals->cost) : std::string(kDash),
                 width);
  // Without chat totals this row counts 0, whereas the cost above shows a dash.
  const double cache_reused = input.chat_totals ? static_cast<double>(input.chat_totals->tokens.cache_read) : 0.0;
  usage_card_row(r, "Cache reused", count(ctx, card_id("chat-part", 0), cache_reused), width);
  usage_card_row(r, "Output + reasoning", count(ctx, card_id("chat-part", 1), n.chat_output), width);

  if (input.project_name) {
    // "Tokens processed" appears in the chat section as well; this scope keeps the two rows'
    // widget ids apart.
    ImGui::PushID("project");
    usage_card_divider(r, width);
    usage_card_section(r, "Project", *input.project_name);
    // Missing totals mean they are still loading, which differs from totals marked unavailable.
    // The loading line takes the same 22 px as a row.
    if (!input.project_totals) {
      const ImVec2 at = ImGui::GetCursorScreenPos();
      ImGui::SetCursorScreenPos({at.x, at.y + 5.0f});
      k7_gui::Region s = k7_gui::current_region(ctx);
      widgets::spinner(s);
      ImGui::SetCursorScreenPos({at.x + 12.0f + 6.0f, at.y + 4.0f});
      k7_gui::Region l = k7_gui::current_region(ctx);
      usage_card_label(l, "Loading totals\u2026", 440.0f, widgets::palette_text_muted());
      ImGui::SetCursorScreenPos({at.x, at.y});
      ImGui::Dummy({width, 22.0f});
    } else if (input.project_totals->unavailable) {
      usage_card_row(r, "Totals", "Unavailable", width);
    } else {
      const ProjectUsageTotals& p = *input.project_totals;
      usage_card_row(r, "Spent in the last 24 hours", dollars(ctx, card_id("day"), p.day_cost), width);
      usage_card_row(r, "Spent all time", dollars(ctx, card_id("all"), p.total_cost), width);
      usage_card_row(r, "Tokens processed",
                     count(ctx, card_id("all-tokens"), static_cast<double>(k7_usage::token_total(p.total_tokens))), width);
      const double sessions = animated_usage_value(ctx, card_id("sessions"), static_cast<double>(p.sessions));
      // The count glides as a fraction and is rounded for display: from 3 to 5, half the time
      // gives 4.75, shown as 5.
      usage_card_row(r, "Sessions", fmt::format("{:.0f}", std::round(std::max(sessions, 0.0))), width);
    }
    ImGui::PopID();
  }
  ImGui::PopStyleVar();
}

}  // namespace k7_usage_page
