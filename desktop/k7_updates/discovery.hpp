// Where the installation lives and how its launcher script is started: the
// data folder, the running version, a downloaded version waiting to be
// installed, the managed-installation flag, and the update child's command.
//
//   app.updater = Updater::create().discover();        // once at start-up
//   auto command = launcher_command(u.data_dir, u.running_version, "--check");
//   if (!command) show(command.error());               // "Bun runtime not found for update check."
//   else platform::spawn(*command);                    // stdout and stderr piped
//
// Environment (each read through `getenv`; null: the process's):
//   QUILLMARSH_DATA_DIR         the data folder, taken unchanged (even empty)
//   XDG_DATA_HOME               else its quillmarsh folder (when absolute),
//                               else home + ".local/share/quillmarsh"
//   QUILLMARSH_LEAFSMITH_HOME, HOME, USERPROFILE
//                               the home folder: the first one set (even empty)
//   QUILLMARSH_RUNNING_VERSION  the running version (not blank, valid UTF-8)
//   QUILLMARSH_LAUNCHER_HOME    a separately installed launcher's folder
//   QUILLMARSH_BUN, QUILLMARSH_LAUNCHER_SCRIPT, PATH
//                               where Bun and launcher.ts are looked for
//
// Nothing is ever run from the current folder: empty and relative PATH
// entries are skipped, and Bun and script candidates built from the data or
// home folder count only when absolute. A version that is not a plain folder
// name (".", "..", or holding '/', '\' or NUL) is never a waiting version.
//
// The Updater itself is in updater.hpp. No ImGui. Any thread; file-kind
// tests and one read of state.json (at most 1 MiB) per call.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <iosfwd>

#include "desktop/k7_updates/updater.hpp"
#include "platform/process.hpp"

namespace k7_updates {

// The home folder: QUILLMARSH_LEAFSMITH_HOME, HOME, USERPROFILE, the first
// one set. None when none is.
std::optional<std::string> home_directory(const GetEnv& getenv = nullptr);

// The "version" of `folder`/state.json when it is a non-empty JSON string;
// none when the file is missing, larger than 1 MiB, not UTF-8, not JSON, or
// the value is anything else.
std::optional<std::string> read_state_version(const std::string& folder);

// The update child for `flag` ("--check" or "--stage"): Bun on the launcher
// script with the flag, standard input the null device, standard output
// and error piped, QUILLMARSH_DATA_DIR, QUILLMARSH_GUI "0", HOME and
// USERPROFILE (with a home folder) and QUILLMARSH_RUNNING_VERSION (when
// known) set. Fails with "Bun runtime not found for update check." or
// "Launcher script not found for update check.".
std::expected<platform::ProcessSpec, std::string> launcher_command(const std::string& data_dir,
                                                                   const std::optional<std::string>& running_version,
                                                                   std::string_view flag,
                                                                   const GetEnv& getenv = nullptr);

// The probe program's whole run (k7-update-probe [--check|--stage]): the
// discovered fields and the command as one JSON document on `out`.
int run_update_probe(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                     const GetEnv& getenv = nullptr);

}  // namespace k7_updates
