/*
 * Checks what installing a palette does to the kit's light and dark styles, the current palette
 * and ImGui's own style. A table of install calls runs in order on one context, each starting from
 * the state the previous one left. To show that a repeated install allocates nothing, the global
 * operator new and delete are replaced by malloc and free versions that count while a flag is set.
 * The replacements serve the whole test program, so they must keep the standard contract for other
 * code as well.
 */
#include "timeline/ui/widgets/style.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "gui/k7_gui/headless.hpp"
#include "imgui.h"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// Counts allocations while `g_counting` is set, to show that an unchanged
// install allocates nothing.
namespace {
// Both are atomic because the replaced operator new runs on whichever thread allocates, not just
// on the test's.
std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};
}  // namespace

// Every allocating form is ours: the library's array and nothrow deletes
// forward to the plain one, so a foreign new would be freed by our free and
// a sanitizer would report the mismatch (Mesa's LLVM uses all of them).
void* operator new(std::size_t n) {
  if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would look like a failure here, so an empty request asks for
  // one byte.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// Forwards to the plain form, which does the counting, so an array allocation is counted once.
void* operator new[](std::size_t n) { return ::operator new(n); }
// Goes straight to malloc, since this form must report failure as null and not by throwing; that
// is why it repeats the counting.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return ::operator new(n, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace widgets;
using k7_gui::Appearance;

enum class Form { Light, Dark };

// One install call and what it must do. `changed` is the expected return value. The two rebuilt
// flags compare each form's style by value, so a style built anew with equal values counts as not
// rebuilt.
struct Step {
  const char* what;
  std::uint8_t mode, theme;
  Appearance os;
  bool spoil_installed;  // put a value of another type under "quillmarsh-palette" first
  bool changed;
  Form form;
  bool light_rebuilt, dark_rebuilt;  // the style of that form differs from before the call
};

// The order of the rows matters. Mode 0 follows the system, with no preference meaning dark, mode
// 1 is light, and 2 and 3 are dark. "System turns dark", for example, reports a change because the
// form switches, yet rebuilds nothing: the dark style still equals the one from the first row.
const Step kSteps[] = {
    {"start-up default", 2, 0, Appearance::NoPreference, false, true, Form::Dark, false, true},
    {"same call again", 2, 0, Appearance::NoPreference, false, false, Form::Dark, false, false},
    {"system, no preference, is dark", 0, 0, Appearance::NoPreference, false, false, Form::Dark, false, false},
    {"system turns light", 0, 0, Appearance::Light, false, true, Form::Light, true, false},
    {"system stays light", 0, 0, Appearance::Light, false, false, Form::Light, false, false},
    {"system turns dark", 0, 0, Appearance::Dark, false, true, Form::Dark, false, false},
    {"mode 3 behaves as dark", 3, 0, Appearance::Light, false, false, Form::Dark, false, false},
    {"light theme 0 again: an identical light style", 1, 0, Appearance::Dark, false, true, Form::Light, false, false},
    {"light theme 2", 1, 2, Appearance::Dark, false, true, Form::Light, true, false},
    {"dark theme 2", 2, 2, Appearance::Light, false, true, Form::Dark, false, true},
    {"back to light keeps the dark style", 1, 2, Appearance::Light, false, true, Form::Light, false, false},
    {"wrong type under the id counts as a change", 1, 2, Appearance::Light, true, true, Form::Light, false, false},
    {"theme above 4 is theme 0", 1, 9, Appearance::Light, false, true, Form::Light, true, false},
};

TEST(style, InstallPaletteSequence) {
  k7_gui::HeadlessDriver driver;
  k7_gui::GuiContext& ctx = driver.gui();
  for (const Step& s : kSteps) {
    ctx.viewport().appearance = s.os;
    // 42 is an int, so the entry can no longer be read as what the install keeps there. The call
    // must then report a change although mode and theme match the row before.
    if (s.spoil_installed) ctx.memory().put(k7_gui::Id::from("quillmarsh-palette"), 42);
    // Taken by value: a reference could show the style as it is after the install, and the
    // comparisons below would find no difference.
    const KitStyle before = kit_style(ctx);
    const bool changed = install_palette(ctx, s.mode, s.theme);
    const KitStyle& after = kit_style(ctx);
    EXPECT_EQ(changed, s.changed) << s.what;
    EXPECT_EQ(after.dark_theme, s.form == Form::Dark) << s.what;
    EXPECT_EQ(palette().dark, s.form == Form::Dark) << s.what;
    EXPECT_EQ(!(after.light == before.light), s.light_rebuilt) << s.what;
    EXPECT_EQ(!(after.dark == before.dark), s.dark_rebuilt) << s.what;
    EXPECT_EQ(after.current().visuals.dark, s.form == Form::Dark) << s.what;
  }
}

TEST(style, UnchangedInstallsAllocateNothing) {
  k7_gui::HeadlessDriver driver;
  k7_gui::GuiContext& ctx = driver.gui();
  for (std::uint8_t mode : {0, 1, 2}) {
    // The first install in a mode may allocate and is left out. Counting covers just the loop,
    // because the test framework's own allocations would otherwise be included.
    install_palette(ctx, mode, 3);
    g_allocations = 0;
    g_counting = true;
    for (int i = 0; i < 1000; ++i) install_palette(ctx, mode, 3);
    g_counting = false;
    EXPECT_EQ(g_allocations.load(), 0) << "mode " << int(mode);
  }
}

TEST(style, LightThemeZeroValues) {
  k7_gui::HeadlessDriver driver;
  k7_gui::GuiContext& ctx = driver.gui();
  ASSERT_TRUE(install_palette(ctx, 1, 0));
  const Color disabled = palette_text_disabled();
  EXPECT_EQ((std::array<int, 4>{disabled.r, disabled.g, disabled.b, disabled.a}),
            (std::array<int, 4>{0x4A, 0x4A, 0x4A, 0xB3}));
  const Visuals& v = current_style(ctx).visuals;
  // Components are premultiplied, so none exceeds the alpha: (14, 23, 56) at alpha 69 is a
  // straight colour of about (52, 85, 207) at 27 %.
  EXPECT_EQ(v.selection_fill, Color::from_rgba_premultiplied(14, 23, 56, 69));
  EXPECT_EQ(v.inactive.bg_fill, Color::from_rgba_premultiplied(0, 0, 0, 15));
  EXPECT_EQ(v.window_stroke.color, Color::from_rgba_premultiplied(0, 0, 0, 41));

  // The same colours reach ImGui's style, through the straight-alpha conversion.
  ImGuiContext* previous = ImGui::GetCurrentContext();
  // ImGui::GetStyle() reads the current context, so the driver's context is made current for these
  // checks and the previous one is put back at the end.
  ImGui::SetCurrentContext(ctx.imgui());
  const ImGuiStyle& st = ImGui::GetStyle();
  // Both sides are compared as packed 8-bit colours, so float rounding in ImGui's style does not
  // matter.
  EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(st.Colors[ImGuiCol_TextSelectedBg]), k7_gui::to_imgui(v.selection_fill));
  EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(st.Colors[ImGuiCol_Text]), k7_gui::to_imgui(palette_text()));
  EXPECT_EQ(st.ItemSpacing.x, 8);
  EXPECT_EQ(st.ItemSpacing.y, 8);
  EXPECT_EQ(st.FramePadding.x, 8);
  EXPECT_EQ(st.FramePadding.y, 5);
  EXPECT_EQ(st.WindowPadding.x, 16);
  EXPECT_EQ(st.WindowRounding, 10);
  ImGui::SetCurrentContext(previous);
}

// The dark style's tints are white at the same alphas, premultiplied.
TEST(style, DarkTintsAndFlagColours) {
  // Calls build_style directly, without a context or an install. White at alpha 15 becomes 255 ·
  // 15 / 255 = 15 in each channel, hence rows such as {15, 15, 15, 15}.
  const StyleForm s = build_style(StyleForm::defaults(true), palette_for_theme(0, true));
  struct Row {
    const char* what;
    Color got, want;
  } rows[] = {
      {"inactive fill", s.visuals.inactive.bg_fill, {15, 15, 15, 15}},
      {"inactive weak fill", s.visuals.inactive.weak_bg_fill, Color::transparent()},
      {"active fill", s.visuals.active.bg_fill, {26, 26, 26, 26}},
      {"non-interactive border", s.visuals.noninteractive.bg_stroke.color, {20, 20, 20, 20}},
      {"window border", s.visuals.window_stroke.color, {41, 41, 41, 41}},
      {"warning", s.visuals.warn_fg_color, Color::from_rgb(0xF2, 0xCF, 0x76)},
      {"error", s.visuals.error_fg_color, Color::from_rgb(0xF1, 0x74, 0x71)},
      {"shadow", s.visuals.window_shadow.color, {0, 0, 0, 110}},
  };
  for (const Row& r : rows) EXPECT_EQ(r.got, r.want) << r.what;
}

}  // namespace
