// Accessibility reports and interaction: events and nodes, precedence,
// laziness, disabled regions, actions, parents, focus order, overlap, JSON.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/k7_json/json.hpp"
#include "gui/k7_gui/access.hpp"
#include "gui/k7_gui/headless.hpp"
#include "gui/k7_gui/interaction.hpp"
#include "gui/k7_gui/text_field.hpp"
#include "imgui.h"

namespace k7_gui {
namespace {

// Three buttons in a row: "one" at x 0..50, "two" at 50..100, "three" 100..150.
struct Buttons {
  // Set by a test before a frame; the whole row is then laid out inside a disabled region.
  bool disabled = false;
  // Grows over all frames and passes and is not reset by the layout, so a test that wants the
  // clicks of one step clears it first.
  std::vector<std::string> clicked;
  // Refilled by each layout pass in button order, so ids[1] is "two". It is empty until a frame
  // has run, so tests draw once before they take an id from it.
  std::vector<Id> ids;
  int infos_built = 0;
  void operator()(GuiContext& ctx) {
    ids.clear();
    fullscreen_window("w", [&] {
      // Called even when the flag is false: ImGui pushes a level either way, which keeps the pair
      // with EndDisabled balanced.
      ImGui::BeginDisabled(disabled);
      for (const char* name : {"one", "two", "three"}) {
        // The rects and click points in the tests count on SameLine adding no gap between these 50
        // point wide buttons.
        Response r = allocate(ctx, name, {50, 20}, Sense::Click);
        ImGui::SameLine();
        ids.push_back(r.id);
        if (r.clicked) clicked.push_back(name);
        // The info is a callback, so the label string is built only when an event or the node list
        // needs it. The enabled flag is read from the region the button sits in.
        report(ctx, r, [&, name] {
          ++infos_built;
          return WidgetInfo{Role::Button, current_region(ctx).enabled, std::string(name), {}};
        });
      }
      ImGui::EndDisabled();
    });
  }
};

// Flattens a frame's events to "kind:label" so one assertion checks kind, widget and order. It
// dereferences the label, so each event passed in must come from a widget that gave one.
std::vector<std::string> kinds(const FrameOutput& out) {
  std::vector<std::string> k;
  for (const AccessEvent& e : out.events) k.push_back(std::string(event_kind_name(e.kind)) + ":" + *e.info.label);
  return k;
}

TEST(Access, InTheFrameOfAClickTheNodeIsPresentAndTheEventRaised) {
  HeadlessDriver d({.size = {300, 100}, .nodes = true});
  Buttons b;
  d.frame(std::ref(b));
  // x 60 falls in "two", which covers 50 to 100.
  d.click_at({60, 10});
  auto outs = d.frames_until_idle(std::ref(b));
  ASSERT_EQ(outs.size(), 2u);  // press, then release
  EXPECT_EQ(b.clicked, std::vector<std::string>{"two"});
  // The press gives focus; the release clicks.
  EXPECT_EQ(kinds(outs[0]), std::vector<std::string>{"focus-gained:two"});
  EXPECT_EQ(kinds(outs[1]), std::vector<std::string>{"clicked:two"});
  bool node = false;
  // Looks in the release frame, the same output that carries the click event, so whoever handles
  // the event can find its node without waiting for another frame.
  for (const AccessNode& n : outs[1].nodes)
    if (n.label == "two") {
      node = true;
      EXPECT_EQ(n.role, Role::Button);
      // Rect holds left, top, right, bottom, so this is 50 wide and 20 high, not 100 wide.
      EXPECT_EQ(n.rect, (Rect{50, 0, 100, 20}));
      EXPECT_EQ(n.actions, kActionClick | kActionFocus);
    }
  EXPECT_TRUE(node);
}

// Each row clears one more flag than the row above it, so the expected kind is the strongest flag
// still set. With all five set only Clicked comes out; with none set there is no event.
TEST(Access, EventPrecedenceOneEventPerReport) {
  struct Row {
    Response r;
    std::optional<AccessEventKind> kind;
  };
  // Builds the response by hand, so no widget or input is involved. `f` sets both focus fields,
  // because a widget that gains focus in a frame also has it in that frame.
  auto resp = [](bool c, bool d, bool t, bool f, bool ch) {
    Response r;
    r.id = Id{7};
    r.clicked = c;
    r.double_clicked = d;
    r.triple_clicked = t;
    r.gained_focus = f;
    r.has_focus = f;
    r.changed = ch;
    return r;
  };
  const Row rows[] = {
      {resp(true, true, true, true, true), AccessEventKind::Clicked},
      {resp(false, true, true, true, true), AccessEventKind::DoubleClicked},
      {resp(false, false, true, true, true), AccessEventKind::TripleClicked},
      {resp(false, false, false, true, true), AccessEventKind::FocusGained},
      {resp(false, false, false, false, true), AccessEventKind::ValueChanged},
      {resp(false, false, false, false, false), std::nullopt},
  };
  // Events must not depend on the node list. The two settings differ in the build count only for
  // the last row: 0 with the list off, 1 with it on.
  for (bool nodes : {false, true}) {
    for (const Row& row : rows) {
      // A new driver for each case, so no focus or event state passes from one row to the next.
      HeadlessDriver d({.size = {100, 100}, .nodes = nodes});
      int built = 0;
      FrameOutput out = d.frame([&](GuiContext& ctx) {
        fullscreen_window("w", [&] {
          report(ctx, row.r, [&] {
            ++built;
            return WidgetInfo{Role::Switch, true, "s", true};
          });
        });
      });
      // Built once when needed, never when neither an event nor the list wants it.
      EXPECT_EQ(built, (row.kind || nodes) ? 1 : 0);
      ASSERT_EQ(out.events.size(), row.kind ? 1u : 0u);
      if (row.kind) {
        EXPECT_EQ(out.events[0].kind, *row.kind);
      }
      std::size_t switches = 0;
      // Filtered by role because the list also holds nodes for windows.
      for (const AccessNode& n : out.nodes)
        if (n.role == Role::Switch) {
          ++switches;
          EXPECT_EQ(n.toggled, true);
        }
      EXPECT_EQ(switches, nodes ? 1u : 0u);
    }
  }
}

TEST(Access, DisabledRegionsGiveDisabledNodesAndNoClicks) {
  HeadlessDriver d({.size = {300, 100}, .nodes = true});
  Buttons b;
  b.disabled = true;
  d.frame(std::ref(b));
  d.click_at({10, 10});
  // Tries the second way in: a pointer click goes to "one", an activation by id to "two". The id
  // comes from the frame drawn above.
  d.push(ActivateEvent{b.ids[1].value});
  auto outs = d.frames_until_idle(std::ref(b));
  EXPECT_TRUE(b.clicked.empty());
  // Checks each frame and not just the last, so focus gained by the press would fail the test as
  // well as a click.
  for (const FrameOutput& o : outs) EXPECT_TRUE(o.events.empty());
  // Counted so that a list without any button nodes cannot pass: disabled widgets stay in the
  // list, without actions.
  int disabled = 0;
  for (const AccessNode& n : outs.back().nodes)
    if (n.role == Role::Button) {
      EXPECT_TRUE(n.disabled);
      EXPECT_EQ(n.actions, kActionNone);
      ++disabled;
    }
  EXPECT_EQ(disabled, 3);
}

TEST(Access, ActivateClicksExactlyOnceEvenWithADiscardedPass) {
  HeadlessDriver d({.size = {300, 100}});
  Buttons b;
  d.frame(std::ref(b));
  d.push(ActivateEvent{b.ids[2].value});
  std::size_t events = 0;
  // Runs three frames so that an activation delivered again in a later frame would show up as a
  // second click.
  for (int i = 0; i < 3; ++i) {
    FrameOutput out = d.frame([&](GuiContext& ctx) {
      b(ctx);
      // The discard makes the frame lay out again, so the buttons run more than once for one
      // activation. Asking in a single pass number keeps the repeat from asking again.
      if (ctx.pass_index() == 1) ctx.request_discard("layout changed");
    });
    // Summed over the frames, so an event reported by both the discarded pass and its repeat would
    // give 2.
    events += out.events.size();
  }
  EXPECT_EQ(b.clicked, std::vector<std::string>{"three"});
  EXPECT_EQ(events, 1u);
  // Focus(id) focuses without clicking.
  d.push(FocusEvent{b.ids[0].value});
  // One frame is enough: the focus event is raised and `focused` is updated in the frame that
  // takes the request.
  FrameOutput out = d.frame(std::ref(b));
  EXPECT_EQ(kinds(out), std::vector<std::string>{"focus-gained:one"});
  EXPECT_EQ(out.focused, b.ids[0]);
}

TEST(Access, TabMovesFocusInSubmissionOrderAndSpaceActivates) {
  HeadlessDriver d({.size = {300, 100}});
  Buttons b;
  d.frame(std::ref(b));
  struct Step {
    Key key;
    Modifiers mods;
    int focused;  // index into b.ids
    const char* clicked;
  };
  // The first Tab lands on 0, the fourth wraps from 2 to 0, and Shift+Tab wraps back from 0 to 2.
  // Space and Enter then click "three" and leave the focus where it is.
  const Step steps[] = {{Key::Tab, {}, 0, nullptr},           {Key::Tab, {}, 1, nullptr},
                        {Key::Tab, {}, 2, nullptr},           {Key::Tab, {}, 0, nullptr},
                        {Key::Tab, {.shift = true}, 2, nullptr}, {Key::Space, {}, 2, "three"},
                        {Key::Enter, {}, 2, "three"}};
  for (const Step& s : steps) {
    // Without this the Enter step would also see the click from Space and find "three" twice.
    b.clicked.clear();
    d.key(s.key, s.mods);
    auto outs = d.frames_until_idle(std::ref(b));
    EXPECT_EQ(outs.back().focused, b.ids[s.focused]);
    // A null `clicked` means the step must move focus without clicking.
    if (s.clicked) EXPECT_EQ(b.clicked, std::vector<std::string>{s.clicked});
    else EXPECT_TRUE(b.clicked.empty());
  }
}

TEST(Access, ALaterWidgetOverAnEarlierOneTakesThePointer) {
  HeadlessDriver d({.size = {300, 100}});
  std::vector<std::string> clicked;
  auto layout = [&](GuiContext& ctx) {
    fullscreen_window("w", [&] {
      const ImVec2 origin = ImGui::GetCursorScreenPos();
      if (allocate(ctx, "tab", {100, 30}, Sense::Click).clicked) clicked.push_back("tab");
      // "close" covers x 80 to 95 and y 5 to 20 from the origin, wholly inside "tab" (100 by 30).
      // It is allocated second, so it is the later widget.
      ImGui::SetCursorScreenPos(ImVec2(origin.x + 80, origin.y + 5));
      if (allocate(ctx, "close", {15, 15}, Sense::Click).clicked) clicked.push_back("close");
    });
  };
  d.frame(layout);
  // The pointer rests on the overlap for some frames before the press, so both widgets have been
  // laid out under it when the click comes.
  d.move_to({85, 10});
  d.frames_until_idle(layout);
  d.frame(layout);
  d.click_at({85, 10});
  d.frames_until_idle(layout);
  EXPECT_EQ(clicked, std::vector<std::string>{"close"});
  clicked.clear();
  // x 20 lies left of "close", so the earlier widget must still get clicks outside the overlap.
  d.click_at({20, 10});
  d.frames_until_idle(layout);
  d.frame(layout);
  EXPECT_EQ(clicked, std::vector<std::string>{"tab"});
}

TEST(Access, DoubleClickReportsClickedAndIsDoubleClicked) {
  HeadlessDriver d({.size = {300, 100}});
  Buttons b;
  d.frame(std::ref(b));
  std::vector<std::string> all;
  bool doubled = false;
  for (int i = 0; i < 2; ++i) {
    d.click_at({10, 10});
    for (auto& o : d.frames_until_idle([&](GuiContext& ctx) {
           b(ctx);
           // The flag is read from the button's stored response because the event list cannot show
           // it: Clicked outranks DoubleClicked. The response is optional, so it is tested before
           // use.
           if (auto r = ctx.previous_response(b.ids[0]); r && r->double_clicked) doubled = true;
         }))
      for (auto& k : kinds(o)) all.push_back(k);
    // A short step of the driver's clock, so the second click comes soon enough to count as a
    // double click.
    d.advance(0.05);
  }
  EXPECT_EQ(b.clicked, (std::vector<std::string>{"one", "one"}));
  // The second click also ends in a clicked event, so a listener that knows only clicks misses
  // none.
  EXPECT_EQ(all.back(), "clicked:one");
  EXPECT_TRUE(doubled);
}

TEST(Access, NodesHaveWindowParentsInPreOrder) {
  HeadlessDriver d({.size = {300, 200}, .nodes = true});
  FrameOutput out = d.frame([](GuiContext& ctx) {
    // The text after ## is part of ImGui's id only; the node is expected to be named "Main".
    ImGui::Begin("Main##w");
    report(ctx, allocate(ctx, "a", {10, 10}, Sense::Click), [] { return WidgetInfo{Role::Button, true, "a", {}}; });
    ImGui::BeginChild("list", ImVec2(100, 50));
    report(ctx, allocate(ctx, "b", {10, 10}, Sense::Hover), [] { return WidgetInfo{Role::Label, true, "b", {}}; });
    ImGui::EndChild();
    // Reported after EndChild, so its parent is Main again and not the list.
    report(ctx, allocate(ctx, "c", {10, 10}, Sense::Click), [] { return WidgetInfo{Role::Tab, true, "c", false}; });
    ImGui::End();
  });
  std::vector<std::string> order;
  std::map<std::uint64_t, std::string> names;
  // Names are gathered first so the next loop can look up any parent. Label and value are joined
  // because a Label with a single text carries it as its value.
  for (const AccessNode& n : out.nodes) names[n.id.value] = n.label + n.value;
  // A parent id of 0 marks the root, written as "-".
  for (const AccessNode& n : out.nodes)
    order.push_back(std::string(role_name(n.role)) + ":" + n.label + n.value + "<" +
                    (n.parent.value ? names[n.parent.value] : "-"));
  EXPECT_EQ(order, (std::vector<std::string>{"Window:Quillmarsh<-", "Window:Main<Quillmarsh", "Button:a<Main",
                                             "Window:list<Main", "Label:b<list", "Tab:c<Main"}));
}

TEST(Access, ALabelKeepsItsValueWhenBothTextsAreGiven) {
  HeadlessDriver d({.size = {300, 200}, .nodes = true});
  const FrameOutput out = d.frame([](GuiContext& ctx) {
    fullscreen_window("w", [&] {
      report(ctx, allocate(ctx, "plain", {10, 10}, Sense::Hover),
             [] { return WidgetInfo{Role::Label, true, "plain text", {}}; });
      report(ctx, allocate(ctx, "row", {10, 10}, Sense::Hover),
             [] { return WidgetInfo{Role::Label, true, "Added line 3", std::nullopt, "let x = 1;"}; });
      report(ctx, allocate(ctx, "button", {10, 10}, Sense::Click),
             [] { return WidgetInfo{Role::Button, true, "Send", std::nullopt, "v"}; });
    });
  });
  std::vector<std::pair<std::string, std::string>> got;
  for (const AccessNode& n : out.nodes)
    if (n.role != Role::Window) got.emplace_back(n.label, n.value);
  // The single text of a Label moves to the value and leaves the label empty. When both texts are
  // given each keeps its place, and a Button keeps both as well.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"", "plain text"}, {"Added line 3", "let x = 1;"}, {"Send", "v"}}));
}

TEST(Access, NodeJsonIsValidForAnyLabel) {
  std::vector<AccessNode> nodes(2);
  nodes[0].id = Id{0xabc};
  nodes[0].role = Role::Window;
  nodes[0].label = "root";
  nodes[1].id = Id{0x1234};
  nodes[1].parent = Id{0xabc};
  nodes[1].role = Role::ProgressIndicator;
  // Mixes a control character, a newline, two bytes that are never valid in UTF-8 and a quote,
  // each of which would break JSON if written raw.
  nodes[1].label = "bad\x01\n\xff\xfe label\"";
  nodes[1].rect = {1.04f, 2.25f, 11.0f, 3.0f};
  nodes[1].disabled = true;
  nodes[1].toggled = false;
  nodes[1].actions = kActionClick | kActionFocus;
  auto doc = k7_json::parse_json(nodes_to_json(nodes));
  ASSERT_TRUE(doc) << doc.error();
  ASSERT_EQ(doc->size(), 2u);
  k7_json::JsonRef n = doc->at(1);
  // Ids are strings of 16 hex digits, since readers that hold numbers as doubles lose bits above
  // 2^53.
  EXPECT_EQ(n.get("id").as_string(), "0000000000001234");
  EXPECT_EQ(n.get("parent").as_string(), "0000000000000abc");
  EXPECT_TRUE(doc->at(0).get("parent").is_null());
  EXPECT_EQ(n.get("role").as_string(), "ProgressIndicator");
  // Each invalid byte becomes one U+FFFD (EF BF BD); the other characters come back unchanged.
  EXPECT_EQ(n.get("label").as_string(), "bad\x01\n\xEF\xBF\xBD\xEF\xBF\xBD label\"");
  // The JSON rect is left, top, width, height with one decimal: 1.04 gives 1.0, 11.0 - 1.04 = 9.96
  // gives 10.0, and 3.0 - 2.25 = 0.75 gives 0.8.
  EXPECT_EQ(n.get("rect").at(0).as_double(), 1.0);
  EXPECT_EQ(n.get("rect").at(2).as_double(), 10.0);
  EXPECT_EQ(n.get("rect").at(3).as_double(), 0.8);
  EXPECT_EQ(n.get("disabled").as_bool(), true);
  EXPECT_EQ(n.get("toggled").as_bool(), false);
  // `selected` was not set, and the root is not disabled, so these keys are left out.
  EXPECT_FALSE(n.contains("selected"));
  EXPECT_EQ(n.get("actions").size(), 2u);
  EXPECT_FALSE(doc->at(0).contains("disabled"));
}

}  // namespace
}  // namespace k7_gui

namespace k7_gui {
namespace {

TEST(Access, TabReachesImGuiTextFieldsAndLeavesThem) {
  HeadlessDriver d({.size = {400, 100}});
  char text[32] = "";
  std::vector<Id> ids;
  bool active = false;
  auto layout = [&](GuiContext& ctx) {
    ids.clear();
    fullscreen_window("w", [&] {
      ids.push_back(allocate(ctx, "before", {50, 20}, Sense::Click).id);
      ImGui::SetNextItemWidth(100);
      Response field = input_text(ctx, "##field", text, sizeof text);
      ids.push_back(field.id);
      // Must come straight after the field: ImGui answers for the last item submitted, which after
      // the next allocate is no longer the field.
      active = ImGui::IsItemActive();
      ids.push_back(allocate(ctx, "after", {50, 20}, Sense::Click).id);
    });
  };
  // Runs three frames past idle, because ImGui's own activation of a field can lag behind the
  // focus change.
  auto settle = [&] {
    d.frames_until_idle(layout);
    for (int i = 0; i < 3; ++i) d.frame(layout);
  };
  settle();
  d.key(Key::Tab);
  settle();
  EXPECT_EQ(d.gui().focused(), ids[0]);
  EXPECT_FALSE(active);
  d.key(Key::Tab);
  settle();
  // Focus and ImGui's active item are two separate states; on the field both must agree, or typed
  // text would go nowhere.
  EXPECT_EQ(d.gui().focused(), ids[1]);
  EXPECT_TRUE(active);
  d.push(TextEvent{"hi"});
  settle();
  EXPECT_STREQ(text, "hi");
  d.key(Key::Tab);
  settle();
  EXPECT_EQ(d.gui().focused(), ids[2]);
  EXPECT_FALSE(active);
  // Typed after the field was left. Had it stayed active, the buffer would read "hix".
  d.push(TextEvent{"x"});
  settle();
  EXPECT_STREQ(text, "hi");
}

}  // namespace
}  // namespace k7_gui

namespace {

using namespace k7_gui;

TEST(Access, PanesAndSplittersAreNamedAndNotClickable) {
  HeadlessDriver d({.size = {300, 100}, .nodes = true});
  auto body = [](GuiContext& ctx) {
    fullscreen_window("w", [&] {
      const Response pane = allocate(ctx, "##files", {100, 80}, Sense::Hover);
      report(ctx, pane, [&] { return WidgetInfo{Role::Pane, true, std::string("files"), {}}; });
      ImGui::SameLine();
      const Response grip = allocate(ctx, "##grip", {16, 16}, Sense::Click);
      report(ctx, grip, [&] { return WidgetInfo{Role::Splitter, true, std::string("Ridimensiona chat"), {}}; });
    });
  };
  d.frame(body);
  const FrameOutput out = d.frame(body);
  std::map<std::string, const AccessNode*> by_label;
  // Stores pointers into out.nodes, so the map is valid only while `out` lives. Of two nodes with
  // the same label the last wins.
  for (const AccessNode& n : out.nodes) by_label[n.label] = &n;
  // These stop the test early: operator[] on a missing label would insert a null pointer, which is
  // then dereferenced.
  ASSERT_TRUE(by_label.contains("files"));
  ASSERT_TRUE(by_label.contains("Ridimensiona chat"));
  EXPECT_EQ(role_name(by_label["files"]->role), "Pane");
  EXPECT_EQ(role_name(by_label["Ridimensiona chat"]->role), "Splitter");
  // The pane senses hover only, so it offers no action.
  EXPECT_EQ(by_label["files"]->actions, kActionNone);
  EXPECT_EQ(by_label["files"]->value, "");  // the region name is the label, not a value
}

}  // namespace
