// widgets text fields: the kit's single-line text field (a configured editor
// shown by the caller) and the search field with a magnifier and an
// underline. Editing goes through k7_gui::line_edit, so every character
// (emoji included) is kept.
//
//   auto field = widgets::text_field(name, "Session name");
//   field.min_size.y = 28;                 // the caller may change it
//   if (field.show(region).changed) ...
//
//   widgets::subtle_outline_frame(region, query, "Search models");
//
// UI thread only, inside a window.
#pragma once

#include <limits>
#include <string>
#include <string_view>

#include "gui/k7_gui/interaction.hpp"
#include "gui/k7_gui/line_editor.hpp"
#include "gui/k7_gui/response.hpp"
#include "timeline/ui/widgets/frames.hpp"

namespace widgets {

// A configured single-line editor, not yet shown.
struct TextField {
  std::string* buffer = nullptr;
  std::string id;                  // id text of the editor
  k7_gui::LineEditStyle edit;      // font, colours, hint
  FramePreset frame;               // drawn around the editor
  float desired_width = std::numeric_limits<float>::infinity();  // capped by the available width
  k7_gui::Vec2 min_size{0, 20};

  // Shows the field; returns the editor's response.
  k7_gui::Response show(k7_gui::Region& region) const;
};

// Hint 13 pt at 440 in Palette.text_muted; text 13 pt in Palette.text; the
// available width; minimum 0 × 20; frame with margins 12/12/8/8, fill
// Palette.hover, radius 6, a 0.5-point stroke at alpha 41, no shadow.
TextField text_field(std::string& buffer, std::string_view hint);

// The search field: a 16 × 32 magnifier (a button labelled with the hint;
// a click moves keyboard focus to the editor), 10 points, the editor with
// no frame at least 32 high, inside margins 14/14/6/6, and a 1-point line
// at alpha 20 along the bottom of the whole frame.
k7_gui::Response subtle_outline_frame(k7_gui::Region& region, std::string& buffer, std::string_view hint);

}  // namespace widgets
