/*
 * Turns a JSON list of steps into ScriptStep values and plays them in order against a FakeEngine.
 * Parsing checks the whole list before anything runs, and the first bad step gives an error in
 * place of a partial script. Playing acts on two separate things: the model, which holds sessions
 * and messages, and the feed, which sends bytes to open streams. Only a text step touches both.
 */
#include "testing/k7_fake_engine/event_script.hpp"

#include "testing/k7_fake_engine/fake_engine.hpp"

namespace k7_fake_engine {

using k7_json::JsonRef;
using k7_json::JsonValue;

JsonValue text_delta_event(const std::string& session, const std::string& message, std::uint64_t ordinal,
                           const std::string& delta) {
  return JsonValue::object({{"type", JsonValue::of_string("session.text.delta")},
                            {"data", JsonValue::object({{"sessionID", JsonValue::of_string(session)},
                                                        {"assistantMessageID", JsonValue::of_string(message)},
                                                        {"ordinal", JsonValue::of_unsigned(ordinal)},
                                                        {"delta", JsonValue::of_string(delta)}})}});
}

std::expected<std::vector<ScriptStep>, std::string> parse_script(JsonRef steps) {
  std::vector<ScriptStep> out;
  auto str = [](JsonRef v, std::string_view key) { return std::string(v.get(key).as_string().value_or("")); };
  // The parsed steps keep handles into a document of their own.
  const JsonValue doc = JsonValue::array({});
  // The keys are tried in a fixed order and the first match decides, so a step with both "event"
  // and "raw" is an event. A key tested by type, such as "raw" with a number, falls through and
  // ends as an unknown step.
  for (auto s : steps.elements()) {
    ScriptStep step;
    if (auto v = s.find("event")) {
      step.kind = ScriptStep::Kind::Event;
      // Writing the value out and parsing it again gives the step its own copy, independent of the
      // document that `steps` points into.
      step.value = *k7_json::parse_json(k7_json::to_json_text(*v));
    } else if (auto raw = s.get("raw").as_string()) {
      step.kind = ScriptStep::Kind::Raw;
      step.text = std::string(*raw);
    } else if (auto ms = s.get("pause_ms").as_unsigned()) {
      step.kind = ScriptStep::Kind::Pause;
      step.number = *ms;
    } else if (auto t = s.find("text")) {
      step.kind = ScriptStep::Kind::Text;
      step.session = str(*t, "session");
      step.message = str(*t, "message");
      // A missing ordinal counts as 0, and missing strings become empty.
      step.number = t->get("ordinal").as_unsigned().value_or(0);
      step.text = str(*t, "delta");
    } else if (auto m = s.find("message")) {
      step.kind = ScriptStep::Kind::Message;
      step.session = str(*m, "session");
      step.value = *k7_json::parse_json(k7_json::to_json_text(m->get("value")));
    } else if (auto c = s.find("complete")) {
      step.kind = ScriptStep::Kind::Complete;
      step.session = str(*c, "session");
      step.message = str(*c, "message");
    } else if (auto lag = s.get("history_lag").as_unsigned()) {
      step.kind = ScriptStep::Kind::Lag;
      step.number = *lag;
    } else if (auto b = s.find("burst")) {
      step.kind = ScriptStep::Kind::Burst;
      auto count = b->get("count").as_unsigned();
      auto e = b->find("event");
      if (!count || !e) return std::unexpected("burst step needs \"count\" and \"event\": " + k7_json::to_json_text(s));
      step.number = *count;
      step.value = *k7_json::parse_json(k7_json::to_json_text(*e));
    } else if (auto end = s.get("end").as_string()) {
      if (*end != "clean" && *end != "drop" && *end != "mid_frame")
        return std::unexpected("unknown end " + std::string(*end));
      step.kind = ScriptStep::Kind::End;
      // "clean" gives a clean end, "drop" a dropped connection, and "mid_frame" a clean end after
      // a cut-off frame.
      step.clean = *end != "drop";
      step.mid_frame = *end == "mid_frame";
    } else if (s.contains("wait_stream")) {
      step.kind = ScriptStep::Kind::WaitStream;
    } else {
      return std::unexpected("unknown feed_script step " + k7_json::to_json_text(s));
    }
    out.push_back(std::move(step));
  }
  return out;
}

void run_script(FakeEngine& engine, const std::vector<ScriptStep>& steps) {
  for (const auto& step : steps) {
    if (engine.stopping()) return;
    switch (step.kind) {
      case ScriptStep::Kind::Event:
        engine.feed().publish(step.value);
        break;
      case ScriptStep::Kind::Raw:
        engine.feed().publish_raw(step.text);
        break;
      case ScriptStep::Kind::Pause:
        // A pause that returns false ends the script, and the remaining steps are not played.
        if (!engine.pause(static_cast<int>(step.number))) return;
        break;
      case ScriptStep::Kind::Text:
        // The model is updated before the event goes out, so a client that reads the history on
        // seeing the delta finds the text there.
        engine.model().append_text(step.session, step.message, step.number, step.text);
        engine.feed().publish(text_delta_event(step.session, step.message, step.number, step.text));
        break;
      case ScriptStep::Kind::Message:
        // No event is published for this; a script that wants clients to hear of it adds an event
        // step.
        engine.model().put_message(step.session, step.value);
        break;
      case ScriptStep::Kind::Complete:
        engine.model().complete_message(step.session, step.message, 1700000999000);
        break;
      case ScriptStep::Kind::Lag:
        engine.model().set_history_lag(step.number);
        break;
      case ScriptStep::Kind::Burst:
        // The parentheses matter: they make step.number copies, while braces would make a list of
        // elements.
        engine.feed().publish_many(std::vector<JsonValue>(step.number, step.value));
        break;
      case ScriptStep::Kind::End:
        // The frame lacks its closing brace and the blank line that ends it. It has to go first,
        // since an ended stream takes no more bytes.
        if (step.mid_frame) engine.feed().publish_raw("data: {\"type\":\"session.renamed\"");
        engine.feed().end_streams(step.clean);
        break;
      case ScriptStep::Kind::WaitStream:
        // Waits in slices of 100 ms so that a stopping engine is noticed soon, even if no client
        // connects.
        while (!engine.stopping() && !engine.feed().wait_open_streams(1, std::chrono::milliseconds(100))) {
        }
        break;
    }
  }
}

}  // namespace k7_fake_engine
