// presentation view helpers: the small pieces every presentation view is
// made of — one-row texts that may sense clicks, wrapped labels, long texts
// laid out only where visible, the small copy button, a horizontal row whose
// items are centred vertically, and the markdown colours of the palette.
//
//   RowLayout row(region, 22, 6);
//   row.place(label_height);  k7_gui::Response r = one_row_text(region, {...});  row.advance(r);
//
// Every clickable piece reports a node (Button or Link with its whole text);
// every text reports a Label node whose value is its text. UI thread only,
// inside a window.
#pragma once

#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "gui/k7_gui/access.hpp"
#include "gui/k7_gui/color.hpp"
#include "gui/k7_gui/interaction.hpp"
#include "gui/k7_gui/response.hpp"
#include "gui/k7_text_job/text_job.hpp"
#include "timeline/markdown/markdown.hpp"

namespace presentation {

// The palette's text colours as the markdown blocks take them.
markdown::MarkdownColors palette_markdown_colors();

// One row of text cut with "…" at `max_width` (never below 0).
struct OneRowText {
  k7_text_job::TextJob job;  // its colour is replaced by `color` when painted
  float max_width = std::numeric_limits<float>::infinity();
  k7_gui::Color color;
  std::optional<k7_gui::Color> hover_color;  // while the pointer is over it
  bool clickable = false;                    // senses clicks, reports `role`
  k7_gui::Role role = k7_gui::Role::Button;
  std::string_view id;                       // empty: the text
};
// The laid-out size the text takes (points).
k7_gui::Vec2 one_row_size(k7_gui::GuiContext& ctx, const OneRowText& text);
k7_gui::Response one_row_text(k7_gui::Region& region, const OneRowText& text);

// `job` wrapped at the available width as a selectable label (a Label
// node whose value is its text).
k7_gui::Response wrapped_label(k7_gui::Region& region, k7_text_job::TextJob job, std::string_view id = {});

// A long text (an output of any length) wrapped at the available width in
// one format. It is laid out in runs of lines; runs outside the clip
// rectangle take the height last measured (or one row per line) and are
// neither laid out nor painted, so a 10 MB output costs per frame only the
// runs in view. The run table is kept in GUI memory under `id` (in the
// current ImGui id scope) for as long as the text keeps its address and
// length.
void long_text_label(k7_gui::Region& region, std::string_view text, const k7_text_job::TextFormat& format,
                     std::string_view id);

// The format of code and output texts: 13-pt monospace in `color` with
// `line_height` (0: the font's).
k7_text_job::TextFormat code_text_format(k7_gui::Color color, float line_height = 0.0f);

// The kit's body text (12.5 pt proportional, Palette.text): plain labels.
k7_text_job::TextFormat plain_text_format();

// Moves the layout cursor so that the next item starts `points` below the
// bottom of the item laid out last (whatever the item spacing).
void vertical_gap(float points);

// The small button of copy and expansion actions: height 22, margin 6,
// 11.5 pt at weight 440.
k7_gui::Response small_button(k7_gui::Region& region, std::string_view label);
// The kit's copy button: a toolkit button of height 22 and margin 6 whose
// label is the copy-button label job (12 pt, 440, Palette.text_secondary).
k7_gui::Response copy_button(k7_gui::Region& region, std::string_view label);

// A row of items laid out left to right, each centred in the row's height.
// Call place(h) before an item h points tall and advance(r) after it; the
// row takes its height in the layout when the object ends.
class RowLayout {
 public:
  RowLayout(k7_gui::Region& region, float height, float spacing);
  ~RowLayout();
  RowLayout(const RowLayout&) = delete;
  RowLayout& operator=(const RowLayout&) = delete;

  void place(float item_height);
  void advance(const k7_gui::Response& item);
  void advance_by(float width);  // leaves empty space
  float remaining() const;       // width left on the row
  float top() const { return top_; }
  float x() const { return x_; }
  float height() const { return height_; }
  // The region to lay the next item out in (its available width is what
  // remains of the row).
  k7_gui::Region& region();

 private:
  k7_gui::Region& outer_;
  k7_gui::Region item_;
  float left_, top_, right_, x_, height_, spacing_;
  bool first_ = true;
  bool placed_ = false;  // place() ran, advance() not yet
};

}  // namespace presentation
