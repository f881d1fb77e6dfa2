// The header row of tool presentations: when it reacts to clicks, what its
// subtitle does, its trailing labels, and the disclosure state kept by
// part id.
#include <gtest/gtest.h>

#include "gui/k7_gui/open_file.hpp"
#include "timeline/presentation/presentation_view.hpp"
#include "timeline/presentation/tool_views.hpp"
#include "timeline/presentation/tests/views_harness.hpp"

namespace {

using namespace presentation;
using k7_gui::Role;
using views_test::find_node;
using views_test::Harness;
using views_test::tool;

// Details decide whether the mark is there; kind and status then decide whether it and the title
// react. In these rows a web search, search or question still under way ignores clicks, while a
// running generic tool can already be opened. Without details nothing is clickable, even when
// completed.
TEST(presentation_header, ClickableRulesAndTheMark) {
  struct Row {
    std::string_view kind;
    const char* status;
    bool details;
    bool clickable;
  };
  const Row rows[] = {
      {kind::kWebsearch, "running", true, false}, {kind::kWebsearch, "completed", true, true},
      {kind::kSearch, "streaming", true, false},  {kind::kQuestion, "running", true, false},
      {kind::kQuestion, "error", true, true},     {kind::kGeneric, "running", true, true},
      {kind::kGeneric, "completed", false, false},
  };
  for (const Row& row : rows) {
    // Rows share the id "part-1" from tool(), so each needs its own context: the body opened by
    // one row would otherwise start open in the next.
    Harness h;
    ToolPresentation p = tool(row.kind, "Searched the web", row.status);
    p.has_details = row.details;
    p.urls = {"https://a.example/"};
    auto body = [&](k7_gui::Region& r) { show_presentation_body(p, r, 0); };
    auto out = h.frames(body);
    const std::string what = std::string(row.kind) + " " + row.status;
    // The title changes its role with its state: a Button when it takes clicks, a plain Label when
    // it does not. Exactly one of the two must exist, which the next two expectations check
    // together.
    const k7_gui::AccessNode* title = find_node(out, Role::Button, "Searched the web");
    const k7_gui::AccessNode* mark = find_node(out, Role::Button, "Expand");
    EXPECT_EQ(title != nullptr, row.clickable) << what;
    EXPECT_EQ(find_node(out, Role::Label, "Searched the web") != nullptr, !row.clickable) << what;
    // The mark stays in place, disabled, when details exist but cannot be opened yet, so its
    // presence follows details and not clickable.
    ASSERT_EQ(mark != nullptr, row.details) << what;
    if (mark) {
      EXPECT_EQ(mark->disabled, !row.clickable) << what;
      EXPECT_EQ(mark->toggled, false) << what;
    }

    // A click on the title opens the body only when clickable.
    const k7_gui::Rect target = title ? title->rect : find_node(out, Role::Label, "Searched the web")->rect;
    // The rect is a copy because title points into out.nodes, which the next assignment to out
    // replaces. The title's place is clicked even when it is only a label, to show that nothing
    // happens then.
    h.click(target);
    out = h.frames(body);
    // The mark is renamed from "Expand" to "Collapse" once the body is open, so its name tells the
    // disclosure state.
    EXPECT_EQ(find_node(out, Role::Button, "Collapse") != nullptr, row.clickable) << what;
    // Every row is given the same URL, but only a web search lists it: a failed question opens its
    // body and still shows no link.
    EXPECT_EQ(find_node(out, Role::Link, "https://a.example/") != nullptr, row.clickable && row.kind == kind::kWebsearch)
        << what;
  }
}

// A click on the subtitle has one of three results: a read target asks for a file to be opened, an
// https link opens its URL, and anything else acts like the title and toggles the body. The
// javascript: and file: rows pin down that those schemes get no Link node and emit no OpenUrl
// command.
TEST(presentation_header, SubtitleVariants) {
  struct Row {
    const char* name;
    std::string_view kind;
    std::string link;
    bool read_target;
    bool link_node;
    std::vector<std::string> urls;  // opened by a click on the subtitle
    bool toggles;                   // the click opens the body instead
  };
  const Row rows[] = {
      {"read", kind::kRead, "", true, true, {}, false},
      {"https", kind::kWebfetch, "https://example.com/x?y=1", false, true, {"https://example.com/x?y=1"}, false},
      {"javascript", kind::kWebfetch, "javascript:alert(1)", false, false, {}, true},
      {"file", kind::kWebfetch, "file:///C:/x.txt", false, false, {}, true},
      {"generic", kind::kGeneric, "", false, false, {}, true},
  };
  for (const Row& row : rows) {
    Harness h;
    ToolPresentation p = tool(row.kind, "Fetched");
    p.subtitle = row.link.empty() ? "a.txt" : row.link;
    p.link = row.link;
    if (row.read_target) p.read_target = ReadTarget::at_line("src/a.txt", 12);
    auto body = [&](k7_gui::Region& r) { show_presentation_body(p, r, 0); };
    auto out = h.frames(body);
    const k7_gui::AccessNode* link = find_node(out, Role::Link, p.subtitle);
    ASSERT_EQ(link != nullptr, row.link_node) << row.name;
    // A subtitle that leads nowhere is still found as a Button under its own text, since it shares
    // the header's toggle.
    const k7_gui::AccessNode* target = link ? link : find_node(out, Role::Button, p.subtitle);
    ASSERT_NE(target, nullptr) << row.name;
    h.click(target->rect);
    std::vector<std::string> urls;
    // Commands belong to the output of a single frame and frames() returns only its last one, so
    // the frames after the click are run singly and their commands gathered. Comparing the whole
    // list also catches a URL opened twice.
    for (int i = 0; i < 4; ++i)
      for (const auto& c : views_test::opened_urls(h.frame(body))) urls.push_back(c.text);
    EXPECT_EQ(urls, row.urls) << row.name;
    out = h.frames(body);
    EXPECT_EQ(find_node(out, Role::Button, "Collapse") != nullptr, row.toggles) << row.name;
    // The request is held by the GUI context and not by a frame's output, so it can still be taken
    // after several frames.
    const auto request = k7_gui::take_open_file_request(h.d.gui());
    if (row.read_target) {
      ASSERT_TRUE(request) << row.name;
      // The path comes from the read target; the subtitle on screen is only "a.txt".
      EXPECT_EQ(request->path, "src/a.txt");
      EXPECT_EQ(request->line, 12u);
    } else {
      EXPECT_FALSE(request) << row.name;
    }
  }
  // A read of a whole file asks for no line.
  Harness h;
  ToolPresentation p = tool(kind::kRead, "Read");
  p.subtitle = "b.txt";
  p.read_target = ReadTarget::file("b.txt");
  auto body = [&](k7_gui::Region& r) { show_presentation_body(p, r, 0); };
  auto out = h.frames(body);
  h.click(find_node(out, Role::Link, "b.txt")->rect);
  h.frames(body);
  EXPECT_EQ(k7_gui::take_open_file_request(h.d.gui()), (k7_gui::OpenFileRequest{std::nullopt, "b.txt"}));
}

// The subtitle gives way in two cases: an open shell that has a command, and reasoning that is
// open while still running. "View code" needs code that has finished streaming, and "Stopped"
// marks an interrupted tool. Arguments and match count stay in every row.
TEST(presentation_header, TrailingLabelsAndWhenTheSubtitleShows) {
  struct Row {
    const char* name;
    std::string_view kind;
    const char* status;
    bool open;
    std::string command;
    bool subtitle;
    bool view_code;
    bool stopped;
  };
  const Row rows[] = {
      {"shell closed", kind::kShell, "completed", false, "ls -la", true, false, false},
      {"shell open", kind::kShell, "completed", true, "ls -la", false, false, false},
      {"shell open, no command", kind::kShell, "completed", true, "", true, false, false},
      {"reasoning running open", kind::kReasoning, "running", true, "", false, false, false},
      {"reasoning done open", kind::kReasoning, "completed", true, "", true, false, false},
      {"execute streaming", kind::kExecute, "streaming", false, "print(1)", true, false, false},
      {"execute running", kind::kExecute, "running", false, "print(1)", true, true, false},
      {"execute no code", kind::kExecute, "completed", false, "", true, false, false},
      {"interrupted", kind::kGeneric, "interrupted", false, "", true, false, true},
  };
  for (const Row& row : rows) {
    Harness h;
    ToolPresentation p = tool(row.kind, "Title");
    p.status = row.status;
    p.subtitle = "the subtitle";
    p.command_text = row.command;
    p.body_text = "body";
    p.arguments = {"pattern=*.txt", "limit=3"};
    p.match_count = "(3 matches)";
    p.initially_open = row.open;
    auto out = h.frames([&](k7_gui::Region& r) { show_presentation_body(p, r, 0); });
    EXPECT_EQ(views_test::painted(out, "the subtitle"), row.subtitle) << row.name;
    EXPECT_EQ(find_node(out, Role::Button, "View code") != nullptr, row.view_code) << row.name;
    EXPECT_EQ(views_test::painted(out, "Stopped"), row.stopped) << row.name;
    // painted() compares whole texts, so each argument has to be drawn as a text of its own; a
    // joined "pattern=*.txt limit=3" would fail here.
    EXPECT_TRUE(views_test::painted(out, "pattern=*.txt")) << row.name;
    EXPECT_TRUE(views_test::painted(out, "limit=3")) << row.name;
    EXPECT_TRUE(views_test::painted(out, "(3 matches)")) << row.name;
  }
}

// When the row is too narrow the subtitle gives up width, so that the argument after it stays
// inside the panel.
TEST(presentation_header, OneRowAndTheTrailingLabelsKeepTheirRoomInANarrowPanel) {
  Harness h({300, 400});
  ToolPresentation p = tool(kind::kGeneric, "Called `a_tool_with_a_long_name`");
  p.subtitle = "a subtitle that is far too long to fit in this narrow panel at all";
  p.arguments = {"n=1"};
  auto out = h.frames([&](k7_gui::Region& r) { show_presentation_body(p, r, 0); });
  const auto* title = views_test::painted_text(out, p.title);
  // The lookup uses the full subtitle, so a shortened one must still report its whole string; only
  // its rect shows the cut.
  const auto* subtitle = views_test::painted_text(out, p.subtitle);
  const auto* arg = views_test::painted_text(out, "n=1");
  ASSERT_TRUE(title && subtitle && arg);
  EXPECT_LE(arg->rect.right, 300.5f) << "the argument still fits";
  EXPECT_LE(subtitle->rect.right, arg->rect.left);
  // All on one row of 22 points.
  for (const auto* t : {title, subtitle, arg}) {
    EXPECT_GE(t->rect.top, 0.0f);
    EXPECT_LE(t->rect.bottom, 22.5f);
  }
}

// The steps build on each other: part-1 is opened by a click, and its stored state must survive
// both the rebuild and the visits to part-2 and part-3.
TEST(presentation_header, DisclosureStateFollowsThePartIdAcrossRebuilds) {
  Harness h;
  ToolPresentation p = tool(kind::kGeneric, "Called `x`");
  p.body_text = "the body text";
  // p is captured by reference, so later changes to it, even a whole new presentation, are drawn
  // by this same lambda.
  auto body = [&](k7_gui::Region& r) { show_presentation_body(p, r, 0); };
  auto out = h.frames(body);
  EXPECT_FALSE(views_test::painted(out, "the body text"));
  h.click(find_node(out, Role::Button, "Called `x`")->rect);
  out = h.frames(body);
  EXPECT_TRUE(views_test::painted(out, "the body text"));

  // A new presentation of the same part (a rebuilt document) stays open.
  p = tool(kind::kGeneric, "Called `x`");
  p.body_text = "the body text, grown";
  out = h.frames(body);
  EXPECT_TRUE(views_test::painted(out, "the body text, grown"));
  EXPECT_NE(find_node(out, Role::Button, "Collapse"), nullptr);

  // Another part starts at its initial state.
  p.id = "part-2";
  out = h.frames(body);
  EXPECT_FALSE(views_test::painted(out, "the body text, grown"));
  p.id = "part-3";
  p.initially_open = true;
  out = h.frames(body);
  EXPECT_TRUE(views_test::painted(out, "the body text, grown"));

  // Without details no body shows, even when the stored state is open, and
  // a hidden presentation draws nothing at all.
  p.id = "part-1";
  // part-1 is still stored as open and initially_open is still true from part-3, so only the lack
  // of details can keep the body away.
  p.has_details = false;
  out = h.frames(body);
  EXPECT_FALSE(views_test::painted(out, "the body text, grown"));
  EXPECT_TRUE(views_test::painted(out, "Called `x`"));
  p.hidden = true;
  out = h.frames(body);
  EXPECT_FALSE(views_test::painted(out, "Called `x`"));
}

TEST(presentation_header, FailedTitleIsPaintedInTheDangerColour) {
  Harness h({300, 60});
  ToolPresentation p = tool(kind::kGeneric, "\u2588\u2588\u2588\u2588");  // full blocks: solid glyph pixels
  p.status = "error";
  h.frames([&](k7_gui::Region& r) { show_presentation_body(p, r, 0); });
  // Theme 0 and the light mode must match what Harness::frame installs, or the wanted colour would
  // come from another palette.
  const widgets::Palette pal = widgets::palette_for_theme(0, false);
  auto image = h.d.pixels(pal.surface);
  ASSERT_TRUE(image.has_value()) << image.error();
  int danger = 0;
  const k7_gui::Color want = widgets::flag_colors(false).danger;
  // The scan covers the left 60 by 22 pixels, 1320 in all and one header row high; more than 50 of
  // them must match.
  for (int y = 0; y < 22; ++y)
    for (int x = 0; x < 60; ++x) {
      const auto c = image->at(x, y);
      // A pixel counts when its three channel differences add up to less than 12: 3 + 4 + 4
      // passes, 4 + 4 + 4 does not.
      danger += std::abs(c.r - want.r) + std::abs(c.g - want.g) + std::abs(c.b - want.b) < 12;
    }
  EXPECT_GT(danger, 50);
}

}  // namespace

namespace {

TEST(presentation_header, ActivityIndicatorLeftOfTheTitleWhileRunning) {
  for (const char* status : {"running", "streaming", "completed"}) {
    Harness h;
    ToolPresentation p = tool(kind::kGeneric, "Called `x`", status);
    auto out = h.frames([&](k7_gui::Region& r) {
      // The indicator sits left of the title, so the header is moved away from the window edge to
      // give it room. The region has to be fetched again because r was taken before the cursor
      // moved.
      ImGui::SetCursorScreenPos({40, 10});
      k7_gui::Region here = k7_gui::current_region(*r.ctx);
      show_presentation_body(p, here, 0);
    });
    const bool running = std::string_view(status) != "completed";
    const k7_gui::AccessNode* spinner = nullptr;
    for (const auto& n : out.nodes)
      if (n.role == Role::ProgressIndicator) spinner = &n;
    ASSERT_EQ(spinner != nullptr, running) << status;
    if (!spinner) continue;
    const k7_gui::AccessNode* title = find_node(out, Role::Button, "Called `x`");
    ASSERT_NE(title, nullptr);
    EXPECT_FLOAT_EQ(spinner->rect.width(), 12.0f);
    // The centre lies 12 points before the title. With a title starting at 40, the 12 point wide
    // indicator spans 22 to 34 and leaves a gap of 6.
    EXPECT_FLOAT_EQ((spinner->rect.left + spinner->rect.right) / 2, title->rect.left - 12.0f);
    EXPECT_FLOAT_EQ((spinner->rect.top + spinner->rect.bottom) / 2, (title->rect.top + title->rect.bottom) / 2);
  }
}

}  // namespace

namespace {

// Subtitle and arguments are joined by spaces into one text, with the comma at its very end. An
// empty subtitle suppresses the whole line, arguments and comma included.
TEST(presentation_title_line, GroupedRowsAndTheirReadTargets) {
  struct Row {
    const char* subtitle;
    std::vector<std::string> arguments;
    bool comma;
    bool read;
    std::string line;  // empty: nothing drawn
  };
  const Row rows[] = {
      {"src", {"pattern=*.txt"}, false, false, "src pattern=*.txt"},
      {"src", {"pattern=*.txt", "n=2"}, true, false, "src pattern=*.txt n=2,"},
      {"a.txt", {}, true, true, "a.txt,"},
      {"", {"pattern=*.txt"}, true, false, ""},
  };
  for (const Row& row : rows) {
    Harness h;
    ToolPresentation p = tool(kind::kRead, "Read");
    p.subtitle = row.subtitle;
    p.arguments = row.arguments;
    if (row.read) p.read_target = ReadTarget::at_line("src/a.txt", 3);
    auto body = [&](k7_gui::Region& r) { tool_title_line(r, p, row.comma); };
    auto out = h.frames(body);
    if (row.line.empty()) {
      EXPECT_TRUE(out.texts.empty());
      continue;
    }
    EXPECT_TRUE(views_test::painted(out, row.line)) << row.line;
    // The link takes the entire drawn line as its name, comma included, so "a.txt," is what must
    // be looked up.
    const k7_gui::AccessNode* link = find_node(out, Role::Link, row.line);
    ASSERT_EQ(link != nullptr, row.read) << row.line;
    if (!link) continue;
    h.click(link->rect);
    h.frames(body);
    EXPECT_EQ(k7_gui::take_open_file_request(h.d.gui()), (k7_gui::OpenFileRequest{3, "src/a.txt"}));
  }
}

}  // namespace
