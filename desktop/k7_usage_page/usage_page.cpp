/*
 * Draws the usage settings page with ImGui from a UsageState and returns at most one load command
 * per frame. usage_settings_page first drops a load that has waited too long, then draws the
 * period row, which may switch the period or start a load, and after that looks up the entry for
 * the current key. That entry decides between a notice, an error with a retry and the scrolling
 * summary. The summary's parts read one UsageSummary and write nothing but the expanded flags.
 * Chart, tooltip and legend take their series from the same helper, so order and colours agree.
 */
#include "desktop/k7_usage_page/usage_page.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "desktop/k7_usage_page/usage_text.hpp"
#include "gui/k7_gui/painter.hpp"
#include "gui/k7_gui/text_layout.hpp"
#include "imgui.h"
#include "timeline/ui/widgets/basic_widgets.hpp"
#include "timeline/ui/widgets/button.hpp"
#include "timeline/ui/widgets/frames.hpp"
#include "timeline/ui/widgets/icon_button.hpp"
#include "timeline/ui/widgets/labels.hpp"
#include "timeline/ui/widgets/palette.hpp"
#include "timeline/ui/widgets/place.hpp"
#include "timeline/ui/widgets/scroll_area.hpp"
#include "timeline/ui/widgets/spinner.hpp"
#include "timeline/ui/widgets/style.hpp"
#include "timeline/ui/widgets/tooltip.hpp"

namespace k7_usage_page {

using k7_usage::UsageBucket;
using k7_usage::UsageEntry;
using k7_usage::UsageState;
using k7_usage::UsageSummary;
using k7_usage::UsageTableRow;

namespace {

constexpr float kChartHeight = 132.0f;
constexpr float kRowHeight = 22.0f;
constexpr float kTrackHeight = 3.0f;
constexpr float kRowGap = 7.0f;

// Shifts the cursor without submitting an item, so GetItemRectMax still refers to whatever was
// drawn before it.
void space(float h) { ImGui::SetCursorPosY(ImGui::GetCursorPosY() + h); }

ImVec2 to_im(k7_gui::Vec2 v) { return {v.x, v.y}; }

// The page's captions: 12 pt, weight 440, muted, on one row.
k7_gui::Response caption(k7_gui::GuiContext& ctx, std::string_view id, std::string_view text, float max_width) {
  return one_row_label(ctx, id, text, 12.0f, 440.0f, widgets::palette_text_muted(), max_width);
}

widgets::ButtonSpec quiet_button(std::string label, bool selected) {
  widgets::ButtonSpec look;
  look.label = std::move(label);
  look.kind = widgets::ButtonKind::Quiet;
  look.height = 24.0f;
  look.margin_x = 8.0f;
  look.font_size = 12.0f;
  look.font_weight = 500.0f;
  look.selected = selected;
  return look;
}

// Clips drawing to a rectangle for the life of the scope. The rectangle is widened by 1 px on each
// side, which keeps lines on its border visible, and intersected with the clip already in force,
// so nothing escapes the scroll area. Copying is deleted because a copy would pop the clip
// rectangle a second time.
struct ClipScope {
  explicit ClipScope(k7_gui::Rect r) {
    ImGui::GetWindowDrawList()->PushClipRect({r.left - 1.0f, r.top - 1.0f}, {r.right + 1.0f, r.bottom + 1.0f}, true);
  }
  ~ClipScope() { ImGui::GetWindowDrawList()->PopClipRect(); }
  ClipScope(const ClipScope&) = delete;
  ClipScope& operator=(const ClipScope&) = delete;
};

std::string_view bucket_heading(k7_usage::BucketSize size) {
  switch (size) {
    case k7_usage::BucketSize::Day: return "Per giorno";
    case k7_usage::BucketSize::Week: return "Per settimana";
    // Month leaves the switch and shares the final return, so the function has a result for values
    // outside the enum too.
    case k7_usage::BucketSize::Month: break;
  }
  return "Per mese";
}

// Paints one bar per bucket, or a stack of four series in token mode. `maximum` must not be 0,
// since the scale divides by it; usage_chart takes the other branch then. With a maximum of 400
// tokens on 132 px, 100 tokens become 33 px.
void paint_bars(const k7_gui::Painter& painter, const UsageSummary& summary, k7_gui::Rect area, bool show_cost,
                std::uint64_t maximum) {
  const ChartColumns c = chart_columns(area.width(), summary.buckets.size());
  const float scale = area.height() / static_cast<float>(maximum);
  // Only the columns inside the clip rectangle are painted.
  const float clip_left = ImGui::GetWindowDrawList()->GetClipRectMin().x;
  const float clip_right = ImGui::GetWindowDrawList()->GetClipRectMax().x;
  const std::size_t n = summary.buckets.size();
  std::size_t first = 0, last = n;
  if (c.column > 0) {
    const float count = static_cast<float>(n);
    // One column of slack on either side covers the rounding. With columns of 10 px and a clip
    // from 55 to 95 px into the chart, first is 4 and the exclusive last is 10, so columns 4 to 9
    // are painted. Clamping before the cast keeps a negative or huge quotient out of the
    // conversion to size_t.
    first = static_cast<std::size_t>(std::clamp((clip_left - area.left) / c.column - 1.0f, 0.0f, count));
    last = static_cast<std::size_t>(std::clamp((clip_right - area.left) / c.column + 1.0f, 0.0f, count));
  }
  for (std::size_t k = first; k < last; ++k) {
    const UsageBucket& b = summary.buckets[k];
    const float x = area.left + static_cast<float>(k) * c.column + c.gap / 2.0f;
    float bottom = area.bottom;
    if (show_cost) {
      const float h = drawn_height(static_cast<float>(b.cost) * scale);
      if (h > 0) painter.rect_filled({x, bottom - h, x + c.bar_width, bottom}, c.radius, widgets::palette_blue());
      continue;
    }
    for (const Series& s : bucket_series(b)) {
      const float h = drawn_height(static_cast<float>(s.value) * scale);
      if (h <= 0) continue;
      painter.rect_filled({x, bottom - h, x + c.bar_width, bottom}, c.radius, s.color);
      // The next series starts where this one ended. Parts raised to 1 px can lift the stack
      // slightly above its true height; the caller's clip cuts off what leaves the chart.
      bottom -= h;
    }
  }
}

void paint_axis_labels(k7_gui::GuiContext& ctx, const UsageSummary& summary, k7_gui::Rect strip) {
  // At least one column, so that the division below is valid for an empty summary.
  const std::size_t n = std::max<std::size_t>(summary.buckets.size(), 1);
  const float column = strip.width() / static_cast<float>(n);
  const std::vector<std::size_t> columns = axis_label_columns(n);
  const k7_gui::Painter painter = k7_gui::Painter::current();
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const std::string text = k7_usage::bucket_label(summary, columns[i]);
    const auto g = widgets::measure_text_width(
        ctx, k7_text_job::styled_text_job(text, 11.0f, 440.0f, widgets::palette_text_muted()));
    float x = strip.left;
    // The first label starts at the left edge and the last ends at the right edge, so neither is
    // cut; one in between is centred on its column. With 30 columns on 700 px the middle label,
    // column 15, is centred at 15.5 × 23.33 ≈ 362. A single label stays on the left.
    if (i + 1 == columns.size() && columns.size() > 1) x = strip.right - g->size.x;
    else if (i > 0) x = strip.left + (static_cast<float>(columns[i]) + 0.5f) * column - g->size.x / 2.0f;
    painter.galley(ctx, {x, strip.top}, *g, {.fallback = widgets::palette_text_muted()});
  }
}

// Draws a titled table whose rows are ordered and measured by cost (metric2) or by metric1. An
// empty table leaves no header behind. With `tools` set the row's own text is shown instead of the
// cost and token pair.
void table(k7_gui::Region& region, std::string_view title, const k7_usage::UsageTable& t, bool& expanded,
           bool cost_measure, bool tools) {
  if (t.rows.empty()) return;
  usage_section_header(region, title, t.rows.size(), kTableRowLimit, expanded);
  const std::vector<std::uint32_t>& order = cost_measure ? t.by_metric2 : t.by_metric1;
  const auto measure = [&](const UsageTableRow& r) { return cost_measure ? r.metric2 : r.metric1; };
  std::uint64_t maximum = 0;
  // The maximum is taken over all rows, including those hidden while collapsed, so the bars keep
  // their lengths when the table is expanded.
  for (const UsageTableRow& r : t.rows) maximum = std::max(maximum, measure(r));
  // Read after the header was drawn, so a click on its toggle changes the row count in the same
  // frame.
  const std::size_t shown = expanded ? t.rows.size() : std::min(t.rows.size(), kTableRowLimit);
  ImGui::PushID(title.data(), title.data() + title.size());
  ImGuiListClipper clipper;
  // The clipper steps 22 + 3 + 7 = 32 px per row and skips rows outside the view. usage_row must
  // take exactly that height, and the item spacing must be 0 as usage_page_body sets it; otherwise
  // rows would drift from their places while scrolling.
  clipper.Begin(static_cast<int>(shown), kRowHeight + kTrackHeight + kRowGap);
  while (clipper.Step()) {
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
      // `i` is the place on screen; the order list turns it into an index into the unsorted rows.
      const UsageTableRow& r = t.rows[order[static_cast<std::size_t>(i)]];
      ImGui::PushID(i);
      k7_gui::Region row = k7_gui::current_region(*region.ctx);
      // The string made by measured_value lives until the end of this full expression, so the view
      // of it is valid throughout the call.
      usage_row(row, r, tools ? std::string_view(r.value) : std::string_view(measured_value(r, cost_measure)),
                row_fraction(measure(r), maximum));
      ImGui::PopID();
    }
  }
  clipper.End();
  ImGui::PopID();
}

void files_table(k7_gui::Region& region, const std::vector<UsageTableRow>& files, bool& expanded) {
  if (files.empty()) return;
  usage_section_header(region, "File più usati", files.size(), kFilesRowLimit, expanded);
  // The files are drawn in the order they come in and measured against the first. A later row with
  // a larger count would pass 1, which row_fraction caps.
  const std::uint64_t maximum = files.front().metric1;
  const std::size_t shown = expanded ? files.size() : std::min(files.size(), kFilesRowLimit);
  ImGui::PushID("k7-usage-files");
  ImGuiListClipper clipper;
  clipper.Begin(static_cast<int>(shown), kRowHeight + kTrackHeight + kRowGap);
  while (clipper.Step()) {
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
      const UsageTableRow& r = files[static_cast<std::size_t>(i)];
      ImGui::PushID(i);
      k7_gui::Region row = k7_gui::current_region(*region.ctx);
      usage_row(row, r, r.value, row_fraction(r.metric1, maximum));
      ImGui::PopID();
    }
  }
  clipper.End();
  ImGui::PopID();
  space(4.0f);
  k7_gui::Region hint = k7_gui::current_region(*region.ctx);
  widgets::hint_text(hint, "Letture e modifiche riuscite degli strumenti; i token non sono attribuiti ai singoli file.");
}

}  // namespace

// ---------------------------------------------------------------------------
// Pure helpers

ChartColumns chart_columns(float width, std::size_t n) {
  // Splits the width evenly; the gap is a quarter of a column but at most 3 px, and the bar takes
  // the rest but at least 1 px. 700 px for 30 columns gives 23.33, a gap of 3 and a bar of 20.33;
  // bars of 6 px or less get square corners. n = 0 counts as one column.
  ChartColumns c;
  c.column = width / static_cast<float>(std::max<std::size_t>(n, 1));
  c.gap = std::min(std::max(0.25f * c.column, 0.0f), 3.0f);
  c.bar_width = std::max(c.column - c.gap, 1.0f);
  c.radius = c.bar_width > 6.0f ? 1.0f : 0.0f;
  return c;
}

float drawn_height(float height) {
  // Written as a negated comparison so that NaN also yields 0. From 0.05 px on a value is raised
  // to 1 px, which keeps small but real usage visible: 0.5 becomes 1, 0.03 becomes nothing.
  if (!(height >= 0.05f)) return 0.0f;
  return std::max(height, 1.0f);
}

std::size_t hovered_column(float x, float left, float column, std::size_t n) {
  if (n == 0) return 0;
  const float k = column > 0 ? std::floor((x - left) / column) : 0.0f;
  // Catches positions left of the chart as well as NaN.
  if (!(k >= 0)) return 0;
  // The cap of 1e9 comes before the cast, because converting a float that size_t cannot hold is
  // undefined; the second minimum then picks the last column.
  return std::min(static_cast<std::size_t>(std::min(k, 1e9f)), n - 1);
}

std::vector<std::size_t> axis_label_columns(std::size_t n) {
  if (n <= 1) return {0};
  // With two columns n / 2 and n − 1 are both 1, so the general form would name the same column
  // twice. For 90 it gives 0, 45 and 89.
  if (n == 2) return {0, 1};
  return {0, n / 2, n - 1};
}

std::array<Series, 4> bucket_series(const UsageBucket& b) {
  // The order is the stacking order from the bottom up, and callers pair entries by index. Output
  // and reasoning are added with saturation, so two huge counts stay at the top of the range
  // instead of wrapping to a small one.
  return {Series{"Input", widgets::palette_blue(), b.input},
          Series{"Cache letta", widgets::palette_cyan(), b.cache_read},
          Series{"Cache scritta", widgets::palette_violet(), b.cache_write},
          Series{"Output + ragionamento", widgets::palette_orange(), k7_usage::saturating_add(b.output, b.reasoning)}};
}

std::array<Series, 4> total_series(const k7_engine::SessionStats& s) {
  // The totals are copied into a bucket so that the legend goes through bucket_series and cannot
  // differ from the chart in labels, order or colours.
  UsageBucket b;
  b.input = s.tokens.input;
  b.output = s.tokens.output;
  b.reasoning = s.tokens.reasoning;
  b.cache_read = s.tokens.cache_read;
  b.cache_write = s.tokens.cache_write;
  return bucket_series(b);
}

std::string usage_caption(const k7_engine::SessionStats& s) {
  // Prompts and active days are always named; the other parts appear when they say something:
  // subagents from 1, a streak from 2 days, the cache share when there were cache reads. 3,000
  // cached of 5,000 tokens reads 60%.
  std::string out = fmt::format("{} prompt \u00b7 {} giorni attivi", s.prompts, s.active_days);
  if (s.subagents != 0) out += fmt::format(" \u00b7 {} subagent", s.subagents);
  if (s.streak > 1) out += fmt::format(" \u00b7 serie più lunga {} giorni", s.streak);
  const std::uint64_t total = k7_usage::token_total(s.tokens);
  if (s.tokens.cache_read != 0 && total != 0) {
    const double share = std::round(static_cast<double>(s.tokens.cache_read) * 100.0 / static_cast<double>(total));
    out += fmt::format(" \u00b7 {:.0f}% dei token da cache", share);
  }
  return out;
}

std::string bucket_caption(const UsageBucket& b) {
  return fmt::format("{} \u00b7 {} token \u00b7 {} richieste", k7_usage::cost_text(b.cost),
                     k7_usage::compact_count(static_cast<double>(b.token_total())), b.requests);
}

std::string measured_value(const UsageTableRow& row, bool show_cost) {
  // metric2 is the cost and metric1 the token count. Both are shown in either mode, with the one
  // that the table is sorted by in front.
  const std::string cost = k7_usage::cost_text(row.metric2);
  const std::string tokens = k7_usage::compact_count(static_cast<double>(row.metric1));
  return show_cost ? fmt::format("{} \u00b7 {}", cost, tokens) : fmt::format("{} \u00b7 {}", tokens, cost);
}

float row_fraction(std::uint64_t measure, std::uint64_t maximum) {
  if (maximum == 0) return 0.0f;
  // Divided as doubles, since 64-bit counts lose more precision as floats. 5 of 10 gives 0.5, and
  // 30 of 10 is capped at 1 so that the bar stays inside its track.
  return std::min(static_cast<float>(static_cast<double>(measure) / static_cast<double>(maximum)), 1.0f);
}

// ---------------------------------------------------------------------------
// The page

Command usage_settings_page(k7_gui::Region& region, UsageState& state, platform::SteadyTime now) {
  k7_gui::GuiContext& ctx = *region.ctx;
  Command command;
  if (state.in_flight) {
    // A load unanswered for long is given up (load_if_stale); wake up then.
    const auto left = state.in_flight_since + k7_usage::kUsageLostAfter - now;
    // Expiry is settled before anything is drawn, because the period row, the notice and the retry
    // all look at in_flight. A load with time left asks for a repaint at its deadline, so the page
    // reacts without any input.
    if (left <= std::chrono::nanoseconds::zero()) state.in_flight.reset();
    else ctx.repaint()->request_after(std::chrono::duration<double>(left).count(), "usage-load");
  }
  k7_gui::Region row = k7_gui::current_region(ctx);
  usage_period_row(row, state, now, command);
  space(10.0f);
  k7_gui::Region body = k7_gui::current_region(ctx);
  // Looked up after the period row, which may just have changed the period and with it the key.
  const UsageEntry* entry = state.entry(state.key());
  if (!entry) {
    usage_empty_notice(body, state.loading());
    return command;
  }
  if (!entry->result) {
    const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    body.available.x = width;
    widgets::muted_caption(body, fmt::format("Statistiche non disponibili: {}", entry->result.error()));
    space(6.0f);
    widgets::ButtonSpec retry;
    retry.label = "Riprova";
    retry.kind = widgets::ButtonKind::Soft;
    retry.height = 28.0f;
    k7_gui::Region r = k7_gui::current_region(ctx);
    // The period row may already have produced this frame's command or started a load; either one
    // makes the click count for nothing.
    if (widgets::button(r, retry).clicked && !command && !state.in_flight) command = state.load_now(now);
    return command;
  }
  const UsageSummary& summary = *entry->result;
  k7_gui::Region area = k7_gui::current_region(ctx);
  // The body gets `state` as well as a reference into one of its entries. It changes the expanded
  // flags and no entry, so the reference holds for the whole call.
  widgets::scroll_area(area, "k7-usage-scroll", {.auto_shrink = false},
                       [&](k7_gui::Region& inner) { usage_page_body(inner, state, summary); });
  return command;
}

// Draws the period buttons from the left and the actions from the right on the same line. Clicking
// the selected period does nothing; another one becomes current at once, and load_if_stale decides
// whether a command is needed. An already set command is kept.
void usage_period_row(k7_gui::Region& region, UsageState& state, platform::SteadyTime now, Command& command) {
  k7_gui::GuiContext& ctx = *region.ctx;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float right = at.x + std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {2.0f, 2.0f});
  bool first = true;
  for (const k7_usage::UsagePeriod p : k7_usage::kUsagePeriods) {
    if (!first) ImGui::SameLine();
    first = false;
    k7_gui::Region r = k7_gui::current_region(ctx);
    const bool selected = p == state.period;
    if (widgets::button(r, quiet_button(std::string(k7_usage::period_label(p)), selected)).clicked && !selected) {
      state.period = p;
      if (!command) command = state.load_if_stale(now);
    }
  }
  // Taken before the actions move the cursor and become the last item, so it still belongs to the
  // period buttons.
  const float bottom = ImGui::GetItemRectMax().y;
  usage_period_actions(region, state, now, right, at.y, command);
  ImGui::SetCursorScreenPos({at.x, std::max(bottom, at.y + 28.0f)});
  ImGui::Dummy({0.0f, 0.0f});
  ImGui::PopStyleVar();
}

void usage_period_actions(k7_gui::Region& region, UsageState& state, platform::SteadyTime now, float right, float top,
                          Command& command) {
  k7_gui::GuiContext& ctx = *region.ctx;
  widgets::IconButtonSpec refresh{.label = "Aggiorna", .size = 28.0f, .icon_size = 16.0f, .icon = icon::Icon::Refresh};
  float x = right - refresh.size;
  ImGui::SetCursorScreenPos({x, top});
  // Evaluated after the period buttons, so a load started by one of them disables the refresh in
  // the same frame.
  ImGui::BeginDisabled(state.in_flight.has_value());
  k7_gui::Region r = k7_gui::current_region(ctx);
  if (widgets::icon_button(r, refresh).clicked && !command && !state.in_flight) command = state.load_now(now);
  ImGui::EndDisabled();
  x -= 6.0f;
  struct Mode {
    const char* label;
    bool cost;
  };
  // Placed from right to left, each button moving x by its own width first, so "Token" ends up to
  // the left of "Costo". The buttons are 24 px high beside the 28 px refresh; the offset of 2
  // centres them.
  for (const Mode m : {Mode{"Costo", true}, Mode{"Token", false}}) {
    k7_gui::Region b = k7_gui::current_region(ctx);
    const widgets::ButtonSpec look = quiet_button(m.label, state.show_cost == m.cost);
    const k7_gui::Vec2 size = widgets::button_size(b, look);
    x -= size.x;
    ImGui::SetCursorScreenPos({x, top + 2.0f});
    if (widgets::button(b, look).clicked) state.show_cost = m.cost;
    x -= 2.0f;
  }
}

void usage_empty_notice(k7_gui::Region& region, bool loading) {
  k7_gui::GuiContext& ctx = *region.ctx;
  if (!loading) {
    widgets::hint_text(region, "Nessun dato caricato.");
    return;
  }
  // The spinner moves the cursor on, so the text is placed from the saved position, 18 px to its
  // right on the same line.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  widgets::spinner(region);
  ImGui::SetCursorScreenPos({at.x + 12.0f + 6.0f, at.y});
  k7_gui::Region r = k7_gui::current_region(ctx);
  widgets::hint_text(r, "Lettura dello storico locale\u2026");
}

void usage_page_body(k7_gui::Region& region, UsageState& state, const UsageSummary& summary) {
  k7_gui::GuiContext& ctx = *region.ctx;
  // Vertical distances on the page come from space() and from fixed heights. The style's spacing
  // would add to them and break the row step that the tables give their clippers.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {0.0f, 0.0f});
  const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  k7_gui::Region tiles = k7_gui::current_region(ctx);
  usage_tiles(tiles, summary.stats);
  space(8.0f);
  caption(ctx, "k7-usage-caption", usage_caption(summary.stats), width);
  space(18.0f);
  k7_gui::Region header = k7_gui::current_region(ctx);
  usage_chart_header(header, summary, state.show_cost);
  space(6.0f);
  k7_gui::Region chart = k7_gui::current_region(ctx);
  usage_chart(chart, summary, state.show_cost);
  // The legend explains the token series, so it is left out for the single cost bar and when no
  // bucket has tokens.
  if (!state.show_cost && summary.max_tokens != 0) {
    space(8.0f);
    k7_gui::Region legend = k7_gui::current_region(ctx);
    usage_legend(legend, summary.stats);
  }
  if (summary.stats.usage_error) {
    space(8.0f);
    k7_gui::Region r = k7_gui::current_region(ctx);
    r.available.x = width;
    widgets::muted_caption(
        r, fmt::format("Costi per giorno, progetti e file richiedono un Engine aggiornato ({}).", *summary.stats.usage_error));
  }
  k7_gui::Region tables = k7_gui::current_region(ctx);
  table(tables, "Modelli", summary.models, state.expanded[0], state.show_cost, false);
  table(tables, "Progetti", summary.projects, state.expanded[1], state.show_cost, false);
  // Tools have no cost order here: the measure stays metric1 in both modes, and their own text is
  // shown.
  table(tables, "Strumenti", summary.tools, state.expanded[2], false, true);
  files_table(tables, summary.files, state.expanded[3]);
  space(12.0f);
  ImGui::Dummy({width, 0.0f});
  ImGui::PopStyleVar();
}

void usage_tiles(k7_gui::Region& region, const k7_engine::SessionStats& stats) {
  k7_gui::GuiContext& ctx = *region.ctx;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  const float w = width / 4.0f;
  const std::pair<const char*, std::string> tiles[] = {
      {"Costo", k7_usage::cost_text(stats.cost)},
      {"Token elaborati", k7_usage::compact_count(static_cast<double>(k7_usage::token_total(stats.tokens)))},
      {"Sessioni", fmt::format("{}", stats.sessions)},
      {"Richieste al modello", k7_usage::compact_count(static_cast<double>(stats.steps))},
  };
  for (std::size_t i = 0; i < 4; ++i) {
    // The four values share one label id, so the index has to tell them apart.
    ImGui::PushID(static_cast<int>(i));
    ImGui::SetCursorScreenPos({at.x + static_cast<float>(i) * w, at.y});
    one_row_label(ctx, "##tile-value", tiles[i].second, 20.0f, 600.0f, widgets::palette_text(), w);
    space(2.0f);
    // After the value the cursor is back at the start of the line, so x is set again for this
    // tile; y carries on from below the value.
    ImGui::SetCursorScreenPos({at.x + static_cast<float>(i) * w, ImGui::GetCursorScreenPos().y});
    k7_gui::Region label = k7_gui::current_region(ctx);
    label.available.x = w;
    widgets::hint_text(label, tiles[i].first);
    ImGui::PopID();
  }
  // The next part starts 44 px below the top whatever the tiles measured. The empty item then
  // makes ImGui count that position and width as content.
  ImGui::SetCursorScreenPos({at.x, at.y + 44.0f});
  ImGui::Dummy({width, 0.0f});
}

void usage_chart_header(k7_gui::Region& region, const UsageSummary& summary, bool show_cost) {
  k7_gui::GuiContext& ctx = *region.ctx;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  widgets::section_label(region, bucket_heading(summary.bucket_size));
  const float bottom = ImGui::GetItemRectMax().y;
  const std::uint64_t maximum = show_cost ? summary.max_cost : summary.max_tokens;
  if (maximum != 0) {
    const std::string text = fmt::format(
        "max {}", show_cost ? k7_usage::cost_text(maximum) : k7_usage::compact_count(static_cast<double>(maximum)));
    // Measured in the same size and weight as caption() draws, or the text would not end at the
    // right edge.
    const float w = text_size(ctx, text, 12.0f, 440.0f).x;
    ImGui::SetCursorScreenPos({at.x + std::max(width - w, 0.0f), at.y});
    caption(ctx, "k7-usage-max", text, width);
  }
  // Without a maximum the last item is still the heading, so both values agree and the line keeps
  // its height.
  ImGui::SetCursorScreenPos({at.x, std::max(bottom, ImGui::GetItemRectMax().y)});
  ImGui::Dummy({width, 0.0f});
}

bool usage_chart(k7_gui::Region& region, const UsageSummary& summary, bool show_cost) {
  k7_gui::GuiContext& ctx = *region.ctx;
  const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  const k7_gui::Response r = k7_gui::allocate(ctx, "k7-usage-chart", {width, kChartHeight}, k7_gui::Sense::Hover);
  // An image named by its heading, so that the agent can point at it.
  k7_gui::report(ctx, r, [&] {
    return k7_gui::WidgetInfo{k7_gui::Role::Image, r.enabled, std::string(bucket_heading(summary.bucket_size))};
  });
  // The space is reserved before this test, so a chart scrolled out of view still takes its 132
  // px, while its painting is skipped.
  if (!r.visible) return false;
  const k7_gui::Rect area = r.rect;
  const std::size_t n = std::max<std::size_t>(summary.buckets.size(), 1);
  const ChartColumns c = chart_columns(area.width(), n);
  const std::uint64_t maximum = show_cost ? summary.max_cost : summary.max_tokens;
  std::optional<std::size_t> hovered;
  {
    ClipScope clip(area);
    const k7_gui::Painter painter = k7_gui::Painter::current();
    for (int k = 0; k <= 2; ++k) {
      // Three lines: bottom, middle and top. Rounding first and then covering y ± 0.5 fills
      // exactly one pixel row: a bottom at 132 gives 131 to 132. The top line falls 1 px above the
      // chart, within the margin of ClipScope.
      const float y = std::round(area.bottom - static_cast<float>(k) * area.height() / 2.0f) - 0.5f;
      painter.rect_filled({area.left, y - 0.5f, area.right, y + 0.5f}, 0.0f, widgets::overlay_subtle());
    }
    if (r.hovered) {
      if (const auto p = ctx.pointer()) {
        // The whole height of a column responds, not just its bar, so days with little or no usage
        // can be read as well. The highlight is painted before the bars and so lies behind them.
        hovered = hovered_column(p->x, area.left, c.column, n);
        const float x = area.left + static_cast<float>(*hovered) * c.column;
        painter.rect_filled({x, area.top, x + c.column, area.bottom}, 2.0f, widgets::overlay_faint_color());
      }
    }
    if (maximum == 0) {
      const auto g = widgets::measure_text_width(
          ctx, k7_text_job::styled_text_job(std::string_view("Nessun utilizzo in questo periodo"), 12.0f, 440.0f, widgets::palette_text_muted()));
      painter.galley(ctx, {area.left + (area.width() - g->size.x) / 2.0f, area.top + (area.height() - g->size.y) / 2.0f},
                     *g, {.fallback = widgets::palette_text_muted()});
    } else {
      paint_bars(painter, summary, area, show_cost, maximum);
    }
  }
  // n is at least 1 even without buckets, so the index is checked against the real list before it
  // is used.
  if (hovered && *hovered < summary.buckets.size()) usage_chart_tooltip(region, summary, *hovered, show_cost);
  // The axis strip, only under a visible chart.
  space(4.0f);
  const k7_gui::Response strip = k7_gui::allocate(ctx, "k7-usage-axis", {width, 14.0f}, k7_gui::Sense::Hover);
  if (strip.visible) paint_axis_labels(ctx, summary, strip.rect);
  return true;
}

void usage_chart_tooltip(k7_gui::Region& region, const UsageSummary& summary, std::size_t column, bool show_cost) {
  k7_gui::GuiContext& ctx = *region.ctx;
  const UsageBucket& b = summary.buckets[column];
  const std::string title = k7_usage::bucket_label(summary, column);
  const std::string line = bucket_caption(b);
  // The series rows are left out in cost mode and for a bucket without tokens, where they would
  // all read 0.
  const bool series = b.token_total() != 0 && !show_cost;
  std::vector<std::string> rows;
  if (series)
    for (const Series& s : bucket_series(b))
      rows.push_back(fmt::format("{} {}", s.label, k7_usage::compact_count(static_cast<double>(s.value))));
  // The box is measured first, so that the tip is placed like the kit's.
  const k7_gui::Vec2 t = text_size(ctx, title, 12.0f, 500.0f), l = text_size(ctx, line, 12.0f, 440.0f);
  float w = std::max(t.x, l.x), h = t.y + 2.0f + l.y;
  for (const std::string& row : rows) {
    const k7_gui::Vec2 s = text_size(ctx, row, 12.0f, 440.0f);
    // A series row is an 8 px swatch, a 6 px gap and its text; 2 px separate the rows. The
    // ItemSpacing of {6, 2} pushed below must match these numbers, or the box would be placed for
    // a size it does not have.
    w = std::max(w, 8.0f + 6.0f + s.x);
    h += 2.0f + std::max(s.y, 8.0f);
  }
  const widgets::FramePreset frame = widgets::popover_frame();
  const k7_gui::Vec2 box{w + frame.inner_margin.left + frame.inner_margin.right + 2.0f * frame.stroke.width,
                         h + frame.inner_margin.top + frame.inner_margin.bottom + 2.0f * frame.stroke.width};
  const k7_gui::Vec2 pointer = ctx.pointer().value_or(k7_gui::Vec2{});
  const ImVec2 screen = ImGui::GetIO().DisplaySize;
  ImGui::SetNextWindowPos(to_im(widgets::tooltip_position(pointer, box, {screen.x, screen.y})));
  // Padding, border and background of ImGui's own tooltip window are switched off, so the popover
  // frame is the sole one visible. The two style variables and the colour are popped after
  // EndTooltip.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleColor(ImGuiCol_PopupBg, 0u);
  ImGui::BeginTooltip();
  {
    widgets::FrameScope scope(frame);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {6.0f, 2.0f});
    one_row_label(ctx, "k7-usage-tip-title", title, 12.0f, 500.0f, widgets::palette_text(), w + 1.0f);
    caption(ctx, "k7-usage-tip-line", line, w + 1.0f);
    if (series) {
      const std::array<Series, 4> all = bucket_series(b);
      for (std::size_t i = 0; i < all.size(); ++i) {
        ImGui::PushID(static_cast<int>(i));
        const ImVec2 at = ImGui::GetCursorScreenPos();
        const float rh = std::max(text_size(ctx, rows[i], 12.0f, 440.0f).y, 8.0f);
        // Centres the swatch on its row: at a height of 16 it runs from 4 to 12. rows[i] and
        // all[i] belong together because both follow the order of bucket_series.
        k7_gui::Painter::current().rect_filled({at.x, at.y + (rh - 8.0f) / 2.0f, at.x + 8.0f, at.y + (rh + 8.0f) / 2.0f},
                                               2.0f, all[i].color);
        ImGui::Dummy({8.0f, rh});
        ImGui::SameLine();
        caption(ctx, "##series", rows[i], w + 1.0f);
        ImGui::PopID();
      }
    }
    ImGui::PopStyleVar();
  }
  ImGui::EndTooltip();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(2);
}

void usage_legend(k7_gui::Region& region, const k7_engine::SessionStats& stats) {
  k7_gui::GuiContext& ctx = *region.ctx;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  float x = at.x, y = at.y;
  const std::array<Series, 4> series = total_series(stats);
  for (std::size_t i = 0; i < series.size(); ++i) {
    const std::string text = fmt::format("{} {}", series[i].label, k7_usage::compact_count(static_cast<double>(series[i].value)));
    const k7_gui::Vec2 size = text_size(ctx, text, 12.0f, 440.0f);
    const float item = 8.0f + 6.0f + size.x;
    // An item wraps when it would pass the right edge, but the first of a line stays even if it is
    // too wide, since wrapping would not help. On 200 px with items of 90, the second ends at 194
    // and fits; the third would start at 208 and moves down.
    if (x > at.x && x + item > at.x + width) {
      x = at.x;
      y += std::max(size.y, 14.0f) + 4.0f;
    }
    const float rh = std::max(size.y, 14.0f);
    k7_gui::Painter::current().rect_filled({x, y + (rh - 8.0f) / 2.0f, x + 8.0f, y + (rh + 8.0f) / 2.0f}, 2.0f,
                                           series[i].color);
    ImGui::SetCursorScreenPos({x + 14.0f, y + (rh - size.y) / 2.0f});
    ImGui::PushID(static_cast<int>(i));
    caption(ctx, "##legend", text, width);
    ImGui::PopID();
    x += item + 14.0f;
    // Adds the last line's height once, so that y ends below the legend.
    if (i + 1 == series.size()) y += rh;
  }
  ImGui::SetCursorScreenPos({at.x, y});
  ImGui::Dummy({width, 0.0f});
}

void usage_section_header(k7_gui::Region& region, std::string_view title, std::size_t rows, std::size_t limit,
                          bool& expanded) {
  k7_gui::GuiContext& ctx = *region.ctx;
  space(20.0f);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  k7_gui::Region label = k7_gui::current_region(ctx);
  widgets::section_label(label, title);
  float bottom = ImGui::GetItemRectMax().y;
  if (rows > limit) {
    widgets::ButtonSpec look;
    look.label = expanded ? "Mostra meno" : fmt::format("Mostra tutti ({})", rows);
    look.kind = widgets::ButtonKind::Quiet;
    look.height = 20.0f;
    look.margin_x = 6.0f;
    look.font_size = 12.0f;
    look.font_weight = 440.0f;
    ImGui::PushID(title.data(), title.data() + title.size());
    k7_gui::Region b = k7_gui::current_region(ctx);
    const float w = widgets::button_size(b, look).x;
    ImGui::SetCursorScreenPos({at.x + std::max(width - w, 0.0f), at.y});
    // The label above was made from the old state, so the button changes its text in the next
    // frame, while the caller's row count follows in this one.
    if (widgets::button(b, look).clicked) expanded = !expanded;
    bottom = std::max(bottom, ImGui::GetItemRectMax().y);
    ImGui::PopID();
  }
  ImGui::SetCursorScreenPos({at.x, bottom});
  ImGui::Dummy({width, 0.0f});
  space(6.0f);
}

// Draws one table row of fixed height: texts on the upper 22 px, the bar below them. The value has
// priority for the width, then the name, then the detail.
void usage_row(k7_gui::Region& region, const UsageTableRow& row, std::string_view value, float fraction) {
  k7_gui::GuiContext& ctx = *region.ctx;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  const auto centred = [&](float h) { return at.y + std::max((kRowHeight - h) / 2.0f, 0.0f); };
  // Right to left: the value, 12 pt, then name and detail in what is left.
  const k7_gui::Vec2 vs = text_size(ctx, value, 12.0f, 440.0f);
  const float value_w = std::min(vs.x, width);
  ImGui::SetCursorScreenPos({at.x + width - value_w, centred(vs.y)});
  one_row_label(ctx, "##value", value, 12.0f, 440.0f, widgets::palette_text_secondary(), value_w + 1.0f);
  // 12 px stay free between value and name. On 700 px with a value of 100 the name may take 588;
  // if it uses 200, 388 remain and the detail gets 380 after its gap of 8.
  const float left_w = std::max(width - value_w - 12.0f, 1.0f);
  const k7_gui::Vec2 ns = text_size(ctx, row.name, 13.0f, 440.0f);
  ImGui::SetCursorScreenPos({at.x, centred(ns.y)});
  bool cut = false;
  const k7_gui::Response name =
      one_row_label(ctx, "##name", row.name, 13.0f, 440.0f, widgets::palette_text(), left_w, &cut);
  // The tooltip repeats the full text just where the row could not show it.
  if (cut) widgets::hover_tooltip(region, name, row.name);
  const float remaining = left_w - name.rect.width();
  // Below about 40 px a detail would be little more than an ellipsis, so it is dropped.
  if (!row.detail.empty() && remaining > 40.0f) {
    const k7_gui::Vec2 ds = text_size(ctx, row.detail, 12.0f, 440.0f);
    ImGui::SetCursorScreenPos({name.rect.right + 8.0f, centred(ds.y)});
    bool detail_cut = false;
    const k7_gui::Response detail = one_row_label(ctx, "##detail", row.detail, 12.0f, 440.0f,
                                                  widgets::palette_text_muted(), remaining - 8.0f, &detail_cut);
    if (detail_cut) widgets::hover_tooltip(region, detail, row.detail);
  }
  const k7_gui::Rect track{at.x, at.y + kRowHeight, at.x + width, at.y + kRowHeight + kTrackHeight};
  {
    ClipScope clip(track);
    const k7_gui::Painter painter = k7_gui::Painter::current();
    painter.rect_filled(track, 1.0f, widgets::palette_hover());
    if (fraction > 0) {
      // A positive share gets at least 2 px, so a small row differs from one that has none.
      const float w = std::max(fraction * track.width(), 2.0f);
      painter.rect_filled({track.left, track.top, track.left + w, track.bottom}, 1.0f, widgets::palette_blue());
    }
  }
  // The labels moved the cursor to heights that depend on their text. Going back to the start and
  // submitting one item of 32 px gives each row the step that the clippers were told.
  ImGui::SetCursorScreenPos({at.x, at.y});
  ImGui::Dummy({width, kRowHeight + kTrackHeight + kRowGap});
}

}  // namespace k7_usage_page
