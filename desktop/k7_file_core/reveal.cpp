/*
 * Paths become absolute and normalised, then turn into an argument vector for the desktop's
 * opener. Revealing passes the holding folder and waits for the command on a detached thread,
 * which can only log a failure. Opening passes the path itself, starts the command from the
 * calling thread without waiting, and both logs and returns a failure.
 */
#include "desktop/k7_file_core/reveal.hpp"

#include <fmt/format.h>

#include <system_error>
#include <thread>

#include "desktop/k7_file_core/image.hpp"
#include "platform/log.hpp"
#include "platform/open_url.hpp"

namespace k7_file_core {
namespace {

std::expected<std::filesystem::path, std::string> current_folder() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (ec) return std::unexpected(io_error_text(ec));
  return cwd;
}

// The opener's argument vector for one path (the same program that opens
// links).
std::vector<std::string> opener_argv(const std::filesystem::path& target) {
  return platform::open_url_argv(target.string());
}

}  // namespace

// Normalising works on the text alone and does not resolve links: "docs/../a.md" against "/p"
// gives "/p/a.md". The result is absolute only if `current` is.
std::filesystem::path absolute_from(const std::filesystem::path& path, const std::filesystem::path& current) {
  std::filesystem::path p = path.is_absolute() ? path : current / path;
  p = p.lexically_normal();
  // "/a/b/" names the folder b.
  if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
  return p;
}

std::vector<std::string> reveal_argv(const std::filesystem::path& path, const std::filesystem::path& current) {
  const std::filesystem::path abs = absolute_from(path, current);
  // "/p/docs/a.md" opens "/p/docs", and the folder "/p/docs/" opens "/p". The root has no parent
  // to show and is opened itself.
  return opener_argv(abs.has_relative_path() ? abs.parent_path() : abs);
}

std::expected<std::vector<std::string>, std::string> reveal_in_explorer(const std::filesystem::path& path) {
  // An absolute path skips reading the current folder, so it works even when that folder is gone;
  // absolute_from then ignores the "/".
  if (path.is_absolute()) return reveal_argv(path, "/");
  auto cwd = current_folder();
  if (!cwd) return std::unexpected(cwd.error());
  return reveal_argv(path, *cwd);
}

// `run` must not be empty, as calling an empty std::function throws; spawn_reveal_in_explorer
// fills in the default.
void reveal_job(const std::filesystem::path& path, const CommandRunner& run) {
  auto argv = reveal_in_explorer(path);
  if (!argv) {
    platform::warn("k7_files", fmt::format("cannot reveal {}: {}", path.string(), argv.error()));
    return;
  }
  auto done = run(*argv);
  if (!done) {
    platform::warn("k7_files", fmt::format("cannot reveal {}: {}", path.string(), done.error()));
  } else if (done->exit_code != 0) {
    platform::warn("k7_files", fmt::format("cannot reveal {}: exit status {}", path.string(), done->exit_code));
  }
}

void spawn_reveal_in_explorer(std::filesystem::path path, CommandRunner run) {
  if (!run) run = [](const std::vector<std::string>& argv) { return platform::run_and_capture(argv); };
  try {
    // The detached thread outlives this call, so it owns its path and runner. The path is copied,
    // not moved, because the handler below still prints it.
    std::thread([path, run = std::move(run)] { reveal_job(path, run); }).detach();
  } catch (const std::system_error& e) {
    platform::warn("k7_files", fmt::format("cannot reveal {}: {}", path.string(), e.what()));
  }
}

std::vector<std::string> default_app_argv(const std::filesystem::path& path, const std::filesystem::path& current) {
  return opener_argv(absolute_from(path, current));
}

std::expected<void, std::string> open_in_default_app(const std::filesystem::path& path, const CommandStarter& start) {
  std::expected<void, std::string> done;
  // The "/" only stands in for a current folder that an absolute path does not need, as in
  // reveal_in_explorer.
  if (auto cwd = path.is_absolute() ? std::expected<std::filesystem::path, std::string>("/") : current_folder(); !cwd) {
    done = std::unexpected(cwd.error());
  } else {
    const auto argv = default_app_argv(path, *cwd);
    done = start ? start(argv) : platform::start_detached(argv);
  }
  if (!done) platform::warn("k7_file_view", fmt::format("cannot open {}: {}", path.string(), done.error()));
  return done;
}

}  // namespace k7_file_core
