// The team chat's hot paths:
//   chat_event_into_slot     one 10,000-message snapshot event (about 5 MB)
//                            read by the event reader and stored in the slot
//                            (goal: at most 2.5 × k7_parse_json of the same
//                            bytes; simdjson_dom printed beside);
//   chat_event_unchanged     the same event again: compared, nothing stored,
//                            no repaint (the counter "repaints" stays 0);
//   k7_parse_json / simdjson_dom   the JSON text alone;
//   chat_pump_unchanged      the pump's chat step over 100,000 messages with
//                            no new generation (goal ≤ 20 µs);
//   chat_pump_ten_new        the same step when 10 messages arrived (≤ 1 ms);
//   chat_unread_total        unread_total over 500 channels in 3 workspaces
//                            (≤ 5 µs);
//   chat_frame_view          the chat view's frame step over 100,000 messages
//                            and 50 local copies, nothing copied (≤ 50 µs).
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <fmt/format.h>

#include "client/k7_chat_client/connection.hpp"
#include "client/k7_chat_client/snapshot.hpp"
#include "desktop/k7_team_chat/team_chat.hpp"

namespace {

using k7_chat_client::ChatMessage;
using k7_chat_client::ChatSnapshot;

// The result depends only on the two arguments: message i gets seq i + 1 and both times ts0 + i,
// its channel rotates through the three and its user alternates between the two peers. Message 4
// is therefore seq 5, in progetto, from u-anna.
ChatSnapshot big_snapshot(std::size_t messages, std::uint64_t ts0) {
  ChatSnapshot s;
  s.auth = "signed_in";
  s.org = "torvale";
  s.workspace = "Torvale";
  s.user = "u-ada";
  s.name = "Ada Rossi";
  s.channels = {"generale", "progetto", "design"};
  s.peers = {{"d1", "u-marco", "Marco Bianchi (ufficio)", true}, {"d2", "u-anna", "Anna Verdi (pc)", false}};
  s.messages.reserve(messages);
  for (std::size_t i = 0; i < messages; ++i) {
    ChatMessage m;
    m.seq = i + 1;
    m.received_at = ts0 + i;
    m.ts = ts0 + i;
    // The multiplier is odd, so different indexes give different ids; the product is padded to 32
    // hex digits, all zeros for message 0.
    m.id = fmt::format("{:032x}", i * 2654435761u);
    m.channel = s.channels[i % 3];
    m.user = i % 2 ? "u-marco" : "u-anna";
    m.name = i % 2 ? "Marco Bianchi (ufficio)" : "Anna Verdi (pc)";
    m.text = fmt::format("Messaggio {} sul rilascio della versione, con qualche parola in più per la lunghezza "
                         "di una riga normale di chat: {} {} {}",
                         i, i * 7, i * 13, i * 31);
    if (i % 50 == 0) m.mentions = {"u-ada"};
    s.messages.push_back(std::move(m));
  }
  return s;
}

// The framing adds 6 bytes before the JSON and 2 newlines after it. The two plain JSON benchmarks
// cut exactly these 8 bytes off again, so a change here must be made there too.
std::string event_text(const ChatSnapshot& s) {
  return "data: " + k7_json::to_json_text(k7_chat_client::chat_snapshot_to_json(s)) + "\n\n";
}

void chat_event_into_slot(benchmark::State& state) {
  const std::string event = event_text(big_snapshot(10'000, 1'000));
  k7_chat_client::SnapshotSlot slot;
  std::uint64_t round = 0;
  for (auto _ : state) {
    // Every round stores: the previous round's value differs in `connected`.
    k7_chat_client::ChatEventReader reader([&](ChatSnapshot&& s) {
      // The counter rises before the test, so round 1 stores false, round 2 true, round 3 false:
      // no value equals the one stored just before it.
      s.connected = (++round % 2) == 0;
      return slot.store_if_changed(std::move(s)) || true;
    });
    benchmark::DoNotOptimize(reader.feed(event));
  }
  state.counters["bytes"] = static_cast<double>(event.size());
}
BENCHMARK(chat_event_into_slot)->Unit(benchmark::kMillisecond);

void chat_event_unchanged(benchmark::State& state) {
  const std::string event = event_text(big_snapshot(10'000, 1'000));
  k7_chat_client::SnapshotSlot slot;
  int repaints = 0;
  auto deliver = [&](ChatSnapshot&& s) {
    if (slot.store_if_changed(std::move(s))) ++repaints;
    return true;
  };
  { k7_chat_client::ChatEventReader(deliver).feed(event); }
  // The first delivery above met an empty slot and may have counted as a repaint; only deliveries
  // from the timed loop should show in the counter.
  repaints = 0;
  for (auto _ : state) {
    k7_chat_client::ChatEventReader reader(deliver);
    benchmark::DoNotOptimize(reader.feed(event));
  }
  state.counters["repaints"] = repaints;
}
BENCHMARK(chat_event_unchanged)->Unit(benchmark::kMillisecond);

void k7_parse_json(benchmark::State& state) {
  const std::string event = event_text(big_snapshot(10'000, 1'000));
  // The view starts after the 6 bytes of the prefix and is 8 shorter than the event: a 10-byte
  // event holding {} leaves 2.
  const std::string_view json = std::string_view(event).substr(6, event.size() - 8);
  for (auto _ : state) benchmark::DoNotOptimize(k7_json::parse_json(json));
}
BENCHMARK(k7_parse_json)->Unit(benchmark::kMillisecond);

void simdjson_dom(benchmark::State& state) {
  const std::string event = event_text(big_snapshot(10'000, 1'000));
  const simdjson::padded_string json(std::string_view(event).substr(6, event.size() - 8));
  // Parser and padded input are made once, so the loop reuses the parser's buffers and the copy
  // into padded memory stays untimed.
  simdjson::dom::parser parser;
  for (auto _ : state) {
    simdjson::dom::element doc;
    benchmark::DoNotOptimize(parser.parse(json).get(doc));
  }
}
BENCHMARK(simdjson_dom)->Unit(benchmark::kMillisecond);

struct PumpRig {
  std::shared_ptr<platform::FakeClock> clock = std::make_shared<platform::FakeClock>();
  // The options take clock, so clock must stay declared above chat: members are initialised in
  // declaration order. The getenv given here finds no variable, which keeps the machine's
  // environment out of the figures.
  k7_team_chat::TeamChat chat{k7_team_chat::ChatOptions{
      .clock = clock, .getenv = [](const char*) -> const char* { return nullptr; }}};
  k7_gui::RepaintHandle repaint = std::make_shared<k7_gui::RepaintScheduler>([] { return 0.0; }, nullptr);
  ChatSnapshot snap = big_snapshot(100'000, 1);
  PumpRig() {
    chat.state->store_if_changed(snap);
    // This first call meets the whole 100,000-message history before timing starts; without it the
    // first timed call would be the one to meet it.
    k7_team_chat::chat_notify_new_messages(chat, repaint, false);
  }
};

void chat_pump_unchanged(benchmark::State& state) {
  PumpRig rig;
  for (auto _ : state) benchmark::DoNotOptimize(k7_team_chat::chat_notify_new_messages(rig.chat, rig.repaint, false));
}
BENCHMARK(chat_pump_unchanged)->Unit(benchmark::kMicrosecond);

// Each round adds its 10 messages to the snapshot of the round before, so the fixed 200 rounds
// take it from 100,000 to 102,000 messages. The copy and the store stay outside the timed part.
void chat_pump_ten_new(benchmark::State& state) {
  PumpRig rig;
  std::uint64_t next = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ChatSnapshot s = *rig.chat.snapshot();
    for (int i = 0; i < 10; ++i) {
      ChatMessage m = s.messages.back();
      m.id = fmt::format("new-{}", next++);
      // m is a copy of the last message, so each new ts is later than the received_at before it,
      // and the new received_at is moved on by created_at_ms as well. In the first round ts is
      // 100,000 + 1 = 100,001.
      m.ts = m.received_at.value() + 1;
      m.received_at = m.ts + rig.chat.created_at_ms;
      s.messages.push_back(std::move(m));
    }
    rig.chat.state->store_if_changed(std::move(s));
    rig.clock->advance(std::chrono::seconds(61));  // no rate limit in the way
    state.ResumeTiming();
    benchmark::DoNotOptimize(k7_team_chat::chat_notify_new_messages(rig.chat, rig.repaint, false));
  }
}
BENCHMARK(chat_pump_ten_new)->Unit(benchmark::kMicrosecond)->Iterations(200);

void chat_unread_total(benchmark::State& state) {
  PumpRig rig;
  for (int w = 0; w < 3; ++w)
    for (int c = 0; c < 500; ++c) rig.chat.add_unread(fmt::format("org{}", w), fmt::format("canale-{}", c), 1);
  for (auto _ : state) benchmark::DoNotOptimize(rig.chat.unread_total());
}
BENCHMARK(chat_unread_total)->Unit(benchmark::kMicrosecond);

void chat_frame_view(benchmark::State& state) {
  PumpRig rig;
  rig.chat.frame_step(rig.repaint);
  for (int i = 0; i < 50; ++i) {
    ChatMessage m;
    m.id = fmt::format("local-{}", i);
    m.user = "u-ada";
    m.text = "in invio";
    // The workspace is the snapshot's org, and the ids local-0 to local-49 match no message in it,
    // so the loop below can expect all 50 copies in each frame.
    rig.chat.outgoing->push({"torvale", m});
  }
  rig.chat.frame_step(rig.repaint);
  for (auto _ : state) {
    auto frame = rig.chat.frame_step(rig.repaint);
    if (frame.local.size() != 50) state.SkipWithError("local copies lost");
    benchmark::DoNotOptimize(frame);
  }
}
BENCHMARK(chat_frame_view)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
