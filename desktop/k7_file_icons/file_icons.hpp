// k7_file_icons: the file-type picture of a path, from the atlas and
// catalogue built into the program (assets/file-icons, drawn by
// k7-make-file-icons).
//
//   FileTypeIcon i = file_type_icon(ctx, "src/Button.spec.tsx");
//   painter.image(i.texture, {x, y, x + 14, y + 14}, i.uv, i.tint);
//
// The lookup: a trailing ".preview.md" is dropped; the name is the last
// non-empty piece between "/" and "\"; lower-cased (full Unicode), it is
// tried in "fileNames", then whole and after each dot from the left in
// "fileExtensions"; nothing found gives "Document". Icons named in
// "monochrome" are tinted with the palette's muted text colour.
//
// The catalogue and atlas are parsed once per process; each GUI context
// uploads the atlas once (texture handle in its memory under
// "k7-file-type-atlas"). A broken embedded catalogue or atlas ends the
// program: no user input can cause it. UI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "gui/k7_gui/color.hpp"
#include "gui/k7_gui/context.hpp"
#include "gui/k7_gui/response.hpp"
#include "gui/k7_gui/textures.hpp"

namespace k7_file_icons {

struct FileTypeIcon {
  k7_gui::TextureId texture = 0;
  k7_gui::Rect uv;
  k7_gui::Color tint = k7_gui::Color::from_rgb(255, 255, 255);
};

FileTypeIcon file_type_icon(k7_gui::GuiContext& ctx, std::string_view path);

// The parsed catalogue.
struct FileIconCatalog {
  std::uint32_t cell = 0, columns = 0, padding = 0;
  std::unordered_map<std::string, std::uint32_t> icons;  // non-negative integer entries only
  std::unordered_map<std::string, std::string> file_names, file_extensions;
  std::vector<std::string> monochrome;
  std::optional<std::string> default_file;  // "defaults"."file" when a string
};

// Parses a catalogue; ends the program with "embedded file icon catalog"
// when it is not valid JSON or its numbers or lists are malformed.
FileIconCatalog parse_file_icon_catalog(std::string_view json);

// The icon name of `path` (steps above); ends the program with "default
// file icon" when nothing matches and "defaults"."file" is not a string.
std::string icon_name_for_path(const FileIconCatalog& catalog, std::string_view path);

// The cell of `name` ("Document" when it has none; ends the program with
// "default file icon" when that is missing too) and its sampled rectangle
// in an atlas of `width` x `height` pixels.
std::uint32_t icon_cell(const FileIconCatalog& catalog, const std::string& name);
k7_gui::Rect cell_uv(const FileIconCatalog& catalog, std::uint32_t cell, int width, int height);
bool is_monochrome(const FileIconCatalog& catalog, std::string_view name);

// The embedded catalogue and atlas (decoded, straight-alpha RGBA), parsed once.
const FileIconCatalog& embedded_catalog();
struct AtlasImage {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};
const AtlasImage& embedded_atlas();
// Decodes a PNG atlas; ends the program with "embedded file icon atlas" when
// it does not decode.
AtlasImage decode_atlas(std::string_view png);


}  // namespace k7_file_icons
