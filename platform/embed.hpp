// Files assembled into the program with .incbin: read-only data, used by
// reference, never copied at run time. `path` is a string literal (a
// compile definition naming the folder, then the file).
//
//   K7_EMBED_FILE(k7_font_inter_400, K7_FONTS_DIR "/Inter-400.ttf")
//   std::span<const std::uint8_t> bytes = K7_EMBEDDED_SPAN(k7_font_inter_400);
//
// The build must list the files as the object's dependencies so that a
// changed file rebuilds it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#define K7_EMBED_FILE(sym, path)                                              \
  asm(".section .rodata\n"                                                    \
      ".balign 16\n"                                                          \
      ".globl " #sym "_begin\n" #sym "_begin:\n"                              \
      ".incbin \"" path "\"\n"                                                \
      ".globl " #sym "_end\n" #sym "_end:\n"                                  \
      ".byte 0\n"                                                             \
      ".previous\n");                                                         \
  extern "C" const std::uint8_t sym##_begin[];                                \
  extern "C" const std::uint8_t sym##_end[];

#define K7_EMBEDDED_SPAN(sym) \
  std::span<const std::uint8_t>(sym##_begin, static_cast<std::size_t>(sym##_end - sym##_begin))
