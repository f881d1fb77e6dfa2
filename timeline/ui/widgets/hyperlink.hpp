// widgets hyperlink: a one-row text that opens something when clicked.
//
//   if (widgets::hyperlink(region, url).clicked) {
//     if (auto target = markdown::web_link_url(url)) ctx.open_url(*target);
//   }
//
// The link only reports the click: where it goes (a web address, a file,
// nowhere) is the caller's decision, so a link drawn from model output can
// be checked before anything leaves the process. UI thread only, inside a
// window.
#pragma once

#include <limits>
#include <string_view>

#include "gui/k7_gui/interaction.hpp"
#include "gui/k7_gui/response.hpp"

namespace widgets {

struct HyperlinkStyle {
  float size = 13.0f;    // points
  float weight = 440.0f;  // on the variable font's "wght" axis
  // Cut with "…" at the smaller of this and the available width.
  float max_width = std::numeric_limits<float>::infinity();
};

// The text in Palette.accent_text on one row, underlined (1 point, the same
// colour) and with the hand cursor while the pointer is over it. It senses
// clicks, joins the keyboard focus order (Space and Enter click it) and
// reports a Link node whose label is the whole text, also when it is drawn
// cut. Its id is the text in the current ImGui id scope: push an id around
// each of several links with one text.
k7_gui::Response hyperlink(k7_gui::Region& region, std::string_view text, const HyperlinkStyle& style = {});

}  // namespace widgets
