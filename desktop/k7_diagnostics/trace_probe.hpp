// k7-trace-probe: the traces' percentile rule from the command line.
//
//   k7-trace-probe percentiles 4 1 3 2        -> {"p50":3.0,"p95":4.0,"max":4.0}
//   k7-trace-probe percentiles --frame 10 40  -> {"p50":40.0,"p95":40.0,"p99":40.0,"max":40.0}
//   k7-trace-probe percentiles -  < samples   (one number a line)
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace k7_diagnostics {

inline constexpr const char* kTraceProbeUsage =
    "usage: k7-trace-probe percentiles [--frame] N... | -\n"
    "Prints the percentiles of the numbers (single precision) as one JSON line:\n"
    "p50, p95 and max, or with --frame p50, p95, p99 and max. With - the numbers\n"
    "are read from standard input, one a line.\n"
    "Exit codes: 0 done; 2 usage error or a word that is not a number.\n";

// Runs the probe on `args` (without the program name); returns the exit code.
int run_trace_probe(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err);

}  // namespace k7_diagnostics
