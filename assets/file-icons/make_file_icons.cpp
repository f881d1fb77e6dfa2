// Makes assets/file-icons/atlas.png and catalog.json, the file-type pictures
// of the file lists: 32 columns by 35 rows of 48-pixel cells, each file
// icon a badge in its category's colour with a short label, each folder
// icon a folder shape (open or closed) with a short label. The catalogue
// (JSON, CRLF line ends) names every cell and maps extensions and whole
// file names to icon names. Everything comes from the tables below. Run by
// hand when the artwork changes; the program embeds what it wrote:
//
//   k7-make-file-icons assets/file-icons
//
// Needs EGL (Mesa surfaceless) and the program's fonts; no window.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <stb/stb_image_write.h>

#include "client/k7_json/json.hpp"
#include "gui/k7_gui/headless.hpp"
#include "gui/k7_gui/painter.hpp"
#include "gui/k7_gui/text_layout.hpp"
#include "timeline/fonts/fonts.hpp"

namespace {

using k7_gui::Color;

// Turns the tables below into one sorted list of cells, paints each cell into its slot of a fixed
// grid in an offscreen frame, and writes the picture and a JSON index of it. The position in the
// sorted list is the link between the two outputs: all_cells fixes the order, draw_cell turns the
// index into a column and a row, and write_catalog writes the same index beside the name. Both
// must therefore be given the same vector from the same run. main checks that the list fits the
// grid, draws, writes the PNG, and writes the catalogue after the PNG has succeeded.
constexpr int kCell = 48, kColumns = 32, kRows = 35, kPadding = 2;

// Chooses the fill colour through kind_color. Light also makes the label ink dark. Folder is
// merely a colour: the folder outline is chosen by Cell::folder, and the plain folder pair uses
// Light.
enum class Kind { Code, Web, Data, Doc, Media, Config, Archive, Test, Tool, Plain, Folder, Light };

// The switch has no default, so a compiler's enum warning can point at a new kind that was given
// no colour.
Color kind_color(Kind k) {
  switch (k) {
    case Kind::Code: return Color::from_rgb(0x3b, 0x7d, 0xd8);
    case Kind::Web: return Color::from_rgb(0xe0, 0x6c, 0x2f);
    case Kind::Data: return Color::from_rgb(0xc9, 0x9a, 0x1e);
    case Kind::Doc: return Color::from_rgb(0x5a, 0x74, 0x9a);
    case Kind::Media: return Color::from_rgb(0x9b, 0x4f, 0xc8);
    case Kind::Config: return Color::from_rgb(0x6f, 0x7b, 0x86);
    case Kind::Archive: return Color::from_rgb(0x9a, 0x6a, 0x3c);
    case Kind::Test: return Color::from_rgb(0x3c, 0xa0, 0x5a);
    case Kind::Tool: return Color::from_rgb(0x2a, 0x9d, 0x9a);
    case Kind::Plain: return Color::from_rgb(0x8a, 0x93, 0x9c);
    case Kind::Folder: return Color::from_rgb(0xd8, 0xa8, 0x3a);
    case Kind::Light: return Color::from_rgb(0xf2, 0xf2, 0xf2);
  }
  // Reached for a value outside the enumerators, which a cast could produce; a neutral grey keeps
  // the function from running off its end.
  return Color::from_rgb(0x80, 0x80, 0x80);
}

// A file icon: its name, label and category.
struct FileIcon {
  // Sort key and catalogue key at once. The extension and file name tables refer to it by this
  // exact spelling, letter case included.
  const char* name;
  // An empty label selects the page drawing in draw_cell instead of a badge, and its length in
  // bytes selects the text size.
  const char* label;
  Kind kind;
};

// The row order does not matter because all_cells sorts by name. A new row shifts the index of
// every name that sorts after it, so the atlas and the catalogue have to be regenerated and used
// together.
const FileIcon kFileIcons[] = {
    {"3d", "3D", Kind::Media},          {"Angular", "NG", Kind::Web},          {"Appveyor", "AV", Kind::Tool},
    {"Astro", "AS", Kind::Web},         {"Audio", "♪", Kind::Media},           {"Authors", "AU", Kind::Doc},
    {"Babel", "BB", Kind::Tool},        {"Browserlist", "BL", Kind::Config},   {"Bun", "BUN", Kind::Tool},
    {"C", "C", Kind::Code},             {"Capacitor", "CAP", Kind::Tool},      {"Cargo", "CRG", Kind::Tool},
    {"Certificate", "CRT", Kind::Config}, {"Changelog", "LOG", Kind::Doc},     {"Circleci", "CI", Kind::Tool},
    {"Clojure", "CLJ", Kind::Code},     {"Cmake", "CMK", Kind::Tool},          {"Composer", "CMP", Kind::Tool},
    {"Conduct", "COC", Kind::Doc},      {"Console", ">_", Kind::Code},         {"Contributing", "CON", Kind::Doc},
    {"Cpp", "C++", Kind::Code},         {"Credits", "CR", Kind::Doc},          {"Csharp", "C#", Kind::Code},
    {"Css", "CSS", Kind::Web},          {"Cypress", "CY", Kind::Test},         {"Dart", "DRT", Kind::Code},
    {"Database", "DB", Kind::Data},     {"Deno", "DNO", Kind::Tool},           {"Dependabot", "DB", Kind::Tool},
    {"Docker", "DKR", Kind::Tool},      {"Document", "", Kind::Plain},         {"Drone_light", "DR", Kind::Light},
    {"Editorconfig", "EC", Kind::Config}, {"Elixir", "EX", Kind::Code},        {"Elm", "ELM", Kind::Code},
    {"Erlang", "ERL", Kind::Code},      {"Eslint", "ES", Kind::Tool},          {"Excel", "XLS", Kind::Data},
    {"Favicon", "FAV", Kind::Media},    {"Firebase", "FB", Kind::Tool},        {"Fsharp", "F#", Kind::Code},
    {"Gatsby", "GB", Kind::Web},        {"Gemfile", "GEM", Kind::Tool},        {"Git", "GIT", Kind::Tool},
    {"Gitpod", "GP", Kind::Tool},       {"Gleam", "GLM", Kind::Code},          {"Go", "GO", Kind::Code},
    {"GoMod", "MOD", Kind::Tool},       {"Gradle", "GRD", Kind::Tool},         {"Grain", "GRN", Kind::Code},
    {"Graphql", "GQL", Kind::Web},      {"Grunt", "GRT", Kind::Tool},          {"Gulp", "GLP", Kind::Tool},
    {"H", "H", Kind::Code},             {"Haskell", "HS", Kind::Code},         {"Hjson", "HJS", Kind::Data},
    {"Hpp", "H++", Kind::Code},         {"Html", "<>", Kind::Web},             {"Image", "IMG", Kind::Media},
    {"Install", "INS", Kind::Doc},      {"Ionic", "ION", Kind::Web},           {"Java", "JV", Kind::Code},
    {"Javascript", "JS", Kind::Web},    {"JavascriptMap", "MAP", Kind::Web},   {"Jest", "JST", Kind::Test},
    {"Json", "{}", Kind::Data},         {"Jsconfig", "JSC", Kind::Config},     {"Julia", "JL", Kind::Code},
    {"Key", "KEY", Kind::Config},       {"Kotlin", "KT", Kind::Code},          {"Kubernetes", "K8S", Kind::Tool},
    {"Lerna", "LRN", Kind::Tool},       {"Less", "LSS", Kind::Web},            {"License", "LIC", Kind::Doc},
    {"Lock", "LCK", Kind::Config},      {"Log", "LOG", Kind::Plain},           {"Lua", "LUA", Kind::Code},
    {"Makefile", "MK", Kind::Tool},     {"Markdown", "MD", Kind::Doc},         {"Maven", "MVN", Kind::Tool},
    {"Mdx", "MDX", Kind::Doc},          {"NanoStaged_light", "NS", Kind::Light}, {"Netlify", "NTL", Kind::Tool},
    {"Next", "NX", Kind::Web},          {"Nim", "NIM", Kind::Code},            {"Nodejs", "NOD", Kind::Tool},
    {"Npm", "NPM", Kind::Tool},         {"Nuxt", "NXT", Kind::Web},            {"Nx", "NX", Kind::Tool},
    {"ObjectiveC", "OC", Kind::Code},   {"ObjectiveCpp", "OC+", Kind::Code},   {"Ocaml", "ML", Kind::Code},
    {"Odin", "ODN", Kind::Code},        {"Pdf", "PDF", Kind::Doc},             {"Perl", "PL", Kind::Code},
    {"Php", "PHP", Kind::Web},          {"Pip", "PIP", Kind::Tool},            {"Playwright", "PW", Kind::Test},
    {"Pnpm", "PN", Kind::Tool},         {"Poetry", "PY", Kind::Tool},          {"PowerPoint", "PPT", Kind::Doc},
    {"Powershell", "PS", Kind::Code},   {"Prettier", "PR", Kind::Tool},        {"Prisma", "PRS", Kind::Data},
    {"Proto", "PB", Kind::Data},        {"Puppeteer", "PUP", Kind::Test},      {"Python", "PY", Kind::Code},
    {"R", "R", Kind::Code},             {"React", "JSX", Kind::Web},           {"React_ts", "TSX", Kind::Web},
    {"Readme", "i", Kind::Doc},         {"Remix", "RMX", Kind::Web},           {"Renovate", "RNV", Kind::Tool},
    {"Robots", "BOT", Kind::Config},    {"Roc", "ROC", Kind::Code},            {"Rollup", "RLP", Kind::Tool},
    {"Ruby", "RB", Kind::Code},         {"Rust", "RS", Kind::Code},            {"Sass", "SCS", Kind::Web},
    {"Scala", "SC", Kind::Code},        {"Settings", "CFG", Kind::Config},     {"Stitches_light", "ST", Kind::Light},
    {"Storybook", "SB", Kind::Tool},    {"Stylelint_light", "SL", Kind::Light}, {"Stylus", "STY", Kind::Web},
    {"Supabase", "SUP", Kind::Data},    {"Svelte", "SV", Kind::Web},           {"Svg", "SVG", Kind::Media},
    {"Swift", "SW", Kind::Code},        {"Table", "CSV", Kind::Data},          {"Tailwind", "TW", Kind::Web},
    {"Terraform", "TF", Kind::Tool},    {"TestJs", "TJS", Kind::Test},         {"TestJsx", "TJX", Kind::Test},
    {"TestTs", "TTS", Kind::Test},      {"Tex", "TEX", Kind::Doc},             {"Toml", "TML", Kind::Config},
    {"Travis", "TRV", Kind::Tool},      {"Tsconfig", "TSC", Kind::Config},     {"Tune", "ENV", Kind::Config},
    {"Turbo", "TRB", Kind::Tool},       {"Typescript", "TS", Kind::Code},      {"TypescriptDef", "DTS", Kind::Code},
    {"Vercel", "VCL", Kind::Tool},      {"Video", "VID", Kind::Media},         {"Vite", "VIT", Kind::Tool},
    {"Vitest", "VT", Kind::Test},       {"VisualBasic", "VB", Kind::Code},     {"Vlang", "V", Kind::Code},
    {"Wasm", "WSM", Kind::Code},        {"Webpack", "WP", Kind::Tool},         {"Word", "DOC", Kind::Doc},
    {"Wrangler", "WR", Kind::Tool},     {"Xml", "XML", Kind::Data},            {"Yaml", "YML", Kind::Config},
    {"Yarn", "YRN", Kind::Tool},        {"Zig", "ZIG", Kind::Code},            {"Zip", "ZIP", Kind::Archive},
};

// Extension (lower case; some compound) -> icon name.
const std::pair<const char*, const char*> kExtensions[] = {
    {"7z", "Zip"}, {"avi", "Video"}, {"bash", "Console"}, {"bmp", "Image"}, {"c", "C"}, {"cc", "Cpp"},
    {"cfg", "Settings"}, {"cjs", "Javascript"}, {"clj", "Clojure"}, {"cljs", "Clojure"}, {"conf", "Settings"},
    {"cpp", "Cpp"}, {"crt", "Certificate"}, {"cs", "Csharp"}, {"css", "Css"}, {"csv", "Table"}, {"cxx", "Cpp"},
    {"d.ts", "TypescriptDef"}, {"dart", "Dart"}, {"db", "Database"}, {"doc", "Word"}, {"dockerfile", "Docker"},
    {"docx", "Word"}, {"elm", "Elm"}, {"env", "Tune"}, {"erl", "Erlang"}, {"ex", "Elixir"}, {"exs", "Elixir"},
    {"fish", "Console"}, {"flac", "Audio"}, {"fs", "Fsharp"}, {"gif", "Image"}, {"gleam", "Gleam"}, {"go", "Go"},
    {"gql", "Graphql"}, {"grain", "Grain"}, {"graphql", "Graphql"}, {"gz", "Zip"}, {"h", "H"}, {"hjson", "Hjson"},
    {"hpp", "Hpp"}, {"hs", "Haskell"}, {"htm", "Html"}, {"html", "Html"}, {"ico", "Image"}, {"ini", "Settings"},
    {"java", "Java"}, {"jl", "Julia"}, {"jpeg", "Image"}, {"jpg", "Image"}, {"js", "Javascript"},
    {"js.map", "JavascriptMap"}, {"json", "Json"}, {"jsx", "React"}, {"key", "Key"}, {"kt", "Kotlin"},
    {"less", "Less"}, {"lock", "Lock"}, {"log", "Log"}, {"lua", "Lua"}, {"m", "ObjectiveC"}, {"md", "Markdown"},
    {"mdx", "Mdx"}, {"mjs", "Javascript"}, {"ml", "Ocaml"}, {"mm", "ObjectiveCpp"}, {"mov", "Video"},
    {"mp3", "Audio"}, {"mp4", "Video"}, {"nim", "Nim"}, {"odin", "Odin"}, {"odp", "PowerPoint"}, {"ods", "Excel"},
    {"odt", "Word"}, {"pdf", "Pdf"}, {"pem", "Certificate"}, {"php", "Php"}, {"pl", "Perl"}, {"png", "Image"},
    {"ppt", "PowerPoint"}, {"pptx", "PowerPoint"}, {"properties", "Settings"}, {"proto", "Proto"},
    {"ps1", "Powershell"}, {"py", "Python"}, {"pyw", "Python"}, {"pyx", "Python"}, {"r", "R"}, {"rar", "Zip"},
    {"rb", "Ruby"}, {"roc", "Roc"}, {"rs", "Rust"}, {"rtf", "Word"}, {"sass", "Sass"}, {"scala", "Scala"},
    {"scss", "Sass"}, {"sh", "Console"}, {"spec.js", "TestJs"}, {"spec.jsx", "TestJsx"}, {"spec.ts", "TestTs"},
    {"spec.tsx", "TestJsx"}, {"sql", "Database"}, {"sqlite", "Database"}, {"styl", "Stylus"}, {"svg", "Svg"},
    {"swift", "Swift"}, {"tar", "Zip"}, {"test.js", "TestJs"}, {"test.jsx", "TestJsx"}, {"test.ts", "TestTs"},
    {"test.tsx", "TestJsx"}, {"tex", "Tex"}, {"toml", "Toml"}, {"ts", "Typescript"}, {"tsv", "Table"},
    {"tsx", "React_ts"}, {"v", "Vlang"}, {"vb", "VisualBasic"}, {"wasm", "Wasm"}, {"wav", "Audio"},
    {"webm", "Video"}, {"webp", "Image"}, {"xls", "Excel"}, {"xlsm", "Excel"}, {"xlsx", "Excel"},
    {"xltx", "Excel"}, {"xml", "Xml"}, {"yaml", "Yaml"}, {"yml", "Yaml"}, {"zig", "Zig"}, {"zip", "Zip"},
    {"zsh", "Console"},
};

// Whole file name (lower case) -> icon name.
const std::pair<const char*, const char*> kFileNames[] = {
    {".babelrc", "Babel"}, {".circleci", "Circleci"}, {".devcontainer", "Docker"}, {".dockerignore", "Docker"},
    {".editorconfig", "Editorconfig"}, {".env", "Tune"}, {".env.development", "Tune"}, {".env.example", "Tune"},
    {".env.local", "Tune"}, {".env.production", "Tune"}, {".eslintrc", "Eslint"}, {".eslintrc.js", "Eslint"},
    {".eslintrc.json", "Eslint"}, {".gitattributes", "Git"}, {".gitignore", "Git"}, {".gitpod.yml", "Gitpod"},
    {".node-version", "Nodejs"}, {".nvmrc", "Nodejs"}, {".prettierrc", "Prettier"}, {".prettierrc.js", "Prettier"},
    {".prettierrc.json", "Prettier"}, {".storybook", "Storybook"}, {"angular.json", "Angular"},
    {"appveyor.yml", "Appveyor"}, {"astro.config.js", "Astro"}, {"astro.config.mjs", "Astro"},
    {"authors", "Authors"}, {"babel.config.js", "Babel"}, {"browserlist", "Browserlist"},
    {"build.gradle", "Gradle"}, {"bun.lock", "Bun"}, {"bun.lockb", "Bun"}, {"bunfig.toml", "Bun"},
    {"capacitor.config.json", "Capacitor"}, {"cargo.toml", "Cargo"}, {"changelog.md", "Changelog"},
    {"cmake", "Cmake"}, {"composer.json", "Composer"}, {"conduct.md", "Conduct"},
    {"contributing.md", "Contributing"}, {"credits", "Credits"}, {"cypress.config.js", "Cypress"},
    {"deno.json", "Deno"}, {"deno.jsonc", "Deno"}, {"dependabot.yml", "Dependabot"},
    {"docker-compose.yaml", "Docker"}, {"docker-compose.yml", "Docker"}, {"dockerfile", "Docker"},
    {"favicon.ico", "Favicon"}, {"firebase.json", "Firebase"}, {"gatsby-config.js", "Gatsby"},
    {"gemfile", "Gemfile"}, {"go.mod", "GoMod"}, {"go.sum", "GoMod"}, {"gruntfile.js", "Grunt"},
    {"gulpfile.js", "Gulp"}, {"install", "Install"}, {"ionic.config.json", "Ionic"}, {"jest.config.js", "Jest"},
    {"jest.config.mjs", "Jest"}, {"jest.config.ts", "Jest"}, {"jsconfig.json", "Jsconfig"},
    {"kubernetes", "Kubernetes"}, {"lerna.json", "Lerna"}, {"license", "License"}, {"makefile", "Makefile"},
    {"netlify.toml", "Netlify"}, {"next.config.js", "Next"}, {"next.config.mjs", "Next"},
    {"nuxt.config.js", "Nuxt"}, {"nuxt.config.ts", "Nuxt"}, {"nx.json", "Nx"}, {"package-lock.json", "Npm"},
    {"package.json", "Nodejs"}, {"pipfile", "Pip"}, {"playwright.config.js", "Playwright"},
    {"pnpm-lock.yaml", "Pnpm"}, {"poetry.lock", "Poetry"}, {"pom.xml", "Maven"}, {"prisma.schema", "Prisma"},
    {"puppeteer.config.js", "Puppeteer"}, {"pyproject.toml", "Python"}, {"rakefile", "Ruby"},
    {"readme.md", "Readme"}, {"remix.config.js", "Remix"}, {"renovate.json", "Renovate"},
    {"requirements.txt", "Pip"}, {"robots.txt", "Robots"}, {"rollup.config.js", "Rollup"},
    {"storybook.config.js", "Storybook"}, {"supabase", "Supabase"}, {"svelte.config.js", "Svelte"},
    {"tailwind.config.js", "Tailwind"}, {"tailwind.config.ts", "Tailwind"}, {"terraform", "Terraform"},
    {"travis.yml", "Travis"}, {"tsconfig.json", "Tsconfig"}, {"turbo.json", "Turbo"}, {"vercel.json", "Vercel"},
    {"vite.config.js", "Vite"}, {"vite.config.ts", "Vite"}, {"vitest.config.js", "Vitest"},
    {"vitest.config.ts", "Vitest"}, {"webpack.config.js", "Webpack"}, {"wrangler.toml", "Wrangler"},
    {"yarn.lock", "Yarn"},
};

// Folder name (lower case) -> folder icon suffix and label; each gives
// "Folder<Suffix>" and "Folder<Suffix>Open".
struct FolderIcon {
  // Compared as a whole folder name by whoever reads the catalogue; it goes into folderNames and
  // not into the name of a cell.
  const char* name;
  // Rows may share a suffix: "build" and "dist" both give "Dist", so both names lead to the one
  // cell "FolderDist".
  const char* suffix;
  // Where several rows share a suffix, the label of the first such row is the one drawn; keep the
  // labels of such rows equal.
  const char* label;
};
// One row yields a closed and an open cell unless its suffix was seen in an earlier row, in which
// case it adds a folderNames entry and no cell.
const FolderIcon kFolders[] = {
    {".git", "Git", "GIT"},        {".github", "Github", "GH"},   {".idea", "Idea", "IDE"},
    {".vscode", "Vscode", "VS"},   {"__tests__", "Test", "T"},    {"api", "Api", "API"},
    {"app", "App", "APP"},         {"assets", "Images", "IMG"},   {"bin", "Bin", "BIN"},
    {"build", "Dist", "OUT"},      {"client", "Client", "CL"},    {"components", "Components", "CMP"},
    {"config", "Config", "CFG"},   {"database", "Database", "DB"}, {"dist", "Dist", "OUT"},
    {"doc", "Docs", "DOC"},        {"docs", "Docs", "DOC"},       {"examples", "Examples", "EX"},
    {"fonts", "Font", "FNT"},      {"i18n", "I18n", "I18"},       {"images", "Images", "IMG"},
    {"img", "Images", "IMG"},      {"include", "Include", "INC"}, {"lib", "Lib", "LIB"},
    {"locales", "I18n", "I18"},    {"migrations", "Database", "DB"}, {"node_modules", "Node", "NOD"},
    {"packages", "Packages", "PKG"}, {"public", "Public", "PUB"}, {"scripts", "Scripts", "SH"},
    {"server", "Server", "SRV"},   {"src", "Src", "SRC"},         {"styles", "Css", "CSS"},
    {"target", "Target", "TGT"},   {"temp", "Temp", "TMP"},       {"test", "Test", "T"},
    {"tests", "Test", "T"},        {"tmp", "Temp", "TMP"},        {"utils", "Utils", "UTL"},
    {"vendor", "Vendor", "VND"},
};

// One square of the atlas, before it has a position. The index is not stored here, since it is
// known only after all_cells has sorted the list.
struct Cell {
  std::string name;
  std::string label;
  Kind kind;
  // Decides the shape independently of kind: "Folder" has Kind::Light and is still drawn as a
  // folder.
  bool folder = false;
  // Read by draw_cell when folder is set; it adds the lighter flap and lowers the label.
  bool open = false;
};

// Joins file icons, the plain folder pair and the folder rows, then sorts by name. The result's
// order is the numbering of the atlas, so nothing may reorder or filter it afterwards.
std::vector<Cell> all_cells() {
  std::vector<Cell> cells;
  // The two flags are left out of the braces and keep their default of false, which marks a file
  // icon.
  for (const FileIcon& f : kFileIcons) cells.push_back({f.name, f.label, f.kind});
  // The general folder pair has no row in kFolders. With an empty label, draw_cell paints the
  // shape and stops before the text.
  cells.push_back({"Folder", "", Kind::Light, true, false});
  cells.push_back({"FolderOpen", "", Kind::Light, true, true});
  std::set<std::string> seen;
  for (const FolderIcon& f : kFolders) {
    // A repeated suffix would give a second cell of the same name and so a duplicate key in the
    // catalogue's icons object. For example "images" and "img" add nothing after "assets" has made
    // "FolderImages".
    if (!seen.insert(f.suffix).second) continue;
    cells.push_back({std::string("Folder") + f.suffix, f.label, Kind::Folder, true, false});
    // The suffix comes before "Open", giving names such as "FolderGitOpen"; a reader can get the
    // open name by appending "Open" to the closed one.
    cells.push_back({std::string("Folder") + f.suffix + "Open", f.label, Kind::Folder, true, true});
  }
  // Names in byte order ("3d" first); the cell index is the position.
  std::sort(cells.begin(), cells.end(), [](const Cell& a, const Cell& b) { return a.name < b.name; });
  return cells;
}

// Paints one cell at the slot its index gives: column index % 32, row index / 32. Index 33 is
// column 1 of row 1, so its top left corner is at pixel 48, 48.
void draw_cell(k7_gui::GuiContext& ctx, const k7_gui::Painter& p, const Cell& c, int index) {
  const float x = static_cast<float>((index % kColumns) * kCell);
  const float y = static_cast<float>((index / kColumns) * kCell);
  // A margin of 4 pixels on each side leaves a badge of 40 by 40 and keeps neighbouring cells
  // apart.
  const k7_gui::Rect inner{x + 4, y + 4, x + kCell - 4, y + kCell - 4};
  const Color fill = kind_color(c.kind);
  // White letters would hardly show on the near-white Light fill, so that kind gets dark ink.
  const Color ink = c.kind == Kind::Light ? Color::from_rgb(0x30, 0x30, 0x30) : Color::from_rgb(255, 255, 255);
  if (c.folder) {
    // A tab and a body; an open folder's front flap is lighter and lower.
    p.rect_filled({x + 4, y + 7, x + 20, y + 15}, 3, fill);
    // The body starts 4 pixels above the tab's lower edge, so the two rounded shapes overlap and
    // read as one outline.
    p.rect_filled({x + 4, y + 11, x + 44, y + 41}, 4, fill);
    if (c.open) {
      // Each channel is raised by 40 and capped before the narrowing cast. For the folder colour,
      // 216 + 40 is 256, which would wrap to 0 as a byte and is held at 255; 168 becomes 208 and
      // 58 becomes 98.
      const Color flap = Color::from_rgb(static_cast<std::uint8_t>(std::min(255, fill.r + 40)),
                                         static_cast<std::uint8_t>(std::min(255, fill.g + 40)),
                                         static_cast<std::uint8_t>(std::min(255, fill.b + 40)));
      // The flap begins 8 pixels below the top of the body, so a strip of the darker body stays
      // visible above it.
      p.rect_filled({x + 4, y + 19, x + 44, y + 41}, 4, flap);
    }
  } else if (c.label.empty()) {
    // The plain document: a page with a folded corner.
    p.rect_filled({x + 10, y + 4, x + 38, y + 44}, 4, fill);
    // Three bars stand for lines of text; the last is 12 pixels wide instead of 18, like the end
    // of a paragraph.
    p.rect_filled({x + 15, y + 16, x + 33, y + 19}, 1, Color::from_rgb(255, 255, 255));
    p.rect_filled({x + 15, y + 23, x + 33, y + 26}, 1, Color::from_rgb(255, 255, 255));
    p.rect_filled({x + 15, y + 30, x + 27, y + 33}, 1, Color::from_rgb(255, 255, 255));
    return;
  } else {
    p.rect_filled(inner, 8, fill);
  }
  // Ends the plain folder pair here; a folder with a label goes on to the text.
  if (c.label.empty()) return;
  // The size follows the length in bytes: "JS" is set at 17 and "CSS" at 13. The note sign of
  // "Audio" takes three bytes in UTF-8 and so is set at 13 too.
  const float size = c.label.size() >= 3 ? 13.0f : 17.0f;
  const auto g = k7_gui::layout_text_galley(ctx, k7_text_job::styled_text_job(c.label, size, 700, ink));
  // The label is centred on the part it sits on. A closed folder's body spans 11 to 41, middle 26;
  // an open folder's flap spans 19 to 41, middle 30, hence the extra 4. A badge centres on the
  // whole cell.
  const float ty = c.folder ? y + 26 - g->size.y / 2 + (c.open ? 4 : 0) : y + (kCell - g->size.y) / 2;
  p.galley(ctx, {x + (kCell - g->size.x) / 2, ty}, *g, {});
}

// Builds the whole JSON text in one string and writes it at the end. Commas and CRLF are placed by
// hand, so each loop has to know its last element.
void write_catalog(const std::string& path, const std::vector<Cell>& cells) {
  std::map<std::string, std::size_t> index;
  for (std::size_t i = 0; i < cells.size(); ++i) index[cells[i].name] = i;
  // Cell size and column count go in first because a reader needs them to turn an icon's number
  // back into a rectangle.
  std::string out = "{\r\n  \"cell\": " + std::to_string(kCell) + ",\r\n  \"columns\": " + std::to_string(kColumns) +
                    ",\r\n  \"icons\": {\r\n";
  for (std::size_t i = 0; i < cells.size(); ++i) {
    out += "    ";
    k7_json::write_json_string(out, cells[i].name);
    // The loop position is the atlas index, valid because draw_cell was given the same vector. The
    // last entry gets no comma, as JSON allows no trailing one.
    out += ": " + std::to_string(i) + (i + 1 < cells.size() ? ",\r\n" : "\r\n");
  }
  // Writes one name-to-name object. std::size and the auto parameter let it take the constant
  // arrays and the folder vector alike; `last` leaves out the comma after the closing brace.
  const auto map = [&](const char* key, const auto& rows, bool last) {
    out += "    ";
    k7_json::write_json_string(out, key);
    out += ": {\r\n";
    for (std::size_t i = 0; i < std::size(rows); ++i) {
      out += "      ";
      k7_json::write_json_string(out, rows[i].first);
      out += ": ";
      k7_json::write_json_string(out, rows[i].second);
      out += i + 1 < std::size(rows) ? ",\r\n" : "\r\n";
    }
    out += last ? "    }\r\n" : "    },\r\n";
  };
  out += "  },\r\n  \"maps\": {\r\n";
  // The right-hand names have to be cells: "Document" comes from kFileIcons, and the folder pair
  // is added in all_cells.
  const std::pair<const char*, const char*> defaults[] = {
      {"file", "Document"}, {"folder", "Folder"}, {"folderOpen", "FolderOpen"}};
  map("defaults", defaults, false);
  map("fileExtensions", kExtensions, false);
  map("fileNames", kFileNames, false);
  // Unlike the cells, repeated suffixes are kept here, since "build" and "dist" each need an entry
  // of their own. The closed name alone is listed.
  std::vector<std::pair<std::string, std::string>> folders;
  for (const FolderIcon& f : kFolders) folders.emplace_back(f.name, std::string("Folder") + f.suffix);
  map("folderNames", folders, true);
  out += "  },\r\n  \"monochrome\": [\r\n";
  // The six cells drawn with Kind::Light. The list is kept by hand, so a new Light icon has to be
  // added here as well as to kFileIcons.
  const char* mono[] = {"Drone_light", "FolderOpen", "Folder", "NanoStaged_light", "Stitches_light", "Stylelint_light"};
  for (std::size_t i = 0; i < std::size(mono); ++i) {
    out += "    ";
    k7_json::write_json_string(out, mono[i]);
    out += i + 1 < std::size(mono) ? ",\r\n" : "\r\n";
  }
  // kPadding reaches the catalogue and nothing else here; draw_cell's own 4-pixel margins are
  // separate numbers.
  out += "  ],\r\n  \"padding\": " + std::to_string(kPadding) + "\r\n}\r\n";
  // Binary mode keeps the CRLF pairs as written; a text-mode stream on Windows would turn each
  // into CR CR LF.
  std::ofstream(path, std::ios::binary) << out;
}

}  // namespace

// Exit codes: 0 for success or requested help, 1 for a failed run, 2 for wrong arguments.
int main(int argc, char** argv) {
  // The count is tested first, so argv[1] is read only when there is exactly one argument.
  if (argc != 2 || std::string(argv[1]) == "-h" || std::string(argv[1]) == "--help") {
    // Help that was asked for goes to standard output; the same text after a wrong call goes to
    // standard error.
    std::fputs("Usage: k7-make-file-icons OUT_DIR   (writes OUT_DIR/atlas.png and OUT_DIR/catalog.json)\n",
               argc == 2 ? stdout : stderr);
    return argc == 2 ? 0 : 2;
  }
  const std::string dir = argv[1];
  const std::vector<Cell> cells = all_cells();
  // The grid holds 32 * 35 = 1,120 cells. One more would be placed in row 35, below the bottom
  // edge of the image.
  if (cells.size() > static_cast<std::size_t>(kColumns * kRows)) {
    std::fputs("Error: more icons than cells\n", stderr);
    return 1;
  }
  // The surface is exactly the grid, 1,536 by 1,680 pixels, so layout units and atlas pixels
  // coincide.
  k7_gui::HeadlessDriver driver({.size = {kColumns * kCell, kRows * kCell}});
  // Has to come before the first frame, because draw_cell lays out text while that frame is built.
  fonts::install_fonts(driver.gui());
  // Shared by both frames so that the second draws exactly what the first laid out. The loop index
  // passed to draw_cell is the number that the catalogue will give the cell.
  const auto layout = [&](k7_gui::GuiContext& ctx) {
    k7_gui::fullscreen_window("file-icons", [&] {
      const k7_gui::Painter painter = k7_gui::Painter::current();
      for (std::size_t i = 0; i < cells.size(); ++i) draw_cell(ctx, painter, cells[i], static_cast<int>(i));
    });
  };
  driver.frame(layout);
  driver.frame(layout);  // the glyphs laid out in the first frame are in the atlas now
  // Has to be tested before use: on failure it carries an error text instead of pixels.
  auto image = driver.pixels(Color{0, 0, 0, 0});
  if (!image) {
    std::fprintf(stderr, "Error: %s\n", image.error().c_str());
    return 1;
  }
  const std::string png = dir + "/atlas.png";
  // Four bytes per pixel and rows without gaps, hence a stride of width * 4. stb returns 0 when it
  // cannot write.
  if (!stbi_write_png(png.c_str(), image->width, image->height, 4, image->rgba.data(), image->width * 4)) {
    std::fprintf(stderr, "Error: could not write %s\n", png.c_str());
    return 1;
  }
  // Done last, so a run that fails before or during the PNG leaves an existing catalogue
  // untouched.
  write_catalog(dir + "/catalog.json", cells);
  return 0;
}
