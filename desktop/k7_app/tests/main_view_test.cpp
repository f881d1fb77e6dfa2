/*
 * Checks plan_main_panels, which turns a PanelInputs value into a list of placed panels and a
 * centre rectangle, with plain numbers and no window. Each test builds its inputs with card, sets
 * the switches it needs, plans, and then looks panels up by kind or reads their rectangles. The
 * expected numbers follow the order of the plan: a panel's range depends on the space that the
 * earlier ones left. Two tests walk the width limits; later ones add margins, dragged sizes, NaN
 * and a card too small for its panels.
 */
#include "desktop/k7_app/main_view.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>

namespace {

using namespace k7_app;

// Sets narrow from the same width as the area, so the two inputs agree in each test here; the
// other fields keep their defaults.
PanelInputs card(float w, float h) {
  PanelInputs in;
  in.area = {0, 0, w, h};
  in.narrow = w < kNarrowBelow;
  return in;
}

// A missing panel gives -1, which no placed panel can have as its width, so a comparison fails
// cleanly instead of reading through null.
float width_of(const PanelPlan& p, PanelKind k) {
  const PlacedPanel* panel = p.find(k);
  return panel ? panel->rect.width() : -1.0f;
}

TEST(k7_main_view, FilesDecisionThresholds) {
  struct Row {
    FilesVisibility vis;
    float width;
    bool benchmark;
    bool want;
  };
  // The rows stand on both sides of each limit: Automatic flips between 1075 and 1076, Shown
  // between 699 and 700. Hidden and the benchmark flag win even at 2000.
  for (const Row& r : {Row{FilesVisibility::Automatic, 1075, false, false},
                       Row{FilesVisibility::Automatic, 1076, false, true},
                       Row{FilesVisibility::Shown, 700, false, true},
                       Row{FilesVisibility::Shown, 699, false, false},  // narrow wins over shown
                       Row{FilesVisibility::Hidden, 2000, false, false},
                       Row{FilesVisibility::Shown, 2000, true, false}}) {
    PanelInputs in = card(r.width, 800);
    in.files = r.vis;
    in.benchmark = r.benchmark;
    const PanelPlan p = plan_main_panels(in);
    EXPECT_EQ(p.files_shown, r.want) << r.width;
    EXPECT_EQ(p.find(PanelKind::Files) != nullptr, r.want) << r.width;
  }
}

TEST(k7_main_view, FilesAndViewerByWidth) {
  struct Row {
    float width;
    bool files, viewer;
    float viewer_width;
  };
  // Files shown with a file open: both from 900, the viewer alone below.
  // A narrow card shows only the viewer; its default of 360 is capped by
  // its range, max(W − 420, 280), which is 280 for every narrow width.
  for (const Row& r : {Row{899, false, true, 479}, Row{900, true, true, 280}, Row{1400, true, true, 600},
                       Row{699, false, true, 280}}) {
    // At 899 there is no files panel, so W = 899 and the cap 899 − 420 = 479 cuts the default of
    // 600. At 1400 the files panel takes 280, W = 1120, the cap is 700, and the default of 600
    // stands.
    PanelInputs in = card(r.width, 800);
    in.files = FilesVisibility::Shown;
    in.file_open = true;
    const PanelPlan p = plan_main_panels(in);
    EXPECT_EQ(p.find(PanelKind::Files) != nullptr, r.files) << r.width;
    ASSERT_EQ(p.find(PanelKind::Viewer) != nullptr, r.viewer) << r.width;
    EXPECT_FLOAT_EQ(width_of(p, PanelKind::Viewer), r.viewer_width) << r.width;
    // The viewer alone counts as a right side too, so this holds in the rows without a files
    // panel.
    EXPECT_TRUE(p.right_shown);
  }
}

TEST(k7_main_view, DefaultsRangesAndMargins) {
  // 1,400 × 900, everything open and pinned.
  PanelInputs in = card(1400, 900);
  in.files = FilesVisibility::Shown;
  in.file_open = true;
  in.team_chat_open = in.team_chat_pinned = true;
  in.terminal_open = true;
  in.banners = true;
  in.banners_height = 30;
  const PanelPlan p = plan_main_panels(in);
  // Stops the test on a wrong count, because the checks below index the list up to 5.
  ASSERT_EQ(p.panels.size(), 6u);
  const PanelKind order[] = {PanelKind::Header, PanelKind::Banners, PanelKind::Files,
                             PanelKind::Viewer, PanelKind::TeamChat, PanelKind::Terminal};
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(p.panels[i].desc.kind, order[i]) << i;
  EXPECT_EQ(p.panels[0].rect, (k7_gui::Rect{0, 0, 1400, 48}));
  EXPECT_EQ(p.panels[1].rect, (k7_gui::Rect{0, 48, 1400, 86}));  // 30 + 4 + 4
  EXPECT_EQ(p.panels[2].rect, (k7_gui::Rect{1120, 86, 1400, 900}));  // files 280
  // Viewer: W = 1,120, M = 700, default min(600, 700).
  EXPECT_EQ(p.panels[3].rect, (k7_gui::Rect{520, 86, 1120, 900}));
  EXPECT_FLOAT_EQ(p.panels[3].desc.max_size, 700);
  // Chat: W = 520, C = max(100, 300) = 300, default min(300, 340) = 300; R = 0.
  EXPECT_FLOAT_EQ(p.panels[4].size, 300);
  EXPECT_FLOAT_EQ(p.panels[4].desc.outer.right, 0);
  // Terminal: H = 814, T = 614, default 280; S = 0.
  EXPECT_EQ(p.panels[5].rect, (k7_gui::Rect{0, 620, 220, 900}));
  EXPECT_FLOAT_EQ(p.panels[5].desc.max_size, 614);
  EXPECT_FLOAT_EQ(p.panels[5].desc.outer.right, 0);
  // The centre is the remainder: 520 − 300 for the chat leaves 220 across, and 900 − 280 for the
  // terminal ends it at 620.
  EXPECT_EQ(p.centre, (k7_gui::Rect{0, 86, 220, 620}));
  EXPECT_EQ(p.panels[5].desc.region, "terminal");
}

TEST(k7_main_view, RightMarginsWithoutFiles) {
  struct Row {
    bool chat, terminal;
    float r, s;
  };
  // -1 stands for a panel that must be absent. The margin of 8 belongs to the rightmost panel: the
  // chat has it when pinned, and the terminal gets it only when no chat stands beside it.
  for (const Row& row : {Row{true, true, 8, 0}, Row{false, true, -1, 8}, Row{true, false, 8, -1}}) {
    PanelInputs in = card(1000, 800);
    in.files = FilesVisibility::Hidden;
    in.team_chat_open = true;
    in.team_chat_pinned = row.chat;
    in.terminal_open = row.terminal;
    const PanelPlan p = plan_main_panels(in);
    const PlacedPanel* chat = p.find(PanelKind::TeamChat);
    const PlacedPanel* term = p.find(PanelKind::Terminal);
    EXPECT_EQ(chat ? chat->desc.outer.right : -1.0f, row.r);
    EXPECT_EQ(term ? term->desc.outer.right : -1.0f, row.s);
    if (chat) {
      EXPECT_FLOAT_EQ(chat->size, 340);  // C = 580
    }
  }
  // A floating chat is no panel.
  PanelInputs in = card(1000, 800);
  in.team_chat_open = true;
  EXPECT_EQ(plan_main_panels(in).find(PanelKind::TeamChat), nullptr);
}

TEST(k7_main_view, DraggedSizesStayInRange) {
  std::map<std::string, float, std::less<>> dragged = {{"k7-files", 900}, {"k7-terminal", 50},
                                                       {"k7-header", 200}};
  PanelInputs in = card(1400, 900);
  in.files = FilesVisibility::Shown;
  in.terminal_open = true;
  // Reads dragged by reference, so the NaN stored later reaches the second plan without new
  // inputs.
  in.dragged = [&](std::string_view id) -> std::optional<float> {
    const auto it = dragged.find(id);
    if (it == dragged.end()) return std::nullopt;
    return it->second;
  };
  PanelPlan p = plan_main_panels(in);
  EXPECT_FLOAT_EQ(width_of(p, PanelKind::Files), 520);
  EXPECT_FLOAT_EQ(p.find(PanelKind::Terminal)->size, 120);
  EXPECT_FLOAT_EQ(p.find(PanelKind::Header)->size, 48);  // not resizable
  dragged["k7-files"] = std::numeric_limits<float>::quiet_NaN();
  p = plan_main_panels(in);
  // NaN compares false with everything and could slip through a plain clamp; the plan must give
  // the low end, 200, and not the default of 280.
  EXPECT_FLOAT_EQ(width_of(p, PanelKind::Files), 200);
}

TEST(k7_main_view, BenchmarkAndTinyWindows) {
  PanelInputs in = card(1400, 900);
  in.benchmark = true;
  in.files = FilesVisibility::Shown;
  in.file_open = in.team_chat_open = in.team_chat_pinned = in.terminal_open = true;
  PanelPlan p = plan_main_panels(in);
  EXPECT_EQ(p.panels.size(), 1u);  // the header alone
  EXPECT_EQ(p.centre, (k7_gui::Rect{0, 48, 1400, 900}));

  // 200 × 40: every panel keeps at least one point; once the card is used
  // up a panel sticks out by that point at most.
  in = card(200, 40);
  in.file_open = in.team_chat_open = in.team_chat_pinned = in.terminal_open = in.banners = true;
  in.banners_height = std::numeric_limits<float>::quiet_NaN();
  p = plan_main_panels(in);
  // With the bottom held to 41, even the header cannot keep its usual 48 on this card.
  for (const PlacedPanel& panel : p.panels) {
    EXPECT_GE(panel.size, 1.0f) << panel.desc.id;
    EXPECT_GE(panel.rect.left, -1.0f) << panel.desc.id;
    EXPECT_LE(panel.rect.bottom, 41.0f) << panel.desc.id;
  }
  EXPECT_GE(p.centre.width(), 0.0f);
  EXPECT_GE(p.centre.height(), 0.0f);
}

}  // namespace
