// Percent-encoding of texts placed in engine request paths, query strings and
// headers, and in the path pieces of file URIs.
#pragma once

#include <string>
#include <string_view>

namespace k7_engine {

// Copies every byte that is an ASCII letter, an ASCII digit, '-', '.', '_' or
// '~' unchanged and writes every other byte (a slash, a blank, every byte of a
// non-ASCII character) as '%' and two upper-case hexadecimal digits:
// "C:\Work\my app" -> "C%3A%5CWork%5Cmy%20app". Works on bytes, so invalid
// UTF-8 is encoded byte by byte too. Never fails; pure; any thread.
std::string percent_encode(std::string_view text);

}  // namespace k7_engine
