/*
 * Opens font instances with FreeType and answers which face, glyph and advance draw a code point.
 * A family, weight and slant become a face chain through chain(); resolve() then serves code
 * points from that chain's caches and goes to lookup() on a miss. Face and chain indices hold only
 * until set_definitions(), which closes the faces and empties the atlas and the galley cache with
 * them. The system itself lives in the context's memory and is made on first use.
 */
#include "gui/k7_gui/text_system.hpp"

#include <cmath>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_TRUETYPE_TABLES_H

#include "gui/k7_gui/context.hpp"

namespace k7_gui {

namespace {

const Id kTextSystemId = Id::from("k7-text-system");

FaceInfo read_metrics(FT_Face face) {
  FaceInfo info;
  // A face that reports no units per em is measured against 1000, so the divisions below never
  // divide by zero.
  const float upem = face->units_per_EM > 0 ? static_cast<float>(face->units_per_EM) : 1000.0f;
  // The hhea metrics, as FreeType reports them for TrueType faces.
  info.ascent = static_cast<float>(face->ascender) / upem;
  info.descent = -static_cast<float>(face->descender) / upem;
  // FreeType's descender is negative below the baseline. With 1000 units per em, ascender 800,
  // descender -200 and height 1100, the descent is 0.2 and the gap (1100 - 800 - 200) / 1000 =
  // 0.1; a height below their sum gives 0.
  info.line_gap = std::max(0.0f, static_cast<float>(face->height - face->ascender + face->descender) / upem);
  info.underline_pos = static_cast<float>(face->underline_position) / upem;
  info.underline_thickness = std::max(1.0f, static_cast<float>(face->underline_thickness)) / upem;
  // Without a usable OS/2 table (FreeType marks a missing one with version 0xFFFF) the strike-out
  // defaults of FaceInfo stay.
  if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2)); os2 && os2->version != 0xFFFF) {
    info.strike_pos = static_cast<float>(os2->yStrikeoutPosition) / upem;
    info.strike_thickness = std::max<float>(1.0f, os2->yStrikeoutSize) / upem;
  }
  return info;
}

}  // namespace

// Slant comes before weight: if any instance has the wanted slant, the others are skipped. Equal
// distances go to the lighter one, so 500 between 400 and 600 gives 400. A font without instances
// also gives 0, so a caller must check for that before indexing.
std::size_t nearest_instance(const FontData& font, float weight, bool italic) {
  if (std::isnan(weight)) weight = 400.0f;
  bool any_of_slant = false;
  for (const auto& inst : font.instances) any_of_slant |= inst.italic == italic;
  std::size_t best = font.instances.size();
  float best_distance = INFINITY;
  for (std::size_t i = 0; i < font.instances.size(); ++i) {
    const FontInstance& inst = font.instances[i];
    if (any_of_slant && inst.italic != italic) continue;
    const float d = std::fabs(inst.weight - weight);
    if (best == font.instances.size() || d < best_distance ||
        (d == best_distance && inst.weight < font.instances[best].weight)) {
      best = i;
      best_distance = d;
    }
  }
  return best == font.instances.size() ? 0 : best;
}

TextSystem::TextSystem() { FT_Init_FreeType(&library_); }

TextSystem::~TextSystem() {
  close_faces();
  if (library_) FT_Done_FreeType(library_);
}

// font_faces_ and chains_ hold indices into faces_, so the three are emptied together.
void TextSystem::close_faces() {
  for (Face& f : faces_)
    if (f.ft) FT_Done_Face(f.ft);
  faces_.clear();
  font_faces_.clear();
  chains_.clear();
}

// FreeType reads a memory face from the caller's bytes without copying them. The old faces are
// therefore closed before defs_ is replaced, and the new ones are opened from the stored
// definitions, not from the argument.
void TextSystem::set_definitions(FontDefinitions defs) {
  close_faces();
  atlas_.clear();
  galleys_.clear();
  defs_ = std::move(defs);
  if (!library_) return;
  for (const auto& [name, font] : defs_.fonts) {
    auto& list = font_faces_[name];
    for (const FontInstance& inst : font.instances) {
      FT_Face ft = nullptr;
      if (faces_.size() >= 0xFFFF ||
          FT_New_Memory_Face(library_, inst.data.data(), static_cast<FT_Long>(inst.data.size()), 0, &ft) != 0) {
        // The placeholder keeps this list parallel to font.instances, which chain() relies on when
        // it indexes the list with the result of nearest_instance().
        list.push_back(0xFFFF);  // unusable instance
        continue;
      }
      FaceInfo info = read_metrics(ft);
      info.font = name;
      info.weight = inst.weight;
      info.italic = inst.italic;
      list.push_back(static_cast<std::uint16_t>(faces_.size()));
      faces_.push_back({ft, std::move(info)});
    }
  }
}

std::uint32_t TextSystem::chain(const k7_text_job::FontFamily& family, float weight, bool italic) {
  for (std::uint32_t i = 0; i < chains_.size(); ++i) {
    const FaceChain& c = *chains_[i];
    if (c.weight == weight && c.italic == italic && c.family == family) return i;
  }
  using Kind = k7_text_job::FontFamily::Kind;
  const std::vector<std::string>* names = &defs_.proportional;
  if (family.kind() == Kind::Monospace) names = &defs_.monospace;
  if (family.kind() == Kind::Named)
    if (auto it = defs_.named.find(family.name()); it != defs_.named.end()) names = &it->second;

  auto chain = std::make_unique<FaceChain>();
  chain->family = family;
  chain->weight = weight;
  chain->italic = italic;
  // Names that are not defined or have no instances, and instances that did not open, are passed
  // over. If none is left, the chain is still stored, with default metrics, so it has a valid
  // index.
  for (const std::string& name : *names) {
    auto font = defs_.fonts.find(name);
    auto faces = font_faces_.find(name);
    if (font == defs_.fonts.end() || faces == font_faces_.end() || font->second.instances.empty()) continue;
    const std::uint16_t face = faces->second[nearest_instance(font->second, weight, italic)];
    if (face != 0xFFFF) chain->faces.push_back(face);
  }
  if (!chain->faces.empty()) {
    const FaceInfo& first = faces_[chain->faces.front()].info;
    chain->ascent = first.ascent;
    chain->descent = first.descent;
    chain->line_gap = first.line_gap;
    // The chain is stored before its space is measured, because resolve() takes an index into
    // chains_.
    chains_.push_back(std::move(chain));
    chains_.back()->space = resolve(static_cast<std::uint32_t>(chains_.size() - 1), U' ').advance;
  } else {
    chains_.push_back(std::move(chain));
  }
  return static_cast<std::uint32_t>(chains_.size() - 1);
}

ResolvedGlyph TextSystem::lookup(FaceChain& chain, char32_t c) {
  auto advance = [this](std::uint16_t face, std::uint32_t glyph) {
    FT_Fixed adv = 0;
    FT_Face ft = faces_[face].ft;
    // FT_LOAD_NO_SCALE gives the advance in font units: 512 in a face of 1024 units per em is 0.5
    // em.
    FT_Get_Advance(ft, glyph, FT_LOAD_NO_SCALE, &adv);
    return static_cast<float>(adv) / static_cast<float>(ft->units_per_EM ? ft->units_per_EM : 1000);
  };
  // The first face that has the character wins, then the first that has U+FFFD, then glyph 0 of
  // the first face. An empty chain gives a default glyph with no advance.
  for (std::uint16_t face : chain.faces)
    if (FT_UInt g = FT_Get_Char_Index(faces_[face].ft, c); g != 0) return {face, g, advance(face, g), true};
  for (std::uint16_t face : chain.faces)
    if (FT_UInt g = FT_Get_Char_Index(faces_[face].ft, 0xFFFD); g != 0) return {face, g, advance(face, g), false};
  if (chain.faces.empty()) return {};
  return {chain.faces.front(), 0, advance(chain.faces.front(), 0), false};
}

ResolvedGlyph TextSystem::resolve(std::uint32_t i, char32_t c) {
  FaceChain& chain = *chains_[i];
  // ASCII is kept in a flat array and the rest in a map; failed lookups are cached too, with found
  // false.
  if (c < 128) {
    if (!chain.ascii_known[c]) {
      chain.ascii[c] = lookup(chain, c);
      chain.ascii_known[c] = true;
    }
    return chain.ascii[c];
  }
  if (auto it = chain.other.find(c); it != chain.other.end()) return it->second;
  return chain.other.emplace(c, lookup(chain, c)).first->second;
}

void TextSystem::begin_pass(std::uint64_t serial) {
  if (serial == serial_) return;
  // serial_ still names the pass that is ending, so the entries used in it survive. It must be
  // replaced only after this.
  std::erase_if(galleys_, [this](const auto& kv) { return kv.second.used != serial_; });
  serial_ = serial;
}

TextSystem& text_system(GuiContext& ctx) {
  auto& holder = ctx.memory().get_or_insert_with<std::shared_ptr<TextSystem>>(
      kTextSystemId, [] { return std::make_shared<TextSystem>(); });
  return *holder;
}

void set_font_definitions(GuiContext& ctx, FontDefinitions defs) {
  TextSystem& system = text_system(ctx);
  // The release needs the context's texture registry, which set_definitions() does not have, so it
  // is done here first.
  system.atlas().release(ctx.textures());
  system.set_definitions(std::move(defs));
}

const FontDefinitions& font_definitions(GuiContext& ctx) { return text_system(ctx).definitions(); }

TextStats text_stats(GuiContext& ctx) {
  TextSystem& s = text_system(ctx);
  return {s.galleys().size(), s.hits, s.misses, s.atlas().upload_bytes(), s.atlas().clears(), s.atlas().glyph_count()};
}

}  // namespace k7_gui
