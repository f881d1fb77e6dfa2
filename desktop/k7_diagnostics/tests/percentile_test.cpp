// The traces' percentile rule, through the probe program's entry as a
// reviewer runs it, and the trace files' modes and buffering.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <sstream>

#include "desktop/k7_diagnostics/trace_file.hpp"
#include "desktop/k7_diagnostics/trace_probe.hpp"
#include "testing/scratch_dir.hpp"

namespace k7_diagnostics {
namespace {

// Runs the percentile probe through in-memory streams and compares its exit code and both outputs
// with exact text, so number formatting is checked too. The sorting and percentile functions are
// then called directly at a sample count where float and double arithmetic part ways. The trace
// file test reads the file back between writes to see when held bytes reach it.
struct ProbeRun {
  int code;
  std::string out, err;
};

ProbeRun probe(std::vector<std::string> args, const std::string& input = "") {
  std::istringstream in(input);
  std::ostringstream out, err;
  const int code = run_trace_probe(args, in, out, err);
  return {code, out.str(), err.str()};
}

TEST(TracePercentiles, ProbeTable) {
  struct Row {
    std::vector<std::string> args;
    std::string out;
  };
  // The index is (n − 1) × p rounded to nearest, halves upward, into the sorted values. For 4, 1,
  // 3, 2 the sorted list is 1, 2, 3, 4: p50 falls at 3 × 0.5 = 1.5, so index 2 and value 3, and
  // p95 at 2.85, so index 3 and value 4.
  const std::vector<Row> rows = {
      {{"percentiles"}, R"({"p50":0.0,"p95":0.0,"max":0.0})"},
      {{"percentiles", "7.5"}, R"({"p50":7.5,"p95":7.5,"max":7.5})"},
      {{"percentiles", "4", "1", "3", "2"}, R"({"p50":3.0,"p95":4.0,"max":4.0})"},
      {{"percentiles", "--frame", "10", "40"}, R"({"p50":40.0,"p95":40.0,"p99":40.0,"max":40.0})"},
      {{"percentiles", "--frame"}, R"({"p50":0.0,"p95":0.0,"p99":0.0,"max":0.0})"},
      // Total order: -0 before +0, NaN after +inf (written as null).
      {{"percentiles", "0", "-0"}, R"({"p50":0.0,"p95":0.0,"max":0.0})"},
      {{"percentiles", "-0", "-0", "0"}, R"({"p50":-0.0,"p95":0.0,"max":0.0})"},
      {{"percentiles", "nan", "inf", "-inf"}, R"({"p50":null,"p95":null,"max":null})"},
      {{"percentiles", "inf", "-inf", "1"}, R"({"p50":1.0,"p95":null,"max":null})"},
      {{"percentiles", "0.1"}, R"({"p50":0.10000000149011612,"p95":0.10000000149011612,"max":0.10000000149011612})"},
  };
  for (const Row& row : rows) {
    auto r = probe(row.args);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, row.out + "\n") << row.args.back();
  }
}

TEST(TracePercentiles, ProbeReadsStandardInputAndRefusesJunk) {
  EXPECT_EQ(probe({"percentiles", "-"}, "4\n1\n\n3\r\n2\n").out, "{\"p50\":3.0,\"p95\":4.0,\"max\":4.0}\n");
  // A refused run exits with 2 and writes only to the error stream. 1e99 is well formed but beyond
  // the range of float, so it is refused, although inf given by name is accepted.
  for (const auto& args : std::vector<std::vector<std::string>>{{}, {"median", "1"}, {"percentiles", "1", "x"},
                                                                 {"percentiles", "1e99"}, {"percentiles", ""}}) {
    auto r = probe(args);
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(r.out.empty());
    EXPECT_FALSE(r.err.empty());
  }
  // One bad line fails the whole run, even after a good one.
  EXPECT_EQ(probe({"percentiles", "-"}, "1\nabc\n").code, 2);
}

TEST(TracePercentiles, IndexIsRoundedInSinglePrecision) {
  // 229,452 samples is the first count where (n − 1) × 0.99 rounds to a
  // different index in single precision (227,157) than in double (227,156).
  const std::size_t n = 229452;
  std::vector<float> values(n);
  // Each value equals its own index after sorting, and float holds integers of this size exactly,
  // so an expected percentile reads directly as the index chosen.
  for (std::size_t i = 0; i < n; ++i) values[i] = static_cast<float>(i);
  std::shuffle(values.begin(), values.end(), std::mt19937(7));
  std::vector<float> copy = values;
  sort_total_order(copy);
  EXPECT_EQ(percentile_at(copy, 0.99f), 227157.0f);
  EXPECT_EQ(latency_percentiles(values), R"({"p50":114726.0,"p95":217978.0,"p99":227157.0,"max":229451.0})");
}

TEST(TraceFiles, OwnerOnlyTruncatedAndBuffered) {
  k7_testing::ScratchDir dir;
  const auto path = dir / "t.jsonl";
  k7_testing::write_bytes(path, "old content that must go\n");
  {
    auto file = TraceFile::create(path.string());
    ASSERT_TRUE(file);
    BufferedTraceFile buffered(std::move(*file));
    const std::string line(100, 'x');
    // write adds no newline of its own, so 81 lines are exactly 8,100 bytes.
    for (int i = 0; i < 81; ++i) EXPECT_TRUE(buffered.write(line));
    EXPECT_TRUE(k7_testing::read_bytes(path).empty());  // 8,100 bytes still held
    EXPECT_TRUE(buffered.write(line));                  // would pass 8,192: the buffer goes first
    EXPECT_EQ(k7_testing::read_bytes(path).size(), 8100u);
    EXPECT_TRUE(buffered.flush());
    EXPECT_EQ(k7_testing::read_bytes(path).size(), 8200u);
  }
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // create gives an empty result when the parent directory is missing, and also when the path is
  // itself a directory.
  EXPECT_FALSE(TraceFile::create((dir / "no" / "t").string()));
  EXPECT_FALSE(TraceFile::create(dir.path().string()));
}

}  // namespace
}  // namespace k7_diagnostics
