// widgets remembered_box: a child area whose height is that of its content
// in the last pass that laid it out, so it can sit against the bottom of a
// column before its content has run this frame.
//
//   RememberedBox box = widgets::remembered_box(ctx, Id::from("k7-team-chat-bottom").with(org),
//                                               column, widgets::BoxAnchor::Bottom, [&](k7_gui::Region& r) {
//     ...content...;
//   });
//   // the rest of the column ends above box.rect.top
//
// The height is kept in GUI memory under `id`. While no height is known yet
// the content is laid out clipped to nothing (measured, never seen); when
// the measured height differs from the kept one it is kept and the pass is
// discarded, so the rendered pass places the box at its new size. The box
// takes the area's full width and never more than its height: content
// taller than that is cut on the side away from the anchor (a box at the
// bottom shows its content's end). UI thread only, inside a window.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "gui/k7_gui/context.hpp"
#include "gui/k7_gui/id.hpp"
#include "gui/k7_gui/interaction.hpp"

namespace widgets {

enum class BoxAnchor : std::uint8_t { Top, Bottom };

struct RememberedBox {
  k7_gui::Rect rect;   // where the box is this pass (height 0 while unknown)
  bool known = false;  // a height from an earlier pass placed it
};

// The height last measured for `id`, if any.
std::optional<float> remembered_height(const k7_gui::GuiContext& ctx, k7_gui::Id id);

RememberedBox remembered_box(k7_gui::GuiContext& ctx, k7_gui::Id id, k7_gui::Rect area, BoxAnchor anchor,
                             const std::function<void(k7_gui::Region&)>& content);

}  // namespace widgets
