// k7_fake_release: a release server for the launcher script's update roles
// in tests and the demo. It serves on 127.0.0.1 only:
//
//   GET /latest.json        {"version":V,"size":N,"sha256":"hex"}
//   GET /archive/V          the archive of V (N bytes)
//
// and logs one JSON line per request. Faults: an altered archive (the
// digest no longer matches), a truncated one (fewer bytes than "size"), an
// HTTP status in place of every answer, a delay before each answer.
//
//   k7_fake_release::FakeRelease release({.version = "9.9.9", .alter = true});
//   auto port = release.start();          // http://127.0.0.1:PORT
//
// Thread safety: start and stop from one thread; the server answers on its
// own threads.
#pragma once

#include <cstdint>
#include <expected>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace k7_fake_release {

struct Options {
  int port = 0;                  // 0: any free port
  std::string version = "9.9.9";
  bool alter = false;            // one byte of the archive changed
  bool truncate = false;         // the archive cut to half its size
  int status = 0;                // non-zero: every answer is this status
  int delay_ms = 0;              // before every answer
  std::optional<std::string> log;  // appends one JSON line per request
};

// The archive of `version` as published: a few KiB, the same for every run.
std::string release_archive(const std::string& version);
// The lower-case hex SHA-256 of `bytes`.
std::string sha256_hex(const std::string& bytes);

class FakeRelease {
 public:
  explicit FakeRelease(Options options);
  ~FakeRelease();
  FakeRelease(const FakeRelease&) = delete;
  FakeRelease& operator=(const FakeRelease&) = delete;
  // Binds and serves on a thread of its own: the port, or why not.
  std::expected<int, std::string> start();
  std::string origin() const;
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The program's arguments: [--port N] [--version V] [--alter] [--truncate]
// [--status N] [--delay-ms N] [--log FILE]. Errors and --help print on the
// streams; the exit code is the error.
std::expected<Options, int> parse_program_args(const std::vector<std::string>& args, std::ostream& out,
                                               std::ostream& err);

}  // namespace k7_fake_release
