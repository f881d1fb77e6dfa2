// One table row of a k7-engine-decode test, and the loop that checks a table:
// exit code and exact standard output for the arguments and standard input,
// and how standard error begins.
#pragma once

#include <span>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/bin/decode_cli.hpp"

namespace k7_decode {

struct CliRow {
  std::vector<std::string> args;  // FILE is "-": the input comes on stdin
  std::string input;
  int code;
  std::string out;
  std::string err_start = {};  // standard error begins with it; empty: nothing there
};

inline void expect_cli_rows(std::span<const CliRow> rows) {
  for (const CliRow& row : rows) {
    SCOPED_TRACE(row.args[0] + " " + row.input);
    std::istringstream in(row.input);
    std::ostringstream out, err;
    EXPECT_EQ(run_decode_cli(row.args, in, out, err), row.code) << err.str();
    EXPECT_EQ(out.str(), row.out);
    EXPECT_TRUE(err.str().starts_with(row.err_start) && row.err_start.empty() == err.str().empty()) << err.str();
  }
}

}  // namespace k7_decode
