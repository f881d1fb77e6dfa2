// Differential tests of the line diff over seeded random text pairs. Every
// failure names its seed; K7_DIFF_SEED sets the first seed.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "timeline/diff/line_diff.hpp"

// POSIX leaves it to the program to declare this; `run_capture` passes it on so the child gets the
// same environment.
extern char** environ;

namespace {

using diff::kTraceBound;
using diff::line_diff;
using diff::line_diff_ops;
using diff::myers_diff;
using diff::MyersStats;
using diff::split_lines;

std::uint64_t first_seed() {
  // A value that does not start with a number parses as 0, which is then the first seed.
  const char* env = std::getenv("K7_DIFF_SEED");
  return env ? std::strtoull(env, nullptr, 10) : 20240611;
}

using Lines = std::vector<std::string>;

std::string join(const Lines& lines) {
  std::string out;
  for (const auto& l : lines) out += l;
  return out;
}

// Lines over a small alphabet: many repeats, so many equal-cost paths.
Lines small_alphabet(std::mt19937_64& rng, std::size_t max_lines) {
  static const char* alphabet[] = {"a\n", "b\n", "c\n", "a\r\n", "}\n", "\n"};
  Lines out(std::uniform_int_distribution<std::size_t>(0, max_lines)(rng));
  for (auto& l : out) l = alphabet[rng() % std::size(alphabet)];
  return out;
}

std::string code_line(std::mt19937_64& rng) {
  // About one line in five is blank or a lone brace and so repeats often; the others are drawn
  // from 5000 × 97 combinations and rarely do.
  switch (rng() % 10) {
    case 0: return "\n";
    case 1: return "}\n";
    default: return "    value_" + std::to_string(rng() % 5000) + " = call(" + std::to_string(rng() % 97) + ");\n";
  }
}

// A text and an edited copy: blocks inserted, deleted, replaced and moved,
// some CRLF lines, sometimes no final newline.
std::pair<Lines, Lines> mutated_pair(std::mt19937_64& rng, std::size_t lines) {
  Lines a(lines);
  for (auto& l : a) l = code_line(rng);
  Lines b = a;
  const std::size_t edits = 1 + rng() % 12;
  for (std::size_t e = 0; e < edits; ++e) {
    const std::size_t at = b.empty() ? 0 : rng() % b.size();
    // The block is clamped to the end of `b`. When `b` is empty the length is 0, and deleting,
    // replacing or moving does nothing.
    const std::size_t len = std::min<std::size_t>(1 + rng() % 6, b.size() - at);
    switch (rng() % 5) {
      case 0:  // insert a block
        for (std::size_t i = 0; i < 1 + rng() % 6; ++i) b.insert(b.begin() + at, code_line(rng));
        break;
      case 1:  // delete a block
        b.erase(b.begin() + at, b.begin() + at + len);
        break;
      case 2:  // replace a block
        for (std::size_t i = at; i < at + len; ++i) b[i] = code_line(rng);
        break;
      case 3: {  // move a block
        Lines block(b.begin() + at, b.begin() + at + len);
        b.erase(b.begin() + at, b.begin() + at + len);
        // The target is drawn after the erase, from one more position than there are lines, so the
        // block can also land at the very end.
        const std::size_t to = b.empty() ? 0 : rng() % (b.size() + 1);
        b.insert(b.begin() + to, block.begin(), block.end());
        break;
      }
      default:  // CRLF
        // The "\r" goes in just before the final "\n": "}\n" becomes "}\r\n".
        if (at < b.size() && b[at].ends_with('\n') && !b[at].ends_with("\r\n")) b[at].insert(b[at].size() - 1, "\r");
    }
  }
  for (Lines* side : {&a, &b}) {
    if (!side->empty() && rng() % 4 == 0) {  // no final newline
      side->back().pop_back();
      // A line that was just "\n" is now empty and has to go: `split_lines` yields no empty last
      // piece, and the tests compare these lists with results computed from the joined text.
      if (side->back().empty()) side->pop_back();
    }
  }
  return {a, b};
}

// Round trip, kept lines equal, and the shortcut of the text entry point.
void check_script(const std::string& old_text, const std::string& new_text, const std::string& script) {
  const auto old_lines = split_lines(old_text), new_lines = split_lines(new_text);
  // The script came from the text entry point; the search over split lines must give the same
  // bytes.
  EXPECT_EQ(myers_diff(old_lines, new_lines), script);
  std::size_t i = 0, j = 0;
  for (const char op : script) {
    if (op == ' ') {
      // A failed ASSERT leaves only this function, which is why the tests look at `HasFailure()`
      // after calling it.
      ASSERT_LT(i, old_lines.size());
      ASSERT_LT(j, new_lines.size());
      EXPECT_EQ(old_lines[i], new_lines[j]) << "kept lines differ";
      ++i, ++j;
    } else if (op == '-') {
      ++i;
    } else {
      ASSERT_EQ(op, '+');
      ++j;
    }
  }
  // Both sides must be used up, so a script that stops early fails here.
  EXPECT_EQ(i, old_lines.size());
  EXPECT_EQ(j, new_lines.size());
  std::string rebuilt_old, rebuilt_new;
  // Context lines carry the new side's text, yet they serve for rebuilding the old text too,
  // because kept lines are equal.
  for (const auto& line : line_diff(old_text, new_text, script)) {
    if (line.kind != '+') rebuilt_old += line.text;
    if (line.kind != '-') rebuilt_new += line.text;
  }
  EXPECT_EQ(rebuilt_old, old_text);
  EXPECT_EQ(rebuilt_new, new_text);
}

std::size_t edit_count(const std::string& script) {
  return static_cast<std::size_t>(std::count_if(script.begin(), script.end(), [](char c) { return c != ' '; }));
}

std::size_t lcs(const Lines& a, const Lines& b) {
  // t[i][j] is the longest common subsequence of a from i on and b from j on. The extra row and
  // column stay 0 as the base, and filling runs backwards because each cell reads its right, lower
  // and diagonal neighbours.
  std::vector<std::vector<std::size_t>> t(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = a.size(); i-- > 0;) {
    for (std::size_t j = b.size(); j-- > 0;) {
      t[i][j] = a[i] == b[j] ? t[i + 1][j + 1] + 1 : std::max(t[i + 1][j], t[i][j + 1]);
    }
  }
  return t[0][0];
}

// The fallback computed from its definition: common prefix, then a common
// suffix that never reaches into the prefix.
std::string fallback_of(const Lines& a, const Lines& b) {
  std::size_t p = 0;
  while (p < a.size() && p < b.size() && a[p] == b[p]) ++p;
  // The suffix is limited to what the prefix left on both sides. For x, x against x, p = 1 and s =
  // 0, so the result is " -". For A, B, C against A, X, C it is " -+ ".
  std::size_t s = 0;
  while (s < a.size() - p && s < b.size() - p && a[a.size() - 1 - s] == b[b.size() - 1 - s]) ++s;
  return std::string(p, ' ') + std::string(a.size() - p - s, '-') + std::string(b.size() - p - s, '+') +
         std::string(s, ' ');
}

TEST(diff_line_random, SmallPairsAreMinimalAndRoundTrip) {
  const std::uint64_t seed0 = first_seed();
  for (std::uint64_t n = 0; n < 4000; ++n) {
    const std::uint64_t seed = seed0 + n;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 rng(seed);
    Lines a, b;
    // The parity of `n`, not the seed, picks the generator. To replay a failure from an odd `n`,
    // start one seed lower so that it comes second again.
    if (n % 2 == 0) {
      a = small_alphabet(rng, 30);
      b = small_alphabet(rng, 30);
    } else {
      std::tie(a, b) = mutated_pair(rng, rng() % 50);
    }
    const std::string old_text = join(a), new_text = join(b);
    MyersStats stats;
    const std::string script = line_diff_ops(old_text, new_text, kTraceBound, &stats);
    ASSERT_FALSE(stats.fell_back);
    check_script(old_text, new_text, script);
    // Each common line saves one deletion and one insertion: A, B, C against A, X, C share 2
    // lines, so 3 + 3 - 2 * 2 = 2 edits.
    EXPECT_EQ(edit_count(script), a.size() + b.size() - 2 * lcs(a, b));

    // A tiny bound: either the search ends in time (same script) or the
    // result is exactly the fallback.
    MyersStats tiny;
    const std::size_t bound = rng() % 40;
    const std::string bounded = line_diff_ops(old_text, new_text, bound, &tiny);
    EXPECT_EQ(bounded, tiny.fell_back ? fallback_of(a, b) : script);
    if (tiny.fell_back) {
      EXPECT_GT(tiny.trace_entries, bound);
    }
    // Stopping at the first bad seed keeps the report to one case.
    if (HasFailure()) return;
  }
}

// Starts `argv` without a shell and returns its standard output.
std::string run_capture(const std::vector<std::string>& argv) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output becomes the write end of the pipe; the read end is of no use to it
  // and is closed there.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<char*> args;
  // The pointers refer to the strings in `argv`, which outlive the spawn, and the list must end in
  // a null pointer.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent has to drop its own write end before reading, or `read` would never see the end of
  // the output.
  close(fds[1]);
  std::string out;
  char buf[65536];
  for (ssize_t got; (got = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(got));
  close(fds[0]);
  // Waiting comes after the pipe is drained, since a child blocked on a full pipe would never
  // exit. When the spawn failed there is no child to wait for and the result is empty.
  if (rc == 0) waitpid(pid, nullptr, 0);
  return out;
}

TEST(diff_line_random, LargePairsMatchGnuDiffMinimal) {
  if (run_capture({"diff", "--version"}).empty()) GTEST_SKIP() << "GNU diff is not installed";
  // The process id keeps test processes running at the same time out of each other's files.
  const auto dir = std::filesystem::temp_directory_path() / ("k7-diff-test-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  // To replay a failure from this test first, set K7_DIFF_SEED to the reported seed minus
  // 1,000,000.
  const std::uint64_t seed0 = first_seed() + 1'000'000;
  for (std::uint64_t n = 0; n < 50; ++n) {
    const std::uint64_t seed = seed0 + n;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 rng(seed);
    // At most 12 edits of up to 6 lines each can remove 72 of at least 1000 lines, so `b.size()`
    // is not 0 as a divisor below.
    auto [a, b] = mutated_pair(rng, 1000 + rng() % 4001);
    // More scattered edits than the generator's block edits.
    for (int e = 0; e < 40; ++e) b[rng() % b.size()] = code_line(rng);
    const std::string old_text = join(a), new_text = join(b);
    // Each temporary stream closes at the end of its statement, so both files are complete before
    // diff reads them.
    std::ofstream(dir / "old", std::ios::binary) << old_text;
    std::ofstream(dir / "new", std::ios::binary) << new_text;
    const std::string out = run_capture({"diff", "--minimal", "-a", (dir / "old").string(), (dir / "new").string()});
    std::size_t theirs = 0;
    // In diff's normal output, deleted lines start with "<" and added ones with ">"; the counts
    // are compared, not the scripts, because equally short scripts can differ.
    for (auto line : split_lines(out)) theirs += line.starts_with('<') || line.starts_with('>');
    MyersStats stats;
    const std::string script = line_diff_ops(old_text, new_text, kTraceBound, &stats);
    ASSERT_FALSE(stats.fell_back);
    EXPECT_EQ(edit_count(script), theirs);
    check_script(old_text, new_text, script);
    // Breaking out instead of returning lets the directory be removed below.
    if (HasFailure()) break;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
