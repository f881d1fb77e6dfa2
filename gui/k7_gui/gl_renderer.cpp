/*
 * Turns ImGui draw data into OpenGL calls, either for a whole frame or for only the area that
 * differs from the frame before. Creation builds the shader program, buffers and font texture and
 * claims the ImGui context's renderer slot; destruction undoes both. Each drawing entry point
 * makes its own ImGui context current and syncs the GL textures before draw issues any calls,
 * because draw looks up names that the sync made. The two partial paths share redraw_changes,
 * which gets an area from the damage tracker and passes it to draw as a limit.
 */
#include "gui/k7_gui/gl_renderer.hpp"

// Has to stand before the GL headers: glext.h declares functions such as glCreateShader only when
// this is defined.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cstddef>
#include <vector>

#include "gui/k7_gui/context.hpp"
#include "gui/k7_gui/textures.hpp"
#include "imgui.h"

namespace k7_gui {

namespace {

// Makes an ImGui context current for one scope, since calls such as GetIO act on a global current
// context. A context that was current before comes back on scope exit, early returns included.
struct CurrentContext {
  ImGuiContext* previous;
  explicit CurrentContext(ImGuiContext* c) : previous(ImGui::GetCurrentContext()) { ImGui::SetCurrentContext(c); }
  ~CurrentContext() {
    if (previous) ImGui::SetCurrentContext(previous);
  }
};

// Locations 0, 1 and 2 are the ones create_objects connects to position, UV and colour, so the two
// places must change together.
constexpr const char* kVertexShader = R"(#version 330 core
layout (location = 0) in vec2 Position;
layout (location = 1) in vec2 UV;
layout (location = 2) in vec4 Color;
uniform mat4 ProjMtx;
out vec2 Frag_UV;
out vec4 Frag_Color;
void main() {
  Frag_UV = UV;
  Frag_Color = Color;
  gl_Position = ProjMtx * vec4(Position.xy, 0, 1);
}
)";

// A glyph texel is white with its coverage in alpha, so the product keeps the text's colour and
// scales only its alpha.
constexpr const char* kFragmentShader = R"(#version 330 core
in vec2 Frag_UV;
in vec4 Frag_Color;
uniform sampler2D Texture;
layout (location = 0) out vec4 Out_Color;
void main() {
  Out_Color = Frag_Color * texture(Texture, Frag_UV.st);
}
)";

// Gives 0 when the source does not compile, after deleting the shader; GL never uses 0 as a shader
// name, so callers can test for it.
GLuint compile(GLenum kind, const char* source) {
  const GLuint shader = glCreateShader(kind);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint ok = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

bool same_colour(Color a, Color b) { return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a; }

}  // namespace

std::expected<std::unique_ptr<GlRenderer>, std::string> GlRenderer::create(GuiContext& ctx) {
  CurrentContext current(ctx.imgui());
  ImGuiIO& io = ImGui::GetIO();
  // A context has one renderer slot. A second renderer would overwrite the first one's
  // registration and wipe it when destroyed.
  if (io.BackendRendererUserData != nullptr)
    return std::unexpected(std::string("This GUI context already has a renderer"));
  // Owned from here on, so when create_objects fails the destructor frees whatever was already
  // made.
  std::unique_ptr<GlRenderer> r(new GlRenderer(ctx));
  if (auto made = r->create_objects(); !made) return std::unexpected(made.error());
  io.BackendRendererUserData = r.get();
  io.BackendRendererName = "k7_gui_gl3";
  // Tells ImGui that draw applies each command's VtxOffset, which lets a list with 16-bit indices
  // hold more than 65536 vertices.
  io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
  r->upload_font_texture();
  return r;
}

std::expected<void, std::string> GlRenderer::create_objects() {
  GLint major = 0, minor = 0;
  glGetIntegerv(GL_MAJOR_VERSION, &major);
  glGetIntegerv(GL_MINOR_VERSION, &minor);
  // Version 3.3 becomes 33 and 4.1 becomes 41. A context older than 3.0 does not know these
  // queries and leaves the zeros, which is refused as well.
  if (major * 10 + minor < 33)
    return std::unexpected(std::string("The OpenGL renderer could not start (GL loader or version)"));
  const GLuint vs = compile(GL_VERTEX_SHADER, kVertexShader);
  const GLuint fs = compile(GL_FRAGMENT_SHADER, kFragmentShader);
  // One shader may have compiled while the other failed. No member holds it yet, so the destructor
  // could not delete it.
  if (!vs || !fs) {
    if (vs) glDeleteShader(vs);
    if (fs) glDeleteShader(fs);
    return std::unexpected(std::string("The OpenGL renderer could not compile its shaders"));
  }
  program_ = glCreateProgram();
  glAttachShader(program_, vs);
  glAttachShader(program_, fs);
  glLinkProgram(program_);
  // A linked program no longer needs its shader objects. Deleting an attached shader only marks
  // it, so detaching first lets it go at once.
  glDetachShader(program_, vs);
  glDetachShader(program_, fs);
  glDeleteShader(vs);
  glDeleteShader(fs);
  GLint linked = 0;
  glGetProgramiv(program_, GL_LINK_STATUS, &linked);
  if (!linked) return std::unexpected(std::string("The OpenGL renderer could not compile its shaders"));
  projection_location_ = glGetUniformLocation(program_, "ProjMtx");
  texture_location_ = glGetUniformLocation(program_, "Texture");

  glGenVertexArrays(1, &vao_);
  glGenBuffers(1, &vbo_);
  glGenBuffers(1, &ebo_);
  // The vertex array records the element buffer binding and, at each glVertexAttribPointer, the
  // array buffer bound at that moment. So it is bound before both buffers, and unbound at the end
  // so that later GL calls cannot alter the record.
  glBindVertexArray(vao_);
  glBindBuffer(GL_ARRAY_BUFFER, vbo_);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ebo_);
  glEnableVertexAttribArray(0);
  glEnableVertexAttribArray(1);
  glEnableVertexAttribArray(2);
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(ImDrawVert),
                        reinterpret_cast<const void*>(offsetof(ImDrawVert, pos)));
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(ImDrawVert),
                        reinterpret_cast<const void*>(offsetof(ImDrawVert, uv)));
  // Colour is four packed bytes; GL_TRUE scales them to 0..1, so 255 reaches the shader as 1.0.
  glVertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(ImDrawVert),
                        reinterpret_cast<const void*>(offsetof(ImDrawVert, col)));
  glBindVertexArray(0);
  return {};
}

void GlRenderer::upload_font_texture() {
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  atlas->GetTexDataAsRGBA32(&pixels, &w, &h);
  if (!font_texture_) glGenTextures(1, &font_texture_);
  glBindTexture(GL_TEXTURE_2D, font_texture_);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  // The atlas gets the tagged id and not the GL name; gl_texture maps it back to font_texture_
  // when drawing.
  atlas->SetTexID(font_texture_id());
  font_generation_ = ctx_.imgui_fonts_generation();
}

// Also runs for a half-built renderer when create fails, hence the checks for zero names. The
// ImGui context is made current first because GetIO below must reach the one this renderer
// registered with.
GlRenderer::~GlRenderer() {
  CurrentContext current(ctx_.imgui());
  for (auto& [id, up] : uploaded_) glDeleteTextures(1, &up.name);
  if (font_texture_) glDeleteTextures(1, &font_texture_);
  if (kept_colour_) glDeleteRenderbuffers(1, &kept_colour_);
  if (kept_fbo_) glDeleteFramebuffers(1, &kept_fbo_);
  if (vbo_) glDeleteBuffers(1, &vbo_);
  if (ebo_) glDeleteBuffers(1, &ebo_);
  if (vao_) glDeleteVertexArrays(1, &vao_);
  if (program_) glDeleteProgram(program_);
  ImGuiIO& io = ImGui::GetIO();
  io.BackendRendererUserData = nullptr;
  io.BackendRendererName = nullptr;
  io.BackendFlags &= ~ImGuiBackendFlags_RendererHasVtxOffset;
  io.Fonts->SetTexID(font_texture_id());
}

// Works in three steps: the font atlas, then textures gone from the registry, then new or changed
// ones. Any of them makes the result true, which redraw_changes turns into a full redraw; render
// ignores it because it draws everything anyway.
bool GlRenderer::sync_textures() {
  bool changed = false;
  if (font_generation_ != ctx_.imgui_fonts_generation()) {
    upload_font_texture();
    changed = true;
  }
  const auto& textures = ctx_.textures().textures();
  // erase gives the next element, so the loop steps on by itself only when nothing was removed.
  for (auto it = uploaded_.begin(); it != uploaded_.end();) {
    if (!textures.contains(it->first)) {
      glDeleteTextures(1, &it->second.name);
      it = uploaded_.erase(it);
      changed = true;
    } else {
      ++it;
    }
  }
  for (const auto& [id, t] : textures) {
    auto it = uploaded_.find(id);
    if (it != uploaded_.end() && it->second.version == t.version) continue;
    changed = true;
    if (it == uploaded_.end()) {
      GLuint name = 0;
      glGenTextures(1, &name);
      glBindTexture(GL_TEXTURE_2D, name);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
      // Version 0 is a placeholder that the end of this pass replaces. The comparison above has
      // already been passed, so a new texture is uploaded whatever its version.
      it = uploaded_.emplace(id, Uploaded{name, 0}).first;
    }
    glBindTexture(GL_TEXTURE_2D, it->second.name);
    // Pixel store settings belong to the GL context and other code may have changed them; a
    // leftover row length would make GL read the rows at the wrong stride.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, t.width, t.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, t.rgba.data());
    it->second.version = t.version;
  }
  return changed;
}

// An untagged id is taken as a GL name itself, registry id 0 means the font atlas, and other
// registry ids are looked up among the uploads. One without an upload gives 0, GL's name for no
// texture.
std::uint32_t GlRenderer::gl_texture(void* imgui_id) const {
  const std::optional<TextureId> id = registry_id(imgui_id);
  if (!id) return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(imgui_id));
  if (*id == 0) return font_texture_;
  if (auto it = uploaded_.find(*id); it != uploaded_.end()) return it->second.name;
  return 0;
}

// Clears and draws within `limit`, or the whole frame without one, in the framebuffer that is
// bound. The scissor test is off again on every way out; the viewport is not restored.
void GlRenderer::draw(ImDrawData* draw_data, int w, int h, Color clear, std::optional<PixelRect> limit) {
  glViewport(0, 0, w, h);
  glEnable(GL_SCISSOR_TEST);
  const PixelRect whole{0, 0, w, h};
  const PixelRect area = limit.value_or(whole);
  // PixelRect counts y from the top, GL from the bottom: with h = 600, an area from y0 = 100 to y1
  // = 150 gets a scissor box starting at 450, 50 high. glClear obeys it, so pixels outside the
  // area survive.
  glScissor(area.x0, h - area.y1, area.x1 - area.x0, area.y1 - area.y0);
  // The clear colour is premultiplied; the framebuffer holds what straight
  // blending over an opaque background gives, which for an opaque colour is
  // the same bytes.
  glClearColor(clear.r / 255.0f, clear.g / 255.0f, clear.b / 255.0f, clear.a / 255.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  // Tested after the clear, so an empty frame still wipes the area. A zero display size would also
  // divide by zero in the projection.
  if (!draw_data || draw_data->CmdListsCount == 0 || draw_data->DisplaySize.x <= 0 ||
      draw_data->DisplaySize.y <= 0) {
    glDisable(GL_SCISSOR_TEST);
    return;
  }

  const ImVec2 pos = draw_data->DisplayPos, scale = draw_data->FramebufferScale;
  // A command's clip rectangle in framebuffer pixels, within the area.
  const auto clipped = [&](const ImVec4& c) {
    // With pos 0 and scale 2, a clip from x = 10 to 60 in an area from 0 to 100 gives 20 to 100,
    // as 120 is cut to the area's edge. A clip wholly outside comes out inverted or without size,
    // which the callers test with empty().
    PixelRect r{static_cast<int>(std::max((c.x - pos.x) * scale.x, float(area.x0))),
                static_cast<int>(std::max((c.y - pos.y) * scale.y, float(area.y0))),
                static_cast<int>(std::min((c.z - pos.x) * scale.x, float(area.x1))),
                static_cast<int>(std::min((c.w - pos.y) * scale.y, float(area.y1)))};
    return r;
  };

  // The lists with a command inside the area go into the buffers, one after
  // the other.
  std::size_t vtx_bytes = 0, idx_bytes = 0;
  std::vector<int> drawn;
  for (int l = 0; l < draw_data->CmdListsCount; ++l) {
    const ImDrawList* list = draw_data->CmdLists[l];
    bool any = false;
    for (const ImDrawCmd& cmd : list->CmdBuffer)
      if (!cmd.UserCallback && cmd.ElemCount > 0 && !clipped(cmd.ClipRect).empty()) any = true;
    if (!any) continue;
    drawn.push_back(l);
    vtx_bytes += static_cast<std::size_t>(list->VtxBuffer.Size) * sizeof(ImDrawVert);
    idx_bytes += static_cast<std::size_t>(list->IdxBuffer.Size) * sizeof(ImDrawIdx);
  }
  if (drawn.empty()) {
    glDisable(GL_SCISSOR_TEST);
    return;
  }

  glEnable(GL_BLEND);
  glBlendEquation(GL_FUNC_ADD);
  // Alpha has its own factors so that an opaque background stays opaque: source alpha 0.5 over 1
  // gives 0.5 + 1 * 0.5 = 1, where the colour factors would give 0.75.
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  glDisable(GL_CULL_FACE);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_STENCIL_TEST);
  glUseProgram(program_);
  const float L = pos.x, R = pos.x + draw_data->DisplaySize.x, T = pos.y, B = pos.y + draw_data->DisplaySize.y;
  // Stored column by column, so the offsets sit in the last row. DisplayPos lands at the top left,
  // (-1, 1): with L = 0 and R = 800, x = 200 becomes 200 * 2 / 800 - 1 = -0.5.
  const float ortho[4][4] = {
      {2.0f / (R - L), 0.0f, 0.0f, 0.0f},
      {0.0f, 2.0f / (T - B), 0.0f, 0.0f},
      {0.0f, 0.0f, -1.0f, 0.0f},
      {(R + L) / (L - R), (T + B) / (B - T), 0.0f, 1.0f},
  };
  glUniformMatrix4fv(projection_location_, 1, GL_FALSE, &ortho[0][0]);
  glUniform1i(texture_location_, 0);
  glActiveTexture(GL_TEXTURE0);
  glBindVertexArray(vao_);
  // Only the array buffer needs binding here; the element buffer comes with vao_.
  glBindBuffer(GL_ARRAY_BUFFER, vbo_);

  // One upload a frame into buffers kept from frame to frame: orphaned (the
  // driver may still read the last frame's), grown when too small.
  vbo_bytes_ = std::max(vbo_bytes_, vtx_bytes);
  ebo_bytes_ = std::max(ebo_bytes_, idx_bytes);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vbo_bytes_), nullptr, GL_STREAM_DRAW);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(ebo_bytes_), nullptr, GL_STREAM_DRAW);
  std::size_t vtx_at = 0, idx_at = 0;
  std::vector<std::pair<std::size_t, std::size_t>> bases;  // of each drawn list: first vertex, first index byte
  bases.reserve(drawn.size());
  for (int l : drawn) {
    const ImDrawList* list = draw_data->CmdLists[l];
    const std::size_t vb = static_cast<std::size_t>(list->VtxBuffer.Size) * sizeof(ImDrawVert);
    const std::size_t ib = static_cast<std::size_t>(list->IdxBuffer.Size) * sizeof(ImDrawIdx);
    glBufferSubData(GL_ARRAY_BUFFER, static_cast<GLintptr>(vtx_at), static_cast<GLsizeiptr>(vb),
                    list->VtxBuffer.Data);
    glBufferSubData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLintptr>(idx_at), static_cast<GLsizeiptr>(ib),
                    list->IdxBuffer.Data);
    // The draw call takes a base vertex but a byte offset for indices, hence the two units. After
    // a list of 100 vertices and 300 two-byte indices, the next one gets 100 and 600.
    bases.emplace_back(vtx_at / sizeof(ImDrawVert), idx_at);
    vtx_at += vb;
    idx_at += ib;
  }

  // Not 0, because gl_texture can return 0 and the first command must still bind.
  GLuint bound = ~GLuint{0};
  for (std::size_t n = 0; n < drawn.size(); ++n) {
    const ImDrawList* list = draw_data->CmdLists[drawn[n]];
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      if (cmd.UserCallback || cmd.ElemCount == 0) continue;
      const PixelRect r = clipped(cmd.ClipRect);
      if (r.empty()) continue;
      // r already lies inside the area, so a partial redraw cannot spill over the kept pixels.
      glScissor(r.x0, h - r.y1, r.x1 - r.x0, r.y1 - r.y0);
      const GLuint texture = gl_texture(cmd.TextureId);
      if (texture != bound) {
        glBindTexture(GL_TEXTURE_2D, texture);
        bound = texture;
      }
      // Indices count from their own list's first vertex: with a base of 100 and VtxOffset 0,
      // index 3 reads vertex 103 of the shared buffer.
      glDrawElementsBaseVertex(
          GL_TRIANGLES, static_cast<GLsizei>(cmd.ElemCount), sizeof(ImDrawIdx) == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT,
          reinterpret_cast<const void*>(bases[n].second + cmd.IdxOffset * sizeof(ImDrawIdx)),
          static_cast<GLint>(bases[n].first + cmd.VtxOffset));
    }
  }
  glBindVertexArray(0);
  glUseProgram(0);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_BLEND);
}

void GlRenderer::render(ImDrawData* draw_data, int pixel_w, int pixel_h, Color clear) {
  CurrentContext current(ctx_.imgui());
  sync_textures();
  draw(draw_data, pixel_w, pixel_h, clear, std::nullopt);
}

void GlRenderer::ensure_kept_frame(int w, int h) {
  if (kept_fbo_ && w == kept_w_ && h == kept_h_) return;
  if (!kept_fbo_) {
    glGenFramebuffers(1, &kept_fbo_);
    glGenRenderbuffers(1, &kept_colour_);
  }
  glBindRenderbuffer(GL_RENDERBUFFER, kept_colour_);
  // An attachment without size would leave the framebuffer incomplete. The members below keep the
  // size asked for, so the next call with it returns early.
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, std::max(w, 1), std::max(h, 1));
  glBindFramebuffer(GL_FRAMEBUFFER, kept_fbo_);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, kept_colour_);
  kept_w_ = w;
  kept_h_ = h;
  // New storage has undefined pixels, so nothing of the last frame can be reused.
  damage_.reset();
}

std::optional<PixelRect> GlRenderer::redraw_changes(ImDrawData* draw_data, int pixel_w, int pixel_h, Color clear) {
  // New pixels in a texture change whatever uses it: the whole frame is
  // drawn again (rare: a new glyph, a new picture).
  const bool textures_changed = sync_textures();
  // The draw data does not carry the clear colour, so it is compared here; before the first frame
  // there is none, which counts as a change.
  const bool clear_changed = !kept_clear_ || !same_colour(*kept_clear_, clear);
  kept_clear_ = clear;
  std::optional<PixelRect> area = damage_.update(draw_data, pixel_w, pixel_h, textures_changed || clear_changed);
  if (area) draw(draw_data, pixel_w, pixel_h, clear, area);
  return area;
}

void GlRenderer::render_kept(ImDrawData* draw_data, int pixel_w, int pixel_h, Color clear, std::uint32_t target) {
  CurrentContext current(ctx_.imgui());
  ensure_kept_frame(pixel_w, pixel_h);
  // Bound here as well, because ensure_kept_frame returns without binding when the size is
  // unchanged.
  glBindFramebuffer(GL_FRAMEBUFFER, kept_fbo_);
  last_redrawn_ = redraw_changes(draw_data, pixel_w, pixel_h, clear);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, kept_fbo_);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, target);
  // Copies the whole frame even when nothing was redrawn, as the target's old contents are not
  // relied on. A blit obeys the scissor test, which draw leaves off.
  glBlitFramebuffer(0, 0, pixel_w, pixel_h, 0, 0, pixel_w, pixel_h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  glBindFramebuffer(GL_FRAMEBUFFER, target);
}

void GlRenderer::render_in_place(ImDrawData* draw_data, int pixel_w, int pixel_h, Color clear, bool kept) {
  CurrentContext current(ctx_.imgui());
  // If the framebuffer no longer holds the last frame, a partial redraw would leave foreign pixels
  // around the area.
  if (!kept) damage_.reset();
  last_redrawn_ = redraw_changes(draw_data, pixel_w, pixel_h, clear);
}

}  // namespace k7_gui
