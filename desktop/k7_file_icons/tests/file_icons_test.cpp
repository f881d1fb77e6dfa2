// The file-type icon lookup, its cells and tint, its invariants, one
// texture per context, and the maker reproducing the committed assets.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "desktop/k7_file_icons/file_icons.hpp"
#include "gui/k7_gui/headless.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace {

using k7_file_icons::embedded_catalog;
using k7_file_icons::icon_name_for_path;

// Rows worth tracing: "Button.SPEC.tsx" is lower-cased and "spec.tsx" is tried before "tsx", so
// the longer extension wins, as "d.ts" does over "ts". The ".preview.md" suffix is matched before
// lower-casing, so "X.PREVIEW.MD" keeps it and ends as Markdown, while ".preview.md" leaves an
// empty name and falls to Document. "a/b/" is looked up as "b".
TEST(files_icons, LookupTable) {
  const std::pair<const char*, const char*> rows[] = {
      {"src/components/Button.SPEC.tsx", "TestJsx"},
      {"C:\\work\\app\\src\\Lib.MD", "Markdown"},
      {".gitignore", "Git"},
      {"Makefile", "Makefile"},
      {"archive.tar.gz", "Zip"},
      {"notes", "Document"},
      {"", "Document"},
      {"///\\\\", "Document"},
      {"a/b/", "Document"},
      {"X.PREVIEW.MD", "Markdown"},
      {".preview.md", "Document"},
      {"notes/readme.md.preview.md", "Readme"},
      {"types/index.d.ts", "TypescriptDef"},
      {"ÉCOLE.MD", "Markdown"},
      {"ΑΡΧΕΙΟ.PY", "Python"},
      {"PACKAGE.JSON", "Nodejs"},
  };
  for (const auto& [path, name] : rows) EXPECT_EQ(icon_name_for_path(embedded_catalog(), path), name) << path;
}

TEST(files_icons, CellsAndTint) {
  const auto& c = embedded_catalog();
  // The sheet is 32 cells of 48 pixels wide (1536), and a padding of 2 is cut from each side: cell
  // 0 covers 0 to 48 and samples 2 to 46.
  const auto uv0 = k7_file_icons::cell_uv(c, 0, 1536, 1680);
  EXPECT_FLOAT_EQ(uv0.left, 2.0f / 1536);
  EXPECT_FLOAT_EQ(uv0.top, 2.0f / 1680);
  EXPECT_FLOAT_EQ(uv0.right, 46.0f / 1536);
  EXPECT_FLOAT_EQ(uv0.bottom, 46.0f / 1680);
  // Cell 33 wraps to column 1 of row 1 (33 = 32 + 1), so both axes run from 48 + 2 = 50 to 96 - 2
  // = 94.
  const auto uv33 = k7_file_icons::cell_uv(c, 33, 1536, 1680);
  EXPECT_FLOAT_EQ(uv33.left, 50.0f / 1536);
  EXPECT_FLOAT_EQ(uv33.top, 50.0f / 1680);
  EXPECT_FLOAT_EQ(uv33.right, 94.0f / 1536);
  EXPECT_FLOAT_EQ(uv33.bottom, 94.0f / 1680);
  EXPECT_EQ(k7_file_icons::embedded_atlas().width, 1536);
  EXPECT_EQ(k7_file_icons::embedded_atlas().height, 1680);
  EXPECT_EQ(k7_file_icons::icon_cell(c, "NoSuchIcon"), k7_file_icons::icon_cell(c, "Document"));
  EXPECT_TRUE(k7_file_icons::is_monochrome(c, "FolderOpen"));
  EXPECT_FALSE(k7_file_icons::is_monochrome(c, "Document"));

  k7_gui::HeadlessDriver d;
  k7_file_icons::FileTypeIcon own, muted;
  d.frame([&](k7_gui::GuiContext& ctx) {
    // The palette goes in before the lookup because a monochrome icon takes its tint from it;
    // "main.rs" is not one and stays white.
    widgets::install_palette(ctx, widgets::kModeDark, 0);
    own = k7_file_icons::file_type_icon(ctx, "main.rs");
  });
  EXPECT_EQ(own.tint, k7_gui::Color::from_rgb(255, 255, 255));
  // A catalogue whose map names a monochrome icon tints it.
  const auto mono = k7_file_icons::parse_file_icon_catalog(
      R"({"cell":48,"columns":32,"padding":2,"icons":{"Document":0,"Folder":1},"maps":{"defaults":{"file":"Document"},)"
      R"("fileExtensions":{"dir":"Folder"},"fileNames":{}},"monochrome":["Folder"]})");
  // "x.dir" goes through the extension "dir" to "Folder", which this catalogue lists as monochrome
  // and places in cell 1.
  EXPECT_TRUE(k7_file_icons::is_monochrome(mono, icon_name_for_path(mono, "x.dir")));
  EXPECT_EQ(k7_file_icons::icon_cell(mono, icon_name_for_path(mono, "x.dir")), 1u);
}

TEST(files_icons, OneTexturePerContext) {
  k7_gui::HeadlessDriver a, b;
  k7_gui::TextureId first = 0, again = 0, other = 0;
  std::size_t textures_before = 0;
  a.frame([&](k7_gui::GuiContext& ctx) {
    // Counted inside the frame but before the first lookup, so textures the context already holds
    // do not disturb the "+ 1" below.
    textures_before = ctx.textures().textures().size();
    first = k7_file_icons::file_type_icon(ctx, "a.md").texture;
  });
  a.frame([&](k7_gui::GuiContext& ctx) {
    again = k7_file_icons::file_type_icon(ctx, "b.rs").texture;
    // A second frame asking for a different icon must still find just the one added texture, since
    // all icons share the atlas.
    EXPECT_EQ(ctx.textures().textures().size(), textures_before + 1);
  });
  b.frame([&](k7_gui::GuiContext& ctx) { other = k7_file_icons::file_type_icon(ctx, "a.md").texture; });
  EXPECT_EQ(first, again);
  EXPECT_NE(first, 0u);
  // Not compared with `first`: the two handles belong to separate contexts, so equal numbers would
  // prove nothing.
  EXPECT_NE(other, 0u);
}

TEST(files_icons_death, BrokenCatalogueEndsTheProgram) {
  // This style runs each death statement in a freshly started copy of the test program, which
  // stays reliable when threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::pair<const char*, const char*> rows[] = {
      {"{not json", "embedded file icon catalog"},
      {R"({"cell":-1,"columns":32,"padding":2,"monochrome":[]})", "embedded file icon catalog"},
      {R"({"cell":48,"columns":0,"padding":2,"monochrome":[]})", "embedded file icon catalog"},
      {R"({"cell":48,"columns":32,"padding":"2","monochrome":[]})", "embedded file icon catalog"},
      {R"({"cell":48,"columns":32,"padding":2,"monochrome":{}})", "embedded file icon catalog"},
  };
  for (const auto& [json, message] : rows) EXPECT_DEATH(k7_file_icons::parse_file_icon_catalog(json), message) << json;
  // Empty "icons" and "maps" still parse; the absent default becomes fatal only when a lookup has
  // to fall back on it.
  const auto no_default = k7_file_icons::parse_file_icon_catalog(
      R"({"cell":48,"columns":32,"padding":2,"icons":{},"maps":{},"monochrome":[]})");
  EXPECT_DEATH(icon_name_for_path(no_default, "x"), "default file icon");
  EXPECT_DEATH(k7_file_icons::icon_cell(no_default, "Missing"), "default file icon");
  EXPECT_DEATH(k7_file_icons::decode_atlas("not a png"), "embedded file icon atlas");
}

// Reads in binary mode so that "\r\n" survives unchanged; a file that cannot be opened gives an
// empty string.
std::string file_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(files_icons, MakerReproducesTheCommittedAssets) {
  // The process id keeps test runs going on at the same time out of each other's directory.
  const std::filesystem::path out = std::filesystem::path(::testing::TempDir()) / ("k7-icons-" + std::to_string(::getpid()));
  std::filesystem::create_directories(out);
  // DISPLAY is removed so that the maker has to work without an X display.
  const std::string command = std::string("env -u DISPLAY ") + K7_MAKE_FILE_ICONS + " " + out.string();
  ASSERT_EQ(std::system(command.c_str()), 0);
  for (const char* name : {"atlas.png", "catalog.json"}) {
    const std::string made = file_bytes(out / name);
    // Without this check, two unreadable files would both read as empty and compare equal.
    EXPECT_FALSE(made.empty()) << name;
    // Comparing inside EXPECT_TRUE keeps the raw file contents out of the failure message.
    EXPECT_TRUE(made == file_bytes(std::filesystem::path(K7_ASSETS_DIR) / "file-icons" / name)) << name;
  }
  const std::string catalog = file_bytes(out / "catalog.json");
  EXPECT_NE(catalog.find("\r\n"), std::string::npos);
  std::filesystem::remove_all(out);
}

}  // namespace
