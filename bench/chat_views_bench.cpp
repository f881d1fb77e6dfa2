// Frames of the team chat's conversation, headless (no GL), in a 720 × 800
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
// Frame times are the UI thread's CPU time ("median_ms", "p99_ms").
// bench/session_frame_bench's BM_ScrollUp is the session view's figure to
// print beside these.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "desktop/k7_team_chat/chat_channels.hpp"
#include "desktop/k7_team_chat/chat_composer.hpp"
#include "desktop/k7_team_chat/chat_message_list.hpp"
#include "desktop/k7_team_chat/chat_panel.hpp"
#include "desktop/k7_team_chat/team_chat.hpp"
#include "gui/k7_gui/headless.hpp"
#include "gui/k7_gui/text_layout.hpp"
#include "imgui.h"
#include "timeline/fonts/fonts.hpp"
#include "timeline/ui/widgets/scroll_area.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace {

using k7_chat_client::ChatMessage;
using k7_chat_client::ChatSnapshot;

double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(std::lround(static_cast<double>(v.size() - 1) * p))];
}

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
    const std::size_t length = 10 + rng() % (rng() % 10 == 0 ? 1990 : 200);
    while (m.text.size() < length) {
      if (!m.text.empty()) m.text += ' ';
      m.text += words[rng() % 9];
    }
    if (rng() % 100 < 5) m.text = "@Anna Verdi " + m.text;
    if (rng() % 100 < 1 && i > 0) m.reply_to = fmt::format("m{:07}", i - 1 - rng() % std::min<std::size_t>(i, 50));
    if (rng() % 1000 < 5) m.file = k7_chat_client::ChatFile{fmt::format("f{}", i), "report.pdf", 12345, "", "",
                                                             std::nullopt, std::nullopt};
    s->messages.push_back(std::move(m));
  }
  return s;
}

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
    while (c.area.offset > 0.5f && frames.size() < 40'000) {
      c.driver.push(k7_gui::WheelEvent{0, 1200.0f});
      frames.push_back(c.frame());
    }
    report(state, frames);
    state.counters["galleys"] = static_cast<double>(k7_gui::text_stats(c.driver.gui()).galleys_cached);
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
  c.chat.draft = text + "@An";
  auto body = [&](k7_gui::GuiContext& ctx) {
    widgets::install_palette(ctx, widgets::kModeDark, 0);
    k7_gui::fullscreen_window("panel", [&] {
      k7_gui::Region region = k7_gui::current_region(ctx);
      k7_team_chat::chat_panel_body(region, c.chat, *snapshot, "", c.output, false, true);
    });
  };
  c.driver.gui().take_focus(k7_team_chat::chat_draft_editor_id());
  for (int i = 0; i < 4; ++i) c.driver.frame(body);
  std::vector<double> frames;
  bool add = true;
  for (auto _ : state) {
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

}  // namespace

BENCHMARK_MAIN();
