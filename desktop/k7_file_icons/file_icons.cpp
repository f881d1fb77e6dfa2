/*
 * Picks the icon for a file path and returns it as a texture, a UV rectangle and, for monochrome
 * icons, a tint. file_type_icon goes from path to icon name to atlas cell to rectangle. The
 * catalogue and atlas are read once, on first use, from bytes built into the program, and the
 * atlas is uploaded when the context's memory holds no texture id for it. Unusable embedded data
 * ends the process through invariant_broken instead of returning an error.
 */
#include "desktop/k7_file_icons/file_icons.hpp"
#include "client/k7_json/unicode.hpp"

#include <stb_image.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "client/k7_json/json.hpp"
#include "timeline/ui/widgets/palette.hpp"
#include "timeline/ui/widgets/style.hpp"

// Declared as arrays so that each name yields the symbol's address. A pointer declaration would
// read the file's first bytes as an address.
extern "C" const std::uint8_t k7_file_icon_atlas_begin[];
extern "C" const std::uint8_t k7_file_icon_atlas_end[];
extern "C" const std::uint8_t k7_file_icon_catalog_begin[];
extern "C" const std::uint8_t k7_file_icon_catalog_end[];

namespace k7_file_icons {

namespace {

[[noreturn]] void invariant_broken(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// A value that is not an unsigned number, or does not fit in 32 bits, ends the process.
std::uint32_t whole_number(k7_json::JsonRef v) {
  const auto n = v.as_unsigned();
  if (!n || *n > 0xffff'ffffu) invariant_broken("embedded file icon catalog");
  return static_cast<std::uint32_t>(*n);
}

// Entries whose value is not a string are skipped, and emplace keeps the first of two equal keys.
// Anything but an object leaves the map as it was.
void read_map(k7_json::JsonRef object, std::unordered_map<std::string, std::string>& into) {
  if (!object.is_object()) return;
  for (auto m : object.members())
    if (auto s = m.value().as_string()) into.emplace(std::string(m.key), std::string(*s));
}

constexpr std::string_view kPreviewSuffix = ".preview.md";

}  // namespace


FileIconCatalog parse_file_icon_catalog(std::string_view json) {
  auto doc = k7_json::parse_json(json);
  if (!doc || !doc->is_object()) invariant_broken("embedded file icon catalog");
  FileIconCatalog c;
  c.cell = whole_number(doc->get("cell"));
  c.columns = whole_number(doc->get("columns"));
  c.padding = whole_number(doc->get("padding"));
  // cell_uv divides by columns, so zero must be stopped here.
  if (c.columns == 0) invariant_broken("embedded file icon catalog");
  // Unlike the sizes above, an unusable icon number is only skipped; icon_cell then falls back to
  // "Document" for that name.
  if (auto icons = doc->find("icons"); icons && icons->is_object()) {
    for (auto m : icons->members())
      if (auto n = m.value().as_unsigned(); n && *n <= 0xffff'ffffu)
        c.icons.emplace(std::string(m.key), static_cast<std::uint32_t>(*n));
  }
  const k7_json::JsonRef maps = doc->get("maps");
  read_map(maps.get("fileNames"), c.file_names);
  read_map(maps.get("fileExtensions"), c.file_extensions);
  if (auto f = maps.get("defaults").get("file").as_string()) c.default_file = std::string(*f);
  const k7_json::JsonRef mono = doc->get("monochrome");
  if (!mono.is_array()) invariant_broken("embedded file icon catalog");
  for (auto e : mono.elements())
    if (auto s = e.as_string()) c.monochrome.emplace_back(*s);
  return c;
}

// Tries the whole lower-cased name as a file name, then as an extension, then what follows each
// dot from left to right, so the longest extension wins: "a.tar.gz" tries "tar.gz" before "gz".
// The default comes last, and the process ends if the catalogue has none.
std::string icon_name_for_path(const FileIconCatalog& catalog, std::string_view path) {
  // A preview takes the icon of the file it stands for: "notes.docx.preview.md" is looked up as
  // "notes.docx".
  if (path.size() >= kPreviewSuffix.size() && path.ends_with(kPreviewSuffix))
    path.remove_suffix(kPreviewSuffix.size());
  // The last non-empty piece between separators.
  std::string_view name;
  // Trailing separators give empty pieces and are cut off: "/p/docs/" becomes "/p/docs" and yields
  // "docs". A path of separators alone leaves name empty.
  while (!path.empty()) {
    const std::size_t cut = path.find_last_of("/\\");
    const std::string_view piece = cut == std::string_view::npos ? path : path.substr(cut + 1);
    if (!piece.empty()) {
      name = piece;
      break;
    }
    path = path.substr(0, cut);
  }
  const std::string lower = k7_json::lowercase(name);
  if (auto it = catalog.file_names.find(lower); it != catalog.file_names.end()) return it->second;
  if (auto it = catalog.file_extensions.find(lower); it != catalog.file_extensions.end()) return it->second;
  for (std::size_t dot = lower.find('.'); dot != std::string::npos; dot = lower.find('.', dot + 1)) {
    if (auto it = catalog.file_extensions.find(lower.substr(dot + 1)); it != catalog.file_extensions.end())
      return it->second;
  }
  if (!catalog.default_file) invariant_broken("default file icon");
  return *catalog.default_file;
}

std::uint32_t icon_cell(const FileIconCatalog& catalog, const std::string& name) {
  if (auto it = catalog.icons.find(name); it != catalog.icons.end()) return it->second;
  if (auto it = catalog.icons.find("Document"); it != catalog.icons.end()) return it->second;
  invariant_broken("default file icon");
}

k7_gui::Rect cell_uv(const FileIconCatalog& catalog, std::uint32_t cell, int width, int height) {
  const float c = static_cast<float>(catalog.cell), p = static_cast<float>(catalog.padding);
  // Cells are numbered row by row: with 10 columns, cell 23 is column 3, row 2.
  const float column = static_cast<float>(cell % catalog.columns), row = static_cast<float>(cell / catalog.columns);
  const float w = static_cast<float>(width), h = static_cast<float>(height);
  // The padding is trimmed from all four sides, which keeps the rectangle off the cell's border.
  // With cells of 32 and padding 2, column 3 spans 98 to 126 pixels before the division by the
  // width.
  return {(column * c + p) / w, (row * c + p) / h, (column * c + c - p) / w, (row * c + c - p) / h};
}

bool is_monochrome(const FileIconCatalog& catalog, std::string_view name) {
  return std::find(catalog.monochrome.begin(), catalog.monochrome.end(), name) != catalog.monochrome.end();
}

AtlasImage decode_atlas(std::string_view png) {
  int w = 0, h = 0, n = 0;
  // The final 4 asks for RGBA whatever the file holds, so the buffer is w * h * 4 bytes and n, the
  // file's own channel count, is not used.
  stbi_uc* pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(png.data()), static_cast<int>(png.size()),
                                          &w, &h, &n, 4);
  if (!pixels) invariant_broken("embedded file icon atlas");
  AtlasImage image{w, h, std::vector<std::uint8_t>(pixels, pixels + static_cast<std::size_t>(w) * h * 4)};
  stbi_image_free(pixels);
  return image;
}

const FileIconCatalog& embedded_catalog() {
  // A function-local static is initialised once, even with several threads calling, and the
  // returned reference stays valid while the program runs.
  static const FileIconCatalog catalog = parse_file_icon_catalog(
      std::string_view(reinterpret_cast<const char*>(k7_file_icon_catalog_begin),
                       static_cast<std::size_t>(k7_file_icon_catalog_end - k7_file_icon_catalog_begin)));
  return catalog;
}

const AtlasImage& embedded_atlas() {
  static const AtlasImage atlas =
      decode_atlas(std::string_view(reinterpret_cast<const char*>(k7_file_icon_atlas_begin),
                                    static_cast<std::size_t>(k7_file_icon_atlas_end - k7_file_icon_atlas_begin)));
  return atlas;
}

FileTypeIcon file_type_icon(k7_gui::GuiContext& ctx, std::string_view path) {
  static const k7_gui::Id kAtlasId = k7_gui::Id::from("k7-file-type-atlas");
  const FileIconCatalog& catalog = embedded_catalog();
  const AtlasImage& atlas = embedded_atlas();
  // The texture id is kept in the context's memory rather than in a static, so each context is
  // asked for its own upload.
  std::optional<k7_gui::TextureId> texture = ctx.memory().get<k7_gui::TextureId>(kAtlasId);
  if (!texture) {
    auto made = ctx.textures().create(atlas.width, atlas.height, atlas.rgba);
    if (!made) invariant_broken("embedded file icon atlas");
    texture = *made;
    ctx.memory().put(kAtlasId, *texture);
  }
  const std::string name = icon_name_for_path(catalog, path);
  FileTypeIcon icon;
  icon.texture = *texture;
  icon.uv = cell_uv(catalog, icon_cell(catalog, name), atlas.width, atlas.height);
  // The test uses the name chosen for the path, even when icon_cell fell back to "Document".
  if (is_monochrome(catalog, name)) icon.tint = widgets::palette_text_muted();
  return icon;
}

}  // namespace k7_file_icons
