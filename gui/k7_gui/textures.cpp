/*
 * Keeps RGBA images in memory under ids counted up from 1. Sizes and byte counts are checked
 * before an image is stored or changed, and a refused call leaves the registry as it was. Each
 * update raises the image's version, so a reader can tell that its copy is old.
 */
#include "gui/k7_gui/textures.hpp"

#include <cstring>

#include <fmt/format.h>

namespace k7_gui {

namespace {
constexpr int kMaxTextureSide = 16384;
}

std::expected<TextureId, std::string> TextureRegistry::create(int width, int height,
                                                              std::span<const std::uint8_t> rgba) {
  if (width <= 0 || height <= 0 || width > kMaxTextureSide || height > kMaxTextureSide)
    return std::unexpected(fmt::format("Texture size {}x{} is out of range", width, height));
  if (rgba.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4)
    return std::unexpected(fmt::format("Texture data has {} bytes, {}x{} RGBA needs {}", rgba.size(), width,
                                       height, std::size_t(width) * std::size_t(height) * 4));
  TextureId id = next_++;
  textures_[id] = TextureData{width, height, {rgba.begin(), rgba.end()}, 1};
  return id;
}

std::expected<void, std::string> TextureRegistry::update(TextureId id, int x, int y, int width, int height,
                                                         std::span<const std::uint8_t> rgba) {
  auto it = textures_.find(id);
  if (it == textures_.end()) return std::unexpected(fmt::format("Texture {} does not exist", id));
  TextureData& t = it->second;
  // Comparing with t.width - width avoids the sum x + width, which could overflow int. In a 100
  // wide texture a 30 wide update may start at x = 70 at most.
  if (x < 0 || y < 0 || width <= 0 || height <= 0 || x > t.width - width || y > t.height - height)
    return std::unexpected(fmt::format("Texture update {}x{} at {},{} is outside {}x{}", width, height, x, y,
                                       t.width, t.height));
  if (rgba.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4)
    return std::unexpected(fmt::format("Texture update has {} bytes for {}x{}", rgba.size(), width, height));
  // Rows are copied one by one because the texture may be wider than the update: at width 100, x
  // 10 and y 2 the first byte is (2 * 100 + 10) * 4 = 840.
  for (int row = 0; row < height; ++row)
    std::memcpy(&t.rgba[(static_cast<std::size_t>(y + row) * t.width + x) * 4],
                &rgba[static_cast<std::size_t>(row) * width * 4], static_cast<std::size_t>(width) * 4);
  ++t.version;
  return {};
}

}  // namespace k7_gui
