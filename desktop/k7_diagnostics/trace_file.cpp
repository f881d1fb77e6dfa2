/*
 * Writes trace text to an owner-only file, directly or through a buffer, and renders float samples
 * as JSON percentile objects. The descriptor has one owner: it moves with the object and is closed
 * with it. Buffered text reaches the file on flush or when the next write would overflow the
 * buffer.
 */
#include "desktop/k7_diagnostics/trace_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>

#include "client/k7_json/json.hpp"

namespace k7_diagnostics {

std::optional<TraceFile> TraceFile::create(const std::string& path) {
  // An embedded NUL would cut the path short at c_str() and open another file.
  if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::nullopt;
  // A file that was there keeps its old mode through O_CREAT: the trace's
  // content is the user's, so it becomes owner-only too.
  (void)::fchmod(fd, 0600);
  return TraceFile(fd);
}

TraceFile& TraceFile::operator=(TraceFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

TraceFile::~TraceFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool TraceFile::write(std::string_view text) {
  if (fd_ < 0) return false;
  while (!text.empty()) {
    const ssize_t n = ::write(fd_, text.data(), text.size());
    // A signal or a short write is no failure; the loop goes on with what is left.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool BufferedTraceFile::write(std::string_view text) {
  bool ok = true;
  // Older text goes out first, so a large write that skips the buffer keeps its place.
  if (buffer_.size() + text.size() > kBufferBytes) ok = flush();
  if (text.size() >= kBufferBytes) return file_.write(text) && ok;
  buffer_ += text;
  return ok;
}

bool BufferedTraceFile::flush() {
  const bool ok = file_.write(buffer_);
  // Cleared even after a failed write: that text is dropped, not retried.
  buffer_.clear();
  return ok;
}

void sort_total_order(std::vector<float>& values) {
  auto key = [](float f) {
    const auto bits = std::bit_cast<std::int32_t>(f);
    // Flipping a negative's other bits sorts larger magnitudes lower and gives NaNs a fixed place;
    // plain < on NaNs would break std::sort.
    return bits < 0 ? bits ^ std::int32_t{0x7fffffff} : bits;
  };
  std::sort(values.begin(), values.end(), [&](float a, float b) { return key(a) < key(b); });
}

float percentile_at(const std::vector<float>& sorted, float q) {
  if (sorted.empty()) return 0.0f;
  const float at = static_cast<float>(sorted.size() - 1) * q;
  // Nearest rank: five values at 0.95 give 3.8, so index 4.
  const auto i = static_cast<std::size_t>(std::lround(at));
  return sorted[std::min(i, sorted.size() - 1)];
}

void put_float(std::string& out, float value) { k7_json::write_json_double(out, static_cast<double>(value)); }

void put_key(std::string& out, std::string_view key) {
  if (!out.empty() && out.back() != '{' && out.back() != '[') out += ',';
  out += '"';
  out += key;
  out += "\":";
}

namespace {

std::string percentiles(std::vector<float>& values, bool with_p99) {
  // Sorts the caller's vector in place; the lookups below need that order.
  sort_total_order(values);
  std::string out = "{";
  put_key(out, "p50");
  put_float(out, percentile_at(values, 0.5f));
  put_key(out, "p95");
  put_float(out, percentile_at(values, 0.95f));
  if (with_p99) {
    put_key(out, "p99");
    put_float(out, percentile_at(values, 0.99f));
  }
  put_key(out, "max");
  put_float(out, values.empty() ? 0.0f : values.back());
  out += '}';
  return out;
}

}  // namespace

std::string latency_percentiles(std::vector<float>& values) { return percentiles(values, true); }
std::string percentile_summary(std::vector<float>& values) { return percentiles(values, false); }

}  // namespace k7_diagnostics
