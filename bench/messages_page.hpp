// Generator of an engine "messages page" for benchmarks: the answer of
// GET /session/{id}/message, {"data":[message...],"cursor":{...}},
// with messages shaped as the engine client's message decoders read them: user prompts
// (text, files), and assistant messages (model, tokens, cost, time) whose
// "content" holds text, reasoning and tool items (tool state with status,
// input object, content array, metadata, error). Texts are long and varied:
// markdown, code with escapes (quotes, backslashes, tabs, newlines, control
// characters), non-ASCII (accents, CJK, emoji) and escaped surrogate pairs.
//
// Deterministic: the same (approx_bytes, seed) give the same bytes on every
// machine. The result is valid JSON, a little over `approx_bytes` long.
#pragma once

#include <cstddef>
#include <string>

namespace k7_bench {

std::string make_messages_page(std::size_t approx_bytes, unsigned seed);

}  // namespace k7_bench
