// The usage page drawn headless: its states, controls, chart and tables.
#include "desktop/k7_usage_page/usage_page.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <limits>
#include <variant>

#include "client/k7_engine/queries.hpp"
#include "timeline/ui/widgets/palette.hpp"
#include "timeline/ui/widgets/tests/kit_harness.hpp"

namespace k7_usage_page {
namespace {

using k7_gui::Role;
using kit_test::find_node;
using namespace std::chrono_literals;

constexpr std::int64_t kPageToday = 20'000;  // a civil day

// Synthetic statistics with chosen row counts. The totals further down are set by hand and are not
// the sums of the rows, so a test can tell which of the two a text was built from.
k7_engine::SessionStats page_stats(std::size_t models, std::size_t files, std::size_t days = 30) {
  k7_engine::SessionStats s;
  for (std::size_t i = 0; i < days; ++i) {
    k7_engine::ActivityDay d;
    // The days run oldest first and the last one, i = days − 1, falls on kPageToday, so it lands
    // in the newest chart column.
    d.date = k7_usage::usage_date_text(kPageToday - static_cast<std::int64_t>(days - 1 - i));
    d.steps = 2;
    d.cost = 10'000'000 * (i + 1);
    // The last of 30 days has i = 29: 3,000 + 50 + 10 + 400 + 30 = 3,490 tokens and a cost of
    // 300,000,000. The hover test reads these as "3.5K" and "$0.30".
    d.tokens = {100 * (i + 1), 50, 10, 400, 30};
    s.days.push_back(d);
  }
  for (std::size_t i = 0; i < models; ++i) {
    k7_engine::ModelUsageRow m;
    m.model = {fmt::format("model-{}", i), "prov", std::nullopt};
    // Cost falls with i while tokens rise, so the orders by cost and by tokens are exact
    // opposites. The differences are too small to change the rounded texts.
    m.cost = 1'200'000'000 - i;
    m.tokens = {35'000 + i, 0, 0, 0, 0};
    s.models.push_back(m);
  }
  for (std::size_t i = 0; i < files; ++i) s.files.push_back({fmt::format("/w/f{}.txt", i), i, 1});
  s.tools = {{"bash", 12, 1}};
  s.prompts = 5;
  s.active_days = 1;
  s.streak = 1;
  s.sessions = 3;
  s.steps = 60;
  // 5,000 tokens in all, 3,000 of them read from the cache, which gives the "5K" tile and the 60%
  // in the caption.
  s.tokens = {1000, 500, 100, 3000, 400};
  s.cost = 50'000'000;
  return s;
}

k7_usage::UsageState state_with(k7_engine::SessionStats stats) {
  k7_usage::UsageState u;
  // The entry goes under the state's current key, so the page finds it without a load. Its time is
  // left at the default, the same as PageRig::now, so it has no age.
  u.entries[u.key()] = {k7_usage::summarize_usage(std::move(stats), {}, kPageToday, "UTC", std::nullopt), {}};
  return u;
}

// Runs the page against a state the test may change between frames. The clock `now` stands still
// unless a test moves it, and each frame appends its returned command, empty or not, so tests
// clear the list before the step they want to observe.
struct PageRig {
  kit_test::Harness h{false, {700, 2400}};
  k7_usage::UsageState state;
  platform::SteadyTime now{};
  std::vector<Command> commands;

  k7_gui::FrameOutput frame() {
    return h.frame([&](k7_gui::Region& region) { commands.push_back(usage_settings_page(region, state, now)); });
  }
  // Two frames (the scroll area measures itself first).
  k7_gui::FrameOutput settle() {
    frame();
    return frame();
  }
  const k7_gui::AccessNode* label(const k7_gui::FrameOutput& out, std::string_view value) const {
    // Labels carry their text in the node's value, while buttons are found by their label through
    // find_node.
    for (const auto& n : out.nodes)
      if (n.role == Role::Label && n.value == value) return &n;
    return nullptr;
  }
  void click(const k7_gui::AccessNode* n) {
    // A failed ASSERT leaves this function and not the calling test, so after a missing node the
    // test goes on without a click.
    ASSERT_NE(n, nullptr);
    h.d.click_at({(n->rect.left + n->rect.right) / 2, (n->rect.top + n->rect.bottom) / 2});
  }
};

bool painted(const k7_gui::FrameOutput& out, std::string_view text) {
  // Finds a part of a painted run, so "max " matches whatever number follows it.
  for (const auto& t : out.texts)
    if (t.text.find(text) != std::string::npos) return true;
  return false;
}

TEST(UsagePageGeometry, ChartColumnsBarsAndLabels) {
  const ChartColumns c90 = chart_columns(700, 90);
  // 700 / 90 = 7.78 per column; a quarter of that, 1.94, is the gap, and the bar keeps 5.83. That
  // is not above 6, so its corners stay square.
  EXPECT_NEAR(c90.column, 7.78f, 0.01f);
  EXPECT_NEAR(c90.gap, 1.94f, 0.01f);
  EXPECT_NEAR(c90.bar_width, 5.83f, 0.01f);
  EXPECT_EQ(c90.radius, 0.0f);
  const ChartColumns c30 = chart_columns(700, 30);
  // 700 / 30 = 23.33, whose quarter exceeds the 3 px cap on the gap, so the bar gets 20.33 and
  // rounded corners.
  EXPECT_NEAR(c30.bar_width, 20.33f, 0.01f);
  EXPECT_EQ(c30.gap, 3.0f);
  EXPECT_EQ(c30.radius, 1.0f);
  // The column is just 0.125 wide here; the bar is still held at 1 px.
  EXPECT_EQ(chart_columns(0.5f, 4).bar_width, 1.0f);
  EXPECT_EQ(drawn_height(0.03f), 0.0f);
  EXPECT_EQ(drawn_height(0.5f), 1.0f);
  EXPECT_EQ(drawn_height(7.5f), 7.5f);
  // Positions left of the chart count as the first column and those far to the right as the last,
  // 89.
  EXPECT_EQ(hovered_column(-5, 10, 7, 90), 0u);
  EXPECT_EQ(hovered_column(10 + 7 * 3.5f, 10, 7, 90), 3u);
  EXPECT_EQ(hovered_column(1e9f, 10, 7, 90), 89u);
  EXPECT_EQ(axis_label_columns(1), (std::vector<std::size_t>{0}));
  EXPECT_EQ(axis_label_columns(2), (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(axis_label_columns(3), (std::vector<std::size_t>{0, 1, 2}));
  EXPECT_EQ(axis_label_columns(90), (std::vector<std::size_t>{0, 45, 89}));
}

TEST(UsagePageGeometry, TextsAndFractions) {
  const k7_usage::UsageTableRow model{"m", "", "", 35'000, 1'200'000'000};
  EXPECT_EQ(measured_value(model, true), "$1.20 \u00b7 35K");
  EXPECT_EQ(measured_value(model, false), "35K \u00b7 $1.20");
  k7_engine::SessionStats s = page_stats(0, 0, 0);
  // The streak of 1 and the absent subagents leave no trace here; the second caption, with both
  // set and no cache reads, shows the opposite choice of parts.
  EXPECT_EQ(usage_caption(s), "5 prompt \u00b7 1 giorni attivi \u00b7 60% dei token da cache");
  s.subagents = 2;
  s.streak = 4;
  s.tokens.cache_read = 0;
  EXPECT_EQ(usage_caption(s), "5 prompt \u00b7 1 giorni attivi \u00b7 2 subagent \u00b7 serie più lunga 4 giorni");
  k7_usage::UsageBucket b;
  b.requests = 1;
  b.cost = 1'200'000'000;
  b.input = 1500;
  EXPECT_EQ(bucket_caption(b), "$1.20 \u00b7 1.5K token \u00b7 1 richieste");
  // A later, larger Files row stays in its track; no maximum, no bars.
  EXPECT_EQ(row_fraction(5, 10), 0.5f);
  EXPECT_EQ(row_fraction(30, 10), 1.0f);
  EXPECT_EQ(row_fraction(3, 0), 0.0f);
}

TEST(UsagePage, EmptyLoadingAndFailedStates) {
  PageRig rig;
  auto out = rig.frame();
  EXPECT_NE(rig.label(out, "Nessun dato caricato."), nullptr);
  for (const auto& n : out.nodes) EXPECT_NE(n.role, Role::ProgressIndicator);
  const auto* p30 = find_node(out, Role::Button, "30 giorni");
  ASSERT_NE(p30, nullptr);
  EXPECT_EQ(p30->toggled, true);
  EXPECT_EQ(find_node(out, Role::Button, "7 giorni")->toggled, false);

  rig.state.in_flight = rig.state.key();
  // Starting the load at the rig's own time means that no waiting time has passed, so the page
  // does not give the load up.
  rig.state.in_flight_since = rig.now;
  out = rig.frame();
  EXPECT_NE(rig.label(out, "Lettura dello storico locale\u2026"), nullptr);
  bool spinner = false;
  for (const auto& n : out.nodes) spinner |= n.role == Role::ProgressIndicator;
  EXPECT_TRUE(spinner);
  ASSERT_NE(find_node(out, Role::Button, "Aggiorna"), nullptr);
  EXPECT_TRUE(find_node(out, Role::Button, "Aggiorna")->disabled);

  // An error entry with its retry, which waits while a load is in flight.
  rig.state.entries[rig.state.key()] = {std::unexpected(std::string("HTTP 500")), rig.now};
  out = rig.frame();
  EXPECT_NE(rig.label(out, "Statistiche non disponibili: HTTP 500"), nullptr);
  // The click takes effect in one of the frames that follow, so two are drawn and both commands
  // are looked at.
  rig.click(find_node(out, Role::Button, "Riprova"));
  rig.commands.clear();
  rig.frame();
  rig.frame();
  for (const Command& c : rig.commands) EXPECT_FALSE(c);
  rig.state.in_flight.reset();
  out = rig.frame();
  rig.click(find_node(out, Role::Button, "Riprova"));
  rig.commands.clear();
  rig.frame();
  rig.frame();
  ASSERT_TRUE(rig.commands[0] || rig.commands[1]);
  const Command& sent = rig.commands[0] ? rig.commands[0] : rig.commands[1];
  // The retry asks for the period that is selected, 30 days by default, and marks the state as
  // loading again.
  EXPECT_EQ(std::get<k7_engine::EngineCommand::LoadUsage>(*sent).days, 30u);
  EXPECT_TRUE(rig.state.loading());
}

TEST(UsagePage, PeriodsModesAndRefresh) {
  PageRig rig;
  rig.state = state_with(page_stats(3, 2));
  auto out = rig.settle();
  // "7 giorni": nothing cached, so it loads; the next frame shows the spinner.
  rig.click(find_node(out, Role::Button, "7 giorni"));
  rig.commands.clear();
  rig.frame();
  out = rig.frame();
  ASSERT_EQ(rig.commands.size(), 2u);
  ASSERT_TRUE(rig.commands[0] || rig.commands[1]);
  // The click changes the period at once and starts a load under the key 7, though the list still
  // holds an entry for 30 days.
  EXPECT_EQ(rig.state.period, k7_usage::UsagePeriod::Last7Days);
  EXPECT_EQ(rig.state.in_flight, std::optional<k7_usage::PeriodKey>(7));
  EXPECT_NE(rig.label(out, "Lettura dello storico locale\u2026"), nullptr);
  // Back to 30 days: fresh, no load; "Costo" and refresh.
  rig.state.in_flight.reset();
  rig.click(find_node(out, Role::Button, "30 giorni"));
  rig.commands.clear();
  rig.frame();
  out = rig.settle();
  for (const Command& c : rig.commands) EXPECT_FALSE(c);
  EXPECT_EQ(find_node(out, Role::Button, "Token")->toggled, true);
  rig.click(find_node(out, Role::Button, "Costo"));
  rig.frame();
  rig.frame();
  out = rig.frame();  // the click's frame drew the buttons before it
  EXPECT_TRUE(rig.state.show_cost);
  EXPECT_EQ(find_node(out, Role::Button, "Costo")->toggled, true);
  EXPECT_NE(rig.label(out, "$1.20 \u00b7 35K"), nullptr);
  rig.click(find_node(out, Role::Button, "Aggiorna"));
  rig.commands.clear();
  rig.frame();
  rig.frame();
  ASSERT_TRUE(rig.commands[0] || rig.commands[1]);
  EXPECT_TRUE(rig.state.loading());
  // While it loads, the old summary stays on screen.
  out = rig.frame();
  EXPECT_NE(rig.label(out, "Token elaborati"), nullptr);
}

TEST(UsagePage, SummaryTilesCaptionAndTables) {
  PageRig rig;
  // 9 models and 13 files are each one more than their table shows when collapsed, the smallest
  // counts that bring up the toggles.
  rig.state = state_with(page_stats(9, 13));
  auto out = rig.settle();
  for (const char* tile : {"Costo", "Token elaborati", "Sessioni", "Richieste al modello", "$0.0500", "5K", "3", "60",
                           "Per giorno", "Modelli", "Strumenti", "File più usati", "12 chiamate"})
    EXPECT_NE(rig.label(out, tile), nullptr) << tile;
  EXPECT_NE(rig.label(out, "5 prompt \u00b7 1 giorni attivi \u00b7 60% dei token da cache"), nullptr);
  EXPECT_EQ(rig.label(out, "Progetti"), nullptr);  // no rows, no table
  EXPECT_NE(find_node(out, Role::Button, "Mostra tutti (9)"), nullptr);
  EXPECT_NE(find_node(out, Role::Button, "Mostra tutti (13)"), nullptr);
  std::size_t model_rows = 0;
  // The bool sum counts matching labels, which works because the few collapsed rows are all near
  // enough to the view to be drawn.
  for (const auto& n : out.nodes) model_rows += n.role == Role::Label && n.value.starts_with("model-");
  EXPECT_EQ(model_rows, 8u);
  rig.click(find_node(out, Role::Button, "Mostra tutti (9)"));
  rig.frame();
  out = rig.settle();
  EXPECT_TRUE(rig.state.expanded[0]);
  EXPECT_NE(find_node(out, Role::Button, "Mostra meno"), nullptr);
  model_rows = 0;
  for (const auto& n : out.nodes) model_rows += n.role == Role::Label && n.value.starts_with("model-");
  EXPECT_EQ(model_rows, 9u);

  // Exactly 8 models and 12 files: no toggles.
  rig.state = state_with(page_stats(8, 12));
  out = rig.settle();
  for (const auto& n : out.nodes) EXPECT_FALSE(n.role == Role::Button && n.label.starts_with("Mostra")) << n.label;
}

TEST(UsagePage, ChartHoverTooltipAxisAndEmptyChart) {
  PageRig rig;
  rig.state = state_with(page_stats(1, 0));
  auto out = rig.settle();
  EXPECT_TRUE(painted(out, "max "));
  EXPECT_TRUE(painted(out, "Input 1K"));  // the legend, from the totals
  // The axis: first, middle and last of 30 day buckets.
  const k7_usage::UsageSummary& s = *rig.state.entry(30)->result;
  for (std::size_t k : {0u, 15u, 29u}) EXPECT_TRUE(painted(out, k7_usage::bucket_label(s, k))) << k;
  // Hovering the last column shows its tooltip.
  const k7_gui::AccessNode* tokens = rig.label(out, "Token elaborati");
  ASSERT_NE(tokens, nullptr);
  // 690 lies in the last of 30 columns across the page, and 80 px below the tile's label reaches
  // into the 132 px chart.
  rig.h.d.move_to({690, tokens->rect.bottom + 80});
  rig.frame();
  out = rig.frame();
  EXPECT_TRUE(painted(out, "richieste"));
  EXPECT_TRUE(painted(out, "$0.30 \u00b7 3.5K token \u00b7 2 richieste"));
  // Output and reasoning share one series: 50 + 10.
  EXPECT_TRUE(painted(out, "Output + ragionamento 60"));

  // No usage: the chart says so; no maximum and no legend.
  k7_engine::SessionStats none = page_stats(1, 0, 0);
  none.tokens = {};
  rig.state = state_with(none);
  out = rig.settle();
  EXPECT_TRUE(painted(out, "Nessun utilizzo in questo periodo"));
  EXPECT_FALSE(painted(out, "max "));
  EXPECT_FALSE(painted(out, "Input 0"));
}

TEST(UsagePage, BadInputStaysOneRowAndDraws) {
  PageRig rig;
  // The largest count in every field makes a plain sum wrap around and a plain product overflow,
  // so totals, scaling and bar widths all have to cope with it.
  constexpr std::uint64_t kTop = std::numeric_limits<std::uint64_t>::max();
  k7_engine::SessionStats s = page_stats(1, 1);
  std::string huge;
  while (huge.size() < 10'000) huge += "line\n\u05e9\u05dc\u05d5\u05dd ";
  s.models[0].model.id = huge;
  s.models[0].model.provider_id = "";
  s.models[0].cost = kTop;
  s.models[0].tokens = {kTop, kTop, kTop, kTop, kTop};
  s.files[0].path = "no-slash\\at\\all";
  s.files[0].reads = kTop;
  s.files[0].edits = kTop;
  s.days[0].tokens = {kTop, kTop, kTop, kTop, kTop};
  s.days[0].cost = kTop;
  s.tokens = {kTop, kTop, kTop, kTop, kTop};
  s.cost = kTop;
  rig.state = state_with(s);
  const auto out = rig.settle();
  // The node keeps the full name although the painted row is cut, so the label is found by the
  // untouched text.
  const k7_gui::AccessNode* name = rig.label(out, huge);
  ASSERT_NE(name, nullptr);
  EXPECT_LE(name->rect.height(), 22.0f);  // one row, cut with "…"
  EXPECT_LE(name->rect.right, 700.0f);
  // 18,446,744,073,709,551,615 nano-dollars are 18,446,744,073.71 dollars, the largest cost that
  // can be shown.
  EXPECT_NE(rig.label(out, "$18446744073.71"), nullptr);
  EXPECT_NE(rig.label(out, "no-slash\\at\\all"), nullptr);
}

TEST(UsagePage, AccessibilityNodesOfOneFrame) {
  PageRig rig;
  rig.state = state_with(page_stats(9, 2));
  const auto out = rig.settle();
  struct Want {
    Role role;
    const char* label;  // for Labels: the value
    std::optional<bool> toggled;
  };
  const Want wants[] = {
      {Role::Button, "7 giorni", false},  {Role::Button, "30 giorni", true}, {Role::Button, "90 giorni", false},
      {Role::Button, "Tutto", false},     {Role::Button, "Token", true},     {Role::Button, "Costo", false},
      {Role::Button, "Aggiorna", {}},     {Role::Button, "Mostra tutti (9)", false},
      {Role::Image, "Per giorno", {}},    {Role::Label, "Costo", {}},        {Role::Label, "Sessioni", {}},
      {Role::Label, "Modelli", {}},       {Role::Label, "File più usati", {}},
  };
  for (const Want& w : wants) {
    const k7_gui::AccessNode* n = w.role == Role::Label ? rig.label(out, w.label) : find_node(out, w.role, w.label);
    ASSERT_NE(n, nullptr) << w.label;
    // An empty `toggled` means that the row makes no claim about the state, as for labels, the
    // image and the refresh button.
    if (w.toggled) {
      EXPECT_EQ(n->toggled, w.toggled) << w.label;
    }
    EXPECT_FALSE(n->disabled) << w.label;
  }
}

TEST(UsagePage, OlderEngineNotice) {
  PageRig rig;
  k7_engine::SessionStats s = page_stats(1, 0);
  // The error sits inside statistics that did load, so the page is drawn as usual and the notice
  // is added to it.
  s.usage_error = "HTTP 404";
  rig.state = state_with(s);
  const auto out = rig.settle();
  EXPECT_NE(rig.label(out, "Costi per giorno, progetti e file richiedono un Engine aggiornato (HTTP 404)."), nullptr);
}

TEST(UsagePage, StackedSeriesPixels) {
  PageRig rig;
  // One bucket, equal parts: four stacked bands, Input at the bottom.
  k7_engine::SessionStats s = page_stats(0, 0, 1);
  // Four equal parts of 100 with no reasoning make a maximum of 400, so each band is 132 × 100 /
  // 400 = 33 px high.
  s.days[0].tokens = {100, 100, 0, 100, 100};
  s.tools.clear();  // no table bars under the chart
  rig.state = state_with(s);
  auto out = rig.settle();
  const k7_gui::AccessNode* tokens = rig.label(out, "Token elaborati");
  ASSERT_NE(tokens, nullptr);
  auto image = rig.h.d.pixels(widgets::palette_for_theme(0, false).surface);
  ASSERT_TRUE(image.has_value()) << image.error();
  // The chart's area: under the tiles, caption and header; 132 high. Find
  // its bottom by the blue band.
  const int x = 350;
  // Scanning upwards, the first blue pixel is the lowest row of the Input band and so the foot of
  // the stack.
  int bottom = -1;
  for (int y = image->height - 1; y > 0 && bottom < 0; --y)
    if (image->at(x, y) == widgets::palette_blue()) bottom = y;
  ASSERT_GT(bottom, 0);
  const widgets::Color want[] = {widgets::palette_blue(), widgets::palette_cyan(), widgets::palette_violet(),
                                 widgets::palette_orange()};
  // 16 px above the foot is the middle of the lowest 33 px band, and each further step of 33 hits
  // the middle of the next one.
  for (int band = 0; band < 4; ++band)
    EXPECT_EQ(image->at(x, bottom - 16 - 33 * band), want[band]) << band;
}

}  // namespace
}  // namespace k7_usage_page
