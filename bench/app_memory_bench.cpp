// Memory of quillmarsh-k7 at rest and while streaming: the window road (or,
// with "headless", the same App on the headless driver without GL) against
// the fake engine's demo. The demo session is opened, the program is left
// idle 10 s and sampled; then 10,000 deltas of about 8 bytes stream into the
// opened session's answer and it is sampled again.
//
//   xvfb-run -a build/bench/app_memory_bench [window|headless] [idle-seconds]
//
// Figures from /proc/self/smaps: resident (Rss) and private (Private_Clean +
// Private_Dirty) memory, split by mapping into the GL driver (Mesa:
// llvmpipe, gallium, LLVM, GLX/EGL, DRM), ICU's data, and the rest (ours:
// the program, its heap and the other libraries). Heap the driver takes with
// malloc lands in "ours" in the window road; the headless road has no
// driver, so its "ours" is the App's own.
#include <malloc.h>
#include <sys/wait.h>

#include <csignal>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <vector>
#include <algorithm>
#include <sstream>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "client/k7_engine/worker.hpp"
#include "desktop/k7_app/layout.hpp"
#include "desktop/k7_app/startup.hpp"
#include "gui/k7_gui/headless.hpp"
#include "testing/k7_fake_engine/event_script.hpp"
#include "testing/k7_fake_engine/fake_engine.hpp"
#include "timeline/fonts/fonts.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace fs = std::filesystem;

namespace {

// Both figures are in kB, the unit smaps reports; print divides by 1024 only when it writes them
// out.
struct Share {
  double rss_kb = 0, private_kb = 0;
};
// Every amount added to one of the three parts is added to total in the same step, so total is the
// sum of driver, icu and ours.
struct Sample {
  Share total, driver, icu, ours;
};

// Matches by substring anywhere in the path, so library versions and directories do not matter. A
// mapping without a path matches no key and therefore counts as ours. The dot in "libGL." keeps
// the key from matching longer names such as libGLU.
bool is_driver(const std::string& path) {
  for (const char* key : {"/dri/", "libLLVM", "libgallium", "swrast", "llvmpipe", "libGLX", "libEGL", "libGL.",
                          "libglapi", "libdrm", "libgbm", "/dev/dri", "libxcb-glx", "libX11"})
    if (path.find(key) != std::string::npos) return true;
  return false;
}

Sample sample() {
  Sample s;
  std::ifstream in("/proc/self/smaps");
  std::string line, path;
  // Points at the part that the current mapping belongs to. Each header line moves it, and the
  // field lines below that header add to it.
  Share* bucket = &s.ours;
  while (std::getline(in, line)) {
    // A mapping's header: "start-end perms offset dev inode [path]".
    if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < 16 &&
        line.find(':') > line.find(' ')) {
      // The first character alone cannot tell a header, since a field such as "Anonymous:" also
      // begins with a hex digit. In a field the colon comes before the first space; in a header
      // the first colon sits in the device number, after it.
      std::istringstream head(line);
      std::string range, perms, offset, dev, inode;
      head >> range >> perms >> offset >> dev >> inode;
      // Takes all that follows the inode, so a path containing spaces stays whole. The leading
      // padding does no harm to the substring searches.
      std::getline(head, path);
      bucket = is_driver(path) ? &s.driver : path.find("libicudata") != std::string::npos ? &s.icu : &s.ours;
      continue;
    }
    std::istringstream field(line);
    std::string key;
    double kb = 0;
    field >> key >> kb;
    if (key == "Rss:") {
      bucket->rss_kb += kb;
      s.total.rss_kb += kb;
    } else if (key == "Private_Clean:" || key == "Private_Dirty:") {
      // Clean and dirty pages come on separate lines of the same mapping; adding both gives its
      // private size.
      bucket->private_kb += kb;
      s.total.private_kb += kb;
    }
  }
  return s;
}

// The largest mappings by resident size (name, rss kB, private kB).
void print_top(std::size_t n) {
  std::ifstream in("/proc/self/smaps");
  std::string line, path;
  // Keyed by path, so the several mappings of one library (code, constants, data) add up to a
  // single row, and all unnamed mappings share the "[anonymous]" row.
  std::map<std::string, std::pair<double, double>> by_name;
  while (std::getline(in, line)) {
    if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < 16 &&
        line.find(':') > line.find(' ')) {
      std::istringstream head(line);
      std::string range, perms, offset, dev, inode;
      head >> range >> perms >> offset >> dev >> inode;
      std::getline(head, path);
      // For a path of blanks only, the search returns npos and erase empties the string, which the
      // next line relies on.
      path.erase(0, path.find_first_not_of(' '));
      if (path.empty()) path = "[anonymous]";
      continue;
    }
    std::istringstream field(line);
    std::string key;
    double kb = 0;
    field >> key >> kb;
    if (key == "Rss:") by_name[path].first += kb;
    if (key == "Private_Clean:" || key == "Private_Dirty:") by_name[path].second += kb;
  }
  std::vector<std::pair<std::string, std::pair<double, double>>> rows(by_name.begin(), by_name.end());
  // Largest resident size first; private size plays no part in the order.
  std::sort(rows.begin(), rows.end(), [](auto& a, auto& b) { return a.second.first > b.second.first; });
  for (std::size_t i = 0; i < std::min(n, rows.size()); ++i)
    std::printf("    %7.1f %7.1f  %s\n", rows[i].second.first / 1024.0, rows[i].second.second / 1024.0,
                rows[i].first.c_str());
}

void print(const char* title, const Sample& s) {
  auto mb = [](double kb) { return kb / 1024.0; };
  std::printf("%s\n", title);
  std::printf("  %-12s %9s %9s\n", "", "rss MB", "private MB");
  for (auto [name, share] : {std::pair{"whole", s.total}, std::pair{"GL driver", s.driver}, std::pair{"ICU data", s.icu},
                             std::pair{"ours", s.ours}})
    std::printf("  %-12s %9.1f %9.1f\n", name, mb(share.rss_kb), mb(share.private_kb));
  // Read at print time, thus slightly later than the sample passed in. These fields are in bytes,
  // hence the division by 1048576 instead of 1024.
  const struct mallinfo2 m = mallinfo2();
  std::printf("  malloc: %.1f MB in use, %.1f MB held free\n", m.uordblks / 1048576.0, m.fordblks / 1048576.0);
}

// Streams `count` deltas of about 8 bytes into a new text item of the
// answer the demo conversation left waiting.
void stream_deltas(k7_fake_engine::FakeEngine& fake, int count) {
  using k7_json::JsonValue;
  // These ids must stay the same as those in main, which opens this session and measures the
  // length of this message's text.
  const std::string session = "ses_demo0001", message = "msg_demoreply1";
  auto event = [&](std::string_view type, std::vector<std::pair<std::string, JsonValue>> more) {
    std::vector<std::pair<std::string, JsonValue>> data{{"sessionID", JsonValue::of_string(session)}};
    for (auto& m : more) data.push_back(std::move(m));
    return JsonValue::object({{"type", JsonValue::of_string(type)}, {"data", JsonValue::object(std::move(data))}});
  };
  // The same ordinal, 1, goes into the started event, the model and every delta, so that they all
  // name one text item.
  const auto ordinal = JsonValue::of_unsigned(1);
  fake.feed().publish(event("session.text.started", {{"assistantMessageID", JsonValue::of_string(message)},
                                                     {"ordinal", ordinal}}));
  std::vector<JsonValue> burst;
  for (int i = 0; i < count; ++i) {
    // Each piece is exactly 8 bytes while i is below 1,000,000: i = 42 gives "w000042" and a
    // space. The end of the streaming phase in main is computed from this size, so changing the
    // format means changing that test too.
    const std::string delta = fmt::format("w{:06} ", i);
    fake.model().append_text(session, message, 1, delta);
    burst.push_back(k7_fake_engine::text_delta_event(session, message, 1, delta));
    // Events go out 500 at a time: 10,000 deltas make 20 full bursts.
    if (burst.size() == 500) {
      fake.feed().publish_many(burst);
      burst.clear();
    }
  }
  // Sends what is left of a count that is not a multiple of 500: 1,234 would leave 234. For 10,000
  // the list is empty here.
  fake.feed().publish_many(burst);
}

// Runs a frame, then tests for completion, until the limit passes. The clock is read only between
// frames, so a long frame can overrun the limit. The idle sleep happens inside a frame and counts:
// 10 s idle leaves about 50 s of the default 60 for everything else.
template <class Frame, class Done>
bool frames_until(Frame frame, Done done, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    frame();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(4));
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const bool headless = argc > 1 && std::string(argv[1]) == "headless";
  const int idle_s = argc > 2 ? std::atoi(argv[2]) : 10;
  const fs::path dir = fs::temp_directory_path() / fmt::format("k7-memory-bench-{}", ::getpid());
  fs::remove_all(dir);
  fs::create_directories(dir / "project");
  std::ofstream(dir / "pw") << "bench-password\n";
  const std::string project = (dir / "project").string();
  // The fake engine runs in a child process, so that its memory (it keeps
  // every version of the streamed message) is not counted as ours.
  int to_child[2], from_child[2];
  if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) return 1;
  // Both pipes exist before the fork so that each process inherits them. The fork also comes
  // before this process starts its engine threads, because a child gets only the thread that
  // called fork.
  const pid_t child = ::fork();
  if (child == 0) {
    k7_fake_engine::FakeEngineOptions options;
    options.password = "bench-password";
    k7_fake_engine::FakeEngine fake(options);
    if (!fake.start()) ::_exit(1);
    // The newline marks the end of the address for the parent, which reads the pipe byte by byte.
    const std::string line = fake.origin() + "\n";
    if (::write(from_child[1], line.data(), line.size()) < 0) ::_exit(1);
    char c = 0;
    // One 's' requests one whole stream, and 'd' replies once its last burst has been published.
    while (::read(to_child[0], &c, 1) == 1 && c == 's') {
      stream_deltas(fake, 10000);
      if (::write(from_child[1], "d", 1) != 1) break;
    }
    fake.stop();
    ::_exit(0);
  }
  std::string origin;
  // Reading single bytes stops exactly after the newline and leaves later replies in the pipe for
  // ask_fake.
  for (char c = 0; ::read(from_child[0], &c, 1) == 1 && c != '\n';) origin += c;
  if (origin.empty()) return 1;
  // Blocks until the child replies; the argument is ignored. The reply says that the deltas were
  // published, not that the App has applied them, so the streaming phase still has to watch the
  // text grow.
  auto ask_fake = [&](const char*) {
    char c = 0;
    if (::write(to_child[1], "s", 1) != 1 || ::read(from_child[0], &c, 1) != 1) std::fprintf(stderr, "fake gone\n");
  };
  print("before start-up", sample());

  // The phases, driven from each frame.
  enum class Phase { Open, Loading, Prompted, Streaming, Done } phase = Phase::Open;
  std::size_t text_before = 0;
  const int kDeltas = 10000;
  // Gives 0 while the store does not yet hold the message, so it can be called in any phase.
  auto text_len = [](const k7_app::App& app) -> std::size_t {
    if (auto at = app.message_store.position_of("msg_demoreply1")) return app.messages[*at].text.size();
    return 0;
  };
  // Called after each frame on both roads. A call advances at most one phase, so frames run
  // between the steps and let the App take in engine updates.
  auto step = [&](k7_app::App& app) {
    switch (phase) {
      case Phase::Open:
        if (!app.session_list.empty()) {
          app.open_session("ses_demo0001");
          phase = Phase::Loading;
        }
        break;
      case Phase::Loading:
        if (app.session_loaded && !app.history_loading) {
          app.send_engine_command(k7_engine::EngineCommand::SendPrompt{{}, "ses_demo0001", "Plan it", {}});
          phase = Phase::Prompted;
        }
        break;
      case Phase::Prompted:
        // A pending permission request is the sign that the prompt has been worked on as far as it
        // goes without an answer; this program sends none, so the App can then be left idle.
        if (!app.pending_permissions.empty()) {
          std::this_thread::sleep_for(std::chrono::seconds(idle_s));  // idle: no frames
          print(fmt::format("at rest, {} s after the demo session opened ({})", idle_s,
                            headless ? "headless" : "window").c_str(),
                sample());
          std::printf("  largest mappings (rss MB, private MB):\n");
          print_top(12);
          // The starting length must be taken before the stream is requested, or text that has
          // already arrived would be missing from the growth measured later.
          text_before = text_len(app);
          ask_fake("stream");
          phase = Phase::Streaming;
        }
        break;
      case Phase::Streaming:
        // Waits for 10,000 * 8 = 80,000 bytes beyond the earlier length, so the second sample is
        // taken only once the streamed text has reached the App's message.
        if (text_len(app) >= text_before + kDeltas * 8) {
          print(fmt::format("after {} streamed deltas (answer text {} bytes)", kDeltas, text_len(app)).c_str(),
                sample());
          phase = Phase::Done;
        }
        break;
      case Phase::Done: break;
    }
  };

  if (headless) {
    k7_gui::HeadlessDriver driver({.size = {1360, 860}, .nodes = true});
    fonts::install_fonts(driver.gui());
    widgets::install_default_palette(driver.gui());
    driver.gui().set_pass_limit(4);
    auto handles = k7_engine::start_engine_threads(nullptr, {origin, "bench-password", project});
    k7_app::App app(std::move(handles.commands), std::move(handles.updates), project);
    app.agent_mode = true;
    k7_app::load_client_state(app, dir / "client-state.json", false, driver.gui());
    k7_app::send_first_commands(app);
    // The step follows the finished frame, so the layout is not running while a phase sleeps,
    // samples or sends commands.
    if (!frames_until([&] { driver.frame([&](k7_gui::GuiContext& c) { k7_app::app_layout(app, c); }); step(app); },
                      [&] { return phase == Phase::Done; })) {
      std::fprintf(stderr, "timed out in phase %d\n", static_cast<int>(phase));
      return 1;
    }
  } else {
    k7_app::StartupEnv env;
    env.args = {"--endpoint", origin, "--password-file", (dir / "pw").string(), "--directory", project};
    // These streams must outlive run_app_main, since env holds only their addresses. The error
    // text is printed if the run fails.
    std::ostringstream out, err;
    env.out = &out;
    env.err = &err;
    env.after_frame = [&](k7_app::App& app, k7_gui::WindowShell&) {
      step(app);
      if (phase == Phase::Done) app.close_requested = true;
    };
    // A zero exit code is not enough: the window may have closed before the last sample, which the
    // phase reveals. Phases print as numbers, from 0 for Open to 4 for Done.
    if (k7_app::run_app_main(env) != 0 || phase != Phase::Done) {
      std::fprintf(stderr, "run ended in phase %d: %s\n", static_cast<int>(phase), err.str().c_str());
      return 1;
    }
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  fs::remove_all(dir);
  return 0;
}
