// The highlighting contract and the file-type map: the two JSON assets that
// bind the lexer module to the GUI. Both are compiled into the program
// (assets/lexer/), parsed strictly once per process on first use and then
// shared read-only by every thread.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace highlight {

// One style the lexer writes into its tokens, by index.
struct Style {
  std::string role;  // key of the style's colour in every palette
  bool italic = false;
  std::uint16_t weight = 0;  // 600 or more selects the bold code face
};

// sRGB red, green, blue, alpha; not premultiplied.
using Rgba = std::array<std::uint8_t, 4>;

// An ordered map kept as a vector of pairs (a few hundred entries at most;
// lookups are linear and only made on cold paths or once per call).
template <typename V>
using OrderedMap = std::vector<std::pair<std::string, V>>;

struct Contract {
  OrderedMap<std::uint8_t> languages;  // language name -> lexer language id
  std::vector<Style> styles;           // position = style index
  std::string selected_palette;        // used while the GUI palette is dark
  OrderedMap<OrderedMap<Rgba>> palettes;  // palette -> role -> colour

  // Language id of `name` compared exactly (case included); nullptr-free:
  // returns false when absent.
  bool language_id(std::string_view name, std::uint8_t& id) const;
  // The colour of `role` in palette `palette`, or nullptr.
  const Rgba* color(std::string_view palette, std::string_view role) const;
};

// File-type map: whole file name or extension (without its dot) -> language
// name. Keys compare exactly, case included.
using FileTypeMap = OrderedMap<std::string>;

// Strict parsers, public for tests. Rules: standard JSON, nothing but JSON
// white space after the value; keys the contract does not name are skipped
// with their values at any depth; "languages", "styles", "selectedPalette"
// and "palettes" are required at the top, "role", "italic" and "weight" in
// each style, "rgba" in each colour; a field repeated in the top-level object
// or in a style, and a name repeated inside "languages", a palette or the
// map, is an error; ids are integers 0..255, weights 0..65535, "rgba" exactly
// four integers 0..255. Failure texts name the offending field.
std::expected<Contract, std::string> parse_contract(std::string_view json);
std::expected<FileTypeMap, std::string> parse_filetype_map(std::string_view json);

// The compiled-in asset texts.
std::string_view contract_asset_text();
std::string_view filetype_map_asset_text();

// The process-wide parsed assets. The first call parses; concurrent first
// calls wait for that one parse; afterwards lock-free and immutable. A parse
// failure is a defect of the build: the program stops with "embedded
// production highlighting contract" / "embedded file-type map" and the
// parser's error on stderr.
const Contract& highlight_contract();
const FileTypeMap& filetype_map();

// A free-form tag (a code fence's info string, an extension) to a language
// name: the first run of non-White_Space characters, fully lower-cased in the
// root locale, filtered to ASCII letters, digits and "_#+.-" (every other
// character dropped); "text" when nothing is left. Never fails; any thread.
std::string normalize_language_tag(std::string_view tag);

}  // namespace highlight
