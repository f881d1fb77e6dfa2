// k7_gui offscreen frames: a GuiContext's frame drawn without a window, on
// EGL's surfaceless platform (Mesa; no DISPLAY and no /dev/dri needed, where
// llvmpipe gives a GL 4.5 core context), into a framebuffer object of size
// x pixels per point, and read back as RGBA rows top-down.
//
//   auto r = OffscreenRenderer::create(ctx);          // EGL + GL context + ImGui renderer
//   FrameOutput out = ctx.run_frame(layout);
//   auto image = r.value()->render(out.draw_data, clear);   // size from ctx.viewport()
//   write_png(*image, "frame.png");
//
// Errors are texts: a bad size is refused before any GL call; an EGL failure
// names its step and its error code. UI thread only (the EGL context is made
// current on it). Cost: an 800x500 frame renders in a few ms on llvmpipe.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/k7_gui/color.hpp"
#include "gui/k7_gui/frame_damage.hpp"
#include "gui/k7_gui/gl_renderer.hpp"

struct ImDrawData;

namespace k7_gui {

class GuiContext;

// Straight RGBA8 pixels, rows top-down, as read back (the framebuffer's
// bytes; opaque wherever the clear colour is opaque).
struct Image {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;

  // The pixel at (x, y), x and y inside the image.
  Color at(int x, int y) const {
    const std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
  }
};

// Pixels above this count (width x height) are refused: the largest render
// target at its largest (8192 x 8192 points at scale 2).
inline constexpr std::int64_t kMaxOffscreenPixels = std::int64_t{16384} * 16384;

// The pixel size for `points` at `pixels_per_point`, or the reason it is
// refused: a size that is 0, negative or not a number, a side above
// `max_side` (GL_MAX_RENDERBUFFER_SIZE) or more pixels than `max_pixels`.
// Pure; any thread.
std::expected<std::pair<int, int>, std::string> offscreen_pixel_size(float width_points, float height_points,
                                                                    float pixels_per_point, int max_side,
                                                                    std::int64_t max_pixels = kMaxOffscreenPixels);

class OffscreenRenderer {
 public:
  static std::expected<std::unique_ptr<OffscreenRenderer>, std::string> create(GuiContext& ctx);
  ~OffscreenRenderer();

  // Draws `draw_data` over `clear` at the context's viewport size and pixels
  // per point, and reads it back.
  std::expected<Image, std::string> render(ImDrawData* draw_data, Color clear);
  // The same into exactly `width` x `height` pixels (1..max_renderbuffer_size()
  // each; the caller checks). The target and the read-back buffer live only
  // for this call, so the renderer is usable after any failure. The read-back
  // goes through a pixel-pack buffer and a fence waited for at most 10 s:
  // "GPU poll: timed out after 10 s" or "GPU poll: " + the GL error; a
  // mapping failure is "GPU readback: " + the GL error.
  // `kept`: drawn the window's way (GlRenderer::render_kept: only what
  // changed since the last kept picture, then copied), which must give the
  // same pixels.
  std::expected<Image, std::string> render_pixels(ImDrawData* draw_data, Color clear, int width, int height,
                                                  bool kept = false);
  // What the last kept picture drew again.
  std::optional<PixelRect> last_redrawn() const;

  int max_renderbuffer_size() const { return max_side_; }

 private:
  explicit OffscreenRenderer(GuiContext& ctx) : ctx_(ctx) {}
  void release();

  GuiContext& ctx_;
  void* display_ = nullptr;  // EGLDisplay
  void* context_ = nullptr;  // EGLContext
  std::unique_ptr<GlRenderer> renderer_;
  int max_side_ = 0;
};

// The opaque background of an offscreen picture: the straight colour of
// ImGui's window background (the kit writes its panel fill there) with alpha
// 255. Reads the context's ImGui style.
Color panel_fill_background(GuiContext& ctx);

// Writes the image as PNG. Error: "Cannot write PNG file {path}".
std::expected<void, std::string> write_png(const Image& image, const std::string& path);

// Makes `w` x `h` image from rows read bottom-up (as glReadPixels gives
// them): rows flipped to top-down.
Image image_from_bottom_up(int w, int h, const std::vector<std::uint8_t>& bottom_up);

}  // namespace k7_gui
