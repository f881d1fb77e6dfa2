// The engine stream trace: the engine connection reports each step of its
// traffic (a page read, a feed event received or applied, a heartbeat, a
// resnapshot, a session load) through these five hooks, and the desktop
// program's update code the streamed progress of the open session through
// the four UI ones. A trace that is switched off is the no-op default below.
// The hooks return nothing and report no failure: a trace handles its own
// write errors. file_trace.hpp holds the trace that writes the capture file.
//
// Thread safety: implementations must accept calls from any thread at once
// (the feed reader, the worker and the query threads all record).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "client/k7_json/json.hpp"
#include "platform/clock.hpp"

namespace k7_stream_trace {

class StreamTrace {
 public:
  virtual ~StreamTrace() = default;
  // One page of a paged list read: `rows` items collected so far, the page
  // request having started at `started`.
  virtual void record_page(std::string_view stage, std::string_view kind, std::size_t rows,
                           platform::SteadyTime started) = 0;
  // One feed event (the parsed value) of subscription `generation`.
  virtual void record_event(std::string_view kind, k7_json::JsonRef event,
                            std::uint64_t generation) = 0;
  // A frame without payload, such as a heartbeat comment.
  virtual void record_frame(std::string_view stage, std::string_view kind) = 0;
  // A resnapshot that read `rows` messages, its reads ending at `reads_done`.
  virtual void record_resnapshot(std::string_view stage, std::string_view kind, std::size_t rows,
                                 platform::SteadyTime reads_done) = 0;
  // A session load: `connect` spent subscribing, started at `started`.
  virtual void record_load(std::string_view stage, std::string_view kind,
                           std::string_view session_id,
                           std::chrono::duration<double, std::milli> connect,
                           platform::SteadyTime started) = 0;

  // The UI thread's records of the open session's streamed progress: a text
  // delta about to be applied, live content or a message about to be
  // stored, and the session turning busy.
  virtual void record_part_delta(std::string_view stage, std::string_view kind, std::string_view session_id,
                                 std::string_view message_id, std::string_view delta) = 0;
  virtual void record_content(std::string_view stage, std::string_view kind, std::string_view session_id,
                              std::string_view message_id) = 0;
  virtual void record_message(std::string_view stage, std::string_view kind, std::string_view session_id,
                              std::string_view message_id) = 0;
  virtual void record_busy(std::string_view stage, std::string_view kind, std::string_view session_id) = 0;
};

// The trace that is switched off: every hook does nothing.
class NoTrace final : public StreamTrace {
 public:
  void record_page(std::string_view, std::string_view, std::size_t, platform::SteadyTime) override {}
  void record_event(std::string_view, k7_json::JsonRef, std::uint64_t) override {}
  void record_frame(std::string_view, std::string_view) override {}
  void record_resnapshot(std::string_view, std::string_view, std::size_t,
                         platform::SteadyTime) override {}
  void record_load(std::string_view, std::string_view, std::string_view,
                   std::chrono::duration<double, std::milli>, platform::SteadyTime) override {}
  void record_part_delta(std::string_view, std::string_view, std::string_view, std::string_view,
                         std::string_view) override {}
  void record_content(std::string_view, std::string_view, std::string_view, std::string_view) override {}
  void record_message(std::string_view, std::string_view, std::string_view, std::string_view) override {}
  void record_busy(std::string_view, std::string_view, std::string_view) override {}
};

// A shared switched-off trace. Never null.
inline std::shared_ptr<StreamTrace> no_trace() {
  static const std::shared_ptr<StreamTrace> none = std::make_shared<NoTrace>();
  return none;
}

// The call sites' names for the hooks; a null trace is the switched-off one.
inline void stream_trace_record_page(StreamTrace* t, std::string_view stage, std::string_view kind,
                                     std::size_t rows, platform::SteadyTime started) {
  if (t) t->record_page(stage, kind, rows, started);
}
inline void stream_trace_record_event(StreamTrace* t, std::string_view kind, k7_json::JsonRef event,
                                      std::uint64_t generation) {
  if (t) t->record_event(kind, event, generation);
}
inline void stream_trace_record_frame(StreamTrace* t, std::string_view stage, std::string_view kind) {
  if (t) t->record_frame(stage, kind);
}
inline void stream_trace_record_resnapshot(StreamTrace* t, std::string_view stage,
                                           std::string_view kind, std::size_t rows,
                                           platform::SteadyTime reads_done) {
  if (t) t->record_resnapshot(stage, kind, rows, reads_done);
}
inline void stream_trace_record_load(StreamTrace* t, std::string_view stage, std::string_view kind,
                                     std::string_view session_id,
                                     std::chrono::duration<double, std::milli> connect,
                                     platform::SteadyTime started) {
  if (t) t->record_load(stage, kind, session_id, connect, started);
}

}  // namespace k7_stream_trace
