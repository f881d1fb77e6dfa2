#include <gtest/gtest.h>
#include <locale.h>
#include <unicode/uchar.h>
#include <wchar.h>

#include "desktop/k7_vt/vt.hpp"

namespace {

// Characters new in a Unicode version younger than the C library's tables:
// the C library calls them unprintable, we give them their width.
bool newer_than_libc(char32_t cp) {
  UVersionInfo age;
  u_charAge(static_cast<UChar32>(cp), age);
  return age[0] >= 15;
}

TEST(VtWidth, MatchesTheCLibraryInCUtf8) {
  locale_t utf8 = newlocale(LC_ALL_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  ASSERT_NE(utf8, static_cast<locale_t>(nullptr));
  const locale_t previous = uselocale(utf8);
  int mismatches = 0;
  for (char32_t cp = 0; cp <= 0x10FFFF && mismatches < 20; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    const int theirs = wcwidth(static_cast<wchar_t>(cp));
    if (theirs == -1 && newer_than_libc(cp)) continue;
    const int ours = k7_vt::char_width(cp);
    if (ours != theirs) {
      ++mismatches;
      ADD_FAILURE() << std::hex << "U+" << static_cast<unsigned>(cp) << ": wcwidth " << theirs << ", ours " << ours;
    }
  }
  uselocale(previous);
  freelocale(utf8);
}

}  // namespace
