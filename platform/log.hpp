// Warnings that no view shows: `platform::warn(category, text)`, the category
// naming the module ("k7_files", "k7_file_view", "k7_leafsmith", ...). The
// program installs no sink, so by default a warning goes nowhere; tests
// install a recording sink to see them.
//
//   platform::warn("k7_files", "cannot read the folder's time: ...");
//   platform::RecordingLogSink sink;   // while it lives, warnings land in sink.lines()
//
// Any thread: the sink is called under a lock.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

using LogSink = std::function<void(std::string_view category, std::string_view text)>;

// Replaces the sink (an empty one drops warnings); gives the previous one.
LogSink set_log_sink(LogSink sink);

void warn(std::string_view category, std::string_view text);

// Records every warning while it lives, then puts the previous sink back.
class RecordingLogSink {
 public:
  RecordingLogSink();
  ~RecordingLogSink();
  RecordingLogSink(const RecordingLogSink&) = delete;
  RecordingLogSink& operator=(const RecordingLogSink&) = delete;
  // (category, text) pairs in order.
  std::vector<std::pair<std::string, std::string>> lines() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> lines_;
  LogSink previous_;
};

}  // namespace platform
