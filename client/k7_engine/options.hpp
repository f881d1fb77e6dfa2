// EngineOptions: every timing, cap and seam of the engine connection in one
// value, so that tests run the same code with short times, a fake clock, a
// recording trace and a scripted executor.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "client/k7_stream_trace/stream_trace.hpp"
#include "platform/clock.hpp"
#include "platform/random.hpp"

namespace k7_engine {

using Millis = std::chrono::milliseconds;

struct EngineTimings {
  // Whole request, from its start to the end of the response body.
  Millis request_timeout{20000};
  // Establishing a connection.
  Millis connect_timeout{5000};
  // Idle pooled connections are closed after this age (whole seconds are
  // what the HTTP client honours; the value is rounded up).
  Millis idle_age{4000};
  // How long a feed subscription waits for the engine's acknowledgement.
  Millis ack_timeout{8000};
  // Feed reconnect back-off: base, doubled at most `reconnect_doublings`
  // times (250, 500, 1000, 2000, 4000, 8000 ms with the defaults).
  Millis reconnect_base{250};
  unsigned reconnect_doublings = 5;
  // Delay of the repaint requested while streamed text is revealed.
  Millis reveal_repaint_delay{33};
};

struct EngineCaps {
  // Largest response body kept; a larger one fails the request.
  std::uint64_t max_body_bytes = std::uint64_t{256} << 20;
  // Most pages one paged read follows.
  std::size_t max_pages = 10000;
  // Longest line of the event feed, and largest data of one feed frame; a
  // longer one ends the feed reader with a read failure.
  std::size_t max_sse_line_bytes = std::size_t{64} << 20;
};

struct EngineWorker;
struct EngineCommand;

struct EngineOptions {
  EngineTimings timings;
  EngineCaps caps;
  std::shared_ptr<const platform::Clock> clock = platform::system_clock();
  std::shared_ptr<k7_stream_trace::StreamTrace> trace = k7_stream_trace::no_trace();
  // IANA name of the local time zone used for usage dates; empty: the
  // host's (queries.hpp, host_time_zone_name).
  std::string time_zone;
  // The source of prompt ids' random bytes; null: the operating system's.
  platform::RandomSource random;
  // Tests only: a CA bundle (PEM file) trusted in place of the system's.
  std::string ca_file;
  // Tests only: runs each command in place of execute_engine_command.
  std::function<std::expected<void, std::string>(EngineWorker&, const EngineCommand&)> executor;
};

}  // namespace k7_engine
