// Highlighted text: a text's lexer spans turned into a text layout job of
// code-font runs coloured from the highlighting contract's palettes.
//
// The palette follows the calling thread's GUI dark flag. This module stays
// free of GUI code, so the caller passes that flag: the UI thread hands in
// `widgets::palette_slot().dark` (a thread off the UI thread installs its
// palette first and passes its flag).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "gui/k7_text_job/text_job.hpp"
#include "timeline/highlight/contract.hpp"
#include "timeline/highlight/highlight_span.hpp"

namespace highlight {

struct HighlightedText {
  k7_text_job::TextJob job;         // the whole text as consecutive sections; toolkit defaults otherwise
  std::vector<HighlightSpan> spans;  // what the job was built from, ascending
};

// Unpremultiplied sRGB to premultiplied: alpha 0 -> all 0; alpha 255 ->
// unchanged; else each channel round(c * a / 255), computed exactly as
// (t + ((t + 128) >> 8) + 128) >> 8 with t = c * a.
k7_text_job::Color premultiply(const Rgba& rgba);

// The palette for a dark or light GUI: the contract's selectedPalette when
// dark, "lk-2-light" otherwise (whatever the contract says).
std::string palette_name(bool dark, const Contract& contract);

// The text format of style `style` in palette `palette`: 13-point code font
// (bold family for weight >= 600, else italic family when italic, else the
// monospace family), the role's colour premultiplied, synthetic slant only
// when both bold and italic. A style, palette or role the contract lacks
// falls back to style 0 (then to the toolkit's text colour).
k7_text_job::TextFormat style_text_format(std::size_t style, std::string_view palette,
                                          const Contract& contract = highlight_contract());

// Builds the job from given spans: text outside spans in style 0, each span
// in its style, in order (no leading space); adjacent runs of one style (a
// style the contract lacks counts as style 0) share one section. Spans must
// ascend and not overlap (the host guarantees it). Cost: linear; the job's
// text and sections are allocated once.
HighlightedText build_highlighted_text(std::string_view text, std::vector<HighlightSpan> spans,
                                       std::string_view palette, const Contract& contract = highlight_contract());

// Highlights `text` in `language` on the calling thread's lexer (made on
// first use) with the palette for `dark`. A lexer defect leaves the whole
// text in style 0. Cost: linear in the text.
HighlightedText highlight_text(std::string_view text, std::string_view language, bool dark);

}  // namespace highlight
