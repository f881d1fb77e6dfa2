// The shape journal: what painter calls into the root area record, what
// stays out (other windows, popups, the foreground list, frames while off),
// and ImGui's own vertices turned into meshes.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gui/k7_gui/headless.hpp"
#include "gui/k7_gui/painter.hpp"
#include "gui/k7_gui/text_layout.hpp"
#include "imgui.h"

namespace k7_gui {
namespace {

// A headless frame is run with the journal recording, and the recorded shapes are compared with
// what the layout drew: kind, bounds, clip, colours, text or vertex count. Most tests go through
// JournalRig, which switches recording on and hands back a copy of the shapes after a frame; the
// last test drives the switch itself. Layouts mix painter calls with plain ImGui drawing, because
// the two are recorded in different ways. Recorded bounds are wider than the drawn geometry where
// strokes or anti-aliasing reach outside it.
constexpr Color kRed = Color::from_rgb(255, 0, 0);
constexpr Color kBlue = Color::from_rgb(0, 0, 255);

// A driver whose journal records from its second frame on.
struct JournalRig {
  HeadlessDriver driver{{.size = {400, 300}}};
  // The empty frame runs before any test layout. Its shapes cannot leak into a result, since the
  // journal holds those of the latest frame.
  JournalRig() {
    driver.gui().shape_journal().set_recording(true);
    driver.frame([](GuiContext&) {});
  }
  // Copies the shapes out, so a caller can keep them while a later frame replaces the journal's
  // own.
  std::vector<JournalShape> frame(const std::function<void(GuiContext&)>& layout) {
    driver.frame(layout);
    const auto shapes = driver.gui().shape_journal().shapes();
    return {shapes.begin(), shapes.end()};
  }
};

// Compares side by side with a tolerance of a few float steps, because the sides come from sums
// such as a position plus a text size.
void expect_rect(Rect got, Rect want) {
  EXPECT_FLOAT_EQ(got.left, want.left);
  EXPECT_FLOAT_EQ(got.top, want.top);
  EXPECT_FLOAT_EQ(got.right, want.right);
  EXPECT_FLOAT_EQ(got.bottom, want.bottom);
}

TEST(ShapeJournal, PainterCallsRecordTheirKindRectangleClipAndColours) {
  JournalRig rig;
  // Four different numbers, so swapped sides would show.
  const Rect clip{5, 6, 300, 200};
  const std::vector<JournalShape> shapes = rig.frame([&](GuiContext&) {
    fullscreen_window("root", [&] {
      // false means the rectangle is not cut by the current clip, so the journal must report
      // exactly this one.
      ImGui::PushClipRect({clip.left, clip.top}, {clip.right, clip.bottom}, false);
      const Painter p = Painter::current(0.5f);
      p.rect_filled({10, 10, 50, 30}, 3, kRed);
      p.rect_stroke({10, 10, 50, 30}, 0, Stroke{2, kBlue, StrokeKind::Outside});
      p.circle_filled({100, 100}, 10, kRed);
      p.circle_stroke({100, 100}, 10, Stroke{2, kBlue, StrokeKind::Inside});
      const Vec2 line[] = {{20, 40}, {20, 60}};
      p.polyline(line, Stroke{1, kBlue});
      const Vec2 path[] = {{0, 0}, {10, 20}, {30, 5}, {30, 5}};  // the repeated point goes
      p.polyline(path, Stroke{4, kRed});
      // No texture 7 is created: the test reads the record and asks for no pixels.
      p.image(7, {60, 60, 90, 80}, {0, 0, 1, 1}, kBlue);
      ImGui::PopClipRect();
    });
  });
  ASSERT_EQ(shapes.size(), 7u);
  // Opacity 0.5 turns 255 into 128, in the alpha and in the premultiplied channel alike.
  const Color half_red = Color::from_rgba_premultiplied(128, 0, 0, 128);
  const Color half_blue = Color::from_rgba_premultiplied(0, 0, 128, 128);
  struct Want {
    ShapeKind kind;
    Rect visual;  // strokes and the half-point anti-aliasing fringe included
    Color fill, stroke;
  };
  // Bounds grow by how far the stroke reaches plus 0.5 of fringe. The outside stroke of width 2
  // reaches 2 points out, so 10 becomes 7.5 and 50 becomes 52.5. The line of width 1 grows by 0.5
  // + 0.5, from x 20 to 19 and 21. The path of width 4 grows by 2.5, and its left edge of -2.5
  // shows that the clip does not cut the bounds.
  const Want want[] = {
      {ShapeKind::Rect, {9.5f, 9.5f, 50.5f, 30.5f}, half_red, {}},
      {ShapeKind::Rect, {7.5f, 7.5f, 52.5f, 32.5f}, {}, half_blue},  // outside: 2 out + 1 half width
      {ShapeKind::Circle, {89.5f, 89.5f, 110.5f, 110.5f}, half_red, {}},
      {ShapeKind::Circle, {89.5f, 89.5f, 110.5f, 110.5f}, {}, half_blue},  // inside: radius 9, + 1 + 0.5
      {ShapeKind::Line, {19, 39, 21, 61}, {}, half_blue},
      {ShapeKind::Path, {-2.5f, -2.5f, 32.5f, 22.5f}, {}, half_red},
      {ShapeKind::Mesh, {60, 60, 90, 80}, {}, {}},
  };
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(shapes[i].kind, want[i].kind);
    expect_rect(shapes[i].visual, want[i].visual);
    expect_rect(shapes[i].clip, clip);
    EXPECT_EQ(shapes[i].fill, want[i].fill);
    EXPECT_EQ(shapes[i].stroke, want[i].stroke);
  }
  EXPECT_EQ(shapes[4].points, (std::vector<Vec2>{{20, 40}, {20, 60}}));
  // The repeated last point is gone, and three points left make it a Path where two made a Line.
  EXPECT_EQ(shapes[5].points, (std::vector<Vec2>{{0, 0}, {10, 20}, {30, 5}}));
  EXPECT_EQ(shapes[6].texture, 7u);
  EXPECT_EQ(shapes[6].vertex_count, 4u);
  // An image has no fill or stroke; its tint, with the opacity applied, is found in the vertices.
  EXPECT_EQ(shapes[6].first_vertex_color, half_blue);
}

TEST(ShapeJournal, TextsRecordTheWholeTextSectionColoursAndHowTheyWerePainted) {
  JournalRig rig;
  std::shared_ptr<const Galley> galley;
  Vec2 size;
  const std::vector<JournalShape> shapes = rig.frame([&](GuiContext& ctx) {
    fullscreen_window("root", [&] {
      const Painter p = Painter::current(0.5f);
      size = p.text(ctx, {10, 20}, "Send", kRed);
      TextJob job = k7_text_job::styled_text_job(std::string("ab"), 13.0f, 400.0f, kBlue);
      // A copy, so changing its colour leaves section 0 blue.
      k7_text_job::TextFormat green = job.sections.format(0);
      green.color = Color::from_rgb(0, 255, 0);
      // Section 0 is cut to byte 1 before the next one is added, so "a" is blue, "b" is green and
      // the two do not overlap.
      job.sections.set_byte_end(0, 1);
      job.sections.push_back(k7_text_job::TextSection{1, 2, 0, green});
      galley = layout_text_galley(ctx, job);
      // A clip of its own, cut by the list's; and one without any area.
      ImGui::PushClipRect({0, 0}, {100, 100}, false);
      paint_galley(ctx, nullptr, {50, 90}, *galley,
                   {.fallback = kBlue, .override_color = kRed, .opacity = 0.25f, .clip = Rect{40, 80, 200, 95}});
      ImGui::PopClipRect();
      // An empty text still leaves a shape, which the count of three depends on.
      p.text(ctx, {5, 5}, "", kRed);
    });
  });
  ASSERT_EQ(shapes.size(), 3u);
  const JournalShape& send = shapes[0];
  EXPECT_EQ(send.kind, ShapeKind::Text);
  EXPECT_EQ(send.text, "Send");
  expect_rect(send.visual, {10, 20, 10 + size.x, 20 + size.y});
  // The painter's colour is not written into the section: that keeps the placeholder, and red is
  // recorded as the fallback that stands in for it.
  EXPECT_EQ(send.section_colors, std::vector<Color>{Color::placeholder()});
  EXPECT_EQ(send.fallback, kRed);
  EXPECT_FALSE(send.override_color);
  // Opacity is kept apart from the colours, which is why the fallback above is still full red.
  EXPECT_FLOAT_EQ(send.opacity, 0.5f);

  const JournalShape& ab = shapes[1];
  EXPECT_EQ(ab.text, "ab");
  // The override does not replace the section colours in the record; both are kept.
  EXPECT_EQ(ab.section_colors, (std::vector<Color>{kBlue, Color::from_rgb(0, 255, 0)}));
  EXPECT_EQ(ab.override_color, kRed);
  EXPECT_EQ(ab.fallback, kBlue);
  EXPECT_FLOAT_EQ(ab.opacity, 0.25f);
  // The overlap of {40, 80, 200, 95} and the list's {0, 0, 100, 100}: the right side drops from
  // 200 to 100 and the rest stays.
  expect_rect(ab.clip, {40, 80, 100, 95});
  expect_rect(ab.visual, {50, 90, 50 + galley->size.x, 90 + galley->size.y});

  EXPECT_EQ(shapes[2].text, "");
  EXPECT_EQ(shapes[2].visual.width(), 0.0f);
}

TEST(ShapeJournal, RecordsOnlyTheRootAreaAndItsChildWindows) {
  JournalRig rig;
  // Painter::current() is looked up at the call, so the rectangle lands in whichever window is
  // open then. Its left side serves as its identity in the final check.
  auto red_rect = [](Rect r) { Painter::current().rect_filled(r, 0, kRed); };
  const std::vector<JournalShape> shapes = rig.frame([&](GuiContext&) {
    ImGui::Begin("before");  // a window begun before the root area
    red_rect({1, 1, 2, 2});
    ImGui::End();
    fullscreen_window("root", [&] {
      red_rect({10, 10, 20, 20});
      ImGui::BeginChild("child", {100, 100});
      red_rect({11, 11, 21, 21});
      ImGui::EndChild();
      ImGui::OpenPopup("popup");
      if (ImGui::BeginPopup("popup")) {
        red_rect({12, 12, 22, 22});
        // Plain ImGui vertices in a popup must stay out too; if recorded, they would add an entry
        // to the list.
        ImGui::GetWindowDrawList()->AddRectFilled({0, 0}, {5, 5}, 0xff00ff00);
        ImGui::EndPopup();
      }
      Painter(ImGui::GetForegroundDrawList()).rect_filled({13, 13, 23, 23}, 0, kRed);
      // Drawn after the popup closes, it shows that recording resumes in the root area.
      red_rect({14, 14, 24, 24});
    });
    // A second full-screen window in the same frame does not count as a root area.
    fullscreen_window("second", [&] { red_rect({15, 15, 25, 25}); });
  });
  std::vector<float> lefts;
  // Adding the 0.5 of fringe back turns a recorded 9.5 into the 10 that was drawn.
  for (const JournalShape& s : shapes) lefts.push_back(s.visual.left + 0.5f);
  EXPECT_EQ(lefts, (std::vector<float>{10, 11, 14}));
}

TEST(ShapeJournal, VerticesNoPainterAddedBecomeOneMeshPerDrawCommand) {
  JournalRig rig;
  std::vector<JournalShape> shapes = rig.frame([&](GuiContext&) {
    fullscreen_window("root", [&] {
      ImDrawList* list = ImGui::GetWindowDrawList();
      const Painter p(list);
      // Channel 1 is drawn while channel 0 fills in between: the painter's
      // vertices are still told apart from the others after the merge.
      ImDrawListSplitter splitter;
      // Vertices are stored in the order they are added, while Merge puts the drawing order by
      // channel: red, green, blue are added, but blue is drawn first.
      splitter.Split(list, 2);
      splitter.SetCurrentChannel(list, 1);
      p.rect_filled({10, 10, 20, 20}, 0, kRed);
      list->AddRectFilled({30, 30}, {40, 45}, IM_COL32(0, 255, 0, 255));  // 4 vertices
      splitter.SetCurrentChannel(list, 0);
      list->AddRectFilled({50, 50}, {60, 60}, IM_COL32(0, 0, 255, 255));
      splitter.Merge(list);
      // A new clip rectangle starts a new draw command.
      ImGui::PushClipRect({0, 0}, {200, 200}, false);
      list->AddRectFilled({70, 70}, {80, 80}, IM_COL32(255, 255, 255, 128));
      ImGui::PopClipRect();
      ImGui::BeginChild("child", {300, 200});
      char buffer[16] = "typed";
      ImGui::InputText("##field", buffer, sizeof buffer);
      ImGui::EndChild();
    });
  });
  // The painter's rectangle, then the meshes in render order: the root's
  // list (channel 0 before channel 1, then the clipped command), then the
  // child window's text field (frame and text).
  ASSERT_GE(shapes.size(), 4u);
  EXPECT_EQ(shapes[0].kind, ShapeKind::Rect);
  for (std::size_t i = 1; i < shapes.size(); ++i) EXPECT_EQ(shapes[i].kind, ShapeKind::Mesh) << i;
  // Channels 0 and 1 share the clip and texture: one command.
  EXPECT_EQ(shapes[1].vertex_count, 8u);
  // Spans the green and blue rectangles. The red one at 10 to 20 shares their draw command but is
  // already recorded as a Rect, so it must not widen the mesh.
  expect_rect(shapes[1].visual, {30, 30, 60, 60});
  // The first vertex in drawing order, not in the order added, where green would come before blue.
  EXPECT_EQ(shapes[1].first_vertex_color, Color::from_rgb(0, 0, 255));
  EXPECT_EQ(shapes[1].texture, 0u);  // ImGui's font atlas (its white pixel)
  EXPECT_EQ(shapes[2].vertex_count, 4u);
  expect_rect(shapes[2].clip, {0, 0, 200, 200});
  // ImGui's straight white at alpha 128 is reported premultiplied, so all four channels are 128.
  EXPECT_EQ(shapes[2].first_vertex_color, Color::from_rgba_premultiplied(128, 128, 128, 128));
  // The text field: its glyphs are vertices too.
  std::uint32_t field_vertices = 0;
  for (std::size_t i = 3; i < shapes.size(); ++i) field_vertices += shapes[i].vertex_count;
  // Five letters at four vertices each make 20, and the field's frame brings the total above that.
  EXPECT_GT(field_vertices, 5u * 4u);

  // A field showing another text is a different mesh.
  const std::vector<JournalShape> again = rig.frame([&](GuiContext&) {
    fullscreen_window("root", [&] {
      ImGui::BeginChild("child", {300, 200});
      char buffer[16] = "typed more";
      ImGui::InputText("##field", buffer, sizeof buffer);
      ImGui::EndChild();
    });
  });
  std::uint32_t more = 0;
  // This layout draws just the field, so the sum can be compared with the field's earlier one:
  // nine visible letters against five.
  for (const JournalShape& s : again) more += s.vertex_count;
  EXPECT_GT(more, field_vertices);
}

TEST(ShapeJournal, RecordingStartsAndStopsWithTheNextFrameAndKeepsOnlyTheShownPass) {
  HeadlessDriver d({.size = {200, 100}});
  GuiContext& ctx = d.gui();
  // Counts down across passes: while above zero, a pass asks for another one.
  int passes_asked = 0;
  auto layout = [&](GuiContext& c) {
    fullscreen_window("root", [&] { Painter::current().rect_filled({1, 1, 5, 5}, 0, kRed); });
    if (passes_asked > 0) {
      --passes_asked;
      c.request_discard("again");
    }
  };
  auto recorded = [&] { return ctx.shape_journal().shapes().size(); };
  d.frame([&](GuiContext& c) {
    layout(c);
    c.shape_journal().set_recording(true);
  });
  // The switch was set while the frame was running, so that frame still counts as not recorded.
  EXPECT_FALSE(ctx.shape_journal().recording());
  EXPECT_EQ(recorded(), 0u);
  d.frame(layout);
  EXPECT_TRUE(ctx.shape_journal().recording());
  EXPECT_EQ(recorded(), 1u);
  passes_asked = 2;  // three passes: the discarded ones' shapes go
  // Passes one and two take the count from 2 to 0 and ask again; the third asks for nothing and is
  // shown. One shape, not three, must remain.
  EXPECT_EQ(d.frame(layout).passes, 3);
  EXPECT_EQ(recorded(), 1u);
  ctx.shape_journal().set_recording(false);
  EXPECT_EQ(recorded(), 1u);  // the finished frame stays readable
  // The off switch takes hold with this frame, which also clears the shapes kept until now.
  d.frame(layout);
  EXPECT_FALSE(ctx.shape_journal().recording());
  EXPECT_EQ(recorded(), 0u);
}

}  // namespace
}  // namespace k7_gui
