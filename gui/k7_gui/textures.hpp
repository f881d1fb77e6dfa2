// k7_gui::TextureRegistry: images that widgets draw, kept in memory and
// uploaded by whichever renderer draws the frame (the window's or the
// offscreen one) before it draws. The glyph atlas of the text layout is its
// first user.
//
//   TextureId t = ctx_textures.create(w, h, pixels);   // straight-alpha RGBA8, rows top-down
//   painter.image(t, rect);                            // draws it
//   ctx_textures.update(t, x, y, w, h, pixels);        // a sub-rectangle
//   ctx_textures.free(t);
//
// Ids are never reused. The ImTextureID that ImGui's draw lists carry is a
// tagged value that only our renderers understand (they swap in their GL
// texture names while drawing). UI thread only.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace k7_gui {

using TextureId = std::uint64_t;

inline constexpr std::uint64_t kTextureTag = std::uint64_t{1} << 40;
// The ImTextureID of ImGui's font atlas in every GuiContext.
inline void* font_texture_id() { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(kTextureTag)); }
inline void* imgui_texture_id(TextureId id) {
  return reinterpret_cast<void*>(static_cast<std::uintptr_t>(kTextureTag + id));
}
// The registry id of a tagged ImTextureID (0 for the font atlas); none when
// the value is not ours.
inline std::optional<TextureId> registry_id(void* imgui_id) {
  auto v = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(imgui_id));
  if (v < kTextureTag) return std::nullopt;
  return v - kTextureTag;
}

struct TextureData {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;  // straight alpha, top-down
  std::uint64_t version = 1;       // bumped by every update
};

class TextureRegistry {
 public:
  // Errors: a size <= 0 or above 16384, or a pixel count that does not match.
  std::expected<TextureId, std::string> create(int width, int height, std::span<const std::uint8_t> rgba);
  std::expected<void, std::string> update(TextureId id, int x, int y, int width, int height,
                                          std::span<const std::uint8_t> rgba);
  void free(TextureId id) { textures_.erase(id); }

  const std::map<TextureId, TextureData>& textures() const { return textures_; }

 private:
  std::map<TextureId, TextureData> textures_;
  TextureId next_ = 1;
};

}  // namespace k7_gui
