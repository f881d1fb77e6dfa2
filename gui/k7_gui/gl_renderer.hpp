// k7_gui::GlRenderer: draws a GuiContext's frames (ImGui draw data) in
// whatever GL 3.3 core context is current (the window's or the offscreen
// one). Before each draw it uploads the context's texture registry and maps
// our tagged texture ids to GL names. It uploads ImGui's font atlas at
// creation and again before the first draw after the context reports a
// rebuild (GuiContext::imgui_fonts_generation, e.g. when the pixels per
// point changed).
//
// Two ways to draw:
//   render       clears the bound framebuffer and draws the whole frame
//                (pictures read back once: snapshots, tests);
//   render_kept  the window's frames: the renderer keeps the last frame in a
//                framebuffer of its own, draws again only the area that
//                changed since (FrameDamage: nothing at all for a frame that
//                looks like the last one, a few hundred pixels for a turning
//                spinner), and copies the whole picture to the target
//                framebuffer. On a software renderer (no GPU: virtual
//                machines, remote desktops) a steady frame then costs about
//                what a bare window's clear-and-swap does.
// Both draw with one vertex and one index buffer for the whole frame (kept
// from frame to frame, grown when needed) and one vertex array object.
//
// One renderer per GuiContext (it registers as ImGui's renderer backend).
// Create, use and destroy it with its GL context current, on the UI thread;
// destroy it before the GuiContext.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "gui/k7_gui/color.hpp"
#include "gui/k7_gui/frame_damage.hpp"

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

  // The same picture, drawn into the kept frame where it changed, then
  // copied to framebuffer `target` (0: the window's), which is left bound.
  void render_kept(ImDrawData* draw_data, int pixel_w, int pixel_h, Color clear, std::uint32_t target = 0);

  // The same, drawn straight into the bound framebuffer, which holds the
  // frame this call drew last time unless `kept` is false (then everything
  // is drawn). For a window whose back buffer is never swapped away (its
  // changed area is copied to the screen instead).
  void render_in_place(ImDrawData* draw_data, int pixel_w, int pixel_h, Color clear, bool kept);

  // What the last render_kept or render_in_place drew again: the whole
  // frame, an area, or nothing (the picture did not change).
  const std::optional<PixelRect>& last_redrawn() const { return last_redrawn_; }

 private:
  explicit GlRenderer(GuiContext& ctx) : ctx_(ctx) {}
  std::expected<void, std::string> create_objects();
  // Uploads what changed; true when any texture's pixels changed.
  bool sync_textures();
  void upload_font_texture();
  void ensure_kept_frame(int w, int h);
  // Draws, into the bound framebuffer, what changed since the frame given
  // last time; gives that area.
  std::optional<PixelRect> redraw_changes(ImDrawData* draw_data, int w, int h, Color clear);
  void draw(ImDrawData* draw_data, int w, int h, Color clear, std::optional<PixelRect> limit);
  std::uint32_t gl_texture(void* imgui_id) const;

  GuiContext& ctx_;
  std::uint32_t program_ = 0, vao_ = 0, vbo_ = 0, ebo_ = 0;
  int projection_location_ = -1, texture_location_ = -1;
  std::size_t vbo_bytes_ = 0, ebo_bytes_ = 0;
  std::uint32_t font_texture_ = 0;
  std::uint64_t font_generation_ = 0;  // of the atlas in font_texture_
  struct Uploaded {
    std::uint32_t name;
    std::uint64_t version;
  };
  std::map<std::uint64_t, Uploaded> uploaded_;

  // The kept frame of render_kept.
  std::uint32_t kept_fbo_ = 0, kept_colour_ = 0;
  int kept_w_ = 0, kept_h_ = 0;
  std::optional<Color> kept_clear_;
  FrameDamage damage_;
  std::optional<PixelRect> last_redrawn_;
};

}  // namespace k7_gui
