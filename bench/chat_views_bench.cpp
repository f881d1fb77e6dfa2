// Frames of the team chat, headless (no GL). The conversation in a 720 × 800
// pt panel at 2 pixels per point, over a channel of 100,000 messages (10 to
// 2,000 characters, 5 % with mentions, 1 % replies, 0.5 % files):
//   BM_ChatOpen        the first frame of the channel (goal ≤ 10 ms);
//   BM_ChatWheel       wheeling from the end to the start (frames: goal p99 ≤
//                      4 ms); then the kept list's memory: laid-out texts in
//                      the cache ("galleys") and the list's view state per
//                      message ("state_bytes_per_message", goal ≤ 64);
//   BM_ChatFollow      a new message at the bottom while following (≤ 4 ms);
//   BM_ChatHistory     the frame at the bottom with 100 and with 100,000
//                      messages ("ratio", goal ≤ 1.5);
//   BM_ChatSidebar     the channel list with 500 channels and 200 peers
//                      (≤ 0.5 ms);
//   BM_ChatKeystroke   a keystroke in a 10 KB draft with the "@" list open
//                      (≤ 1 ms).
// The whole panel as the main window draws it (team_chat_view):
//   BM_ChatPanel       720 × 800 pt, header, 500 channels in the sidebar, the
//                      100,000-message channel, the bottom block with the "@"
//                      list open (goal p99 ≤ 4 ms a frame);
//   BM_AppLayoutChatClosed  beside it, the main window's app_layout frame at
//                      1280 × 800 with the chat closed (main_window_bench's
//                      window: 100 sessions, three banners);
//   BM_ChatAccountPage the settings' account page with four devices, a
//                      notice and the service's last error (≤ 0.5 ms);
//   BM_ChatIdle        frames the repaint scheduler asks for, on the
//                      injected clock: while a toast lives and after it
//                      ended ("after_toast", goal 0 over 10 s), and with the
//                      pointer resting on an own message ("hovered", over 10
//                      minutes: once a minute);
//   BM_ChatColleague   real threads: a colleague's message published by the
//                      fake chat service until the end of the first frame
//                      that shows it, in a channel of 1,000 messages (goal
//                      ≤ 50 ms).
// Frame times are the UI thread's CPU time ("median_ms", "p99_ms").
// bench/session_frame_bench's BM_ScrollUp is the session view's figure to
// print beside these.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/main_window_fixture.hpp"
#include "desktop/k7_team_chat/account.hpp"
#include "desktop/k7_team_chat/chat_channels.hpp"
#include "desktop/k7_team_chat/chat_composer.hpp"
#include "desktop/k7_team_chat/chat_message_list.hpp"
#include "desktop/k7_team_chat/chat_panel.hpp"
#include "desktop/k7_team_chat/team_chat.hpp"
#include "desktop/k7_team_chat/view.hpp"
#include "gui/k7_gui/headless.hpp"
#include "gui/k7_gui/text_layout.hpp"
#include "imgui.h"
#include "platform/clock.hpp"
#include "testing/k7_fake_chat/fake_chat.hpp"
#include "timeline/fonts/fonts.hpp"
#include "timeline/ui/widgets/scroll_area.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace {

using k7_chat_client::ChatMessage;
using k7_chat_client::ChatSnapshot;

// Only the calling thread's CPU time counts, so sleeps and other threads leave the figure alone;
// callers use the difference of two readings. 2 s and 500,000 ns give 2,000.5.
double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

// v is a copy, so sorting leaves the caller's samples in order. The rank is round((n - 1) × p),
// with no interpolation: of 600 samples, p 0.99 takes index 593 (593.01 rounded), leaving six
// above it; of 50, p 0.5 takes index 25, since lround rounds 24.5 away from zero. No samples give
// 0.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(std::lround(static_cast<double>(v.size() - 1) * p))];
}

// Messages are one minute apart and the newest lies one minute before 1,741,000,000,000 ms, the
// value Panel's clock starts from. The generator has a fixed seed, so runs of one build measure
// the same conversation; adding or moving an rng() call changes what is drawn after it.
std::shared_ptr<ChatSnapshot> channel_of(std::size_t count) {
  auto s = std::make_shared<ChatSnapshot>();
  s->auth = "signed_in";
  s->org = "torvale";
  s->user = "u-me";
  s->name = "Ada Rossi";
  s->channels = {"generale"};
  s->peers = {{"d1", "u-anna", "Anna Verdi", true}, {"d2", "u-marco", "Marco Bianchi", true}};
  std::mt19937 rng(5);
  const char* words[] = {"ciao", "rilascio", "login", "revisione", "domani", "schermata", "bozza", "grazie", "ok"};
  const std::uint64_t t0 = 1'741'000'000'000 - count * 60'000;
  s->messages.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    ChatMessage m;
    m.seq = i + 1;
    m.id = fmt::format("m{:07}", i);
    m.channel = "generale";
    const int who = static_cast<int>(rng() % 3);
    m.user = who == 0 ? "u-me" : who == 1 ? "u-anna" : "u-marco";
    m.name = who == 0 ? "Ada Rossi" : who == 1 ? "Anna Verdi" : "Marco Bianchi";
    m.ts = t0 + i * 60'000;
    // About one message in ten draws its length from 10 to 1,999, the others from 10 to 209. The
    // loop below stops at the first word that reaches the length, so a text can end up to 9
    // characters past it.
    const std::size_t length = 10 + rng() % (rng() % 10 == 0 ? 1990 : 200);
    while (m.text.size() < length) {
      if (!m.text.empty()) m.text += ' ';
      m.text += words[rng() % 9];
    }
    if (rng() % 100 < 5) m.text = "@Anna Verdi " + m.text;
    // A reply points 1 to 50 messages back and never before the first: message 3 can answer 2, 1
    // or 0. The i > 0 test is needed because message 0 has nothing to answer and would take a
    // remainder by zero.
    if (rng() % 100 < 1 && i > 0) m.reply_to = fmt::format("m{:07}", i - 1 - rng() % std::min<std::size_t>(i, 50));
    if (rng() % 1000 < 5) m.file = k7_chat_client::ChatFile{fmt::format("f{}", i), "report.pdf", 12345, "", "",
                                                             std::nullopt, std::nullopt};
    s->messages.push_back(std::move(m));
  }
  return s;
}

// Draws the message list alone, without the panel round it. The list reads the snapshot member,
// while chat.state is filled once in the constructor; BM_ChatFollow swaps only the member.
struct Conversation {
  k7_gui::HeadlessDriver driver{{.size = {720, 800}, .pixels_per_point = 2.0f, .nodes = false}};
  k7_team_chat::TeamChat chat{[] {
    k7_team_chat::ChatOptions o;
    o.getenv = [](const char*) -> const char* { return nullptr; };
    return o;
  }()};
  std::shared_ptr<const ChatSnapshot> snapshot;
  widgets::ScrollAreaOutput area;
  std::optional<float> scroll_to;
  k7_team_chat::ChatViewOutput output;

  explicit Conversation(std::shared_ptr<const ChatSnapshot> s) : snapshot(std::move(s)) {
    fonts::install_fonts(driver.gui());
    driver.gui().viewport().focused = true;
    chat.state->store_if_changed(*snapshot);
  }
  double frame() {
    const double start = thread_cpu_ms();
    driver.frame([&](k7_gui::GuiContext& ctx) {
      widgets::install_palette(ctx, widgets::kModeDark, 0);
      k7_gui::fullscreen_window("chat", [&] {
        k7_gui::Region region = k7_gui::current_region(ctx);
        widgets::ScrollAreaOptions o;
        o.stick_to_end = true;
        o.auto_shrink = false;
        o.scroll_to = std::exchange(scroll_to, std::nullopt);
        area = widgets::scroll_area(region, "k7-team-chat-messages", o, [&](k7_gui::Region& inner) {
          k7_team_chat::chat_message_list(inner, chat, snapshot, {}, 20'000, output);
        });
      });
    });
    return thread_cpu_ms() - start;
  }
};

void report(benchmark::State& state, const std::vector<double>& frames) {
  state.counters["median_ms"] = percentile(frames, 0.5);
  state.counters["p99_ms"] = percentile(frames, 0.99);
  state.counters["frames"] = static_cast<double>(frames.size());
}

void BM_ChatOpen(benchmark::State& state) {
  const auto snapshot = channel_of(100'000);
  std::vector<double> first;
  for (auto _ : state) {
    state.PauseTiming();
    // The window, its fonts and the stored copy of the history are prepared with the timer paused,
    // and a new Conversation each round makes its frame a first one again. The counters come from
    // frame()'s own reading; with five samples p99_ms is the slowest one (index 3.96, rounded to
    // 4).
    Conversation c(snapshot);
    state.ResumeTiming();
    first.push_back(c.frame());
  }
  report(state, first);
}
BENCHMARK(BM_ChatOpen)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ChatWheel(benchmark::State& state) {
  const auto snapshot = channel_of(100'000);
  for (auto _ : state) {
    Conversation c(snapshot);
    c.frame();
    c.frame();
    c.driver.move_to({360, 400});
    std::vector<double> frames;
    // One wheel event per frame moves towards the start until the offset is practically 0; the cap
    // of 40,000 frames ends the run even if the offset stops falling.
    while (c.area.offset > 0.5f && frames.size() < 40'000) {
      c.driver.push(k7_gui::WheelEvent{0, 1200.0f});
      frames.push_back(c.frame());
    }
    report(state, frames);
    state.counters["galleys"] = static_cast<double>(k7_gui::text_stats(c.driver.gui()).galleys_cached);
    // This is computed from type sizes, not measured: a row plus 8 + 4 bytes for the double and
    // the 32-bit integer. The goal of 64 therefore holds while ChatListRow is at most 52 bytes.
    state.counters["state_bytes_per_message"] =
        static_cast<double>(sizeof(k7_team_chat::ChatListRow) + sizeof(double) + sizeof(std::uint32_t));
  }
}
BENCHMARK(BM_ChatWheel)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ChatFollow(benchmark::State& state) {
  auto snapshot = channel_of(100'000);
  for (auto _ : state) {
    state.PauseTiming();
    Conversation c(snapshot);
    c.frame();
    c.frame();
    std::vector<double> frames;
    state.ResumeTiming();
    for (int i = 0; i < 20; ++i) {
      // The shown snapshot is const, so the message is added to a copy. Making that copy falls
      // outside frame()'s reading and doesn't enter median_ms or p99_ms.
      auto next = std::make_shared<ChatSnapshot>(*c.snapshot);
      ChatMessage m = next->messages.back();
      m.seq = *m.seq + 1;
      m.id = fmt::format("new{}", i);
      m.ts += 1000;
      next->messages.push_back(m);
      state.PauseTiming();
      c.snapshot = next;
      state.ResumeTiming();
      frames.push_back(c.frame());
    }
    report(state, frames);
  }
}
BENCHMARK(BM_ChatFollow)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ChatHistory(benchmark::State& state) {
  for (auto _ : state) {
    double medians[2];
    int k = 0;
    for (std::size_t n : {std::size_t{100}, std::size_t{100'000}}) {
      Conversation c(channel_of(n));
      for (int i = 0; i < 3; ++i) c.frame();
      std::vector<double> frames;
      for (int i = 0; i < 50; ++i) frames.push_back(c.frame());
      medians[k++] = percentile(frames, 0.5);
    }
    state.counters["ms_100"] = medians[0];
    state.counters["ms_100000"] = medians[1];
    // Medians of 0.4 ms at 100 messages and 0.5 ms at 100,000 give 1.25, within the goal; a first
    // median of 0 gives ratio 0 and not a division by zero.
    state.counters["ratio"] = medians[0] > 0 ? medians[1] / medians[0] : 0.0;
  }
}
BENCHMARK(BM_ChatHistory)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ChatSidebar(benchmark::State& state) {
  ChatSnapshot s;
  s.org = "torvale";
  s.user = "u-me";
  for (int i = 0; i < 500; ++i) s.channels.push_back(fmt::format("canale-{}", i));
  for (int i = 0; i < 200; ++i) s.peers.push_back({fmt::format("d{}", i), fmt::format("u{}", i), fmt::format("Persona {}", i), i % 2 == 0});
  Conversation c(std::make_shared<ChatSnapshot>(s));
  std::vector<double> frames;
  for (auto _ : state) {
    const double start = thread_cpu_ms();
    c.driver.frame([&](k7_gui::GuiContext& ctx) {
      widgets::install_palette(ctx, widgets::kModeDark, 0);
      k7_gui::fullscreen_window("side", [&] {
        k7_gui::Region region = k7_gui::current_region(ctx);
        widgets::ScrollAreaOptions o;
        widgets::scroll_area(region, "k7-team-chat-sidebar", o,
                             [&](k7_gui::Region& inner) { k7_team_chat::chat_channel_sidebar(inner, c.chat, s); });
      });
    });
    frames.push_back(thread_cpu_ms() - start);
  }
  report(state, frames);
}
BENCHMARK(BM_ChatSidebar)->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_ChatKeystroke(benchmark::State& state) {
  auto snapshot = channel_of(10);
  Conversation c(snapshot);
  std::string text;
  while (text.size() < 10'000) text += "parola di prova ";
  // The 16-character phrase fits 625 times, which gives exactly 10,000 characters; the unfinished
  // mention after them is what opens the "@" list.
  c.chat.draft = text + "@An";
  auto body = [&](k7_gui::GuiContext& ctx) {
    widgets::install_palette(ctx, widgets::kModeDark, 0);
    k7_gui::fullscreen_window("panel", [&] {
      k7_gui::Region region = k7_gui::current_region(ctx);
      k7_team_chat::chat_panel_body(region, c.chat, *snapshot, "", c.output, false, true);
    });
  };
  // The editor needs the focus for pushed text and key events to reach the draft; the four frames
  // below let it settle before timing.
  c.driver.gui().take_focus(k7_team_chat::chat_draft_editor_id());
  for (int i = 0; i < 4; ++i) c.driver.frame(body);
  std::vector<double> frames;
  bool add = true;
  for (auto _ : state) {
    // Letters and Backspaces alternate, so the draft swings between 10,003 and 10,004 characters
    // and its size doesn't drift over the 200 rounds. The event is queued before the clock is
    // read; the frame that handles it is what is measured.
    c.driver.push(add ? k7_gui::InputEvent{k7_gui::TextEvent{"n"}}
                      : k7_gui::InputEvent{k7_gui::KeyEvent{k7_gui::Key::Backspace, true, {}}});
    add = !add;
    const double start = thread_cpu_ms();
    c.driver.frame(body);
    frames.push_back(thread_cpu_ms() - start);
  }
  report(state, frames);
}
BENCHMARK(BM_ChatKeystroke)->Unit(benchmark::kMillisecond)->Iterations(200);

// The panel as the main window draws it, on a fake clock.
struct Panel {
  k7_gui::HeadlessDriver driver;
  std::shared_ptr<platform::FakeClock> clock = std::make_shared<platform::FakeClock>(
      platform::SteadyTime{} + std::chrono::milliseconds(1'741'000'000'000));
  // Backs the pointer the chat's getenv returns, so it is declared before chat, which is built
  // after it and destroyed before it.
  std::string env;
  k7_team_chat::TeamChat chat;
  k7_gui::Vec2 size;

  explicit Panel(k7_gui::Vec2 panel, std::string endpoint = "", bool nodes = false)
      : driver({.size = panel, .pixels_per_point = 2.0f, .nodes = nodes}),
        env(std::move(endpoint)),
        chat([this] {
          k7_team_chat::ChatOptions o;
          o.clock = clock;
          // Answers each variable name with the same endpoint, or with null when none was given,
          // as if nothing were set. The lambda holds this, so a Panel must not be copied or moved.
          o.getenv = [this](const char*) -> const char* { return env.empty() ? nullptr : env.c_str(); };
          return o;
        }()),
        size(panel) {
    fonts::install_fonts(driver.gui());
    driver.gui().viewport().focused = true;
  }
  // One frame `seconds` after the last, both clocks moved.
  k7_gui::FrameOutput frame(double seconds = 1.0 / 60.0) {
    driver.advance(seconds);
    clock->advance(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds)));
    return driver.frame([&](k7_gui::GuiContext& ctx) {
      widgets::install_palette(ctx, widgets::kModeDark, 0);
      k7_gui::fullscreen_window("panel", [&] {
        k7_gui::Region region = k7_gui::current_region(ctx);
        k7_team_chat::team_chat_view(region, chat, size, "/proj", false);
      });
    });
  }
};

// Searches the nodes of one frame, so it needs frames drawn with nodes enabled. The match is by
// substring: "#canale-1" is also found in "#canale-12".
bool shows(const k7_gui::FrameOutput& out, std::string_view text) {
  for (const auto& n : out.nodes)
    if (n.label.find(text) != std::string::npos || n.value.find(text) != std::string::npos) return true;
  return false;
}

void BM_ChatPanel(benchmark::State& state) {
  auto snapshot = channel_of(100'000);
  for (int i = 1; i < 500; ++i) snapshot->channels.push_back(fmt::format("canale-{}", i));
  Panel p({720, 800});
  p.chat.state->store_if_changed(*snapshot);
  // Nodes are on just for the two checks below and off again before timing, so the measured frames
  // don't pay for building them.
  p.driver.gui().set_nodes_enabled(true);
  for (int i = 0; i < 4; ++i) p.frame();
  p.driver.gui().take_focus(k7_team_chat::chat_draft_editor_id());
  p.driver.push(k7_gui::TextEvent{"ciao @An"});
  k7_gui::FrameOutput out;
  for (int i = 0; i < 4; ++i) out = p.frame();
  if (!shows(out, "Menziona Anna Verdi")) {
    state.SkipWithError("the \"@\" list is not shown");
    return;
  }
  if (!shows(out, "#canale-1")) {
    state.SkipWithError("the sidebar is not shown");
    return;
  }
  p.driver.gui().set_nodes_enabled(false);
  std::vector<double> frames;
  for (auto _ : state) {
    const double start = thread_cpu_ms();
    p.frame();
    frames.push_back(thread_cpu_ms() - start);
  }
  report(state, frames);
}
BENCHMARK(BM_ChatPanel)->Unit(benchmark::kMillisecond)->Iterations(600);

void BM_AppLayoutChatClosed(benchmark::State& state) {
  k7_bench::MainWindow w(100, false);
  w.banners();
  w.app->session_list_offset = 100;
  for (int i = 0; i < 8; ++i) w.frame();
  std::vector<double> frames;
  for (auto _ : state) {
    // Time moves a sixtieth of a second before the reading starts, so frames follow each other as
    // at 60 Hz while the advance itself isn't counted.
    w.driver.advance(1.0 / 60.0);
    const double start = thread_cpu_ms();
    w.frame();
    frames.push_back(thread_cpu_ms() - start);
  }
  report(state, frames);
}
BENCHMARK(BM_AppLayoutChatClosed)->Unit(benchmark::kMillisecond)->Iterations(600);

void BM_ChatAccountPage(benchmark::State& state) {
  Panel p({620, 760});
  ChatSnapshot s;
  s.auth = "signed_in";
  s.email = "ada.rossi@example.com";
  s.name = "Ada Rossi";
  s.utc_offset_minutes = 60;
  // Device times are taken from the panel's own clock, so their ages are the same in each run:
  // now, one hour, one day and 40 days. The ull suffix matters for the last, since 40 × 86,400,000
  // = 3,456,000,000 doesn't fit a 32-bit int.
  const std::uint64_t now = static_cast<std::uint64_t>(p.clock->wall_ms());
  s.devices = {{"d1", "Portatile di Ada", now, true},
               {"d2", "Telefono", now - 3'600'000, false},
               {"d3", "Computer dell'ufficio", now - 86'400'000, false},
               {"d4", "Tablet", now - 40 * 86'400'000ull, false}};
  s.last_error = "Sincronizzazione dei dispositivi non riuscita: riprova più tardi.";
  p.chat.state->store_if_changed(s);
  p.chat.set_notice("Telefono vecchio disconnesso");
  auto body = [&](k7_gui::GuiContext& ctx) {
    widgets::install_palette(ctx, widgets::kModeDark, 0);
    k7_gui::fullscreen_window("account", [&] {
      k7_gui::Region region = k7_gui::current_region(ctx);
      k7_team_chat::chat_account_settings_section(p.chat, region);
    });
  };
  for (int i = 0; i < 4; ++i) p.driver.frame(body);
  std::vector<double> frames;
  for (auto _ : state) {
    // Only the driver's clock moves; the clock given to the chat stands still, so the devices keep
    // their ages through all 600 frames.
    p.driver.advance(1.0 / 60.0);
    const double start = thread_cpu_ms();
    p.driver.frame(body);
    frames.push_back(thread_cpu_ms() - start);
  }
  report(state, frames);
}
BENCHMARK(BM_ChatAccountPage)->Unit(benchmark::kMillisecond)->Iterations(600);

// Frames the scheduler asks for within `seconds` of the injected clock.
int frames_asked(Panel& p, double seconds) {
  const double end = p.driver.now() + seconds;
  int frames = 0;
  while (true) {
    // The answer is the seconds until the next wanted frame, and not finite when none is wanted.
    // Time jumps straight there, so long spans need no real waiting: requests 60 s apart give
    // about ten frames in 600 s.
    const double wait = p.driver.gui().repaint()->wait_timeout(p.driver.now());
    if (!std::isfinite(wait) || p.driver.now() + wait > end) break;
    p.frame(std::max(wait, 0.0));
    ++frames;
  }
  // The rest of the span passes without a frame, so the next call starts where this one ends. With
  // nothing asked for in 10 s the loop leaves at once, the count is 0 and left is 10.
  const double left = end - p.driver.now();
  p.driver.advance(left);
  p.clock->advance(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(left)));
  return frames;
}

void BM_ChatIdle(benchmark::State& state) {
  for (auto _ : state) {
    Panel p({720, 800}, "", true);
    p.chat.state->store_if_changed(*channel_of(1'000));
    for (int i = 0; i < 6; ++i) p.frame();
    p.chat.set_notice("Accesso effettuato");
    p.frame();
    // The two spans follow each other: the first 4.5 s have to cover the toast's whole life, since
    // a frame it still asks for later is counted in after_toast.
    state.counters["with_toast"] = frames_asked(p, 4.5);
    state.counters["after_toast"] = frames_asked(p, 10.0);
    // The pointer on the last own message's bubble.
    const k7_gui::FrameOutput out = p.frame();
    const k7_gui::AccessNode* own = nullptr;
    for (const auto& n : out.nodes)
      if (n.role == k7_gui::Role::Label && (n.label == "✓" || n.value == "✓")) own = &n;
    if (own == nullptr) {
      state.SkipWithError("no own message on screen");
      return;
    }
    p.driver.move_to({own->rect.left - 30.0f, (own->rect.top + own->rect.bottom) * 0.5f});
    p.frame();
    frames_asked(p, 1.0);  // the hover's own frames
    state.counters["hovered"] = frames_asked(p, 600.0);
  }
}
BENCHMARK(BM_ChatIdle)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ChatColleague(benchmark::State& state) {
  k7_fake_chat::Scenario scenario;
  scenario.account = *channel_of(1'000);
  scenario.account.connected = true;
  // Declared before the panel, so it is destroyed after it and the service object still exists
  // while the chat is torn down.
  k7_fake_chat::FakeChat fake({.scenario = scenario, .signed_in = true});
  if (!fake.start()) {
    state.SkipWithError("the fake chat service did not start");
    return;
  }
  Panel p({720, 800}, fake.origin(), true);
  // Frames are drawn in a loop with short sleeps, since the message arrives through other threads.
  // The 20 s limit is real time; p.frame() moves the fake clock by a sixtieth of a second per
  // pass, however much time has really gone by.
  const auto until = [&](const std::function<bool(const k7_gui::FrameOutput&)>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
      if (done(p.frame())) return true;
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return false;
  };
  if (!until([&](const k7_gui::FrameOutput& out) { return shows(out, "Conversazione #generale"); })) {
    state.SkipWithError("the panel never signed in");
    return;
  }
  std::vector<double> latencies;
  int k = 0;
  for (auto _ : state) {
    // The number rises, so no earlier text contains the one looked for: "misura 1" is published
    // before "misura 10" but doesn't contain it.
    const std::string text = fmt::format("misura {}", k++);
    // Wall time is used here, from before publishing to after the frame that shows the text,
    // because the work spans several threads; the sleeps between polls are part of it.
    const auto start = std::chrono::steady_clock::now();
    fake.colleague_message("generale", text);
    if (!until([&](const k7_gui::FrameOutput& out) { return shows(out, text); })) {
      state.SkipWithError("a colleague's message never showed");
      return;
    }
    latencies.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["median_ms"] = percentile(latencies, 0.5);
  state.counters["p99_ms"] = percentile(latencies, 0.99);
  // p 1.0 takes index n - 1, the largest sample; with 100 samples p99_ms is the second largest
  // (index 98).
  state.counters["max_ms"] = percentile(latencies, 1.0);
}
BENCHMARK(BM_ChatColleague)->Unit(benchmark::kMillisecond)->Iterations(100);

}  // namespace

BENCHMARK_MAIN();
