// The atlas and catalogue, built into the program.
#include <cstdint>

// The labels mark where each file begins and ends, so end minus begin is its length; the zero byte
// follows the end label and is not counted.
asm(".section .rodata\n"
    ".balign 16\n"
    ".globl k7_file_icon_atlas_begin\nk7_file_icon_atlas_begin:\n"
    ".incbin \"" K7_ASSETS_DIR "/file-icons/atlas.png\"\n"
    ".globl k7_file_icon_atlas_end\nk7_file_icon_atlas_end:\n"
    ".byte 0\n"
    ".balign 16\n"
    ".globl k7_file_icon_catalog_begin\nk7_file_icon_catalog_begin:\n"
    ".incbin \"" K7_ASSETS_DIR "/file-icons/catalog.json\"\n"
    ".globl k7_file_icon_catalog_end\nk7_file_icon_catalog_end:\n"
    ".byte 0\n"
    ".previous\n");
