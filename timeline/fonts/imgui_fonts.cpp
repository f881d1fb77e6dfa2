#include "timeline/fonts/fonts.hpp"

#include "gui/k7_gui/context.hpp"
#include "gui/k7_gui/textures.hpp"
#include "imgui.h"
#include "imgui_freetype.h"

namespace fonts {

namespace {

// Latin, Latin Extended, Greek, Cyrillic, punctuation, arrows and the
// symbols the kit draws (⌄ ⌘ ⌥ ⇧ … › ·). ImWchar is 16 bits here: nothing
// above U+FFFF can be in ImGui's atlas.
const ImWchar kRanges[] = {
    0x0020, 0x024F,  // Basic Latin, Latin-1, Latin Extended-A and -B
    0x0370, 0x03FF,  // Greek
    0x0400, 0x04FF,  // Cyrillic
    0x2000, 0x206F,  // General punctuation
    0x2190, 0x21FF,  // Arrows
    0x2300, 0x23FF,  // Miscellaneous technical (⌄ ⌘ ⌥)
    0x25A0, 0x25FF,  // Geometric shapes
    0xFFFD, 0xFFFD,  // Replacement character
    0,
};

const EmbeddedFile* file_of(std::string_view name) {
  for (const EmbeddedFile& f : embedded_files())
    if (f.file == name) return &f;
  return nullptr;
}

void add(ImFontAtlas* atlas, std::string_view file, float size, bool merge) {
  const EmbeddedFile* f = file_of(file);
  if (!f) return;
  ImFontConfig config;
  config.FontDataOwnedByAtlas = false;  // embedded data, registered by reference
  config.MergeMode = merge;
  config.OversampleH = 1;
  atlas->AddFontFromMemoryTTF(const_cast<std::uint8_t*>(f->data.data()), static_cast<int>(f->data.size()), size,
                              &config, kRanges);
}

// Builds the atlas at the viewport's pixels per point.
bool build_imgui_atlas(k7_gui::GuiContext& ctx, float size) {
  const float ppp = ctx.viewport().pixels_per_point > 0 ? ctx.viewport().pixels_per_point : 1.0f;
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(ctx.imgui());
  ImGuiIO& io = ImGui::GetIO();
  ImFontAtlas* atlas = io.Fonts;
  atlas->Clear();
  add(atlas, "Inter-400.ttf", size * ppp, false);
  add(atlas, "DejaVuSans.ttf", size * ppp, true);
  add(atlas, "IBMPlexMono-Text.ttf", size * ppp, false);
  add(atlas, "DejaVuSansMono.ttf", size * ppp, true);
  const bool ok = ImGuiFreeType::BuildFontAtlas(atlas);
  atlas->SetTexID(k7_gui::font_texture_id());
  io.FontGlobalScale = 1.0f / ppp;
  ImGui::SetCurrentContext(previous);
  ctx.imgui_fonts_rebuilt();
  return ok;
}

}  // namespace

bool install_imgui_fonts(k7_gui::GuiContext& ctx, float size) {
  const bool ok = build_imgui_atlas(ctx, size);
  ctx.set_font_rebuild([size](k7_gui::GuiContext& c) { build_imgui_atlas(c, size); });
  return ok;
}

}  // namespace fonts
