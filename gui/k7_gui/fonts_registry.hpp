// k7_gui font definitions: the fonts the text layout draws with, by name,
// and the families that list them in order of preference.
//
//   FontDefinitions defs;                                  // empty families
//   defs.fonts["production-ui"] = {{{400, false, bytes400}, {700, false, bytes700}}};
//   defs.proportional.insert(defs.proportional.begin(), "production-ui");
//   set_font_definitions(ctx, std::move(defs));            // used from the next layout on
//
// A font is one or more static instances of one design (a variable font cut
// at several weights, upright and italic); the layout draws a requested
// weight with the nearest instance of the requested slant. Font bytes are
// registered by reference: they must outlive the context (embedded data).
// A code point that no font of a family has falls through to the next font,
// then to U+FFFD, then to the first font's missing-glyph box.
// UI thread only.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace k7_gui {

class GuiContext;

struct FontInstance {
  float weight = 400.0f;  // on the "wght" axis
  bool italic = false;
  std::span<const std::uint8_t> data;  // a TrueType file; never copied
};

struct FontData {
  std::vector<FontInstance> instances;  // at least one
};

struct FontDefinitions {
  std::map<std::string, FontData, std::less<>> fonts;
  std::vector<std::string> proportional;  // font names, best first
  std::vector<std::string> monospace;
  std::map<std::string, std::vector<std::string>, std::less<>> named;  // named families
};

// Replaces the context's fonts; every cached glyph and layout is dropped.
void set_font_definitions(GuiContext& ctx, FontDefinitions defs);
// The context's current definitions (empty until set).
const FontDefinitions& font_definitions(GuiContext& ctx);

// The index of the instance of `font` that draws `weight` in `italic`: the
// instances of that slant when there are any (else all), nearest in weight,
// the lighter one on a tie. Pure.
std::size_t nearest_instance(const FontData& font, float weight, bool italic);

}  // namespace k7_gui
