// Offscreen frames: pixels read back exactly, in the right orientation, with
// the right alpha, at the right scale, and bad sizes refused.
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "gui/k7_gui/headless.hpp"
#include "gui/k7_gui/painter.hpp"
#include "imgui.h"

namespace k7_gui {
namespace {

// Small scenes of known colours are laid out by a headless driver, read back over this dark
// background and compared at chosen pixels. A driver first runs a frame with a layout; pixels()
// then gives either an image or an error text, so the result is checked before it is used. Opaque
// fills must match exactly, blended ones within one step per channel. The size limits and the PNG
// writer are also tested by calling their functions directly.
const Color kBackground = Color::from_rgb(0x16, 0x16, 0x16);

// Four 20x10 swatches in a row at the top, one 20x10 at the bottom-left.
void swatches(GuiContext&) {
  fullscreen_window("swatches", [] {
    Painter p = Painter::current();
    const Color colors[] = {Color::from_rgb(255, 0, 0), Color::from_rgb(0, 255, 0), Color::from_rgb(0, 0, 255),
                            Color::from_rgb(250, 200, 17)};
    // Neighbours share an edge: i = 1 spans x 20 to 40, so a soft edge or an offset would mix two
    // colours at pixel 19 or 20.
    for (int i = 0; i < 4; ++i)
      p.rect_filled({float(i * 20), 0, float(i * 20 + 20), 10}, 0, colors[i]);
    // The position shows a flipped image, and three unequal channels show swapped ones.
    p.rect_filled({0, 50, 20, 60}, 0, Color::from_rgb(1, 2, 3));
  });
}

TEST(Offscreen, SwatchesReadBackExactlyWithTheTopRowOnTop) {
  struct Row {
    float ppp;
  };
  for (Row row : {Row{1.0f}, Row{2.0f}}) {
    SCOPED_TRACE(row.ppp);
    HeadlessDriver d({.size = {100, 60}, .pixels_per_point = row.ppp});
    d.frame(swatches);
    auto image = d.pixels(kBackground);
    ASSERT_TRUE(image) << image.error();
    // The cast loses nothing because both scales are whole numbers; a row such as 1.5 would
    // truncate and break the coordinates below.
    const int s = static_cast<int>(row.ppp);
    EXPECT_EQ(image->width, 100 * s);
    EXPECT_EQ(image->height, 60 * s);
    // Centres of the swatches, in points.
    EXPECT_EQ(image->at(10 * s, 5 * s), Color::from_rgb(255, 0, 0));
    EXPECT_EQ(image->at(30 * s, 5 * s), Color::from_rgb(0, 255, 0));
    EXPECT_EQ(image->at(50 * s, 5 * s), Color::from_rgb(0, 0, 255));
    EXPECT_EQ(image->at(70 * s, 5 * s), Color::from_rgb(250, 200, 17));
    // In an upside-down image, row 55 of 60 would hold row 4 instead, which is the red swatch.
    EXPECT_EQ(image->at(10 * s, 55 * s), Color::from_rgb(1, 2, 3));
    // Edges: the last pixel row of the top swatch and the first below it.
    EXPECT_EQ(image->at(0, 10 * s - 1), Color::from_rgb(255, 0, 0));
    EXPECT_EQ(image->at(0, 10 * s), kBackground);
    // The last column of the red swatch: 20 * s - 1, so 19 at scale 1 and 39 at scale 2.
    EXPECT_EQ(image->at(19 * s + (s - 1), 0), Color::from_rgb(255, 0, 0));
    EXPECT_EQ(image->at(20 * s, 0), Color::from_rgb(0, 255, 0));
  }
}

TEST(Offscreen, PremultipliedColoursBlendAsPremultiplied) {
  // The reads below use points as pixel coordinates, so they rely on a default scale of 1.
  HeadlessDriver d({.size = {40, 40}});
  d.frame([](GuiContext&) {
    fullscreen_window("blend", [] {
      // White at alpha 15, premultiplied.
      Painter::current().rect_filled({0, 0, 20, 20}, 0, Color::from_rgba_premultiplied(15, 15, 15, 15));
      // Half-transparent red, premultiplied, and an opacity on an opaque colour.
      Painter::current().rect_filled({20, 0, 40, 20}, 0, Color::from_rgba_premultiplied(128, 0, 0, 128));
      // The painter's opacity scales the opaque white to about 128 in all four channels, so it
      // should blend like a half-transparent colour.
      Painter::current(0.5f).rect_filled({0, 20, 20, 40}, 0, Color::from_rgb(255, 255, 255));
    });
  });
  auto image = d.pixels(kBackground);
  ASSERT_TRUE(image) << image.error();
  // Blending may round either way, so one step of difference per channel is accepted.
  auto near = [](int got, int want) { return std::abs(got - want) <= 1; };
  Color white15 = image->at(10, 10);
  // 15 + 22 * 240/255 is 35.7, so 0x24. Multiplying the colour by its alpha a second time would
  // give about 22 and fail.
  EXPECT_TRUE(near(white15.r, 0x24) && near(white15.g, 0x24) && near(white15.b, 0x24)) << int(white15.r);
  Color red = image->at(30, 10);  // 128 + 22 * 127/255
  EXPECT_TRUE(near(red.r, 128 + 11) && near(red.g, 11) && near(red.b, 11)) << int(red.r) << " " << int(red.g);
  Color half_white = image->at(10, 30);  // 128 + 22 * 127/255
  EXPECT_TRUE(near(half_white.r, 139)) << int(half_white.r);
}

TEST(Offscreen, RegistryTextureDrawsBackExactly) {
  HeadlessDriver d({.size = {16, 16}});
  // 4x4 texture, opaque, every pixel different.
  std::vector<std::uint8_t> px;
  // Rows go top to bottom, four bytes a pixel, with red telling the column and green the row. The
  // largest value is 3 * 60 = 180, which fits a byte.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) px.insert(px.end(), {std::uint8_t(x * 60), std::uint8_t(y * 60), 77, 255});
  auto tex = d.gui().textures().create(4, 4, px);
  ASSERT_TRUE(tex) << tex.error();
  auto layout = [&](GuiContext&) {
    // Four texels cover four points at scale 1, so a texel lands on one pixel and filtering has
    // nothing to mix.
    fullscreen_window("tex", [&] { Painter::current().image(*tex, {0, 0, 4, 4}); });
  };
  d.frame(layout);
  auto image = d.pixels(kBackground);
  ASSERT_TRUE(image) << image.error();
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ(image->at(x, y), Color::from_rgb(std::uint8_t(x * 60), std::uint8_t(y * 60), 77)) << x << "," << y;
  // An update is seen by the next render.
  std::vector<std::uint8_t> one{9, 8, 7, 255};
  // Replaces the 1x1 block at column 2, row 1, which held (120, 60, 77) until now.
  ASSERT_TRUE(d.gui().textures().update(*tex, 2, 1, 1, 1, one));
  d.frame(layout);
  image = d.pixels(kBackground);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->at(2, 1), Color::from_rgb(9, 8, 7));
}

// A polyline that repeats a point (a closed outline that ends on its start,
// a point given twice) draws the same pixels as without the repeat: the
// zero-length segment must not bend its joins.
TEST(Offscreen, RepeatedPolylinePointsDrawNothingMore) {
  const std::vector<Vec2> triangle{{40, 10}, {70, 62}, {10, 62}};
  struct Row {
    const char* name;
    std::vector<Vec2> points;
    bool closed;
  };
  const Row rows[] = {{"closed on its start", {{40, 10}, {70, 62}, {10, 62}, {40, 10}}, true},
                      {"a corner twice", {{40, 10}, {70, 62}, {70, 62}, {10, 62}}, true}};
  // A new driver per drawing keeps state from one picture out of the next.
  auto draw = [](const std::vector<Vec2>& points, bool closed, float ppp) {
    HeadlessDriver d({.size = {80, 72}, .pixels_per_point = ppp});
    d.frame([&](GuiContext&) {
      fullscreen_window("line", [&] { Painter::current().polyline(points, {1, Color::from_rgb(255, 255, 255)}, closed); });
    });
    auto image = d.pixels(kBackground);
    EXPECT_TRUE(image) << image.error();
    // ASSERT cannot be used in a lambda that returns a value, so a failed read is reported above
    // and an empty image goes back.
    return image.value_or(Image{});
  };
  for (float ppp : {1.0f, 2.0f})
    for (const Row& r : rows) {
      // The reference is closed by the flag alone. In the first row the flag adds a segment from
      // (40, 10) to itself, the zero-length case.
      const Image want = draw(triangle, true, ppp), got = draw(r.points, r.closed, ppp);
      // Equal sizes must be certain before the loop, which reads both images with the coordinates
      // of one.
      ASSERT_EQ(got.rgba.size(), want.rgba.size());
      // Counting gives one failure with a total instead of one per pixel.
      int differ = 0;
      for (int y = 0; y < got.height; ++y)
        for (int x = 0; x < got.width; ++x) differ += got.at(x, y) != want.at(x, y);
      EXPECT_EQ(differ, 0) << r.name << " at " << ppp << " px/pt";
    }
}

TEST(Offscreen, BadSizesAreRefusedWithATextBeforeDrawing) {
  // Comparisons with NaN are false, so a plain "<= 0" test would let it through.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Row {
    float w, h, ppp;
    const char* error;  // substring; null when accepted
  };
  // Some rows sit on a limit. 2048 x 2049 at scale 2 is 4096 x 4098, so the height alone is too
  // large. 4096 x 4096 fits by side but has 16,777,216 pixels, over the 16,000,000 allowed, which
  // 4000 x 4000 meets exactly.
  const Row rows[] = {
      {0, 10, 1, "is not a positive size"},
      {-5, 10, 1, "is not a positive size"},
      {nan, 10, 1, "is not a positive size"},
      {10, std::numeric_limits<float>::infinity(), 1, "is not a positive size"},
      {10, 10, 0, "is not a positive number"},
      {10, 10, nan, "is not a positive number"},
      {5000, 10, 1, "exceeds the largest renderbuffer (4096)"},
      {2048, 2049, 2, "exceeds the largest renderbuffer (4096)"},
      {4096, 4096, 1, "exceeds the pixel limit"},
      {4000, 4000, 1, nullptr},
      {10.2f, 10, 1, nullptr},
  };
  for (const Row& r : rows) {
    auto size = offscreen_pixel_size(r.w, r.h, r.ppp, 4096, 4000 * 4000);
    if (r.error) {
      ASSERT_FALSE(size) << r.w << "x" << r.h;
      EXPECT_NE(size.error().find(r.error), std::string::npos) << size.error();
    } else {
      EXPECT_TRUE(size) << size.error();
    }
  }
  // A fractional size rounds up, 10.2 to 11, so the last partial point still gets a pixel.
  EXPECT_EQ(offscreen_pixel_size(10.2f, 10, 1, 4096).value(), (std::pair<int, int>{11, 10}));

  // With a bad size the frame itself still runs; the refusal comes from pixels().
  HeadlessDriver d({.size = {0, 10}});
  d.frame([](GuiContext&) {});
  auto image = d.pixels(kBackground);
  ASSERT_FALSE(image);
  EXPECT_NE(image.error().find("is not a positive size"), std::string::npos);
}

TEST(Offscreen, PngThatCannotBeWrittenIsAnError) {
  // 2 x 2 pixels of four bytes make the 16 bytes, so the path is what makes the write fail.
  Image img{2, 2, std::vector<std::uint8_t>(16, 255)};
  auto r = write_png(img, "/nonexistent-dir/x.png");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Cannot write PNG file /nonexistent-dir/x.png");
}

}  // namespace
}  // namespace k7_gui
