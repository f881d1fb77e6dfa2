// Stops the program on a broken internal rule (never on input): prints the
// text on stderr and aborts, in release builds too.
#pragma once

#include <string_view>

namespace document {

[[noreturn]] void programming_error(std::string_view text);

}  // namespace document
