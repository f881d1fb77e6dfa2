// JSON reader and writer benchmarks on a ~10 MB engine messages page
// (bench/messages_page.hpp).
//
//   simdjson_dom        simdjson 3.0.1 DOM parse, parser reused (the floor;
//                       it cannot keep our number forms)
//   k7_parse_json       k7_json::parse_json: validated document, freed each
//                       iteration (what the client pays)
//   rapidjson_sax_empty RapidJSON 1.1 Reader, iterative, validating UTF-8,
//                       numbers as strings, full precision, EMPTY handler
//   rapidjson_sax_arena the same Reader feeding the same arena layout as
//                       k7_json (numbers classified from their literal):
//                       the alternative design, measured, not used
//   k7_write_json       k7_json::to_json_text of the parsed page
//   k7_equality         structural equality of two parses of the page
//
// Measured here (Debian 12, g++ 12, RelWithDebInfo, 10.5 MB page, seed 1,
// median of 5 on a shared, loaded 8-core machine):
//   simdjson_dom 10.2 ms, k7_parse_json 17.5 ms (1.7x), rapidjson_sax_empty
//   80.8 ms, rapidjson_sax_arena 70.3 ms, k7_write_json 14.1 ms,
//   k7_equality 5.0 ms.
// The page is text-heavy (18% of its bytes are non-ASCII, an escape every
// ~65 bytes), which is where RapidJSON's encoding validation is slowest.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>
#include <simdjson.h>

#include "bench/page_baselines.hpp"
#include "client/k7_json/json.hpp"
#include "client/k7_json/json_internal.hpp"

namespace {

using k7_bench::page;

BENCHMARK(k7_bench::simdjson_dom)->Name("simdjson_dom")->Unit(benchmark::kMillisecond);

BENCHMARK(k7_bench::k7_parse_json)->Name("k7_parse_json")->Unit(benchmark::kMillisecond);

constexpr unsigned kRapidFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag |
                                 rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseFullPrecisionFlag |
                                 rapidjson::kParseStopWhenDoneFlag;

void BM_RapidJsonSaxEmpty(benchmark::State& state) {
  for (auto _ : state) {
    rapidjson::Reader reader;
    rapidjson::StringStream ss(page().c_str());
    rapidjson::BaseReaderHandler<> handler;
    auto r = reader.Parse<kRapidFlags>(ss, handler);
    if (r.IsError()) state.SkipWithError(rapidjson::GetParseError_En(r.Code()));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page().size()));
}
BENCHMARK(BM_RapidJsonSaxEmpty)->Name("rapidjson_sax_empty")->Unit(benchmark::kMillisecond);

// The RapidJSON design: SAX events -> the k7_json node layout. (Without the
// extra checks k7_json needs on top: BOM, lone low surrogates, depth.)
class ArenaHandler : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, ArenaHandler> {
 public:
  using Node = k7_json::detail::Node;
  using Member = k7_json::detail::Member;

  explicit ArenaHandler(k7_json::detail::Document& doc, std::size_t text_size) : doc_(doc) {
    out_ = doc.arena.allocate_block(text_size);
    doc.arena.set_block_size(1 << 20);
  }

  bool Null() { return push(Node{}); }
  bool Bool(bool b) {
    Node n;
    n.kind = k7_json::Kind::Bool;
    n.b = b;
    return push(n);
  }
  bool RawNumber(const char* s, rapidjson::SizeType len, bool) {
    Node n;
    n.kind = k7_json::Kind::Number;
    const bool neg = s[0] == '-';
    bool integral = true;
    for (rapidjson::SizeType i = 0; i < len; ++i)
      if (s[i] == '.' || s[i] == 'e' || s[i] == 'E') integral = false;
    if (integral) {
      std::uint64_t mag = 0;
      auto r = std::from_chars(s + neg, s + len, mag);
      if (r.ec == std::errc() && !neg) {
        n.form = k7_json::NumberForm::Unsigned;
        n.u = mag;
        return push(n);
      }
      if (r.ec == std::errc() && neg && mag != 0 && mag <= (std::uint64_t{1} << 63)) {
        n.form = k7_json::NumberForm::Negative;
        n.i = static_cast<std::int64_t>(0 - mag);
        return push(n);
      }
    }
    double d = 0;
    auto r = std::from_chars(s, s + len, d);
    if (r.ec != std::errc() || !std::isfinite(d)) return false;
    n.form = k7_json::NumberForm::Double;
    n.d = d;
    return push(n);
  }
  bool String(const char* s, rapidjson::SizeType len, bool) {
    Node n;
    n.kind = k7_json::Kind::String;
    n.str = copy(s, len);
    n.len = len;
    return push(n);
  }
  bool Key(const char* s, rapidjson::SizeType len, bool) {
    keys_.push_back({copy(s, len), len});
    return true;
  }
  bool StartObject() {
    frames_.push_back({values_.size(), keys_.size()});
    return true;
  }
  bool EndObject(rapidjson::SizeType count) {
    auto [vs, ks] = frames_.back();
    frames_.pop_back();
    Member* ms = count ? doc_.arena.allocate_array<Member>(count) : nullptr;
    for (std::size_t j = 0; j < count; ++j) {
      ms[j].key = keys_[ks + j].first;
      ms[j].key_len = keys_[ks + j].second;
      ms[j].value = values_[vs + j];
    }
    values_.resize(vs);
    keys_.resize(ks);
    Node n;
    n.kind = k7_json::Kind::Object;
    n.len = count;
    n.members = ms;
    return push(n);
  }
  bool StartArray() {
    frames_.push_back({values_.size(), 0});
    return true;
  }
  bool EndArray(rapidjson::SizeType count) {
    auto [vs, ks] = frames_.back();
    frames_.pop_back();
    Node* es = count ? doc_.arena.allocate_array<Node>(count) : nullptr;
    if (count) std::memcpy(static_cast<void*>(es), values_.data() + vs, count * sizeof(Node));
    values_.resize(vs);
    Node n;
    n.kind = k7_json::Kind::Array;
    n.len = count;
    n.elems = es;
    return push(n);
  }
  const Node& root() const { return values_.front(); }

 private:
  bool push(const Node& n) {
    values_.push_back(n);
    return frames_.size() <= 128;
  }
  const char* copy(const char* s, std::size_t len) {
    char* p = out_;
    std::memcpy(p, s, len);
    out_ += len;
    return p;
  }
  k7_json::detail::Document& doc_;
  char* out_;
  std::vector<Node> values_;
  std::vector<std::pair<const char*, std::uint32_t>> keys_;
  std::vector<std::pair<std::size_t, std::size_t>> frames_;
};

void BM_RapidJsonSaxArena(benchmark::State& state) {
  for (auto _ : state) {
    auto doc = std::make_shared<k7_json::detail::Document>();
    ArenaHandler handler(*doc, page().size());
    rapidjson::Reader reader;
    rapidjson::StringStream ss(page().c_str());
    auto r = reader.Parse<kRapidFlags>(ss, handler);
    if (r.IsError()) state.SkipWithError(rapidjson::GetParseError_En(r.Code()));
    doc->root = handler.root();
    benchmark::DoNotOptimize(doc->root);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page().size()));
}
BENCHMARK(BM_RapidJsonSaxArena)->Name("rapidjson_sax_arena")->Unit(benchmark::kMillisecond);

void BM_WriteJson(benchmark::State& state) {
  auto v = k7_json::parse_json(page());
  if (!v) {
    state.SkipWithError(v.error().c_str());
    return;
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = k7_json::to_json_text(*v);
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_WriteJson)->Name("k7_write_json")->Unit(benchmark::kMillisecond);

void BM_Equality(benchmark::State& state) {
  auto a = k7_json::parse_json(page());
  auto b = k7_json::parse_json(page());
  if (!a || !b) {
    state.SkipWithError("parse failed");
    return;
  }
  for (auto _ : state) {
    bool eq = *a == *b;
    if (!eq) state.SkipWithError("not equal");
    benchmark::DoNotOptimize(eq);
  }
}
BENCHMARK(BM_Equality)->Name("k7_equality")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
