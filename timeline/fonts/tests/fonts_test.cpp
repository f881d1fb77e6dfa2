#include "timeline/fonts/fonts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "gui/k7_gui/headless.hpp"
#include "gui/k7_gui/text_system.hpp"
#include "imgui.h"

namespace {

using k7_text_job::FontFamily;
using Names = std::vector<std::string>;

TEST(fonts, FamiliesAfterInstall) {
  const k7_gui::FontDefinitions defs = fonts::program_definitions();
  EXPECT_EQ(defs.proportional, (Names{"production-ui", "dejavu-sans"}));
  EXPECT_EQ(defs.monospace, (Names{"production-code", "dejavu-sans-mono"}));
  ASSERT_EQ(defs.named.size(), 2u);
  EXPECT_EQ(defs.named.at("production-code-bold"), (Names{"production-code-bold", "dejavu-sans-mono"}));
  EXPECT_EQ(defs.named.at("production-code-italic"), (Names{"production-code-italic", "dejavu-sans-mono"}));
  // Every embedded file opens as a font.
  k7_gui::HeadlessDriver driver;
  fonts::install_fonts(driver.gui());
  k7_gui::TextSystem& sys = k7_gui::text_system(driver.gui());
  EXPECT_EQ(sys.face_count(), fonts::embedded_files().size());
}

TEST(fonts, CodeFontFamily) {
  struct Row {
    std::uint16_t weight;
    bool italic;
    FontFamily want;
  } rows[] = {
      {599, true, FontFamily::named("production-code-italic")},
      {600, true, FontFamily::named("production-code-bold")},
      {600, false, FontFamily::named("production-code-bold")},
      {400, false, FontFamily::monospace()},
      {670, false, FontFamily::named("production-code-bold")},
      {500, true, FontFamily::named("production-code-italic")},
  };
  for (const Row& r : rows) {
    const fonts::FontId id = fonts::code_font_family(12.5f, r.weight, r.italic);
    EXPECT_EQ(id.family, r.want) << r.weight << " " << r.italic;
    EXPECT_EQ(id.size, 12.5f);
  }
}

TEST(fonts, WeightToInstance) {
  const k7_gui::FontDefinitions defs = fonts::program_definitions();
  const k7_gui::FontData& ui = defs.fonts.at("production-ui");
  struct Row {
    float weight;
    bool italic;
    float want_weight;
    bool want_italic;
  } rows[] = {
      {599, false, 600, false}, {650, false, 670, false}, {400, false, 400, false}, {440, false, 440, false},
      {515, false, 500, false},  // a tie goes to the lighter instance
      {100, false, 400, false}, {900, false, 700, false}, {530, false, 530, false}, {700, true, 670, true},
      {500, true, 440, true},   {NAN, false, 400, false},
  };
  for (const Row& r : rows) {
    const k7_gui::FontInstance& got = ui.instances[k7_gui::nearest_instance(ui, r.weight, r.italic)];
    EXPECT_EQ(got.weight, r.want_weight) << r.weight;
    EXPECT_EQ(got.italic, r.want_italic) << r.weight;
  }
  // A font with one slant only draws the other slant with what it has.
  const k7_gui::FontData& code = defs.fonts.at("production-code");
  EXPECT_EQ(k7_gui::nearest_instance(code, 400, true), 0u);
}

// The glyphs the kit draws all exist in the proportional family; what
// Inter lacks comes from DejaVu Sans.
TEST(fonts, KitGlyphsResolveThroughTheFamily) {
  k7_gui::HeadlessDriver driver;
  fonts::install_fonts(driver.gui());
  k7_gui::TextSystem& sys = k7_gui::text_system(driver.gui());
  const std::uint32_t chain = sys.chain(FontFamily::proportional(), 440, false);
  struct Row {
    char32_t c;
    const char* font;  // null: any font of the family
  } rows[] = {
      {U'\u2026', nullptr}, {U'\u203A', nullptr}, {U'\u2304', "dejavu-sans"}, {U'\u00B7', nullptr},
      {U'\u00C9', "production-ui"}, {U'\u2318', nullptr}, {U'\u2325', nullptr}, {U'\u21E7', nullptr},
      {U'\uFFFD', "dejavu-sans"}, {U'\U0001F600', "dejavu-sans"}, {U'A', "production-ui"},
  };
  for (const Row& r : rows) {
    const k7_gui::ResolvedGlyph g = sys.resolve(chain, r.c);
    EXPECT_TRUE(g.found) << std::hex << static_cast<std::uint32_t>(r.c);
    EXPECT_NE(g.glyph, 0u) << std::hex << static_cast<std::uint32_t>(r.c);
    EXPECT_GT(g.advance, 0.0f) << std::hex << static_cast<std::uint32_t>(r.c);
    if (r.font) {
      EXPECT_EQ(sys.face(g.face).font, r.font) << std::hex << static_cast<std::uint32_t>(r.c);
    }
  }
}

TEST(fonts, StyledJobAtSevenHundredUsesTheSevenHundredInstance) {
  k7_gui::HeadlessDriver driver;
  fonts::install_fonts(driver.gui());
  const fonts::TextJob job = fonts::styled_text_job(std::string_view("Bold"), 13, 700, k7_gui::Color::placeholder());
  ASSERT_EQ(job.sections.size(), 1u);
  const auto& f = job.sections[0].format;
  // The weight is the only thing that makes it bold: same family, no slant.
  EXPECT_EQ(f.weight, 700.0f);
  EXPECT_EQ(f.family, FontFamily::proportional());
  EXPECT_FALSE(f.italics);
  EXPECT_EQ(f.size, 13.0f);
  EXPECT_EQ(f.color, k7_gui::Color::placeholder());
  const auto galley = k7_gui::layout_text_galley(driver.gui(), job);
  k7_gui::TextSystem& sys = k7_gui::text_system(driver.gui());
  ASSERT_EQ(galley->glyphs.size(), 4u);
  for (const k7_gui::Glyph& g : galley->glyphs) {
    EXPECT_EQ(sys.face(g.face).font, "production-ui");
    EXPECT_EQ(sys.face(g.face).weight, 700.0f);
    EXPECT_FALSE(sys.face(g.face).italic);
  }
  // The three ways of passing the text give the same job.
  const std::string owned = "Bold";
  EXPECT_EQ(fonts::styled_text_job(owned, 13, 700, k7_gui::Color::placeholder()), job);
  EXPECT_EQ(fonts::styled_text_job(std::string("Bold"), 13, 700, k7_gui::Color::placeholder()), job);
}

}  // namespace

namespace {

// ImGui's own atlas covers the kit's symbols through the merged fallback,
// and is rebuilt at the density of the viewport.
TEST(fonts, ImGuiAtlasHoldsTheKitSymbols) {
  for (float ppp : {1.0f, 2.0f}) {
    k7_gui::HeadlessDriver driver({.pixels_per_point = ppp});
    ASSERT_TRUE(fonts::install_imgui_fonts(driver.gui(), 13));
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(driver.gui().imgui());
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    ASSERT_EQ(atlas->Fonts.Size, 2);
    for (ImWchar c : {0x2304, 0x2318, 0x2325, 0x21E7, 0x2026, 0x203A, 0x00B7, 0x00C9, 0x0416, 0x03A9}) {
      const ImFontGlyph* g = atlas->Fonts[0]->FindGlyphNoFallback(c);
      EXPECT_NE(g, nullptr) << std::hex << c;
    }
    EXPECT_FLOAT_EQ(atlas->Fonts[0]->FontSize, 13 * ppp);
    EXPECT_FLOAT_EQ(ImGui::GetIO().FontGlobalScale, 1 / ppp);
    // A frame still runs with the rebuilt atlas.
    driver.frame([](k7_gui::GuiContext&) { ImGui::Text("\xE2\x8C\x84 ok"); });
    ImGui::SetCurrentContext(previous);
  }
}

}  // namespace

namespace {

// After install_fonts, a change of the pixels per point rebuilds ImGui's own
// atlas at the new density before the next layout, and ImGui's text is
// drawn from the new texture: the ink box doubles.
TEST(fonts, ImGuiAtlasFollowsThePixelsPerPoint) {
  auto scene = [](k7_gui::GuiContext&) {
    k7_gui::fullscreen_window("text", [] {
      ImGui::SetCursorPos({10, 10});
      ImGui::TextUnformatted("Hamburgefonstiv \xE2\x8C\x84");
    });
  };
  struct Box {
    int top = 1 << 30, bottom = -1, left = 1 << 30, right = -1;
    int height() const { return bottom - top + 1; }
    int width() const { return right - left + 1; }
  };
  auto ink_box = [](const k7_gui::Image& img) {
    Box b;
    for (int y = 0; y < img.height; ++y)
      for (int x = 0; x < img.width; ++x)
        if (img.at(x, y).r > 0) {
          b.top = std::min(b.top, y), b.bottom = std::max(b.bottom, y);
          b.left = std::min(b.left, x), b.right = std::max(b.right, x);
        }
    return b;
  };
  // The size of the default font, once the atlas still holds both fonts
  // (and not a fallback in their place).
  auto font_size = [](k7_gui::GuiContext& ctx) {
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(ctx.imgui());
    const ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    const float size = atlas->Fonts.Size == 2 ? atlas->Fonts[0]->FontSize : -1.0f;
    ImGui::SetCurrentContext(previous);
    return size;
  };
  const k7_gui::Color clear = k7_gui::Color::from_rgb(0, 0, 0);

  k7_gui::HeadlessDriver driver({.size = {240, 50}});
  fonts::install_fonts(driver.gui());
  driver.frame(scene);
  auto at1 = driver.pixels(clear);
  ASSERT_TRUE(at1) << at1.error();
  EXPECT_FLOAT_EQ(font_size(driver.gui()), 13);

  driver.gui().viewport().pixels_per_point = 2;
  driver.frame(scene);
  EXPECT_FLOAT_EQ(font_size(driver.gui()), 26);
  auto at2 = driver.pixels(clear);
  ASSERT_TRUE(at2) << at2.error();
  const Box b1 = ink_box(*at1), b2 = ink_box(*at2);
  ASSERT_GT(b1.height(), 5);
  EXPECT_NEAR(b2.height(), 2 * b1.height(), 3);
  EXPECT_NEAR(b2.width(), 2 * b1.width(), 6);

  // A context that started at 2 draws the same pixels.
  k7_gui::HeadlessDriver fresh({.size = {240, 50}, .pixels_per_point = 2});
  fonts::install_fonts(fresh.gui());
  fresh.frame(scene);
  auto reference = fresh.pixels(clear);
  ASSERT_TRUE(reference) << reference.error();
  EXPECT_TRUE(at2->rgba == reference->rgba);
}

}  // namespace
