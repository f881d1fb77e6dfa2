/*
 * Checks, without drawing a frame, how the settings window and its page are sized for a screen and
 * what submitting an edited session title leads to. Both tests push a table of rows through a
 * plain function and print the row's input on failure.
 */
#include <gtest/gtest.h>

#include <limits>

#include "desktop/k7_app/dialogs.hpp"
#include "desktop/k7_app/settings.hpp"

namespace {

using namespace k7_app;

TEST(k7_settings_geometry, WindowAndPageSizes) {
  struct Row {
    k7_gui::Vec2 screen, window, page;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The window is the screen less 48 × 64, held between 320 × 280 and 760 × 600; the page is the
  // window less 224 × 32. So 448 × 500 gives 400 × 436, then 176 × 404. NaN ends at the lower
  // bounds.
  for (const Row& r : {Row{{300, 300}, {320, 280}, {96, 248}}, Row{{1000, 700}, {760, 600}, {536, 568}},
                       Row{{448, 500}, {400, 436}, {176, 404}}, Row{{8192, 8192}, {760, 600}, {536, 568}},
                       Row{{nan, nan}, {320, 280}, {96, 248}}}) {
    const k7_gui::Vec2 w = settings_window_size(r.screen);
    EXPECT_EQ(w.x, r.window.x) << r.screen.x;
    EXPECT_EQ(w.y, r.window.y) << r.screen.y;
    const k7_gui::Vec2 p = settings_page_size(w);
    EXPECT_EQ(p.x, r.page.x) << r.screen.x;
    EXPECT_EQ(p.y, r.page.y) << r.screen.y;
  }
  // 100 - 224 and 10 - 32 are negative; the page stops at 1 × 1.
  EXPECT_EQ(settings_page_size({100, 10}).x, 1.0f);
  EXPECT_EQ(settings_page_size({100, 10}).y, 1.0f);
}

TEST(k7_rename_dialog, SubmitDecisions) {
  struct Row {
    const char* edited;
    std::optional<std::string_view> current;
    RenameSubmit::Kind kind;
    const char* sent;
  };
  // Only the ends are trimmed: "a b" differs from "a  b" by an inner blank, so it is sent.
  for (const Row& r : {
           Row{"New name", "Old", RenameSubmit::Send, "New name"},
           Row{"  Old  ", "Old", RenameSubmit::CloseUnchanged, ""},  // unchanged once trimmed
           Row{"Old", "Old", RenameSubmit::CloseUnchanged, ""},
           Row{"Name \t\n", "Old", RenameSubmit::Send, "Name"},      // trailing blanks
           Row{" \t\n\u3000", "Old", RenameSubmit::Stay, ""},         // blanks only
           Row{"", "Old", RenameSubmit::Stay, ""},
           Row{"\u00a0Caf\u00e9\u2003", "Old", RenameSubmit::Send, "Caf\u00e9"},
           Row{"Old", std::nullopt, RenameSubmit::Send, "Old"},       // the session left the list
           Row{" a b ", "a  b", RenameSubmit::Send, "a b"},
           Row{"\xff x", "Old", RenameSubmit::Send, "\xff x"},        // invalid bytes are kept
       }) {
    const RenameSubmit s = rename_submit(r.edited, r.current);
    EXPECT_EQ(s.kind, r.kind) << r.edited;
    EXPECT_EQ(s.title, r.sent) << r.edited;
  }
}

}  // namespace
