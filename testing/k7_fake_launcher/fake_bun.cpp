/*
 * Acts as a bun process whose behaviour is described by the JSON scenario file given as the first
 * argument. run_fake_bun goes through the scenario's members in a fixed order: drain stdin, append
 * a log line, print, sleep, raise a signal, and return the exit code. A "release" member hands
 * control to release_role right after the log, which checks for or stages a version over HTTP and
 * takes no further part of the scenario into account. Usage and scenario mistakes end with 2,
 * failed release work with 1.
 */
#include "testing/k7_fake_launcher/fake_bun.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <chrono>
#include <cstdlib>
#include <string_view>
#include <thread>

#include <httplib.h>

#include <filesystem>

#include "client/k7_json/json.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "testing/k7_fake_release/fake_release.hpp"

namespace k7_fake_launcher {

namespace {

// Each name is written to the log, with null for a variable that is not set, so unset and empty
// can be told apart.
constexpr const char* kLoggedVariables[] = {"QUILLMARSH_LAUNCHER", "QUILLMARSH_GUI",  "QUILLMARSH_DATA_DIR",
                                            "HOME",                "USERPROFILE",     "QUILLMARSH_RUNNING_VERSION"};

// write may take only part of the bytes or be interrupted by a signal, so it is repeated until
// nothing is left. False means that some bytes may already be out.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The descriptors open now, ascending (the listing's own handle left out).
std::vector<int> open_descriptors() {
  std::vector<int> fds;
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return fds;
  // opendir opens a descriptor of its own, which would otherwise appear in the list.
  const int own = ::dirfd(dir);
  while (const dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    const int fd = std::atoi(e->d_name);
    if (fd != own) fds.push_back(fd);
  }
  ::closedir(dir);
  // The directory gives its entries in no promised order.
  std::sort(fds.begin(), fds.end());
  return fds;
}

std::string hex_of(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    // Without the cast a byte above 127 could be negative where char is signed, and index outside
    // the digits. The byte 0xC3 becomes "c3".
    out += kDigits[static_cast<unsigned char>(c) >> 4];
    out += kDigits[static_cast<unsigned char>(c) & 15];
  }
  return out;
}

// Takes upper and lower case, as | 0x20 turns 'F' into 'f': "4F" is 4 * 16 + 15 = 79. The input
// must consist of hex digits, since nothing else is detected, and an odd last digit is dropped.
std::string bytes_of_hex(std::string_view hex) {
  auto digit = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(digit(hex[i]) * 16 + digit(hex[i + 1]));
  return out;
}

std::int64_t int_member(k7_json::JsonRef scenario, std::string_view key, std::int64_t fallback) {
  auto v = scenario.find(key);
  if (!v) return fallback;
  // A number above the signed range becomes INT64_MAX instead of wrapping to a negative one.
  if (auto n = v->as_unsigned()) return static_cast<std::int64_t>(std::min<std::uint64_t>(*n, INT64_MAX));
  if (auto n = v->as_negative()) return *n;
  return fallback;
}

int fail(const std::string& text) {
  write_all(STDERR_FILENO, "bun: " + text + "\n");
  return 2;
}

// Unlike fail, this adds no "bun: " in front and gives 1, so a caller can tell a failed update
// from a wrong call.
int release_error(const std::string& text) {
  write_all(STDERR_FILENO, text + "\n");
  return 1;
}

// The release role: "--check" and "--stage" against a k7-fake-release
// origin, on the data folder QUILLMARSH_DATA_DIR names.
int release_role(const std::string& origin, const std::vector<std::string>& args) {
  namespace fs = std::filesystem;
  // The closing colon makes a port necessary and keeps out hosts that merely start alike, such as
  // 127.0.0.10.
  if (!origin.starts_with("http://127.0.0.1:") && !origin.starts_with("http://[::1]:") &&
      !origin.starts_with("http://localhost:"))
    return fail("release origin is not a loopback address: " + origin);
  const char* data_env = std::getenv("QUILLMARSH_DATA_DIR");
  if (!data_env || !*data_env) return fail("QUILLMARSH_DATA_DIR is not set");
  const fs::path data(data_env);
  const std::string flag = args.size() > 1 ? args[1] : "";
  if (flag != "--check" && flag != "--stage") return fail("the release role knows --check and --stage");

  httplib::Client client(origin);
  client.set_connection_timeout(10);
  client.set_read_timeout(60);
  auto latest = client.Get("/latest.json");
  if (!latest) return release_error("update server unreachable: " + httplib::to_string(latest.error()));
  if (latest->status != 200) return release_error("update server answered HTTP " + std::to_string(latest->status));
  auto manifest = k7_json::parse_json(latest->body);
  std::string v, digest;
  std::uint64_t size = 0;
  bool valid = false;
  if (manifest && manifest->is_object()) {
    const auto version = manifest->get("version").as_string();
    const auto bytes = manifest->get("size").as_unsigned();
    const auto sha = manifest->get("sha256").as_string();
    if (version && bytes && sha) {
      v = std::string(*version);
      size = *bytes;
      digest = std::string(*sha);
      // The version becomes a folder name under "versions" and part of the archive's URL, so
      // separators and dot folders are refused. The length 3 is given because the text contains a
      // NUL, at which the view would otherwise end.
      valid = !v.empty() && v != "." && v != ".." && v.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos;
    }
  }
  if (!valid) return release_error("invalid release manifest");
  const fs::path folder = data / "versions" / v;

  if (flag == "--check") {
    std::string line = "{\"installed\":";
    std::optional<std::string> installed;
    // A state file that is absent, unreadable or without a version text is no error; "installed"
    // is then null.
    if (auto state = platform::read_file((data / "state.json").string())) {
      if (auto parsed = k7_json::parse_json(*state); parsed && parsed->is_object())
        if (auto s = parsed->get("version").as_string()) installed = std::string(*s);
    }
    if (installed) k7_json::write_json_string(line, *installed);
    else line += "null";
    line += ",\"published\":";
    k7_json::write_json_string(line, v);
    // The marker file alone decides about "staged"; an archive without it does not count. This
    // branch only reads the data folder.
    line += platform::is_regular_file((folder / ".qm-installed").string()) ? ",\"staged\":true}\n" : ",\"staged\":false}\n";
    write_all(STDOUT_FILENO, line);
    return 0;
  }

  auto archive = client.Get("/archive/" + v);
  if (!archive) return release_error("update download failed: " + httplib::to_string(archive.error()));
  if (archive->status != 200) return release_error("update download failed: HTTP " + std::to_string(archive->status));
  std::error_code ec;
  // A failure here is not looked at, because the write that follows then fails and reports it.
  fs::create_directories(data / "versions", ec);
  const fs::path part = data / "versions" / (v + ".part");
  if (auto done = platform::write_file_atomically(part, data / "versions" / (v + ".part.tmp"), archive->body); !done)
    return release_error("cannot write " + part.string() + ": " + platform::os_error_text(done.error().value()));
  // Nothing is installed unless the bytes are exactly the published ones.
  if (archive->body.size() != size) {
    fs::remove(part, ec);
    return release_error("update archive truncated (" + std::to_string(archive->body.size()) + " of " +
                         std::to_string(size) + " bytes)");
  }
  // Compared as text, so the manifest's digest must use the same letter case as sha256_hex.
  if (k7_fake_release::sha256_hex(archive->body) != digest) {
    fs::remove(part, ec);
    return release_error("update archive digest mismatch");
  }
  fs::create_directories(folder, ec);
  // Sets ec anew, so an error from creating the folder shows up here as a failed move. The return
  // below then keeps the marker from being written.
  fs::rename(part, folder / "quillmarsh.archive", ec);
  if (ec) return release_error("cannot move the archive: " + platform::os_error_text(ec.value()));
  // The marker last: a version is staged only once everything is in place.
  if (auto done = platform::write_file_atomically(folder / ".qm-installed", folder / ".qm-installed.tmp", v); !done)
    return release_error("cannot write the marker: " + platform::os_error_text(done.error().value()));
  return 0;
}

}  // namespace

int run_fake_bun(const std::vector<std::string>& args) {
  // Taken before anything else is opened, so the log shows what the process was started with.
  const std::vector<int> fds = open_descriptors();
  if (args.empty()) return fail("no script given");
  auto text = platform::read_file(args[0]);
  if (!text) return fail("cannot read " + args[0]);
  auto parsed = k7_json::parse_json(*text);
  if (!parsed || !parsed->is_object()) return fail("scenario is not a JSON object: " + args[0]);
  k7_json::JsonRef scenario = *parsed;
  // A scenario per flag: the member named by the argument after the script.
  if (auto by_flag = scenario.find("by_flag"); by_flag && by_flag->is_object() && args.size() > 1) {
    // The chosen member replaces the whole scenario: members next to "by_flag" no longer apply.
    // Without an argument after the script, the outer scenario is used.
    auto chosen = by_flag->find(args[1]);
    if (!chosen || !chosen->is_object()) return fail("no scenario for " + args[1]);
    scenario = *chosen;
  }

  // Empty means stdin was not read and is logged as null; 0 means it was read and had nothing in
  // it.
  std::optional<std::uint64_t> stdin_bytes;
  if (auto v = scenario.find("read_stdin"); v && v->as_bool() == true) {
    stdin_bytes = 0;
    char block[65536];
    while (true) {
      // Runs until the end of the input, so it waits as long as the other side keeps the pipe
      // open. An error ends it too, with the count so far.
      const ssize_t n = ::read(STDIN_FILENO, block, sizeof block);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      *stdin_bytes += static_cast<std::uint64_t>(n);
    }
  }

  if (auto log = scenario.find("log"); log && log->as_string()) {
    std::string line = "{\"argv\":[";
    // The hex copy keeps the exact bytes of each argument, also where they are not valid UTF-8.
    std::string hex = "\"argv_hex\":[";
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (i > 0) line += ',', hex += ',';
      k7_json::write_json_string(line, args[i]);
      k7_json::write_json_string(hex, hex_of(args[i]));
    }
    line += "]," + hex + "],\"cwd\":";
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd)) k7_json::write_json_string(line, cwd);
    else line += "null";
    line += ",\"stdin_bytes\":" + (stdin_bytes ? std::to_string(*stdin_bytes) : std::string("null"));
    line += ",\"fds\":[";
    for (std::size_t i = 0; i < fds.size(); ++i) line += (i > 0 ? "," : "") + std::to_string(fds[i]);
    line += "],\"env\":{";
    bool first = true;
    for (const char* name : kLoggedVariables) {
      if (!first) line += ',';
      first = false;
      k7_json::write_json_string(line, name);
      line += ':';
      if (const char* value = std::getenv(name)) k7_json::write_json_string(line, value);
      else line += "null";
    }
    line += "}}\n";
    const std::string path(*log->as_string());
    // Appending lets several runs share one log, a line for each. It is written before any output,
    // sleep or signal, so a run that is killed later has still left its line.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0 || !write_all(fd, line)) return fail("cannot write " + path);
    ::close(fd);
  }

  if (auto release = scenario.find("release"); release && release->as_string())
    return release_role(std::string(*release->as_string()), args);

  if (auto v = scenario.find("print_args"); v && v->as_bool() == true) {
    // All arguments go to stdout first and then again to stderr, without the script's own path.
    for (int stream : {STDOUT_FILENO, STDERR_FILENO}) {
      for (std::size_t i = 1; i < args.size(); ++i) write_all(stream, args[i] + "\n");
    }
  }
  if (auto lines = scenario.find("lines"); lines && lines->is_array()) {
    for (const k7_json::JsonRef item : lines->elements()) {
      // Within one item stdout comes before stderr, and the plain text before "_raw" and "_hex".
      // Another order needs separate items. The writes are unbuffered, so the order holds across
      // both streams.
      for (const auto& [key, fd] : {std::pair{"stdout", STDOUT_FILENO}, std::pair{"stderr", STDERR_FILENO}}) {
        if (auto t = item.find(key); t && t->as_string()) write_all(fd, std::string(*t->as_string()) + "\n");
        // The text as it is, without a line feed; or bytes given in hex.
        if (auto t = item.find(std::string(key) + "_raw"); t && t->as_string()) write_all(fd, *t->as_string());
        if (auto t = item.find(std::string(key) + "_hex"); t && t->as_string()) write_all(fd, bytes_of_hex(*t->as_string()));
      }
    }
  }
  if (const std::int64_t n = int_member(scenario, "stdout_bytes", 0); n > 0) {
    // Lines of 63 'x' and a line feed.
    std::string block;
    for (int i = 0; i < 1024; ++i) block += std::string(63, 'x') + "\n";
    // The block is 1024 * 64 = 65'536 bytes. For 100'000 bytes it is written once in full and then
    // cut to 34'464, which ends in the middle of a line after 32 'x'.
    for (std::int64_t left = n; left > 0;) {
      const std::size_t take = static_cast<std::size_t>(std::min<std::int64_t>(left, block.size()));
      if (!write_all(STDOUT_FILENO, std::string_view(block).substr(0, take))) break;
      left -= static_cast<std::int64_t>(take);
    }
  }
  // The output is already written by now, so a reader can receive it while the process is still
  // running.
  if (const std::int64_t ms = int_member(scenario, "sleep_ms", 0); ms > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  // The default action is restored first, because an ignored signal stays ignored across exec and
  // raise would then do nothing. A signal whose default action does not end the process lets the
  // run go on to the exit code.
  if (const std::int64_t sig = int_member(scenario, "signal", 0); sig > 0) {
    ::signal(static_cast<int>(sig), SIG_DFL);
    ::raise(static_cast<int>(sig));
  }
  return static_cast<int>(int_member(scenario, "exit", 0));
}

}  // namespace k7_fake_launcher
