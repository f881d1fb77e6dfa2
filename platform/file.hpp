// Whole-file reads for the command-line programs and the fake peers.
//
//   auto text = platform::read_file(path);
//   if (!text) { err << "k7-diff: cannot read " << path << "\n"; return 2; }
//
// A directory, a file without read access and an I/O error in the middle all
// end the same way (nothing), so every caller reports them with one text and
// never sees an exception. Any thread.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>

namespace platform {

// The bytes of the file at `path`, or nothing when it cannot be opened or
// read to its end (a directory included).
std::optional<std::string> read_file(const std::string& path);

// The rest of `in` up to its end, or nothing when a read fails on the way
// (for instance standard input redirected from a directory). Leaves `in` at
// its end or bad.
std::optional<std::string> read_stream(std::istream& in);

}  // namespace platform
