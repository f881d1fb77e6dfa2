/*
 * Checks the two compiled-in JSON assets against expected values, and the parsers and tag
 * normaliser against small hand-written inputs. The asset tests read the process-wide parsed
 * objects or the raw asset texts, so an asset edit that changes a count or a listed entry needs
 * the same change here. The strict-parsing test assembles its own JSON and calls the parsers
 * directly, so bad input comes back as an error text instead of stopping the program.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "timeline/highlight/contract.hpp"

namespace highlight {
namespace {

TEST(highlight_contract, ShippedAssetHoldsTheLanguagesStylesAndPalettes) {
  const Contract& c = highlight_contract();
  EXPECT_EQ(c.languages.size(), 211u);
  // Several names may share an id: 211 names give 81 distinct ids. With the smallest 0 and the
  // largest 80, 81 distinct values leave no gap in the range.
  std::set<int> ids;
  for (const auto& [name, id] : c.languages) ids.insert(id);
  EXPECT_EQ(ids.size(), 81u);
  EXPECT_EQ(*ids.begin(), 0);
  EXPECT_EQ(*ids.rbegin(), 80);
  // Starts at a value no shipped language has, so the check for 0 passes only if the lookup wrote
  // the id.
  std::uint8_t id = 255;
  ASSERT_TRUE(c.language_id("text", id));
  EXPECT_EQ(id, 0);
  ASSERT_TRUE(c.language_id("c++", id));
  EXPECT_EQ(id, 10);
  ASSERT_TRUE(c.language_id("zon", id));
  EXPECT_EQ(id, 80);
  EXPECT_FALSE(c.language_id("TypeScript", id));

  ASSERT_EQ(c.styles.size(), 73u);
  // The lists hold each index from 0 to 72 once, so together they fix the role of every style. A
  // style added to the asset needs an entry here as well as a new count above.
  const std::map<std::string, std::vector<int>> roles = {
      {"text-base", {0, 11, 12, 13, 52, 59, 72}},
      {"syntax-property", {1, 2, 42}},
      {"syntax-constant", {3, 6, 7, 22, 23, 24, 45, 47, 48, 60, 70}},
      {"syntax-comment", {4, 5, 26, 62}},
      {"syntax-type", {8, 55, 56, 57, 61, 67, 68}},
      {"syntax-diff-delete", {9}},
      {"syntax-diff-add", {10}},
      {"syntax-primitive", {14, 15, 16, 43}},
      {"syntax-keyword", {17, 18, 19, 20, 27, 40, 41, 49, 50, 51, 54, 63, 65}},
      {"syntax-operator", {21, 25, 66}},
      {"syntax-info", {28, 64}},
      {"syntax-variable", {29, 30, 58, 69}},
      {"syntax-punctuation", {31, 32, 33, 34, 35, 36, 37, 38, 39}},
      {"syntax-string", {44, 53}},
      {"syntax-regexp", {46}},
      {"color-background-stronger", {71}},
  };
  for (const auto& [role, indices] : roles)
    for (int i : indices) EXPECT_EQ(c.styles[i].role, role) << "style " << i;
  // Style 26 is the only italic one and style 54 the only one at 600 or more, so no shipped style
  // is both bold and italic, and style_text_format sets no synthetic slant for them.
  for (int i = 0; i < 73; ++i) {
    EXPECT_EQ(c.styles[i].italic, i == 26) << i;
    EXPECT_EQ(c.styles[i].weight, i == 54 ? 700 : 0) << i;
  }
  EXPECT_EQ(c.selected_palette, "lk-2-dark");
  ASSERT_EQ(c.palettes.size(), 2u);
  EXPECT_EQ(c.palettes[0].first, "lk-2-dark");
  EXPECT_EQ(c.palettes[1].first, "lk-2-light");
  // 16 is also the number of roles in the table above. As every style must resolve below, a
  // palette has no room for a colour that no style uses.
  for (const auto& [name, colors] : c.palettes) EXPECT_EQ(colors.size(), 16u) << name;
  // Every style resolves in both palettes (the invariant highlighted text relies on).
  for (const auto& palette : {"lk-2-dark", "lk-2-light"})
    for (const auto& s : c.styles) EXPECT_NE(c.color(palette, s.role), nullptr) << palette << " " << s.role;

  // Every alpha is 255, so premultiply passes these colours through unchanged.
  const struct {
    const char* role;
    Rgba dark, light;
  } colors[] = {
      {"color-background-stronger", {21, 21, 21, 255}, {252, 252, 252, 255}},
      {"syntax-comment", {174, 174, 174, 255}, {92, 92, 92, 255}},
      {"syntax-constant", {147, 233, 246, 255}, {0, 123, 128, 255}},
      {"syntax-diff-add", {107, 213, 134, 255}, {25, 139, 67, 255}},
      {"syntax-diff-delete", {241, 116, 113, 255}, {184, 45, 53, 255}},
      {"syntax-info", {250, 207, 254, 255}, {140, 24, 150, 255}},
      {"syntax-keyword", {247, 153, 198, 255}, {200, 61, 139, 255}},
      {"syntax-operator", {112, 112, 112, 255}, {111, 111, 111, 255}},
      {"syntax-primitive", {247, 153, 198, 255}, {200, 61, 139, 255}},
      {"syntax-property", {255, 193, 164, 255}, {209, 100, 39, 255}},
      {"syntax-punctuation", {112, 112, 112, 255}, {111, 111, 111, 255}},
      {"syntax-regexp", {160, 160, 160, 255}, {111, 111, 111, 255}},
      {"syntax-string", {150, 227, 166, 255}, {25, 139, 67, 255}},
      {"syntax-type", {158, 153, 247, 255}, {82, 48, 194, 255}},
      {"syntax-variable", {237, 237, 237, 255}, {23, 23, 23, 255}},
      {"text-base", {160, 160, 160, 255}, {111, 111, 111, 255}},
  };
  for (const auto& row : colors) {
    ASSERT_NE(c.color("lk-2-dark", row.role), nullptr) << row.role;
    EXPECT_EQ(*c.color("lk-2-dark", row.role), row.dark) << row.role;
    EXPECT_EQ(*c.color("lk-2-light", row.role), row.light) << row.role;
  }
}

TEST(highlight_contract, AssetsUseCrlfAndTwoSpaceIndentation) {
  for (const std::string_view text : {contract_asset_text(), filetype_map_asset_text()}) {
    ASSERT_FALSE(text.empty());
    std::size_t lines = 0;
    // For each LF, checks the byte before it and the indentation of the line after it; the first
    // line, which has no LF before it, gets no indentation check.
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] != '\n') continue;
      ++lines;
      ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << "bare LF at byte " << i;
      std::size_t spaces = 0;
      while (i + 1 + spaces < text.size() && text[i + 1 + spaces] == ' ') ++spaces;
      EXPECT_EQ(spaces % 2, 0u) << "line " << lines;
      EXPECT_NE(text[i + 1 + spaces], '\t');
    }
    EXPECT_GT(lines, 100u);
  }
  // The module's digest is filled in at build time.
  const std::string_view c = contract_asset_text();
  const auto at = c.find("\"wasmSha256\": \"");
  ASSERT_NE(at, std::string_view::npos);
  // 15 is the length of the search pattern, so the slice begins at the first digit. A digest
  // shorter than 64 would bring its closing quote into the slice and fail the hex check; a longer
  // one fails the quote check after it.
  const std::string_view digest = c.substr(at + 15, 64);
  EXPECT_EQ(digest.find_first_not_of("0123456789abcdef"), std::string_view::npos) << digest;
  EXPECT_EQ(c[at + 15 + 64], '"');
}

TEST(highlight_filetype_map, ShippedMapSendsKeysToTheirLanguages) {
  const FileTypeMap& map = filetype_map();
  ASSERT_EQ(map.size(), 357u);
  const Contract& c = highlight_contract();
  std::set<std::string> keys;
  std::size_t in_contract = 0;
  std::uint8_t id = 0;
  for (const auto& [key, name] : map) {
    EXPECT_TRUE(keys.insert(key).second) << key;
    in_contract += c.language_id(name, id);
  }
  EXPECT_EQ(in_contract, 176u);

  const auto lookup = [&](std::string_view key) -> std::string {
    for (const auto& [k, v] : map)
      if (k == key) return v;
    return "(absent)";
  };
  // Case matters: "Dockerfile" and "dockerfile" are separate entries, and "DOCKERFILE" matches
  // neither. Keys may contain dots, as in "component.ts", or be non-ASCII UTF-8.
  const struct {
    const char* key;
    const char* language;
  } rows[] = {
      {"h", "objective-cpp"},   {"t", "perl"},        {"s", "riscv"},          {"as", "actionscript-3"},
      {"conf", "nginx"},        {"m", "wolfram"},     {"pl", "prolog"},        {"P", "prolog"},
      {"pp", "puppet"},         {"cfg", "ini"},       {"ini", "ini"},          {"env", "dotenv"},
      {"Dockerfile", "dockerfile"}, {"dockerfile", "dockerfile"}, {"DOCKERFILE", "(absent)"},
      {"rs", "rust"},           {"component.ts", "angular-ts"}, {"component.html", "angular-html"},
      {"CMakeLists.txt", "cmake"}, {"COMMIT_EDITMSG", "git-commit"}, {"git-rebase-todo", "git-rebase"},
      {"R", "r"},               {"tres", "gdresource"}, {"res", "gdresource"}, {"mat", "matlab"},
      {"\xF0\x9F\x94\xA5", "mojo"}, {"Gemfile", "ruby"}, {"BUILD", "python"}, {"sh", "zsh"},
  };
  for (const auto& row : rows) EXPECT_EQ(lookup(row.key), row.language) << row.key;
  // The 181 others name languages the contract lacks: a key is looked up by
  // the language it names, never by itself ("s" is a contract name, but the
  // map sends "s" to "riscv", which is not).
  EXPECT_FALSE(c.language_id("riscv", id));
  EXPECT_TRUE(c.language_id("s", id));
}

TEST(highlight_contract, StrictParsingRejectsMalformedContracts) {
  const std::string style = R"({"role": "text-base", "italic": false, "weight": 0})";
  const std::string palettes = R"({"p": {"text-base": {"css": "#fff", "rgba": [1, 2, 3, 4], "chain": ["x"]}}})";
  // Wraps the pieces into a contract with the required top-level fields present. "package" here
  // and "css" and "chain" in the palette are keys the parser must skip, so even the plain valid
  // row exercises skipping. A non-empty extra must start with its own comma.
  const auto doc = [&](std::string languages, std::string styles, std::string extra = "") {
    return "{\"package\": 1, \"languages\": " + languages + ", \"styles\": " + styles +
           ", \"selectedPalette\": \"p\", \"palettes\": " + palettes + extra + "}";
  };
  // Limits are tried one past the end, such as id 256 and weight 65536. The error is matched as a
  // substring, so the wording around it may change but the named field or range may not.
  const struct {
    const char* name;
    std::string json;
    const char* error;  // substring; nullptr: parses
  } rows[] = {
      {"valid", doc(R"({"text": 0})", "[" + style + "]"), nullptr},
      {"unknown keys at any depth are skipped",
       doc(R"({"text": 0})", R"([{"role": "r", "extra": {"deep": [1]}, "italic": true, "weight": 700}])",
           R"(, "more": {"a": 1})"),
       nullptr},
      {"duplicate role", doc(R"({"text": 0})", R"([{"role": "a", "role": "b", "italic": false, "weight": 0}])"),
       "\"role\" occurs twice in style 0"},
      {"duplicate languages", "{\"languages\": {}, \"languages\": {}, \"styles\": [], \"selectedPalette\": \"p\", \"palettes\": {}}",
       "\"languages\" occurs twice"},
      {"language id 256", doc(R"({"text": 256})", "[]"), "from 0 to 255"},
      {"negative language id", doc(R"({"text": -1})", "[]"), "from 0 to 255"},
      {"fractional weight", doc(R"({"text": 0})", R"([{"role": "a", "italic": false, "weight": 1.5}])"), "\"weight\" of style 0"},
      {"weight 65536", doc(R"({"text": 0})", R"([{"role": "a", "italic": false, "weight": 65536}])"), "from 0 to 65535"},
      {"style without weight", doc(R"({"text": 0})", R"([{"role": "a", "italic": false}])"), "needs \"role\""},
      {"styles missing", "{\"languages\": {}, \"selectedPalette\": \"p\", \"palettes\": {}}", "\"styles\" is missing"},
      {"text after the value", doc(R"({"text": 0})", "[]") + " x", "unexpected text after the value"},
      {"rgba of three",
       "{\"languages\": {}, \"styles\": [], \"selectedPalette\": \"p\", \"palettes\": {\"p\": {\"r\": {\"rgba\": [1, 2, 3]}}}}",
       "exactly four integers"},
      {"rgba component 256",
       "{\"languages\": {}, \"styles\": [], \"selectedPalette\": \"p\", \"palettes\": {\"p\": {\"r\": {\"rgba\": [1, 2, 3, 256]}}}}",
       "from 0 to 255"},
  };
  for (const auto& row : rows) {
    const auto parsed = parse_contract(row.json);
    if (!row.error) {
      // The message after << is evaluated only when the check fails, so error() is never called on
      // a parsed contract.
      EXPECT_TRUE(parsed.has_value()) << row.name << ": " << parsed.error();
    } else {
      ASSERT_FALSE(parsed.has_value()) << row.name;
      EXPECT_NE(parsed.error().find(row.error), std::string::npos) << row.name << ": " << parsed.error();
    }
  }
  // Picks the row with unknown keys by position, so that row must stay second in the table. Its
  // italic and weight follow the skipped "extra" object, so right values here show that skipping
  // stopped at the proper place.
  const auto parsed = parse_contract(rows[1].json);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->styles[0].role, "r");
  EXPECT_TRUE(parsed->styles[0].italic);
  EXPECT_EQ(parsed->styles[0].weight, 700);
  EXPECT_EQ(*parsed->color("p", "text-base"), (Rgba{1, 2, 3, 4}));

  EXPECT_TRUE(parse_filetype_map(R"({"rs": "rust", "x": "y"})"));
  EXPECT_FALSE(parse_filetype_map(R"({"rs": "rust", "rs": "c"})"));
  EXPECT_FALSE(parse_filetype_map(R"({"rs": 1})"));
  EXPECT_FALSE(parse_filetype_map(R"({"rs": "rust"} [])"));
}

TEST(highlight_normalize_tag, FirstWordLowerCasedAndFiltered) {
  // The word is cut out first, then lower-cased, then filtered, and the order shows: filtering İ
  // before lower-casing would lose it whole and give "stanbul". "{}" does have a first word, but
  // nothing of it survives the filter, so it ends as "text" like an empty tag. The literal after
  // \x9F is split because the hex escape would otherwise take in the following e.
  const struct {
    const char* tag;
    const char* name;
  } rows[] = {
      {"Python extra", "python"},
      {"C++", "c++"},
      {"C#", "c#"},
      {"Objective-C", "objective-c"},
      {"", "text"},
      {" \t\n ", "text"},
      {"{}", "text"},
      {"{.py}", ".py"},
      {"  rust,ignore", "rustignore"},  // a comma is dropped, not a separator
      {"ts\xE3\x80\x80js", "ts"},        // U+3000 ideographic space splits
      {"ts\xC2\x85js", "ts"},            // U+0085 next line splits
      {"ts\xEF\xBB\xBFjs", "tsjs"},      // U+FEFF is no White_Space: dropped, not a split
      {"\xC4\xB0STANBUL", "istanbul"},   // İ lower-cases to i + U+0307, which the filter drops
      {"Stra\xC3\x9F" "e", "strae"},     // ß stays ß and is dropped
      {"GO\xFF", "go"},                  // an invalid byte is dropped
  };
  for (const auto& row : rows) EXPECT_EQ(normalize_language_tag(row.tag), row.name) << row.tag;
}

}  // namespace
}  // namespace highlight
