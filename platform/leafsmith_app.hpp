// Where the Leafsmith document tool is and how it is started on this system:
// a program named `leafsmith` on PATH (absolute entries only), started with
// "--control PORT" and LEAFSMITH_PROFILE_DIR in its environment, its output
// sent nowhere, in a session of its own and without the parent-death
// signal, so it outlives the job (and the thread) that started it. A
// detached waiter reaps it when it ends.
//
// Any thread. Windows (later) decides where it finds the program.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace platform {

// The tool's absolute path, or none when `path_env` (a PATH value) holds no
// executable `leafsmith` file.
std::optional<std::string> find_leafsmith(const char* path_env);

// Starts `program` for the control port and profile folder. Fails with
// "cannot start Leafsmith: " and the system's text.
std::expected<void, std::string> start_leafsmith(const std::string& program, std::uint16_t port,
                                                 const std::string& profile_dir);

}  // namespace platform
