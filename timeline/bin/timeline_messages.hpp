// Timeline messages from files, for k7-render-markdown --timeline and the
// timeline benches and tests.
//
//   auto messages = k7_render_markdown_cli::load_timeline_file("answer.md");
//
// - `.txt`: one plain (user) message, its id the file name;
// - `.md`: one assistant message with one text part, its id the file name;
// - `.json`: one message object or an array of them; `.jsonl`: one object per
//   line (blank lines skipped). A message is {"id", "text"} (plain) or
//   {"id", "parts": [...]}; a part is {"text"}, {"reasoning", "time":
//   {"start", "end"}}, {"tool", "call_id", "state": {"status", "content",
//   "output", "error", "input", "metadata"}} or {"unsupported": true}.
//
// Errors are texts naming the file and the place ("a.json: message 2: part
// 1: ..."). Pure; any thread.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "client/k7_json/json.hpp"
#include "timeline/document/timeline_message.hpp"

namespace k7_render_markdown_cli {

std::expected<document::TimelineMessage, std::string> timeline_message_from_json(const k7_json::JsonValue& value);
std::expected<std::vector<document::TimelineMessage>, std::string> load_timeline_file(const std::string& path);

}  // namespace k7_render_markdown_cli
