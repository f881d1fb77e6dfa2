// The composer's context-usage ring and its card: how full the model's
// context window was at the last measured request, what the chat and the
// project cost, every number easing to its new value.
//
//   ContextUsageInput in = context_usage_input(indicator_data);   // the composer fills it
//   Response ring = context_usage_ring(region, in, card_open);      // 28 × 28, "Context usage"
//   if (card_open) context_usage_card(region, in);                  // the popup's body
//
// Both only draw; the composer decides when the card is open and loads the
// project totals. Animation states live in GUI memory per id (from, to,
// start time on the input clock); a number moves over 0.45 s on an ease-out
// cubic, or jumps when the style's animation time is 0, and asks for
// repaints only while it moves. UI thread only, inside a window.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/k7_engine/json_read.hpp"
#include "gui/k7_gui/color.hpp"
#include "gui/k7_gui/interaction.hpp"

namespace k7_usage_page {

struct ChatUsageTotals {
  std::uint64_t cost = 0;  // nano-dollars
  k7_engine::TokenUsage tokens;
};

struct ProjectUsageTotals {
  bool unavailable = false;  // the engine could not report them
  std::uint64_t day_cost = 0;
  k7_engine::TokenUsage day_tokens;
  std::uint64_t total_cost = 0;
  k7_engine::TokenUsage total_tokens;
  std::uint64_t sessions = 0;
};

struct ContextUsageInput {
  std::optional<std::uint64_t> context_limit;  // 0 counts as unknown for the occupancy
  std::optional<std::uint64_t> reply_estimate;
  std::optional<k7_engine::TokenUsage> last_usage;
  std::optional<ChatUsageTotals> chat_totals;
  std::optional<std::string> project_name;
  std::optional<ProjectUsageTotals> project_totals;
  bool busy = false;
};

// The card's base id; every animated number's id derives from it.
inline constexpr const char* kCardId = "k7-context-usage-card";

// The value to show for `target` under `id` this frame.
double animated_usage_value(k7_gui::GuiContext& ctx, k7_gui::Id id, double target);
// 1 − (1 − t)³ for t clamped to 0..1.
double ease_out_cubic(double t);

// The arc and bar colour of an occupancy: danger from 0.9, warning from
// 0.75, else the body text colour (also without one).
k7_gui::Color usage_color(std::optional<double> occupancy);
// The arc's points for fraction `f` (0..1) on a circle: N + 1 points,
// N = max(⌈48 f⌉, 2), from the top clockwise on screen.
std::vector<k7_gui::Vec2> ring_arc(k7_gui::Vec2 centre, float radius, double f);
// The ring's tooltip for an occupancy (none: awaiting).
std::string ring_tooltip(std::optional<double> occupancy);

k7_gui::Response context_usage_ring(k7_gui::Region& region, const ContextUsageInput& input, bool card_open);
void context_usage_card(k7_gui::Region& region, const ContextUsageInput& input);

// Card parts.
void usage_card_row(k7_gui::Region& region, std::string_view label, std::string_view value, float width);
void usage_card_section(k7_gui::Region& region, std::string_view title, std::optional<std::string_view> detail);
void usage_card_divider(k7_gui::Region& region, float width);
k7_gui::Response usage_card_label(k7_gui::Region& region, std::string_view text, float weight, k7_gui::Color color);

}  // namespace k7_usage_page
