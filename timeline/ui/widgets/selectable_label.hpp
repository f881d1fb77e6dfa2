// widgets selectable_label: a laid-out text whose characters a drag selects
// and Copy copies, the sensing that labels with links share, and the label
// job of copy buttons.
//
//   auto g = k7_gui::layout_text_galley(ctx, job);
//   widgets::selectable_label(region, "text", g, widgets::palette_text());   // drag selects; Ctrl+C copies
//
//   LabelSense s = widgets::sense_label(region, "cell", g->size);   // clicks and drags, no focus
//   if (s.response.clicked) ...
//
//   ButtonSpec b; b.styled_label = widgets::copy_label_job("Copy code");
//
// One label selection exists per GUI context (kept in GUI memory): a press
// on a selectable label starts a new one there, a drag extends it (also
// past the label's edges), and a press anywhere else clears it. While a
// label holds the selection, the frame's Copy event (Ctrl+C, or the
// platform's copy) puts the selected characters on the clipboard and is
// consumed. Selected characters are painted over the selection fill of the
// kit's visuals. A selectable label reports a "Label" node whose value is
// its text, shows the text cursor while hovered, and takes no keyboard
// focus. UI thread only, inside a window.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "gui/k7_gui/color.hpp"
#include "gui/k7_gui/interaction.hpp"
#include "gui/k7_gui/response.hpp"
#include "gui/k7_gui/text_layout.hpp"
#include "gui/k7_text_job/text_job.hpp"

namespace widgets {

// The context's label selection: the label holding it and the two ends, in
// characters of that label's text (anchor where the press was).
struct LabelSelection {
  k7_gui::Id owner;  // 0: none
  std::size_t anchor = 0, focus = 0;
  friend bool operator==(const LabelSelection&, const LabelSelection&) = default;
};
LabelSelection label_selection(k7_gui::GuiContext& ctx);
void clear_label_selection(k7_gui::GuiContext& ctx);

// A label that senses the primary button's clicks and drags without taking
// keyboard focus. `response.pressed` holds from the press on the label
// until the release (wherever the pointer goes); `response.clicked` is a
// release after a press that moved less than 6 points; `press_now` marks the
// press's frame, `press_origin` where it was (screen points).
struct LabelSense {
  k7_gui::Response response;
  bool press_now = false;
  k7_gui::Vec2 press_origin;
};
LabelSense sense_label(k7_gui::Region& region, std::string_view id, k7_gui::Vec2 size);

// A selectable label of `galley` at the layout cursor (its size allocated).
// `fallback` colours sections without a colour of their own. The id is
// `id` in the current ImGui id scope. Returns the sensing.
LabelSense selectable_label(k7_gui::Region& region, std::string_view id,
                            const std::shared_ptr<const k7_gui::Galley>& galley, k7_gui::Color fallback);

// Fills the selection colour of the kit's visuals behind the characters
// [from, to) (in either order) of `galley` drawn at `pos`, into the current
// window. Nothing when they are equal.
void paint_text_selection(k7_gui::GuiContext& ctx, k7_gui::Vec2 pos, const k7_gui::Galley& galley, std::size_t from,
                          std::size_t to);

// The text between two character offsets of a galley's job (either order,
// clamped to its characters).
std::string galley_text_between(const k7_gui::Galley& galley, std::size_t from, std::size_t to);

// The label of a copy button: `text` at 12 pt, weight 440, in
// Palette.text_secondary.
k7_text_job::TextJob copy_label_job(std::string_view text);
// A ready-made job as a copy button's label: every section takes 12 pt,
// weight 440 and Palette.text_secondary; the text stays.
k7_text_job::TextJob copy_label_job(k7_text_job::TextJob job);

}  // namespace widgets
