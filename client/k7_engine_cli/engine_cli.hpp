// k7-engine-cli: drives the engine threads from the command line and prints
// every update as one JSON line.
//
//   k7-engine-cli --endpoint URL [--password-file F] [--directory D]
//                 [--seconds S] [--until VARIANT] COMMAND [ARG...] [+ COMMAND [ARG...]]...
//
//   k7-engine-cli -h | --help      # the whole usage on stdout, exit 0
//
// Commands are the command variants in kebab-case, fields as arguments
// (session id first): load-catalog, load-project, open-session ID, shutdown. The
// run ends after S seconds (default 10), after the first update named by
// --until, or when the update channel closes: exit 0, or 1 when an `Error`
// update was printed (the engine refused the endpoint, password or directory,
// or a command failed outside any request kind). Exit 2 with a message and
// the usage on stderr for a usage error, and with "k7-engine-cli: cannot read
// F" for a password file that cannot be read (a directory included) or a
// message saying its text is not valid UTF-8.
#pragma once

#include <functional>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>

#include "client/k7_engine/engine_types.hpp"

namespace k7_engine_cli {

// Runs the tool with `args` (without the program name). Blocks until done.
int run_engine_cli(std::span<const std::string> args, std::ostream& out, std::ostream& err);
// The same, and it also ends after the first printed line (without newline)
// for which `stop` gives true, as --until does for a variant name. For
// callers in the same process that wait for a state, e.g. tests.
int run_engine_cli(std::span<const std::string> args, std::ostream& out, std::ostream& err,
                   const std::function<bool(std::string_view line)>& stop);

// The JSON line (without newline) printed for `update`: {"update":"<Variant>",
// fields...}; every text in it has the password redacted.
std::string update_json_line(const k7_engine::EngineUpdate& update, std::string_view password);

}  // namespace k7_engine_cli
