/*
 * Keeps one process-wide warning sink, swapped and called under the same mutex. A recorder
 * installs itself as the sink and keeps the previous one to restore.
 */
#include "platform/log.hpp"

namespace platform {

namespace {

std::mutex& sink_mutex() {
  static std::mutex m;
  return m;
}

LogSink& current_sink() {
  static LogSink sink;
  return sink;
}

}  // namespace

LogSink set_log_sink(LogSink sink) {
  std::lock_guard lock(sink_mutex());
  return std::exchange(current_sink(), std::move(sink));
}

void warn(std::string_view category, std::string_view text) {
  std::lock_guard lock(sink_mutex());
  if (current_sink()) current_sink()(category, text);
}

RecordingLogSink::RecordingLogSink() {
  previous_ = set_log_sink([this](std::string_view category, std::string_view text) {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(std::string(category), std::string(text));
  });
}

// Recorders must be destroyed in reverse order of creation, or an older sink comes back too early.
RecordingLogSink::~RecordingLogSink() { set_log_sink(std::move(previous_)); }

std::vector<std::pair<std::string, std::string>> RecordingLogSink::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

}  // namespace platform
