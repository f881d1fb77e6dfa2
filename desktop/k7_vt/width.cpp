// Character widths as the C library reports them for the C.UTF-8 locale,
// from ICU's character properties: a table built once for the Basic
// Multilingual Plane, a property look-up above it.
#include <unicode/uchar.h>

#include <array>
#include <cstdint>

#include "desktop/k7_vt/vt.hpp"

namespace k7_vt {
namespace {

int compute_width(char32_t cp) {
  if (cp == 0) return 0;
  if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return -1;
  if (cp < 0x7F) return 1;
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  const auto c = static_cast<UChar32>(cp);
  if (cp == 0x00AD) return 1;  // the soft hyphen is shown
  const int category = u_charType(c);
  if (category == U_UNASSIGNED) return -1;
  if (category == U_PRIVATE_USE_CHAR) return 1;
  // Marks that stand before a number take a column of their own.
  if (u_hasBinaryProperty(c, UCHAR_PREPENDED_CONCATENATION_MARK)) return 1;
  // Blocks the C library draws wide although their width class says otherwise.
  if ((cp >= 0x3248 && cp <= 0x324F) || (cp >= 0x4DC0 && cp <= 0x4DFF)) return 2;
  if (category == U_NON_SPACING_MARK || category == U_ENCLOSING_MARK || category == U_FORMAT_CHAR) return 0;
  if (category == U_CONTROL_CHAR || category == U_LINE_SEPARATOR || category == U_PARAGRAPH_SEPARATOR ||
      category == U_SURROGATE)
    return -1;
  // Hangul medial vowels and final consonants combine with what precedes.
  if ((cp >= 0x1160 && cp <= 0x11FF) || (cp >= 0xD7B0 && cp <= 0xD7FF)) return 0;
  if (cp == 0x200B) return 0;
  const int ea = u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH);
  if (ea == U_EA_WIDE || ea == U_EA_FULLWIDTH) return 2;
  return 1;
}

struct BmpTable {
  std::array<std::int8_t, 0x10000> width{};
  BmpTable() {
    for (char32_t cp = 0; cp < 0x10000; ++cp) width[cp] = static_cast<std::int8_t>(compute_width(cp));
  }
};

}  // namespace

int char_width(char32_t cp) {
  if (cp >= 0x20 && cp < 0x7F) return 1;
  if (cp < 0x10000) {
    static const BmpTable table;
    return table.width[cp];
  }
  return compute_width(cp);
}

}  // namespace k7_vt
