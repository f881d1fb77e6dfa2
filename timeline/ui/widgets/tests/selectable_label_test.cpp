/*
 * Drives two stacked labels through a test harness with pushed pointer and copy events, and checks
 * the selection, the copied text and the cursor shape. The fixture lays both labels out again in
 * each frame and keeps their galleys and rectangles. Pointer positions are computed from these, so
 * at least one frame has to run before a position is asked for. A second test checks the text jobs
 * built for copy labels and sends no input.
 */
#include "timeline/ui/widgets/selectable_label.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "gui/k7_gui/text_layout.hpp"
#include "imgui.h"
#include "timeline/ui/widgets/style.hpp"
#include "timeline/ui/widgets/tests/kit_harness.hpp"

namespace {

using namespace widgets;
using k7_gui::Rect;
using k7_gui::Role;
using k7_gui::Vec2;
using kit_test::Harness;

struct TwoLabels {
  Harness h;
  std::shared_ptr<const k7_gui::Galley> a, b;
  Rect ra, rb;
  k7_gui::FrameOutput out;

  void frame() {
    out = h.frame([&](k7_gui::Region& r) {
      k7_gui::GuiContext& ctx = *r.ctx;
      a = k7_gui::layout_text_galley(ctx, k7_text_job::styled_text_job(std::string_view("alpha beta"), 14, 400, palette_text()));
      b = k7_gui::layout_text_galley(ctx, k7_text_job::styled_text_job(std::string_view("gamma delta"), 14, 400, palette_text()));
      ra = selectable_label(r, "a", a, palette_text()).response.rect;
      ImGui::Dummy({10, 20});
      k7_gui::Region below = k7_gui::current_region(ctx);
      rb = selectable_label(below, "b", b, palette_text()).response.rect;
    });
  }
  // Runs one frame, then up to 16 more while the output still reports waiting input, so queued
  // events are used up before the caller looks at results. The cap ends the loop even if the flag
  // stays set.
  void settle() {
    frame();
    for (int i = 0; i < 16 && out.input_waiting; ++i) frame();
  }
  // The cursor rectangle is relative to the galley, so the label's left edge is added. The extra
  // half pixel puts the point just right of the boundary before `ch`.
  Vec2 at(Rect r, const k7_gui::Galley& g, std::size_t ch) {
    const Rect c = g.cursor_rect(g.cursor_at_char(ch));
    return {r.left + c.left + 0.5f, r.top + 4.0f};
  }
  // Press, move and release are each settled separately, so the label sees them in different
  // frames. With `from` equal to `to` this is a plain click.
  void drag(Vec2 from, Vec2 to) {
    h.d.move_to(from);
    h.d.push(k7_gui::PointerButtonEvent{k7_gui::PointerButton::Primary, true});
    settle();
    h.d.move_to(to);
    settle();
    h.d.push(k7_gui::PointerButtonEvent{k7_gui::PointerButton::Primary, false});
    settle();
  }
  std::optional<std::string> copy() {
    h.d.push(k7_gui::CopyEvent{});
    settle();
    return out.copied_text;
  }
};

TEST(widgets_selectable_label, DragSelectsCopyCopiesAndAnotherPressMovesIt) {
  TwoLabels t;
  t.frame();
  t.frame();
  // Both report a Label whose value is the text, and show the text cursor when hovered.
  int labels = 0;
  for (const auto& n : t.out.nodes) labels += n.role == Role::Label && (n.value == "alpha beta" || n.value == "gamma delta");
  EXPECT_EQ(labels, 2);
  t.h.d.move_to(t.at(t.ra, *t.a, 2));
  t.settle();
  EXPECT_EQ(t.out.cursor, k7_gui::CursorShape::Text);

  // A drag backwards, ending past the label's right edge, selects from its end.
  t.drag(t.at(t.ra, *t.a, 6), {t.ra.right + 40, t.ra.top + 4});
  // Index 6 is the 'b' of "alpha beta" and 10 is the text's length: a pointer 40 px beyond the
  // right edge is held to the end of the text.
  EXPECT_EQ(label_selection(t.h.d.gui()).anchor, 6u);
  EXPECT_EQ(label_selection(t.h.d.gui()).focus, 10u);
  EXPECT_EQ(t.copy(), "beta");
  // Here the focus ends up before the anchor (5 to 0), and the copy must still come out in reading
  // order.
  t.drag(t.at(t.ra, *t.a, 5), t.at(t.ra, *t.a, 0));
  EXPECT_EQ(t.copy(), "alpha");

  // A press on the other label takes the selection there.
  t.drag(t.at(t.rb, *t.b, 0), t.at(t.rb, *t.b, 5));
  EXPECT_EQ(t.copy(), "gamma");
  // A click (no drag) leaves an empty selection: Copy copies nothing.
  t.drag(t.at(t.rb, *t.b, 3), t.at(t.rb, *t.b, 3));
  EXPECT_EQ(t.copy(), std::nullopt);
}

TEST(widgets_selectable_label, CopyLabelJobs) {
  Harness h;
  h.frame([&](k7_gui::Region&) {
    const k7_text_job::TextJob job = copy_label_job("Copy code");
    EXPECT_EQ(job.text, "Copy code");
    ASSERT_EQ(job.sections.size(), 1u);
    EXPECT_EQ(job.sections.format(0).size, 12.0f);
    EXPECT_EQ(job.sections.format(0).weight, 440.0f);
    EXPECT_EQ(job.sections.format(0).color, palette_text_secondary());
    k7_text_job::TextJob ready;
    ready.append("Copy ", 0, k7_text_job::TextFormat{});
    k7_text_job::TextFormat bold;
    bold.weight = 700;
    bold.size = 20;
    ready.append("all", 0, bold);
    // The text and the split into two sections survive, but size, weight and colour are overridden
    // in both, including the explicit 700 and 20 of `bold`.
    const k7_text_job::TextJob styled = copy_label_job(ready);
    EXPECT_EQ(styled.text, "Copy all");
    ASSERT_EQ(styled.sections.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(styled.sections.format(i).size, 12.0f);
      EXPECT_EQ(styled.sections.format(i).weight, 440.0f);
      EXPECT_EQ(styled.sections.format(i).color, palette_text_secondary());
    }
  });
}

}  // namespace
