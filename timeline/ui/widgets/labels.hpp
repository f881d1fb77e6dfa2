// widgets labels: the shared text helpers — the muted hint label, the width
// a popup menu takes for its texts, text measuring and clipped painting, and
// the tone-coloured notice row.
//
//   widgets::hint_text(region, "No sessions yet");
//   float w = widgets::popup_menu_width(region, {"Rename session…"});
//   widgets::tone_row(region, widgets::Tone::Danger, [&](k7_gui::Region& row, widgets::Tone tone, k7_gui::Color c) {
//     widgets::tone_note(row, tone, c, "Could not save");
//   });
//
// The helpers keep no state and read the palette when they draw, so a theme
// change shows on the next frame. Text measuring needs the fonts, which the
// context has once the first frame has begun. UI thread only, inside a window.
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "gui/k7_gui/color.hpp"
#include "gui/k7_gui/interaction.hpp"
#include "gui/k7_gui/painter.hpp"
#include "gui/k7_gui/response.hpp"
#include "gui/k7_gui/text_layout.hpp"
#include "timeline/ui/widgets/frames.hpp"

namespace widgets {

// A non-selectable label at 12 pt, weight 440, in Palette.text_muted,
// wrapped at the region's available width; reported as a Label whose value
// is the text.
// Lays `job` out, allocates its size under `id` (hover only), paints it
// and reports a Label node whose value is `text`: the kit's one plain label,
// for callers that style the job themselves.
k7_gui::Response job_label(k7_gui::GuiContext& ctx, std::string_view id, k7_text_job::TextJob job,
                           std::string_view text, k7_gui::Color color);
k7_gui::Response hint_text(k7_gui::Region& region, std::string_view text);
// The same label; one form takes the text over, the other borrows it.
k7_gui::Response muted_caption(k7_gui::Region& region, std::string&& text);
k7_gui::Response muted_caption(k7_gui::Region& region, std::string_view text);

// The laid-out width (points, at least 0) of `text` on one row at 13 pt,
// weight 440, in Palette.text: the measure every popup width uses.
float popup_text_width(k7_gui::GuiContext& ctx, std::string_view text);

// The width a popup or drop-down menu takes for its texts: the widest text
// plus 54, clamped to 180..480, then at most the screen width − 24 (never
// below 1). No texts count as a widest of 0.
float popup_menu_width(k7_gui::Region& region, std::span<const std::string_view> texts);
float popup_menu_width(k7_gui::Region& region, std::initializer_list<std::string_view> texts);

// What the model picker's width needs of a model entry.
struct ModelLabelEntry {
  std::string_view name;
  std::string_view provider;
  bool has_variant = false;
};
// The largest of `start` and the popup widths of "{name} · {provider}" of
// the entries without a variant.
float widest_model_label_width(k7_gui::GuiContext& ctx, std::span<const ModelLabelEntry> models, float start);

// `job` laid out without wrapping with the context's fonts; the caller reads
// the galley's size.
std::shared_ptr<const k7_gui::Galley> measure_text_width(k7_gui::GuiContext& ctx, k7_text_job::TextJob job);

// Adds a laid-out text at `pos` to the painter's layer, only the rows inside
// its clip rectangle, at the painter's opacity; or a filled rectangle.
void paint_text_clipped(k7_gui::GuiContext& ctx, const k7_gui::Painter& painter, k7_gui::Vec2 pos,
                        const k7_gui::Galley& galley);
void paint_text_clipped(const k7_gui::Painter& painter, k7_gui::Rect rect, float rounding, k7_gui::Color fill);

// One notice row in `tone`: no fill or outline, 2 pt above and below, the
// whole available width. `content` draws the row's items left to right with
// the tone and the tone's text colour.
using ToneRowContent = std::function<void(k7_gui::Region& row, Tone tone, k7_gui::Color text_color)>;
void tone_row(k7_gui::Region& region, Tone tone, const ToneRowContent& content);

// The note row's content: the tone's icon (warning for danger and warning,
// check for success, none for info) in a 14 × 18 area, 6 pt of space, and
// `text` at 12.5 pt, weight 440, in Palette.text_secondary, wrapped to the
// rest of the row. Returns the text's response.
k7_gui::Response tone_note(k7_gui::Region& row, Tone tone, k7_gui::Color text_color, std::string_view text);

}  // namespace widgets
