/*
 * Turns words from the command line or lines of input into single-precision samples and prints
 * their percentiles as one JSON line. The first word that is not a number ends the run with code
 * 2, before any result is written.
 */
#include "desktop/k7_diagnostics/trace_probe.hpp"

#include <charconv>
#include <istream>
#include <optional>
#include <ostream>

#include "desktop/k7_diagnostics/trace_file.hpp"

namespace k7_diagnostics {
namespace {

std::optional<float> parse_sample(std::string_view word) {
  while (!word.empty() && (word.back() == '\r' || word.back() == ' ' || word.back() == '\t')) word.remove_suffix(1);
  while (!word.empty() && (word.front() == ' ' || word.front() == '\t')) word.remove_prefix(1);
  // std::from_chars takes a leading minus but no plus, so the plus is dropped here.
  if (!word.empty() && word.front() == '+') word.remove_prefix(1);
  float v = 0;
  const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), v);
  // The number must use up the whole word: "3x" stops at the x and is refused.
  if (word.empty() || ec != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return v;
}

}  // namespace

int run_trace_probe(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err) {
  if (args.empty() || args[0] != "percentiles") {
    err << kTraceProbeUsage;
    return 2;
  }
  std::size_t i = 1;
  const bool frame = i < args.size() && args[i] == "--frame";
  if (frame) ++i;
  std::vector<float> values;
  auto take = [&](std::string_view word) {
    auto v = parse_sample(word);
    if (!v) {
      err << "k7-trace-probe: not a number: " << word << "\n";
      return false;
    }
    values.push_back(*v);
    return true;
  };
  // A dash means standard input only as the sole remaining word; among other words it reaches
  // parse_sample and fails.
  if (i + 1 == args.size() && args[i] == "-") {
    for (std::string line; std::getline(in, line);) {
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      if (!take(line)) return 2;
    }
  } else {
    for (; i < args.size(); ++i)
      if (!take(args[i])) return 2;
  }
  out << (frame ? latency_percentiles(values) : percentile_summary(values)) << "\n";
  return 0;
}

}  // namespace k7_diagnostics
