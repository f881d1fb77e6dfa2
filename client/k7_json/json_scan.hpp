// Byte scanning shared by the reader and the writer: find the next byte of a
// text that needs attention, 16 bytes at a time with SSE2 (the x86-64
// baseline) and 8 at a time with plain 64-bit arithmetic elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define K7_JSON_SSE2 1
#endif

namespace k7_json::detail {

// Length of the valid UTF-8 sequence (shortest form, no surrogates,
// <= U+10FFFF) that starts at s[i], a byte >= 0x80; 0 when there is none.
inline std::size_t utf8_sequence(const unsigned char* s, std::size_t n, std::size_t i) {
  const unsigned char b0 = s[i];
  auto cont = [&](std::size_t k) { return i + k < n && (s[i + k] & 0xC0) == 0x80; };
  if (b0 >= 0xC2 && b0 <= 0xDF) return cont(1) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    const unsigned char b1 = s[i + 1];
    if (b0 == 0xE0 && b1 < 0xA0) return 0;
    if (b0 == 0xED && b1 >= 0xA0) return 0;
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    const unsigned char b1 = s[i + 1];
    if (b0 == 0xF0 && b1 < 0x90) return 0;
    if (b0 == 0xF4 && b1 >= 0x90) return 0;
    return 4;
  }
  return 0;
}

inline unsigned count_trailing_zeros(unsigned v) { return static_cast<unsigned>(__builtin_ctz(v)); }

// Index of the first byte at or after `i` that is '"', '\\', a control
// character (< 0x20) or, when `stop_non_ascii`, a byte >= 0x80; n if none.
template <bool stop_non_ascii>
inline std::size_t find_special(const unsigned char* s, std::size_t i, std::size_t n) {
#ifdef K7_JSON_SSE2
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i bslash = _mm_set1_epi8('\\');
  const __m128i k1f = _mm_set1_epi8(0x1F);
  const __m128i k20 = _mm_set1_epi8(0x20);
  while (i + 16 <= n) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    __m128i m = _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, bslash));
    if constexpr (stop_non_ascii) {
      m = _mm_or_si128(m, _mm_cmplt_epi8(v, k20));  // signed: >= 0x80 counts too
    } else {
      m = _mm_or_si128(m, _mm_cmpeq_epi8(_mm_min_epu8(v, k1f), v));  // v <= 0x1F
    }
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(m));
    if (mask) return i + count_trailing_zeros(mask);
    i += 16;
  }
#endif
  while (i < n) {
    const unsigned char c = s[i];
    if (c == '"' || c == '\\' || c < 0x20 || (stop_non_ascii && c >= 0x80)) return i;
    ++i;
  }
  return n;
}

#ifdef K7_JSON_SSE2
// UTF-8 check of the first `limit` bytes (1..16) of the 16 bytes `v`, which
// start at a character boundary, by bit masks (no per-character branches).
// Returns how many bytes are accepted: `limit` when they are all valid, or,
// when limit == 16 and the chunk ends inside a character that may go on in
// the next bytes, the position of that character's first byte (> 0). Returns
// -1 when the bytes are not valid UTF-8 (the caller finds the exact place
// with utf8_sequence).
__attribute__((always_inline)) inline int check_utf8_chunk(__m128i v, unsigned limit) {
  const unsigned in = limit >= 16 ? 0xFFFFu : (1u << limit) - 1;
  auto mask = [](__m128i m) { return static_cast<unsigned>(_mm_movemask_epi8(m)); };
  auto between = [&](int lo, int hi) {  // lo <= signed byte <= hi
    return mask(_mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(char(lo - 1))),
                              _mm_cmplt_epi8(v, _mm_set1_epi8(char(hi + 1)))));
  };
  const unsigned high = mask(v) & in;
  const unsigned cont = mask(_mm_cmplt_epi8(v, _mm_set1_epi8(char(-64)))) & in;  // 80..BF
  const unsigned lead2 = between(-62, -33) & in;                                   // C2..DF
  const unsigned lead3 = between(-32, -17) & in;                                   // E0..EF
  const unsigned lead4 = between(-16, -12) & in;                                   // F0..F4
  if (high & ~(cont | lead2 | lead3 | lead4)) return -1;  // C0, C1, F5..FF
  const unsigned expect = (lead2 << 1) | (lead3 << 1) | (lead3 << 2) | (lead4 << 1) | (lead4 << 2) | (lead4 << 3);
  if ((expect & in) != cont) return -1;
  // Second bytes with a narrower range: E0 A0..BF, ED 80..9F, F0 90..BF, F4 80..8F.
  const unsigned ge_a0 = mask(_mm_cmpgt_epi8(v, _mm_set1_epi8(char(-97)))) & cont;
  const unsigned ge_90 = mask(_mm_cmpgt_epi8(v, _mm_set1_epi8(char(-113)))) & cont;
  const unsigned e0 = mask(_mm_cmpeq_epi8(v, _mm_set1_epi8(char(0xE0)))) & in;
  const unsigned ed = mask(_mm_cmpeq_epi8(v, _mm_set1_epi8(char(0xED)))) & in;
  const unsigned f0 = mask(_mm_cmpeq_epi8(v, _mm_set1_epi8(char(0xF0)))) & in;
  const unsigned f4 = mask(_mm_cmpeq_epi8(v, _mm_set1_epi8(char(0xF4)))) & in;
  const unsigned bad = (((e0 << 1) & ~ge_a0) | ((ed << 1) & ge_a0) | ((f0 << 1) & ~ge_90) | ((f4 << 1) & ge_90)) & in;
  if (bad) return -1;
  if (expect & ~in) {
    if (limit < 16) return -1;  // a character cut short by the byte at `limit`
    const unsigned leads = lead2 | lead3 | lead4;
    return 31 - __builtin_clz(leads);  // restart at the unfinished character
  }
  return static_cast<int>(limit);
}
#endif

}  // namespace k7_json::detail
