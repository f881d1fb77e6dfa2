#include "timeline/ui/icon/icon.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "gui/k7_gui/headless.hpp"
#include "imgui.h"

namespace icon {
namespace {

using P = std::vector<Vec2>;

std::string describe(const std::vector<Subpath>& subs) {
  std::string s;
  for (const auto& sp : subs) {
    s += sp.closed ? "closed[" : "open[";
    for (Vec2 p : sp.points) s += "(" + std::to_string(p.x) + "," + std::to_string(p.y) + ")";
    s += "] ";
  }
  return s;
}

bool near(const std::vector<Subpath>& a, const std::vector<Subpath>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].closed != b[i].closed || a[i].points.size() != b[i].points.size()) return false;
    for (std::size_t j = 0; j < a[i].points.size(); ++j) {
      if (std::abs(a[i].points[j].x - b[i].points[j].x) > 1e-4f ||
          std::abs(a[i].points[j].y - b[i].points[j].y) > 1e-4f)
        return false;
    }
  }
  return true;
}

TEST(icon_path, InterpreterTable) {
  struct Row {
    const char* path;
    std::vector<Subpath> want;
  };
  const Row rows[] = {
      {"M1 1", {}},
      {"M1 1 Z", {}},
      {"", {}},
      {"M1 1 2 2", {{P{{1, 1}, {2, 2}}, false}}},
      // After Z the current point is the subpath's start.
      {"M0 0 L4 0 Z L4 4", {{P{{0, 0}, {4, 0}}, true}, {P{{0, 0}, {4, 4}}, false}}},
      {"m2 2 l3 0 0 3", {{P{{2, 2}, {5, 2}, {5, 5}}, false}}},
      // Relative move repeats as a relative line.
      {"m1 1 2 0", {{P{{1, 1}, {3, 1}}, false}}},
      // A missing y at the end reads as 0; a letter in its place is consumed.
      {"M0 0 L 5", {{P{{0, 0}, {5, 0}}, false}}},
      {"M0 0 L5 Z", {{P{{0, 0}, {5, 0}}, false}}},
      {"M0 0 A 1 1 0 0 1 4 4", {}},
      {"M0 0 L1 1 Q 5 5 6 6", {{P{{0, 0}, {1, 1}}, false}}},
      {"M0 0 H3 V2 h-1 v-1", {{P{{0, 0}, {3, 0}, {3, 2}, {2, 2}, {2, 1}}, false}}},
      // A line before any move starts at the origin.
      {"L3 4", {{P{{0, 0}, {3, 4}}, false}}},
      // A new move ends the open subpath.
      {"M0 0 L1 0 M5 5 L6 5", {{P{{0, 0}, {1, 0}}, false}, {P{{5, 5}, {6, 5}}, false}}},
      // "2e1" is 2, e, 1: the e is consumed as the move's missing y, and the
      // 1 repeats the move as a line whose y swallows the L.
      {"M2e1 L3 3", {{P{{2, 0}, {1, 0}, {3, 3}}, false}}},
      {"M0 0L1.5.3", {{P{{0, 0}, {1.5f, 0.3f}}, false}}},
      {"M0 0L1-2", {{P{{0, 0}, {1, -2}}, false}}},
      {"M0,0,L,+3,-.5", {{P{{0, 0}, {3, -0.5f}}, false}}},
      // U+2003 and U+0085 separate; U+FEFF is a stray character read as 0,
      // and the L it meets as the missing y is consumed.
      {"M1\u20031\u00852\u00852", {{P{{1, 1}, {2, 2}}, false}}},
      {"M0 0\uFEFFL4 4", {{P{{0, 0}, {0, 0}, {4, 4}}, false}}},
      {"M0 0 L1 1 # 2", {{P{{0, 0}, {1, 1}, {0, 2}}, false}}},
      // Numbers after Z are skipped.
      {"M0 0 L1 0 Z 3 3", {{P{{0, 0}, {1, 0}}, true}}},
  };
  for (const Row& r : rows) {
    const auto got = interpret_icon_path(r.path);
    EXPECT_TRUE(near(got, r.want)) << r.path << "\n got " << describe(got) << "\nwant " << describe(r.want);
  }
}

TEST(icon_path, CubicAddsTenPointsAndBothFormsAgree) {
  const auto abs = interpret_icon_path("M1 1 C1 5 5 5 5 1");
  const auto rel = interpret_icon_path("M1 1 c0 4 4 4 4 0");
  ASSERT_EQ(abs.size(), 1u);
  ASSERT_EQ(abs[0].points.size(), 11u);
  EXPECT_TRUE(near(abs, rel)) << describe(abs) << " vs " << describe(rel);
  // B(1/2) of (1,1) (1,5) (5,5) (5,1) is (3, 4).
  EXPECT_NEAR(abs[0].points[5].x, 3.0f, 1e-5f);
  EXPECT_NEAR(abs[0].points[5].y, 4.0f, 1e-5f);
  EXPECT_EQ(abs[0].points.back(), (Vec2{5, 1}));
}

TEST(icon_path, Tokens) {
  using K = PathToken::Kind;
  struct Row {
    std::string text;
    std::vector<PathToken> want;
  };
  const Row rows[] = {
      {"2e1", {{K::Number, 0, 2}, {K::Letter, 'e', 0}, {K::Number, 0, 1}}},
      {"1.5.3", {{K::Number, 0, 1.5f}, {K::Number, 0, 0.3f}}},
      {"1-2", {{K::Number, 0, 1}, {K::Number, 0, -2}}},
      {"- . +", {{K::Number, 0, 0}, {K::Number, 0, 0}, {K::Number, 0, 0}}},
      {"1+2", {{K::Number, 0, 1}, {K::Number, 0, 2}}},
      {" ,\t\n", {}},
      {"\u3000\u00A0Z\u2029", {{K::Letter, 'Z', 0}}},
      // Each bad UTF-8 byte is one stray character; a whole emoji is one.
      {"\xff\xfe", {{K::Number, 0, 0}, {K::Number, 0, 0}}},
      {"\xF0\x9F\x98\x80", {{K::Number, 0, 0}}},
      {"\xE2\x80", {{K::Number, 0, 0}, {K::Number, 0, 0}}},
      {"99999999999999999999999999999999999999999999999", {{K::Number, 0, 0}}},
  };
  for (const Row& r : rows) {
    std::size_t pos = 0;
    std::vector<PathToken> got;
    for (int guard = 0; guard < 64; ++guard) {
      const PathToken t = tokenize_icon_path(r.text, pos);
      ASSERT_LE(pos, r.text.size());
      if (t.kind == K::End) break;
      got.push_back(t);
    }
    ASSERT_EQ(got.size(), r.want.size()) << r.text;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].kind, r.want[i].kind) << r.text << " #" << i;
      EXPECT_EQ(got[i].letter, r.want[i].letter) << r.text << " #" << i;
      EXPECT_FLOAT_EQ(got[i].number, r.want[i].number) << r.text << " #" << i;
    }
    // The end token repeats.
    EXPECT_EQ(tokenize_icon_path(r.text, pos).kind, K::End);
    EXPECT_EQ(tokenize_icon_path(r.text, pos).kind, K::End);
  }
}

// A number token is the float nearest to its text, bit for bit what
// from_chars gives: short decimals (the icons' own) and long ones alike.
TEST(icon_path, NumbersAreTheNearestFloat) {
  auto nearest = [](std::string_view text) {
    const bool negative = !text.empty() && text.front() == '-';
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
    float v = 0.0f;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v)) v = 0.0f;
    return negative ? -v : v;
  };
  std::vector<std::string> texts = {"0", "-0", "7", "0.1", "0.3", "2.88867", "13.1109", "9999999", "99999999",
                                    "16777216", "16777217", "1677721.7", "0000000001.5", ".5", "5.", "-.25",
                                    "0.0000000001", "0.00000000001", "1234567.0", "123.4567", "1.17549435",
                                    "3.4028235", "340282350000000000000000000000000000000", "+8.75"};
  std::mt19937 rng(7311);
  for (int n = 0; n < 20000; ++n) {
    std::string t;
    if (rng() % 3 == 0) t += rng() % 2 ? '-' : '+';
    const std::size_t digits = 1 + rng() % 12, point = rng() % (digits + 2);
    for (std::size_t i = 0; i < digits; ++i) {
      if (i == point) t += '.';
      t += static_cast<char>('0' + rng() % 10);
    }
    if (point == digits) t += '.';
    texts.push_back(t);
  }
  for (const std::string& t : texts) {
    std::size_t pos = 0;
    const PathToken tok = tokenize_icon_path(t, pos);
    ASSERT_EQ(tok.kind, PathToken::Kind::Number) << t;
    ASSERT_EQ(pos, t.size()) << t;
    const float want = nearest(t);
    EXPECT_EQ(std::memcmp(&tok.number, &want, sizeof want), 0) << t << ": " << tok.number << " vs " << want;
  }
}

TEST(icon_path, RandomTextNeverCrashesAndGivesFinitePoints) {
  std::mt19937 rng(20261217);
  const char alphabet[] = "MmLlHhVvCcZzAQe0123456789.+-, \t#\x85\xC2\xE2\x80\xFF";
  for (int n = 0; n < 4000; ++n) {
    std::string s(rng() % 64, ' ');
    for (char& c : s) {
      c = (rng() % 4 == 0) ? static_cast<char>(rng() & 0xFF) : alphabet[rng() % (sizeof alphabet - 1)];
    }
    for (const Subpath& sp : interpret_icon_path(s)) {
      ASSERT_GE(sp.points.size(), 2u);
      for (Vec2 p : sp.points) ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y)) << s;
    }
  }
  // Huge relative steps stay finite.
  std::string big = "m";
  for (int i = 0; i < 20; ++i) big += " 300000000000000000000000000000000000000 0";
  for (const Subpath& sp : interpret_icon_path(big))
    for (Vec2 p : sp.points) ASSERT_TRUE(std::isfinite(p.x));
}

TEST(icon_table, EveryIconParsesInsideItsGrid) {
  for (std::size_t i = 0; i < icon_count; ++i) {
    const auto cmds = icon_command_list(static_cast<Icon>(i));
    const float g = icon_grid_sizes[i];
    EXPECT_TRUE(g == 16.0f || g == 20.0f) << i;
    ASSERT_GE(cmds.size(), 1u) << i;
    ASSERT_LE(cmds.size(), 3u) << i;
    for (const IconCommand& c : cmds) {
      if (c.kind == IconCommand::Kind::FilledRect) {
        EXPECT_TRUE(c.left >= 0 && c.top >= 0 && c.right <= g && c.bottom <= g && c.left < c.right &&
                    c.top < c.bottom)
            << i;
        continue;
      }
      const bool thick = i == static_cast<std::size_t>(Icon::ArrowUp) || i == static_cast<std::size_t>(Icon::ArrowDown);
      EXPECT_EQ(c.width, thick ? 1.25f : 1.0f) << i;
      const auto subs = interpret_icon_path(c.path);
      EXPECT_FALSE(subs.empty()) << i;
      for (const Subpath& sp : subs)
        for (Vec2 p : sp.points) EXPECT_TRUE(p.x >= 0 && p.y >= 0 && p.x <= g && p.y <= g) << i << " " << c.path;
    }
  }
  EXPECT_TRUE(icon_command_list(static_cast<Icon>(39)).empty());
  EXPECT_TRUE(icon_command_list(static_cast<Icon>(255)).empty());
}

TEST(icon_placement, SizesStrokesAndOrder) {
  // A 14-pt Plus in a 40 x 20 rectangle: the square (13, 3)-(27, 17), stroke 0.875 raised to 1.
  const auto plus = icon_shapes(Icon::Plus, {0, 0, 40, 20}, 14);
  ASSERT_EQ(plus.size(), 2u);
  float minx = 1e9f, miny = 1e9f, maxx = -1e9f, maxy = -1e9f;
  for (const IconShape& s : plus) {
    EXPECT_EQ(s.width, 1.0f);
    for (Vec2 p : s.points) {
      minx = std::min(minx, p.x), miny = std::min(miny, p.y), maxx = std::max(maxx, p.x), maxy = std::max(maxy, p.y);
    }
  }
  // The plus arms run from 2.88867 to 13.1109 of 16 grid units.
  EXPECT_NEAR(minx, 13 + 2.88867f * 14 / 16, 1e-4f);
  EXPECT_NEAR(maxx, 13 + 13.1109f * 14 / 16, 1e-4f);
  EXPECT_NEAR(miny, 3 + 2.88867f * 14 / 16, 1e-4f);
  EXPECT_NEAR(maxy, 3 + 13.1109f * 14 / 16, 1e-4f);
  EXPECT_NEAR(plus[0].points[0].x, 20.0f, 1e-5f);  // the vertical arm sits on the centre line

  struct Row {
    Icon icon;
    float size;
    float stroke;
  };
  for (const Row& r : {Row{Icon::ArrowUp, 20, 1.25f}, Row{Icon::ArrowUp, 40, 2.5f}, Row{Icon::ArrowDown, 20, 1.25f},
                       Row{Icon::Plus, 32, 2.0f}, Row{Icon::Close, 10, 1.0f}}) {
    const auto shapes = icon_shapes(r.icon, {0, 0, 100, 100}, r.size);
    ASSERT_FALSE(shapes.empty());
    for (const IconShape& s : shapes) EXPECT_FLOAT_EQ(s.width, r.stroke) << int(r.icon) << " at " << r.size;
  }

  // SidebarFilled: the filled pane first, then the outline over it.
  const auto side = icon_shapes(Icon::SidebarFilled, {0, 0, 20, 20}, 20);
  ASSERT_GE(side.size(), 2u);
  EXPECT_TRUE(side[0].filled);
  EXPECT_EQ(side[0].rect, (Rect{2.917f, 2.917f, 7.917f, 17.083f}));
  for (std::size_t i = 1; i < side.size(); ++i) EXPECT_FALSE(side[i].filled);

  // Bad input draws nothing.
  EXPECT_TRUE(icon_shapes(static_cast<Icon>(39), {0, 0, 20, 20}, 16).empty());
  EXPECT_TRUE(icon_shapes(Icon::Plus, {0, 0, 20, 20}, 0).empty());
  EXPECT_TRUE(icon_shapes(Icon::Plus, {0, 0, 20, 20}, -3).empty());
  EXPECT_TRUE(icon_shapes(Icon::Plus, {0, 0, 20, 20}, std::nanf("")).empty());
}

// Vertices added to the window's draw list by `body`.
int vertices_of(const std::function<void(const k7_gui::Painter&)>& body) {
  k7_gui::HeadlessDriver d({.size = {200, 100}});
  int added = -1;
  d.frame([&](k7_gui::GuiContext&) {
    k7_gui::fullscreen_window("icon", [&] {
      ImDrawList* list = ImGui::GetWindowDrawList();
      const int before = list->VtxBuffer.Size;
      body(k7_gui::Painter(list));
      added = list->VtxBuffer.Size - before;
    });
  });
  return added;
}

TEST(icon_paint, AddsShapesOnlyForDrawableInput) {
  const Color ink = Color::from_rgb(10, 20, 30);
  const Rect r{0, 0, 40, 40};
  EXPECT_GT(vertices_of([&](const k7_gui::Painter& p) { paint_icon(Icon::Search, p, r, 16, ink); }), 0);
  EXPECT_GT(vertices_of([&](const k7_gui::Painter& p) { paint_icon(Icon::More, p, r, 16, ink); }), 0);
  EXPECT_EQ(vertices_of([&](const k7_gui::Painter& p) { paint_icon(Icon::Search, p, r, 16, Color::transparent()); }), 0);
  EXPECT_EQ(vertices_of([&](const k7_gui::Painter& p) { paint_icon(static_cast<Icon>(200), p, r, 16, ink); }), 0);
  EXPECT_EQ(vertices_of([&](const k7_gui::Painter& p) { paint_icon(Icon::Search, p, r, std::nanf(""), ink); }), 0);
}

// Thin strokes stay crisp: at 14 and 16 points, at 1 and 2 device pixels
// per point, the straight runs of 1-point strokes cover whole pixels, so
// most of the ink lies in fully inked pixels (a run centred on a pixel edge
// would grey two half-covered columns instead).
TEST(icon_paint, ThinStrokesCoverWholePixels) {
  struct Case {
    Icon icon;
    float size, ppp;
  };
  std::vector<Case> cases;
  for (Icon icon : {Icon::Plus, Icon::Sidebar, Icon::Chart, Icon::Terminal, Icon::File})
    for (float size : {14.0f, 16.0f})
      for (float ppp : {1.0f, 2.0f}) cases.push_back({icon, size, ppp});
  for (const Case& c : cases) {
    k7_gui::HeadlessDriver d({.size = {30, 30}, .pixels_per_point = c.ppp});
    d.frame([&](k7_gui::GuiContext&) {
      k7_gui::fullscreen_window("icon", [&] {
        paint_icon(c.icon, k7_gui::Painter::current(), {4, 4, 26, 26}, c.size, Color::from_rgb(0, 0, 0));
      });
    });
    auto image = d.pixels(Color::from_rgb(255, 255, 255));
    ASSERT_TRUE(image.has_value()) << image.error();
    double ink = 0;
    int full = 0;
    for (int y = 0; y < image->height; ++y)
      for (int x = 0; x < image->width; ++x) {
        const double cover = 1.0 - image->at(x, y).g / 255.0;
        ink += cover;
        full += cover > 0.85;
      }
    ASSERT_GT(ink, 10.0 * c.ppp);
    EXPECT_GT(full / ink, 0.8) << "icon " << static_cast<int>(c.icon) << " at " << c.size << " pt, " << c.ppp
                               << " px/pt: " << full << " full pixels of " << ink;
  }
}

}  // namespace
}  // namespace icon
