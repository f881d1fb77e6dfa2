// k7-usage-summary: its output for an answer file, its one-text modes and
// its exit codes.
#include "client/k7_usage/summary_cli.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "testing/scratch_dir.hpp"

namespace k7_usage {
namespace {

// Runs the summary tool in-process and compares its exit code, standard output and standard error
// with fixed expectations. Each test writes its JSON inputs into a scratch directory, passes their
// paths through run_summary and reads the outcome from a CliRun. One test pins the whole document
// byte for byte. The other covers the one-text modes, an answer that carries an error text, and
// the argument, file and decoding failures.
struct CliRun {
  int code = 0;
  std::string out, err;
};

// The arguments start at the first option, with no program name in front. The two streams are
// separate so that a test can tell a message on the error stream from printed output.
CliRun run_summary(std::vector<std::string> args) {
  std::ostringstream out, err;
  CliRun r;
  r.code = run_usage_summary_cli(args, out, err);
  r.out = out.str();
  r.err = err.str();
  return r;
}

// The days, projects and files come from "usage", while "activity" gives steps per date. 1
// February is missing from both, so its bucket has to be filled in with zeros.
constexpr const char* kAnswers = R"({
  "stats": {"activity": [{"date": "2025-01-31", "steps": 2}, {"date": "2025-02-02", "steps": 1}],
            "models": [{"model": {"id": "m1", "providerID": "p"}, "steps": 3, "cost": 1.2,
                        "tokens": {"input": 30000, "output": 5000, "reasoning": 0, "cache": {"read": 0, "write": 0}}}],
            "range": {"from": 0, "to": 1738454400000}, "cost": 1.2,
            "tokens": {"input": 30000, "output": 5000, "reasoning": 0, "cache": {"read": 0, "write": 0}},
            "sessions": 1, "subagents": 0, "prompts": 2, "steps": 3, "activeDays": 2, "streak": 1,
            "tools": {"usage": [{"name": "bash", "calls": 2, "failed": 0}]}},
  "usage": {"days": [{"date": "2025-01-31", "cost": 1.2,
                      "tokens": {"input": 30000, "output": 5000, "reasoning": 0, "cache": {"read": 0, "write": 0}}}],
            "projects": [{"id": "p1", "worktree": "/home/ada/site", "sessions": 1, "cost": 1.2,
                          "tokens": {"input": 1, "output": 0, "reasoning": 0, "cache": {"read": 0, "write": 0}}}],
            "files": [{"path": "/home/ada/site/src/a.cpp", "reads": 2, "edits": 1}]}
})";

TEST(UsageSummaryCli, SummarisesAnAnswerFile) {
  k7_testing::ScratchDir dir;
  k7_testing::write_bytes(dir / "answers.json", kAnswers);
  k7_testing::write_bytes(dir / "models.json",
                          R"({"data": [{"id": "m1", "providerID": "p", "name": "Model One", "enabled": true,
                                        "variants": []}]})");
  // 1738454400000 is 2025-02-02 00:00 UTC, 01:00 in Rome.
  const CliRun r = run_summary({"--zone", "Europe/Rome", "--now", "1738454400000", "--home", "/home/ada", "--models",
                                (dir / "models.json").string(), (dir / "answers.json").string()});
  ASSERT_EQ(r.code, 0) << r.err;
  // Costs are in billionths, so 1.2 becomes 1200000000. max_tokens is 30000 + 5000 = 35000, and
  // the file's metric1 is 2 reads + 1 edit = 3. The range's "from" of 0 does not pull the start
  // back to 1970: the first record's date sets it.
  const std::string want =
      R"({"bucket_size":"day","start":"2025-01-31","max_tokens":35000,"max_cost":1200000000,"buckets":[)"
      R"({"label":"31 gen","input":30000,"output":5000,"reasoning":0,"cache_read":0,"cache_write":0,"cost":1200000000,"requests":2},)"
      R"({"label":"1 feb","input":0,"output":0,"reasoning":0,"cache_read":0,"cache_write":0,"cost":0,"requests":0},)"
      R"({"label":"2 feb","input":0,"output":0,"reasoning":0,"cache_read":0,"cache_write":0,"cost":0,"requests":1}],)"
      R"("models":[{"name":"Model One","detail":"p · 3 richieste","value":"","metric1":35000,"metric2":1200000000}],)"
      R"("projects":[{"name":"site","detail":"1 sessione · ~/site","value":"","metric1":1,"metric2":1200000000}],)"
      R"("tools":[{"name":"bash","detail":"","value":"2 chiamate","metric1":2,"metric2":2}],)"
      R"("files":[{"name":"a.cpp","detail":"site · src","value":"2 letture · 1 modifica","metric1":3,"metric2":0}],)"
      R"("unavailable_notice":null})"
      "\n";
  EXPECT_EQ(r.out, want);
}

TEST(UsageSummaryCli, OneTextModesAndFailures) {
  // The unit is picked before the decimal is rounded: 999950 / 1000 = 999.95 rounds to 1000.0,
  // which stays in K and loses its ".0".
  EXPECT_EQ(run_summary({"--compact-count", "999950"}).out, "1000K\n");
  EXPECT_EQ(run_summary({"--cost-text", "50000000"}).out, "$0.0500\n");
  k7_testing::ScratchDir dir;
  k7_testing::write_bytes(dir / "bad.json", R"({"stats": {"activity": 5}, "usage_error": "x"})");
  k7_testing::write_bytes(dir / "text.json", "not json");
  // The stats here are complete, so usage_error is data to show in the notice and the run still
  // exits with 0.
  k7_testing::write_bytes(dir / "failed.json", std::string(R"({"stats": )") + R"({"activity": [], "models": [],
      "range": {}, "cost": 0, "tokens": {"input": 0, "output": 0, "reasoning": 0, "cache": {"read": 0, "write": 0}},
      "sessions": 0, "subagents": 0, "prompts": 0, "steps": 0, "activeDays": 0, "streak": 0,
      "tools": {"usage": []}}, "usage_error": "HTTP 500"})");
  const CliRun failed = run_summary({"--zone", "UTC", "--now", "0", (dir / "failed.json").string()});
  ASSERT_EQ(failed.code, 0) << failed.err;
  EXPECT_NE(failed.out.find(R"("unavailable_notice":"HTTP 500")"), std::string::npos);
  const struct {
    std::vector<std::string> args;
    int code;
  } cases[] = {
      {{(dir / "bad.json").string()}, 1},
      {{(dir / "text.json").string()}, 1},
      {{(dir / "missing.json").string()}, 2},
      {{}, 2},
      {{"--now", "soon", (dir / "bad.json").string()}, 2},
      {{"--zone"}, 2},
      {{"--frobnicate", "x"}, 2},
      {{"--compact-count", "x"}, 2},
      {{"a", "b"}, 2},
  };
  // A bad option value wins over a bad file: "--now soon" with bad.json gives 2, although bad.json
  // alone gives 1. Each failure must also leave the output empty, so a script never reads half a
  // document.
  for (const auto& c : cases) {
    const CliRun r = run_summary(c.args);
    EXPECT_EQ(r.code, c.code) << (c.args.empty() ? "" : c.args[0]);
    EXPECT_TRUE(r.err.starts_with("k7-usage-summary: ")) << r.err;
    EXPECT_TRUE(r.out.empty());
  }
  EXPECT_EQ(run_summary({"--help"}).code, 0);
}

}  // namespace
}  // namespace k7_usage
