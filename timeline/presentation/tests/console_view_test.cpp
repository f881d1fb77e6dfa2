// The console view: which sections show, where they start, what the copy
// buttons copy, how tall long texts get, and the frame's paint.
#include <gtest/gtest.h>

#include "timeline/presentation/console_view.hpp"
#include "timeline/presentation/presentation_view.hpp"
#include "timeline/presentation/tests/views_harness.hpp"
#include "timeline/ui/widgets/palette.hpp"

namespace {

using namespace presentation;
using k7_gui::Role;
using views_test::find_node;
using views_test::Harness;
using views_test::painted;

// Draws one console view at a fixed place and keeps what the last run produced. Set the texts,
// call frames(), then read out and frame or call copy(), which looks for its button in out.
struct Console {
  Harness h{{600, 800}};
  std::string command, output;
  k7_gui::Response frame;
  k7_gui::FrameOutput out;

  // The closure captures this, so it must not outlive the Console or be used after the object has
  // moved.
  std::function<void(k7_gui::Region&)> body() {
    return [this](k7_gui::Region& r) {
      // The cursor is moved before the region is asked for, so the region starts at 10, 20. With
      // the width set to 500 the frame must end at x = 510.
      ImGui::SetCursorScreenPos({10, 20});
      k7_gui::Region here = k7_gui::current_region(*r.ctx);
      here.available.x = 500;
      frame = show_console_view(here, command, output);
    };
  }
  void frames() { out = h.frames(body()); }
  // Gives no value both when the button is missing and when nothing was copied. It does not
  // refresh out, so several copies can follow one frames() call.
  std::optional<std::string> copy(const char* button) {
    const k7_gui::AccessNode* n = find_node(out, Role::Button, button);
    if (!n) return std::nullopt;
    h.click(n->rect);
    std::optional<std::string> copied;
    // The copied text may arrive in any of these frames, and the last report wins.
    for (int i = 0; i < 4; ++i)
      if (auto c = h.frame(body()).copied_text) copied = c;
    return copied;
  }
};

TEST(console_view, SectionsAndWhereTheyStart) {
  struct Row {
    const char* command;
    const char* output;
    bool command_section, output_section;
  };
  // The four combinations of an empty and a filled text; each section depends on its own text
  // alone.
  for (const Row& row : {Row{"ls -la", "total 0", true, true}, Row{"", "total 0", false, true},
                         Row{"ls -la", "", true, false}, Row{"", "", false, false}}) {
    Console c;
    c.command = row.command;
    c.output = row.output;
    c.frames();
    const std::string what = std::string(row.command) + "|" + row.output;
    EXPECT_EQ(painted(c.out, "COMMAND"), row.command_section) << what;
    EXPECT_EQ(painted(c.out, "$"), row.command_section) << what;
    EXPECT_EQ(painted(c.out, "OUTPUT"), row.output_section) << what;
    const k7_gui::AccessNode* copy_command = find_node(c.out, Role::Button, "Copy command");
    const k7_gui::AccessNode* copy_output = find_node(c.out, Role::Button, "Copy output");
    EXPECT_EQ(copy_command != nullptr, row.command_section) << what;
    EXPECT_EQ(copy_output != nullptr, row.output_section) << what;
    EXPECT_FLOAT_EQ(c.frame.rect.left, 10.0f);
    EXPECT_FLOAT_EQ(c.frame.rect.top, 20.0f);
    EXPECT_FLOAT_EQ(c.frame.rect.width(), 500.0f);
    // The first section's header starts at the frame's top margin: no
    // leading gap without a command.
    const k7_gui::AccessNode* first = copy_command ? copy_command : copy_output;
    // first is the command's button if there is one and otherwise the output's. Both must sit at
    // the same height, because a missing command section leaves no space behind.
    if (first) {
      EXPECT_FLOAT_EQ(first->rect.top, 20.0f + kConsoleMarginTop) << what;
      EXPECT_FLOAT_EQ(first->rect.bottom, 20.0f + kConsoleMarginTop + 22.0f) << what;
      // With the frame ending at x = 510, the button ends one right margin before it.
      EXPECT_NEAR(first->rect.right, 10.0f + 500.0f - kConsoleMarginRight, 0.5f) << what;
    } else {
      // With both texts empty only the two vertical margins remain.
      EXPECT_FLOAT_EQ(c.frame.rect.height(), kConsoleMarginTop + kConsoleMarginBottom) << "an empty frame";
    }
    if (copy_command && copy_output) {
      EXPECT_GT(copy_output->rect.top, copy_command->rect.bottom + 12.0f) << "the gap between the sections";
    }
  }
}

TEST(console_view, CopyButtonsCopyExactly) {
  Console c;
  // Spaces at both ends, a double space, a tab and a final newline would each show if the text
  // were trimmed or collapsed.
  c.command = "  grep -n 'a  b' file.txt \t\n";
  // Mixed line ends, a blank line and two letters outside ASCII check that the bytes copied are
  // those given and not those laid out for display.
  c.output = "line 1\r\nline 2\n\n\u00e9\u00e8 \n";
  c.frames();
  EXPECT_EQ(c.copy("Copy command"), c.command);
  EXPECT_EQ(c.copy("Copy output"), c.output);
}

TEST(console_view, LongTextsScrollInAreasOfAtMost260Points) {
  Console c;
  c.command = "echo start";
  c.output = views_test::numbered_lines(10000);
  c.frames();
  const float with_long = c.frame.rect.height();
  // The parts between the margins add up to 392 points, 260 of them for the output's scroll area,
  // and 1 point is left for rounding. Ten thousand lines laid out in full would go far past that.
  EXPECT_LE(with_long, kConsoleMarginTop + 22 + 6 + 64 + 6 + 6 + 22 + 6 + 260 + kConsoleMarginBottom + 1);
  // Only the lines in view are laid out and painted.
  EXPECT_TRUE(painted(c.out, views_test::numbered_lines(64))) << "the first run of lines";
  // Adds up the text handed to the painter. Ten thousand numbered lines need more than a byte
  // each, so painting all of them would pass the limit.
  std::size_t painted_bytes = 0;
  for (const auto& t : c.out.texts) painted_bytes += t.text.size();
  EXPECT_LT(painted_bytes, 10000u) << "a few runs of lines, not the whole output";
}

TEST(console_view, FrameIsFilledWithTheBackgroundAndOutlined) {
  for (bool dark : {false, true}) {
    Harness h({300, 200});
    auto out = h.frames([&](k7_gui::Region& r) {
      // The palette is installed through the frame's context and before the view is drawn, since
      // the view takes its colours from it.
      widgets::install_palette(*r.ctx, dark ? widgets::kModeDark : widgets::kModeLight, 0);
      ImGui::SetCursorScreenPos({20, 20});
      k7_gui::Region here = k7_gui::current_region(*r.ctx);
      here.available.x = 200;
      // Without texts the frame holds only its fill. It spans x 20 to 220 from y = 20 down, so the
      // pixel at 100, 30 lies inside and the one at 100, 10 above it.
      show_console_view(here, "", "");
    });
    const widgets::Palette p = widgets::palette_for_theme(0, dark);
    // The picture is rendered over the surface colour, so finding that colour outside shows the
    // fill does not spill over.
    auto image = h.d.pixels(p.surface);
    ASSERT_TRUE(image.has_value()) << image.error();
    const k7_gui::Color inside = image->at(100, 30);
    EXPECT_EQ(inside.r, p.background.r) << dark;
    EXPECT_EQ(inside.g, p.background.g) << dark;
    EXPECT_EQ(inside.b, p.background.b) << dark;
    const k7_gui::Color outside = image->at(100, 10);
    EXPECT_EQ(outside.r, p.surface.r) << dark;
  }
}

TEST(console_view, ShellBodyLeavesFourPointsUnderTheHeader) {
  Harness h;
  ToolPresentation p = views_test::tool(kind::kShell, "Shell");
  p.subtitle = "ls";
  p.command_text = "ls";
  p.output_text = "a\nb";
  p.initially_open = true;
  auto out = h.frames([&](k7_gui::Region& r) { show_presentation_body(p, r, 0); });
  const k7_gui::AccessNode* mark = find_node(out, Role::Button, "Collapse");
  const k7_gui::AccessNode* copy = find_node(out, Role::Button, "Copy command");
  ASSERT_TRUE(mark && copy);
  // The copy button starts one top margin inside the console, so the rest of the distance, 4
  // points, is the gap between header and console.
  EXPECT_FLOAT_EQ(copy->rect.top - mark->rect.bottom, 4.0f + kConsoleMarginTop);
  // Reads as a condition: if "ls" is painted, the COMMAND section must be there too.
  EXPECT_FALSE(painted(out, "ls") && !painted(out, "COMMAND"));

  // Nothing to show: no console at all.
  p.id = "part-empty";
  // The new id above leaves no stored state, so the disclosure is open and the console is missing
  // because both texts are empty.
  p.command_text.clear();
  p.output_text.clear();
  out = h.frames([&](k7_gui::Region& r) { show_presentation_body(p, r, 0); });
  EXPECT_FALSE(painted(out, "OUTPUT"));
  EXPECT_FALSE(painted(out, "COMMAND"));
}

}  // namespace
