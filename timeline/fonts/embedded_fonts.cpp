// The font files of assets/fonts, assembled into the program with .incbin:
// read-only data, registered by reference, never copied at run time.
#include "timeline/fonts/fonts.hpp"

#include "platform/embed.hpp"

// Adjacent string literals join, so K7_FONTS_DIR and `file` must both be literals: "Inter-400.ttf"
// gives the path K7_FONTS_DIR "/Inter-400.ttf".
#define K7_EMBED(sym, file) K7_EMBED_FILE(sym, K7_FONTS_DIR "/" file)

// Each symbol defined here is used again in embedded_files(), so a new file needs a line in both
// places under the same symbol.
K7_EMBED(k7_font_inter_400, "Inter-400.ttf")
K7_EMBED(k7_font_inter_440, "Inter-440.ttf")
K7_EMBED(k7_font_inter_500, "Inter-500.ttf")
K7_EMBED(k7_font_inter_530, "Inter-530.ttf")
K7_EMBED(k7_font_inter_600, "Inter-600.ttf")
K7_EMBED(k7_font_inter_670, "Inter-670.ttf")
K7_EMBED(k7_font_inter_700, "Inter-700.ttf")
K7_EMBED(k7_font_inter_italic_440, "Inter-Italic-440.ttf")
K7_EMBED(k7_font_inter_italic_670, "Inter-Italic-670.ttf")
K7_EMBED(k7_font_plex_text, "IBMPlexMono-Text.ttf")
K7_EMBED(k7_font_plex_bold, "IBMPlexMono-Bold.ttf")
K7_EMBED(k7_font_plex_text_italic, "IBMPlexMono-TextItalic.ttf")
K7_EMBED(k7_font_dejavu_sans, "DejaVuSans.ttf")
K7_EMBED(k7_font_dejavu_sans_mono, "DejaVuSansMono.ttf")

namespace fonts {

namespace {
#define K7_SPAN(sym) K7_EMBEDDED_SPAN(sym)
}  // namespace

// The table is a function-local static, so the span and pointers to its entries stay valid after
// the call; file_of() hands out such pointers.
std::span<const EmbeddedFile> embedded_files() {
  // Rows that share a font name become instances of one font, in the order of this table.
  // program_definitions() picks the names that begin with "production-" and default_definitions()
  // the two dejavu names; a row under another name would reach neither.
  static const EmbeddedFile files[] = {
      {"Inter-400.ttf", "production-ui", 400, false, K7_SPAN(k7_font_inter_400)},
      {"Inter-440.ttf", "production-ui", 440, false, K7_SPAN(k7_font_inter_440)},
      {"Inter-500.ttf", "production-ui", 500, false, K7_SPAN(k7_font_inter_500)},
      {"Inter-530.ttf", "production-ui", 530, false, K7_SPAN(k7_font_inter_530)},
      {"Inter-600.ttf", "production-ui", 600, false, K7_SPAN(k7_font_inter_600)},
      {"Inter-670.ttf", "production-ui", 670, false, K7_SPAN(k7_font_inter_670)},
      {"Inter-700.ttf", "production-ui", 700, false, K7_SPAN(k7_font_inter_700)},
      {"Inter-Italic-440.ttf", "production-ui", 440, true, K7_SPAN(k7_font_inter_italic_440)},
      {"Inter-Italic-670.ttf", "production-ui", 670, true, K7_SPAN(k7_font_inter_italic_670)},
      {"IBMPlexMono-Text.ttf", "production-code", 450, false, K7_SPAN(k7_font_plex_text)},
      {"IBMPlexMono-Bold.ttf", "production-code-bold", 700, false, K7_SPAN(k7_font_plex_bold)},
      {"IBMPlexMono-TextItalic.ttf", "production-code-italic", 450, true, K7_SPAN(k7_font_plex_text_italic)},
      {"DejaVuSans.ttf", "dejavu-sans", 400, false, K7_SPAN(k7_font_dejavu_sans)},
      {"DejaVuSansMono.ttf", "dejavu-sans-mono", 400, false, K7_SPAN(k7_font_dejavu_sans_mono)},
  };
  // The span takes its length from the array, so a new row needs no count.
  return files;
}

}  // namespace fonts
