// Event scripts: steps the fake engine runs against its feed and session
// model, from a scenario file's "feed_script" or built in C++.
//
// Steps (JSON form in parentheses):
//   event    ({"event": {...}})          publish one event;
//   raw      ({"raw": "bytes"})          publish raw bytes (split lines,
//                                        CRLF, comments, invalid JSON...);
//   pause    ({"pause_ms": N});
//   text     ({"text": {"session","message","ordinal","delta"}})
//            append the delta to the model and publish session.text.delta;
//   message  ({"message": {"session", "value": {...}}}) put a message;
//   complete ({"complete": {"session","message"}}) mark it completed;
//   lag      ({"history_lag": N});
//   burst    ({"burst": {"count": N, "event": {...}}}) N copies of the
//            event pre-rendered as one block: as fast as the socket takes
//            them;
//   end      ({"end": "clean" | "drop" | "mid_frame"}) end the open streams;
//            "mid_frame" first sends half a frame ("data:" line without its
//            blank line), then the final chunk;
//   wait     ({"wait_stream": true}) wait until a stream is open again.
#pragma once

#include <expected>
#include <string>
#include <thread>
#include <vector>

#include "client/k7_json/json.hpp"

namespace k7_fake_engine {

class FakeEngine;

struct ScriptStep {
  enum class Kind { Event, Raw, Pause, Text, Message, Complete, Lag, End, WaitStream, Burst };
  Kind kind = Kind::Event;
  k7_json::JsonValue value;  // Event: the event; Message: the message
  std::string text;          // Raw: bytes; Text: delta
  std::string session, message;
  std::uint64_t number = 0;  // Pause: ms; Text: ordinal; Lag: deltas; Burst: count
  bool clean = false;        // End
  bool mid_frame = false;    // End
};

// The steps of a "feed_script" array.
std::expected<std::vector<ScriptStep>, std::string> parse_script(k7_json::JsonRef steps);

// Runs the steps in order on the calling thread; stops early when the engine
// stops.
void run_script(FakeEngine& engine, const std::vector<ScriptStep>& steps);

// A session.text.delta event.
k7_json::JsonValue text_delta_event(const std::string& session, const std::string& message, std::uint64_t ordinal,
                                    const std::string& delta);

}  // namespace k7_fake_engine
