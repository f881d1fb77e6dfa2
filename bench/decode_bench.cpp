// Decoding a session's history: a ~10 MB engine messages page
// (bench/messages_page.hpp) read the way the session snapshot reads it.
//
//   simdjson_dom          simdjson DOM parse of the page bytes, parser reused:
//                         the floor to compare against
//   k7_parse_json         parse_json alone, for the split of the total
//   k7_parse_and_decode   parse_json + the "data" array + decode_messages +
//                         decode_assistant_content of every assistant message
//   k7_decode_only        the same decoding on an already parsed page
//
// The goal is k7_parse_and_decode within 3x of simdjson_dom; compare the two
// "Time" columns of one run.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <simdjson.h>

#include "bench/page_baselines.hpp"
#include "client/k7_engine/assistant_part.hpp"
#include "client/k7_engine/json_read.hpp"
#include "client/k7_engine/message.hpp"
#include "client/k7_json/json.hpp"

namespace {

using k7_bench::page;

// Decodes every message of the page and the parts of every assistant
// message; returns the number of parts, or an error text.
std::expected<std::size_t, std::string> decode_page(const k7_json::JsonValue& answer) {
  auto data = k7_engine::json_array_field(answer, "data");
  if (!data) return std::unexpected(data.error());
  std::vector<k7_json::JsonValue> values;
  values.reserve(data->size());
  for (k7_json::JsonRef v : data->elements()) values.push_back(answer.share(v));
  auto messages = k7_engine::decode_messages(values);
  if (!messages) return std::unexpected(messages.error());
  std::size_t parts = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if ((*messages)[i].type != k7_engine::MessageType::assistant) continue;
    auto content = k7_engine::decode_assistant_content(values[i]);
    if (!content) return std::unexpected(content.error());
    parts += content->size();
  }
  return parts;
}

BENCHMARK(k7_bench::simdjson_dom)->Name("simdjson_dom")->Unit(benchmark::kMillisecond);

BENCHMARK(k7_bench::k7_parse_json)->Name("k7_parse_json")->Unit(benchmark::kMillisecond);

void BM_ParseAndDecode(benchmark::State& state) {
  for (auto _ : state) {
    auto answer = k7_json::parse_json(page());
    if (!answer) {
      state.SkipWithError(answer.error().c_str());
      break;
    }
    auto parts = decode_page(*answer);
    if (!parts) {
      state.SkipWithError(parts.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(*parts);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page().size()));
}
BENCHMARK(BM_ParseAndDecode)->Name("k7_parse_and_decode")->Unit(benchmark::kMillisecond);

void BM_DecodeOnly(benchmark::State& state) {
  auto answer = k7_json::parse_json(page());
  if (!answer) {
    state.SkipWithError(answer.error().c_str());
    return;
  }
  for (auto _ : state) {
    auto parts = decode_page(*answer);
    if (!parts) {
      state.SkipWithError(parts.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(*parts);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page().size()));
}
BENCHMARK(BM_DecodeOnly)->Name("k7_decode_only")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
