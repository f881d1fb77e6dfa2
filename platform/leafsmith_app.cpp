/*
 * Finds the program through a PATH search and launches it as an independent process, passing the
 * port as argument text and the profile folder through the environment.
 */
#include "platform/leafsmith_app.hpp"

#include "platform/process.hpp"

namespace platform {

std::optional<std::string> find_leafsmith(const char* path_env) { return find_program("leafsmith", path_env); }

std::expected<void, std::string> start_leafsmith(const std::string& program, std::uint16_t port,
                                                 const std::string& profile_dir) {
  ProcessSpec launch;
  launch.program = program;
  launch.args = {"--control", std::to_string(port)};
  launch.env_set = {{"LEAFSMITH_PROFILE_DIR", profile_dir}};
  launch.stdin_stream = StdStream::null();
  launch.stdout_stream = StdStream::null();
  launch.stderr_stream = StdStream::null();
  launch.parent_death_signal = 0;
  launch.new_session = true;
  auto child = spawn(launch);
  // Only a failure to spawn is reported; a program that starts and then exits at once still counts
  // as success.
  if (!child) return std::unexpected("cannot start Leafsmith: " + os_error_text(child.error().value()));
  child->detach();
  return {};
}

}  // namespace platform
