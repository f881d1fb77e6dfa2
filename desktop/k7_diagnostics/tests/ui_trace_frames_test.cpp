// The UI trace's frame observation over synthetic shape journals: regions
// and their fingerprints, wasted frames and the "idle" record, the "layout"
// record with its paint capture, shape diffs, screenshots, flashes and the
// HUD's status line.
#include <gtest/gtest.h>

#include <set>

#include "desktop/k7_diagnostics/tests/ui_trace_rig.hpp"
#include "desktop/k7_diagnostics/ui_trace_shapes.hpp"
#include "gui/k7_gui/offscreen.hpp"

namespace k7_diagnostics {
namespace {

using namespace std::chrono_literals;
using namespace ui_trace_testing;

// Feeds hand-built shape lists to a trace on a clock the tests advance themselves, then checks
// what the trace concluded from comparing each frame with the one before. Shapes are first
// assigned to named regions and hashed, and the changed regions drive the wasted-frame count, the
// diffs and the flashes. Layouts, inputs and actions must be noted before the frame they belong
// to, because the frame call is what evaluates them. Results are read from the trace's accessors
// or from the lines it wrote.
const k7_gui::InputEvent kMove = k7_gui::PointerMoveEvent{1, 1};

// The names whose fingerprints differ between two frames of `regions`.
std::set<std::string> changed_between(const Regions& regions, const std::vector<JournalShape>& a,
                                      const std::vector<JournalShape>& b) {
  TraceRig rig({.hud = true}, false);
  rig.regions = regions;
  rig.frame(a);
  // Held as a copy, because the next frame replaces the trace's fingerprints.
  const auto before = rig.trace.region_fingerprints();
  rig.advance(16ms);
  rig.frame(b);
  std::set<std::string> out;
  for (const auto& [name, fp] : rig.trace.region_fingerprints()) {
    const auto it = before.find(name);
    // A name new in the second frame counts as changed, but one that vanished would not be
    // reported. The rows with an empty second frame therefore rely on a region staying listed when
    // no shape falls in it.
    if (it == before.end() || it->second != fp) out.insert(name);
  }
  return out;
}

TEST(UiTraceRegions, ShapesGoToTheFirstRegionHoldingTheirCentre) {
  const Rect composer{0, 600, 1000, 800}, main{0, 0, 1000, 800};
  // The composer lies wholly inside main, so the order of this list decides: with main first,
  // nothing would ever reach the composer.
  const Regions both = {{"composer", composer}, {"main", main}};
  const JournalShape bg = rect_shape({0, 600, 1000, 800});
  const JournalShape caret = line_shape({100, 650}, {100, 666});         // 16 pt: a cursor
  const JournalShape slanted = line_shape({100, 650}, {100.6f, 666});    // not vertical enough
  const JournalShape short_line = line_shape({100, 650}, {100, 656});    // 6 pt: a stroke
  const JournalShape tall_line = line_shape({100, 610}, {100, 651});     // 41 pt: a stroke
  // No width and no height, yet two such texts must still be told apart by their content. The
  // rectangles below also lack area, and their different colours would show up as a change if they
  // were counted.
  JournalShape empty_text = text_shape({10, 650, 10, 650}, "a");
  JournalShape empty_text_b = empty_text;
  empty_text_b.text = "b";
  const JournalShape empty_rect = rect_shape({10, 650, 10, 700}, Color::from_rgb(1, 2, 3));
  const JournalShape empty_rect_b = rect_shape({10, 650, 10, 700}, Color::from_rgb(9, 9, 9));
  // Its rectangle spans both regions; its clip keeps only the top one.
  JournalShape clipped = rect_shape({0, 500, 100, 700});
  // Unclipped, the centre would be at y = 600, on the composer's top edge and so inside it.
  // Clipped, only y 500 to 550 remains, the centre moves to 525 and main takes the shape.
  clipped.clip = {0, 0, 1000, 550};
  JournalShape on_edge = rect_shape({990, 790, 1010, 810});  // centre (1000, 800)
  // The wide clip keeps the rectangle whole. A clip ending at the corner would pull the centre
  // inward, and the edge case would no longer be tested.
  on_edge.clip = {0, 0, 2000, 2000};
  const JournalShape outside = rect_shape({1100, 10, 1200, 20});

  struct Row {
    const char* what;
    Regions regions;
    std::vector<JournalShape> a, b;
    std::set<std::string> changed;
  };
  // The caret has a name of its own, so its blinking does not make the region around it look
  // changed. Lines that are too short, too tall or too slanted fall back to the region holding
  // their centre.
  const Row rows[] = {
      {"a blinking caret changes only the caret", both, {bg, caret}, {bg}, {"caret"}},
      {"a line a little slanted is no caret", both, {bg, slanted}, {bg}, {"composer"}},
      {"a 6-pt vertical line belongs to its region", both, {bg, short_line}, {bg}, {"composer"}},
      {"a 41-pt vertical line belongs to its region", both, {bg, tall_line}, {bg}, {"composer"}},
      {"a text without area still counts", both, {bg, empty_text}, {bg, empty_text_b}, {"composer"}},
      {"other shapes without area are skipped", both, {bg, empty_rect}, {bg, empty_rect_b}, {}},
      {"the first registration wins", both, {rect_shape({5, 700, 9, 710})}, {}, {"composer"}},
      {"the clip decides the centre", both, {clipped}, {}, {"main"}},
      {"edges belong to the region", {{"composer", composer}}, {on_edge}, {}, {"composer"}},
      {"outside every region: other", both, {outside}, {}, {"other"}},
      {"no regions at all: other", {}, {bg}, {}, {"other"}},
      {"an equal frame changes nothing", both, {bg, caret, empty_text}, {bg, caret, empty_text}, {}},
  };
  for (const Row& r : rows) EXPECT_EQ(changed_between(r.regions, r.a, r.b), r.changed) << r.what;
}

TEST(UiTraceRegions, FingerprintsCoverEveryListedContent) {
  const JournalShape base = text_shape({10, 10, 50, 24}, "hi");
  std::vector<JournalShape> variants;
  // Each variant differs from the base in exactly one field, so a failure's index points to the
  // one field the fingerprint misses.
  auto vary = [&](auto change) {
    JournalShape s = base;
    change(s);
    variants.push_back(std::move(s));
  };
  vary([](JournalShape& s) { s.text = "ho"; });
  vary([](JournalShape& s) { s.section_colors[0] = Color::from_rgb(1, 1, 1); });
  vary([](JournalShape& s) { s.override_color = Color::from_rgb(1, 1, 1); });
  vary([](JournalShape& s) { s.fallback = Color::from_rgb(1, 1, 1); });
  vary([](JournalShape& s) { s.opacity = 0.5f; });
  // Half a point is enough to change the fingerprint: 10 becomes 10.5. The move to 10.1 further
  // down is lost in rounding.
  vary([](JournalShape& s) { s.visual.left += 0.5f; });
  vary([](JournalShape& s) { s.kind = ShapeKind::Other; });
  const std::uint64_t fp = shape_fingerprint(base);
  for (std::size_t i = 0; i < variants.size(); ++i) EXPECT_NE(shape_fingerprint(variants[i]), fp) << i;
  // Below half a point, and the clip, are not looked at.
  JournalShape same = base;
  same.visual.left += 0.1f;
  // The clip still decides which region a shape goes to, but it is not part of the shape's own
  // hash.
  same.clip = {0, 0, 5, 5};
  EXPECT_EQ(shape_fingerprint(same), fp);

  JournalShape mesh;
  mesh.kind = ShapeKind::Mesh;
  mesh.visual = {0, 0, 10, 10};
  mesh.texture = 3;
  mesh.vertex_count = 6;
  JournalShape mesh_b = mesh;
  // Only the colour differs; rectangle, texture and vertex count stay equal, so the colour must be
  // hashed by itself.
  mesh_b.first_vertex_color = Color::from_rgb(1, 2, 3);
  JournalShape group;
  group.kind = ShapeKind::Group;
  group.visual = {0, 0, 10, 10};
  group.members = {mesh};
  JournalShape group_b = group;
  // Both groups have the same rectangle and number of members, so only hashing the member's
  // content can separate them.
  group_b.members = {mesh_b};
  EXPECT_NE(shape_fingerprint(mesh), shape_fingerprint(mesh_b));
  EXPECT_NE(shape_fingerprint(group), shape_fingerprint(group_b)) << "members are hashed";
  JournalShape path;
  path.kind = ShapeKind::Path;
  path.visual = {0, 0, 10, 10};
  path.points = {{0, 0}, {5, 5}, {10, 0}};
  JournalShape path_b = path;
  // The middle point moves while the path's rectangle stays as it was, so comparing bounds alone
  // would miss the change.
  path_b.points[1].y = 6;
  JournalShape path_c = path;
  path_c.stroke_per_point = true;
  EXPECT_NE(shape_fingerprint(path), shape_fingerprint(path_b));
  EXPECT_NE(shape_fingerprint(path), shape_fingerprint(path_c));
}

TEST(UiTraceRegions, DescriptionsOfShapes) {
  JournalShape group;
  group.kind = ShapeKind::Group;
  group.visual = {1, 2, 4, 6};
  group.members.resize(2);
  JournalShape path;
  path.kind = ShapeKind::Path;
  // Position and size are rounded separately: left 0.4 gives 0, top 0.6 gives 1, width 9.8 gives
  // 10 and height 20.1 gives 20.
  path.visual = {0.4f, 0.6f, 10.2f, 20.7f};
  path.points.resize(3);
  JournalShape mesh;
  mesh.kind = ShapeKind::Mesh;
  mesh.vertex_count = 6;
  JournalShape circle;
  circle.kind = ShapeKind::Circle;
  JournalShape other;
  JournalShape caret = line_shape({5, 10}, {5, 26});
  // The printed box comes from the visual rectangle, 2 by 17, while the line's own points, 16 pt
  // apart, make it a text cursor. The 6-pt line below has the same kind of box and is described as
  // a plain line.
  caret.visual = {4, 10, 6, 27};
  JournalShape stroke = line_shape({5, 10}, {5, 16});
  stroke.visual = {4, 10, 6, 17};
  // Descriptions keep the first 48 characters of a text and add no mark where they cut it.
  const std::string long_text(60, 'x');
  const std::pair<JournalShape, std::string> rows[] = {
      {rect_shape({0, 0, 10, 10}, Color::from_rgb(255, 0, 0)), "rect fill #FF_00_00_FF at [0,0 10x10]"},
      {rect_shape({0, 0, 10, 10}, Color::from_rgba_premultiplied(10, 0, 171, 200)), "rect fill #0A_00_AB_C8 at [0,0 10x10]"},
      {text_shape({3, 4, 13, 18}, "a\"b\\c\n"), "text \"a\\\"b\\\\c\\n\" at [3,4 10x14]"},
      {text_shape({0, 0, 1, 1}, long_text), "text \"" + std::string(48, 'x') + "\" at [0,0 1x1]"},
      {caret, "text cursor at [4,10 2x17]"},
      {stroke, "line at [4,10 2x7]"},
      {group, "2 shapes at [1,2 3x4]"},
      {path, "path 3 points at [0,1 10x20]"},
      {mesh, "mesh 6 vertices at [0,0 0x0]"},
      {circle, "circle at [0,0 0x0]"},
      {other, "shape at [0,0 0x0]"},
  };
  for (const auto& [shape, text] : rows) EXPECT_EQ(describe_shape(shape), text);
}

// --- wasted frames ----------------------------------------------------------------

TEST(UiTraceWaste, WhichUnchangedFramesAreWasted) {
  const std::vector<JournalShape> same = {rect_shape({1, 1, 9, 9})};
  // Causes are counted under file name and line without the directory, so the first becomes
  // "timer.cpp:4". The second, named ui-trace, is left out of the counts expected below.
  const std::vector<k7_gui::RepaintCause> causes = {cause("t", "/a/timer.cpp", 4), cause("ui-trace", "/b/ui.cpp", 1)};
  struct Row {
    const char* what;
    std::function<void(TraceRig&)> before;  // between the first frame and the one looked at
    std::vector<JournalShape> shapes;
    std::uint32_t wasted;
    std::map<std::string, std::uint32_t> action_causes;
  };
  // Two results are kept apart here. Input, pumped updates or the trace's own repaint excuse an
  // unchanged frame from being wasted, but during an action its causes are counted even when it is
  // excused.
  const Row rows[] = {
      {"nothing asked for it", [](TraceRig&) {}, same, 1, {}},
      {"a change is never wasted", [](TraceRig&) {}, {rect_shape({1, 1, 8, 8})}, 0, {}},
      {"input", [](TraceRig& r) { r.trace.note_input(std::vector<k7_gui::InputEvent>{kMove}); }, same, 0, {}},
      {"pumped updates", [](TraceRig& r) { r.trace.count_updates(2); }, same, 0, {}},
      {"input during an action: its causes count",
       [](TraceRig& r) {
         r.trace.begin_action("a", "");
         r.trace.note_input(std::vector<k7_gui::InputEvent>{kMove});
       },
       same, 0, {{"timer.cpp:4", 1}}},
      {"the trace's own settle repaint",
       [&](TraceRig& r) {
         r.trace.begin_action("a", "");
         r.trace.note_input(std::vector<k7_gui::InputEvent>{kMove});
         // This frame passes no causes, so the expected count of 1 comes from the last frame
         // alone.
         r.frame(same);  // still running: the trace repaints itself
         r.advance(16ms);
         // The empty list takes input away as an excuse, leaving the trace's own repaint as the
         // reason the next frame is not wasted.
         r.trace.note_input(std::vector<k7_gui::InputEvent>{});
       },
       same, 0, {{"timer.cpp:4", 1}}},
      {"an action without a repaint of the trace's",
       [](TraceRig& r) { r.trace.begin_action("a", ""); }, same, 1, {{"timer.cpp:4", 1}}},
  };
  for (const Row& r : rows) {
    TraceRig rig;
    rig.regions = {{"main", {0, 0, 500, 500}}};
    // The baseline frame: its regions are new and count as changed, so it adds nothing to the
    // wasted count.
    rig.frame(same);
    rig.advance(16ms);
    r.before(rig);
    rig.frame(r.shapes, causes);
    EXPECT_EQ(rig.trace.idle_window_wasted(), r.wasted) << r.what;
    // Rows that begin no action have nowhere to collect causes, so they must expect an empty map.
    if (rig.trace.action()) {
      EXPECT_EQ(rig.trace.action()->unchanged_causes, r.action_causes) << r.what;
    } else {
      EXPECT_TRUE(r.action_causes.empty()) << r.what;
    }
  }

  // A frame the HUD's fading flash asked for, with no action: not wasted.
  TraceRig hud({.hud = true}, false);
  hud.regions = {{"main", {0, 0, 500, 500}}};
  hud.frame(same);
  hud.advance(16ms);
  hud.frame({rect_shape({1, 1, 8, 8})});  // a change: a flash
  EXPECT_TRUE(hud.trace.self_repaint());
  EXPECT_EQ(hud.trace.take_repaint_request(), 0.032);
  hud.advance(32ms);
  // The shapes are unchanged and a timer is among the causes, but the flash had asked for a
  // repaint, which is enough to excuse the frame.
  hud.frame({rect_shape({1, 1, 8, 8})}, causes);
  EXPECT_EQ(hud.trace.idle_window_wasted(), 0u);
}

TEST(UiTraceWaste, IdleRecordOnlyForWindowsThatWastedFrames) {
  TraceRig rig;
  rig.regions = {{"main", {0, 0, 500, 500}}};
  const std::vector<JournalShape> same = {rect_shape({1, 1, 9, 9})};
  // A first window of 5 s in which every frame had input.
  for (int i = 0; i <= 50; ++i) {
    // 51 frames 100 ms apart span exactly 5 s, so the window ends with the last of them. With no
    // wasted frame in it, no record is written.
    rig.trace.note_input(std::vector<k7_gui::InputEvent>{kMove});
    rig.frame(same, {cause("t", "x/timer.cpp", 4)});
    rig.advance(100ms);
  }
  EXPECT_TRUE(rig.records("idle").empty());
  // The next: 25 frames 200 ms apart, every fifth with input, the others
  // drawn for a timer and a watcher.
  rig.trace.note_input(std::vector<k7_gui::InputEvent>{});
  for (int i = 0; i < 26; ++i) {
    // Frames 0 to 25 span 25 × 200 ms = 5 s. Six of them, 0, 5, 10, 15, 20 and 25, have input,
    // which leaves 26 − 6 = 20 wasted.
    rig.trace.note_input(i % 5 == 0 ? std::vector<k7_gui::InputEvent>{kMove} : std::vector<k7_gui::InputEvent>{});
    rig.frame(same, {cause("t", "x/timer.cpp", 4), cause("w", "watch.cpp", 80), cause("u", "u.cpp", 1)});
    rig.advance(200ms);
  }
  const auto lines = rig.lines();
  std::vector<std::string> idle;
  for (const std::string& l : lines)
    if (l.find(R"("kind":"idle")") != std::string::npos) idle.push_back(l);
  // The causes also stand at 20 each, not 26: frames excused by input add nothing to them.
  ASSERT_EQ(idle.size(), 1u);
  EXPECT_EQ(idle[0], R"({"kind":"idle","windowS":5.0,"frames":26,"wasted":20,)"
                     R"("causes":{"timer.cpp:4":20,"u.cpp:1":20,"watch.cpp:80":20}})");
}

// --- the layout record ------------------------------------------------------------

TEST(UiTraceLayout, OneRecordPerDistinctLayoutWithComposerAndMainTexts) {
  TraceRig rig;
  rig.regions = {{"sidebar", {0, 0, 200, 800}}, {"composer", {200, 600, 1000, 800}}, {"main", {200, 0, 1000, 800}}};
  // The record keeps 40 characters of a text but reports its full length of 42. The accented
  // letters take two bytes each, so a cut after 40 bytes would keep only one of them instead of
  // two.
  const std::string long_text = std::string(38, 'a') + "\u00e9\u00e9\u00e9z";  // 42 characters
  // Positions and sizes go to the nearest half point: 210.26 becomes 210.5 and the width 50.48
  // becomes 50.5. The second text reaches x = 700 past a clip ending at 600, hence "clipped". The
  // sidebar text and the rectangle are not listed, while the empty text is.
  const std::vector<JournalShape> shapes = {
      text_shape({210.26f, 610, 260.74f, 624}, "hello"),
      text_shape({210, 100, 700, 114}, long_text, {200, 0, 600, 600}),
      text_shape({10, 10, 100, 24}, "Sessions"),
      rect_shape({300, 300, 400, 400}),
      text_shape({500, 300, 500, 300}, ""),
  };
  rig.trace.store_session_layout(R"({"composer":{"top":600.0},"rows":[]})");
  rig.frame(shapes);
  rig.advance(16ms);
  // The same layout again with the same shapes gives no second record.
  rig.trace.store_session_layout(R"({"composer":{"top":600.0},"rows":[]})");
  rig.frame(shapes);
  rig.advance(16ms);
  rig.frame(shapes);  // no session shown: nothing pending
  rig.advance(16ms);
  rig.trace.begin_action("send_prompt", "s");
  // Even an empty geometry gets its "paint" member. The record is stamped 3 × 16 = 48 ms, and its
  // action time is 0 because the clock has not moved since the action began.
  rig.trace.store_session_layout("{}");
  rig.frame({text_shape({210, 610, 260, 624}, "hello!")});

  const auto lines = rig.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            R"({"kind":"layout","seq":1,"atMs":0.0,"action":null,"actionMs":null,"actionFrame":null,"send":null,)"
            R"("shot":null,"geometry":{"composer":{"top":600.0},"rows":[],"paint":[)"
            R"({"region":"composer","text":"hello","chars":5,"x":210.5,"y":610.0,"w":50.5,"h":14.0,"clipped":false},)"
            R"({"region":"main","text":")" +
                std::string(38, 'a') + "\u00e9\u00e9" +
                R"(","chars":42,"x":210.0,"y":100.0,"w":490.0,"h":14.0,"clipped":true},)"
                R"({"region":"main","text":"","chars":0,"x":500.0,"y":300.0,"w":0.0,"h":0.0,"clipped":false}]}})");
  EXPECT_EQ(lines[1],
            R"({"kind":"layout","seq":2,"atMs":48.0,"action":"send_prompt","actionMs":0.0,"actionFrame":0,)"
            R"("send":null,"shot":null,"geometry":{"paint":[)"
            R"({"region":"composer","text":"hello!","chars":6,"x":210.0,"y":610.0,"w":50.0,"h":14.0,"clipped":false}]}})");
  EXPECT_EQ(rig.trace.layouts_written(), 2u);

  // The HUD alone keeps no layout.
  TraceRig hud({.hud = true}, false);
  hud.trace.store_session_layout("{}");
  EXPECT_FALSE(hud.trace.session_layout());
  // A discarded pass drops the layout.
  rig.trace.store_session_layout(R"({"x":1})");
  // The last argument marks the pass as discarded. The layout stored for it must not survive into
  // the normal frame that follows, which would otherwise write a third record.
  rig.frame({}, {}, 1.0, true);
  rig.frame({});
  EXPECT_EQ(rig.lines().size(), 2u);
}

// --- shape diffs ------------------------------------------------------------------

TEST(UiTraceDiff, FirstDifferingShapeOfEachChangedRegion) {
  TraceRig rig({.diff = true});
  rig.regions = {{"main", {0, 0, 500, 500}}, {"sidebar", {500, 0, 1000, 800}}};
  // The quotes are escaped twice in the expected line: once by the shape's description, and again
  // when that description becomes a JSON string.
  const JournalShape a = rect_shape({0, 0, 10, 10}), b = text_shape({0, 20, 10, 30}, "old \"one\"");
  const JournalShape c = rect_shape({0, 40, 10, 50});
  const JournalShape b2 = text_shape({0, 20, 12, 30}, "new");
  const JournalShape side = rect_shape({600, 0, 610, 10});
  // Drawn before the action begins, so it is only the basis for comparison; the next frame is the
  // action's frame 1.
  rig.frame({a, b, c, side});
  rig.trace.begin_action("open_file", "f");
  rig.advance(16ms);
  rig.frame({a, b2, c, side});
  rig.advance(16ms);
  // Shapes are compared by position. The first three match and the fourth has no counterpart, so
  // "before" is null; the sidebar's shape is compared within its own region and stays equal.
  rig.frame({a, b2, c, c, side});
  rig.advance(16ms);
  rig.regions = {{"main", {0, 0, 500, 500}}};
  // Main shrinks from four shapes to one. The first difference is at the second position, where
  // the new text has no successor, so "after" is null.
  rig.frame({a});  // the sidebar is gone: no diff for it
  const std::vector<std::string> expected = {
      R"({"kind":"diff","action":"open_file","frame":1,"region":"main","shapes":[3,3],)"
      R"("before":"text \"old \\\"one\\\"\" at [0,20 10x10]","after":"text \"new\" at [0,20 12x10]"})",
      R"({"kind":"diff","action":"open_file","frame":2,"region":"main","shapes":[3,4],)"
      R"("before":null,"after":"rect fill #28_28_28_FF at [0,40 10x10]"})",
      R"({"kind":"diff","action":"open_file","frame":3,"region":"main","shapes":[4,1],)"
      R"("before":"text \"new\" at [0,20 12x10]","after":null})",
  };
  EXPECT_EQ(rig.lines(), expected);

  // Without an action, or without diff mode, no diff record.
  TraceRig plain;
  plain.regions = rig.regions;
  plain.frame({a});
  plain.trace.begin_action("x", "");
  plain.frame({b});
  TraceRig idle({.diff = true});
  idle.regions = rig.regions;
  idle.frame({a});
  idle.frame({b});
  EXPECT_TRUE(plain.records("diff").empty());
  EXPECT_TRUE(idle.records("diff").empty());
}

// --- screenshots ------------------------------------------------------------------

TEST(UiTraceShots, NamedByCountAndSeqOneAtATimeAtMost120) {
  TraceRig rig;
  // A reference to the rig's own trace, so the assignment below replaces the one that rig.frame
  // drives. Passing rig.clock keeps the new trace on the time that rig.advance moves.
  UiTrace& t = rig.trace;
  t = UiTrace::create({.trace_path = rig.path("ui.jsonl"), .send_text = "hi", .shots_dir = rig.path("shots")}, rig.clock);
  int n = 0;
  auto layout_frame = [&] {
    // The growing number makes each layout distinct; a repeated one would write no record and ask
    // for no shot.
    t.store_session_layout(fmt::format(R"({{"n":{}}})", ++n));
    rig.advance(16ms);
    return rig.frame({});
  };
  // Waiting to start: no shot.
  EXPECT_FALSE(layout_frame().shot);
  // Leaving the waiting state is what allows shots. The layout before it was still recorded as
  // number 1, so the first shot carries number 2.
  t.write_send_phase({SendPhase::Kind::Created, 0});
  FrameRequests first = layout_frame();
  ASSERT_TRUE(first.shot);
  EXPECT_EQ(first.shot->path, rig.path("shots") + "/0001-layout-2.png");
  // The layout is recorded as number 3 without a picture, which is why the second shot is named
  // after layout 4.
  EXPECT_FALSE(layout_frame().shot) << "one in flight";
  const k7_gui::Image image{2, 1, {255, 0, 0, 255, 0, 0, 255, 255}};
  // Calling done ends the shot in flight, and with an image it also writes the file. A PNG file
  // starts with one non-letter byte, so the letters checked next are at offsets 1 to 3.
  first.shot->done(&image);
  EXPECT_EQ(k7_testing::read_bytes(first.shot->path).substr(1, 3), "PNG");
  FrameRequests second = layout_frame();
  ASSERT_TRUE(second.shot);
  EXPECT_EQ(second.shot->path, rig.path("shots") + "/0002-layout-4.png");
  second.shot->done(nullptr);  // the picture never came as an image: the next one may go
  int taken = 2;
  // The bound of 130 only keeps a missing limit from looping forever; the refusal after 118
  // further shots ends the loop.
  for (int i = 0; i < 130; ++i) {
    FrameRequests r = layout_frame();
    if (!r.shot) break;
    ++taken;
    r.shot->done(nullptr);
  }
  EXPECT_EQ(taken, 120);
  EXPECT_EQ(t.shots_taken(), 120u);
  const auto layouts = rig.records("layout");
  // Four layouts up to the second shot, 118 more with a shot and the refused one make 123. From
  // the second shot on, the layout number is the shot number plus 2, so shot 120 belongs to layout
  // 122.
  ASSERT_EQ(layouts.size(), 123u);
  EXPECT_TRUE(layouts[0].get("shot").is_null());
  EXPECT_EQ(layouts[1].get("shot").as_string(), "0001-layout-2.png");
  EXPECT_EQ(layouts[1].get("send").as_string(), "Created");
  EXPECT_TRUE(layouts[2].get("shot").is_null());
  EXPECT_EQ(layouts[121].get("shot").as_string(), "0120-layout-122.png");
  EXPECT_TRUE(layouts[122].get("shot").is_null()) << "the 121st is refused";
}

// --- flashes and the HUD ----------------------------------------------------------

TEST(UiTraceOverlay, FlashesOverChangedRegionsAndTheStatusLine) {
  TraceRig rig({.hud = true}, false);
  const Rect main{0, 0, 500, 500};
  // Two rectangles share one name and form a single region, so a change gives one flash, not two.
  rig.regions = {{"main", main}, {"main", {600, 0, 700, 100}}};
  rig.frame({rect_shape({1, 1, 9, 9}, Color::from_rgb(1, 1, 1))}, {}, 1.0);
  // New regions count as changed: a flash for main (its first rectangle),
  // none for the pseudo-regions.
  ASSERT_EQ(rig.trace.flashes().size(), 1u);
  EXPECT_EQ(rig.trace.flashes()[0].rect, main);
  rig.advance(249ms);
  rig.frame({rect_shape({1, 1, 9, 9}, Color::from_rgb(1, 1, 1))}, {}, 2.0);
  EXPECT_EQ(rig.trace.flashes().size(), 1u);
  // While a flash is showing, the trace asks to be drawn again after 32 ms. At 250 ms the flash is
  // over and the request stops, letting the window go idle.
  EXPECT_EQ(rig.trace.take_repaint_request(), 0.032);
  rig.advance(1ms);
  rig.frame({rect_shape({1, 1, 9, 9}, Color::from_rgb(1, 1, 1))}, {}, 3.0);
  EXPECT_TRUE(rig.trace.flashes().empty());
  EXPECT_EQ(rig.trace.take_repaint_request(), std::nullopt);
  // Frames of the last second (one exactly 1 s old stays), their p95, and
  // the wasted frames of the idle window (those the flash asked for are not).
  rig.advance(750ms);
  rig.frame({rect_shape({1, 1, 9, 9}, Color::from_rgb(1, 1, 1))}, {}, 4.0);
  // The frames at 0, 249, 250 and 1000 ms took 1 to 4 ms. The p95 index is 3 × 0.95 = 2.85,
  // rounded to 3, which gives 4.0. Only the last frame is wasted, since the flash had asked for
  // the two before it.
  EXPECT_EQ(rig.trace.hud_status_line(), "4 fps \u00b7 show p95 4.0 ms \u00b7 wasted 1");
  rig.advance(1ms);
  rig.frame({rect_shape({1, 1, 9, 9}, Color::from_rgb(1, 1, 1))}, {}, 5.0);
  // One millisecond later the frame at 0 ms has left the one-second span and the new one has
  // joined, so the count stays at 4 while the p95 moves to 5.0.
  EXPECT_EQ(rig.trace.hud_status_line(), "4 fps \u00b7 show p95 5.0 ms \u00b7 wasted 2");
  EXPECT_TRUE(rig.lines().empty()) << "the HUD alone writes nothing";
}

}  // namespace
}  // namespace k7_diagnostics
