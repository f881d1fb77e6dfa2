// k7_gui::GlRenderer: draws a GuiContext's frames with the OpenGL3 renderer
// of ImGui's prebuilt backends, in whatever GL 3.3 core context is current
// (the window's or the offscreen one). Before each draw it uploads the
// context's texture registry and swaps our tagged texture ids for GL names.
// It uploads ImGui's font atlas at creation and again before the first draw
// after the context reports a rebuild (GuiContext::imgui_fonts_generation,
// e.g. when the pixels per point changed).
//
// One renderer per GuiContext (ImGui keeps the backend's data in its IO).
// Create, use and destroy it with its GL context current, on the UI thread;
// destroy it before the GuiContext.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <string>

#include "gui/k7_gui/color.hpp"

struct ImDrawData;

namespace k7_gui {

class GuiContext;

class GlRenderer {
 public:
  static std::expected<std::unique_ptr<GlRenderer>, std::string> create(GuiContext& ctx);
  ~GlRenderer();
  GlRenderer(const GlRenderer&) = delete;
  GlRenderer& operator=(const GlRenderer&) = delete;

  // Clears the bound framebuffer (viewport `pixel_w` x `pixel_h`) to
  // `clear` and draws `draw_data` (may be null: clear only).
  void render(ImDrawData* draw_data, int pixel_w, int pixel_h, Color clear);

 private:
  explicit GlRenderer(GuiContext& ctx) : ctx_(ctx) {}
  void sync_textures();
  void upload_font_texture();

  GuiContext& ctx_;
  std::uint32_t font_texture_ = 0;
  std::uint64_t font_generation_ = 0;  // of the atlas in font_texture_
  struct Uploaded {
    std::uint32_t name;
    std::uint64_t version;
  };
  std::map<std::uint64_t, Uploaded> uploaded_;
};

}  // namespace k7_gui
