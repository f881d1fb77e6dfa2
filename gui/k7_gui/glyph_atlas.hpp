// k7_gui glyph atlas: glyphs rasterised by FreeType on demand, per (face,
// pixel size, glyph), packed into RGBA pages (white, coverage in alpha, as
// ImGui's GL3 shader expects) that live in the context's texture registry.
//
// Light hinting at the pixel size (vertical only, so glyphs keep their
// unhinted advances). Each glyph is rasterised at one of
// `kGlyphSubpixels` horizontal offsets within a pixel, so a text is drawn
// at its laid-out pen positions to a quarter pixel instead of every glyph
// jumping to the nearest whole pixel (which opens and closes the gaps
// between letters). The number of pages is bounded: when the
// last page is full the atlas is cleared and refilled (glyphs already drawn
// in the current frame may then show wrong until the next frame, for which
// a repaint is requested by the caller). UI thread only.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "gui/k7_gui/textures.hpp"

struct FT_FaceRec_;

namespace k7_gui {

inline constexpr int kGlyphSubpixels = 4;

struct AtlasGlyph {
  std::uint32_t page = 0;
  float u0 = 0, v0 = 0, u1 = 0, v1 = 0;
  int left = 0, top = 0;          // bitmap offset from the pen, pixels (top: up from the baseline)
  int width = 0, height = 0;      // pixels; 0 draws nothing
};

class GlyphAtlas {
 public:
  explicit GlyphAtlas(int page_size = 1024, int max_pages = 4) : page_size_(page_size), max_pages_(max_pages) {}
  GlyphAtlas(const GlyphAtlas&) = delete;
  GlyphAtlas& operator=(const GlyphAtlas&) = delete;

  // The entry of `glyph` of `face` (the context's face index `face_index`)
  // at `pixel_size`, moved right by `subpixel` / kGlyphSubpixels of a pixel
  // (0 .. kGlyphSubpixels - 1), rasterised and uploaded on a miss; null when
  // the glyph cannot be rendered or does not fit a page.
  const AtlasGlyph* get(TextureRegistry& textures, FT_FaceRec_* face, std::uint16_t face_index,
                        std::uint32_t glyph, float pixel_size, int subpixel = 0);
  TextureId page_texture(std::uint32_t page) const { return pages_[page]; }

  // Drops every glyph (the pages stay allocated and are zeroed on reuse).
  void clear();
  // Frees the pages in `textures`.
  void release(TextureRegistry& textures);

  std::uint64_t upload_bytes() const { return upload_bytes_; }
  std::uint64_t clears() const { return clears_; }
  std::size_t glyph_count() const { return glyphs_.size(); }
  // True once since the last call when the atlas was cleared.
  bool take_cleared() { return std::exchange(cleared_, false); }

 private:
  bool place(TextureRegistry& textures, int w, int h, int& x, int& y, std::uint32_t& page);

  int page_size_, max_pages_;
  std::vector<TextureId> pages_;
  std::uint32_t page_ = 0;       // page being filled
  int shelf_x_ = 0, shelf_y_ = 0, shelf_h_ = 0;
  bool dirty_page_ = false;      // the current page holds old pixels to zero first
  std::unordered_map<std::uint64_t, AtlasGlyph> glyphs_;
  std::vector<std::uint8_t> scratch_;
  std::uint64_t upload_bytes_ = 0, clears_ = 0;
  bool cleared_ = false;
};

}  // namespace k7_gui
