/*
 * Draws ImGui frames on a surfaceless EGL context and returns their pixels. Creation sets up
 * display, context and GL renderer in that order, and destruction undoes the last two in reverse.
 * A picture makes the context current, draws into a temporary framebuffer, copies it through a
 * pack buffer guarded by a fence, flips the rows and lets the context go again. Failures come back
 * as texts, and the temporary GL objects are deleted on each of those paths while the context is
 * still current.
 */
#include "gui/k7_gui/offscreen.hpp"

#include <EGL/egl.h>
#include <EGL/eglext.h>
// Must stand before the GL headers: glext.h declares the functions called below only when this is
// defined.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include <fmt/format.h>
#include <stb_image_write.h>

#include "gui/k7_gui/context.hpp"
#include "gui/k7_gui/gl_renderer.hpp"
#include "imgui.h"
#include "imgui_internal.h"

namespace k7_gui {

namespace {

std::string egl_error(std::string_view step) {
  // eglGetError reports on the latest EGL call of this thread and resets the code, so this has to
  // run before any other EGL call, including those in a destructor.
  return fmt::format("EGL failed at {}: error 0x{:04X}", step, static_cast<unsigned>(eglGetError()));
}

}  // namespace

std::expected<std::pair<int, int>, std::string> offscreen_pixel_size(float width_points, float height_points,
                                                                    float pixels_per_point, int max_side,
                                                                    std::int64_t max_pixels) {
  // The comparisons are negated so that NaN, for which every comparison is false, is refused too;
  // infinity passes them and needs isfinite.
  if (!(width_points > 0) || !(height_points > 0) || !std::isfinite(width_points) || !std::isfinite(height_points))
    return std::unexpected(fmt::format("Offscreen size {}x{} points is not a positive size", width_points,
                                       height_points));
  if (!(pixels_per_point > 0) || !std::isfinite(pixels_per_point))
    return std::unexpected(fmt::format("Pixels per point {} is not a positive number", pixels_per_point));
  // Partial pixels round up so that the edge is not cut off: 100.5 x 40 points at 1.5 give 150.75
  // x 60, hence 151 x 60. The values stay double until both limits have been checked, so an
  // oversized one never reaches the cast to int.
  const double w = std::ceil(double(width_points) * pixels_per_point);
  const double h = std::ceil(double(height_points) * pixels_per_point);
  if (w > max_side || h > max_side)
    return std::unexpected(fmt::format("Offscreen size {}x{} pixels exceeds the largest renderbuffer ({})", w, h,
                                       max_side));
  // With the default limit 16384 x 16384 is just accepted and 16385 x 16384 is refused.
  if (w * h > double(max_pixels))
    return std::unexpected(fmt::format("Offscreen size {}x{} pixels exceeds the pixel limit ({})", w, h,
                                       max_pixels));
  return std::pair<int, int>{static_cast<int>(w), static_cast<int>(h)};
}

std::expected<std::unique_ptr<OffscreenRenderer>, std::string> OffscreenRenderer::create(GuiContext& ctx) {
  auto get_platform_display =
      reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (!get_platform_display) return std::unexpected(egl_error("eglGetProcAddress(eglGetPlatformDisplayEXT)"));
  EGLDisplay display = get_platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (display == EGL_NO_DISPLAY) return std::unexpected(egl_error("eglGetPlatformDisplayEXT(surfaceless)"));
  EGLint major = 0, minor = 0;
  if (!eglInitialize(display, &major, &minor)) return std::unexpected(egl_error("eglInitialize"));
  // From here on an early return destroys r, and its destructor cleans up according to what is
  // set. Each handle is therefore stored as soon as it exists.
  std::unique_ptr<OffscreenRenderer> r(new OffscreenRenderer(ctx));
  r->display_ = display;
  if (!eglBindAPI(EGL_OPENGL_API)) return std::unexpected(egl_error("eglBindAPI"));
  const EGLint config_attribs[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                                   EGL_NONE};
  EGLConfig config = nullptr;
  EGLint count = 0;
  if (!eglChooseConfig(display, config_attribs, &config, 1, &count) || count == 0) {
    // Surfaceless contexts need no config when the driver offers
    // EGL_KHR_no_config_context; fall back to that.
    config = EGL_NO_CONFIG_KHR;
  }
  const EGLint context_attribs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                                    EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                    EGL_NONE};
  EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, context_attribs);
  if (context == EGL_NO_CONTEXT) return std::unexpected(egl_error("eglCreateContext(OpenGL 3.3 core)"));
  r->context_ = context;
  if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context))
    return std::unexpected(egl_error("eglMakeCurrent"));
  // GL calls, this query and the renderer's creation among them, need the context made current
  // above.
  GLint max_side = 0;
  glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &max_side);
  r->max_side_ = max_side;
  auto renderer = GlRenderer::create(ctx);
  if (!renderer) return std::unexpected(renderer.error());
  r->renderer_ = std::move(*renderer);
  r->release();
  return r;
}

OffscreenRenderer::~OffscreenRenderer() {
  auto display = static_cast<EGLDisplay>(display_);
  if (context_) {
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, static_cast<EGLContext>(context_));
    // GL objects can be deleted only while their context is current. Left to the member's own
    // destruction, the renderer would go after the context had been destroyed.
    renderer_.reset();
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(display, static_cast<EGLContext>(context_));
  }
  // The display is shared by every user in the process (EGL keeps one per
  // platform); it is left initialised.
}

void OffscreenRenderer::release() {
  // Nothing stays current between frames: glvnd refuses to switch a thread
  // between an EGL and a GLX context while one is current.
  eglMakeCurrent(static_cast<EGLDisplay>(display_), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

std::expected<Image, std::string> OffscreenRenderer::render(ImDrawData* draw_data, Color clear) {
  const ViewportState& vp = ctx_.viewport();
  // The limit on the total pixel count is applied here; render_pixels itself checks only the two
  // sides.
  auto size = offscreen_pixel_size(vp.size.x, vp.size.y, vp.pixels_per_point, max_side_);
  if (!size) return std::unexpected(size.error());
  return render_pixels(draw_data, clear, size->first, size->second);
}

namespace {

std::string gl_error_text(GLenum err) { return fmt::format("OpenGL error 0x{:04X}", static_cast<unsigned>(err)); }

// The GL objects of one picture, deleted when it ends (the context current).
struct PictureObjects {
  // Zero or null means not created yet, so an early return deletes just what exists.
  GLuint fbo = 0, colour = 0, pack = 0;
  GLsync fence = nullptr;
  void* mapped = nullptr;
  ~PictureObjects() {
    // Unmapping acts on the buffer bound to the target, so it has to come before the binding is
    // cleared below.
    if (mapped) glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
    if (fence) glDeleteSync(fence);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (pack) glDeleteBuffers(1, &pack);
    if (colour) glDeleteRenderbuffers(1, &colour);
    if (fbo) glDeleteFramebuffers(1, &fbo);
  }
};

}  // namespace

std::optional<PixelRect> OffscreenRenderer::last_redrawn() const { return renderer_->last_redrawn(); }

std::expected<Image, std::string> OffscreenRenderer::render_pixels(ImDrawData* draw_data, Color clear, int w,
                                                                   int h, bool kept) {
  // Checked before the context is made current, so this return has nothing to release.
  if (w <= 0 || h <= 0 || w > max_side_ || h > max_side_)
    return std::unexpected(fmt::format("Offscreen size {}x{} pixels is outside 1..{}", w, h, max_side_));
  if (!eglMakeCurrent(static_cast<EGLDisplay>(display_), EGL_NO_SURFACE, EGL_NO_SURFACE,
                      static_cast<EGLContext>(context_)))
    return std::unexpected(egl_error("eglMakeCurrent"));
  // The lambda gives its many returns one way out: PictureObjects is destroyed at its end with the
  // context still current, and only then does release() run.
  std::expected<Image, std::string> result = [&]() -> std::expected<Image, std::string> {
    // Errors left from earlier work are drained, or the check after glReadPixels would blame this
    // picture for them. The bound of 16 ends the loop if the context keeps reporting errors.
    for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
    }
    PictureObjects o;
    glGenFramebuffers(1, &o.fbo);
    glGenRenderbuffers(1, &o.colour);
    glBindRenderbuffer(GL_RENDERBUFFER, o.colour);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, w, h);
    glBindFramebuffer(GL_FRAMEBUFFER, o.fbo);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, o.colour);
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE)
      return std::unexpected(fmt::format("Offscreen framebuffer {}x{} is incomplete: 0x{:04X}", w, h, status));
    glDisable(GL_DITHER);
    // Only render_kept is told the target framebuffer; render relies on o.fbo being bound above.
    if (kept) renderer_->render_kept(draw_data, w, h, clear, o.fbo);
    else renderer_->render(draw_data, w, h, clear);

    // Widened before multiplying: 30000 x 30000 pixels take 3,600,000,000 bytes, more than a
    // 32-bit int holds.
    const std::size_t row = static_cast<std::size_t>(w) * 4;
    const std::size_t bytes = row * static_cast<std::size_t>(h);
    glGenBuffers(1, &o.pack);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, o.pack);
    glBufferData(GL_PIXEL_PACK_BUFFER, static_cast<GLsizeiptr>(bytes), nullptr, GL_STREAM_READ);
    // Rows are packed without gaps, which the copy below relies on when it steps by exactly `row`
    // bytes.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    // With a pack buffer bound, the null pointer means offset 0 in that buffer, and the pixels go
    // there instead of to client memory.
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    if (const GLenum err = glGetError(); err != GL_NO_ERROR)
      return std::unexpected("GPU readback: " + gl_error_text(err));
    // Placed after the read, the fence signals once the copy into the buffer is complete.
    o.fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    if (!o.fence) return std::unexpected("GPU poll: " + gl_error_text(glGetError()));
    // The flush bit sends the queued commands off; without it the fence might never reach the GPU
    // and the wait would run to its timeout. The timeout is in nanoseconds.
    const GLenum waited = glClientWaitSync(o.fence, GL_SYNC_FLUSH_COMMANDS_BIT, GLuint64{10'000'000'000});
    if (waited == GL_TIMEOUT_EXPIRED) return std::unexpected(std::string("GPU poll: timed out after 10 s"));
    if (waited == GL_WAIT_FAILED) return std::unexpected("GPU poll: " + gl_error_text(glGetError()));
    o.mapped = glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, static_cast<GLsizeiptr>(bytes), GL_MAP_READ_BIT);
    if (!o.mapped) return std::unexpected("GPU readback: " + gl_error_text(glGetError()));
    // GL rows run bottom-up: each is copied once, straight to its place.
    Image img{w, h, std::vector<std::uint8_t>(bytes)};
    const auto* src = static_cast<const std::uint8_t*>(o.mapped);
    for (int y = 0; y < h; ++y)
      std::memcpy(&img.rgba[static_cast<std::size_t>(y) * row], src + static_cast<std::size_t>(h - 1 - y) * row, row);
    return img;
  }();
  release();
  return result;
}

Image image_from_bottom_up(int w, int h, const std::vector<std::uint8_t>& bottom_up) {
  // The size is taken from the input, which must hold at least w * h * 4 bytes.
  Image img{w, h, std::vector<std::uint8_t>(bottom_up.size())};
  const std::size_t row = static_cast<std::size_t>(w) * 4;
  // With h = 3, output row 0 comes from input row 2, row 1 from row 1 and row 2 from row 0.
  for (int y = 0; y < h; ++y)
    std::memcpy(&img.rgba[static_cast<std::size_t>(y) * row], &bottom_up[static_cast<std::size_t>(h - 1 - y) * row],
                row);
  return img;
}

Color panel_fill_background(GuiContext& ctx) {
  const ImVec4 c = ctx.imgui()->Style.Colors[ImGuiCol_WindowBg];
  // Clamping first keeps values outside 0..1 from wrapping in the byte: 1.2 gives 255, and 0.5
  // gives 127.5, rounded to 128.
  auto byte = [](float v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
  return Color{byte(c.x), byte(c.y), byte(c.z), 255};
}

std::expected<void, std::string> write_png(const Image& image, const std::string& path) {
  // An empty image is refused before stb is called and shares the error text of a failed write.
  // The last argument is the row stride in bytes.
  if (image.width <= 0 || image.height <= 0 || !stbi_write_png(path.c_str(), image.width, image.height, 4,
                                                               image.rgba.data(), image.width * 4))
    return std::unexpected(fmt::format("Cannot write PNG file {}", path));
  return {};
}

}  // namespace k7_gui
