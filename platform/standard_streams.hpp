// The standard streams of a process that was started with some of them
// closed (`program >&-`, `program <&-`).
//
//   const auto closed = platform::open_closed_standard_streams();   // first thing in main
//   if (closed.out) ...   // nothing reads what goes to standard output
//
// A closed descriptor 0, 1 or 2 would be taken by the next file or socket the
// program opens, and what it then writes to "standard output" would go into
// that socket. Each closed one is opened on the null device instead, so the
// numbers stay taken; the caller learns which were closed.
// Platform: Linux fcntl(F_GETFD) / open("/dev/null"); Windows (later)
// GetStdHandle returning no handle / NUL.
//
// Call it once, at start, before any thread starts.
#pragma once

namespace platform {

struct ClosedStandardStreams {
  bool in = false;
  bool out = false;
  bool err = false;
};

ClosedStandardStreams open_closed_standard_streams();

}  // namespace platform
