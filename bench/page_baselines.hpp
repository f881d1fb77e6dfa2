// The two baselines that the page benchmarks share: the ~10 MB messages page
// (generated once per process, seed 1) and the timing of simdjson's DOM parse
// and of our parse_json over it. Each program registers them itself, so that
// every ratio it prints comes from one run.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include <simdjson.h>

#include "bench/messages_page.hpp"
#include "client/k7_json/json.hpp"

namespace k7_bench {

inline const std::string& page() {
  static const std::string p = make_messages_page(std::size_t{10} << 20, 1);
  return p;
}

// simdjson DOM parse of the page bytes, parser reused: the floor.
inline void simdjson_dom(benchmark::State& state) {
  const simdjson::padded_string padded(page());
  simdjson::dom::parser parser;
  for (auto _ : state) {
    simdjson::dom::element doc;
    auto err = parser.parse(padded).get(doc);
    if (err) state.SkipWithError(simdjson::error_message(err));
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page().size()));
}

// parse_json of the page: a validated document, freed each iteration.
inline void k7_parse_json(benchmark::State& state) {
  for (auto _ : state) {
    auto answer = k7_json::parse_json(page());
    if (!answer) {
      state.SkipWithError(answer.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(answer);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page().size()));
}

}  // namespace k7_bench
