// The modal layer: the backdrop takes the pointer and reports a click, Escape
// goes to the topmost modal only, popups keep both, a measured height, the
// fixed area; and the editor's select-all on open.
#include "gui/k7_gui/modal.hpp"

#include <gtest/gtest.h>

#include <string>

#include "gui/k7_gui/headless.hpp"
#include "gui/k7_gui/interaction.hpp"
#include "gui/k7_gui/line_editor.hpp"
#include "imgui.h"

namespace k7_gui {
namespace {

const Color kScrim = from_straight(0, 0, 0, 128);

// A main window with one button under the dialog's area and one beside it,
// and a modal showing while `open` is set.
struct Scene {
  HeadlessDriver d{{.size = {400, 300}}};
  bool open = true;
  bool second = false;  // a second modal drawn after the first
  ModalResult first_result, second_result;
  std::optional<Id> topmost;  // as the frame saw it before drawing the modals
  bool first_on_top = false;
  Response under, body_button;
  int under_clicks = 0, body_clicks = 0;

  std::function<void(GuiContext&)> layout() {
    return [this](GuiContext& ctx) {
      topmost = topmost_modal(ctx);
      first_on_top = is_topmost_modal(ctx, "first");
      fullscreen_window("main", [&] {
        ImGui::SetCursorScreenPos({10, 10});
        under = allocate(ctx, "under", {40, 20}, Sense::Click);
        if (under.clicked) ++under_clicks;
      });
      if (open)
        first_result = show_modal(ctx, {.id = "first", .title = "First", .backdrop = kScrim, .size = {200, 100}}, [&] {
          body_button = allocate(ctx, "body", {50, 20}, Sense::Click);
          if (body_button.clicked) ++body_clicks;
        });
      if (second)
        second_result = show_modal(ctx, {.id = "second", .title = "Second", .backdrop = kScrim, .size = {100, 50}},
                                   [&] { allocate(ctx, "inner", {10, 10}, Sense::Hover); });
    };
  }
  void run() { d.frames_until_idle(layout()); }
};

TEST(Modal, BackdropTakesThePointerAndReportsAClick) {
  Scene s;
  s.run();
  EXPECT_EQ(s.first_result.rect, (Rect{100, 100, 300, 200}));  // centred
  // A click beside the dialog lands on the backdrop, not on the button under it.
  s.d.click_at({20, 15});
  s.d.frame(s.layout());
  EXPECT_TRUE(s.first_result.backdrop_clicked);
  EXPECT_TRUE(s.first_result.should_close());
  s.run();
  EXPECT_EQ(s.under_clicks, 0);
  EXPECT_FALSE(s.under.hovered);
  // A click in the dialog reaches its button and is no backdrop click.
  s.d.click_at({110, 110});
  bool backdrop = false;
  for (int i = 0; i < 4; ++i) {
    s.d.frame(s.layout());
    backdrop |= s.first_result.backdrop_clicked;
  }
  EXPECT_EQ(s.body_clicks, 1);
  EXPECT_FALSE(backdrop);
  // Closed, the button underneath takes clicks again.
  s.open = false;
  s.run();
  s.d.click_at({20, 15});
  s.run();
  EXPECT_EQ(s.under_clicks, 1);
}

TEST(Modal, EscapeGoesToTheTopmostModalOnly) {
  Scene s;
  s.second = true;
  s.run();
  s.d.key(Key::Escape);
  s.d.frame(s.layout());
  EXPECT_FALSE(s.first_result.escape);
  EXPECT_TRUE(s.second_result.escape);
  EXPECT_EQ(s.topmost, Id::from("second"));
  EXPECT_FALSE(s.first_on_top);
  // With only the first left, it gets the next Escape; with a modifier, none does.
  s.second = false;
  s.run();
  s.d.frame(s.layout());  // judged from the frame before
  EXPECT_EQ(s.topmost, Id::from("first"));
  EXPECT_TRUE(s.first_on_top);
  s.d.key(Key::Escape, {.shift = true});
  s.d.frame(s.layout());
  EXPECT_FALSE(s.first_result.escape);
  s.run();
  s.d.key(Key::Escape);
  s.d.frame(s.layout());
  EXPECT_TRUE(s.first_result.escape);
  // No modal: nothing is on top.
  s.open = false;
  s.run();
  s.d.frame(s.layout());
  EXPECT_EQ(s.topmost, std::nullopt);
}

TEST(Modal, AnOpenPopupTakesTheFirstEscapeAndTheBackdropClick) {
  HeadlessDriver d({.size = {400, 300}});
  bool open_popup = true;
  bool popup_seen = false;
  ModalResult result;
  auto layout = [&](GuiContext& ctx) {
    fullscreen_window("main", [] {});
    result = show_modal(ctx, {.id = "m", .title = "M", .backdrop = kScrim, .size = {200, 100}}, [&] {
      if (open_popup) {
        ImGui::OpenPopup("menu");
        open_popup = false;
      }
      ImGui::SetNextWindowPos({120, 120});
      if (ImGui::BeginPopup("menu")) {
        ImGui::TextUnformatted("item");
        ImGui::EndPopup();
      }
    });
    popup_seen = popup_open(ctx);
  };
  d.frames_until_idle(layout);
  ASSERT_TRUE(popup_seen);
  d.click_at({10, 10});  // outside both: closes the popup only
  d.frame(layout);
  EXPECT_FALSE(result.backdrop_clicked);
  d.frames_until_idle(layout);
  EXPECT_FALSE(popup_seen);
  d.click_at({10, 10});
  d.frame(layout);
  EXPECT_TRUE(result.backdrop_clicked);
  // Escape closes the popup, and only it; the next one reaches the dialog.
  open_popup = true;
  d.frames_until_idle(layout);
  ASSERT_TRUE(popup_seen);
  d.key(Key::Escape);
  d.frame(layout);
  EXPECT_FALSE(result.escape);
  d.frames_until_idle(layout);
  EXPECT_FALSE(popup_seen);
  d.key(Key::Escape);
  d.frame(layout);
  EXPECT_TRUE(result.escape);
}

TEST(Modal, HeightZeroTakesTheBodysHeightAndReportsAWindowNode) {
  HeadlessDriver d({.size = {400, 300}, .nodes = true});
  ModalResult result;
  auto layout = [&](GuiContext& ctx) {
    result = show_modal(ctx, {.id = "auto", .title = "Rename session", .backdrop = kScrim, .size = {150, 0}},
                        [&] { allocate(ctx, "content", {100, 64}, Sense::Hover); });
  };
  FrameOutput out = d.frame(layout);
  EXPECT_GE(out.passes, 2);  // the first pass measured and was discarded
  EXPECT_EQ(result.rect.height(), 64.0f);
  EXPECT_EQ(result.rect.width(), 150.0f);
  bool window = false;
  for (const AccessNode& n : out.nodes) window |= n.role == Role::Window && n.label == "Rename session";
  EXPECT_TRUE(window);
  out = d.frame(layout);
  EXPECT_EQ(out.passes, 1);  // measured once
}

TEST(Modal, BadSizesStayBetweenOnePointAndTheLargestTarget) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Vec2 sizes[] = {{nan, nan}, {-5, -5}, {1e30f, 10}, {0, 0}};
  for (Vec2 size : sizes) {
    HeadlessDriver d({.size = {200, 200}});
    ModalResult result;
    d.frames_until_idle([&](GuiContext& ctx) {
      result = show_modal(ctx, {.id = "bad", .title = "Bad", .size = size}, [] {});
    });
    EXPECT_GE(result.rect.width(), 1.0f) << size.x;
    EXPECT_LE(result.rect.width(), 16384.0f) << size.x;
    EXPECT_GE(result.rect.height(), 1.0f) << size.y;
  }
}

TEST(Modal, ScrimCoversTheWindowAndFixedAreaLiesBelowTheModal) {
  HeadlessDriver d({.size = {200, 120}});
  const Color white = Color::from_rgb(255, 255, 255);
  bool modal = false;
  bool area_hovered = false;
  auto layout = [&](GuiContext& ctx) {
    fullscreen_window("main", [&] {
      ImGui::GetWindowDrawList()->AddRectFilled({0, 0}, {200, 120}, to_imgui(white));
    });
    area_hovered = fixed_area(ctx, "area", {150, 70, 190, 110}, [] {
      ImGui::GetWindowDrawList()->AddRectFilled({150, 70}, {190, 110}, to_imgui(Color::from_rgb(0, 0, 255)));
    });
    if (modal) show_modal(ctx, {.id = "m", .title = "M", .backdrop = kScrim, .size = {20, 20}}, [] {});
  };
  d.frames_until_idle(layout);
  auto image = d.pixels(Color::from_rgb(0, 0, 0));
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->at(10, 10), white);
  EXPECT_EQ(image->at(170, 90), Color::from_rgb(0, 0, 255));  // the area in front of the main window
  d.move_to({170, 90});
  d.frames_until_idle(layout);
  EXPECT_TRUE(area_hovered);

  modal = true;
  d.frames_until_idle(layout);
  image = d.pixels(Color::from_rgb(0, 0, 0));
  ASSERT_TRUE(image) << image.error();
  auto near = [](Color c, int r, int g, int b) {
    return std::abs(c.r - r) <= 1 && std::abs(c.g - g) <= 1 && std::abs(c.b - b) <= 1;
  };
  const Color dimmed = image->at(10, 10);
  EXPECT_TRUE(near(dimmed, 127, 127, 127)) << int(dimmed.r);
  const Color area = image->at(170, 90);
  EXPECT_TRUE(near(area, 0, 0, 127)) << int(area.b);  // the scrim lies over the area too
  d.move_to({171, 91});
  d.frames_until_idle(layout);
  EXPECT_FALSE(area_hovered);
}

TEST(LineEditor, FocusAndSelectAllMakesTypingReplaceTheText) {
  HeadlessDriver d({.size = {300, 60}});
  std::string buffer = "Old title \xF0\x9F\x98\x80";
  bool select = true;
  Response field;
  auto layout = [&](GuiContext& ctx) {
    fullscreen_window("edit", [&] {
      field = line_edit(ctx, "title", buffer, {});
      if (select) select = !focus_and_select_all(ctx, field.id);
    });
  };
  EXPECT_FALSE(focus_and_select_all(d.gui(), Id::from("never shown")));
  d.frame(layout);
  EXPECT_FALSE(select);
  d.frame(layout);
  EXPECT_TRUE(field.has_focus);
  d.push(TextEvent{"New"});
  d.frames_until_idle(layout);
  EXPECT_EQ(buffer, "New");
}

}  // namespace
}  // namespace k7_gui
