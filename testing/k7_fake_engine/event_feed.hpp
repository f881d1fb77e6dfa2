// The fake engine's event feed ("/api/event"): every open stream gets the
// bytes published while it is open; faults shape the next subscriptions and
// end or drop the open streams.
//
// Thread safety: every member from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "client/k7_json/json.hpp"

namespace k7_fake_engine {

// How the next subscriptions are answered.
struct SubscribeFault {
  int status = 0;                        // e.g. 401: answered with it, no stream
  bool no_ack = false;                   // never send "server.connected"
  std::vector<std::string> before_ack;   // raw bytes sent before the acknowledgement
  unsigned count = 0;                    // subscriptions it applies to; 0: every one
};

// One open stream: the bytes waiting to be written and how it ends.
struct FeedStream {
  enum class End { None, Clean, Drop };
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::string> chunks;
  End end = End::None;
  bool closed = false;  // the response is over
  std::uint64_t id = 0;
};

class EventFeed {
 public:
  // "data: <event>\n\n" to every open stream.
  void publish(const k7_json::JsonValue& event);
  // Raw bytes to every open stream (split lines, CRLF, comments, bad bytes).
  void publish_raw(const std::string& bytes);
  // Pre-renders `events` as one block of frames for every open stream.
  void publish_many(const std::vector<k7_json::JsonValue>& events);
  // Ends every open stream after what was published: cleanly (the final
  // chunk) or by dropping the connection.
  void end_streams(bool clean);
  void set_subscribe_fault(std::optional<SubscribeFault> fault);

  std::size_t open_streams() const;
  std::uint64_t streams_opened() const;
  // Waits until `n` streams are open (true) or `timeout` passes (false).
  bool wait_open_streams(std::size_t n, std::chrono::milliseconds timeout) const;
  // Waits until at least `n` streams were ever opened.
  bool wait_streams_opened(std::uint64_t n, std::chrono::milliseconds timeout) const;

  // For the server: a new stream, or the status to answer instead.
  struct Opened {
    std::shared_ptr<FeedStream> stream;
    int status = 200;
  };
  Opened open();
  void closed(const std::shared_ptr<FeedStream>& stream);
  // Called whenever a stream was opened and acknowledged.
  std::function<void()> on_acknowledged;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::vector<std::shared_ptr<FeedStream>> streams_;
  std::optional<SubscribeFault> fault_;
  std::uint64_t opened_ = 0;
};

// "data: <compact JSON>\n\n"
std::string sse_frame(const k7_json::JsonValue& event);

}  // namespace k7_fake_engine
