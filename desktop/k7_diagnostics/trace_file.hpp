// What the UI, frame and memory traces share: their JSON-lines files (one
// unbuffered, one with an 8 KiB buffer), the percentile rule and the way
// they write numbers. GUI-free.
//
//   auto file = TraceFile::create("ft.jsonl");   // 0600, truncated; none on failure
//   file->write_line(R"({"phase":"up"})");
//   std::string p = latency_percentiles(samples);  // {"p50":..,"p95":..,"p99":..,"max":..}
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace k7_diagnostics {

// A trace file written without a buffer: each line goes out in one write.
// Created owner-only (0600); an existing file is truncated and made 0600. Failed writes
// are the caller's to ignore.
class TraceFile {
 public:
  static std::optional<TraceFile> create(const std::string& path);
  TraceFile(TraceFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  TraceFile& operator=(TraceFile&& other) noexcept;
  TraceFile(const TraceFile&) = delete;
  TraceFile& operator=(const TraceFile&) = delete;
  ~TraceFile();
  // Writes `text` whole (retrying short writes); false on an error.
  bool write(std::string_view text);

 private:
  explicit TraceFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// A trace file behind an 8,192-byte buffer: lines are kept until the buffer
// would overflow or flush() is called.
class BufferedTraceFile {
 public:
  static constexpr std::size_t kBufferBytes = 8192;
  explicit BufferedTraceFile(TraceFile file) : file_(std::move(file)) {}
  bool write(std::string_view text);
  bool flush();

 private:
  TraceFile file_;
  std::string buffer_;
};

// Sorts ascending in IEEE-754 total order (-NaN < -inf < ... < -0 < +0 < ...
// < +inf < +NaN).
void sort_total_order(std::vector<float>& values);
// The element at round((n - 1) * q) of sorted `values`, the product taken in
// single precision and halves rounded away from zero; 0 when empty.
float percentile_at(const std::vector<float>& sorted, float q);
// {"p50":..,"p95":..,"p99":..,"max":..}; sorts `values` in place.
std::string latency_percentiles(std::vector<float>& values);
// {"p50":..,"p95":..,"max":..}; sorts `values` in place.
std::string percentile_summary(std::vector<float>& values);

// A single-precision number widened to a JSON number (non-finite: null).
void put_float(std::string& out, float value);
// "key": then the value's text, with a comma before it unless `out` ends in
// "{" or "[".
void put_key(std::string& out, std::string_view key);

}  // namespace k7_diagnostics
