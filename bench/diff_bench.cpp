// diff_bench: our line diff against GNU diff and git on generated inputs.
//
//   diff_bench                 # the generated inputs (fixed seed)
//   diff_bench --old A --new B # any pair of files
//   diff_bench --k7-diff PATH  # another k7-diff program for the process rows
//   K7_DIFF_BENCH_KEEP=1 diff_bench  # keeps the generated inputs
//
// Two kinds of rows, each figure the median wall time of several runs:
// - in-process, inputs mapped: line_diff_ops (the script), split_lines +
//   myers_diff (the search as a caller would run it on its own), and
//   line_diff (the DiffLines the views are built from), with the ratio of
//   the last two; peak memory is the most heap bytes held at once during one
//   line_diff_ops run (global operator new is counted here).
// - whole programs, like against like: k7-diff, `diff -u` and
//   `git diff --no-index` started as processes on the same files, output to
//   /dev/null, start-up, reading and printing included.
#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "timeline/diff/line_diff.hpp"

// Maps or spawns over pairs of files and prints how long the line diff takes beside other
// programs. main uses one given pair, or writes three generated pairs into a temporary directory,
// then passes the paths to report for the in-process rows and to report_processes for the whole
// programs. Each timing helper repeats its work kRuns times and hands back the median. The
// replaced operator new and delete keep two shared counters, which time_ours rebases before a run
// and reads after it. The generators draw from one random engine, so moving a call changes the
// inputs made after it.
extern char** environ;

// ---------------------------------------------------------------------------
// Heap accounting

namespace {
// Bytes held now, and the highest value reached since g_peak was last set. Atomic because
// allocations may come from any thread.
std::atomic<std::size_t> g_current{0}, g_peak{0};

// Counts the usable size of the block rather than the requested one, so note_free can subtract the
// same figure without the size being stored anywhere.
void note_alloc(void* p) {
  if (!p) return;
  const std::size_t now = g_current.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
  std::size_t peak = g_peak.load();
  // A failed exchange reloads peak with the stored value, so the loop ends once this thread has
  // raised the peak or another has stored one at least as high.
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}
void note_free(void* p) {
  if (p) g_current.fetch_sub(malloc_usable_size(p));
}
}  // namespace

void* operator new(std::size_t n) {
  // operator new must return a non-null pointer even for zero bytes, while malloc(0) may return
  // null, which the next line would take for exhausted memory.
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  note_alloc(p);
  return p;
}
// The array and sized forms forward to the single pair, so a block is counted once and memory from
// malloc goes back to free.
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept {
  // The size has to be read while the block is still allocated, so this comes before free.
  note_free(p);
  std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRuns = 9;

// Sorts its own copy and takes the middle element: with 9 runs that is v[4], so a few slow
// outliers don't move it. The vector must not be empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A file mapped read-only and populated (how we read both inputs).
struct Mapped {
  // Points into the mapping and is valid only while this object lives. Stays empty when the file
  // is empty or can't be opened or mapped.
  std::string_view text;
  explicit Mapped(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return;
    struct stat st {};
    // mmap refuses a length of zero, so an empty file is left unmapped.
    if (fstat(fd, &st) == 0 && st.st_size > 0) {
      void* p = mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
      if (p != MAP_FAILED) text = {static_cast<const char*>(p), static_cast<std::size_t>(st.st_size)};
    }
    // The mapping stays valid after its descriptor is closed.
    close(fd);
  }
  ~Mapped() {
    if (!text.empty()) munmap(const_cast<char*>(text.data()), text.size());
  }
  // A copy would unmap the same range a second time.
  Mapped(const Mapped&) = delete;
  Mapped& operator=(const Mapped&) = delete;
};

std::string read_file(const std::string& path) {
  std::string text;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    std::fseek(f, 0, SEEK_END);
    text.resize(static_cast<std::size_t>(std::ftell(f)));
    std::fseek(f, 0, SEEK_SET);
    // Shrinks the text to the bytes actually read.
    text.resize(std::fread(text.data(), 1, text.size(), f));
    std::fclose(f);
  }
  return text;
}

// Runs argv with stdout to `out_path` (or /dev/null); returns wall ms.
double run_process(const std::vector<std::string>& argv, const char* out_path = "/dev/null") {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  // The pointers borrow from argv's strings, which must stay unchanged until the spawn.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const auto t0 = Clock::now();
  pid_t pid = 0;
  // The p variant looks a name without a slash up on PATH, so "diff" and "git" work as they are.
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // -1 means the program could not be started. The exit status is not looked at: diff exits with 1
  // merely because the files differ.
  if (rc != 0) return -1;
  waitpid(pid, nullptr, 0);
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// ms is the median of all runs; the other fields hold the values of the last run.
struct Ours {
  double ms = 0;
  std::size_t deletions = 0, insertions = 0, peak_bytes = 0, trace = 0;
  bool fell_back = false;
};

Ours time_ours(const std::string& a, const std::string& b) {
  Ours r;
  std::vector<double> times;
  for (int i = 0; i < kRuns; ++i) {
    const std::size_t base = g_current.load();
    // Lowers the peak to what is held already, so the run's own growth is peak less base: 2 MiB
    // before and 50 MiB at the highest gives 48 MiB. Mapped files are not heap and don't count.
    g_peak.store(base);
    const auto t0 = Clock::now();
    const Mapped old_file(a), new_file(b);
    diff::MyersStats stats;
    const std::string script = diff::line_diff_ops(old_file.text, new_file.text, diff::kTraceBound, &stats);
    // The clock is read before the script is counted and before the mappings are released, so
    // neither is in the figure; mapping the files is.
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    r.peak_bytes = g_peak.load() - base;
    r.deletions = static_cast<std::size_t>(std::count(script.begin(), script.end(), '-'));
    r.insertions = static_cast<std::size_t>(std::count(script.begin(), script.end(), '+'));
    r.fell_back = stats.fell_back;
    r.trace = stats.trace_entries;
  }
  r.ms = median(times);
  return r;
}

double time_line_diff(const std::string& a, const std::string& b) {
  std::vector<double> times;
  for (int i = 0; i < kRuns; ++i) {
    const auto t0 = Clock::now();
    const Mapped old_file(a), new_file(b);
    const auto lines = diff::line_diff(old_file.text, new_file.text);
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  return median(times);
}

double time_split_myers(const std::string& a, const std::string& b) {
  std::vector<double> times;
  for (int i = 0; i < kRuns; ++i) {
    // Starts before the mapping, as in the other in-process timers, which keeps the ratio printed
    // by report like for like.
    const auto t0 = Clock::now();
    const Mapped old_file(a), new_file(b);
    const auto old_lines = diff::split_lines(old_file.text), new_lines = diff::split_lines(new_file.text);
    const std::string script = diff::myers_diff(old_lines, new_lines);
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  return median(times);
}

double time_process(const std::vector<std::string>& argv) {
  std::vector<double> times;
  for (int i = 0; i < kRuns; ++i) times.push_back(run_process(argv));
  return median(times);
}

// GNU diff's normal output: '<' lines are deletions, '>' lines insertions.
std::pair<std::size_t, std::size_t> gnu_counts(const std::string& a, const std::string& b,
                                               const std::filesystem::path& dir) {
  // Each call reuses this name; run_process truncates it, so counts from an earlier pair can't
  // leak in.
  const std::string out = (dir / "gnu.out").string();
  run_process({"diff", a, b}, out.c_str());
  std::size_t del = 0, ins = 0;
  const std::string text = read_file(out);
  for (auto line : diff::split_lines(text)) {
    // The comparison adds 0 or 1. Change headers such as "3c3" and the "---" separators match
    // neither mark.
    del += line.starts_with('<');
    ins += line.starts_with('>');
  }
  return {del, ins};
}

#ifndef K7_DIFF_PROGRAM
// The build may define another program, and --k7-diff replaces either at run time.
#define K7_DIFF_PROGRAM "k7-diff"  // found on PATH
#endif
std::string g_k7_diff = K7_DIFF_PROGRAM;

void report(const char* name, const std::string& a, const std::string& b, const std::filesystem::path& dir,
            bool compare) {
  const Ours ours = time_ours(a, b);
  const double split_myers = time_split_myers(a, b);
  const double lines = time_line_diff(a, b);
  // A ratio of 1.00 means line_diff costs as much as splitting and searching separately; above
  // that it is slower.
  std::printf("%-14s ops %8.2f ms  split+myers %8.2f ms  line_diff %8.2f ms (line_diff/(split+myers) %5.2f)\n",
              name, ours.ms, split_myers, lines, lines / split_myers);
  if (compare) {
    const auto [gd, gi] = gnu_counts(a, b, dir);
    std::printf("%-14s -%zu +%zu (GNU diff -%zu +%zu)", "", ours.deletions, ours.insertions, gd, gi);
  } else {
    std::printf("%-14s -%zu +%zu", "", ours.deletions, ours.insertions);
  }
  std::printf("  fell back: %s  trace entries: %zu  peak memory: %.1f MiB\n", ours.fell_back ? "yes" : "no",
              ours.trace, static_cast<double>(ours.peak_bytes) / (1 << 20));
}

// The same files through whole programs, output to /dev/null.
void report_processes(const char* name, const std::string& a, const std::string& b) {
  const double k7 = time_process({g_k7_diff, a, b});
  const double gnu = time_process({"diff", "-u", a, b});
  const double git = time_process({"git", "diff", "--no-index", "--no-color", a, b});
  std::printf("%-14s k7-diff %8.2f ms  diff -u %8.2f ms  git diff --no-index %8.2f ms  "
              "(k7-diff/diff -u %5.2f, k7-diff/git %5.2f)\n",
              name, k7, gnu, git, k7 / gnu, k7 / git);
}

// ---------------------------------------------------------------------------
// Inputs: lines that look like code; about 10 % repeat (blank lines, braces).

std::string code_line(std::mt19937_64& rng) {
  static const char* repeats[] = {"\n", "}\n", "    }\n", "{\n"};
  static const char* words[] = {"value", "count", "index", "buffer", "result", "node", "entry", "total"};
  // One line in ten comes from the four repeats, so the diff meets many equal lines at unrelated
  // places.
  if (rng() % 10 == 0) return repeats[rng() % 4];
  // Indents by 4, 8 or 12 spaces.
  std::string line(4 * (1 + rng() % 3), ' ');
  switch (rng() % 4) {
    case 0: line += "let "; break;
    case 1: line += "if ("; break;
    case 2: line += "return "; break;
    default: break;
  }
  line += words[rng() % 8];
  line += "_" + std::to_string(rng() % 100000);
  line += " = compute(" + std::string(words[rng() % 8]) + ", " + std::to_string(rng() % 1000) + ");\n";
  return line;
}

std::vector<std::string> generate(std::mt19937_64& rng, std::size_t n) {
  std::vector<std::string> lines(n);
  for (auto& l : lines) l = code_line(rng);
  return lines;
}

// 1 % scattered edits: `sites` sites, each a replace, an insert or a delete.
std::vector<std::string> edited(std::mt19937_64& rng, std::vector<std::string> lines, std::size_t sites) {
  for (std::size_t s = 0; s < sites; ++s) {
    const std::size_t at = rng() % lines.size();
    switch (rng() % 3) {
      case 0: lines[at] = code_line(rng); break;
      case 1: lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), code_line(rng)); break;
      default: lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(at));
    }
  }
  return lines;
}

// Lines carry their own newline, so none is added. The stream closes on return, so the file is
// complete before the path is used.
std::string write(const std::filesystem::path& path, const std::vector<std::string>& lines) {
  std::ofstream out(path, std::ios::binary);
  for (const auto& l : lines) out << l;
  return path.string();
}

}  // namespace

int main(int argc, char** argv) {
  std::string old_path, new_path;
  // argc includes the program name, so complete flag and value pairs make it odd; an even count
  // means a flag lacks its value.
  bool bad = argc % 2 == 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--old") old_path = argv[i + 1];
    else if (flag == "--new") new_path = argv[i + 1];
    else if (flag == "--k7-diff") g_k7_diff = argv[i + 1];
    else bad = true;
  }
  // True when just one of --old and --new was given; both or neither is fine.
  if (bad || old_path.empty() != new_path.empty()) {
    std::fprintf(stderr, "usage: diff_bench [--old A --new B] [--k7-diff PATH]\n");
    return 2;
  }
  // The process id keeps runs at the same time out of each other's files.
  const auto dir = std::filesystem::temp_directory_path() / ("k7-diff-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::printf("median of %d runs each\nin-process (inputs mapped):\n", kRuns);
  if (!old_path.empty()) {
    report("pair", old_path, new_path, dir, true);
    std::printf("whole programs (output to /dev/null):\n");
    report_processes("pair", old_path, new_path);
    std::filesystem::remove_all(dir);
    return 0;
  }

  std::mt19937_64 rng(0x6b37);
  const auto base = generate(rng, 100'000);
  const auto a100 = write(dir / "100k.old", base);
  const auto b100 = write(dir / "100k.new", edited(rng, base, 1000));
  const auto big = generate(rng, 1'000'000);
  const auto a1m = write(dir / "1m.old", big);
  const auto b1m = write(dir / "1m.new", big);
  // Two independent draws share little beyond the repeated lines, so nearly everything differs.
  const auto ua = write(dir / "unrelated.old", generate(rng, 50'000));
  const auto ub = write(dir / "unrelated.new", generate(rng, 50'000));

  report("100k", a100, b100, dir, true);
  report("identical 1M", a1m, b1m, dir, true);
  report("fallback 50k", ua, ub, dir, false);
  std::printf("whole programs (output to /dev/null):\n");
  report_processes("100k", a100, b100);
  report_processes("identical 1M", a1m, b1m);
  report_processes("fallback 50k", ua, ub);
  // The variable only has to exist; its value is not read.
  if (std::getenv("K7_DIFF_BENCH_KEEP")) {
    std::printf("inputs kept in %s\n", dir.c_str());
  } else {
    std::filesystem::remove_all(dir);
  }
  return 0;
}
