// k7-client-state: reads and writes the client state file and the
// experimental flags the way the desktop program does, from the command line.
//
//   k7-client-state read FILE
//   k7-client-state write FILE                          # a client-state document on standard input
//   k7-client-state store FILE DIRECTORY [--replace]    # a workspace object on standard input
//   k7-client-state experimental FILE [KEY=true|false]...
//
// read:  exit 0 with the snapshot in the writer's exact bytes on stdout (a
//        missing file prints the empty snapshot); exit 1 with the error text
//        and a line feed on stdout.
// write: reads standard input by the reader's rules and saves it; exit 1
//        with the reader's or the save's text; exit 0 printing nothing.
// store: opens the store as start-up does and prints the directory's
//        workspace on one line (or the read error); reads one workspace object
//        from standard input and stores it as the window's close does (after
//        a failed read only with --replace, which keeps the unreadable file
//        aside first; without it exit 1); prints "saved" or the save's error
//        text; exit 0 when saved.
// experimental: prints the flags as read, in the file's exact form; each
//        KEY=VALUE then sets a flag and the flags are saved (exit 1 with the
//        error text when that fails).
// -h/--help print this usage on stdout (exit 0); a usage error prints it on
// stderr (exit 2).
#pragma once

#include <iosfwd>
#include <span>
#include <string>

namespace k7_client_state_cli {

// Runs the tool with `args` (without the program name).
int run_client_state_cli(std::span<const std::string> args, std::istream& in, std::ostream& out, std::ostream& err);

}  // namespace k7_client_state_cli
