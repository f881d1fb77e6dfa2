/*
 * Rasterises each glyph with FreeType when it is first asked for and packs it into shared texture
 * pages. On a miss, get renders the bitmap, has place find room, copies the coverage into the page
 * and stores the entry. Pages fill in shelves, left to right and top to bottom; when the last page
 * is full, everything is dropped and filling restarts at the first. A pointer from get holds only
 * until the next clear or release, and a later get can itself cause a clear.
 */
#include "gui/k7_gui/glyph_atlas.hpp"

#include <algorithm>
#include <cmath>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

namespace k7_gui {

namespace {
constexpr int kPad = 1;  // empty pixels around each glyph, so filtering never bleeds
}

void GlyphAtlas::clear() {
  glyphs_.clear();
  page_ = 0;
  shelf_x_ = shelf_y_ = shelf_h_ = 0;
  // Only the first page is marked, as it is refilled first; place marks later ones when it reaches
  // them.
  dirty_page_ = !pages_.empty();
  ++clears_;
  cleared_ = true;
}

void GlyphAtlas::release(TextureRegistry& textures) {
  for (TextureId t : pages_) textures.free(t);
  pages_.clear();
  glyphs_.clear();
  page_ = 0;
  shelf_x_ = shelf_y_ = shelf_h_ = 0;
  dirty_page_ = false;
}

bool GlyphAtlas::place(TextureRegistry& textures, int w, int h, int& x, int& y, std::uint32_t& page) {
  if (w + 2 * kPad > page_size_ || h + 2 * kPad > page_size_) return false;
  for (int attempt = 0; attempt < 2; ++attempt) {
    // A glyph 10 pixels wide takes 12 with its padding, so on a 1024 page it no longer fits at
    // shelf_x_ = 1013 and starts a shelf below the tallest glyph of this one.
    if (shelf_x_ + w + 2 * kPad > page_size_) {  // next shelf
      shelf_y_ += shelf_h_;
      shelf_x_ = 0;
      shelf_h_ = 0;
    }
    if (shelf_y_ + h + 2 * kPad > page_size_) {  // next page
      if (static_cast<int>(page_) + 1 >= max_pages_) {
        clear();
      } else {
        ++page_;
        shelf_x_ = shelf_y_ = shelf_h_ = 0;
        dirty_page_ = page_ < pages_.size();
      }
    }
    if (page_ >= pages_.size()) {
      std::vector<std::uint8_t> zeros(static_cast<std::size_t>(page_size_) * page_size_ * 4, 0);
      auto t = textures.create(page_size_, page_size_, zeros);
      if (!t) return false;
      pages_.push_back(*t);
      upload_bytes_ += zeros.size();
      dirty_page_ = false;
    } else if (dirty_page_) {  // a page reused after a clear: zero it once
      std::vector<std::uint8_t> zeros(static_cast<std::size_t>(page_size_) * page_size_ * 4, 0);
      if (!textures.update(pages_[page_], 0, 0, page_size_, page_size_, zeros)) return false;
      upload_bytes_ += zeros.size();
      dirty_page_ = false;
    }
    if (shelf_y_ + h + 2 * kPad <= page_size_ && shelf_x_ + w + 2 * kPad <= page_size_) {
      x = shelf_x_ + kPad;
      y = shelf_y_ + kPad;
      page = page_;
      shelf_x_ += w + 2 * kPad;
      shelf_h_ = std::max(shelf_h_, h + 2 * kPad);
      return true;
    }
  }
  return false;
}

const AtlasGlyph* GlyphAtlas::get(TextureRegistry& textures, FT_FaceRec_* face, std::uint16_t face_index,
                                  std::uint32_t glyph, float pixel_size, int subpixel) {
  if (!face || !(pixel_size > 0)) return nullptr;
  subpixel = std::clamp(subpixel, 0, kGlyphSubpixels - 1);
  // In 1/64 pixel: 13.5 gives 864. The key holds the glyph from bit 0, this size from 24, the
  // subpixel step from 44 and the face from 48.
  const auto size26 = static_cast<std::uint64_t>(std::lround(pixel_size * 64.0f)) & 0xFFFFF;
  const std::uint64_t key = (std::uint64_t{face_index} << 48) | (std::uint64_t(subpixel) << 44) | (size26 << 24) |
                            (glyph & 0xFFFFFF);
  if (auto it = glyphs_.find(key); it != glyphs_.end()) return &it->second;

  if (FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(size26), 72, 72) != 0) return nullptr;
  if (FT_Load_Glyph(face, glyph, FT_LOAD_TARGET_LIGHT) != 0) return nullptr;
  // Step 3 shifts by 3 * 64 / 4 = 48 units, three quarters of a pixel; it must precede rendering.
  if (face->glyph->format == FT_GLYPH_FORMAT_OUTLINE && subpixel > 0)
    FT_Outline_Translate(&face->glyph->outline, subpixel * 64 / kGlyphSubpixels, 0);
  if (FT_Render_Glyph(face->glyph, FT_RENDER_MODE_LIGHT) != 0) return nullptr;
  const FT_Bitmap& bm = face->glyph->bitmap;
  AtlasGlyph g;
  g.left = face->glyph->bitmap_left;
  g.top = face->glyph->bitmap_top;
  const int w = static_cast<int>(bm.width), h = static_cast<int>(bm.rows);
  // An empty bitmap, such as a space, takes no room but is still cached.
  if (w > 0 && h > 0 && bm.pixel_mode == FT_PIXEL_MODE_GRAY) {
    int x = 0, y = 0;
    std::uint32_t page = 0;
    // Has to precede the emplace below, since place may clear glyphs_.
    if (!place(textures, w, h, x, y, page)) return nullptr;
    scratch_.assign(static_cast<std::size_t>(w) * h * 4, 255);
    for (int row = 0; row < h; ++row) {
      const unsigned char* src = bm.buffer + static_cast<std::ptrdiff_t>(row) * bm.pitch;
      for (int col = 0; col < w; ++col) scratch_[(static_cast<std::size_t>(row) * w + col) * 4 + 3] = src[col];
    }
    if (!textures.update(pages_[page], x, y, w, h, scratch_)) return nullptr;
    upload_bytes_ += scratch_.size();
    const float inv = 1.0f / static_cast<float>(page_size_);
    g.page = page;
    g.width = w;
    g.height = h;
    g.u0 = x * inv;
    g.v0 = y * inv;
    g.u1 = (x + w) * inv;
    g.v1 = (y + h) * inv;
  }
  return &glyphs_.emplace(key, g).first->second;
}

}  // namespace k7_gui
