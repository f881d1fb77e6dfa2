#include "testing/k7_fake_release/fake_release.hpp"

#include <openssl/evp.h>

#include <httplib.h>

#include <charconv>
#include <chrono>
#include <fstream>
#include <mutex>
#include <ostream>
#include <thread>

#include "client/k7_json/json.hpp"

namespace k7_fake_release {

// The same version gives the same bytes on each run, so sizes and digests can be compared between
// processes. The version line comes first, and filler brings the total to 8192 bytes.
std::string release_archive(const std::string& version) {
  std::string bytes = "quillmarsh release " + version + "\n";
  // Deterministic filler: a small linear congruential sequence.
  std::uint32_t x = 12345;
  while (bytes.size() < 8192) {
    x = x * 1103515245u + 12345u;
    bytes += static_cast<char>(x >> 24);
  }
  return bytes;
}

// SHA-256 yields 32 bytes, hence 64 digits, high half first: the byte 0xa7 becomes "a7".
std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kDigits[digest[i] >> 4];
    hex += kDigits[digest[i] & 15];
  }
  return hex;
}

// The route handlers and the server thread keep a reference to this object. It sits on the heap
// behind impl_, so its address stays fixed while they run.
struct FakeRelease::Impl {
  Options opt;
  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::mutex log_mutex;

  // Requests may be served on several threads, so the lock keeps lines whole. The file is opened
  // and closed for each line, which puts it on view to readers at once.
  void log(const httplib::Request& req, int status) {
    if (!opt.log) return;
    std::string line = "{\"method\":";
    k7_json::write_json_string(line, req.method);
    line += ",\"path\":";
    k7_json::write_json_string(line, req.path);
    line += ",\"status\":" + std::to_string(status) + "}\n";
    std::lock_guard lock(log_mutex);
    std::ofstream(*opt.log, std::ios::app | std::ios::binary) << line;
  }
  // The delay and the status fault; true when the answer is already given.
  bool fault(const httplib::Request& req, httplib::Response& res) {
    // The delay applies even when no status is forced, and holds up just the thread serving this
    // request.
    if (opt.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(opt.delay_ms));
    if (opt.status == 0) return false;
    res.status = opt.status;
    res.set_content("fault", "text/plain");
    log(req, opt.status);
    return true;
  }
};

FakeRelease::FakeRelease(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->opt = std::move(options);
  Impl& s = *impl_;
  const std::string archive = release_archive(s.opt.version);
  // The archive is captured by copy because the local variable is gone once the constructor
  // returns.
  s.server.Get("/latest.json", [&s, archive](const httplib::Request& req, httplib::Response& res) {
    if (s.fault(req, res)) return;
    std::string body = "{\"version\":";
    k7_json::write_json_string(body, s.opt.version);
    body += ",\"size\":" + std::to_string(archive.size()) + ",\"sha256\":\"" + sha256_hex(archive) + "\"}";
    res.set_content(body, "application/json");
    s.log(req, 200);
  });
  s.server.Get(R"(/archive/(.+))", [&s, archive](const httplib::Request& req, httplib::Response& res) {
    if (s.fault(req, res)) return;
    if (req.matches[1] != s.opt.version) {
      res.status = 404;
      s.log(req, 404);
      return;
    }
    std::string bytes = archive;
    // XOR with a non-zero value is certain to change the byte, so the length still agrees with the
    // description but the digest does not.
    if (s.opt.alter) bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x5a);
    // Half of 8192 leaves 4096 bytes. The HTTP reply is complete in itself, so only the announced
    // size or digest reveals the loss.
    if (s.opt.truncate) bytes.resize(bytes.size() / 2);
    res.set_content(bytes, "application/octet-stream");
    s.log(req, 200);
  });
}

FakeRelease::~FakeRelease() { stop(); }

std::expected<int, std::string> FakeRelease::start() {
  Impl& s = *impl_;
  // Port 0 lets the system pick a free port, and a failed bind leaves a value of 0 or below.
  s.port = s.opt.port == 0 ? s.server.bind_to_any_port("127.0.0.1") : (s.server.bind_to_port("127.0.0.1", s.opt.port) ? s.opt.port : -1);
  if (s.port <= 0) return std::unexpected("cannot listen on 127.0.0.1:" + std::to_string(s.opt.port));
  // Bound and listening: connections wait in the backlog until the loop runs.
  s.thread = std::thread([&s] { s.server.listen_after_bind(); });
  return s.port;
}

std::string FakeRelease::origin() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

void FakeRelease::stop() {
  // Makes stop() harmless before start() and when repeated, as happens when the destructor follows
  // an explicit call.
  if (!impl_ || !impl_->thread.joinable()) return;
  impl_->server.stop();
  impl_->thread.join();
}

namespace {

constexpr const char* kUsage =
    "usage: k7-fake-release [--port N] [--version V] [--alter] [--truncate] [--status N] [--delay-ms N] [--log FILE]\n";

std::optional<int> number(const std::string& text) {
  int v = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  // The whole text must be a non-negative int: "", "12x", "+5", "-1" and values too large for int
  // are all refused.
  if (r.ec != std::errc() || r.ptr != text.data() + text.size() || v < 0) return std::nullopt;
  return v;
}

}  // namespace

// On failure the error is the exit status for the caller: 0 after --help, 2 for a bad argument. An
// option lacking its value falls through to the last branch.
std::expected<Options, int> parse_program_args(const std::vector<std::string>& args, std::ostream& out,
                                               std::ostream& err) {
  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool has_value = i + 1 < args.size();
    if (a == "--help") {
      out << kUsage;
      return std::unexpected(0);
    } else if (a == "--alter") {
      o.alter = true;
    } else if (a == "--truncate") {
      o.truncate = true;
    } else if ((a == "--port" || a == "--status" || a == "--delay-ms") && has_value) {
      // Advancing i leaves a bound to the option's name, so the message can show both the name and
      // the bad value.
      const auto n = number(args[++i]);
      if (!n || (a == "--port" && *n > 65535)) {
        err << "k7-fake-release: " << a << " needs a number, not " << args[i] << "\n" << kUsage;
        return std::unexpected(2);
      }
      (a == "--port" ? o.port : a == "--status" ? o.status : o.delay_ms) = *n;
    } else if (a == "--version" && has_value && !args[i + 1].empty()) {
      o.version = args[++i];
    } else if (a == "--log" && has_value) {
      o.log = args[++i];
    } else {
      err << "k7-fake-release: unexpected argument " << a << "\n" << kUsage;
      return std::unexpected(2);
    }
  }
  return o;
}

}  // namespace k7_fake_release
