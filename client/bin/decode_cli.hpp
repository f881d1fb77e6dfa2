// k7-engine-decode: runs one decoder of the engine data model over one JSON
// text and prints the decoded record as JSON.
//
//   k7-engine-decode KIND FILE [--id ID]   # FILE may be - for standard input
//   k7-engine-decode --list                # every KIND, one a line
//   k7-engine-decode -h | --help           # the usage on stdout, exit 0
//
// Exit codes: 0 decoded (stdout: one JSON document and a newline); 1 the text
// is not JSON or the decoder refused it (stdout: exactly the error text and a
// newline); 2 usage error (an unknown option prints the usage), unknown KIND
// or a file that cannot be read, a directory included ("k7-engine-decode:
// cannot read PATH"), all on stderr.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace k7_decode {

int run_decode_cli(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                   std::ostream& err);

}  // namespace k7_decode
