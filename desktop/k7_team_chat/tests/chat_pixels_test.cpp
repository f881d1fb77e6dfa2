// The chat's colours as they reach the pixels (offscreen rendering, one
// pixel per point): the presence dot, the status toast's frame and check
// icon, the profile chip's focus ring and the error lines, in the light and
// dark forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "desktop/k7_team_chat/account.hpp"
#include "desktop/k7_team_chat/header.hpp"
#include "desktop/k7_team_chat/profile.hpp"
#include "desktop/k7_team_chat/tests/chat_view_rig.hpp"
#include "desktop/k7_team_chat/view.hpp"
#include "gui/k7_gui/offscreen.hpp"
#include "imgui.h"
#include "timeline/ui/widgets/frames.hpp"
#include "timeline/ui/widgets/palette.hpp"

namespace {

using namespace k7_team_chat;
using chat_view_test::ViewRig;
using k7_gui::Color;
using k7_gui::Rect;
using k7_gui::Role;

// Compares channel by channel and ignores alpha. With tolerance 6, (100, 100, 100) matches (106,
// 94, 100) but not (107, 100, 100), however close the other two channels are.
bool chat_px_near(Color a, Color b, int tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

// Pixels of `image` inside `r` within `tolerance` of `c`.
int chat_px_count(const k7_gui::Image& image, Rect r, Color c, int tolerance) {
  int n = 0;
  // The bounds are cut to whole pixels and the right and bottom ones are excluded: a rectangle
  // from 10.6 to 17.6 covers columns 10 to 16. Clamping to the image keeps at() in range, and a
  // rectangle fully outside counts 0.
  for (int y = std::max(0, static_cast<int>(r.top)); y < std::min(image.height, static_cast<int>(r.bottom)); ++y)
    for (int x = std::max(0, static_cast<int>(r.left)); x < std::min(image.width, static_cast<int>(r.right)); ++x)
      if (chat_px_near(image.at(x, y), c, tolerance)) ++n;
  return n;
}

// Pixels of `image` inside `r` nearer to `ink` than to `fill`.
int chat_px_ink(const k7_gui::Image& image, Rect r, Color fill, Color ink) {
  // Squared distance is enough, as the two results are only compared with each other.
  auto d2 = [](Color a, Color b) {
    const int dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
    return dr * dr + dg * dg + db * db;
  };
  // A pixel equally far from both colours is not counted as ink. Unlike a fixed tolerance, this
  // also counts blended edge pixels, which thin strokes are largely made of.
  int n = 0;
  for (int y = std::max(0, static_cast<int>(r.top)); y < std::min(image.height, static_cast<int>(r.bottom)); ++y)
    for (int x = std::max(0, static_cast<int>(r.left)); x < std::min(image.width, static_cast<int>(r.right)); ++x)
      if (d2(image.at(x, y), ink) < d2(image.at(x, y), fill)) ++n;
  return n;
}

// A failed rendering is recorded without stopping the test, and the caller gets a default image
// instead of reading an empty result. `clear` is the colour behind whatever the frame draws, so
// callers pass the theme's own background.
k7_gui::Image chat_px_image(ViewRig& rig, Color clear) {
  auto image = rig.h.d.pixels(clear);
  EXPECT_TRUE(image.has_value()) << (image ? "" : image.error());
  return image ? *image : k7_gui::Image{};
}

TEST(chat_header, PresenceDotInItsColourConnectedOrNot) {
  for (const bool dark : {false, true}) {
    for (const bool connected : {true, false}) {
      ViewRig rig("", {600, 200}, dark);
      ChatSnapshot s = chat_view_test::signed_in_snapshot();
      s.connected = connected;
      s.peers = {{"d1", "u-anna", "Anna Verdi", true}};
      rig.set(s);
      // Filled in by the frame body, where the palette calls are made, and read after settle().
      // They hold nothing useful before the first frame.
      Color want, warning, surface;
      ChatViewOutput out;
      auto body = [&](k7_gui::Region& region) {
        warning = widgets::palette_warning();
        want = connected ? kOnlineColor : warning;
        surface = widgets::palette_for_theme(0, dark).surface;
        ImGui::SetCursorScreenPos({10, 10});
        // Taken after the cursor move, so the header is laid out from (10, 10) and not from where
        // the outer region began.
        k7_gui::Region r = k7_gui::current_region(*region.ctx);
        r.available.x = 560;
        conversation_header(r, *rig.chat, s, out);
      };
      const auto frame = rig.settle(body);
      // With one peer in the snapshot the line says 2 online, so the count covers one person more
      // than the peers listed here. The text is also how the test finds the line's position.
      const std::string line = connected ? "Torvale · 2 online" : "Torvale · riconnessione…";
      const k7_gui::AccessNode* text = chat_view_test::node(frame, Role::Label, line);
      ASSERT_NE(text, nullptr) << line;
      const k7_gui::Image image = chat_px_image(rig, surface);
      // The 7-pt dot sits 12 pt left of the line's text.
      const float cy = (text->rect.top + text->rect.bottom) * 0.5f;
      // With the text starting at x = 40 and centred on y = 30, this covers x 28 to 34 and y 27 to
      // 32, that is 42 pixels. The position follows the text's node, so a change in the header's
      // spacing has to be repeated here.
      const Rect dot{text->rect.left - 12.0f, cy - 3.0f, text->rect.left - 5.0f, cy + 3.0f};
      // Four pixels are a low bar on purpose: the dot's rounded edge is blended with the
      // background, so only its middle is sure to match closely.
      EXPECT_GE(chat_px_count(image, dot, want, 6), 4) << dark << connected;
      // The colour of the opposite state must be missing altogether, which catches a dot drawn in
      // the wrong colour even if some pixels happened to pass the check above.
      EXPECT_EQ(chat_px_count(image, dot, connected ? warning : kOnlineColor, 6), 0) << dark << connected;
    }
  }
}

TEST(chat_view, ToastFrameAndCheckIcon) {
  for (const bool dark : {false, true}) {
    ViewRig rig("", {600, 600}, dark);
    rig.set(chat_view_test::signed_in_snapshot());
    // Set before the first frame, so the toast is already part of the settled layout whose nodes
    // are looked up below.
    rig.chat->set_notice("Nome aggiornato");
    widgets::FramePreset frame;
    Color secondary;
    auto body = [&](k7_gui::Region& region) {
      // The expected fill, stroke width and icon colour are read from the same widget helpers at
      // run time, so a palette change does not break the test.
      frame = widgets::menu_frame();
      secondary = widgets::palette_text_secondary();
      ImGui::SetCursorScreenPos({0, 0});
      k7_gui::Region r = k7_gui::current_region(*region.ctx);
      team_chat_view(r, *rig.chat, {600, 600}, "/tmp", false);
    };
    const auto out = rig.settle(body);
    const k7_gui::AccessNode* text = chat_view_test::node(out, Role::Label, "Nome aggiornato");
    const k7_gui::AccessNode* close = chat_view_test::node(out, Role::Button, kCloseNoticeLabel);
    ASSERT_NE(text, nullptr);
    ASSERT_NE(close, nullptr);
    const k7_gui::Image image = chat_px_image(rig, widgets::palette_for_theme(0, dark).background);
    // The check icon: 14 pt, 20 pt left of the text.
    const float cy = (text->rect.top + text->rect.bottom) * 0.5f;
    // A square of 14 by 14 points. For a text starting at x = 100 it spans x 80 to 94, and the
    // checks of the frame below are measured from its left edge.
    const Rect icon{text->rect.left - 20.0f, cy - 7.0f, text->rect.left - 6.0f, cy + 7.0f};
    EXPECT_GE(chat_px_ink(image, icon, frame.fill, secondary), 8) << dark;
    // Inside the frame's left margin: the menu frame's fill; just outside
    // its edge (8 pt of margin and the stroke further left), no more fill.
    const Rect margin{icon.left - 5.0f, cy - 2.0f, icon.left - 2.0f, cy + 2.0f};
    // The strip is 3 by 4 pixels, so 10 of its 12 must have the fill colour; a tolerance of 2
    // leaves no room for blended ones.
    EXPECT_GE(chat_px_count(image, margin, frame.fill, 2), 10) << dark;
    // With the icon at x = 80 and a stroke of 1, the edge is at 71 and the strip outside runs from
    // 65 to 70. It keeps one point away from the edge so that the stroke's soft border is not
    // counted.
    const float edge = icon.left - 8.0f - frame.stroke.width;
    const Rect outside{edge - 6.0f, cy - 2.0f, edge - 1.0f, cy + 2.0f};
    EXPECT_EQ(chat_px_count(image, outside, frame.fill, 2), 0) << dark;
    // The toast ends at the close button's right margin.
    const Rect right{close->rect.right + 2.0f, cy - 2.0f, close->rect.right + 5.0f, cy + 2.0f};
    // Again 3 by 4 pixels. Finding the fill just past the button shows that the frame encloses it.
    EXPECT_GE(chat_px_count(image, right, frame.fill, 2), 10) << dark;
  }
}

TEST(chat_profile, ChipFocusRingLiesOutsideItsRectangle) {
  for (const bool dark : {false, true}) {
    ViewRig rig("", {300, 120}, dark);
    rig.set(chat_view_test::signed_in_snapshot());
    Color ring, surface;
    // Kept outside the body so that the rectangle of the last drawn chip can be read once the
    // frame is over.
    k7_gui::Response chip;
    auto body = [&](k7_gui::Region& region) {
      ring = widgets::palette_for_theme(0, dark).accent_text;
      surface = widgets::palette_for_theme(0, dark).surface;
      ImGui::SetCursorScreenPos({40, 40});
      k7_gui::Region r = k7_gui::current_region(*region.ctx);
      r.available.x = 200;
      ImGui::PushItemWidth(200);
      chip = profile_chip(r, *rig.chat);
      ImGui::PopItemWidth();
    };
    rig.settle(body);
    const Rect rect = chip.rect;
    const float cy = (rect.top + rect.bottom) * 0.5f;
    // A strip 2 wide and 8 high just left of the chip, level with its middle, where rounded
    // corners do not matter. The strip inside starts one point in, so the border pixel itself is
    // in neither.
    const Rect outside{rect.left - 2.0f, cy - 4.0f, rect.left, cy + 4.0f};
    const Rect inside{rect.left + 1.0f, cy - 4.0f, rect.left + 3.0f, cy + 4.0f};
    // Without keyboard focus: no ring.
    EXPECT_EQ(chat_px_count(chat_px_image(rig, surface), outside, ring, 40), 0) << dark;
    // Tab gives the chip keyboard focus. The rectangle measured before is used again afterwards,
    // so focus must not move or resize the chip.
    rig.h.d.key(k7_gui::Key::Tab);
    rig.settle(body);
    const k7_gui::Image image = chat_px_image(rig, surface);
    // Half of the strip's 16 pixels are enough, and the wide tolerance of 40 accepts a ring
    // softened by blending.
    EXPECT_GE(chat_px_count(image, outside, ring, 40), 8) << dark;
    EXPECT_EQ(chat_px_count(image, inside, ring, 40), 0) << dark;
  }
}

// The sign-in screen's error line and the account page's last error.
TEST(chat_sign_in, ErrorLinesInTheDangerColour) {
  for (const bool dark : {false, true}) {
    for (const bool account : {false, true}) {
      // The sign-in form needs an endpoint: nothing listens on port 9.
      ViewRig rig(account ? "" : "http://127.0.0.1:9", {600, 700}, dark);
      ChatSnapshot s = chat_view_test::signed_in_snapshot();
      const std::string error = "Servizio in manutenzione fino alle 18";
      // The two screens take their error from different places: the account page from the
      // snapshot, the sign-in form from the chat's own `error_text`. The same text is used for
      // both, so one lookup serves either screen.
      if (account) s.last_error = error;
      else s.auth = "signed_out";
      rig.set(s);
      if (!account) rig.chat->error_text = error;
      Color danger, text;
      auto body = [&](k7_gui::Region& region) {
        danger = widgets::palette_danger();
        text = widgets::palette_text();
        if (account) {
          chat_account_settings_section(*rig.chat, region);
          return;
        }
        ImGui::SetCursorScreenPos({0, 0});
        k7_gui::Region r = k7_gui::current_region(*region.ctx);
        team_chat_view(r, *rig.chat, {600, 600}, "/tmp", false);
      };
      const auto out = rig.settle(body);
      const k7_gui::AccessNode* line = chat_view_test::node(out, Role::Label, error);
      ASSERT_NE(line, nullptr) << account;
      const k7_gui::Image image = chat_px_image(rig, widgets::palette_for_theme(0, dark).surface);
      // Small glyphs have few pixels of pure colour, hence only 5 with a tolerance of 24. The next
      // check rules out a line drawn in the normal text colour, which the first alone would not
      // prove if the two were mixed.
      EXPECT_GE(chat_px_count(image, line->rect, danger, 24), 5) << dark << account;
      EXPECT_EQ(chat_px_count(image, line->rect, text, 12), 0) << dark << account;
    }
  }
}

}  // namespace
