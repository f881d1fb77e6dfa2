// The settings window's "Usage" page: the period row, the summary tiles and
// caption, the stacked bar chart with its tooltip, axis labels and legend,
// and the tables of models, projects, tools and most used files.
//
//   auto cmd = k7_usage_page::usage_settings_page(region, app.usage, app.now());
//   if (cmd && !app.send_engine_command(*cmd)) app.usage.in_flight.reset();
//
// The page keeps no state: it draws from UsageState and changes its period,
// cost/token mode and expanded tables; at most one load per frame comes
// back (the first control in drawing order that asks wins). Painted parts
// (grid, columns, bars, tracks) are clipped to their area grown by 1 pt;
// tables draw only their visible rows. The geometry helpers are pure; the
// rest is UI thread only, inside a window.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/k7_engine/engine_types.hpp"
#include "client/k7_usage/usage.hpp"
#include "gui/k7_gui/color.hpp"
#include "gui/k7_gui/interaction.hpp"
#include "platform/clock.hpp"

namespace k7_usage_page {

using Command = std::optional<k7_engine::EngineCommand>;

// --- pure geometry and texts --------------------------------------------------

// The chart's columns for `n` buckets (at least 1) over `width` points.
struct ChartColumns {
  float column = 0;     // width / n
  float gap = 0;        // min(max(0.25 × column, 0), 3)
  float bar_width = 0;  // max(column − gap, 1)
  float radius = 0;     // 1 when the bar is wider than 6, else 0
};
ChartColumns chart_columns(float width, std::size_t n);

// A bar or segment of `height` points: 0 (not drawn) below 0.05, else at
// least 1.
float drawn_height(float height);

// The hovered column for the pointer at `x`, clamped to 0..n−1.
std::size_t hovered_column(float x, float left, float column, std::size_t n);

// The columns that carry axis labels: {0}, {0, 1}, or {0, n/2, n−1}.
std::vector<std::size_t> axis_label_columns(std::size_t n);

// The four token series (label, colour, value of a bucket).
struct Series {
  const char* label;
  k7_gui::Color color;
  std::uint64_t value;
};
std::array<Series, 4> bucket_series(const k7_usage::UsageBucket& b);
std::array<Series, 4> total_series(const k7_engine::SessionStats& s);

// The caption under the tiles: "{} prompt" · "{} giorni attivi" · … .
std::string usage_caption(const k7_engine::SessionStats& s);
// The tooltip's second line: "{cost} · {tokens} token · {n} richieste".
std::string bucket_caption(const k7_usage::UsageBucket& b);
// A Models or Projects row's value: cost first in cost mode, else tokens.
std::string measured_value(const k7_usage::UsageTableRow& row, bool show_cost);
// measure / maximum, 0 when the maximum is 0; clamped to 1.
float row_fraction(std::uint64_t measure, std::uint64_t maximum);

// Rows a table shows without its `expanded` flag: 12 for the files, else 8.
inline constexpr std::size_t kFilesRowLimit = 12;
inline constexpr std::size_t kTableRowLimit = 8;

// --- the page -------------------------------------------------------------------

// The whole page (see the header comment). `now` is the App's clock.
Command usage_settings_page(k7_gui::Region& region, k7_usage::UsageState& state, platform::SteadyTime now);

// The period buttons and, at the right, "Token", "Costo" and refresh.
void usage_period_row(k7_gui::Region& region, k7_usage::UsageState& state, platform::SteadyTime now, Command& command);
// The right-to-left group of the period row, its right edge at `right`.
void usage_period_actions(k7_gui::Region& region, k7_usage::UsageState& state, platform::SteadyTime now, float right,
                          float top, Command& command);
// No entry: the spinner with "Lettura dello storico locale…", or
// "Nessun dato caricato.".
void usage_empty_notice(k7_gui::Region& region, bool loading);
// The summary's body: tiles, caption, chart, notice and tables.
void usage_page_body(k7_gui::Region& region, k7_usage::UsageState& state, const k7_usage::UsageSummary& summary);
void usage_tiles(k7_gui::Region& region, const k7_engine::SessionStats& stats);
void usage_chart_header(k7_gui::Region& region, const k7_usage::UsageSummary& summary, bool show_cost);
// The chart and, when it is visible, its axis labels. Returns whether it was.
bool usage_chart(k7_gui::Region& region, const k7_usage::UsageSummary& summary, bool show_cost);
void usage_chart_tooltip(k7_gui::Region& region, const k7_usage::UsageSummary& summary, std::size_t column,
                         bool show_cost);
void usage_legend(k7_gui::Region& region, const k7_engine::SessionStats& stats);
// The table heading with "Mostra tutti ({})"/"Mostra meno" when the rows
// pass `limit`; a click flips `expanded`.
void usage_section_header(k7_gui::Region& region, std::string_view title, std::size_t rows, std::size_t limit,
                          bool& expanded);
// One row: name, detail and value over a 3-pt track with its bar.
void usage_row(k7_gui::Region& region, const k7_usage::UsageTableRow& row, std::string_view value, float fraction);

}  // namespace k7_usage_page
