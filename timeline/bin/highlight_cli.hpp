// k7-highlight: the lexer host from the command line.
//
//   k7-highlight LANG FILE     # FILE may be -
//   k7-highlight --list        # "ID NAME" for each contract name, in order
//   k7-highlight -h | --help   # the usage on stdout, exit 0
//
// LANG is tried as a contract name, a decimal id 0..80, a file-type map key
// (one leading dot ignored), then normalize_language_tag(LANG) as a contract
// name; none fits: exit 2. A map key whose language the contract lacks gives
// plain text and a note on stderr (exit 0). stdout: "START END KIND" per span
// (byte offsets, half-open). A lexer defect: nothing on stdout, the defect on
// stderr, exit 3. Usage errors (an unknown option prints the usage on stderr)
// and files that cannot be read, directories included ("k7-highlight: cannot
// read PATH"): exit 2.
#pragma once

#include <cstdint>
#include <expected>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace k7_highlight_cli {

// The language id LANG selects, or a message for stderr. `plain_note` is set
// when LANG is a map key for a language the contract lacks (id 0 then).
struct Resolved {
  std::uint8_t id = 0;
  std::string plain_note;
};
std::expected<Resolved, std::string> resolve_language(std::string_view lang);

// Printed name of a style index ("keyword", ... or "style-N").
std::string kind_name(std::uint32_t style);

// Runs the program on `args` (without the program name); `stdin_text` is read
// when FILE is "-". Returns the exit code.
int run(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err);

}  // namespace k7_highlight_cli
