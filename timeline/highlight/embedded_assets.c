/* The two JSON assets of highlighting, compiled into the program. The paths
 * come from the build (K7_CONTRACT_PATH, K7_FILETYPE_MAP_PATH); each text is
 * followed by a 0 byte that its size does not count. */

#define K7_EMBED(sym, path)                        \
  __asm__(".section .rodata\n"                     \
          ".global " #sym "\n"                     \
          ".balign 16\n" #sym ":\n"                \
          ".incbin \"" path "\"\n"                 \
          "1:\n"                                   \
          ".byte 0\n"                              \
          ".global " #sym "_size\n"                \
          ".balign 4\n" #sym "_size:\n"            \
          ".int 1b - " #sym "\n"                   \
          ".previous\n")

K7_EMBED(k7_highlight_contract_json, K7_CONTRACT_PATH);
K7_EMBED(k7_filetype_map_json, K7_FILETYPE_MAP_PATH);
