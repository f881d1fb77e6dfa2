/*
 * Turns two JSON texts embedded in the program, the highlighting contract and the file-type map,
 * into typed tables, and reduces free-form language tags to plain tokens. The parsers check
 * structure, types, ranges and repeated keys as they go, and return the first problem as a message
 * instead of a partial result. The accessors for the embedded texts parse on first use, keep the
 * result for the life of the process and abort if parsing fails. Lookups are linear scans over
 * ordered lists, so entries keep the order of the JSON.
 */
#include "timeline/highlight/contract.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "client/k7_json/json.hpp"
#include "client/k7_json/unicode.hpp"
#include "timeline/text_filters/text_filters.hpp"

extern "C" {
// The arrays have C linkage and come with explicit sizes, so the views built from them need no
// terminating NUL.
extern const char k7_highlight_contract_json[];
extern const unsigned k7_highlight_contract_json_size;
extern const char k7_filetype_map_json[];
extern const unsigned k7_filetype_map_json_size;
}

namespace highlight {

namespace {

using k7_json::JsonRef;
using Err = std::unexpected<std::string>;

// The upper limit is what makes the callers' narrowing casts lossless: 255 for values stored in
// eight bits, 65535 for the sixteen-bit weight. A value that as_unsigned cannot deliver fails with
// the same message as one that is too large.
std::expected<std::uint64_t, std::string> read_uint(JsonRef v, std::uint64_t max, std::string_view what) {
  const auto u = v.as_unsigned();
  if (!u || *u > max) return Err(fmt::format("{} must be an integer from 0 to {}", what, max));
  return *u;
}

// Fails when a key in `required_or_known` appears twice among the object's
// members.
std::expected<void, std::string> no_repeats(JsonRef object, std::initializer_list<std::string_view> keys,
                                            std::string_view where) {
  for (const auto key : keys) {
    int count = 0;
    // The comparison adds 0 or 1, so this counts every occurrence, which a lookup with find could
    // not reveal.
    for (const auto m : object.members()) count += m.key == key;
    if (count > 1) return Err(fmt::format("\"{}\" occurs twice in {}", key, where));
  }
  return {};
}

std::expected<Rgba, std::string> parse_color(JsonRef v, std::string_view palette, std::string_view role) {
  if (!v.is_object()) return Err(fmt::format("colour of \"{}\" in \"{}\" is not an object", role, palette));
  const auto rgba = v.find("rgba");
  if (!rgba) return Err(fmt::format("colour of \"{}\" in \"{}\" lacks \"rgba\"", role, palette));
  // The length is checked before the loop, so at(i) stays within the array for all four
  // components.
  if (!rgba->is_array() || rgba->size() != 4)
    return Err(fmt::format("\"rgba\" of \"{}\" in \"{}\" must hold exactly four integers", role, palette));
  Rgba out{};
  for (std::size_t i = 0; i < 4; ++i) {
    auto c = read_uint(rgba->at(i), 255, "an \"rgba\" component");
    if (!c) return Err(c.error());
    out[i] = static_cast<std::uint8_t>(*c);
  }
  return out;
}

// The parsers call this before each emplace_back, which turns a repeated key into an error instead
// of a second entry. Each insertion scans the whole list, so the cost grows with the square of the
// number of keys.
template <typename V>
bool has_key(const OrderedMap<V>& map, std::string_view key) {
  for (const auto& [k, v] : map)
    if (k == key) return true;
  return false;
}

// Being noreturn, it lets callers dereference the parsed value right after the error check. The
// asset name is printed with an explicit length because a string_view need not end in NUL.
[[noreturn]] void stop(std::string_view asset, const std::string& error) {
  std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(asset.size()), asset.data(), error.c_str());
  std::abort();
}

}  // namespace

// Writes id only on a match; on false the caller's value is left as it was. The match is exact,
// including case.
bool Contract::language_id(std::string_view name, std::uint8_t& id) const {
  for (const auto& [n, i] : languages)
    if (n == name) return id = i, true;
  return false;
}

// The pointer refers into this Contract, so it is valid only while the object lives and its
// palettes are unchanged. Null covers both an unknown palette and an unknown role, with no
// fallback to the selected palette.
const Rgba* Contract::color(std::string_view palette, std::string_view role) const {
  for (const auto& [p, roles] : palettes) {
    if (p != palette) continue;
    for (const auto& [r, c] : roles)
      if (r == role) return &c;
    return nullptr;
  }
  return nullptr;
}

std::expected<Contract, std::string> parse_contract(std::string_view json) {
  auto doc = k7_json::parse_json(json);
  if (!doc) return Err(doc.error());
  if (!doc->is_object()) return Err("the contract is not a JSON object");
  // Repeats are ruled out before the first find, because find yields a single value and would hide
  // a second one.
  if (auto r = no_repeats(*doc, {"languages", "styles", "selectedPalette", "palettes"}, "the contract"); !r)
    return Err(r.error());
  Contract c;

  const auto languages = doc->find("languages");
  if (!languages) return Err("\"languages\" is missing");
  if (!languages->is_object()) return Err("\"languages\" is not an object");
  for (const auto m : languages->members()) {
    // Names must be unique, but two names may share an id.
    if (has_key(c.languages, m.key)) return Err(fmt::format("language \"{}\" occurs twice", m.key));
    auto id = read_uint(m.value(), 255, fmt::format("the id of language \"{}\"", m.key));
    if (!id) return Err(id.error());
    c.languages.emplace_back(std::string(m.key), static_cast<std::uint8_t>(*id));
  }

  const auto styles = doc->find("styles");
  if (!styles) return Err("\"styles\" is missing");
  if (!styles->is_array()) return Err("\"styles\" is not an array");
  // Styles have no key of their own, so error messages identify them by zero-based position, as in
  // "style 0".
  std::size_t index = 0;
  for (const auto s : styles->elements()) {
    const std::string where = fmt::format("style {}", index++);
    if (!s.is_object()) return Err(fmt::format("{} is not an object", where));
    if (auto r = no_repeats(s, {"role", "italic", "weight"}, where); !r) return Err(r.error());
    const auto role = s.find("role");
    const auto italic = s.find("italic");
    const auto weight = s.find("weight");
    // This check must come before the dereferences below, since each find result may be empty.
    if (!role || !italic || !weight) return Err(fmt::format("{} needs \"role\", \"italic\" and \"weight\"", where));
    if (!role->as_string()) return Err(fmt::format("\"role\" of {} is not a string", where));
    if (!italic->as_bool()) return Err(fmt::format("\"italic\" of {} is not a boolean", where));
    auto w = read_uint(*weight, 65535, fmt::format("\"weight\" of {}", where));
    if (!w) return Err(w.error());
    c.styles.push_back({std::string(*role->as_string()), *italic->as_bool(), static_cast<std::uint16_t>(*w)});
  }

  const auto selected = doc->find("selectedPalette");
  if (!selected) return Err("\"selectedPalette\" is missing");
  if (!selected->as_string()) return Err("\"selectedPalette\" is not a string");
  // Copied into an owned string, because the Contract outlives the parsed document, which is local
  // to this function.
  c.selected_palette = std::string(*selected->as_string());

  const auto palettes = doc->find("palettes");
  if (!palettes) return Err("\"palettes\" is missing");
  if (!palettes->is_object()) return Err("\"palettes\" is not an object");
  for (const auto p : palettes->members()) {
    if (has_key(c.palettes, p.key)) return Err(fmt::format("palette \"{}\" occurs twice", p.key));
    if (!p.value().is_object()) return Err(fmt::format("palette \"{}\" is not an object", p.key));
    // A fresh list for each palette: a role may not repeat within one palette but may appear in
    // several.
    OrderedMap<Rgba> roles;
    for (const auto r : p.value().members()) {
      if (has_key(roles, r.key)) return Err(fmt::format("role \"{}\" occurs twice in \"{}\"", r.key, p.key));
      auto color = parse_color(r.value(), p.key, r.key);
      if (!color) return Err(color.error());
      roles.emplace_back(std::string(r.key), *color);
    }
    c.palettes.emplace_back(std::string(p.key), std::move(roles));
  }
  return c;
}

std::expected<FileTypeMap, std::string> parse_filetype_map(std::string_view json) {
  auto doc = k7_json::parse_json(json);
  if (!doc) return Err(doc.error());
  if (!doc->is_object()) return Err("the file-type map is not a JSON object");
  FileTypeMap map;
  // The member count is the exact final size, as each member either adds one entry or ends the
  // parse.
  map.reserve(doc->size());
  for (const auto m : doc->members()) {
    if (has_key(map, m.key)) return Err(fmt::format("key \"{}\" occurs twice", m.key));
    const auto name = m.value().as_string();
    if (!name) return Err(fmt::format("the language of \"{}\" is not a string", m.key));
    map.emplace_back(std::string(m.key), std::string(*name));
  }
  return map;
}

std::string_view contract_asset_text() {
  return {k7_highlight_contract_json, k7_highlight_contract_json_size};
}

std::string_view filetype_map_asset_text() {
  return {k7_filetype_map_json, k7_filetype_map_json_size};
}

const Contract& highlight_contract() {
  // Initialisation of a function-local static runs once even when several threads arrive together;
  // the others wait for it. Later calls only return the reference.
  static const Contract contract = [] {
    auto parsed = parse_contract(contract_asset_text());
    if (!parsed) stop("embedded production highlighting contract", parsed.error());
    return std::move(*parsed);
  }();
  return contract;
}

const FileTypeMap& filetype_map() {
  static const FileTypeMap map = [] {
    auto parsed = parse_filetype_map(filetype_map_asset_text());
    if (!parsed) stop("embedded file-type map", parsed.error());
    return std::move(*parsed);
  }();
  return map;
}

// Leading white space is skipped and everything after the first word is ignored, so the result is
// one token and never empty. For "  C++ foo" start becomes 2 and end 5, which leaves "C++" for the
// later steps.
std::string normalize_language_tag(std::string_view tag) {
  // 1. The first run of characters that are not White_Space.
  std::size_t pos = 0;
  // tag.size() doubles as "no word found yet", and as the end when the word runs to the end of the
  // tag.
  std::size_t start = tag.size();
  std::size_t end = tag.size();
  while (pos < tag.size()) {
    const std::size_t at = pos;
    const char32_t c = k7_json::next_code_point(tag, pos);
    // The replacement character is explicitly counted as part of a word, so a badly encoded byte
    // never splits the tag.
    const bool space = k7_json::is_white_space(c) && c != k7_json::kReplacementChar;
    if (start == tag.size()) {
      if (!space) start = at;
    } else if (space) {
      end = at;
      break;
    }
  }
  const std::string_view word = start < tag.size() ? tag.substr(start, end - start) : std::string_view{};
  // 2. Full lower-casing in the root locale (invalid bytes read as U+FFFD,
  // which the filter drops).
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(word.data(), static_cast<int32_t>(word.size())));
  // The root locale makes the result the same on every machine; under Turkish rules "I" would
  // become a dotless i and "INI" would no longer match "ini".
  u.toLower(icu::Locale::getRoot());
  std::string lowered;
  u.toUTF8String(lowered);
  // 3. The kit's character filter; 4. "text" when nothing is left.
  std::string out = text_filters::filter_language_token(lowered);
  // Reached for an empty or blank tag, and also for a word of which the filter keeps nothing.
  if (out.empty()) return "text";
  return out;
}

}  // namespace highlight
