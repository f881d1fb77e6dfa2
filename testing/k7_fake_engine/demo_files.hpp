// k7_fake_engine demo files: the file-changing tool calls of the demo
// conversation and the generated texts of the "big-diff" scenario.
//
//   for (JsonValue part : demo_file_change_parts("call_demo1")) content.push_back(part);
//   BigDiffTexts t = big_diff_texts();   // 100,000 lines, 1 % edited, fixed seed
//
// Everything is generated from fixed seeds: the same texts on every run.
// Pure; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "client/k7_json/json.hpp"

namespace k7_fake_engine {

// The demo's edit: src/demo.rs before and after (about 40 lines, one word
// changed, one tab-indented line).
struct DemoEdit {
  std::string path, old_text, new_text;
};
DemoEdit demo_edit();

// A unified diff of two whole texts: a git file header and one hunk from
// line 1 over every line.
std::string whole_file_patch(const std::string& path, const std::string& old_text, const std::string& new_text);

// Three completed tool parts (content items as the engine sends them): an
// "edit" of src/demo.rs whose metadata lists its patch and counts, a
// "write" of a new docs/plan.md, and a "patch" whose metadata lists two
// files, one of them twice. Ids: PREFIX_edit, PREFIX_write, PREFIX_patch.
std::vector<k7_json::JsonValue> demo_file_change_parts(const std::string& id_prefix);

// The big-diff texts: a generated file of `lines` lines (every tenth one
// tab-indented), the same with 1 % of its lines edited at scattered places,
// and a second generated file of `lines` lines for a write.
struct BigDiffTexts {
  std::string old_text, new_text, written;
};
BigDiffTexts big_diff_texts(std::size_t lines = 100'000, std::uint32_t seed = 2026);

// The long-session history: `count` messages (at least the three special
// ones) of session `session_id`, generated from a fixed seed: user prompts
// and assistant answers (markdown with code and tables, tool calls,
// reasoning), one instruction notice (a system message naming AGENTS.md),
// one "model-switched" message and one user message with two attachments.
// Message ids are `id_prefix` and the five-digit position.
std::vector<k7_json::JsonValue> long_session_messages(const std::string& session_id, std::size_t count = 10'000,
                                                      std::string_view id_prefix = "msg_long");

// A captured model request as the engine's context route gives it (JSON
// text): system, two messages, tools and a string tool choice.
std::string context_capture_text(const std::string& session_id, std::uint64_t request);

}  // namespace k7_fake_engine
