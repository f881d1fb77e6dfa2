// k7_gui::TextSystem: the fonts of one GuiContext opened with FreeType, the
// code-point-to-glyph caches of each family, the glyph atlas and the galley
// cache. Reached through text_system(ctx); the text layout and painting use
// it, tests read its faces. UI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "gui/k7_gui/fonts_registry.hpp"
#include "gui/k7_gui/glyph_atlas.hpp"
#include "gui/k7_gui/text_layout.hpp"

struct FT_LibraryRec_;
struct FT_FaceRec_;

namespace k7_gui {

// One opened font instance. Metrics in ems (font units / units per em).
struct FaceInfo {
  std::string font;  // its name in the definitions
  float weight = 400;
  bool italic = false;
  float ascent = 0.8f, descent = 0.2f, line_gap = 0;  // descent positive, below the baseline
  float underline_pos = -0.1f, underline_thickness = 0.05f;  // position: up from the baseline
  float strike_pos = 0.3f, strike_thickness = 0.05f;
};

struct ResolvedGlyph {
  std::uint16_t face = 0;
  std::uint32_t glyph = 0;
  float advance = 0;  // ems
  bool found = false; // false: drawn with a fallback (U+FFFD or the missing box)
};

// The faces a (family, weight, slant) draws with, best first, and the
// metrics of the first.
struct FaceChain {
  k7_text_job::FontFamily family;
  float weight = 400;
  bool italic = false;
  std::vector<std::uint16_t> faces;
  float ascent = 0.8f, descent = 0.2f, line_gap = 0, space = 0.25f;  // ems, of the first face
  std::array<ResolvedGlyph, 128> ascii{};
  std::array<bool, 128> ascii_known{};
  std::unordered_map<char32_t, ResolvedGlyph> other;
};

class TextSystem {
 public:
  TextSystem();
  ~TextSystem();
  TextSystem(const TextSystem&) = delete;
  TextSystem& operator=(const TextSystem&) = delete;

  void set_definitions(FontDefinitions defs);
  const FontDefinitions& definitions() const { return defs_; }

  // The chain index of a family at a weight and slant (created on first
  // use). A named family that is not defined uses the proportional family.
  std::uint32_t chain(const k7_text_job::FontFamily& family, float weight, bool italic);
  FaceChain& chain_at(std::uint32_t i) { return *chains_[i]; }
  // The glyph that draws `c` in chain `i`, through its fallbacks.
  ResolvedGlyph resolve(std::uint32_t i, char32_t c);

  std::size_t face_count() const { return faces_.size(); }
  const FaceInfo& face(std::uint16_t i) const { return faces_[i].info; }
  FT_FaceRec_* ft_face(std::uint16_t i) const { return faces_[i].ft; }

  GlyphAtlas& atlas() { return atlas_; }

  // --- galley cache ---
  struct Key {
    std::uint64_t hash;
    std::uint32_t wrap_bits, ppp_bits;
    friend bool operator==(const Key&, const Key&) = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const noexcept {
      return static_cast<std::size_t>(k.hash ^ (std::uint64_t{k.wrap_bits} << 17) ^ (std::uint64_t{k.ppp_bits} << 3));
    }
  };
  struct Entry {
    std::shared_ptr<const Galley> galley;
    std::uint64_t used = 0;
  };
  // Starts a new layout pass: drops galleys not used since the last one.
  void begin_pass(std::uint64_t serial);
  std::unordered_map<Key, Entry, KeyHash>& galleys() { return galleys_; }
  std::uint64_t serial() const { return serial_; }
  std::uint64_t hits = 0, misses = 0;

 private:
  struct Face {
    FT_FaceRec_* ft = nullptr;
    FaceInfo info;
  };
  ResolvedGlyph lookup(FaceChain& chain, char32_t c);
  void close_faces();

  FT_LibraryRec_* library_ = nullptr;
  FontDefinitions defs_;
  std::vector<Face> faces_;
  std::map<std::string, std::vector<std::uint16_t>, std::less<>> font_faces_;  // font name -> faces by instance
  std::vector<std::unique_ptr<FaceChain>> chains_;
  GlyphAtlas atlas_;
  std::unordered_map<Key, Entry, KeyHash> galleys_;
  std::uint64_t serial_ = 0;
};

}  // namespace k7_gui
