/*
 * Drives buttons, icon buttons, nav rows, tool titles and the tooltip rules, mostly through
 * headless frames, and checks their sizes, reported nodes, activation and painting. A typical test
 * keeps one Harness, hands a body to frame(), and reads back the Response, the nodes of the
 * FrameOutput or the vertices that the body added to the window's draw list. Input goes in between
 * frames: a click, key or pointer move is queued on the driver, and the same body is run again to
 * see its effect. The pure helpers, such as those for tooltip placement and badge text, are called
 * from tables without a frame.
 */
#include "timeline/ui/widgets/button.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "gui/k7_gui/text_layout.hpp"
#include "timeline/ui/widgets/frames.hpp"
#include "timeline/ui/widgets/icon_button.hpp"
#include "timeline/ui/widgets/basic_widgets.hpp"
#include "timeline/ui/widgets/spinner.hpp"
#include "timeline/ui/widgets/tooltip.hpp"
#include "timeline/ui/widgets/tests/kit_harness.hpp"

namespace {

using namespace widgets;
using k7_gui::Color;
using k7_gui::Rect;
using k7_gui::Response;
using k7_gui::Role;
using kit_test::Harness;

const float kInf = std::numeric_limits<float>::infinity();
// Being negative keeps it out of the exact-width branch, and no cut row uses -0.5, so it can share
// the `want` column with -150 and -100.
const float kOneRow = -0.5f;  // width check: one row, cut
const std::string kLong = "A label far too long to fit in any of the widths these rows give it";

// Width of `text` as the button lays it out (13 pt at 440).
float label_width(Harness& h, const std::string& text) {
  float w = 0;
  // Measuring takes a frame of its own, so it is called between frames and not from inside another
  // body.
  h.frame([&](k7_gui::Region& region) {
    w = k7_gui::layout_text_galley(*region.ctx, k7_text_job::styled_text_job(text, 13, 440, Color::placeholder()))->size.x;
  });
  return w;
}

TEST(widgets_button, Widths) {
  Harness h;
  // Measured before the table is built, because several expected widths are derived from it.
  const float ok_w = label_width(h, "OK");
  struct Row {
    const char* what;
    std::string label;
    float available, min_width, max_width;
    bool full_width, trailing;
    float want;  // < 0: a cut label, the button at most -want and less than a glyph short of it
  };
  // Space that a default button adds around its label. A trailing icon adds 22 more, so that row
  // expects 16 + 22 + ok_w.
  const float chrome = 16;
  // The rows fix the order in which the limits win. Full width ignores both of them: 300 available
  // with minimum 400 and maximum 50 gives 300. Otherwise the minimum beats the available width:
  // 180 in a room of 100 stays 180, even though the label has to be cut.
  const Row rows[] = {
      {"content width", "OK", 300, 0, kInf, false, false, chrome + ok_w},
      {"minimum", "OK", 300, 120, kInf, false, false, 120},
      {"full width beats min and max", "OK", 300, 400, 50, true, false, 300},
      {"cut to the available width", kLong, 150, 0, kInf, false, false, -150},
      {"cut to the maximum", kLong, 300, 0, 100, false, false, -100},
      {"minimum above available", kLong, 100, 180, kInf, false, false, 180},
      {"trailing icon reserve", "OK", 300, 0, kInf, false, true, chrome + 22 + ok_w},
      {"NaN maximum is unbounded", "OK", 300, 0, std::nanf(""), false, false, chrome + ok_w},
      {"negative minimum counts as 0", "OK", 300, -50, kInf, false, false, chrome + ok_w},
      {"newline stays on one row", "line one\nline two", 300, 0, kInf, false, false, kOneRow},
  };
  for (const Row& r : rows) {
    Response resp;
    k7_gui::Vec2 measured;
    h.frame([&](k7_gui::Region& region) {
      // The child window sets the available width for each row. The region has to be taken after
      // BeginChild, or it would still describe the 480-wide harness window.
      ImGui::BeginChild("room", {r.available, 100});
      k7_gui::Region inner = k7_gui::current_region(*region.ctx);
      ButtonSpec desc;
      desc.label = r.label;
      desc.min_width = r.min_width;
      desc.max_width = r.max_width;
      desc.full_width = r.full_width;
      if (r.trailing) desc.trailing_icon = icon::Icon::ChevronDown;
      measured = button_size(inner, desc);  // allocates nothing: the button still starts at the origin
      resp = button(inner, desc);
      ImGui::EndChild();
    });
    EXPECT_EQ(resp.rect.height(), 28.0f) << r.what;
    EXPECT_EQ(measured.x, resp.rect.width()) << r.what;
    EXPECT_EQ(measured.y, resp.rect.height()) << r.what;
    // A want of 0 or more is an exact width. For a cut label the button may end less than 13 below
    // the limit, since only whole glyphs are kept: -150 accepts widths above 137 and up to 150.
    if (r.want >= 0) {
      EXPECT_NEAR(resp.rect.width(), r.want, 0.01f) << r.what;
    } else if (r.want == kOneRow) {
      EXPECT_LE(resp.rect.width(), r.available) << r.what;
      // The button must be narrower than the same words joined by a space would need, while the
      // height check above still holds it to a single 28-high row.
      EXPECT_LT(resp.rect.width(), chrome + label_width(h, "line one line two")) << r.what;
    } else {
      EXPECT_LE(resp.rect.width(), -r.want) << r.what;
      EXPECT_GT(resp.rect.width(), -r.want - 13.0f) << r.what;
    }
  }
}

TEST(widgets_button, ReportsWholeLabelAndDisabledState) {
  Harness h;
  // Two frames so that the nodes of the rendered pass are there.
  k7_gui::FrameOutput out;
  for (int i = 0; i < 2; ++i) {
    out = h.frame([&](k7_gui::Region& region) {
      ButtonSpec cut;
      cut.label = kLong;
      cut.max_width = 80;
      cut.selected = true;
      button(region, cut);
      ImGui::BeginDisabled();
      // Taken again inside the disabled scope, so that the button and the spinner are submitted
      // with a region that belongs to it.
      k7_gui::Region off = k7_gui::current_region(*region.ctx);
      ButtonSpec dis;
      dis.label = "Disabled";
      button(off, dis);
      spinner(off);
      ImGui::EndDisabled();
    });
  }
  // find_node compares the whole label, so a hit proves that the node carries the uncut text
  // although the button is at most 80 wide.
  const auto* cut = kit_test::find_node(out, Role::Button, kLong);
  ASSERT_NE(cut, nullptr);
  EXPECT_EQ(cut->toggled, std::optional<bool>(true));
  EXPECT_FALSE(cut->disabled);
  const auto* dis = kit_test::find_node(out, Role::Button, "Disabled");
  ASSERT_NE(dis, nullptr);
  EXPECT_TRUE(dis->disabled);
  // An unselected button reports an explicit false, not an empty optional.
  EXPECT_EQ(dis->toggled, std::optional<bool>(false));
  bool spinner_seen = false;
  for (const auto& n : out.nodes) {
    if (n.role != Role::ProgressIndicator) continue;
    spinner_seen = true;
    // The spinner is submitted between BeginDisabled and EndDisabled like the button, yet its node
    // must not be marked disabled.
    EXPECT_FALSE(n.disabled);
    EXPECT_EQ(n.label, "");
  }
  EXPECT_TRUE(spinner_seen);
}

TEST(widgets_button, ClickAndKeyboardActivation) {
  Harness h;
  int clicks = 0;
  auto body = [&](k7_gui::Region& region) {
    ButtonSpec desc;
    desc.label = "Go";
    if (button(region, desc).clicked) ++clicks;
  };
  h.frame(body);
  h.d.click_at({5, 5});
  // Several frames let both the press and the release be handled. The count is summed over all of
  // them, so a click reported in two frames would fail as surely as one that is lost.
  for (int i = 0; i < 4; ++i) h.frame(body);
  EXPECT_EQ(clicks, 1);
  // The test sets no focus itself; Space has to reach the button in the state that the click left
  // behind.
  h.d.key(k7_gui::Key::Space);
  for (int i = 0; i < 4; ++i) h.frame(body);
  EXPECT_EQ(clicks, 2);
}

TEST(widgets_tooltip, StaysOnTheScreen) {
  struct Row {
    k7_gui::Vec2 pointer, size, want;
  };
  const k7_gui::Vec2 screen{800, 600};
  // With room, the tooltip sits 12 right of and 18 below the pointer. At x 790 a 120-wide box
  // would pass 800, so it moves to 800 - 120 = 680. At y 590 it goes above the pointer with a gap
  // of 4: 590 - 4 - 30 = 556.
  for (const Row& r : {
           Row{{100, 100}, {120, 30}, {112, 118}},  // room: right of and below the pointer
           Row{{790, 100}, {120, 30}, {680, 118}},  // the window's right edge: moved left
           Row{{100, 590}, {120, 30}, {112, 556}},  // the bottom: above the pointer
           Row{{795, 595}, {120, 30}, {680, 561}},  // the corner: both
           Row{{10, 10}, {900, 700}, {0, 0}},       // larger than the screen: at the origin
       }) {
    EXPECT_EQ(tooltip_position(r.pointer, r.size, screen), r.want);
  }
  EXPECT_EQ(icon_button_size({.size = 28}), (k7_gui::Vec2{28, 28}));
  EXPECT_EQ(icon_button_size({.size = -3}), (k7_gui::Vec2{0, 0}));
}

TEST(widgets_icon_button, BadgeText) {
  struct Row {
    std::uint64_t count;
    const char* want;
  };
  // Zero gives an empty text and 99 is the last count written out. The largest 64-bit value checks
  // that a huge count is not narrowed before the comparison.
  for (const Row& r : {Row{0, ""}, Row{5, "5"}, Row{99, "99"}, Row{100, "99+"},
                       Row{std::numeric_limits<std::uint64_t>::max(), "99+"}})
    EXPECT_EQ(badge_text(r.count), r.want) << r.count;
}

TEST(widgets_icon_button, InvisibleButtonStillReportsAndShowsItsTooltip) {
  Harness h;
  int vertices = -1;
  Response resp;
  auto body = [&](k7_gui::Region& region) {
    ImDrawList* list = ImGui::GetWindowDrawList();
    // The growth of the buffer across the call counts just the button's own vertices, whatever the
    // window has drawn before.
    const int before = list->VtxBuffer.Size;
    IconButtonSpec desc;
    desc.label = "Jump to latest";
    desc.icon = icon::Icon::ArrowDown;
    desc.round = true;
    desc.badge = 3;
    desc.opacity = 0.0f;
    resp = icon_button(region, desc);
    vertices = list->VtxBuffer.Size - before;
  };
  h.frame(body);
  h.d.move_to({10, 10});
  auto out = h.frame(body);
  EXPECT_EQ(vertices, 0);
  EXPECT_TRUE(resp.hovered);
  EXPECT_NE(kit_test::find_node(out, Role::Button, "Jump to latest"), nullptr);
  EXPECT_FALSE(tooltip_shown(h.d.gui(), resp.id));
  // The tooltip waits for a steady hover: it is still hidden after a step of 0.2 and shown after a
  // further 0.16, so the delay must end between those two checks.
  h.d.advance(0.2);
  h.frame(body);
  EXPECT_FALSE(tooltip_shown(h.d.gui(), resp.id));
  h.d.advance(0.16);
  h.frame(body);
  EXPECT_TRUE(tooltip_shown(h.d.gui(), resp.id));
  // NaN opacity paints nothing either.
  h.frame([&](k7_gui::Region& region) {
    ImDrawList* list = ImGui::GetWindowDrawList();
    const int before = list->VtxBuffer.Size;
    IconButtonSpec desc;
    desc.label = "n";
    desc.opacity = std::nanf("");
    desc.tooltip = false;
    icon_button(region, desc);
    vertices = list->VtxBuffer.Size - before;
  });
  EXPECT_EQ(vertices, 0);
}

// The right-most x that the label glyphs of a selected nav row reach.
float label_right_edge(Harness& h, const NavRowSpec& desc, Rect& row) {
  // Label glyphs are recognised by colour among the vertices that nav_row appends. The result
  // stays -1 when none match, and `row` receives the row's rect for the caller's limits.
  float right = -1;
  h.frame([&](k7_gui::Region& region) {
    ImDrawList* list = ImGui::GetWindowDrawList();
    const int before = list->VtxBuffer.Size;
    const Response r = nav_row(region, desc);
    row = r.rect;
    // Read inside the frame, after the harness has installed the palette that the row is drawn
    // with.
    const std::uint32_t label_col = k7_gui::to_imgui(palette_text());
    for (int i = before; i < list->VtxBuffer.Size; ++i)
      if (list->VtxBuffer[i].col == label_col) right = std::max(right, list->VtxBuffer[i].pos.x);
  });
  return right;
}

TEST(widgets_nav_row, LabelIsCutBeforeTheRightEdge) {
  Harness h;
  // Each case draws only one frame and compares colours exactly, so a fade towards the selected
  // look would hide the label from the search.
  h.d.gui().style().animation_time = 0.0f;
  struct Row {
    bool busy, attention;
    float reserve;
  };
  // The reserve is 8 for a plain row and 28 with a busy or attention mark. Both together still
  // take 28, so the two do not add up.
  for (const Row& r : {Row{false, false, 8}, Row{true, false, 28}, Row{false, true, 28}, Row{true, true, 28}}) {
    NavRowSpec desc;
    desc.label = kLong + kLong;
    desc.selected = true;  // label in Palette.text, the spinner in text_muted
    desc.busy = r.busy;
    desc.attention = r.attention;
    Rect row;
    const float right = label_right_edge(h, desc, row);
    EXPECT_EQ(row.height(), 28.0f);
    EXPECT_EQ(row.width(), 480.0f);
    EXPECT_LE(right, row.right - r.reserve + 0.5f) << r.busy << r.attention;
    // Together the two checks make a window: in a plain row the last glyph must end between 7.5
    // and 22 short of the right edge, and in a marked row between 27.5 and 42.
    EXPECT_GT(right, row.right - r.reserve - 14.0f) << r.busy << r.attention;  // cut near the limit, not earlier
  }
}

}  // namespace

namespace {

TEST(widgets_button, BadSizesCountAsZero) {
  Harness h;
  struct Row {
    float size;
    float want;
  };
  // The same number is fed to every size field of both widgets. NaN and -5 must act as 0, while 24
  // passes through unchanged and shows that valid sizes are left alone.
  for (const Row& r : {Row{std::nanf(""), 0}, Row{-5, 0}, Row{24, 24}}) {
    Response icon_resp, button_resp;
    h.frame([&](k7_gui::Region& region) {
      IconButtonSpec desc;
      desc.label = "Close file";
      desc.size = r.size;
      desc.icon_size = r.size;
      desc.opacity = 7.0f;  // above 1 counts as 1
      icon_resp = icon_button(region, desc);
      ButtonSpec b;
      b.label = "Retry";
      b.height = r.size;
      b.margin_x = r.size;
      b.font_size = r.size;
      button_resp = button(region, b);
    });
    EXPECT_EQ(icon_resp.rect.width(), r.want) << r.size;
    EXPECT_EQ(icon_resp.rect.height(), r.want) << r.size;
    EXPECT_EQ(button_resp.rect.height(), r.want) << r.size;
    // The width also depends on the label's text at the given font size, so only its sign is
    // checked.
    EXPECT_GE(button_resp.rect.width(), 0.0f) << r.size;
  }
}

TEST(widgets_button, ToolTitleTakesTextColourOneFrameAfterHover) {
  Harness h;
  const Color given = Color::from_rgb(200, 20, 20);
  Response r;
  std::vector<std::uint32_t> colours;
  auto body = [&](k7_gui::Region& region) {
    ImDrawList* list = ImGui::GetWindowDrawList();
    const int before = list->VtxBuffer.Size;
    r = tool_title_text(region, "Read file", 13, 530, given);
    // Cleared on every run, so the list describes the latest frame alone.
    colours.clear();
    for (int i = before; i < list->VtxBuffer.Size; ++i) colours.push_back(list->VtxBuffer[i].col);
  };
  auto all = [&](Color c) {
    const std::uint32_t want = k7_gui::to_imgui(c);
    // The emptiness check matters because all_of is true for an empty range, and a title that
    // painted nothing would otherwise pass.
    return !colours.empty() && std::all_of(colours.begin(), colours.end(), [&](std::uint32_t v) { return v == want; });
  };
  h.frame(body);
  EXPECT_TRUE(all(given));
  h.d.move_to({r.rect.left + 3, r.rect.top + 3});
  h.frame(body);
  EXPECT_TRUE(all(given));  // this frame's hover shows in the next one
  h.frame(body);
  EXPECT_TRUE(all(palette_text()));
}

}  // namespace
