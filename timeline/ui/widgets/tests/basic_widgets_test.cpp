/*
 * Drives the basic widgets through a test harness and checks what they report. The interaction
 * tests follow one pattern: a body lambda draws the widget, a frame runs, input is queued through
 * h.d, and four more frames let it take effect before the counters are compared. Geometry and
 * accessibility tests read rectangles and nodes from the frames instead. The avatar and string
 * tests call plain functions and need no harness.
 */
#include "timeline/ui/widgets/basic_widgets.hpp"
#include "timeline/ui/widgets/icon_button.hpp"

#include <gtest/gtest.h>

#include "timeline/ui/widgets/tests/kit_harness.hpp"

namespace {

using namespace widgets;
using k7_gui::Color;
using k7_gui::Response;
using k7_gui::Role;
using kit_test::Harness;

// Long enough to reach the tab's upper width limit of 224 in the geometry test.
const std::string kLongTitle = "A session title that is much too long for any tab in the strip";

TEST(widgets_basic, Geometry) {
  Harness h;
  struct TabRow {
    std::string title;
    bool selected;
    float want;
  };
  // Empty and one-letter titles are held at the minimum of 72 and the long one at 224. Pairing
  // selected with unselected shows that selection does not change either limit.
  for (const TabRow& r : {TabRow{"A", false, 72}, TabRow{"A", true, 72}, TabRow{"", false, 72},
                          TabRow{kLongTitle, false, 224}, TabRow{kLongTitle, true, 224}}) {
    Response resp;
    h.frame([&](k7_gui::Region& region) { resp = tab_item(region, r.title, r.selected, false, false).response; });
    EXPECT_EQ(resp.rect.width(), r.want) << r.title << " selected " << r.selected;
    EXPECT_EQ(resp.rect.height(), 28.0f);
  }
  // A middling title keeps its width when selected.
  float widths[2] = {};
  // The loop counter doubles as the selected flag: 0 draws the tab unselected, 1 selected.
  for (int sel = 0; sel < 2; ++sel)
    h.frame([&](k7_gui::Region& region) { widths[sel] = tab_item(region, "Refactor parser", sel, false, false).response.rect.width(); });
  EXPECT_EQ(widths[0], widths[1]);
  EXPECT_GT(widths[0], 72.0f);
  EXPECT_LT(widths[0], 224.0f);

  struct SwitchRow {
    const char* description;
    float want;  // 0: taller than 36
  };
  for (const SwitchRow& r : {SwitchRow{"", 36}, SwitchRow{"A description long enough to wrap over several lines of the "
                                                            "row at this width, which makes the row taller", 0}}) {
    bool value = false;
    Response resp;
    h.frame([&](k7_gui::Region& region) { resp = switch_row(region, "Sound", r.description, value); });
    EXPECT_EQ(resp.rect.width(), 480.0f);
    // A want of 0 stands for "no exact height": the wrapped text only has to make the row taller
    // than the plain 36.
    if (r.want > 0) EXPECT_EQ(resp.rect.height(), r.want) << r.description;
    else EXPECT_GT(resp.rect.height(), 36.0f);
  }
}

TEST(widgets_basic, SwitchFlipsOncePerClickAndOnSpace) {
  Harness h;
  bool value = false;
  int changes = 0;
  auto body = [&](k7_gui::Region& region) {
    if (switch_row(region, "Sound", "", value).changed) ++changes;
  };
  h.frame(body);
  h.d.click_at({40, 10});
  // Running more frames than one click needs also shows that the change is reported once and not
  // again on later frames.
  for (int i = 0; i < 4; ++i) h.frame(body);
  EXPECT_TRUE(value);
  EXPECT_EQ(changes, 1);
  h.d.key(k7_gui::Key::Space);  // it has focus from the click
  for (int i = 0; i < 4; ++i) h.frame(body);
  EXPECT_FALSE(value);
  EXPECT_EQ(changes, 2);
}

TEST(widgets_basic, CheckboxFlipsOnClickReportsItsStateAndKeepsWideLabels) {
  Harness h;
  const std::string label = "Option \xF0\x9F\x98\x80";  // an emoji, beyond 16 bits
  bool value = false;
  bool enabled = true;
  int changes = 0;
  k7_gui::FrameOutput out;
  auto body = [&](k7_gui::Region& region) {
    if (!enabled) ImGui::BeginDisabled();
    // Taken after BeginDisabled, so that the checkbox is drawn from a region obtained inside the
    // disabled scope.
    k7_gui::Region r = k7_gui::current_region(*region.ctx);
    if (checkbox(r, label, value).changed) ++changes;
    if (!enabled) ImGui::EndDisabled();
  };
  h.frame(body);
  h.d.click_at({6, 10});
  for (int i = 0; i < 4; ++i) out = h.frame(body);
  EXPECT_TRUE(value);
  EXPECT_EQ(changes, 1);
  const k7_gui::AccessNode* node = kit_test::find_node(out, k7_gui::Role::CheckBox, label);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->toggled, true);
  bool painted = false;
  // Compares the whole label byte for byte, so a lost or replaced emoji would fail here.
  for (const k7_gui::PaintedText& t : out.texts) painted |= t.text == label;
  EXPECT_TRUE(painted) << "the label goes through our text layout";

  enabled = false;  // a disabled box ignores clicks
  h.d.click_at({6, 10});
  for (int i = 0; i < 4; ++i) out = h.frame(body);
  EXPECT_TRUE(value);
  // The counter is never reset, so a total still at 1 means that the second click added nothing.
  EXPECT_EQ(changes, 1);
  node = kit_test::find_node(out, k7_gui::Role::CheckBox, label);
  ASSERT_NE(node, nullptr);
  EXPECT_TRUE(node->disabled);
}

TEST(widgets_basic, TabCloseSquareReportsCloseOnly) {
  Harness h;
  int tab_clicks = 0, closes = 0;
  Response tab;
  auto body = [&](k7_gui::Region& region) {
    const TabResult t = tab_item(region, "Session", true, false, false);
    tab = t.response;
    // Booleans add as 0 or 1, so the totals count the frames that reported a click.
    tab_clicks += t.response.clicked;
    closes += t.close_clicked;
  };
  h.frame(body);
  h.frame(body);
  // The close square is located from the right edge of the tab measured in the earlier frames,
  // because the tab's width depends on its title. The y of 14 is the middle of a 28-high tab.
  h.d.click_at({tab.rect.right - 14, 14});
  for (int i = 0; i < 4; ++i) h.frame(body);
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(tab_clicks, 0);
  // Near the left end, away from the close square. Totals carry over, so closes must stay at 1
  // while the tab gets its first click.
  h.d.click_at({20, 14});
  for (int i = 0; i < 4; ++i) h.frame(body);
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(tab_clicks, 1);
}

TEST(widgets_basic, TabReportsMiddleClickOnly) {
  Harness h;
  int middles = 0, tab_clicks = 0;
  auto body = [&](k7_gui::Region& region) {
    const TabResult t = tab_item_plain(region, "Terminal 1", false, false);
    middles += t.middle_clicked;
    tab_clicks += t.response.clicked;
  };
  h.frame(body);
  h.d.move_to({20, 14});
  // Button events carry no position, so the pointer has to be moved over the tab before the press
  // and release are queued.
  h.d.push(k7_gui::PointerButtonEvent{k7_gui::PointerButton::Middle, true});
  h.d.push(k7_gui::PointerButtonEvent{k7_gui::PointerButton::Middle, false});
  for (int i = 0; i < 4; ++i) h.frame(body);
  EXPECT_EQ(middles, 1);
  EXPECT_EQ(tab_clicks, 0);
  // Outside the tab the middle button is nobody's.
  h.d.move_to({400, 200});
  h.d.push(k7_gui::PointerButtonEvent{k7_gui::PointerButton::Middle, true});
  h.d.push(k7_gui::PointerButtonEvent{k7_gui::PointerButton::Middle, false});
  for (int i = 0; i < 4; ++i) h.frame(body);
  EXPECT_EQ(middles, 1);
}

TEST(widgets_basic, AccessibilityTable) {
  Harness h;
  bool on = true;
  k7_gui::FrameOutput out;
  for (int i = 0; i < 2; ++i) {
    out = h.frame([&](k7_gui::Region& region) {
      switch_row(region, "Notifications", "", on);
      tab_item(region, "Parser", true, true, false);
      // The extra id scope keeps the two disclosure toggles, drawn in the same region, from
      // sharing an ImGui id.
      ImGui::PushID("closed");
      disclosure_toggle(region, false);
      ImGui::PopID();
      disclosure_toggle(region, true);
      nav_row(region, {.label = "Untitled session", .selected = true});
      IconButtonSpec chat;
      chat.label = "Chat";
      chat.icon = icon::Icon::Chat;
      chat.badge = 3;
      icon_button(region, chat);
      ImGui::BeginDisabled();
      k7_gui::Region off = k7_gui::current_region(*region.ctx);
      nav_row(off, {.label = "Altre..."});
      ImGui::EndDisabled();
    });
  }
  struct Row {
    Role role;
    const char* label;
    // An empty optional means that the node has no on/off state at all, as for the close button;
    // false means that it has one and it is off.
    std::optional<bool> toggled;
    bool disabled = false;
  };
  const Row rows[] = {
      {Role::Switch, "Notifications", true},
      {Role::Tab, "Parser", true},
      {Role::Button, "Close tab", std::nullopt},
      {Role::Button, "Expand", false},
      {Role::Button, "Collapse", true},
      {Role::Button, "Untitled session", true},
      {Role::Button, "Chat", false},
      {Role::Button, "Altre...", false, true},
  };
  for (const Row& r : rows) {
    const auto* n = kit_test::find_node(out, r.role, r.label);
    ASSERT_NE(n, nullptr) << r.label;
    EXPECT_EQ(n->toggled, r.toggled) << r.label;
    EXPECT_EQ(n->disabled, r.disabled) << r.label;
  }
  int progress = 0;
  for (const auto& n : out.nodes) progress += n.role == Role::ProgressIndicator;
  EXPECT_EQ(progress, 1);  // the busy tab's indicator
}

TEST(widgets_basic, Avatar) {
  struct Row {
    const char* name;
    const char* letter;
  };
  // The rows cover an accented letter being capitalised, a digit kept as it is, a middle dot when
  // there is no letter or digit, one letter growing into two (SS), and leading spaces or
  // punctuation being skipped.
  for (const Row& r : {Row{"\xC3\xA9lan", "\xC3\x89"}, Row{"42", "4"}, Row{"!!!", "\xC2\xB7"}, Row{"", "\xC2\xB7"},
                       Row{"\xC3\x9F", "SS"}, Row{"  \xD0\xB6ук", "\xD0\x96"}, Row{"-x", "X"}})
    EXPECT_EQ(avatar_letter(r.name), r.letter) << r.name;
  // The hue of "élan": h = h·31 + byte over c3 a9 6c 61 6e, mod 360.
  std::uint32_t hh = 0;
  // Bytes are read as unsigned, since those above 0x7F could otherwise turn negative. The sum
  // reaches 185228179 here, and its remainder by 360 is 259, the literal checked below.
  for (unsigned char b : std::string("\xC3\xA9lan")) hh = hh * 31u + b;
  EXPECT_EQ(avatar_hue("\xC3\xA9lan"), hh % 360u);
  EXPECT_EQ(avatar_hue("\xC3\xA9lan"), 259u);
  EXPECT_EQ(avatar_hue(""), 0u);
  EXPECT_EQ(avatar_opaque_color(259), Color::from_rgb(166, 149, 196));
  // This is the opaque colour above at about 35% alpha with premultiplied channels: 166 becomes
  // 58, 149 becomes 52, 196 becomes 69, and 255 becomes 89.
  EXPECT_EQ(avatar_color("\xC3\xA9lan"), (Color{58, 52, 69, 89}));
  EXPECT_EQ(avatar_color("same"), avatar_color("same"));
}

TEST(widgets_basic, StrAfterMatch) {
  struct Row {
    const char* text;
    const char* pattern;
    const char* want;
  };
  // The result starts at the match and includes the pattern itself. No match gives an empty
  // string, while an empty pattern matches at the start and returns the whole text.
  for (const Row& r : {Row{"abc:def", ":", ":def"}, Row{"abc:def", ";", ""}, Row{"a::b", "::", "::b"},
                       Row{"abc", "", "abc"}, Row{"", "x", ""}})
    EXPECT_EQ(str_after_match(r.text, r.pattern), r.want) << r.text << " / " << r.pattern;
}

}  // namespace
