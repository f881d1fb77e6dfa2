// The native indicator registry, open-file requests and the window-state
// queries.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "gui/k7_gui/headless.hpp"
#include "gui/k7_gui/native_indicator.hpp"
#include "gui/k7_gui/open_file.hpp"
#include "gui/k7_gui/viewport_queries.hpp"
#include "imgui.h"

namespace k7_gui {
namespace {

const Color kBg = Color::from_rgb(10, 20, 30);

// The baseline that the rows below alter one change at a time. Its rectangle is the one the
// registration test draws at, and its zoom and pixels per point of 1 let that test's headless
// frame match it. The label stays absent, so only an unlabelled registration can match.
NativeIndicator live_one() {
  NativeIndicator n;
  n.layer_id = 1;
  n.rect = {10, 10, 26, 26};
  n.clip = {0, 0, 100, 100};
  n.background = kBg;
  n.zoom = 1.0f;
  n.pixels_per_point = 1.0f;
  return n;
}

// Equality covers the rectangle, background, zoom, pixels per point and label. Layer, clip and
// reduced motion are left out of it, so a change in those alone still counts as the same
// indicator.
TEST(NativeIndicators, TrackingEquality) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // A plain function pointer is enough for the change because the lambdas in the table capture
  // nothing.
  struct Row {
    const char* name;
    void (*change)(NativeIndicator&);
    bool same;
  };
  const Row rows[] = {
      {"identical", [](NativeIndicator&) {}, true},
      {"another layer", [](NativeIndicator& n) { n.layer_id = 99, n.layer_order = 3; }, true},
      {"another clip", [](NativeIndicator& n) { n.clip = {5, 5, 6, 6}; }, true},
      {"reduced motion", [](NativeIndicator& n) { n.reduced_motion = true; }, true},
      {"moved 0.25 pt", [](NativeIndicator& n) { n.rect.left += 0.25f, n.rect.right += 0.25f; }, false},
      {"other background", [](NativeIndicator& n) { n.background = Color::from_rgb(10, 20, 31); }, false},
      {"other zoom", [](NativeIndicator& n) { n.zoom = 1.1f; }, false},
      {"other pixels per point", [](NativeIndicator& n) { n.pixels_per_point = 2.0f; }, false},
      {"empty label is not absent", [](NativeIndicator& n) { n.label = ""; }, false},
  };
  for (const Row& r : rows) {
    NativeIndicator b = live_one();
    r.change(b);
    // The comparison runs in both directions, so a field checked from one side only would show up
    // here.
    EXPECT_EQ(same_indicator(live_one(), b), r.same) << r.name;
    EXPECT_EQ(same_indicator(b, live_one()), r.same) << r.name;
  }
  NativeIndicator a = live_one(), b = live_one();
  a.zoom = b.zoom = nan;
  EXPECT_FALSE(same_indicator(a, b));  // not a number never matches, not even itself
  a = b = live_one();
  a.label = b.label = "x";
  EXPECT_TRUE(same_indicator(a, b));
}

TEST(NativeIndicators, RegistrationAndRequests) {
  // An absent flag and a stored false are separate rows: the first leaves the memory without an
  // entry, the second writes one, and both must turn registration off.
  struct Row {
    const char* name;
    std::optional<bool> enabled;
    Rect rect;
    bool discard_first_pass;
    bool expect_live;
    std::size_t expect_requests;
  };
  const Rect same = live_one().rect;
  // A quarter point has an exact float value, so this rectangle differs from the live one by
  // precisely 0.25 and the match must fail without any rounding tolerance.
  const Rect moved{10.25f, 10, 26.25f, 26};
  const Row rows[] = {
      {"absent flag is off", std::nullopt, same, false, false, 0},
      {"off", false, same, false, false, 0},
      {"on, same indicator live", true, same, false, true, 2},
      {"on, moved", true, moved, false, false, 2},
      {"discarded pass drops its requests", true, same, true, true, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    HeadlessDriver d({.size = {200, 200}});
    GuiContext& ctx = d.gui();
    EXPECT_TRUE(live_indicators(ctx).empty());
    if (row.enabled) ctx.memory().put(Id::from(kNativeIndicatorEnabledId), *row.enabled);
    // The live list has to be in place before the frame runs, because registration answers during
    // the frame whether its indicator is already among the live ones.
    set_live_indicators(ctx, {live_one()});
    std::vector<bool> results;
    d.frame([&](GuiContext& c) {
      fullscreen_window("w", [&] {
        Region region = current_region(c);
        // Two results are added per pass. The window's clip is 200 by 200 while the live
        // indicator's is 100 by 100, and the first call must still match.
        results.push_back(register_native_indicator(region, row.rect, std::nullopt, kBg));
        results.push_back(register_native_indicator(region, row.rect, "second", kBg));
      });
      // Pass numbers start at 1. The discard makes the layout run a second time, so four results
      // are collected, yet only the two requests of the kept pass may remain.
      if (row.discard_first_pass && c.pass_index() == 1) c.request_discard("test");
    });
    ASSERT_FALSE(results.empty());
    // Counting from the back picks the last pass, whether one or two passes ran.
    EXPECT_EQ(results[results.size() - 2], row.expect_live);
    EXPECT_FALSE(results.back());  // labelled "second": no live indicator has that label
    auto requests = take_indicator_requests(ctx);
    // This stops the test on a wrong count, before the indexing below could read past the end.
    ASSERT_EQ(requests.size(), row.expect_requests);
    if (row.expect_requests == 2) {
      EXPECT_EQ(requests[0].label, std::nullopt);
      EXPECT_EQ(requests[1].label, "second");
      EXPECT_EQ(requests[0].rect, row.rect);
      EXPECT_EQ(requests[0].background, kBg);
      EXPECT_EQ(requests[0].clip, (Rect{0, 0, 200, 200}));
      EXPECT_FALSE(requests[0].reduced_motion);
    }
    // Taking the requests empties their list but leaves the live list alone; the two are stored
    // independently.
    EXPECT_TRUE(take_indicator_requests(ctx).empty());
    EXPECT_EQ(live_indicators(ctx).size(), 1u);
  }
}

// An animation time of zero is how a request learns that motion is reduced; no separate flag is
// set here.
TEST(NativeIndicators, ReducedMotionFollowsTheAnimationTime) {
  HeadlessDriver d({.size = {50, 50}});
  d.gui().memory().put(Id::from(kNativeIndicatorEnabledId), true);
  d.gui().style().animation_time = 0.0f;
  d.frame([](GuiContext& c) {
    fullscreen_window("w", [&] { register_native_indicator(current_region(c), {0, 0, 5, 5}, std::nullopt, kBg); });
  });
  auto requests = take_indicator_requests(d.gui());
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].reduced_motion);
}

// There is room for one request: the second call overwrites the first, and taking it clears the
// slot. The line number is optional, and its absence survives the round trip.
TEST(OpenFileRequests, NewestWinsAndIsTakenOnce) {
  HeadlessDriver d;
  GuiContext& ctx = d.gui();
  EXPECT_EQ(take_open_file_request(ctx), std::nullopt);
  request_open_file(ctx, {std::nullopt, "src/a.rs"});
  request_open_file(ctx, {42, "/abs/b.rs"});
  EXPECT_EQ(take_open_file_request(ctx), (OpenFileRequest{42, "/abs/b.rs"}));
  EXPECT_EQ(take_open_file_request(ctx), std::nullopt);
  request_open_file(ctx, {std::nullopt, "c.rs"});
  auto whole = take_open_file_request(ctx);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->line, std::nullopt);
  // An entry of another type reads none and is removed.
  ctx.memory().put(Id::from(kOpenFileRequestId), std::string("not a request"));
  EXPECT_EQ(take_open_file_request(ctx), std::nullopt);
  EXPECT_FALSE(ctx.memory().contains(Id::from(kOpenFileRequestId)));
}

TEST(ViewportQueries, AllFlagCombinations) {
  // Each flag may be unknown as well as false or true, which gives 3 x 3 x 3 = 27 rows.
  const std::optional<bool> states[] = {std::nullopt, false, true};
  int rows = 0;
  for (auto minimized : states)
    for (auto focused : states)
      for (auto occluded : states) {
        HeadlessDriver d;
        d.gui().viewport().minimized = minimized;
        d.gui().viewport().focused = focused;
        d.gui().viewport().occluded = occluded;
        // Comparing an optional with true is false when it is empty, so an unknown flag counts as
        // not minimized, not occluded and not focused. A window with no flags at all is therefore
        // visible but unfocused.
        const bool hidden = minimized == true || occluded == true;
        const bool is_focused = focused == true;
        SCOPED_TRACE(testing::Message() << "minimized " << minimized.has_value() << minimized.value_or(0)
                                        << " focused " << focused.has_value() << focused.value_or(0)
                                        << " occluded " << occluded.has_value() << occluded.value_or(0));
        EXPECT_EQ(viewport_hidden(d.gui()), hidden);
        EXPECT_EQ(viewport_visible(d.gui()), !hidden);
        EXPECT_EQ(viewport_focused(d.gui()), is_focused);
        EXPECT_EQ(viewport_focused_and_visible(d.gui()), is_focused && !hidden);
        ++rows;
      }
  EXPECT_EQ(rows, 27);
  // The stated cases, spelled out.
  HeadlessDriver d;
  auto& v = d.gui().viewport();
  v.minimized = false;
  v.occluded = false;
  EXPECT_TRUE(viewport_visible(d.gui()));
  // One true flag is enough to hide the window, even while the other is unknown.
  v.minimized = true;
  v.occluded.reset();
  EXPECT_TRUE(viewport_hidden(d.gui()));
  v.minimized.reset();
  v.focused = true;
  v.occluded = true;
  // Focus is reported from its own flag alone, so an occluded window can be focused; only the
  // combined query takes visibility into account.
  EXPECT_TRUE(viewport_focused(d.gui()));
  EXPECT_FALSE(viewport_focused_and_visible(d.gui()));
}

// With node reporting off, the report must return false and leave no node; with it on, the row
// becomes one toggled button.
TEST(ViewportQueries, MentionRowReport) {
  for (bool nodes : {false, true}) {
    HeadlessDriver d({.size = {100, 100}, .nodes = nodes});
    bool built = false;
    Id row_id;
    FrameOutput out = d.frame([&](GuiContext& ctx) {
      fullscreen_window("picker", [&] {
        Response r = allocate(ctx, "row", {80, 18}, Sense::Click);
        // The id is made inside the frame, so it is kept here to find the row's node in the output
        // afterwards.
        row_id = r.id;
        built = report_mention_row(ctx, r.id, "Ada", true);
      });
    });
    EXPECT_EQ(built, nodes);
    EXPECT_TRUE(out.events.empty());
    int found = 0;
    for (const AccessNode& n : out.nodes)
      if (n.id == row_id) {
        // Matches are counted instead of stopping at the first, so a row reported twice would fail
        // as well.
        ++found;
        EXPECT_EQ(n.label, "Mention Ada");
        EXPECT_EQ(n.role, Role::Button);
        EXPECT_EQ(n.toggled, true);
        EXPECT_FALSE(n.disabled);
        EXPECT_EQ(n.rect, (Rect{0, 0, 80, 18}));
      }
    EXPECT_EQ(found, nodes ? 1 : 0);
  }
}

}  // namespace
}  // namespace k7_gui
