// Unread counts and notifications over sequences of snapshots.
#include <gtest/gtest.h>

#include "desktop/k7_team_chat/team_chat.hpp"

namespace {

using namespace k7_team_chat;
using Notices = std::vector<std::pair<std::string, std::string>>;

// Feeds TeamChat a sequence of snapshots and checks which notices come out and what the unread
// counts become. A test edits `snap`, then calls step, which stores the snapshot and runs
// chat_notify_new_messages on it. The first step for a workspace just records what is already
// there, so a test must take it before adding the messages it wants counted. Ids seen, counts and
// recent notices stay in `chat` between steps. The fake clock moves when a test advances it.
struct NotifyRig {
  std::shared_ptr<platform::FakeClock> clock = std::make_shared<platform::FakeClock>(
      platform::SteadyTime{} + std::chrono::milliseconds(1'000'000'000));
  // Takes the clock declared above it, so the order of these two members matters.
  TeamChat chat{ChatOptions{.clock = clock, .getenv = [](const char*) -> const char* { return nullptr; }}};
  k7_gui::RepaintHandle repaint = std::make_shared<k7_gui::RepaintScheduler>([] { return 0.0; }, nullptr);
  ChatSnapshot snap;
  int next = 0;

  NotifyRig() {
    snap.auth = "signed_in";
    snap.org = "torvale";
    snap.workspace = "Torvale";
    snap.user = "u-ada";
    snap.channels = {"generale", "progetto"};
    snap.peers = {{"d", "u-marco", "Marco Bianchi (ufficio)", true}};
    // Gives the baseline five old messages, m0 to m4, all from the same user.
    for (int i = 0; i < 5; ++i) add("u-marco", "generale", "storia", /*old=*/true);
  }
  // The reference points into the vector, so it must be used before the next add, which may move
  // the messages.
  ChatMessage& add(std::string user, std::string channel, std::string text, bool old = false) {
    ChatMessage m;
    m.id = "m" + std::to_string(next++);
    m.user = std::move(user);
    // The names carry a device in parentheses, which the expected notices leave out. Every user
    // other than u-marco gets the second name.
    m.name = m.user == "u-marco" ? "Marco Bianchi (ufficio)" : "Anna Verdi (pc)";
    m.channel = std::move(channel);
    m.text = std::move(text);
    // Old means 10 s before the chat was created. New ones lie at least 1 s after it, and the
    // counter makes each later than the one before: the first gets 1,006 ms, as `next` is already
    // 6.
    m.ts = old ? chat.created_at_ms - 10'000 : chat.created_at_ms + 1'000 + static_cast<std::uint64_t>(next);
    snap.messages.push_back(m);
    return snap.messages.back();
  }
  // `in_view` tells whether the panel is on screen; the messages it spares are those of the
  // organisation and channel set in `chat`.
  Notices step(bool in_view = false) {
    chat.state->store_if_changed(snap);
    return chat_notify_new_messages(chat, repaint, in_view);
  }
};

TEST(chat_notify, TheFirstSnapshotOfAWorkspaceIsTheBaseline) {
  NotifyRig rig;
  EXPECT_EQ(rig.step(), Notices{});
  EXPECT_EQ(rig.chat.unread_total(), 0u);
  // A new id that is older than the start counts nothing.
  rig.add("u-marco", "generale", "vecchio", true);
  EXPECT_EQ(rig.step(), Notices{});
  // An own message from another device neither.
  rig.add("u-ada", "generale", "mio");
  EXPECT_EQ(rig.step(), Notices{});
  EXPECT_EQ(rig.chat.unread_total(), 0u);
}

TEST(chat_notify, HeadlinesAndDetails) {
  struct Case {
    std::string name;
    std::function<void(NotifyRig&)> add;
    std::string headline, detail;
  };
  const std::vector<Case> cases = {
      {"plain", [](NotifyRig& r) { r.add("u-marco", "progetto", "ciao"); }, "Nuovo messaggio del team",
       "Torvale · #progetto · Marco Bianchi"},
      {"mention",
       [](NotifyRig& r) { r.add("u-marco", "progetto", "@Ada").mentions = {"u-ada"}; }, "Marco Bianchi ti ha menzionato",
       "Torvale · #progetto · Marco Bianchi"},
      {"reply to me",
       [](NotifyRig& r) {
         // m0 becomes the user's own message after the baseline. Its id is already known, so the
         // change itself raises no notice, but the reply to it does.
         r.snap.messages[0].user = "u-ada";
         r.add("u-anna", "generale", "sì").reply_to = "m0";
       },
       "Anna Verdi ha risposto al tuo messaggio", "Torvale · #generale · Anna Verdi"},
      {"direct",
       [](NotifyRig& r) {
         auto& m = r.add("u-anna", "dm-u-ada-u-anna", "psst");
         m.dm = true;
       },
       "Nuovo messaggio del team", "Torvale · Messaggio diretto · Anna Verdi"},
      {"two with a mention",
       [](NotifyRig& r) {
         // The mention came first, yet the notice describes it and not the later plain message.
         r.add("u-marco", "progetto", "@Ada").mentions = {"u-ada"};
         r.add("u-anna", "generale", "ciao");
       },
       "2 nuovi messaggi del team · 1 menzione", "Torvale · #progetto · Marco Bianchi"},
      {"three with two mentions",
       [](NotifyRig& r) {
         r.add("u-marco", "progetto", "a").mentions = {"u-ada"};
         r.add("u-anna", "generale", "b").mentions = {"u-ada"};
         r.add("u-anna", "generale", "c");
       },
       "3 nuovi messaggi del team · 2 menzioni", "Torvale · #generale · Anna Verdi"},
      {"two plain, the later wins",
       [](NotifyRig& r) {
         // Without mentions, the newest message supplies the channel and the author.
         r.add("u-marco", "progetto", "a");
         r.add("u-anna", "generale", "b");
       },
       "2 nuovi messaggi del team", "Torvale · #generale · Anna Verdi"},
  };
  for (const Case& c : cases) {
    // A new rig for each case, since ids already seen and recent notices would affect the next
    // one.
    NotifyRig rig;
    rig.step();
    c.add(rig);
    EXPECT_EQ(rig.step(), (Notices{{c.headline, c.detail}})) << c.name;
  }
}

TEST(chat_notify, ShownChannelMutedChannelsAndCounts) {
  NotifyRig rig;
  rig.chat.shown_org = "torvale";
  rig.chat.channel = "generale";
  rig.step(true);
  rig.add("u-marco", "generale", "visto");  // the panel shows it
  rig.add("u-marco", "progetto", "altrove");
  EXPECT_EQ(rig.step(true).size(), 1u);
  EXPECT_EQ(rig.chat.unread_counts(),
            (std::map<std::pair<std::string, std::string>, std::uint64_t>{{{"torvale", "progetto"}, 1}}));
  // Muted: a plain message is dropped, a mention passes.
  rig.snap.muted_channels = {"progetto"};
  // Dropped from the count as well as from the notices: the total of 4 below is one earlier
  // message, one mention and two suggestions.
  rig.add("u-marco", "progetto", "zitto");
  EXPECT_EQ(rig.step(true), Notices{});
  rig.add("u-marco", "progetto", "@Ada").mentions = {"u-ada"};
  EXPECT_EQ(rig.step(true), (Notices{{"Marco Bianchi ti ha menzionato", "Torvale · #progetto · Marco Bianchi"}}));
  rig.snap.suggestions = {{}, {}};
  rig.step(true);
  EXPECT_EQ(rig.chat.unread_total(), 4u);  // two messages and two suggestions
  // Looking at the channel clears its count.
  rig.chat.channel = "progetto";
  rig.step(true);
  // The two suggestions remain, as they belong to no channel that could be looked at.
  EXPECT_EQ(rig.chat.unread_total(), 2u);
}

TEST(chat_notify, AFourthNoticeWithinAMinuteIsHeldBack) {
  NotifyRig rig;
  rig.step();
  for (int i = 0; i < 3; ++i) {
    rig.add("u-marco", "progetto", "n");
    EXPECT_EQ(rig.step().size(), 1u) << i;
    // The three notices go out at 0, 10 and 20 s, so the fourth message arrives at 30 s with all
    // of them inside the minute.
    rig.clock->advance(std::chrono::seconds(10));
  }
  rig.add("u-marco", "progetto", "quarto");
  EXPECT_EQ(rig.step(), Notices{});
  // Holding back the notice does not hold back the count: all four messages are unread.
  EXPECT_EQ(rig.chat.unread_total(), 4u);
  rig.clock->advance(std::chrono::seconds(30));  // the first is 60 s old
  rig.add("u-marco", "progetto", "quinto");
  // At exactly 60 s the first notice no longer counts, which leaves room for one more.
  EXPECT_EQ(rig.step().size(), 1u);
}

TEST(chat_notify, SigningOutResetsEveryCountAndSuggestionsStillCount) {
  NotifyRig rig;
  rig.step();
  rig.add("u-marco", "progetto", "x");
  rig.step();
  EXPECT_EQ(rig.chat.unread_total(), 1u);
  rig.snap.auth = "signed_out";
  rig.snap.suggestions = {{}};
  EXPECT_EQ(rig.step(), Notices{});
  EXPECT_EQ(rig.chat.unread_total(), 1u);  // the suggestion only
  EXPECT_TRUE(rig.chat.unread_counts().empty());
  // Forgetting the baselines makes the next signed-in snapshot a first one again. That is why "y"
  // raises nothing below, although its time is after the chat's start.
  EXPECT_TRUE(rig.chat.workspace_baselines.empty());
  // Signed in again: a new baseline, nothing counted.
  rig.snap.auth = "signed_in";
  rig.snap.suggestions.clear();
  rig.add("u-marco", "progetto", "y");
  EXPECT_EQ(rig.step(), Notices{});
  EXPECT_EQ(rig.chat.unread_total(), 0u);
}

TEST(chat_notify, AnotherWorkspaceKeepsItsCountsAndNotifiesOnlyWhatArrivedMeanwhile) {
  NotifyRig rig;
  rig.step();
  rig.add("u-marco", "progetto", "x");
  rig.step();
  ChatSnapshot first = rig.snap;
  // Moves to a workspace with no messages. The unread message of the first one still counts,
  // because the counts are kept per organisation.
  rig.snap.org = "personale";
  rig.snap.messages = {};
  EXPECT_EQ(rig.step(), Notices{});
  EXPECT_EQ(rig.chat.unread_total(), 1u);
  // Back to the first workspace, whose baseline was kept: "x" is not announced again, and the
  // message added meanwhile is.
  rig.snap = first;
  rig.add("u-anna", "generale", "intanto");
  EXPECT_EQ(rig.step(), (Notices{{"Nuovo messaggio del team", "Torvale · #generale · Anna Verdi"}}));
  EXPECT_EQ(rig.chat.unread_total(), 2u);
  // A middle message removed and one added: the walk looks at all of them.
  rig.snap.messages.erase(rig.snap.messages.begin() + 1);
  rig.add("u-anna", "generale", "dopo");
  EXPECT_EQ(rig.step().size(), 1u);
}

}  // namespace
