// The message list's rules: order, groups and days, day labels, bubble
// widths, and the kept list against a whole rebuild.
#include <gtest/gtest.h>

#include <random>

#include <fmt/format.h>

#include "desktop/k7_team_chat/chat_message_list.hpp"
#include "desktop/k7_team_chat/tests/chat_gui_rig.hpp"

namespace {

using namespace k7_team_chat;
using chat_gui_test::ChatGuiRig;
using k7_chat_client::ChatMessage;

// Tests how messages become list rows: first the ordering rule, the day labels and the bubble
// widths, then the rows that chat_list_rows keeps between frames. This helper makes a message with
// a fixed name and text, and leaves the channel for the caller to set. Rows are read inside a
// frame, because the list is kept with the GUI context. The last test applies random edits and
// compares the kept rows with those a new context builds from the same input.
ChatMessage list_message(std::string id, std::optional<std::uint64_t> seq, std::uint64_t ts, std::string user = "u-b") {
  ChatMessage m;
  m.id = std::move(id);
  m.seq = seq;
  m.ts = ts;
  m.user = std::move(user);
  m.name = "Bea";
  m.text = "x";
  return m;
}

std::vector<std::string> ids_of(const ChatListState& st) {
  std::vector<std::string> out;
  for (const auto& r : st.rows) out.push_back(r.message->id);
  return out;
}

TEST(chat_list, OrderIsOneRuleForEveryLength) {
  // seq before none, then seq, then ts for those without, then id bytes.
  std::vector<ChatMessage> ms;
  // Sequence numbers run down from 100 to 76 while times run up, so sorting by time would give the
  // opposite order. The id s00 belongs to 76, the lowest of these.
  for (int i = 0; i < 25; ++i) ms.push_back(list_message(fmt::format("s{:02}", 24 - i), 100 - i, 1000 + i));
  ms.push_back(list_message("local-b", std::nullopt, 5));
  ms.push_back(list_message("local-a", std::nullopt, 5));
  ms.push_back(list_message("local-c", std::nullopt, 1));
  ms.push_back(list_message("dup-b", 50, 0));
  ms.push_back(list_message("dup", 50, 0));
  // The fixed seed makes a failure repeatable from run to run.
  std::mt19937 rng(7);
  std::shuffle(ms.begin(), ms.end(), rng);
  std::stable_sort(ms.begin(), ms.end(), message_order);
  std::vector<std::string> got;
  for (const auto& m : ms) got.push_back(m.id);
  ASSERT_EQ(got.size(), 30u);
  // Seq 50 twice: "dup" (a prefix) before "dup-b"; then seq 76 on.
  EXPECT_EQ(got[0], "dup");
  EXPECT_EQ(got[1], "dup-b");
  EXPECT_EQ(got[2], "s00");
  // Messages without a sequence number come last. local-c has time 1 and goes first; the other two
  // share time 5 and are ordered by id.
  EXPECT_EQ(std::vector<std::string>(got.end() - 3, got.end()),
            (std::vector<std::string>{"local-c", "local-a", "local-b"}));
  EXPECT_TRUE(std::is_sorted(ms.begin(), ms.end(), message_order));
}

TEST(chat_list, DayLabels) {
  // This is day 20,150 since 1970, 3 March 2025. 1,740,960,000,000 in the table is midnight of the
  // same day, so three days less is 28 February. Tomorrow has no word of its own and is shown as a
  // date.
  const std::int64_t today = day_number(std::uint64_t{1'741'000'000'000}, 0);
  struct Case {
    std::int64_t day;
    const char* text;
  } cases[] = {
      {today, "Oggi"},
      {today - 1, "Ieri"},
      {today + 1, "4 marzo 2025"},
      {day_number(std::uint64_t{1'740'960'000'000}, 0) - 3, "28 febbraio 2025"},
      {0, "1 gennaio 1970"},
      {-1, "31 dicembre 1969"},
      {11'016, "29 febbraio 2000"},
  };
  for (const Case& c : cases) EXPECT_EQ(chat_day_label(c.day, today), c.text) << c.day;
  EXPECT_EQ(chat_day_label(today, today + 365), "3 marzo 2025");
  // Far days stay dates (64-bit days, no overflow).
  EXPECT_FALSE(chat_day_label(day_number(std::uint64_t{UINT64_MAX}, 0), 0).empty());
  // An offset of -100,000 minutes moves time 0 about 69 days before 1970, so the day number must
  // be able to go negative.
  EXPECT_FALSE(chat_day_label(day_number(std::uint64_t{0}, -100000), 0).empty());
}

TEST(chat_list, GroupsAndDaysOfTheKeptList) {
  ChatGuiRig rig;
  auto snap = std::make_shared<ChatSnapshot>();
  snap->user = "u-a";
  snap->utc_offset_minutes = 60;
  // 2025-03-03 22:40:00 UTC = 23:40 at +60.
  const std::uint64_t base = 1'741'041'600'000;
  snap->messages = {
      list_message("m1", 1, base),
      list_message("m2", 2, base + 299'999),       // grouped
      list_message("m3", 3, base + 599'999),       // 300,000 after m2: not grouped
      list_message("m4", 4, base + 500'000),       // earlier than m3: gap 0, grouped
      list_message("m5", 5, base + 500'000, "u-c"),  // another user
      list_message("m6", 6, base + 25 * 60'000),    // next day at +60 (00:05)
  };
  // The rows belong to one conversation, so all six messages need the same channel.
  for (auto& m : snap->messages) m.channel = "generale";
  std::vector<ChatListRow> rows;
  rig.frame([&](k7_gui::Region&) {
    rows = chat_list_rows(rig.d.gui(), *rig.chat, snap, {}).rows;
  });
  ASSERT_EQ(rows.size(), 6u);
  // A group continues while the user is the same and the gap to the previous row is under 300,000
  // ms: 299,999 groups, 300,000 does not. The fourth message is earlier than the third, which
  // counts as no gap instead of wrapping to a huge unsigned one.
  const bool grouped[] = {false, true, false, true, false, false};
  const bool new_day[] = {true, false, false, false, false, true};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(rows[i].grouped, grouped[i]) << i;
    EXPECT_EQ(rows[i].new_day, new_day[i]) << i;
  }
  // The same pair at UTC shares a day.
  snap->utc_offset_minutes = 0;
  // The new offset is handed over in a new snapshot object, not as an edit of the one already
  // drawn. At UTC the last two messages fall at 22:48 and 23:05, on the same day.
  auto other = std::make_shared<ChatSnapshot>(*snap);
  rig.frame([&](k7_gui::Region&) { rows = chat_list_rows(rig.d.gui(), *rig.chat, other, {}).rows; });
  EXPECT_FALSE(rows[5].new_day);
}

TEST(chat_list, BubbleWidths) {
  ChatGuiRig rig;
  ChatSnapshot s;
  s.user = "u-a";
  s.org = "o";
  // The limit is not a fixed share of the width: 100 gives 80, 400 gives 332, which is 83%, and
  // 1,000 stops at 540.
  EXPECT_FLOAT_EQ(bubble_limit(100.0f), 80.0f);
  EXPECT_FLOAT_EQ(bubble_limit(1000.0f), 540.0f);
  EXPECT_FLOAT_EQ(bubble_limit(400.0f), 332.0f);
  float short_own = 0, editing = 0, long_text = 0, file_name = 0, capped = 0, header = 0, plain_other = 0;
  rig.frame([&](k7_gui::Region&) {
    k7_gui::GuiContext& ctx = rig.d.gui();
    ChatMessage own = list_message("a", 1, 0, "u-a");
    short_own = chat_bubble_width(ctx, *rig.chat, s, own, false, 600.0f);
    // The key must match both the snapshot's organisation and the message id. A message being
    // edited takes the full limit however short its text is, and the reset below keeps this out of
    // the later measurements.
    rig.chat->edit_target = MessageKey{"o", "a"};
    editing = chat_bubble_width(ctx, *rig.chat, s, own, false, 600.0f);
    rig.chat->edit_target.reset();
    own.text = std::string(3000, 'w');
    long_text = chat_bubble_width(ctx, *rig.chat, s, own, false, 600.0f);
    ChatMessage f = list_message("f", 1, 0, "u-a");
    // Without text, the file card alone decides the width.
    f.text = "";
    f.file = k7_chat_client::ChatFile{"id", "a.bin", 1, "", "", std::nullopt, std::nullopt};
    file_name = chat_bubble_width(ctx, *rig.chat, s, f, false, 1000.0f);
    f.file->name = std::string(200, 'n');
    // At 1,000 the bubble limit is 540, so the result of 465 comes from the file card's own cap of
    // 440.
    capped = chat_bubble_width(ctx, *rig.chat, s, f, false, 1000.0f);
    ChatMessage other = list_message("o", 1, 0, "u-b");
    other.name = "Bartolomeo Esposito-Lanfranchi (ufficio)";
    other.text = "ok";
    header = chat_bubble_width(ctx, *rig.chat, s, other, false, 1000.0f);
    // The same message measured as a grouped one. Its text is very short, so the difference from
    // `header` comes from the author line.
    plain_other = chat_bubble_width(ctx, *rig.chat, s, other, true, 1000.0f);
  });
  EXPECT_LT(short_own, 60.0f);
  EXPECT_FLOAT_EQ(editing, bubble_limit(600.0f));
  EXPECT_FLOAT_EQ(long_text, bubble_limit(600.0f));
  // The file name's width + 150 (+ 1 + 24) within the limit; at most 440 + 25.
  EXPECT_GT(file_name, 150.0f + 24.0f);
  EXPECT_LT(file_name, 260.0f);
  EXPECT_FLOAT_EQ(capped, 440.0f + 1.0f + 24.0f);
  // The author line widens another's first message, not a grouped one.
  EXPECT_GT(header, plain_other + 100.0f);
}

TEST(chat_list, KeptListMatchesAWholeRebuild) {
  ChatGuiRig rig;
  std::mt19937 rng(11);
  auto snap = std::make_shared<ChatSnapshot>();
  snap->user = "u-a";
  std::uint64_t seq = 0;
  for (int step = 0; step < 40; ++step) {
    // Each step edits a copy, so the list gets a new snapshot and the previous one stays as it was
    // drawn. The first step always adds, since there is nothing yet to remove or reorder.
    auto next = std::make_shared<ChatSnapshot>(*snap);
    const int op = static_cast<int>(rng() % 4);
    if (op == 0 || next->messages.empty()) {
      // Times are spread at random over 10,000,000 ms, under three hours, while the sequence
      // rises. Time order therefore differs from list order, and gaps fall on both sides of the
      // grouping limit.
      ChatMessage m = list_message(fmt::format("m{}", step), ++seq, 1'700'000'000'000 + rng() % 10'000'000,
                                   rng() % 2 ? "u-a" : "u-b");
      // About a third of the messages go to another channel, so the list also has to filter.
      m.channel = rng() % 3 ? "generale" : "altro";
      next->messages.push_back(m);
    } else if (op == 1) {
      next->messages.erase(next->messages.begin() + static_cast<long>(rng() % next->messages.size()));
    } else if (op == 2) {
      std::shuffle(next->messages.begin(), next->messages.end(), rng);
    } else {
      // Offsets from -720 to 719 minutes move the day boundaries without touching a message.
      next->utc_offset_minutes = static_cast<std::int32_t>(rng() % 1440) - 720;
    }
    snap = next;
    std::vector<ChatMessage> local;
    if (rng() % 2) local.push_back(list_message("zz-local", std::nullopt, rng() % 100, "u-a"));
    for (auto& m : local) m.channel = "generale";
    std::vector<std::string> kept;
    std::vector<ChatListRow> kept_rows;
    rig.frame([&](k7_gui::Region&) {
      const auto& st = chat_list_rows(rig.d.gui(), *rig.chat, snap, local);
      kept = ids_of(st);
      kept_rows = st.rows;
    });
    // A whole rebuild from scratch in a fresh context.
    ChatGuiRig fresh;
    std::vector<std::string> whole;
    std::vector<ChatListRow> whole_rows;
    fresh.frame([&](k7_gui::Region&) {
      // Uses the same chat, snapshot and local messages as above; the context is the one thing
      // that differs, so a mismatch points to what the kept list remembered.
      const auto& st = chat_list_rows(fresh.d.gui(), *rig.chat, snap, local);
      whole = ids_of(st);
      whole_rows = st.rows;
    });
    // Equal ids also mean equal lengths, which the loop below needs to index both lists.
    ASSERT_EQ(kept, whole) << step;
    for (std::size_t i = 0; i < kept_rows.size(); ++i) {
      EXPECT_EQ(kept_rows[i].grouped, whole_rows[i].grouped);
      EXPECT_EQ(kept_rows[i].new_day, whole_rows[i].new_day);
    }
  }
}

}  // namespace
