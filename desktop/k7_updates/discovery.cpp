/*
 * Turns environment variables and marker files into an Updater and into the command for its child
 * process. create settles the data folder and the running version, discover starts from create and
 * adds the waiting version and auto_check, and launcher_command searches for Bun and the script
 * without starting anything. The probe runs all three and prints the result as JSON. Lookups go
 * through env_of, so a supplied function replaces the process environment throughout.
 */
#include "desktop/k7_updates/discovery.hpp"

#include <cstdlib>
#include <ostream>

#include "client/k7_json/json.hpp"
#include "client/k7_json/unicode.hpp"
#include "platform/files.hpp"

namespace k7_updates {

namespace {

constexpr std::size_t kMaxStateBytes = std::size_t{1} << 20;
// The programs folder of a per-user install (Windows:
// AppData\Local\Programs\Quillmarsh).
constexpr std::string_view kProgramsFolder = ".local/lib/quillmarsh";

// An empty GetEnv falls back to std::getenv. A variable set to "" gives a non-null pointer and so
// counts as set. Callers hold some results across further lookups, so a supplied function must
// return pointers that outlive later calls.
const char* env_of(const GetEnv& getenv, const char* name) { return getenv ? getenv(name) : std::getenv(name); }

// Adds a slash only where one is needed: "/a" and "/a/" with "b" both give "/a/b". An empty base
// gives just "b", a relative path, which is why callers test some bases with absolute() first.
std::string join(std::string_view base, std::string_view name) {
  std::string out(base);
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

bool absolute(const std::string& path) { return !path.empty() && path.front() == '/'; }

// A version names one folder under versions/.
bool plain_folder_name(std::string_view v) {
  // The length of 3 is given explicitly so that the NUL is part of the set; built from the literal
  // alone, the view would end before it. An empty name passes here, but read_state_version never
  // returns one.
  return v != "." && v != ".." && v.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// The order of the list is the priority, and the first hit ends the search. A missing file or a
// folder is passed over, so callers may add candidates without testing them.
std::optional<std::string> first_regular_file(const std::vector<std::string>& candidates) {
  for (const std::string& c : candidates) {
    if (platform::is_regular_file(c)) return c;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> home_directory(const GetEnv& getenv) {
  for (const char* name : {"QUILLMARSH_LEAFSMITH_HOME", "HOME", "USERPROFILE"}) {
    // A variable set to "" ends the search with an empty home. Callers then drop the home-based
    // candidates through absolute(), whereas none at all makes create use ".".
    if (const char* v = env_of(getenv, name)) return std::string(v);
  }
  return std::nullopt;
}

std::optional<std::string> read_state_version(const std::string& folder) {
  auto text = platform::read_file(join(folder, "state.json"), kMaxStateBytes);
  // The encoding is checked before parsing, so the version taken from the document comes from
  // valid UTF-8 text.
  if (!text || !k7_json::is_valid_utf8(*text)) return std::nullopt;
  auto parsed = k7_json::parse_json(*text);
  if (!parsed) return std::nullopt;
  auto version = parsed->find("version");
  if (!version) return std::nullopt;
  auto s = version->as_string();
  if (!s || s->empty()) return std::nullopt;
  return std::string(*s);
}

Updater Updater::create(const GetEnv& getenv) {
  Updater u;
  if (const char* dir = env_of(getenv, "QUILLMARSH_DATA_DIR")) u.data_dir = dir;
  else u.data_dir = platform::data_folder(env_of(getenv, "XDG_DATA_HOME"), home_directory(getenv).value_or("."));
  const char* running = env_of(getenv, "QUILLMARSH_RUNNING_VERSION");
  // A blank or malformed variable counts as unset and the version comes from state.json. That read
  // needs data_dir, so the folder must be settled first.
  if (running && k7_json::is_valid_utf8(running) && !k7_json::is_blank(running)) u.running_version = running;
  else u.running_version = read_state_version(u.data_dir);
  return u;
}

// Starts again from create, so of the current object only the clock, launch_worker and getenv
// members carry over; its phase and other state do not. The parameter hides the member of the same
// name, hence the this->.
Updater Updater::discover(const GetEnv& getenv) const {
  Updater u = create(getenv);
  u.clock = clock;
  u.launch_worker = launch_worker;
  u.getenv = this->getenv;
  // The test is for a different version, not a newer one. With 1.4.0 in state.json, 1.3.0 running
  // and versions/1.4.0/.qm-installed present, the phase becomes Ready with 1.4.0. When the running
  // version itself came from state.json the two are equal and the phase stays as create left it.
  // The name is checked before it goes into a path, so it cannot lead out of versions/.
  if (auto v = read_state_version(u.data_dir);
      v && (!u.running_version || *v != *u.running_version) && plain_folder_name(*v) &&
      platform::is_regular_file(join(join(join(u.data_dir, "versions"), *v), ".qm-installed")))
    u.phase = UpdatePhase::ready(std::move(*v));
  const char* launcher_home = env_of(getenv, "QUILLMARSH_LAUNCHER_HOME");
  // The marker files are tried in turn and one is enough. A launcher home without launcher.json
  // does not end the search: the file under the home folder is still tried.
  if (platform::is_regular_file(join(u.data_dir, "launcher.json"))) u.auto_check = true;
  else if (launcher_home && platform::is_regular_file(join(launcher_home, "launcher.json"))) u.auto_check = true;
  else if (auto home = home_directory(getenv))
    u.auto_check = platform::is_regular_file(join(*home, ".config/quillmarsh/distribution.json"));
  return u;
}

std::expected<platform::ProcessSpec, std::string> launcher_command(const std::string& data_dir,
                                                                   const std::optional<std::string>& running_version,
                                                                   std::string_view flag, const GetEnv& getenv) {
  const std::optional<std::string> home = home_directory(getenv);
  const char* launcher_home = env_of(getenv, "QUILLMARSH_LAUNCHER_HOME");
  const std::string_view bun_name = platform::kBunExecutable;

  // Bun candidates in order of priority: the explicit variable, the launcher's folder, the two
  // home folders, then PATH in its own order. A variable naming a missing file does not fail; the
  // search moves on.
  std::vector<std::string> buns;
  if (const char* bun = env_of(getenv, "QUILLMARSH_BUN")) buns.emplace_back(bun);
  if (launcher_home) buns.push_back(join(launcher_home, bun_name));
  if (home && absolute(*home)) {
    buns.push_back(join(join(*home, ".bun/bin"), bun_name));
    buns.push_back(join(join(*home, kProgramsFolder), bun_name));
  }
  if (const char* path = env_of(getenv, "PATH")) {
    for (const std::string& entry : platform::split_path_list_linux(path)) {
      if (absolute(entry)) buns.push_back(join(entry, bun_name));
    }
  }
  auto bun = first_regular_file(buns);
  if (!bun) return std::unexpected(std::string("Bun runtime not found for update check."));

  std::vector<std::string> scripts;
  // The data folder's script comes ahead of the one named by the variable, unlike the Bun list,
  // where the variable is first.
  if (absolute(data_dir)) scripts.push_back(join(data_dir, "launcher.ts"));
  if (const char* script = env_of(getenv, "QUILLMARSH_LAUNCHER_SCRIPT")) scripts.emplace_back(script);
  if (launcher_home) scripts.push_back(join(launcher_home, "launcher.ts"));
  if (home && absolute(*home)) scripts.push_back(join(join(*home, kProgramsFolder), "launcher.ts"));
  auto script = first_regular_file(scripts);
  if (!script) return std::unexpected(std::string("Launcher script not found for update check."));

  platform::ProcessSpec launch;
  launch.program = *bun;
  // Bun takes the script as its first argument and passes the flag on to it, as in "bun
  // /data/launcher.ts --check".
  launch.args = {*script, std::string(flag)};
  launch.stdin_stream = platform::StdStream::null();
  launch.stdout_stream = platform::StdStream::pipe();
  launch.stderr_stream = platform::StdStream::pipe();
  // The child gets the data folder and home already resolved here, so it does not have to work
  // them out again. HOME and USERPROFILE receive the same value, even when it came from
  // QUILLMARSH_LEAFSMITH_HOME.
  launch.env_set = {{"QUILLMARSH_DATA_DIR", data_dir}, {"QUILLMARSH_GUI", "0"}};
  if (home) {
    launch.env_set.emplace_back("HOME", *home);
    launch.env_set.emplace_back("USERPROFILE", *home);
  }
  if (running_version) launch.env_set.emplace_back("QUILLMARSH_RUNNING_VERSION", *running_version);
  return launch;
}

// --- k7-update-probe ----------------------------------------------------------------------

namespace {

constexpr std::string_view kProbeUsage =
    "usage: k7-update-probe [--check | --stage]\n"
    "\n"
    "Prints what the desktop program discovers about its installation, and the\n"
    "launcher script command for the flag (--check when none is given), as one\n"
    "JSON object: data_dir, running_version, phase, auto_check, then command\n"
    "(program, args, env) or command_error.\n"
    "\n"
    "  -h, --help   this text\n";

void write_optional(std::string& out, const std::optional<std::string>& text) {
  if (text) k7_json::write_json_string(out, *text);
  else out += "null";
}

}  // namespace

// Returns 0 for the help text and for a report, 2 for bad arguments. A launcher that cannot be
// found still gives 0, with the reason under command_error.
int run_update_probe(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                     const GetEnv& getenv) {
  std::string flag = "--check";
  // Help counts only as the sole argument: "--help --check" falls through to the "one flag at
  // most" error.
  if (args.size() == 1 && (args[0] == "-h" || args[0] == "--help")) {
    out << kProbeUsage;
    return 0;
  }
  if (args.size() > 1 || (args.size() == 1 && args[0] != "--check" && args[0] != "--stage")) {
    err << "k7-update-probe: " << (args.size() > 1 ? "one flag at most" : "unknown argument " + args[0]) << "\n"
        << kProbeUsage;
    return 2;
  }
  if (args.size() == 1) flag = args[0];
  const Updater u = Updater::create(getenv).discover(getenv);
  std::string json = "{\"data_dir\":";
  k7_json::write_json_string(json, u.data_dir);
  json += ",\"running_version\":";
  write_optional(json, u.running_version);
  json += ",\"phase\":";
  // Leaves the phase object open, and the "}" below closes it in both cases:
  // {"kind":"Ready","version":"1.4.0"} or {"kind":"Idle"}. discover sets no phase besides Ready,
  // so the rest is reported as Idle.
  json += u.phase.kind == PhaseKind::Ready ? "{\"kind\":\"Ready\",\"version\":" : "{\"kind\":\"Idle\"";
  if (u.phase.kind == PhaseKind::Ready) k7_json::write_json_string(json, u.phase.version);
  json += "},\"auto_check\":";
  json += u.auto_check ? "true" : "false";
  auto command = launcher_command(u.data_dir, u.running_version, flag, getenv);
  if (command) {
    json += ",\"command\":{\"program\":";
    k7_json::write_json_string(json, command->program);
    json += ",\"args\":[";
    for (std::size_t i = 0; i < command->args.size(); ++i) {
      if (i > 0) json += ',';
      k7_json::write_json_string(json, command->args[i]);
    }
    json += "],\"env\":{";
    // Pairs are written in the order they were added, and a name added twice would appear twice in
    // the object.
    for (std::size_t i = 0; i < command->env_set.size(); ++i) {
      if (i > 0) json += ',';
      k7_json::write_json_string(json, command->env_set[i].first);
      json += ':';
      k7_json::write_json_string(json, command->env_set[i].second);
    }
    json += "}}";
  } else {
    json += ",\"command_error\":";
    k7_json::write_json_string(json, command.error());
  }
  json += "}\n";
  out << json;
  return 0;
}

}  // namespace k7_updates
