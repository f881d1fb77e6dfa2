/*
 * Runs one named decoder over one JSON text and returns the exit code instead of ending the
 * process. Arguments are checked first, then the kind is looked up, and only then is the input
 * read, so a usage error consumes no input. The text is parsed once, and the parsed value goes to
 * the kind's function together with the options.
 */
#include "client/bin/decode_cli.hpp"

#include <ostream>

#include "client/bin/decode_kinds.hpp"
#include "platform/files.hpp"

namespace k7_decode {

std::vector<DecodeKind> all_kinds() {
  std::vector<DecodeKind> kinds;
  // A new group becomes reachable only when it is added here.
  for (auto group : {record_kinds, list_kinds, question_kinds, state_kinds}) {
    for (auto& k : group()) kinds.push_back(std::move(k));
  }
  return kinds;
}

namespace {

constexpr const char* kUsage =
    "usage: k7-engine-decode KIND FILE [--id ID]   decode the JSON text in FILE (- for\n"
    "                                              standard input) as KIND; --id gives\n"
    "                                              the id some kinds compare with\n"
    "       k7-engine-decode --list                every KIND, one a line\n"
    "       k7-engine-decode -h | --help           this text\n"
    "Exit codes: 0 decoded (the record as JSON on stdout); 1 not JSON or refused by\n"
    "the decoder (the error text on stdout); 2 usage error, unknown KIND or a file\n"
    "that cannot be read.\n";

}  // namespace

int run_decode_cli(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                   std::ostream& err) {
  // Help is looked for before anything else, so it wins over bad arguments and even over an id:
  // "--id -h" prints the usage.
  for (const auto& a : args) {
    if (a == "-h" || a == "--help") {
      out << kUsage;
      return 0;
    }
  }
  const auto kinds = all_kinds();
  if (args.size() == 1 && args[0] == "--list") {
    for (const auto& k : kinds) out << k.name << '\n';
    return 0;
  }

  DecodeArgs options;
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--id") {
      if (i + 1 >= args.size()) {
        err << "k7-engine-decode: --id needs a value\n" << kUsage;
        return 2;
      }
      // The value is taken unseen, so it may start with a dash; when --id is repeated, the last
      // one counts.
      options.id = args[++i];
    } else if (args[i] == "--list") {  // only alone
      err << kUsage;
      return 2;
    } else if (args[i].size() > 1 && args[i].starts_with("-")) {
      err << "k7-engine-decode: unknown option " << args[i] << '\n' << kUsage;
      return 2;
    } else {
      // A lone "-" lands here too, because the option test wants more than one character.
      positional.push_back(args[i]);
    }
  }
  if (positional.size() != 2) {
    err << kUsage;
    return 2;
  }
  const std::string& name = positional[0];
  const DecodeKind* kind = nullptr;
  for (const auto& k : kinds) {
    // The pointer refers into kinds, which must stay unchanged until the decoder has run. If two
    // kinds shared a name, the later one would win.
    if (k.name == name) kind = &k;
  }
  if (kind == nullptr) {
    err << "k7-engine-decode: unknown KIND " << name << " (see --list)\n";
    return 2;
  }

  const std::string& path = positional[1];
  const auto text = path == "-" ? platform::read_stream(in) : platform::read_file(path);
  if (!text) {
    err << "k7-engine-decode: cannot read " << (path == "-" ? "standard input" : path) << '\n';
    return 2;
  }

  auto value = k7_json::parse_json(*text);
  if (!value) {
    out << value.error() << '\n';
    return 1;
  }
  auto decoded = kind->run(*value, options);
  if (!decoded) {
    out << decoded.error() << '\n';
    return 1;
  }
  out << k7_json::to_json_text(*decoded) << '\n';
  return 0;
}

}  // namespace k7_decode
