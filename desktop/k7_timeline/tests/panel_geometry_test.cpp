// The session panel's overlay geometry: fade bands and the floating
// "Jump to latest" button.
#include <limits>

#include <gtest/gtest.h>

#include "desktop/k7_timeline/panel_geometry.hpp"

namespace k7_timeline {
namespace {

// Used two ways below: as the open sides of a clip rectangle that cuts nothing vertically, and
// inverted (left and top +inf, right and bottom -inf) as the rectangle of a viewport that was
// never laid out.
constexpr float kInf = std::numeric_limits<float>::infinity();

// A band is 24 points high but at most half the viewport, hence 15 for a height of 30. The last
// argument, 64, adds to the content height: 1936 + 64 - 400 = 1600 is the furthest scroll, so at
// 1600 nothing is left below. Half a point of hidden content on either side is still too little
// for a band.
TEST(session_panel, EdgeFadeBands) {
  const k7_gui::Rect wide{0, -kInf, 1000, kInf};
  struct Case {
    const char* name;
    k7_gui::Rect viewport;
    float scroll;
    float content;
    std::optional<k7_gui::Rect> top;
    std::optional<k7_gui::Rect> bottom;
  };
  const Case cases[] = {
      {"middle of a long timeline", {10, 100, 710, 600}, 300.0f, 2000.0f, k7_gui::Rect{10, 100, 710, 124},
       k7_gui::Rect{10, 576, 710, 600}},
      {"30-point viewport gets 15-point bands", {0, 0, 100, 30}, 10.0f, 200.0f, k7_gui::Rect{0, 0, 100, 15},
       k7_gui::Rect{0, 15, 100, 30}},
      {"at the top", {0, 0, 100, 400}, 0.5f, 2000.0f, std::nullopt, k7_gui::Rect{0, 376, 100, 400}},
      {"at the bottom", {0, 0, 100, 400}, 1600.0f, 1936.0f, k7_gui::Rect{0, 0, 100, 24}, std::nullopt},
      {"half a point left below", {0, 0, 100, 400}, 1599.5f, 1936.0f, k7_gui::Rect{0, 0, 100, 24}, std::nullopt},
      {"short content", {0, 0, 100, 400}, 0.0f, 100.0f, std::nullopt, std::nullopt},
      {"empty viewport", {0, 0, 100, 0}, 50.0f, 2000.0f, std::nullopt, std::nullopt},
      {"viewport never laid out", {kInf, kInf, -kInf, -kInf}, 50.0f, 2000.0f, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const EdgeFades f = edge_fades(c.viewport, wide, c.scroll, c.content, 64.0f);
    EXPECT_EQ(f.top, c.top) << c.name;
    EXPECT_EQ(f.bottom, c.bottom) << c.name;
  }
  // Bands lie within the clip rectangle.
  const EdgeFades clipped = edge_fades({0, 0, 100, 400}, {20, 50, 80, 300}, 10.0f, 2000.0f, 64.0f);
  // The 24 points are measured from the clipped edge (50 to 74), not cut out of the viewport's own
  // band at 0 to 24, which would lie wholly outside the clip.
  EXPECT_EQ(clipped.top, (k7_gui::Rect{20, 50, 80, 74}));
  EXPECT_EQ(clipped.bottom, (k7_gui::Rect{20, 276, 80, 300}));
}

// A true first argument rules the button out. Otherwise it is wanted while content remains below:
// 2000 + 64 - 400 = 1664 is the end, and 100 points of content never fill the viewport.
TEST(session_panel, JumpToLatestPlacement) {
  EXPECT_FALSE(jump_to_latest_wanted(true, 2000, 64, 400, 0));
  EXPECT_TRUE(jump_to_latest_wanted(false, 2000, 64, 400, 0));
  EXPECT_FALSE(jump_to_latest_wanted(false, 2000, 64, 400, 1664));
  EXPECT_FALSE(jump_to_latest_wanted(false, 100, 64, 400, 0));

  const k7_gui::Rect composer{100, 700, 796, 812};
  const auto shown = jump_to_latest_position(composer, 1.0f);
  ASSERT_TRUE(shown);
  // Centred on the composer, its centre 22 points above the composer's top.
  EXPECT_FLOAT_EQ(shown->x + 16.0f, 448.0f);
  // The result is the top left corner of a 32-point button, so 16 is added to reach its centre: y
  // is 662 here.
  EXPECT_FLOAT_EQ(shown->y + 16.0f, 700.0f - 22.0f);
  const auto hidden = jump_to_latest_position(composer, 0.0f);
  ASSERT_TRUE(hidden);
  // At zero visibility the button sits 8 points lower, at 670, so it slides up as it appears.
  EXPECT_FLOAT_EQ(hidden->y - shown->y, 8.0f);
  EXPECT_FALSE(jump_to_latest_position({kInf, kInf, -kInf, -kInf}, 1.0f));
}

}  // namespace
}  // namespace k7_timeline
