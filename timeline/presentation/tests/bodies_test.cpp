// Bodies by kind: the execute window, web search links, the execute body's
// nested calls and output section, questions, and how tall long outputs
// may grow.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <limits>

#include "imgui_internal.h"
#include "timeline/presentation/presentation_view.hpp"
#include "timeline/presentation/tests/views_harness.hpp"
#include "timeline/ui/widgets/floating_window.hpp"
#include "timeline/ui/widgets/temp_memory.hpp"

namespace {

using namespace presentation;
using k7_gui::Role;
using views_test::count_nodes;
using views_test::find_node;
using views_test::Harness;
using views_test::painted;
using views_test::tool;

// The layout cursor's height after drawing (where the next item would go).
float drawn_height(Harness& h, ToolPresentation& p) {
  // Each frame overwrites y, so the value returned comes from the last frame drawn.
  float y = 0;
  h.frames([&](k7_gui::Region& r) {
    show_presentation_body(p, r, 0);
    y = ImGui::GetCursorPosY();
  });
  return y;
}

// Rebuilds the window's name along the same id path the view uses: the part id, "execute-details",
// then "window". It needs a frame of its own because ImGui's id stack exists only inside a window.
// The presentation is not drawn in that frame, yet ImGui still finds a window it has created
// before; the result is null if it never has.
ImGuiWindow* execute_window(Harness& h, std::string_view part_id) {
  ImGuiWindow* found = nullptr;
  h.frame([&](k7_gui::Region&) {
    // Both ends are passed because a string_view need not be zero-terminated.
    ImGui::PushID(part_id.data(), part_id.data() + part_id.size());
    const k7_gui::Id details = widgets::scope_memory_id("execute-details");
    ImGui::PopID();
    found = ImGui::FindWindowByName(widgets::floating_window_name("Execute code", details.with("window")).c_str());
  });
  return found;
}

// The window's shown flag and the disclosure's open flag are separate state, so this test drives
// the first and checks that the second stays closed. ImGui keeps the position under the window's
// name, which is why closing and showing again must not change the name.
TEST(presentation_execute, WindowOpensClosesAndReopensWhereItWas) {
  Harness h({900, 700});
  ToolPresentation p = tool(kind::kExecute, "Execute", "completed");
  p.subtitle = "the subtitle";
  // Leading and trailing spaces and the final newline are there so that a copy which trims or
  // reformats the code would differ.
  p.command_text = "print('hi')\n  x = 1  \n";
  auto body = [&](k7_gui::Region& r) { show_presentation_body(p, r, 0); };
  auto out = h.frames(body);
  EXPECT_EQ(count_nodes(out, Role::Window, "Execute code"), 0);
  EXPECT_EQ(find_node(out, Role::Button, "Collapse"), nullptr) << "the disclosure stays closed";

  h.click(find_node(out, Role::Button, "View code")->rect);
  out = h.frames(body);
  ASSERT_EQ(count_nodes(out, Role::Window, "Execute code"), 1);
  EXPECT_EQ(find_node(out, Role::Button, "Collapse"), nullptr) << "the window shows while the disclosure is closed";
  EXPECT_TRUE(painted(out, p.command_text));

  // "Copy code" copies the code exactly.
  h.click(find_node(out, Role::Button, "Copy code")->rect);
  // The copied text is reported by one of the frames after the click. Four frames are polled and
  // the last report is kept, so the test does not depend on which one it is.
  std::optional<std::string> copied;
  for (int i = 0; i < 4; ++i)
    if (auto c = h.frame(body).copied_text) copied = c;
  EXPECT_EQ(copied, p.command_text);

  // Move it, close it with its close button, show it again: same place.
  ImGuiWindow* w = execute_window(h, p.id);
  // Stops here on null, since the next frame hands the pointer to ImGui.
  ASSERT_NE(w, nullptr);
  // Moves the window through ImGui itself, as a drag would leave it, in a frame that does not draw
  // the presentation.
  h.frame([&](k7_gui::Region&) { ImGui::SetWindowPos(w, {300, 200}); });
  out = h.frames(body);
  // The button is activated by its node id and not by a pointer position, so it does not matter
  // what lies over it at the new place.
  h.d.push(k7_gui::ActivateEvent{find_node(out, Role::Button, "Close window")->id.value});
  out = h.frames(body);
  EXPECT_EQ(count_nodes(out, Role::Window, "Execute code"), 0);
  h.click(find_node(out, Role::Button, "View code")->rect);
  out = h.frames(body);
  EXPECT_EQ(count_nodes(out, Role::Window, "Execute code"), 1);
  // Looked up again by name: finding the window at 300, 200 shows that the reopened one has the
  // same ImGui identity.
  w = execute_window(h, p.id);
  EXPECT_EQ(w->Pos.x, 300.0f);
  EXPECT_EQ(w->Pos.y, 200.0f);

  // While the presentation is not drawn the window is not either, and it
  // comes back with it.
  out = h.frames([](k7_gui::Region&) {});
  EXPECT_EQ(count_nodes(out, Role::Window, "Execute code"), 0);
  out = h.frames(body);
  EXPECT_EQ(count_nodes(out, Role::Window, "Execute code"), 1);
}

TEST(presentation_execute, TwoWindowsShowAtOnce) {
  Harness h({900, 700});
  ToolPresentation a = tool(kind::kExecute, "Execute"), b = tool(kind::kExecute, "Execute");
  // The ids must differ. Both windows have the same title, and the scope made from the part id is
  // what keeps their shown flags and window names apart; the index is only a salt for the generic
  // body.
  a.id = "exec-a";
  b.id = "exec-b";
  a.command_text = "code a";
  b.command_text = "code b";
  auto body = [&](k7_gui::Region& r) {
    show_presentation_body(a, r, 0);
    show_presentation_body(b, r, 1);
  };
  auto out = h.frames(body);
  // Both buttons carry the same label and find_node gives one node, so the rectangles are gathered
  // from the whole node list.
  std::vector<k7_gui::Rect> buttons;
  for (const auto& n : out.nodes)
    if (n.role == Role::Button && n.label == "View code") buttons.push_back(n.rect);
  ASSERT_EQ(buttons.size(), 2u);
  // The second click uses a rectangle measured before the first window opened, so opening a window
  // must not shift the headers.
  for (const auto& r : buttons) {
    h.click(r);
    h.frames(body);
  }
  out = h.frames(body);
  EXPECT_EQ(count_nodes(out, Role::Window, "Execute code"), 2);
  EXPECT_TRUE(painted(out, "code a"));
  EXPECT_TRUE(painted(out, "code b"));
}

TEST(presentation_execute, BodyNestedCallsFailureTextAndOutputSection) {
  Harness h;
  ToolPresentation p = tool(kind::kExecute, "Execute");
  p.initially_open = true;
  // The first call has a short argument list, which the row's label joins in brackets, and name
  // and value pairs, which the opened row lists. The second has neither, so its label is the tool
  // name alone.
  p.nested_calls = {{"read", "completed", {"path=src/a.txt", "limit=20"}, {{"path", "src/a.txt"}, {"limit", "20"}}},
                    {"glob", "error", {}, {}}};
  p.body_text = "Traceback: boom";
  p.output_text = "a\nb\nc";
  auto body = [&](k7_gui::Region& r) { show_presentation_body(p, r, 0); };
  auto out = h.frames(body);
  const k7_gui::AccessNode* row = find_node(out, Role::Button, "read [path=src/a.txt, limit=20]");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->toggled, false);
  EXPECT_NE(find_node(out, Role::Button, "glob"), nullptr) << "no input: the bare tool name";
  EXPECT_TRUE(painted(out, "Traceback: boom"));
  const k7_gui::AccessNode* section = find_node(out, Role::Button, "Output 3 lines");
  ASSERT_NE(section, nullptr);
  EXPECT_EQ(section->toggled, false);
  EXPECT_FALSE(painted(out, "a\nb\nc")) << "the output section starts closed";
  // The argument pairs belong to the opened row, so the bare value must not be painted while the
  // row is closed.
  EXPECT_FALSE(painted(out, "src/a.txt"));

  // row points into out, so it has to be used before the next line replaces out.
  h.click(row->rect);
  out = h.frames(body);
  EXPECT_TRUE(painted(out, "completed"));
  EXPECT_TRUE(painted(out, "path"));
  EXPECT_TRUE(painted(out, "src/a.txt"));
  EXPECT_TRUE(painted(out, "20"));

  h.click(find_node(out, Role::Button, "Output 3 lines")->rect);
  out = h.frames(body);
  EXPECT_TRUE(painted(out, "a\nb\nc"));
  h.click(find_node(out, Role::Button, "Copy output")->rect);
  std::optional<std::string> copied;
  for (int i = 0; i < 4; ++i)
    if (auto c = h.frame(body).copied_text) copied = c;
  EXPECT_EQ(copied, "a\nb\nc");
  // Drawing the section fills the line count cell: two newlines separate three lines. An unfilled
  // cell counts as 0 here, which fails the check without reading through null.
  EXPECT_EQ(p.output_line_count.get() ? *p.output_line_count.get() : 0u, 3u);

  ToolPresentation one = tool(kind::kExecute, "Execute");
  // A new id gives this presentation its own stored state, so nothing opened above carries over.
  one.id = "part-one-line";
  one.initially_open = true;
  one.output_text = "x";
  out = h.frames([&](k7_gui::Region& r) { show_presentation_body(one, r, 0); });
  // The label keeps the plural for a single line.
  EXPECT_NE(find_node(out, Role::Button, "Output 1 lines"), nullptr);
}

// Checks both halves of row clipping: few rows become nodes, while the full height is still
// reserved so that scrolling stays correct.
TEST(presentation_execute, TenThousandNestedCallsLayOutOnlyTheRowsInView) {
  Harness h({696, 600});
  ToolPresentation p = tool(kind::kExecute, "Execute");
  p.initially_open = true;
  for (int i = 0; i < 10000; ++i)
    p.nested_calls.push_back({"read", "completed", {fmt::format("path=src/{}.txt", i)}, {}});
  float height = 0;
  auto out = h.frames([&](k7_gui::Region& r) {
    show_presentation_body(p, r, 0);
    // Read after the body, so it includes the space reserved for rows that were not laid out.
    height = ImGui::GetCursorPosY();
  });
  int rows = 0;
  // The comparison adds 1 for each matching row and 0 for other nodes.
  for (const auto& n : out.nodes) rows += n.role == Role::Button && n.label.starts_with("read [path=src/");
  EXPECT_GT(rows, 10);
  // At more than 20 points a row, a 600 point window shows fewer than 30, so the limit of 60
  // leaves room for some rows laid out beyond the edges.
  EXPECT_LT(rows, 60) << "rows below the window are not laid out";
  EXPECT_GT(height, 10000 * 20.0f) << "but each keeps its height";
}

TEST(presentation_execute, EmptySuccessShowsNothingBelowTheHeader) {
  Harness h;
  ToolPresentation p = tool(kind::kExecute, "Execute");
  const float closed = drawn_height(h, p);
  // A new id means no stored disclosure state, so initially_open decides. With no nested calls,
  // text or output, the open body must add exactly nothing, not even an item gap.
  p.id = "part-open";
  p.initially_open = true;
  EXPECT_EQ(drawn_height(h, p), closed);
}

TEST(presentation_websearch, TenLinksThenAButtonForTheRest) {
  // The counts sit at the limit, one above it and well above it: 10 links need no button, 11 leave
  // "1 more" and 25 leave "15 more".
  for (int n : {10, 11, 25}) {
    Harness h;
    ToolPresentation p = tool(kind::kWebsearch, "Searched the web");
    p.initially_open = true;
    for (int i = 0; i < n; ++i) p.urls.push_back(fmt::format("https://site{}.example/page", i));
    // Index 3 is among the first ten, so this entry is listed from the start and counts as a link
    // like the others.
    if (n == 25) p.urls[3] = "javascript:alert(1)";  // listed, never opened
    auto body = [&](k7_gui::Region& r) { show_presentation_body(p, r, 0); };
    auto out = h.frames(body);
    EXPECT_EQ(count_nodes(out, Role::Link), std::min(n, 10)) << n;
    // For 10 links this is "0 more", a label that must not appear.
    const std::string more = fmt::format("{} more", n - 10);
    const k7_gui::AccessNode* button = find_node(out, Role::Button, more);
    ASSERT_EQ(button != nullptr, n > 10) << n;
    if (n == 11) {
      EXPECT_EQ(more, "1 more");
    }

    const k7_gui::AccessNode* first = find_node(out, Role::Link, p.urls[0]);
    ASSERT_NE(first, nullptr);
    h.click(first->rect);
    std::vector<std::string> urls;
    for (int i = 0; i < 4; ++i)
      for (const auto& c : views_test::opened_urls(h.frame(body))) urls.push_back(c.text);
    // Comparing the whole list also catches a click that opens the address twice, in one frame or
    // in several.
    EXPECT_EQ(urls, std::vector<std::string>{p.urls[0]});
    // Ten links end here, as there is nothing to expand. For the others button is still valid,
    // because out has not been replaced since it was found.
    if (!button) continue;

    h.click(button->rect);
    out = h.frames(body);
    EXPECT_EQ(count_nodes(out, Role::Link), n) << n;
    EXPECT_EQ(find_node(out, Role::Button, more), nullptr);
    if (n == 25) {
      // Activation by node id reaches the link wherever it is laid out, and still no frame may ask
      // for the address to be opened.
      h.d.push(k7_gui::ActivateEvent{find_node(out, Role::Link, "javascript:alert(1)")->id.value});
      for (int i = 0; i < 4; ++i) EXPECT_TRUE(views_test::opened_urls(h.frame(body)).empty());
    }
  }
}

TEST(presentation_bodies, LongOutputsStayInTheirAreaButReasoningIsNotClipped) {
  Harness h;
  ToolPresentation p = tool(kind::kGeneric, "Called `x`");
  p.body_text = views_test::numbered_lines(10000);
  const float closed = drawn_height(h, p);
  // The closed height was measured under another id, so the open drawing starts from
  // initially_open and not from earlier state.
  p.id = "part-open";
  p.initially_open = true;
  const float open = drawn_height(h, p);
  EXPECT_GT(open, closed + 200.0f);
  // The body may add its 260 point scroll area and the item gaps around it, however many lines the
  // text has. The lower bound above shows that the area is really filled.
  EXPECT_LE(open - closed, 260.0f + 2 * ImGui::GetStyle().ItemSpacing.y);

  ToolPresentation r = tool(kind::kReasoning, "Thought");
  std::string text;
  // Forty paragraphs pass the 600 points checked below at an average of only 15 points each, far
  // more than a 260 point area could add.
  for (int i = 0; i < 40; ++i) text += fmt::format("Paragraph {} of the reasoning.\n\n", i);
  r.body_text = text;
  const float r_closed = drawn_height(h, r);
  r.id = "reasoning-open";
  r.initially_open = true;
  EXPECT_GT(drawn_height(h, r) - r_closed, 600.0f) << "a reasoning body has no scroll area";

  // Search output sits in its own area of at most 260 points.
  ToolPresentation s = tool(kind::kSearch, "Searched");
  // Five hundred lines overflow the area many times over, so the upper bound below tests the limit
  // and not the length of the text.
  s.body_text = views_test::numbered_lines(500);
  const float s_closed = drawn_height(h, s);
  s.id = "search-open";
  s.initially_open = true;
  const float s_open = drawn_height(h, s);
  EXPECT_GT(s_open, s_closed + 200.0f);
  EXPECT_LE(s_open - s_closed, 260.0f + 2 * ImGui::GetStyle().ItemSpacing.y);
}

TEST(presentation_bodies, QuestionsAndAnswersInOrder) {
  Harness h;
  ToolPresentation p = tool(kind::kQuestion, "Asked 2 questions");
  p.initially_open = true;
  p.answers = {{"Which colour?", "Blue"}, {"How many?", "(no answer)"}};
  auto out = h.frames([&](k7_gui::Region& r) { show_presentation_body(p, r, 0); });
  std::vector<std::string> order;
  // Only the four expected texts are picked out, in the order they were drawn, so a missing,
  // repeated or swapped one changes the list.
  for (const auto& t : out.texts)
    if (t.text == "Which colour?" || t.text == "Blue" || t.text == "How many?" || t.text == "(no answer)")
      order.push_back(t.text);
  EXPECT_EQ(order, (std::vector<std::string>{"Which colour?", "Blue", "How many?", "(no answer)"}));
}

}  // namespace

namespace {

// The same clipping rule as for nested calls, applied to the list after its button has been
// pressed, when all 100000 addresses are part of it.
TEST(presentation_websearch, AHundredThousandLinksLayOutOnlyThoseInView) {
  Harness h({696, 600});
  ToolPresentation p = tool(kind::kWebsearch, "Searched the web");
  p.initially_open = true;
  for (int i = 0; i < 100000; ++i) p.urls.push_back(fmt::format("https://site{}.example/", i));
  float height = 0;
  auto body = [&](k7_gui::Region& r) {
    show_presentation_body(p, r, 0);
    height = ImGui::GetCursorPosY();
  };
  auto out = h.frames(body);
  // 100000 links less the ten already shown leave 99990.
  h.click(find_node(out, Role::Button, "99990 more")->rect);
  out = h.frames(body);
  EXPECT_GT(count_nodes(out, Role::Link), 10);
  EXPECT_LT(count_nodes(out, Role::Link), 60);
  // Expanding keeps the view at the top of the list, so the first link is still among those laid
  // out.
  EXPECT_NE(find_node(out, Role::Link, "https://site0.example/"), nullptr);
  // The reserved height must pass 1.4 million points, which a float still holds to the whole
  // point.
  EXPECT_GT(height, 100000 * 14.0f) << "every link keeps its row";
}

TEST(presentation_bodies, HostileFieldsDrawWithoutTrouble) {
  // Two bytes that never occur in UTF-8, a lead byte without its continuation, control characters,
  // ImGui's "###" id marker and printf conversions, all in one string that goes into most text
  // fields below.
  const std::string bad_utf8 = "\xff\xfe\xc3 title \x01\x1b[31m###x %s %n";
  std::vector<ToolPresentation> all;
  for (std::string_view k : {kind::kGeneric, kind::kRead, kind::kSearch, kind::kContextSearch, kind::kFileChange,
                             kind::kShell, kind::kSkill, kind::kExecute, kind::kSubagent, kind::kQuestion,
                             kind::kWebfetch, kind::kWebsearch, kind::kError, kind::kReasoning}) {
    ToolPresentation p = tool(k, bad_utf8, "running");
    // ImGui's string hash starts over at "###", so an id that ends in it is an edge case for the
    // id scope.
    p.id = std::string(k) + "###";
    p.initially_open = true;
    // 5000 letters without a space give wrapping and cutting no place to break.
    p.subtitle = bad_utf8 + std::string(5000, 'w');
    p.link = "https://example.com/\x01";
    p.arguments = {bad_utf8, ""};
    p.command_text = bad_utf8;
    p.output_text = bad_utf8 + "\r\n\r\n";
    // Puts the text once inside a code fence and once in a table cell, which take different paths
    // through Markdown than a plain paragraph.
    p.body_text = "```\n" + bad_utf8 + "\n```\n| a |\n|---|\n| " + bad_utf8 + " |";
    // An empty address, a malformed one and one with a scheme that is not a web page.
    p.urls = {"", bad_utf8, "javascript:x"};
    p.answers = {{"", ""}, {bad_utf8, bad_utf8}};
    p.nested_calls = {{"", "", {}, {{"", ""}, {bad_utf8, ""}}}};
    p.match_count = bad_utf8;
    p.diagnostics = {bad_utf8};
    file_change::FileChange c;
    // NaN compares false with everything, and neither it nor -1e300 has a value in any integer
    // type, so the counts cannot simply be cast for the chips.
    c.additions = std::numeric_limits<double>::quiet_NaN();
    c.deletions = -1e300;
    c.file_name = bad_utf8;
    c.shown_directory = bad_utf8;
    c.path = bad_utf8;
    c.initially_open = true;
    p.file_changes = {c, c};  // one path twice
    all.push_back(std::move(p));
  }
  // The usual width, one too narrow for most labels, and none at all.
  for (float width : {696.0f, 40.0f, 0.0f}) {
    // The harness keeps a surface at least one point wide; the zero width is set on the region
    // alone, inside the frame.
    Harness h({std::max(width, 1.0f), 800});
    auto out = h.frames([&](k7_gui::Region& r) {
      r.available.x = width;
      for (std::size_t i = 0; i < all.size(); ++i) show_presentation_body(all[i], r, i);
    });
    EXPECT_FALSE(out.nodes.empty()) << width;
    // Every clickable thing still reports itself.
    for (const auto& n : out.nodes) {
      // Other roles need not be clickable, so only buttons and links are held to the rule.
      if (n.role != Role::Button && n.role != Role::Link) continue;
      EXPECT_TRUE(n.actions & k7_gui::kActionClick) << n.label;
    }
  }
}

}  // namespace
