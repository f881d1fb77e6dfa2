/*
 * Reads message files and checks their JSON by hand against the accepted shapes.
 * load_timeline_file picks a reader by file extension; JSON text goes through message_from, which
 * hands each entry of "parts" to part_from_json. Errors travel back up as text, and each level
 * puts its own place in front, so the reader of the error sees file, line, message and part in
 * that order. The first error ends the load, and messages gathered before it are dropped. The
 * parsed document is passed down as `owner` beside each reference into it, so that tool input and
 * metadata can be shared from it.
 */
#include "timeline/bin/timeline_messages.hpp"

#include <filesystem>

#include <fmt/format.h>

#include "platform/files.hpp"

namespace k7_render_markdown_cli {

namespace {

using document::TimelineMessage;
using policy::TimelinePart;

// 256 * 2^20 = 268,435,456 bytes, the limit handed to read_file.
constexpr std::size_t kMaxFileBytes = std::size_t{256} << 20;

// A missing key and a value of another type give the same error. The string is copied, so it does
// not depend on the parsed document.
std::expected<std::string, std::string> string_member(k7_json::JsonRef v, std::string_view key) {
  const auto m = v.find(key);
  if (!m || !m->as_string()) return std::unexpected(fmt::format("\"{}\" must be a string", key));
  return std::string(*m->as_string());
}

// A missing key and null both succeed with an empty optional, while "" stays a present value.
// Callers check the expected first and then move the optional out of it.
std::expected<std::optional<std::string>, std::string> optional_string(k7_json::JsonRef v, std::string_view key) {
  const auto m = v.find(key);
  if (!m || m->is_null()) return std::optional<std::string>();
  if (!m->as_string()) return std::unexpected(fmt::format("\"{}\" must be a string or null", key));
  return std::optional<std::string>(std::string(*m->as_string()));
}

std::expected<std::uint64_t, std::string> millis(k7_json::JsonRef v, std::string_view key) {
  const auto m = v.find(key);
  if (!m || !m->as_unsigned()) return std::unexpected(fmt::format("\"time\".\"{}\" must be a whole number", key));
  return *m->as_unsigned();
}

// The order of the key tests decides the kind: tool, reasoning, text, unsupported. An object with
// both "tool" and "text" is read as a tool and fails without "call_id". `v` must lie inside
// `owner`, because input and metadata are shared through it.
std::expected<TimelinePart, std::string> part_from_json(const k7_json::JsonValue& owner, k7_json::JsonRef v) {
  if (!v.is_object()) return std::unexpected("a part must be an object");
  if (v.contains("tool")) {
    auto name = string_member(v, "tool");
    if (!name) return std::unexpected(name.error());
    auto call_id = string_member(v, "call_id");
    if (!call_id) return std::unexpected(call_id.error());
    const auto state = v.find("state");
    if (!state || !state->is_object()) return std::unexpected("\"state\" must be an object");
    policy::ToolPartState s;
    auto status = string_member(*state, "status");
    if (!status) return std::unexpected("state: " + status.error());
    s.status = std::move(*status);
    if (const auto content = state->find("content"); content && !content->is_null()) {
      if (!content->is_array()) return std::unexpected("state: \"content\" must be an array");
      for (k7_json::JsonRef item : content->elements()) {
        // A null adds an empty entry instead of being dropped, so positions hold: ["a", null, "b"]
        // gives three entries.
        if (item.is_null())
          s.content.emplace_back();
        else if (item.as_string())
          s.content.emplace_back(std::string(*item.as_string()));
        else
          return std::unexpected("state: \"content\" holds strings or nulls");
      }
    }
    auto output = optional_string(*state, "output");
    if (!output) return std::unexpected("state: " + output.error());
    s.output = std::move(*output);
    auto error = optional_string(*state, "error");
    if (!error) return std::unexpected("state: " + error.error());
    s.error = std::move(*error);
    // Only a missing key gets the empty object; a value that is there is taken without a check of
    // its type.
    s.input = state->contains("input") ? owner.share(state->get("input")) : k7_json::JsonValue::object({});
    s.metadata = state->contains("metadata") ? owner.share(state->get("metadata")) : k7_json::JsonValue::object({});
    return TimelinePart::Tool{std::move(*call_id), std::move(*name), std::move(s)};
  }
  if (v.contains("reasoning")) {
    auto text = string_member(v, "reasoning");
    if (!text) return std::unexpected(text.error());
    std::optional<policy::ReasoningTime> timing;
    // Once "time" is an object, "start" is required. {"start": 5} gives start 5 and no end, as
    // does an "end" of null.
    if (const auto time = v.find("time"); time && !time->is_null()) {
      if (!time->is_object()) return std::unexpected("\"time\" must be an object");
      auto start = millis(*time, "start");
      if (!start) return std::unexpected(start.error());
      timing = policy::ReasoningTime{*start, std::nullopt};
      if (const auto end = time->find("end"); end && !end->is_null()) {
        auto e = millis(*time, "end");
        if (!e) return std::unexpected(e.error());
        timing->end = *e;
      }
    }
    return TimelinePart::Reasoning{timing, std::move(*text)};
  }
  if (v.contains("text")) {
    auto text = string_member(v, "text");
    if (!text) return std::unexpected(text.error());
    return TimelinePart::Text{std::move(*text)};
  }
  // Only true counts; {"unsupported": false} falls through to the error below.
  if (v.get("unsupported").as_bool() == true) return TimelinePart::Unsupported{};
  return std::unexpected("a part is {\"text\"}, {\"reasoning\"}, {\"tool\"} or {\"unsupported\": true}");
}

// "parts" wins when both keys are there, and "text" is then not read. An empty array gives a
// message without parts; a "parts" of another type is an error and does not fall back to "text".
std::expected<TimelineMessage, std::string> message_from(const k7_json::JsonValue& owner, k7_json::JsonRef v) {
  if (!v.is_object()) return std::unexpected("a message must be an object");
  auto id = string_member(v, "id");
  if (!id) return std::unexpected(id.error());
  if (const auto parts = v.find("parts")) {
    if (!parts->is_array()) return std::unexpected("\"parts\" must be an array");
    TimelineMessage::Parts m{std::move(*id), {}};
    std::size_t i = 0;
    for (k7_json::JsonRef p : parts->elements()) {
      ++i;
      auto part = part_from_json(owner, p);
      if (!part) return std::unexpected(fmt::format("part {}: {}", i, part.error()));
      m.parts.push_back(std::move(*part));
    }
    return TimelineMessage(std::move(m));
  }
  auto text = string_member(v, "text");
  if (!text) return std::unexpected(text.error() + " (or give \"parts\")");
  return TimelineMessage(TimelineMessage::Plain{std::move(*id), std::move(*text)});
}

}  // namespace

// The value is both the owner and the message itself. An array is refused here, while
// load_timeline_file accepts one.
std::expected<TimelineMessage, std::string> timeline_message_from_json(const k7_json::JsonValue& value) {
  return message_from(value, value);
}

// The file is read before its extension is looked at, so an unreadable file reports the read error
// even when its extension is unknown. Extensions are compared exactly: ".MD" is refused.
std::expected<std::vector<TimelineMessage>, std::string> load_timeline_file(const std::string& path) {
  const auto bytes = platform::read_file(std::filesystem::path(path), kMaxFileBytes);
  if (!bytes) return std::unexpected(fmt::format("cannot read {}: {}", path, bytes.error().message()));
  const std::filesystem::path p(path);
  const std::string ext = p.extension().string();
  const std::string name = p.filename().string();
  std::vector<TimelineMessage> out;
  if (ext == ".txt") {
    out.emplace_back(TimelineMessage::Plain{name, *bytes});
    return out;
  }
  if (ext == ".md") {
    out.emplace_back(TimelineMessage::Parts{name, {TimelinePart::Text{*bytes}}});
    return out;
  }
  // Appends the messages of one JSON text to `out` and returns the error text, or nothing on
  // success. After an error `out` may hold some messages already; both callers then return the
  // error instead of it.
  const auto add = [&](std::string_view text, const std::string& where) -> std::optional<std::string> {
    auto v = k7_json::parse_json(text);
    if (!v) return fmt::format("{}: {}", where, v.error());
    // This holds for a .jsonl line too: an array there adds each of its messages. An empty array
    // adds none and is no error.
    if (v->is_array()) {
      std::size_t i = 0;
      for (k7_json::JsonRef m : v->elements()) {
        ++i;
        auto message = message_from(*v, m);
        if (!message) return fmt::format("{}: message {}: {}", where, i, message.error());
        out.push_back(std::move(*message));
      }
      return std::nullopt;
    }
    auto message = message_from(*v, *v);
    if (!message) return fmt::format("{}: {}", where, message.error());
    out.push_back(std::move(*message));
    return std::nullopt;
  };
  if (ext == ".json") {
    if (auto e = add(*bytes, name)) return std::unexpected(*e);
    return out;
  }
  if (ext == ".jsonl") {
    std::size_t line = 0;
    std::string_view rest = *bytes;
    while (!rest.empty()) {
      ++line;
      const std::size_t nl = rest.find('\n');
      std::string_view l = rest.substr(0, nl);
      // Without a newline the line was all that remained, and the empty view ends the loop.
      rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
      if (l.find_first_not_of(" \t\r") == std::string_view::npos) continue;
      if (auto e = add(l, fmt::format("{}: line {}", name, line))) return std::unexpected(*e);
    }
    return out;
  }
  return std::unexpected(fmt::format("{}: messages come from .txt, .md, .json or .jsonl files", name));
}

}  // namespace k7_render_markdown_cli
