/*
 * Runs one command on a client state file or experimental flags file and reports through the
 * streams it is given, so it can be driven without a real console. The arguments are sorted into
 * options and positionals and checked first; a command's function starts only once its own
 * arguments are valid. Those functions return 0 or 1 and print their errors to the output stream,
 * while usage errors go to the error stream with 2. Reading, decoding and saving are left to the
 * state, JSON and flag libraries.
 */
#include "client/k7_client_state_cli/client_state_cli.hpp"

#include <istream>
#include <optional>
#include <ostream>
#include <string_view>
#include <utility>
#include <vector>

#include "client/k7_experimental/experimental.hpp"
#include "client/k7_json/json.hpp"
#include "client/k7_state/client_state.hpp"
#include "client/k7_state/store.hpp"

namespace k7_client_state_cli {

namespace {

constexpr std::string_view kUsage =
    "usage: k7-client-state read FILE\n"
    "       k7-client-state write FILE                          (a client-state document on standard input)\n"
    "       k7-client-state store FILE DIRECTORY [--replace]    (a workspace object on standard input)\n"
    "       k7-client-state experimental FILE [KEY=true|false]...\n"
    "\n"
    "  read          print the state file as the program writes it, or its error text (exit 1)\n"
    "  write         save the document on standard input to FILE\n"
    "  store         open FILE for DIRECTORY, print its workspace, store the workspace on\n"
    "                standard input and print \"saved\" or the error; after a failed read\n"
    "                only with --replace, which keeps the unreadable file aside\n"
    "  experimental  print the experimental flags of FILE; set and save the given ones\n"
    "  -h, --help    print this text\n";

int usage_error(std::ostream& err, std::string_view message) {
  err << "k7-client-state: " << message << "\n" << kUsage;
  return 2;
}

// Standard input, up to one byte past the client state cap (which the JSON
// reader then refuses as too long).
std::string read_input(std::istream& in) {
  std::string text;
  char buffer[1 << 16];
  // The cap itself still passes the test, so input of exactly that size gets one more read and
  // anything longer ends up above the cap.
  while (in && text.size() <= k7_state::kClientStateMaxBytes) {
    in.read(buffer, sizeof buffer);
    // The last read usually comes up short and sets the fail state; gcount still gives the bytes
    // it delivered, so the tail is kept.
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
  }
  return text;
}

int run_read(const std::string& file, std::ostream& out) {
  const auto read = k7_state::read_client_state_file(file);
  if (!read) {
    out << read.error() << '\n';
    return 1;
  }
  // Turning the snapshot back into text can fail too, so nothing is printed before it has
  // succeeded.
  const auto text = k7_state::client_state_text(*read);
  if (!text) {
    out << text.error() << '\n';
    return 1;
  }
  out << *text;
  return 0;
}

int run_write(const std::string& file, std::istream& in, std::ostream& out) {
  // The input is decoded before the file is touched, so a refused document leaves the saved state
  // as it was.
  const auto snapshot = k7_state::decode_client_state_text(read_input(in));
  if (!snapshot) {
    out << snapshot.error() << '\n';
    return 1;
  }
  if (auto saved = k7_state::save_client_state_file(file, *snapshot); !saved) {
    out << saved.error() << '\n';
    return 1;
  }
  return 0;
}

int run_store(const std::string& file, const std::string& directory, bool replace, std::istream& in,
              std::ostream& out) {
  // The store is returned even when reading failed; workspace then holds the error, which decides
  // further down whether saving needs --replace.
  auto [store, workspace] = k7_state::ClientStateStore::open(file, directory, nullptr);
  if (workspace) {
    out << k7_state::project_workspace_text(*workspace).value_or("") << '\n';
  } else {
    out << workspace.error() << '\n';
  }
  // Reading standard input may block until it is closed, so a caller must be able to see the
  // workspace before sending its own.
  out.flush();

  const auto document = k7_json::parse_json(read_input(in));
  if (!document) {
    out << k7_state::kClientStateNotJsonText << '\n';
    return 1;
  }
  // Decoding comes before the --replace check, so a bad document is reported even when saving
  // would be refused anyway. That refusal itself prints nothing more, as the read error is already
  // out.
  auto given = k7_state::decode_project_workspace(*document);
  if (!given) {
    out << given.error() << '\n';
    return 1;
  }
  // After a failed read, saving is what "Replace with current drafts" does.
  if (!workspace && !replace) return 1;

  store.store_workspace(std::move(*given));
  // Waits for the outcome of the save just requested. An empty result means the writer ended
  // without answering; a present one holds success or the save's error.
  const auto result = store.save_results().recv();
  if (result && *result) {
    out << "saved\n";
    return 0;
  }
  out << (result ? result->error() : std::string("Could not save client state: the writer has ended.")) << '\n';
  return 1;
}

int run_experimental(const std::string& file, const std::vector<std::pair<std::string, bool>>& changes,
                     std::ostream& out) {
  auto flags = k7_experimental::load_experimental_flags(file);
  // Prints the flags as loaded, before the changes. Without changes the function stops after this
  // and does not write the file.
  out << k7_experimental::experimental_flags_text(flags);
  if (changes.empty()) return 0;
  // The lookup yields a reference into flags, and the keys were checked by the caller. Changes
  // apply in order, so with A=true A=false the last one wins.
  for (const auto& [key, value] : changes) k7_experimental::experimental_flag_key(flags, key) = value;
  // The sense is reversed here: a value means failure, an empty optional success.
  if (auto error = k7_experimental::save_experimental_flags(flags, file)) {
    out << *error << '\n';
    return 1;
  }
  return 0;
}

// Guards the flag lookup in run_experimental, so that a mistyped key becomes a usage error.
bool known_feature(std::string_view key) {
  for (const auto& feature : k7_experimental::EXPERIMENTAL_FEATURES) {
    if (feature.key == key) return true;
  }
  return false;
}

}  // namespace

int run_client_state_cli(std::span<const std::string> args, std::istream& in, std::ostream& out,
                         std::ostream& err) {
  std::vector<std::string> positional;
  bool replace = false;
  // Help is looked for in a pass of its own, so it wins over errors elsewhere: an unknown option
  // followed by -h prints the usage and returns 0.
  for (const auto& arg : args) {
    if (arg == "-h" || arg == "--help") {
      out << kUsage;
      return 0;
    }
  }
  for (const auto& arg : args) {
    if (arg == "--replace") {
      // Collected apart from the positionals, so --replace may stand anywhere, even before the
      // command.
      replace = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return usage_error(err, "unknown option " + arg);
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.empty()) return usage_error(err, "missing command");
  const std::string& command = positional[0];
  const std::size_t n = positional.size();
  if (replace && command != "store") return usage_error(err, "--replace belongs to store");

  if (command == "read" || command == "write") {
    if (n != 2) return usage_error(err, command + " takes one FILE");
    return command == "read" ? run_read(positional[1], out) : run_write(positional[1], in, out);
  }
  if (command == "store") {
    if (n != 3) return usage_error(err, "store takes FILE and DIRECTORY");
    return run_store(positional[1], positional[2], replace, in, out);
  }
  if (command == "experimental") {
    if (n < 2) return usage_error(err, "experimental takes FILE");
    std::vector<std::pair<std::string, bool>> changes;
    for (std::size_t i = 2; i < n; ++i) {
      const std::string& change = positional[i];
      const auto eq = change.find('=');
      // Splits at the first equals sign, so KEY=true=x has the value "true=x" and is refused.
      // Without a sign the whole argument becomes the key.
      const std::string key = change.substr(0, eq);
      const std::string value = eq == std::string::npos ? "" : change.substr(eq + 1);
      if (eq == std::string::npos || !known_feature(key) || (value != "true" && value != "false")) {
        // Returning inside the loop means one bad change stops the command before any flag is
        // printed or saved.
        return usage_error(err, "expected KEY=true or KEY=false with a known KEY, got " + change);
      }
      changes.emplace_back(key, value == "true");
    }
    return run_experimental(positional[1], changes, out);
  }
  return usage_error(err, "unknown command " + command);
}

}  // namespace k7_client_state_cli
