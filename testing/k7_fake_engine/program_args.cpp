/*
 * Turns the command line into the options the engine starts with, or into an exit code once the
 * matching text is printed. A first pass looks only for help; a second reads option and value
 * pairs from left to right. Password and scenario files are loaded as their options are met, so a
 * file error in an early pair is reported before a usage error in a later one. When an option is
 * repeated, the last value wins.
 */
#include <charconv>
#include <ostream>

#include "platform/files.hpp"
#include "testing/k7_fake_engine/fake_engine.hpp"

namespace k7_fake_engine {

namespace {

constexpr const char* kUsage =
    "usage: k7-fake-engine [--port N] [--password-file F] [--scenario NAME|FILE] [--log FILE]\n"
    "       k7-fake-engine -h | --help\n"
    "Serves a stand-in of the engine's HTTP API on 127.0.0.1, prints\n"
    "\"origin http://127.0.0.1:PORT\" first and serves until SIGTERM or SIGINT.\n"
    "  --port N           the port (default 0: a free one)\n"
    "  --password-file F  the password clients must send: the file's text less one\n"
    "                     trailing LF or CRLF (without it any non-empty one passes)\n"
    "  --scenario S       demo (the default), big-diff, long-session, benchmark or a scenario file (JSON)\n"
    "  --log FILE         every request as one JSON line\n"
    "Exit codes: 0 stopped by a signal; 1 a file that cannot be read or a server\n"
    "that cannot start; 2 usage error.\n";

}  // namespace

std::expected<FakeEngineOptions, int> parse_program_args(std::span<const std::string> args, std::ostream& out,
                                                         std::ostream& err) {
  // Help wins wherever it stands, even in the place of a value ("--log -h") or after an unknown
  // argument, and no file has been read by then.
  for (const auto& a : args) {
    if (a == "-h" || a == "--help") {
      out << kUsage;
      return std::unexpected(0);
    }
  }
  const auto usage_error = [&](const std::string& why) {
    err << "k7-fake-engine: " << why << "\n" << kUsage;
    return std::unexpected(2);
  };
  FakeEngineOptions opt;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a != "--port" && a != "--password-file" && a != "--scenario" && a != "--log")
      return usage_error("unknown argument " + a);
    if (i + 1 >= args.size()) return usage_error(a + " needs a value");
    // The next argument is taken as the value whatever it looks like: "--log --port" logs to a
    // file named "--port".
    const std::string& v = args[++i];
    if (a == "--port") {
      unsigned port = 0;
      const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), port);
      // from_chars takes no sign or leading space for an unsigned number, and the end check
      // refuses trailing text such as "80x".
      if (ec != std::errc() || end != v.data() + v.size() || port > 65535) return usage_error("bad --port " + v);
      opt.port = static_cast<int>(port);
    } else if (a == "--password-file") {
      auto pw = platform::read_file(v);
      if (!pw) {
        err << "k7-fake-engine: cannot read " << v << "\n";
        return std::unexpected(1);
      }
      // One line ending goes and no more: "abc\n\n" leaves "abc\n" as the password.
      if (pw->ends_with("\r\n")) pw->resize(pw->size() - 2);
      else if (pw->ends_with("\n")) pw->pop_back();
      if (pw->empty()) {
        err << "k7-fake-engine: the password file " << v << " holds no password\n";
        return std::unexpected(1);
      }
      opt.password = std::move(*pw);
    } else if (a == "--scenario") {
      auto sc = load_scenario(v);
      if (!sc) {
        err << "k7-fake-engine: " << sc.error() << "\n";
        return std::unexpected(1);
      }
      opt.scenario = std::move(*sc);
    } else {
      opt.log_file = v;
    }
  }
  return opt;
}

}  // namespace k7_fake_engine
