/*
 * Writes exactly the view's length, so the text needs no terminating null, then flushes before
 * aborting.
 */
#include "timeline/document/programming_error.hpp"

#include <cstdio>
#include <cstdlib>

namespace document {

void programming_error(std::string_view text) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace document
