/*
 * Checks menu width rules, text measuring, muted labels, tone notes and clipped text painting.
 * Widths are measured inside a frame, where the context is available, and compared after it.
 * Painting is judged from the draw data: the tests pick out vertices by colour and position, so
 * they rely on the icon, the note text and the muted text having distinct palette colours. Most
 * bodies run twice and are judged on the second output, where the node's rect and the vertices
 * describe the same frame.
 */
#include "timeline/ui/widgets/labels.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "imgui.h"
#include "timeline/ui/widgets/menus.hpp"
#include "timeline/ui/widgets/palette.hpp"
#include "timeline/ui/widgets/style.hpp"
#include "timeline/ui/widgets/tests/kit_harness.hpp"

namespace {

using namespace widgets;
using k7_gui::Role;
using kit_test::Harness;

// ImGui colours of the vertices inside `r` in the rendered pass.
std::set<std::uint32_t> vertex_colors(const k7_gui::FrameOutput& out, k7_gui::Rect r) {
  // Looks at vertices, not at covered area: a shape that spans `r` without a corner inside it is
  // not seen. Points on the border count, and without draw data the set is empty.
  std::set<std::uint32_t> colors;
  if (out.draw_data == nullptr) return colors;
  for (int l = 0; l < out.draw_data->CmdListsCount; ++l) {
    const ImDrawList* list = out.draw_data->CmdLists[l];
    for (const ImDrawVert& v : list->VtxBuffer)
      if (v.pos.x >= r.left && v.pos.x <= r.right && v.pos.y >= r.top && v.pos.y <= r.bottom) colors.insert(v.col);
  }
  return colors;
}

const k7_gui::AccessNode* label_with_value(const k7_gui::FrameOutput& out, std::string_view value) {
  // These widgets report their text as the node's value and leave its label empty, so a search by
  // label would not find them.
  for (const auto& n : out.nodes)
    if (n.role == Role::Label && n.value == value) return &n;
  return nullptr;
}

TEST(widgets_labels, PopupMenuWidth) {
  Harness h(false, {800, 400});
  float one_letter = 0, none = 0, wide = 0, list = 0, text_x = 0;
  std::vector<std::string_view> texts = {"a", "Rename session\u2026", "Application menu"};
  const std::string long_text(200, 'W');
  h.frame([&](k7_gui::Region& r) {
    one_letter = popup_menu_width(r, {"x"});
    none = popup_menu_width(r, std::span<const std::string_view>{});
    wide = popup_menu_width(r, {std::string_view(long_text)});
    list = popup_menu_width(r, texts);
    text_x = popup_text_width(*r.ctx, "Rename session\u2026");
  });
  // 180 is the lower bound, and it also holds for an empty list. The 200 wide letters run into the
  // upper bound of 480.
  EXPECT_EQ(one_letter, 180.0f);
  EXPECT_EQ(none, 180.0f);
  EXPECT_EQ(wide, 480.0f);
  // The widest text decides, through the menus' formula.
  EXPECT_GT(text_x, 0.0f);
  EXPECT_GE(list, 180.0f);
  float widest = 0;
  h.frame([&](k7_gui::Region& r) {
    for (auto t : texts) widest = std::max(widest, popup_text_width(*r.ctx, t));
  });
  // 800 is the width of the harness window created above and has to change along with it.
  EXPECT_EQ(list, choice_menu_width(widest, 800));

  // A narrow screen bounds every result.
  Harness narrow(false, {300, 300});
  float a = 0, b = 0;
  narrow.frame([&](k7_gui::Region& r) {
    a = popup_menu_width(r, {std::string_view(long_text)});
    b = popup_menu_width(r, {"x"});
  });
  // On a 300-wide screen the long text is held to 300 - 24 = 276 instead of 480. The short one
  // keeps its minimum of 180, which still fits.
  EXPECT_EQ(a, 276.0f);
  EXPECT_EQ(b, 180.0f);
}

TEST(widgets_labels, WidestModelLabelSkipsVariants) {
  Harness h;
  float only_variants = 0, mixed = 0, alone = 0, start_wins = 0;
  h.frame([&](k7_gui::Region& r) {
    // An entry whose last field is true is skipped, so with nothing else in the list the start
    // value of 50 comes back unchanged.
    const std::vector<ModelLabelEntry> variants = {{"Big model with a long name", "provider", true}};
    only_variants = widest_model_label_width(*r.ctx, variants, 50);
    const std::vector<ModelLabelEntry> models = {{"Big model with a long name", "provider", true},
                                                 {"Small", "p", false}};
    mixed = widest_model_label_width(*r.ctx, models, 0);
    // The expected text shows how an entry is measured: name, middle dot, provider. The much
    // longer first entry would give a larger width if it were not skipped.
    alone = popup_text_width(*r.ctx, "Small \u00b7 p");
    // The start value takes part in the maximum, so 1000 outlasts every label.
    start_wins = widest_model_label_width(*r.ctx, models, 1000);
  });
  EXPECT_EQ(only_variants, 50.0f);
  EXPECT_GT(alone, 0.0f);
  EXPECT_EQ(mixed, alone);
  EXPECT_EQ(start_wins, 1000.0f);
}

TEST(widgets_labels, MeasureIgnoresWrapping) {
  Harness h;
  float wrapped_width = 0, measured = 0, one_row_height = 0, measured_height = 0;
  h.frame([&](k7_gui::Region& r) {
    auto job = k7_text_job::styled_text_job(std::string_view("several words on one row"), 13.0f, 440.0f, palette_text());
    // Taken before the wrap limit is set, as the height of a true single row.
    one_row_height = measure_text_width(*r.ctx, job)->size.y;
    // A limit of 20 makes the plain layout break the text into several rows, while
    // measure_text_width must give the single-row size for the very same job.
    job.wrap.max_width = 20;
    wrapped_width = k7_gui::layout_text_galley(*r.ctx, job)->size.x;
    const auto g = measure_text_width(*r.ctx, job);
    measured = g->size.x;
    measured_height = g->size.y;
  });
  EXPECT_GT(measured, wrapped_width);
  EXPECT_EQ(measured_height, one_row_height);
}

TEST(widgets_labels, HintAndCaptionAreMutedLabels) {
  for (const bool dark : {false, true}) {
    Harness h(dark, {300, 200});
    const std::string text = "Preferenza personale, valida per tutti i progetti e salvata automaticamente. May change or go away.";
    k7_gui::FrameOutput out;
    auto body = [&](k7_gui::Region& r) {
      hint_text(r, text);
      // One caption is given as a temporary string and one as a view, so both kinds of argument
      // are covered.
      muted_caption(r, std::string("Owned caption"));
      muted_caption(r, std::string_view("Borrowed caption"));
    };
    out = h.frame(body);
    out = h.frame(body);
    const auto* hint = label_with_value(out, text);
    ASSERT_NE(hint, nullptr);
    EXPECT_FALSE(hint->disabled);
    EXPECT_EQ(hint->label, "");
    EXPECT_EQ(hint->actions & k7_gui::kActionClick, 0);  // nothing to click or select
    // Wraps at the window's width: two rows or more, never wider.
    EXPECT_LE(hint->rect.right, 300.0f);
    EXPECT_GT(hint->rect.height(), 20.0f);
    ASSERT_NE(label_with_value(out, "Owned caption"), nullptr);
    ASSERT_NE(label_with_value(out, "Borrowed caption"), nullptr);

    // Painted in the muted colour of the palette drawn this frame.
    const auto colors = vertex_colors(out, hint->rect);
    const Palette p = palette_for_theme(0, dark);
    EXPECT_TRUE(colors.contains(k7_gui::to_imgui(p.text_muted))) << dark;
    // The other form's muted colour must be absent, which shows that the palette of this frame was
    // used and not a fixed one.
    EXPECT_FALSE(colors.contains(k7_gui::to_imgui(palette_for_theme(0, !dark).text_muted))) << dark;

    // A press and drag across the hint selects nothing and reports no event.
    h.d.move_to({hint->rect.left + 2, hint->rect.top + 4});
    h.frame(body);
    h.d.push(k7_gui::PointerButtonEvent{k7_gui::PointerButton::Primary, true});
    h.frame(body);
    h.d.move_to({hint->rect.right - 2, hint->rect.top + 4});
    h.frame(body);
    h.d.push(k7_gui::PointerButtonEvent{k7_gui::PointerButton::Primary, false});
    out = h.frame(body);
    EXPECT_TRUE(out.events.empty());
  }
}

TEST(widgets_labels, HintColourFollowsThePaletteNextFrame) {
  Harness h(false, {300, 200});
  k7_gui::FrameOutput out;
  auto body = [&](k7_gui::Region& r) { hint_text(r, "No sessions yet"); };
  h.frame(body);
  out = h.frame(body);
  const auto* node = label_with_value(out, "No sessions yet");
  ASSERT_NE(node, nullptr);
  const k7_gui::Rect rect = node->rect;
  EXPECT_TRUE(vertex_colors(out, rect).contains(k7_gui::to_imgui(palette_for_theme(0, false).text_muted)));
  // The harness reads this flag in each frame, so the next one installs the dark palette. The text
  // and the window size stay the same, so the rect found earlier still covers the label.
  h.dark = true;
  out = h.frame(body);
  EXPECT_TRUE(vertex_colors(out, rect).contains(k7_gui::to_imgui(palette_for_theme(0, true).text_muted)));
}

TEST(widgets_labels, ToneNoteRows) {
  struct Case {
    Tone tone;
    bool icon;
  };
  for (const Case c : {Case{Tone::Danger, true}, Case{Tone::Warning, true}, Case{Tone::Info, false},
                       Case{Tone::Success, true}}) {
    Harness h(false, {400, 200});
    k7_gui::FrameOutput out;
    k7_gui::Color seen_text{};
    Tone seen_tone = Tone::Info;
    float row_left = 0;
    auto body = [&](k7_gui::Region& r) {
      row_left = ImGui::GetCursorScreenPos().x;
      // tone_row hands its callback the tone and the matching text colour. Both are kept for the
      // checks after the frame and passed on to tone_note.
      tone_row(r, c.tone, [&](k7_gui::Region& row, Tone tone, k7_gui::Color text) {
        seen_tone = tone;
        seen_text = text;
        tone_note(row, tone, text, "Could not save the settings");
      });
      hint_text(r, "below");
    };
    h.frame(body);
    out = h.frame(body);
    EXPECT_EQ(seen_tone, c.tone);
    EXPECT_EQ(seen_text, tone_colors(c.tone).text);
    const auto* note = label_with_value(out, "Could not save the settings");
    ASSERT_NE(note, nullptr);
    const auto* below = label_with_value(out, "below");
    ASSERT_NE(below, nullptr);
    // The row claims the whole width; 2 pt of margin above and below it.
    EXPECT_NEAR(note->rect.width(), 400.0f - 2 * (row_left), 1.0f) << static_cast<int>(c.tone);
    EXPECT_GE(note->rect.height(), c.icon ? 18.0f : 1.0f);
    EXPECT_GE(below->rect.top - note->rect.bottom, 2.0f);

    // The icon is painted in the tone's text colour only where there is one;
    // without one the text starts at the row's left edge.
    const k7_gui::Rect icon_area{note->rect.left, note->rect.top, note->rect.left + 14, note->rect.bottom};
    // The tone's colour marks the icon, since the note's own text is drawn in the palette's
    // secondary text colour. Of the four tones, only Info is expected to have no icon.
    const bool icon_painted = vertex_colors(out, icon_area).contains(k7_gui::to_imgui(tone_colors(c.tone).text));
    EXPECT_EQ(icon_painted, c.icon) << static_cast<int>(c.tone);
    const auto text_colors = vertex_colors(out, note->rect);
    EXPECT_TRUE(text_colors.contains(k7_gui::to_imgui(palette_text_secondary())));
  }
}

TEST(widgets_labels, InfoNoteTextStartsAtTheLeftEdge) {
  // The text's first vertices sit within a glyph's side bearing of the row's
  // left edge for info, and after the 14 + 6 pt icon area otherwise.
  auto first_text_x = [](Tone tone) {
    // A harness for each call keeps the two tones independent; the result is the distance from the
    // row's left edge to the leftmost text vertex.
    Harness h(false, {400, 200});
    k7_gui::FrameOutput out;
    auto body = [&](k7_gui::Region& r) {
      tone_row(r, tone, [&](k7_gui::Region& row, Tone t, k7_gui::Color c) { tone_note(row, t, c, "Hello"); });
    };
    h.frame(body);
    out = h.frame(body);
    const auto* note = label_with_value(out, "Hello");
    float min_x = 1e9f;
    const std::uint32_t text_col = k7_gui::to_imgui(palette_for_theme(0, false).text_secondary);
    for (int l = 0; l < out.draw_data->CmdListsCount; ++l)
      for (const ImDrawVert& v : out.draw_data->CmdLists[l]->VtxBuffer)
        if (v.col == text_col && v.pos.y >= note->rect.top && v.pos.y <= note->rect.bottom)
          min_x = std::min(min_x, v.pos.x);
    return min_x - note->rect.left;
  };
  EXPECT_LT(first_text_x(Tone::Info), 4.0f);
  // The icon area is 14 + 6 = 20 wide; one point less is accepted for glyph edges that start
  // slightly early.
  EXPECT_GE(first_text_x(Tone::Danger), 19.0f);
}

TEST(widgets_labels, NoteTextIsTwelveAndAHalfPoints) {
  // The painted text spans the width of a 12.5 pt layout of it, visibly
  // wider than the 12 pt one.
  Harness h(false, {600, 200});
  const std::string text = "Could not check for updates: Permission denied";
  float painted = 0, at_12 = 0, at_12_5 = 0;
  auto body = [&](k7_gui::Region& r) {
    tone_row(r, Tone::Info, [&](k7_gui::Region& row, Tone t, k7_gui::Color c) { tone_note(row, t, c, text); });
    // Both reference widths are measured in the same body as the note, so they come from the same
    // context and fonts.
    at_12 = measure_text_width(*r.ctx, k7_text_job::styled_text_job(std::string_view(text), 12.0f, 440.0f, palette_text_secondary()))->size.x;
    at_12_5 = measure_text_width(*r.ctx, k7_text_job::styled_text_job(std::string_view(text), 12.5f, 440.0f, palette_text_secondary()))->size.x;
  };
  h.frame(body);
  const k7_gui::FrameOutput out = h.frame(body);
  const auto* note = label_with_value(out, text);
  ASSERT_NE(note, nullptr);
  const std::uint32_t text_col = k7_gui::to_imgui(palette_for_theme(0, false).text_secondary);
  float min_x = 1e9f, max_x = -1e9f;
  for (int l = 0; l < out.draw_data->CmdListsCount; ++l)
    for (const ImDrawVert& v : out.draw_data->CmdLists[l]->VtxBuffer)
      if (v.col == text_col && v.pos.y >= note->rect.top && v.pos.y <= note->rect.bottom) {
        min_x = std::min(min_x, v.pos.x);
        max_x = std::max(max_x, v.pos.x);
      }
  painted = max_x - min_x;
  // Keeps the next checks meaningful. With the two layouts more than 4 apart, a width within 3 of
  // the larger one is also more than 1 above the smaller, so the 12 pt size cannot pass.
  ASSERT_GT(at_12_5 - at_12, 4.0f);
  EXPECT_NEAR(painted, at_12_5, 3.0f);
  EXPECT_GT(painted, at_12 + 1.0f);
}

TEST(widgets_labels, PaintTextClippedKeepsToTheClip) {
  Harness h(false, {400, 200});
  k7_gui::FrameOutput out;
  std::shared_ptr<const k7_gui::Galley> g;
  auto body = [&](k7_gui::Region& r) {
    g = measure_text_width(*r.ctx, k7_text_job::styled_text_job(std::string_view("row one\nrow two\nrow three"), 13.0f, 440.0f,
                                                               palette_text()));
    ImDrawList* list = ImGui::GetWindowDrawList();
    // The clip ends at y 60 and the text starts at 40, which leaves 20 for three rows. Passing
    // false replaces the window's clip instead of intersecting with it.
    list->PushClipRect({0, 0}, {400, 60}, false);
    const k7_gui::Painter painter(list);
    // Red does not occur in the text colour, so finding it later proves that this overload painted
    // its rect.
    paint_text_clipped(painter, {10, 40, 60, 50}, 0, k7_gui::Color::from_rgb(255, 0, 0));
    paint_text_clipped(*r.ctx, painter, {10, 40}, *g);
    // Balances the push within the same body, so the clip does not affect what the window draws
    // afterwards.
    list->PopClipRect();
  };
  h.frame(body);
  out = h.frame(body);
  ASSERT_NE(g, nullptr);
  const std::uint32_t text_col = k7_gui::to_imgui(palette_for_theme(0, false).text);
  float max_y = 0;
  bool red = false;
  for (int l = 0; l < out.draw_data->CmdListsCount; ++l)
    for (const ImDrawVert& v : out.draw_data->CmdLists[l]->VtxBuffer) {
      // Only text-coloured vertices from the text's own origin onwards count, and the lowest of
      // them tells how many rows were emitted.
      if (v.col == text_col && v.pos.x >= 10 && v.pos.y >= 40) max_y = std::max(max_y, v.pos.y);
      if (v.col == k7_gui::to_imgui(k7_gui::Color::from_rgb(255, 0, 0))) red = true;
    }
  EXPECT_TRUE(red);
  EXPECT_GT(max_y, 40.0f);
  // Rows starting below the clip are left out: at most the first two rows.
  EXPECT_LT(max_y, 40.0f + 2.0f * g->size.y / 3.0f + 1.0f);
}

}  // namespace
