// The PDF page helper's work: arguments checked, the page count printed,
// each page rendered upright from its crop box at the requested width on
// white paper and written as "page-NNNN.png", its path printed. Limits on
// address space (2 GiB) and processor time (120 s) come first, so that a
// hostile document ends the helper, not the program that runs it.
#pragma once

#include <cstdio>

namespace k7_pdf_render {

// The whole program: `argv` as main gets it; output on `out`. Returns the
// exit status (2: wrong arguments or an unopenable document).
int run(int argc, char** argv, std::FILE* out);

// The tallest page written, in pixels; taller pages are cut at the bottom.
inline constexpr int kMaxPageHeight = 16384;

}  // namespace k7_pdf_render
