// Seeded streams over the grammar that our core, libvterm's screen layer and
// a tmux pane all implement alike must leave the same text and cursor.
#include <gtest/gtest.h>
#include <vterm.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <random>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "desktop/k7_vt/dump.hpp"
#include "desktop/k7_vt/vt.hpp"
#include "platform/process.hpp"

namespace {

constexpr int kOracleCols = 30;
constexpr int kOracleRows = 8;

// With `short_runs`, text never reaches the last column (a shadow of our
// core tells where the cursor is): tmux keeps its cursor past the line's
// end while a wrap is pending, where xterm, libvterm and we keep it on the
// last column, and erasing or editing there differs.
std::string random_stream(std::uint32_t seed, std::size_t steps, bool short_runs = false) {
  k7_vt::Terminal shadow({.columns = kOracleCols, .rows = kOracleRows, .scrollback = 0});
  std::mt19937 rng(seed);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  std::string s;
  bool partial_region = false;
  std::size_t fed = 0;
  for (std::size_t i = 0; i < steps; ++i) {
    int what = pick(0, 19);
    // Line and character insertion and the scroll region are compared with
    // libvterm only: tmux places the cursor differently after them.
    if (short_runs && what >= 8 && what <= 10) what = 0;
    switch (what) {
      case 0: s += "\r"; break;
      case 1: s += "\n"; break;
      case 2: s += "\b"; break;
      case 3: s += "\t"; break;
      case 4: {
        // Up and down stop at the region's margins in xterm and tmux, not in
        // libvterm: vertical moves are compared with the whole screen as the
        // region.
        const char move = "ABCD"[pick(0, 3)];
        if (partial_region && (move == 'A' || move == 'B')) {
          s += "\x1b[r";
          partial_region = false;
        }
        s += "\x1b[" + std::to_string(pick(1, 5)) + move;
        break;
      }
      case 5: s += "\x1b[" + std::to_string(pick(1, kOracleRows + 2)) + ";" + std::to_string(pick(1, kOracleCols + 2)) + "H"; break;
      case 6: s += "\x1b[" + std::to_string(pick(0, 2)) + "J"; break;
      case 7: s += "\x1b[" + std::to_string(pick(0, 2)) + "K"; break;
      case 8: s += "\x1b[" + std::to_string(pick(1, 3)) + "LM"[pick(0, 1)]; break;
      case 9:
        // libvterm ignores ICH and DCH outside the scroll region, where tmux
        // and xterm edit the line: they meet again with the whole screen as
        // the region.
        if (partial_region) s += "\x1b[r";
        partial_region = false;
        s += "\x1b[" + std::to_string(pick(1, 4)) + "@P"[pick(0, 1)];
        break;
      case 10: {
        const int top = pick(1, kOracleRows - 1);
        s += "\x1b[" + std::to_string(top) + ";" + std::to_string(pick(top + 1, kOracleRows)) + "r";
        partial_region = true;
        break;
      }
      case 11: s += "\x1b[" + std::to_string(pick(0, 1) ? 1 : 31 + pick(0, 6)) + "m"; break;
      default: {
        int n = pick(1, 12);
        if (short_runs) n = std::min(n, kOracleCols - 1 - shadow.cursor().column);
        for (int k = 0; k < n; ++k) s.push_back(static_cast<char>(pick('a', 'z')));
      }
    }
    if (short_runs) {
      shadow.feed(std::string_view(s).substr(fed));
      fed = s.size();
    }
  }
  return s;
}

struct Outcome {
  std::vector<std::string> lines;
  int cursor_line = 0;
  int cursor_col = 0;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  os << "cursor " << o.cursor_line << "," << o.cursor_col << "\n";
  for (const auto& l : o.lines) os << "|" << l << "|\n";
  return os;
}

void trim_right(std::string& s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
}

Outcome ours(const std::string& stream) {
  k7_vt::Terminal t({.columns = kOracleCols, .rows = kOracleRows, .scrollback = 100});
  t.feed(stream);
  Outcome o;
  for (int r = 0; r < kOracleRows; ++r) o.lines.push_back(t.line_text(r));
  o.cursor_line = t.cursor().line;
  o.cursor_col = t.cursor().column;
  return o;
}

Outcome libvterm(const std::string& stream) {
  VTerm* vt = vterm_new(kOracleRows, kOracleCols);
  vterm_set_utf8(vt, 1);
  VTermScreen* screen = vterm_obtain_screen(vt);
  vterm_screen_reset(screen, 1);
  vterm_input_write(vt, stream.data(), stream.size());
  Outcome o;
  for (int r = 0; r < kOracleRows; ++r) {
    std::string line;
    for (int c = 0; c < kOracleCols; ++c) {
      VTermScreenCell cell;
      vterm_screen_get_cell(screen, VTermPos{r, c}, &cell);
      const auto ch = cell.chars[0];
      line.push_back(ch == 0 ? ' ' : static_cast<char>(ch));
    }
    trim_right(line);
    o.lines.push_back(line);
  }
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt), &pos);
  o.cursor_line = pos.row;
  o.cursor_col = pos.col;
  vterm_free(vt);
  return o;
}

TEST(VtOracle, AgreesWithLibvterm) {
  for (std::uint32_t seed = 1; seed <= 1000; ++seed) {
    const std::string stream = random_stream(seed, 60);
    const Outcome a = ours(stream), b = libvterm(stream);
    ASSERT_EQ(a, b) << "seed " << seed << " stream " << k7_vt::c_escaped(stream);
  }
}

// tmux runs the same bytes in a detached pane of its own server; the pane
// is read back with capture-pane once the stream has been written.
TEST(VtOracle, AgreesWithATmuxPane) {
  const auto tmux = platform::find_program("tmux", std::getenv("PATH"));
  if (!tmux) GTEST_SKIP() << "tmux is not installed";
  const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) /
                                    ("vt_tmux_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string socket = (dir / "sock").string();
  auto run = [&](std::vector<std::string> args) {
    std::vector<std::string> argv{*tmux, "-S", socket, "-f", "/dev/null"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto done = platform::run_and_capture(argv);
    return done && done->exit_code == 0 ? done : decltype(done){};
  };
  for (std::uint32_t seed = 1; seed <= 20; ++seed) {
    const std::string stream = random_stream(seed, 60, true);
    const auto file = (dir / ("s" + std::to_string(seed))).string();
    std::ofstream(file, std::ios::binary) << stream;
    // The pane's program prints the stream raw, then waits to be captured.
    const std::string script = "stty -opost -onlcr; cat '" + file + "'; tmux -S '" + socket +
                               "' wait-for -S done" + std::to_string(seed) + "; sleep 30";
    ASSERT_TRUE(run({"new-session", "-d", "-s", "t" + std::to_string(seed), "-x", std::to_string(kOracleCols), "-y",
                     std::to_string(kOracleRows), "sh", "-c", script}));
    ASSERT_TRUE(run({"wait-for", "done" + std::to_string(seed)})) << "the pane did not finish";
    // The signal can reach the server before it has read the last of the
    // pane's output: the pane is read until two reads agree (a few seconds
    // at most; a quiet pane agrees at once).
    auto read_pane = [&] {
      return std::pair(run({"capture-pane", "-p", "-t", "t" + std::to_string(seed)}),
                       run({"display-message", "-p", "-t", "t" + std::to_string(seed), "#{cursor_y},#{cursor_x}"}));
    };
    auto [captured, cursor] = read_pane();
    for (int tries = 0; tries < 100; ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      auto [again, again_cursor] = read_pane();
      const bool same = captured && cursor && again && again_cursor && again->output == captured->output &&
                        again_cursor->output == cursor->output;
      captured = std::move(again);
      cursor = std::move(again_cursor);
      if (same) break;
    }
    run({"kill-session", "-t", "t" + std::to_string(seed)});
    ASSERT_TRUE(captured && cursor);
    Outcome theirs;
    std::size_t start = 0;
    const std::string& text = captured->output;
    while (start < text.size() && static_cast<int>(theirs.lines.size()) < kOracleRows) {
      const auto nl = text.find('\n', start);
      std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
      trim_right(line);
      theirs.lines.push_back(line);
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
    while (static_cast<int>(theirs.lines.size()) < kOracleRows) theirs.lines.push_back("");
    std::sscanf(cursor->output.c_str(), "%d,%d", &theirs.cursor_line, &theirs.cursor_col);
    EXPECT_EQ(ours(stream), theirs) << "seed " << seed;
  }
  run({"kill-server"});
  std::filesystem::remove_all(dir);
}

}  // namespace
