// Painted text read back from offscreen frames.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "gui/k7_gui/headless.hpp"
#include "gui/k7_gui/painter.hpp"
#include "gui/k7_gui/text_layout.hpp"
#include "imgui.h"
#include "timeline/fonts/fonts.hpp"

namespace {

using k7_gui::Color;
using k7_gui::Image;
using k7_text_job::TextFormat;
using k7_text_job::TextJob;

// Frames are read back over black, which is what lets ink() take any non-zero channel as painted.
const Color kClear = Color::from_rgb(0, 0, 0);

// Starts inverted, so the first pixel sets all four bounds through min and max, and a box that met
// no pixel still has right < left.
struct Box {
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;  // inclusive pixel bounds
  bool empty() const { return right < left; }
};

// Pixels for which `pick` holds, and their bounding box.
Box box_of(const Image& img, const std::function<bool(Color)>& pick, long* count = nullptr) {
  Box b;
  long n = 0;
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x)
      if (pick(img.at(x, y))) {
        ++n;
        b.left = std::min(b.left, x), b.right = std::max(b.right, x);
        b.top = std::min(b.top, y), b.bottom = std::max(b.bottom, y);
      }
  // The count is optional; callers that need only the bounds leave the pointer null.
  if (count) *count = n;
  return b;
}
// Faint antialiased edge pixels count too, so boxes built with this reach the outermost touched
// pixel.
bool ink(Color c) { return c.r || c.g || c.b; }

// The galley is shared, so its rows and glyphs can still be compared with the image after paint()
// has destroyed its driver.
struct Frame {
  std::shared_ptr<const k7_gui::Galley> galley;
  Image image;
};

// Lays out `job` and paints it at `pos` in one offscreen frame.
Frame paint(TextJob job, k7_gui::PaintOptions options = {}, float ppp = 1.0f, k7_gui::Vec2 pos = {20, 20},
            k7_gui::Vec2 size = {400, 240}) {
  k7_gui::HeadlessDriver driver({.size = size, .pixels_per_point = ppp});
  // The fonts go in before the first frame, so the layout inside it already uses the program's
  // families.
  fonts::install_fonts(driver.gui());
  Frame f;
  driver.frame([&](k7_gui::GuiContext& ctx) {
    k7_gui::fullscreen_window("text", [&] {
      f.galley = k7_gui::layout_text_galley(ctx, job);
      k7_gui::paint_galley(ctx, nullptr, pos, *f.galley, options);
    });
  });
  auto img = driver.pixels(kClear);
  // A gtest ASSERT returns without a value and cannot be used in a function that returns a Frame.
  // A failed readback is therefore recorded here and the image stays as it was
  // default-constructed.
  EXPECT_TRUE(img.has_value()) << (img ? "" : img.error());
  if (img) f.image = std::move(*img);
  return f;
}

TextFormat format(float size, Color color, float weight = 400) {
  TextFormat f;
  f.size = size;
  f.color = color;
  f.weight = weight;
  return f;
}

TEST(text_layout_pixels, InkLiesInsideTheRowRectangles) {
  // The accented capital reaches high and the g, y, p and Q reach low, so the ink tests both edges
  // of the rows. U+2304 comes from the DejaVu fallback, which puts two fonts into the second row.
  // The escape \x89 ends at the "g" because that is not a hex digit.
  TextJob job = TextJob::single_section("\xC3\x89gypt jumps\nQuill \xE2\x8C\x84", format(24, Color::from_rgb(255, 255, 255)));
  const Frame f = paint(job);
  ASSERT_EQ(f.galley->rows.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const k7_gui::Rect r = f.galley->rows[i].rect;
    // Ink in the row's band lies inside the row's rectangle, within 1 px.
    const int top = static_cast<int>(20 + r.top), bottom = static_cast<int>(20 + r.bottom);
    long n = 0;
    const Box b = box_of(f.image, ink, &n);
    ASSERT_FALSE(b.empty());
    Box band;
    // The band runs from one pixel above the row to its bottom edge, clamped to the image. Only
    // columns are collected, as the vertical limits are checked for the whole text below. A band
    // without ink keeps left at 1 << 30 and right at -1 and would pass both checks; the last two
    // checks of the test cover that case.
    for (int y = std::max(0, top - 1); y <= bottom && y < f.image.height; ++y)
      for (int x = 0; x < f.image.width; ++x)
        if (ink(f.image.at(x, y))) band.left = std::min(band.left, x), band.right = std::max(band.right, x);
    EXPECT_GE(band.left, 20 + r.left - 1) << i;
    EXPECT_LE(band.right, 20 + r.right + 1) << i;
  }
  const Box all = box_of(f.image, ink);
  // The text was painted at (20, 20), so galley coordinates are shifted by 20 before they are
  // compared with pixels. The one pixel of slack allows for antialiasing at the edges.
  EXPECT_GE(all.top, 20 - 1);
  EXPECT_LE(all.bottom, 20 + f.galley->size.y + 1);
  EXPECT_GE(all.left, 20 - 1);
  EXPECT_LE(all.right, 20 + f.galley->size.x + 1);
  // Both rows carry ink (a wrong baseline or atlas coordinates would lose one).
  EXPECT_LT(all.top, 20 + f.galley->rows[0].rect.bottom);
  EXPECT_GT(all.bottom, 20 + f.galley->rows[1].rect.top);
}

TEST(text_layout_pixels, InkRisesOverTheRomanWeights) {
  // Below any possible sum, so the first weight is compared like the others.
  long previous = -1;
  // These are the seven roman instances of production-ui. If a weight were drawn with its
  // neighbour's instance, the two sums would be equal and the strict comparison would fail.
  for (float w : {400, 440, 500, 530, 600, 670, 700}) {
    const Frame f = paint(TextJob::single_section("Quillmarsh", format(28, Color::from_rgb(255, 255, 255), w)));
    long sum = 0;
    // The step of 4 reads the red byte of each RGBA pixel. The text is white on black, so red
    // alone measures coverage.
    for (std::size_t i = 0; i < f.image.rgba.size(); i += 4) sum += f.image.rgba[i];
    EXPECT_GT(sum, previous) << w;
    previous = sum;
  }
}

TEST(text_layout_pixels, SolidPixelsTakeTheSectionOrPaintingColour) {
  const Color red = Color::from_rgb(200, 40, 30), green = Color::from_rgb(30, 200, 40);
  struct Row {
    const char* what;
    Color section;
    k7_gui::PaintOptions options;
    Color want;
  } rows[] = {
      {"section colour", red, {}, red},
      {"placeholder takes the painting colour", Color::placeholder(), {.fallback = green}, green},
      {"override wins", red, {.override_color = green}, green},
  };
  for (const Row& r : rows) {
    const Frame f = paint(TextJob::single_section("I", format(160, r.section)), r.options);
    long solid = 0, other = 0;
    for (int y = 0; y < f.image.height; ++y)
      for (int x = 0; x < f.image.width; ++x) {
        const Color c = f.image.at(x, y);
        // Edge pixels blend the colour with black and come out dimmer, so they count as neither.
        // White at 255 would count as other against a wanted peak of 200. Red in place of green
        // has the same peak of 200 and would not, but then hardly a pixel would equal the wanted
        // colour and the solid count would fail.
        if (c == r.want) ++solid;
        else if (std::max({c.r, c.g, c.b}) > std::max({r.want.r, r.want.g, r.want.b})) ++other;
      }
    EXPECT_GT(solid, 500) << r.what;  // the stem of a 160 pt "I"
    EXPECT_EQ(other, 0) << r.what;    // nothing brighter than the colour
  }
}

TEST(text_layout_pixels, DecorationsLandOnTheirRows) {
  // Each decoration has a channel of its own and the glyphs are white, so an exact colour match
  // separates the three. Blended edge pixels match none of them and drop out of the boxes.
  const Color u = Color::from_rgb(250, 0, 0), s = Color::from_rgb(0, 250, 0), bg = Color::from_rgb(0, 0, 250);
  TextFormat first = format(24, Color::from_rgb(255, 255, 255));
  first.underline = {2, u};
  TextFormat second = format(24, Color::from_rgb(255, 255, 255));
  second.strikethrough = {2, s};
  second.background = bg;
  TextJob job;
  // The line break belongs to the first section, so each format gets a row to itself.
  job.append("under\n", 0, first);
  job.append("struck", 0, second);
  const Frame f = paint(job);
  ASSERT_EQ(f.galley->rows.size(), 2u);
  const k7_gui::Row& r0 = f.galley->rows[0];
  const k7_gui::Row& r1 = f.galley->rows[1];
  const Box under = box_of(f.image, [&](Color c) { return c == u; });
  const Box strike = box_of(f.image, [&](Color c) { return c == s; });
  const Box back = box_of(f.image, [&](Color c) { return c == bg; });
  // An empty box has top 1 << 30 and bottom -1 and would satisfy every position check below, so
  // emptiness has to stop the test here.
  ASSERT_FALSE(under.empty());
  ASSERT_FALSE(strike.empty());
  ASSERT_FALSE(back.empty());
  // The underline: row 0, below its baseline.
  EXPECT_GE(under.top, 20 + r0.rect.top + r0.baseline);
  EXPECT_LE(under.bottom, 20 + r0.rect.bottom);
  // The strike-through: row 1, above its baseline.
  EXPECT_GE(strike.top, 20 + r1.rect.top);
  EXPECT_LT(strike.bottom, 20 + r1.rect.top + r1.baseline);
  // The background: row 1 only.
  EXPECT_GE(back.top, 20 + r1.rect.top - 1);
  EXPECT_LE(back.bottom, 20 + r1.rect.bottom);
}

// Painted glyphs keep the laid-out advances: in a row of one repeated
// letter the ink of each copy lies one advance to the right of the last,
// to a fraction of a pixel (whole-pixel pens would make the gaps between
// letters alternate between two widths), at 1 and 2 pixels per point.
TEST(text_layout_pixels, PaintedGlyphsKeepTheLaidOutAdvances) {
  for (float ppp : {1.0f, 2.0f}) {
    // The start at x = 20.3 is off the pixel grid, so the first pen position is fractional as
    // well.
    const Frame f = paint(TextJob::single_section("llllllllllllllll", format(13, Color::from_rgb(255, 255, 255))), {},
                          ppp, {20.3f, 20});
    ASSERT_EQ(f.galley->glyphs.size(), 16u);
    // The first glyph starts the row at 0, so the second one's x is a single advance. It is in
    // points; the factor ppp turns it into image pixels.
    const double advance = f.galley->glyphs[1].x * ppp;
    // Ink per column, then the ink centre of each letter (letters are
    // separated by empty columns).
    std::vector<double> column(static_cast<std::size_t>(f.image.width), 0.0);
    for (int y = 0; y < f.image.height; ++y)
      for (int x = 0; x < f.image.width; ++x) column[static_cast<std::size_t>(x)] += f.image.at(x, y).g / 255.0;
    std::vector<double> centres;
    double mass = 0, moment = 0;
    // Runs one step past the last column with an ink of 0, so a letter that touches the right edge
    // is closed and counted too.
    for (std::size_t x = 0; x <= column.size(); ++x) {
      const double c = x < column.size() ? column[x] : 0.0;
      // Columns with almost no ink count as gaps, so a faint edge does not join two letters.
      if (c > 0.02) {
        mass += c;
        // Weighted by ink at the pixel's middle, which gives a centre finer than a pixel: columns
        // 10 and 11 with 0.5 each give (5.25 + 5.75) / 1 = 11.0.
        moment += c * (static_cast<double>(x) + 0.5);
      } else if (mass > 0) {
        centres.push_back(moment / mass);
        mass = moment = 0;
      }
    }
    // Letters that ran together or broke apart would change this count and make the differences
    // below meaningless.
    ASSERT_EQ(centres.size(), 16u) << ppp << " px/pt";
    for (std::size_t i = 1; i < centres.size(); ++i)
      EXPECT_NEAR(centres[i] - centres[i - 1], advance, 0.35) << "letter " << i << " at " << ppp << " px/pt";
  }
}

TEST(text_layout_pixels, TwoPixelsPerPointDoubleTheInkBox) {
  const TextJob job = TextJob::single_section("Hello", format(20, Color::from_rgb(255, 255, 255)));
  const Box one = box_of(paint(job, {}, 1.0f).image, ink);
  const Box two = box_of(paint(job, {}, 2.0f).image, ink);
  ASSERT_FALSE(one.empty());
  // Box bounds are inclusive, hence the + 1: columns 20 to 29 are 10 pixels wide.
  EXPECT_NEAR(two.right - two.left + 1, 2 * (one.right - one.left + 1), 3);
  EXPECT_NEAR(two.bottom - two.top + 1, 2 * (one.bottom - one.top + 1), 3);
  // The origin scales as well: a position of 20 points is pixel 20 at density 1 and pixel 40 at
  // density 2.
  EXPECT_NEAR(two.left, 2 * one.left, 3);
  EXPECT_NEAR(two.top, 2 * one.top, 3);
}

TEST(text_layout_pixels, OnlyRowsInsideTheClipArePainted) {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "line of text\n";
  const TextJob job = TextJob::single_section(text, format(13, Color::from_rgb(255, 255, 255)));
  k7_gui::HeadlessDriver driver({.size = {300, 200}});
  fonts::install_fonts(driver.gui());
  int vertices = 0;
  driver.frame([&](k7_gui::GuiContext& ctx) {
    k7_gui::fullscreen_window("clip", [&] {
      const auto g = k7_gui::layout_text_galley(ctx, job);
      ImDrawList* list = ImGui::GetWindowDrawList();
      // The window may have put vertices into the list already, so only the growth is counted.
      const int before = list->VtxBuffer.Size;
      // Moving the text up by 1000 puts rows from the middle of it into the 40-point clip, so rows
      // have to be skipped both above and below.
      k7_gui::paint_galley(ctx, list, {0, -1000}, *g, {.clip = k7_gui::Rect{0, 0, 300, 40}});
      vertices = list->VtxBuffer.Size - before;
    });
  });
  EXPECT_GT(vertices, 0);
  // The limit is 240 vertices, or five full rows; painting all 2000 rows would add tens of
  // thousands.
  EXPECT_LT(vertices, 4 * 12 * 5);  // a few rows of 12 glyphs, 4 vertices each
}

TEST(text_layout_pixels, FullAtlasIsClearedAndRefilled) {
  k7_gui::HeadlessDriver driver({.size = {200, 100}});
  fonts::install_fonts(driver.gui());
  // Glyphs at many sizes: far more than the atlas' pages hold.
  driver.frame([&](k7_gui::GuiContext& ctx) {
    k7_gui::fullscreen_window("atlas", [&] {
      // 104 sizes from 100 to 512 with two letters each ask for 208 large glyph images within a
      // single frame.
      for (int size = 100; size <= 512; size += 4) {
        const auto g = k7_gui::layout_text_galley(ctx, TextJob::single_section("Wg", format(static_cast<float>(size), Color::from_rgb(255, 255, 255))));
        k7_gui::paint_galley(ctx, nullptr, {0, 0}, *g, {});
      }
    });
  });
  EXPECT_GT(k7_gui::text_stats(driver.gui()).atlas_clears, 0u);
  // Refilling the atlas in the middle of a frame must still leave a frame that can be read back;
  // its pixels are not compared with anything.
  auto img = driver.pixels(kClear);
  ASSERT_TRUE(img.has_value());
}

// The painter's text call draws a laid-out galley: the same pixels as
// paint_galley with the painter's opacity, the requested weight, and
// characters ImGui's 16-bit font could not hold.
TEST(text_layout_pixels, PainterTextIsTheLaidOutGalley) {
  // The rows vary opacity, weight and script one after another, so a setting that only one of the
  // two drawing paths honours shows up as a pixel difference.
  struct Row {
    const char* text;
    float opacity, weight;
  };
  const Row rows[] = {
      {"Quillmarsh", 1.0f, 400},
      {"Quillmarsh", 0.5f, 400},
      {"Quillmarsh", 1.0f, 700},
      {"\U0001F600 \u2304", 1.0f, 400},
      {"\u0416\u03A9 \u00C9t\u00E9", 0.75f, 530},
  };
  const Color white = Color::from_rgb(255, 255, 255);
  const k7_gui::Vec2 pos{10, 12};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    k7_gui::HeadlessDriver driver({.size = {200, 60}});
    fonts::install_fonts(driver.gui());
    // Both are filled inside the frame callbacks and compared after them, so they live outside.
    k7_gui::Vec2 drawn;
    std::shared_ptr<const k7_gui::Galley> galley;
    driver.frame([&](k7_gui::GuiContext& ctx) {
      k7_gui::fullscreen_window("painter", [&] {
        drawn = k7_gui::Painter::current(row.opacity).text(ctx, pos, row.text, white, 20, row.weight);
      });
    });
    // Read back before the second frame is drawn with the same driver.
    auto by_painter = driver.pixels(kClear);
    ASSERT_TRUE(by_painter) << by_painter.error();
    // The same context, fonts and window serve both frames, so only the drawing path differs
    // between the two images.
    driver.frame([&](k7_gui::GuiContext& ctx) {
      k7_gui::fullscreen_window("painter", [&] {
        galley = k7_gui::layout_text_galley(ctx, k7_text_job::styled_text_job(std::string_view(row.text), 20,
                                                                               row.weight, white));
        k7_gui::paint_galley(ctx, nullptr, pos, *galley, {.opacity = row.opacity});
      });
    });
    auto reference = driver.pixels(kClear);
    ASSERT_TRUE(reference) << reference.error();
    // The painter's text call returns the size of what it drew, which must equal the galley's
    // exactly, since both come from the same layout.
    EXPECT_EQ(drawn.x, galley->size.x);
    EXPECT_EQ(drawn.y, galley->size.y);
    // Two blank images would also be equal, so ink is required first.
    EXPECT_FALSE(box_of(*by_painter, ink).empty());
    EXPECT_TRUE(by_painter->rgba == reference->rgba);
  }
}

// The painter paints only the rows inside its list's clip rectangle.
TEST(text_layout_pixels, PainterSkipsRowsOutsideTheWindowClip) {
  // The window is only 40 points high, and that height limits the rows here: no clip is passed to
  // the painter.
  k7_gui::HeadlessDriver driver({.size = {300, 40}});
  fonts::install_fonts(driver.gui());
  std::string text;
  for (int i = 0; i < 400; ++i) text += "row of twelve\n";
  // Stays at -1 if the callback never runs, which fails the first check below.
  int vertices = -1;
  driver.frame([&](k7_gui::GuiContext& ctx) {
    k7_gui::fullscreen_window("clip", [&] {
      const auto g = k7_gui::layout_text_galley(ctx, TextJob::single_section(text, format(13, Color::from_rgb(255, 255, 255))));
      ImDrawList* list = ImGui::GetWindowDrawList();
      const int before = list->VtxBuffer.Size;
      k7_gui::Painter(list).galley(ctx, {0, -1000}, *g);
      vertices = list->VtxBuffer.Size - before;
    });
  });
  EXPECT_GT(vertices, 0);
  // The limit is 288 vertices; painting all 400 rows would go far beyond it.
  EXPECT_LT(vertices, 4 * 12 * 6);  // a few rows of 12 glyphs, 4 vertices each
}

}  // namespace
