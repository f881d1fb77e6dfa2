// Writing the client state file: the exact bytes, what is refused or
// normalised, round trips, and atomicity under failures and kills.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "client/k7_state/client_state.hpp"
#include "client/k7_state/tests/state_test_support.hpp"

namespace k7_state {
namespace {

using testing::document;
using testing::fixture_dir;
using testing::golden_snapshot;
using testing::names_in;
using testing::read_bytes;
using testing::ScratchDir;
using testing::write_bytes;

// JSON has no number for infinity or NaN, so the writer must either replace these two or refuse
// the snapshot, depending on the field that holds them.
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kMax = std::numeric_limits<float>::max();
// The smallest positive subnormal still counts as above zero, so it is a valid size.
constexpr float kTiny = std::numeric_limits<float>::denorm_min();

TEST(ClientStateWrite, GoldenBytesAndOwnerOnlyFile) {
  const std::string golden = read_bytes(fixture_dir() / "written_form.json");
  // The same golden bytes are checked twice, first as text in memory and then as the saved file,
  // so a difference in only one of them points at the file step.
  EXPECT_EQ(client_state_text(golden_snapshot()).value(), golden);

  ScratchDir dir;
  const auto path = dir / "client-state.json";
  ASSERT_TRUE(save_client_state_file(path, golden_snapshot()).has_value());
  EXPECT_EQ(read_bytes(path), golden);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for group and others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The listing must hold the state file alone, which shows that a successful save leaves no
  // temporary file beside it.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"client-state.json"});

  EXPECT_EQ(client_state_text(ClientStateSnapshot{}).value(), document());
}

TEST(ClientStateWrite, NumbersAndNormalisedValues) {
  struct Row {
    const char* name;
    std::optional<std::pair<float, float>> size;
    float offset;
    std::string size_text;    // "floating_size" as written
    std::string offset_text;  // "offset" as written
  };
  // Floats are widened to double before printing, so 0.1f appears as 0.10000000149011612. A size
  // needs both parts finite and above zero, and one bad part turns the whole pair into null. An
  // offset that is negative or not finite becomes 0.0, but -0.0 keeps its sign.
  const std::vector<Row> rows{
      {"plain", std::pair(240.0f, 812.5f), 0.1f, "[240.0,812.5]", "0.10000000149011612"},
      {"edges", std::pair(kMax, kTiny), -0.0f, "[3.4028234663852886e38,1.401298464324817e-45]", "-0.0"},
      {"subnormal offset", std::nullopt, kTiny, "null", "1.401298464324817e-45"},
      // What the reader would refuse is written so that it reads again.
      {"size not above zero", std::pair(300.0f, 0.0f), -1.0f, "null", "0.0"},
      {"negative size", std::pair(-5.0f, 300.0f), -kInf, "null", "0.0"},
      {"negative zero size", std::pair(300.0f, -0.0f), kInf, "null", "0.0"},
      {"not finite size", std::pair(kNaN, 200.0f), kNaN, "null", "0.0"},
      {"infinite size", std::pair(300.0f, kInf), 1e30f, "null", "1.0000000150474662e30"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ClientStateSnapshot s;
    s.team_chat.floating_size = row.size;
    // Indexing creates the project and the session entry, so all their other fields keep their
    // defaults, as the expected text below spells out.
    s.projects["/p"].scroll["s"].offset = row.offset;
    const auto text = client_state_text(s);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, document(R"({"/p":{"selected":null,"drafts":{},"tabs":[],"scroll":{"s":{"offset":)" +
                                  row.offset_text + R"(,"follow_bottom":false}}}})",
                              "null", "[]", R"({"preset":"quill_marsh","mode":"dark"})",
                              R"({"pinned":false,"floating_size":)" + row.size_text + "}"));
    // Exact bytes alone would not show that the normalised values are acceptable to the reader, so
    // each text is decoded as well.
    EXPECT_TRUE(decode_client_state_text(*text).has_value());
  }
}

TEST(ClientStateWrite, RefusedSnapshotsLeaveTheDiskAsItWas) {
  const std::string anchor(kClientStateAnchorText);
  const std::string utf8(kClientStateUtf8Text);
  // The byte 0xFF cannot occur anywhere in valid UTF-8, so this string is refused wherever it is
  // placed.
  const std::string bad = "a\xff";
  struct Row {
    const char* name;
    // Applied to a copy of the golden snapshot, so each row differs from a valid snapshot only by
    // its own edit.
    std::function<void(ClientStateSnapshot&)> change;
    std::string text;
  };
  const std::vector<Row> rows{
      {"infinite anchor", [](auto& s) { s.projects["/p"].scroll["s"].anchor.emplace("m", kInf); }, anchor},
      {"NaN anchor", [](auto& s) { s.projects["/p"].scroll["s"].anchor.emplace("m", kNaN); }, anchor},
      // The anchor check comes first, as it always has.
      {"NaN anchor and bad text",
       [&](auto& s) {
         // The bad text is in /p and the NaN in /q. A single walk in key order would meet the text
         // first, so expecting the anchor message shows that anchors are checked across all
         // projects before any text.
         s.projects["/p"].drafts["s"] = bad;
         s.projects["/q"].scroll["s"].anchor.emplace("m", kNaN);
       },
       anchor},
      {"draft text", [&](auto& s) { s.projects["/p"].drafts["s"] = bad; }, utf8},
      {"draft id", [&](auto& s) { s.projects["/p"].drafts[bad] = "x"; }, utf8},
      {"directory", [&](auto& s) { s.projects[bad]; }, utf8},
      {"selected", [&](auto& s) { s.projects["/p"].selected = bad; }, utf8},
      {"tab", [&](auto& s) { s.projects["/p"].tabs.push_back(bad); }, utf8},
      {"scroll id", [&](auto& s) { s.projects["/p"].scroll[bad]; }, utf8},
      {"anchor message", [&](auto& s) { s.projects["/p"].scroll["s"].anchor.emplace(bad, 1.0f); }, utf8},
      {"recent project", [&](auto& s) { s.recent_projects.push_back(bad); }, utf8},
      {"last directory", [&](auto& s) { s.last_directory = bad; }, utf8},
      // a lone surrogate encoded in UTF-8 is not valid either
      {"surrogate", [&](auto& s) { s.projects["/p"].drafts["s"] = "\xed\xa0\x80"; }, utf8},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A new directory for each row, because the first save must find it empty for the check that
    // nothing is created.
    ScratchDir dir;
    ClientStateSnapshot s = golden_snapshot();
    row.change(s);
    EXPECT_EQ(client_state_text(s).error(), row.text);
    // nothing created
    EXPECT_EQ(save_client_state_file(dir / "client-state.json", s).error(), row.text);
    EXPECT_TRUE(names_in(dir.path()).empty());
    // nothing changed
    write_bytes(dir / "client-state.json", "old");
    // The second save meets an existing file. The refusal has to come before that file is
    // replaced, and no temporary file may remain.
    EXPECT_EQ(save_client_state_file(dir / "client-state.json", s).error(), row.text);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"client-state.json"});
    EXPECT_EQ(read_bytes(dir / "client-state.json"), "old");
  }
}

// ---------------------------------------------------------------------------
// Round trips

class SnapshotGenerator {
 public:
  // A fixed seed repeats the same snapshots from run to run of one build, so a failing index can
  // be reproduced.
  explicit SnapshotGenerator(std::uint64_t seed) : rng_(seed) {}

  // Produces only values the writer stores unchanged. Anything it would normalise or refuse would
  // make the comparison after reading fail for a reason that is not a round trip error.
  ClientStateSnapshot snapshot() {
    ClientStateSnapshot s;
    // Gives zero to three projects. Names are random and may repeat, in which case the later
    // workspace replaces the earlier one.
    for (int n = pick(4); n > 0; --n) s.projects.insert_or_assign(text(), workspace());
    // The reader removes repeated recent entries, so none are generated.
    for (int n = pick(4); n > 0; --n) {
      auto dir = text();
      if (std::find(s.recent_projects.begin(), s.recent_projects.end(), dir) == s.recent_projects.end()) {
        s.recent_projects.push_back(std::move(dir));
      }
    }
    if (pick(2)) s.last_directory = text();
    // The casts rely on five presets and three modes numbered from zero without gaps. A new
    // enumerator is not generated until its count here is raised.
    s.preferences = Preferences{static_cast<Preset>(pick(5)), static_cast<Mode>(pick(3))};
    s.team_chat.pinned = pick(2) != 0;
    // A size with a zero, negative or non-finite part would be written as null and read back as
    // absent, so both parts come from positive().
    if (pick(2)) s.team_chat.floating_size.emplace(positive(), positive());
    return s;
  }

 private:
  // The distribution includes both ends, hence n - 1: pick(4) gives 0 to 3. The argument must be
  // at least 1.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  std::string text() {
    // Mixes characters that JSON has to escape with whole multi-byte characters, so any
    // concatenation is still valid UTF-8. The NUL needs the count constructor, because a plain
    // literal would end at it and give an empty string.
    static const std::vector<std::string> fragments{
        "a",  "Z",  "0",  " ",  "/",  "\"", "\\", "\n", "\t", "\b", "\f", "\r", std::string(1, '\0'), "\x1f",
        "\x7f", "\u00e9", "\u20ac", "\U0001F600", "\u2028", "ses_", "msg_"};
    std::string out;
    // Zero to seven fragments, so empty strings occur too, also as map keys.
    for (int n = pick(8); n > 0; --n) {
      out += fragments[static_cast<std::size_t>(pick(static_cast<int>(fragments.size())))];
    }
    return out;
  }

  // Any finite float, edges often.
  float finite() {
    static const std::vector<float> edges{
        0.0f,  -0.0f, kTiny,  -kTiny, std::numeric_limits<float>::min() / 2, std::numeric_limits<float>::min(), kMax,
        -kMax, 0.1f,  812.5f, 1e-45f};
    // One draw in three takes an edge value, since random bit patterns would almost never hit zero
    // or the extremes.
    if (pick(3) == 0) return edges[static_cast<std::size_t>(pick(static_cast<int>(edges.size())))];
    for (;;) {
      // The low 32 bits become the float's bit pattern, which spreads the values over all
      // exponents. One exponent in 256 stands for infinity or NaN, and those patterns are drawn
      // again.
      const auto bits = static_cast<std::uint32_t>(rng_());
      float f;
      std::memcpy(&f, &bits, sizeof f);
      if (std::isfinite(f)) return f;
    }
  }
  float not_negative() {
    const float f = finite();
    // A negative offset would be written as 0.0 and no longer compare equal. The test against zero
    // is needed because signbit is also true for -0.0, which the writer keeps.
    return std::signbit(f) && f != 0.0f ? -f : f;  // -0.0 stays
  }
  float positive() {
    for (;;) {
      // The absolute value of either zero is 0.0, which is not a valid size part, so the loop
      // draws again.
      const float f = std::fabs(finite());
      if (f > 0.0f) return f;
    }
  }

  ProjectWorkspace workspace() {
    ProjectWorkspace w;
    if (pick(2)) w.selected = text();
    for (int n = pick(4); n > 0; --n) w.drafts.insert_or_assign(text(), text());
    // Tabs are added without a duplicate check, unlike recent projects, so the round trip also
    // expects repeated tabs to survive in order.
    for (int n = pick(3); n > 0; --n) w.tabs.push_back(text());
    for (int n = pick(3); n > 0; --n) {
      SessionScroll scroll;
      scroll.offset = not_negative();
      scroll.follow_bottom = pick(2) != 0;
      // An anchor may hold a negative number, unlike the offset, but it must be finite or the
      // writer refuses the whole snapshot.
      if (pick(2)) scroll.anchor.emplace(text(), finite());
      w.scroll.insert_or_assign(text(), std::move(scroll));
    }
    return w;
  }

  std::mt19937_64 rng_;
};

TEST(ClientStateWrite, RandomSnapshotsRoundTrip) {
  ScratchDir dir;
  const auto path = dir / "client-state.json";
  SnapshotGenerator generate(20261217);
  for (int i = 0; i < 300; ++i) {
    SCOPED_TRACE(i);
    const auto snapshot = generate.snapshot();
    // All iterations save to the same path, so from the second one on each save also replaces an
    // older file, often of a different length.
    ASSERT_TRUE(save_client_state_file(path, snapshot).has_value());
    const auto read = read_client_state_file(path);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, snapshot);
    // operator== takes -0.0 for 0.0: the bytes tell them apart.
    EXPECT_EQ(client_state_text(*read).value(), read_bytes(path));
  }
}

TEST(ClientStateWrite, EveryReadableFixtureRoundTrips) {
  ScratchDir dir;
  const auto path = dir / "client-state.json";
  for (const auto& entry : std::filesystem::directory_iterator(fixture_dir())) {
    SCOPED_TRACE(entry.path().filename().string());
    const auto first = read_client_state_file(entry.path());
    // The fixture folder also holds files that the reader may refuse. Those have nothing to round
    // trip and are passed over.
    if (!first) continue;
    ASSERT_TRUE(save_client_state_file(path, *first).has_value());
    const auto second = read_client_state_file(path);
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_EQ(*second, *first);
    // A fixture may be laid out differently from what the writer produces, so the bytes are
    // compared with the saved file and not with the fixture.
    EXPECT_EQ(client_state_text(*second).value(), read_bytes(path));
  }
}

// ---------------------------------------------------------------------------
// Atomicity and failures

// Runs `body` in a child process (a fresh save counter) and returns what it
// wrote to its pipe.
std::string in_child(const std::function<std::string()>& body) {
  // The child writes to fds[1] and the parent reads from fds[0]. Each side closes the end it does
  // not use.
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // The body works on the child's copy of memory, so changes to globals such as g_opened do not
    // reach the parent. Only the returned string does.
    const std::string out = body();
    std::size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = ::write(fds[1], out.data() + done, out.size() - done);
      // Leaving with _exit skips the exit handlers and stream flushing inherited from the test
      // process.
      if (n <= 0) ::_exit(1);
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  // The parent has closed its own write end by now, otherwise the read loop would never see the
  // end of the data. Reading everything before waitpid also keeps a child with a long report from
  // blocking on a full pipe.
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The added text makes the caller's comparison fail even if the child had sent a complete report
  // before it failed.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out += "\nchild failed";
  return out;
}

// The names the writer creates, recorded by an open() of its own.
std::vector<std::string> g_opened;
int recording_open(const char* path, int flags, unsigned mode) {
  // The name is recorded before the call, so an attempt that fails because the file exists is
  // listed as well.
  g_opened.push_back(std::filesystem::path(path).filename().string());
  return ::open(path, flags, static_cast<mode_t>(mode));
}

TEST(ClientStateWrite, TemporaryNamesCountFromZeroAndNeverStay) {
  ScratchDir dir;
  const auto path = dir / "client-state.json";
  struct Row {
    const char* name;
    bool precreate_first;  // a file left at the first temporary name
  };
  for (const Row row : {Row{"clean", false}, Row{"name taken", true}}) {
    SCOPED_TRACE(row.name);
    // Both rows share one scratch directory, so it is emptied to keep the first row's state file
    // out of the second.
    std::filesystem::remove_all(dir.path());
    std::filesystem::create_directory(dir.path());
    // A failed expectation inside the child would not count in the parent, so the child puts
    // everything into one string and the parent checks it.
    const std::string report = in_child([&] {
      platform::FileCalls calls = platform::FileCalls::system();
      calls.open = recording_open;
      // The temporary name contains the process id, so it has to be built inside the child.
      const std::string first = fmt::format(".client-state-{}-0.tmp", ::getpid());
      if (row.precreate_first) write_bytes(dir / first, "left by a killed process");
      std::string out;
      for (const char* last : {"a", "b"}) {
        ClientStateSnapshot s;
        s.last_directory.emplace(last);
        auto saved = save_client_state_file(path, s, calls);
        out += (saved ? std::string("saved") : saved.error()) + "\n";
      }
      for (const auto& name : g_opened) {
        // Names are reduced to their counter value, which keeps the expected report independent of
        // the child's process id.
        out += fmt::format("{}\n", name == first                                               ? "0"
                                   : name == fmt::format(".client-state-{}-1.tmp", ::getpid()) ? "1"
                                                                                               : name);
      }
      for (const auto& name : names_in(dir.path())) out += name + "\n";
      return out;
    });
    // With the name taken, the first save fails but still uses up number 0, and the second
    // succeeds with number 1. The expected listing is the same in both rows, so the file left at
    // the first name must be gone too.
    const std::string first_save =
        row.precreate_first ? "Could not save client state: File exists. Drafts remain in this window." : "saved";
    EXPECT_EQ(report, first_save + "\nsaved\n0\n1\nclient-state.json\n");
    EXPECT_EQ(read_client_state_file(path).value().last_directory, "b");
  }
}

// The writer refuses what the reader would: a file past 256 MiB is never
// written, and the one on disk stays.
TEST(ClientStateWrite, FileLargerThanTheReaderTakesIsRefused) {
  ScratchDir dir;
  const auto path = dir / "client-state.json";
  ASSERT_TRUE(save_client_state_file(path, golden_snapshot()).has_value());
  const std::string before = read_bytes(path);
  ClientStateSnapshot s;
  s.projects["/p"].drafts["ses_a"] = "";
  // The size of the file around an empty draft. Each letter a needs no escape and adds exactly one
  // byte, so a draft of cap - frame + 1 letters gives a file of cap + 1 bytes.
  const std::size_t frame = client_state_text(s).value().size();
  // One byte past the reader's cap.
  s.projects["/p"].drafts["ses_a"] = std::string(kClientStateMaxBytes - frame + 1, 'a');
  EXPECT_EQ(save_client_state_file(path, s).error(),
            "Could not save client state: file larger than 256 MiB. Drafts remain in this window.");
  EXPECT_EQ(read_bytes(path), before);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"client-state.json"});
}

TEST(ClientStateWrite, DirectoryAtTheStatePathFailsTheRename) {
  ScratchDir dir;
  const auto path = dir / "client-state.json";
  std::filesystem::create_directory(path);
  // A file inside lets the last check tell an untouched directory from one that was removed and
  // made again.
  write_bytes(path / "inside", "kept");
  EXPECT_EQ(save_client_state_file(path, golden_snapshot()).error(),
            "Could not save client state: Is a directory. Drafts remain in this window.");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"client-state.json"});
  EXPECT_EQ(read_bytes(path / "inside"), "kept");
}

// Failures a process running as root cannot meet on its own.
int g_errno = 0;
// The replacement calls take their error from g_errno, so one function serves any error number a
// row chooses.
int failing_open(const char*, int, unsigned) {
  errno = g_errno;
  return -1;
}
long failing_write(int, const void*, std::size_t) {
  errno = g_errno;
  return -1;
}
// Accepts at most 7 bytes a call, so the save succeeds only if the writer continues from where
// each partial write stopped.
long short_write(int fd, const void* data, std::size_t size) {
  return ::write(fd, data, std::min<std::size_t>(size, 7));
}
int failing_fsync(int) {
  errno = g_errno;
  return -1;
}
int failing_close(int fd) {
  ::close(fd);
  // The real close has run by now so that no descriptor leaks. errno is set after it because that
  // call could overwrite the value.
  errno = g_errno;
  return -1;
}
int failing_rename(const char*, const char*) {
  errno = g_errno;
  return -1;
}

TEST(ClientStateWrite, SystemFailuresKeepTheOldFileAndNoTemporaryFile) {
  struct Row {
    const char* name;
    // A plain function pointer is enough because the lambdas in the rows capture nothing.
    void (*change)(platform::FileCalls&);
    int error;
    std::string text;  // empty: the save succeeds
  };
  const std::vector<Row> rows{
      {"read-only folder", [](auto& c) { c.open = failing_open; }, EROFS, "Read-only file system"},
      {"full disk", [](auto& c) { c.write = failing_write; }, ENOSPC, "No space left on device"},
      {"flush", [](auto& c) { c.fsync = failing_fsync; }, EIO, "Input/output error"},
      {"close", [](auto& c) { c.close = failing_close; }, EDQUOT, "Disk quota exceeded"},
      {"rename", [](auto& c) { c.rename = failing_rename; }, EACCES, "Permission denied"},
      {"short writes", [](auto& c) { c.write = short_write; }, 0, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ScratchDir dir;
    const auto path = dir / "client-state.json";
    write_bytes(path, "old");
    platform::FileCalls calls = platform::FileCalls::system();
    row.change(calls);
    g_errno = row.error;
    const auto saved = save_client_state_file(path, golden_snapshot(), calls);
    // This holds for both outcomes: a failed save removes its temporary file, and a successful one
    // has renamed it.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"client-state.json"});
    if (row.text.empty()) {
      EXPECT_TRUE(saved.has_value());
      EXPECT_EQ(read_bytes(path), client_state_text(golden_snapshot()).value());
    } else {
      EXPECT_EQ(saved.error(), "Could not save client state: " + row.text + ". Drafts remain in this window.");
      EXPECT_EQ(read_bytes(path), "old");
    }
  }
}

// A 2 MB snapshot that names its generation.
ClientStateSnapshot generation(int g) {
  ClientStateSnapshot s;
  s.last_directory = fmt::format("gen-{}", g);
  auto& w = s.projects["/p"];
  // The letter depends on the generation: 1000 % 26 is 12, which gives m. Generations 26 apart
  // share a letter, but the number appended to each draft still differs, so a mix of two
  // generations cannot equal either.
  const std::string draft(1000, static_cast<char>('a' + g % 26));
  for (int i = 0; i < 2000; ++i) w.drafts.emplace(fmt::format("ses_{:04}", i), draft + std::to_string(g));
  return s;
}

TEST(ClientStateWrite, KilledMidSaveLeavesOneCompleteSnapshot) {
  ScratchDir dir;
  const auto path = dir / "client-state.json";
  // Kill moments are spread over about four saves' time, measured here (the
  // result holds whenever the kill lands; this only makes the moments
  // fall inside saves as well as between them).
  const auto zero = generation(0);
  // This save puts generation 0 in place, so even a kill before the child's first save leaves a
  // readable file. The next save is the one timed, and it replaces a file as the child's saves do.
  ASSERT_TRUE(save_client_state_file(path, zero).has_value());
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(save_client_state_file(path, zero).has_value());
  const auto one_save = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  // In microseconds, capped at 200 ms so that a slow disk does not stretch the 50 rounds. A save
  // of 3000 gives a window of 13000.
  const int window = static_cast<int>(std::min<std::int64_t>(4 * one_save.count() + 1000, 200000));
  std::mt19937 rng(4816);
  for (int round = 1; round <= 50; ++round) {
    SCOPED_TRACE(round);
    // Round 1 starts at generation 1000, round 2 at 2000, so numbers from 1 to 999 are never
    // saved.
    const int first = round * 1000;
    const pid_t pid = ::fork();
    if (pid == 0) {
      for (int g = first;; ++g) {
        // The loop ends only by the kill or by a failed save. The exit code makes the failure
        // visible to the signal check in the parent.
        if (!save_client_state_file(path, generation(g))) ::_exit(3);
      }
    }
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, window)(rng)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saving child stopped on its own";

    const auto read = read_client_state_file(path);
    ASSERT_TRUE(read.has_value()) << read.error();
    ASSERT_TRUE(read->last_directory.has_value());
    // Skips the four characters of "gen-" to get the number.
    const int g = std::stoi(read->last_directory->substr(4));
    EXPECT_TRUE(g == 0 || g >= 1000) << g;
    // The complete snapshot is rebuilt from its number, so a file that parses but mixes or lacks
    // drafts fails here.
    EXPECT_EQ(*read, generation(g));
  }
}

}  // namespace
}  // namespace k7_state
