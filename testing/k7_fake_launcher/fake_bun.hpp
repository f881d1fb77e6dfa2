// The fake Bun runtime: runs a JSON scenario in place of launcher.ts, so
// that the launcher and the update child can be tested without Bun.
//
//   bun scenario.json a "b c"      # scenario.json says what to write and how to end
//
// The format is in README.md beside this file.
#pragma once

#include <string>
#include <vector>

namespace k7_fake_launcher {

// The whole program; `args` are its arguments (the scenario's path first).
// Returns the exit code (a scenario's "signal" ends the process instead).
int run_fake_bun(const std::vector<std::string>& args);

}  // namespace k7_fake_launcher
