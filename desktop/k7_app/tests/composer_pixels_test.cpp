// The composer's colours as they reach the pixels (offscreen rendering).
#include <gtest/gtest.h>

#include "desktop/k7_app/tests/composer_fixture.hpp"
#include "gui/k7_gui/offscreen.hpp"
#include "gui/k7_gui/text_editor.hpp"
#include "timeline/ui/widgets/palette.hpp"

namespace k7_app {
namespace {

using k7_gui::Role;

int distance(k7_gui::Color a, k7_gui::Color b) {
  return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
}

// Pixels of `image` in `r` (points; one pixel per point) within `tolerance` of `c`.
int count_near(const k7_gui::Image& image, k7_gui::Rect r, k7_gui::Color c, int tolerance) {
  int n = 0;
  for (int y = std::max(0, static_cast<int>(r.top)); y < std::min(image.height, static_cast<int>(r.bottom)); ++y)
    for (int x = std::max(0, static_cast<int>(r.left)); x < std::min(image.width, static_cast<int>(r.right)); ++x)
      if (distance(image.at(x, y), c) <= tolerance) ++n;
  return n;
}

// Pixels that differ between two images inside `r`.
int count_changed(const k7_gui::Image& a, const k7_gui::Image& b, k7_gui::Rect r) {
  int n = 0;
  for (int y = std::max(0, static_cast<int>(r.top)); y < std::min(a.height, static_cast<int>(r.bottom)); ++y)
    for (int x = std::max(0, static_cast<int>(r.left)); x < std::min(a.width, static_cast<int>(r.right)); ++x)
      if (distance(a.at(x, y), b.at(x, y)) > 2) ++n;
  return n;
}

const k7_gui::Color kBlack = k7_gui::Color::from_rgb(0, 0, 0);

k7_gui::Image pixels(testing_support::ComposerFrames& f) {
  auto image = f.d.pixels(kBlack);
  EXPECT_TRUE(image.has_value()) << (image ? "" : image.error());
  return image ? *image : k7_gui::Image{};
}

TEST(ComposerPixels, WarningIconAndErrorLabelInTheirColours) {
  testing_support::ComposerFrames f;
  k7_engine::PermissionRequest p;
  p.id = "per_1";
  p.session_id = "ses_1";
  p.action = "edit";
  f.app.pending_permissions = {p};
  f.app.permission_reply_error = "The reply failed";
  f.run();
  const k7_gui::Image image = pixels(f);
  const k7_gui::AccessNode* header = f.label_with("Permission required");
  ASSERT_NE(header, nullptr);
  // The 16-pt icon sits just left of the header.
  const k7_gui::Rect icon{header->rect.left - 30, header->rect.top - 4, header->rect.left, header->rect.bottom + 4};
  EXPECT_GT(count_near(image, icon, widgets::palette_warning(), 12), 5);
  EXPECT_EQ(count_near(image, icon, widgets::palette_danger(), 12), 0);
  const k7_gui::AccessNode* error = f.label_with("The reply failed");
  ASSERT_NE(error, nullptr);
  EXPECT_GT(count_near(image, error->rect, widgets::palette_danger(), 24), 5);
  EXPECT_EQ(count_near(image, error->rect, widgets::palette_text(), 12), 0) << "not in the text colour";
}

// The permission and question cards take the composer's whole width: their
// content ends inside their right margin, so the right border is drawn
// along the card's whole height, as the left one is (a content row as wide
// as the card pushed the frame past the window's edge, and its right
// border was clipped away).
TEST(ComposerPixels, CardsDrawTheirRightBorderAlongTheirHeight) {
  testing_support::ComposerFrames f;
  f.app.session_loaded = true;
  k7_engine::PermissionRequest p;
  p.id = "per_1";
  p.session_id = "ses_1";
  p.action = "edit";
  p.resources = {"src/a.cpp"};
  f.app.pending_permissions = {p};
  k7_question::EngineForm form;
  form.id = "frm_1";
  form.session_id = "ses_1";
  form.title = "Setup";
  k7_question::FormField name;
  name.key = "name";
  name.type = k7_question::FormFieldType::string;
  form.fields.push_back(name);
  f.app.pending_forms = {form};
  f.run();
  const k7_gui::Image image = pixels(f);
  ASSERT_GT(image.width, 8);
  const int right = image.width - 1;
  // A border column differs from the card's fill three points inside it.
  auto border_at = [&](int x, int inside, int y) { return distance(image.at(x, y), image.at(inside, y)) > 2; };
  struct Card {
    const char* what;
    const char* first;  // the top label's value
    k7_gui::Role last_role;
    const char* last;   // a node near its bottom
  } cards[] = {{"permission", "Permission required", Role::Button, "Reject"},
               {"question", "Setup", Role::TextInput, "Answer"}};
  for (const Card& c : cards) {
    SCOPED_TRACE(c.what);
    const k7_gui::AccessNode* top = f.label_with(c.first);
    const k7_gui::AccessNode* bottom = f.node(c.last_role, c.last);
    ASSERT_NE(top, nullptr);
    ASSERT_NE(bottom, nullptr);
    int rows = 0, right_drawn = 0, left_drawn = 0;
    for (int y = static_cast<int>(top->rect.top); y < static_cast<int>(bottom->rect.bottom); ++y) {
      ++rows;
      right_drawn += border_at(right, right - 3, y);
      left_drawn += border_at(0, 3, y);
    }
    ASSERT_GT(rows, 20);
    EXPECT_EQ(left_drawn, rows);
    EXPECT_EQ(right_drawn, rows);
  }
}

TEST(ComposerPixels, DropOutlineOnlyWhileFilesHover) {
  for (const bool hover : {false, true}) {
    testing_support::ComposerFrames f;
    f.drop_hover = hover;
    f.run();
    const k7_gui::Image image = pixels(f);
    const k7_gui::AccessNode* editor = f.node(Role::TextInput, "Ask anything… @ mentions a file");
    ASSERT_NE(editor, nullptr);
    const float mid = (editor->rect.top + editor->rect.bottom) * 0.5f;
    // The card's left edge lies a little left of the editor.
    const k7_gui::Rect edge{editor->rect.left - 24, mid - 2, editor->rect.left + 1, mid + 2};
    EXPECT_EQ(count_near(image, edge, widgets::palette_accent_text(), 16) > 0, hover) << hover;
  }
}

TEST(ComposerPixels, SelectionFillOnlyBehindTheSelectedGlyphsAcrossAWrap) {
  testing_support::ComposerFrames f;
  // Empty, the editor is two rows and its margins (14 above, 6 below) high.
  f.run();
  const k7_gui::AccessNode* editor = f.node(Role::TextInput, "Ask anything… @ mentions a file");
  ASSERT_NE(editor, nullptr);
  const float row = (editor->rect.bottom - editor->rect.top - 20.0f) / 2.0f;
  ASSERT_GT(row, 10.0f);
  std::string text;
  for (int i = 0; i < 60; ++i) text += "word" + std::to_string(i % 10) + " ";
  f.app.drafts["ses_1"] = text;
  f.run();
  editor = f.node(Role::TextInput, "Ask anything… @ mentions a file");
  ASSERT_NE(editor, nullptr);
  ASSERT_GE(editor->rect.bottom - editor->rect.top, 3 * row + 20.0f) << "three rows at least";
  const float left = editor->rect.left + 16, right = editor->rect.right - 12;
  const float top = editor->rect.top + 14;
  const float mid_x = (left + right) * 0.5f;
  f.d.click_at({mid_x, top + row * 0.5f});
  f.run();
  const k7_gui::Image before = pixels(f);
  f.d.key(k7_gui::Key::Down, {.shift = true});
  f.run();
  const k7_gui::Image after = pixels(f);
  auto band = [&](int r, float x0, float x1) {
    return k7_gui::Rect{x0, top + row * static_cast<float>(r) + 2, x1, top + row * static_cast<float>(r + 1) - 2};
  };
  const float slack = 14.0f;  // a word's width either side of the caret's x
  EXPECT_GT(count_changed(before, after, band(0, mid_x + slack, right)), 20) << "first row, after the caret";
  EXPECT_EQ(count_changed(before, after, band(0, left, mid_x - slack)), 0) << "first row, before the caret";
  EXPECT_GT(count_changed(before, after, band(1, left, mid_x - slack)), 20) << "second row, before the caret";
  EXPECT_EQ(count_changed(before, after, band(1, mid_x + slack, right)), 0) << "second row, after the caret";
  EXPECT_EQ(count_changed(before, after, band(2, left, right)), 0) << "third row";
}

}  // namespace
}  // namespace k7_app
