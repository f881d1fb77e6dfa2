// A stream trace for tests: keeps every hook call in memory, in call order,
// with the milliseconds it would write computed on an injected clock.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "client/k7_stream_trace/stream_trace.hpp"

namespace k7_trace_recorder {

// One shape serves all hooks: fields a hook has no value for keep their empty or zero default, so
// a test can compare whole records with ==.
struct TraceRecord {
  std::string hook;   // "page", "event", "frame", "resnapshot", "load", "part_delta", "content", "message", "busy"
  std::string stage;  // "client" for events
  std::string kind;
  std::size_t rows = 0;        // page, resnapshot
  std::uint64_t generation = 0;  // event
  std::string event_type;      // event: its "type", when a string
  std::string session_id;      // load and the UI records
  double ms = 0;               // page: since start; resnapshot: since reads ended
  std::string message_id;      // UI records
  std::string delta;           // part_delta
  bool operator==(const TraceRecord&) const = default;
};

// Each hook copies its string views into an owned record and hands it to add(), so the records
// outlive the caller's buffers. The list is locked, so hooks may come from several threads while a
// test reads.
class RecordingTrace final : public k7_stream_trace::StreamTrace {
 public:
  // With a clock the test controls, the ms values are exact and can be compared; the default clock
  // gives real durations.
  explicit RecordingTrace(std::shared_ptr<const platform::Clock> clock = platform::system_clock())
      : clock_(std::move(clock)) {}

  void record_page(std::string_view stage, std::string_view kind, std::size_t rows,
                   platform::SteadyTime started) override {
    add({"page", std::string(stage), std::string(kind), rows, 0, {}, {}, since(started)});
  }
  // An event without a string "type" is recorded with an empty event_type, and ms stays 0 because
  // no start time is passed in.
  void record_event(std::string_view kind, k7_json::JsonRef event, std::uint64_t generation) override {
    auto type = event.get("type").as_string();
    add({"event", "client", std::string(kind), 0, generation, std::string(type.value_or("")), {}, 0});
  }
  void record_frame(std::string_view stage, std::string_view kind) override {
    add({"frame", std::string(stage), std::string(kind), 0, 0, {}, {}, 0});
  }
  void record_resnapshot(std::string_view stage, std::string_view kind, std::size_t rows,
                         platform::SteadyTime reads_done) override {
    add({"resnapshot", std::string(stage), std::string(kind), rows, 0, {}, {}, since(reads_done)});
  }
  // The time spent connecting is taken off: started 120 ms ago with 50 ms of connect is recorded
  // as 70.
  void record_load(std::string_view stage, std::string_view kind, std::string_view session_id,
                   std::chrono::duration<double, std::milli> connect,
                   platform::SteadyTime started) override {
    add({"load", std::string(stage), std::string(kind), 0, 0, {}, std::string(session_id),
         since(started) - connect.count()});
  }

  void record_part_delta(std::string_view stage, std::string_view kind, std::string_view session_id,
                         std::string_view message_id, std::string_view delta) override {
    add(ui("part_delta", stage, kind, session_id, message_id, delta));
  }
  void record_content(std::string_view stage, std::string_view kind, std::string_view session_id,
                      std::string_view message_id) override {
    add(ui("content", stage, kind, session_id, message_id, {}));
  }
  void record_message(std::string_view stage, std::string_view kind, std::string_view session_id,
                      std::string_view message_id) override {
    add(ui("message", stage, kind, session_id, message_id, {}));
  }
  // A busy change belongs to a session and not to a message, so message_id and delta stay empty.
  void record_busy(std::string_view stage, std::string_view kind, std::string_view session_id) override {
    add(ui("busy", stage, kind, session_id, {}, {}));
  }

  // Returns a copy made under the lock, so the caller can walk it while hooks go on adding.
  std::vector<TraceRecord> records() const {
    std::lock_guard lock(mutex_);
    return records_;
  }

 private:
  // The braces fill the fields in declaration order up to ms; message_id and delta come after it
  // and are set by name.
  static TraceRecord ui(std::string_view hook, std::string_view stage, std::string_view kind,
                        std::string_view session_id, std::string_view message_id, std::string_view delta) {
    TraceRecord r{std::string(hook), std::string(stage), std::string(kind), 0, 0, {}, std::string(session_id), 0};
    r.message_id = std::string(message_id);
    r.delta = std::string(delta);
    return r;
  }
  // Keeps fractions of a millisecond, and is negative when t lies after the clock's now.
  double since(platform::SteadyTime t) const {
    return std::chrono::duration<double, std::milli>(clock_->now() - t).count();
  }
  // The record is complete, its clock reading included, before the lock is taken. With several
  // threads the list therefore follows the order in which they got the lock, which may differ from
  // the order of their clock readings.
  void add(TraceRecord r) {
    std::lock_guard lock(mutex_);
    records_.push_back(std::move(r));
  }
  std::shared_ptr<const platform::Clock> clock_;
  // Mutable so that the const records() can lock it.
  mutable std::mutex mutex_;
  std::vector<TraceRecord> records_;
};

}  // namespace k7_trace_recorder
