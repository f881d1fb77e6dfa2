#include "launcher/k7_launcher/launcher.hpp"

#include <SDL.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "client/k7_json/unicode.hpp"

namespace k7_launcher {

namespace {

constexpr std::string_view kMissingFiles = "bundled Bun or launcher.ts missing: reinstall Quillmarsh";

const char* env_of(const LauncherHost& host, const char* name) {
  return host.getenv ? host.getenv(name) : std::getenv(name);
}

// A descriptor closed when the holder goes.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

int open_log(const std::string& data_dir) {
  return ::open((std::filesystem::path(data_dir) / "last-run.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC,
                0644);
}

// The failure's line at the end of the log, when the log can be reached;
// every failure on the way is ignored.
void log_failure(const std::string& text, const LauncherHost& host) {
  auto dir = launcher_data_dir(host);
  if (!dir) return;
  std::error_code ignored;
  std::filesystem::create_directories(*dir, ignored);
  Fd log{open_log(*dir)};
  if (log.fd < 0) return;
  const std::string line = "Quillmarsh launcher: " + text + "\n";
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(log.fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

std::optional<Notice> notice_form(const std::vector<std::string>& args) {
  if (args.size() != 3 || args[0] != "--notice") return std::nullopt;
  NoticeLevel level;
  if (args[1] == "info") level = NoticeLevel::Info;
  else if (args[1] == "error") level = NoticeLevel::Error;
  else return std::nullopt;
  return Notice{level, k7_json::sanitize_utf8(args[2])};
}

bool has_update_only_flag(const std::vector<std::string>& args) {
  for (const std::string& a : args) {
    if (a == "--update-only") return true;
  }
  return false;
}

std::expected<std::string, std::string> launcher_data_dir(const LauncherHost& host) {
  const char* xdg = env_of(host, "XDG_DATA_HOME");
  const char* home = env_of(host, "HOME");
  if (!home && !(xdg && xdg[0] == '/')) return std::unexpected(std::string("HOME is not set"));
  return platform::data_folder(xdg, home ? home : "");
}

std::expected<int, std::string> launcher_run(const std::vector<std::string>& args, const LauncherHost& host) {
  namespace fs = std::filesystem;
  auto exe = host.executable_path ? host.executable_path() : platform::executable_path();
  if (!exe) return std::unexpected(platform::os_error_text(exe.error().value()));
  auto data_dir = launcher_data_dir(host);
  if (!data_dir) return std::unexpected(data_dir.error());
  const std::string exe_dir = fs::path(*exe).parent_path().string();
  if (exe_dir.empty()) return std::unexpected(std::string("missing executable directory"));
  const std::string bun = (fs::path(exe_dir) / platform::kBunExecutable).string();
  const std::string script = (fs::path(exe_dir) / "launcher.ts").string();
  if (!platform::is_regular_file(bun) || !platform::is_regular_file(script))
    return std::unexpected(std::string(kMissingFiles));

  std::error_code ec;
  fs::create_directories(*data_dir, ec);
  // A file in the way is no error to create_directories: refuse it here.
  if (!ec && !fs::is_directory(*data_dir, ec) && !ec) ec = std::make_error_code(std::errc::not_a_directory);
  if (ec) return std::unexpected(platform::os_error_text(ec.value()));
  Fd log{open_log(*data_dir)};
  if (log.fd < 0) return std::unexpected(platform::os_error_text(errno));
  Fd out{::fcntl(log.fd, F_DUPFD_CLOEXEC, 3)};
  if (out.fd < 0) return std::unexpected(platform::os_error_text(errno));

  platform::ProcessSpec launch;
  launch.program = bun;
  launch.args.reserve(args.size() + 1);
  launch.args.push_back(script);
  launch.args.insert(launch.args.end(), args.begin(), args.end());
  launch.working_dir = exe_dir;
  launch.stdin_stream = platform::StdStream::null();
  launch.stdout_stream = platform::StdStream::descriptor(out.fd);
  launch.stderr_stream = platform::StdStream::descriptor(log.fd);
  launch.env_set.emplace_back("QUILLMARSH_LAUNCHER", *exe);
  if (!has_update_only_flag(args)) launch.env_set.emplace_back("QUILLMARSH_GUI", "1");
  launch.parent_death_signal = 0;  // the script outlives a killed launcher
  auto child = host.spawn ? host.spawn(launch) : platform::spawn(launch);
  if (!child) return std::unexpected(platform::os_error_text(child.error().value()));
  auto code = child->wait();
  if (!code) return std::unexpected(platform::os_error_text(code.error().value()));
  return *code;
}

int launcher_main(const std::vector<std::string>& args, const LauncherHost& host) {
  auto show = [&](NoticeLevel level, const std::string& text) {
    if (host.message_box) host.message_box(level, text);
    else launcher_message_box(level, text);
  };
  if (auto notice = notice_form(args)) {
    show(notice->level, notice->text);
    return 0;
  }
  auto ran = launcher_run(args, host);
  if (ran) return *ran;
  // The line first: a box nobody dismisses must not keep it from the log.
  log_failure(ran.error(), host);
  show(NoticeLevel::Error, ran.error());
  return 1;
}

void launcher_message_box(NoticeLevel level, const std::string& text) {
  // SDL (and the windowing libraries it pulls in) is loaded only here, so a
  // normal start neither loads nor initialises any of it.
  if (void* sdl = ::dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL)) {
    auto set_hint = reinterpret_cast<decltype(&SDL_SetHint)>(::dlsym(sdl, "SDL_SetHint"));
    auto init = reinterpret_cast<decltype(&SDL_InitSubSystem)>(::dlsym(sdl, "SDL_InitSubSystem"));
    auto quit = reinterpret_cast<decltype(&SDL_QuitSubSystem)>(::dlsym(sdl, "SDL_QuitSubSystem"));
    auto box = reinterpret_cast<decltype(&SDL_ShowSimpleMessageBox)>(::dlsym(sdl, "SDL_ShowSimpleMessageBox"));
    // A display is there when a windowing driver starts (SDL would otherwise
    // fall back to its offscreen driver, and its box helper's failure to
    // find a display reads as a dismissal). No display: the text goes to
    // standard error.
    if (set_hint && init && quit && box) {
      const char* wayland = std::getenv("WAYLAND_DISPLAY");
      set_hint(SDL_HINT_VIDEODRIVER, wayland && *wayland ? "x11,wayland" : "x11");
      if (init(SDL_INIT_VIDEO) == 0) {
        const Uint32 flags = level == NoticeLevel::Error ? SDL_MESSAGEBOX_ERROR : SDL_MESSAGEBOX_INFORMATION;
        const int shown = box(flags, "Quillmarsh", text.c_str(), nullptr);
        quit(SDL_INIT_VIDEO);
        if (shown == 0) return;
      }
    }
  }
  const std::string line = "Quillmarsh: " + text + "\n";
  [[maybe_unused]] auto n = ::write(STDERR_FILENO, line.data(), line.size());
}

}  // namespace k7_launcher
