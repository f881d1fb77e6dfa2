#include "gui/k7_gui/gl_renderer.hpp"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <vector>

#include "gui/k7_gui/context.hpp"
#include "imgui.h"
#include "imgui_impl_opengl3.h"

namespace k7_gui {

namespace {
struct CurrentContext {
  ImGuiContext* previous;
  explicit CurrentContext(ImGuiContext* c) : previous(ImGui::GetCurrentContext()) { ImGui::SetCurrentContext(c); }
  ~CurrentContext() {
    if (previous) ImGui::SetCurrentContext(previous);
  }
};
}  // namespace

std::expected<std::unique_ptr<GlRenderer>, std::string> GlRenderer::create(GuiContext& ctx) {
  CurrentContext current(ctx.imgui());
  ImGuiIO& io = ImGui::GetIO();
  if (io.BackendRendererUserData != nullptr)
    return std::unexpected(std::string("This GUI context already has a renderer"));
  if (!ImGui_ImplOpenGL3_Init("#version 330 core"))
    return std::unexpected(std::string("The OpenGL renderer could not start (GL loader or version)"));
  std::unique_ptr<GlRenderer> r(new GlRenderer(ctx));
  // The backend makes the font texture and writes its GL name into the atlas;
  // keep the name and put our tag back, which every draw list carries.
  if (!ImGui_ImplOpenGL3_CreateDeviceObjects()) {
    ImGui_ImplOpenGL3_Shutdown();
    return std::unexpected(std::string("The OpenGL renderer could not compile its shaders"));
  }
  r->font_texture_ = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(io.Fonts->TexID));
  r->font_generation_ = ctx.imgui_fonts_generation();
  io.Fonts->SetTexID(font_texture_id());
  return r;
}

void GlRenderer::upload_font_texture() {
  // The backend keeps the GL name of the texture it made and deletes that
  // one; it then makes a new texture from the atlas' pixels and writes its
  // name into the atlas. Keep the name, put our tag back.
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  ImGui_ImplOpenGL3_DestroyFontsTexture();
  ImGui_ImplOpenGL3_CreateFontsTexture();
  font_texture_ = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(atlas->TexID));
  atlas->SetTexID(font_texture_id());
  font_generation_ = ctx_.imgui_fonts_generation();
}

GlRenderer::~GlRenderer() {
  CurrentContext current(ctx_.imgui());
  for (auto& [id, up] : uploaded_) glDeleteTextures(1, &up.name);
  // The backend deletes the font texture through the atlas' id.
  ImGui::GetIO().Fonts->SetTexID(reinterpret_cast<void*>(static_cast<std::uintptr_t>(font_texture_)));
  ImGui_ImplOpenGL3_Shutdown();
  ImGui::GetIO().Fonts->SetTexID(font_texture_id());
}

void GlRenderer::sync_textures() {
  const auto& textures = ctx_.textures().textures();
  for (auto it = uploaded_.begin(); it != uploaded_.end();) {
    if (!textures.contains(it->first)) {
      glDeleteTextures(1, &it->second.name);
      it = uploaded_.erase(it);
    } else {
      ++it;
    }
  }
  for (const auto& [id, t] : textures) {
    auto it = uploaded_.find(id);
    if (it != uploaded_.end() && it->second.version == t.version) continue;
    GLuint name = 0;
    if (it == uploaded_.end()) {
      glGenTextures(1, &name);
      glBindTexture(GL_TEXTURE_2D, name);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
      it = uploaded_.emplace(id, Uploaded{name, 0}).first;
    }
    glBindTexture(GL_TEXTURE_2D, it->second.name);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, t.width, t.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, t.rgba.data());
    it->second.version = t.version;
  }
}

void GlRenderer::render(ImDrawData* draw_data, int pixel_w, int pixel_h, Color clear) {
  CurrentContext current(ctx_.imgui());
  if (font_generation_ != ctx_.imgui_fonts_generation()) upload_font_texture();
  sync_textures();
  glViewport(0, 0, pixel_w, pixel_h);
  // The clear colour is premultiplied; the framebuffer holds what straight
  // blending over an opaque background gives, which for an opaque colour is
  // the same bytes.
  glClearColor(clear.r / 255.0f, clear.g / 255.0f, clear.b / 255.0f, clear.a / 255.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  if (!draw_data) return;
  // Swap our tagged ids for GL names while the backend draws.
  std::vector<std::pair<ImDrawCmd*, ImTextureID>> swapped;
  for (int l = 0; l < draw_data->CmdListsCount; ++l) {
    for (ImDrawCmd& cmd : draw_data->CmdLists[l]->CmdBuffer) {
      std::optional<TextureId> id = registry_id(cmd.TextureId);
      if (!id) continue;
      GLuint name = 0;
      if (*id == 0) name = font_texture_;
      else if (auto it = uploaded_.find(*id); it != uploaded_.end()) name = it->second.name;
      swapped.emplace_back(&cmd, cmd.TextureId);
      cmd.TextureId = reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(name));
    }
  }
  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplOpenGL3_RenderDrawData(draw_data);
  for (auto& [cmd, id] : swapped) cmd->TextureId = id;
}

}  // namespace k7_gui
