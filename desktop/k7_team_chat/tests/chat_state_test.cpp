// The chat view's step of the frame, the sends and the panel's rules.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "desktop/k7_team_chat/team_chat.hpp"
#include "testing/k7_fake_chat/fake_chat.hpp"
#include "testing/scratch_dir.hpp"

namespace {

using namespace k7_team_chat;

// The tests here drive a TeamChat with no window. StateRig builds one on a fake clock, with an
// environment lookup and a random source that the test controls. A test stores a snapshot or a
// request's result, calls frame_step, which carries them over into the chat's own fields, and then
// reads those fields. Nothing shows in the fields before that step, so the order of store, step
// and check matters. Where a fake service answers, eventually() polls in real time, because the
// answers arrive on their own schedule.
struct StateRig {
  std::shared_ptr<platform::FakeClock> clock = std::make_shared<platform::FakeClock>();
  std::string env;
  // Declared after `env`, so it is destroyed first and the lookup below never reads a dead string.
  std::unique_ptr<TeamChat> chat;
  int random_calls = 0;
  k7_gui::RepaintHandle repaint = std::make_shared<k7_gui::RepaintScheduler>([] { return 0.0; }, nullptr);

  explicit StateRig(std::string endpoint = "") : env(std::move(endpoint)) {
    ChatOptions o;
    o.clock = clock;
    // The name asked for is ignored, and an empty `env` reads as an unset variable, not as an
    // empty one. The lambdas hold `this`, so the rig must stay where it was built.
    o.getenv = [this](const char*) -> const char* { return env.empty() ? nullptr : env.c_str(); };
    o.random = [this](std::span<std::byte> out) -> std::expected<void, std::string> {
      // Makes the bytes predictable: the first call fills 16 bytes with 00 11 22 ... ff (15 * 17 =
      // 255). The second call starts at 01, and its last byte wraps from 256 to 00.
      for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::byte>(i * 17 + random_calls);
      ++random_calls;
      return {};
    };
    chat = std::make_unique<TeamChat>(std::move(o));
  }
  void set(const ChatSnapshot& s) { chat->state->store_if_changed(s); }
};

ChatSnapshot signed_in(std::string org = "torvale") {
  ChatSnapshot s;
  s.auth = "signed_in";
  s.org = std::move(org);
  s.user = "u-ada";
  s.name = "Ada Rossi";
  s.channels = {"generale", "progetto"};
  return s;
}

bool eventually(const std::function<bool()>& ready) {
  // This is the real clock, since the fake one stands still unless a test advances it. The
  // condition runs on the test's thread and may itself call frame_step; several callers below
  // depend on that.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

TEST(chat_state, NoticesLastFourSecondsAndAskForTheirRepaint) {
  StateRig rig;
  rig.set(signed_in());
  rig.chat->request_result->put({true, "Nome aggiornato"});
  rig.chat->frame_step(rig.repaint);
  EXPECT_EQ(rig.chat->notice, std::optional<std::string>("Nome aggiornato"));
  rig.chat->frame_step(rig.repaint);  // the first frame that sees it starts its time
  // Without a pending repaint an idle window would draw no further frame, and the notice would
  // stay past its time.
  EXPECT_GE(rig.repaint->pending(), 1u);
  rig.clock->advance(std::chrono::milliseconds(3999));
  rig.chat->frame_step(rig.repaint);
  EXPECT_TRUE(rig.chat->notice.has_value());
  // A new success restarts the time.
  rig.chat->request_result->put({true, "Workspace aperto"});
  rig.chat->frame_step(rig.repaint);
  // 3999 + 2 = 4001 ms after the first notice, but only 2 ms after the second. A time that had not
  // restarted would have run out here.
  rig.clock->advance(std::chrono::milliseconds(2));
  rig.chat->frame_step(rig.repaint);
  EXPECT_EQ(rig.chat->notice, std::optional<std::string>("Workspace aperto"));
  // Whether the second notice's time began at the step before the 2 ms or at the one after, at
  // least 4000 ms have now passed.
  rig.clock->advance(std::chrono::seconds(4));
  rig.chat->frame_step(rig.repaint);
  EXPECT_FALSE(rig.chat->notice.has_value());
}

TEST(chat_state, AFailureIsNotHiddenByALaterSuccess) {
  StateRig rig;
  rig.set(signed_in());
  rig.chat->request_result->put({false, "Invito non riuscito"});
  // Both results are put before a single step, so the holder must queue them instead of keeping
  // the last. They then go to separate fields, the failure to error_text and the success to
  // notice.
  rig.chat->request_result->put({true, "Notifiche riattivate"});
  rig.chat->frame_step(rig.repaint);
  EXPECT_EQ(rig.chat->error_text, std::optional<std::string>("Invito non riuscito"));
  EXPECT_EQ(rig.chat->notice, std::optional<std::string>("Notifiche riattivate"));
}

TEST(chat_state, AWorkspaceSwitchKeepsEachWorkspacesDraft) {
  StateRig rig;
  rig.set(signed_in("torvale"));
  // This step makes torvale the shown workspace. The draft set below is filed under it when the
  // next snapshot names another one.
  rig.chat->frame_step(rig.repaint);
  EXPECT_EQ(rig.chat->channel, "generale");
  rig.chat->draft = "mezza frase";
  rig.chat->dm_target = "u-anna";
  rig.chat->reply_target = MessageKey{"torvale", "m1"};
  rig.chat->new_channel_open = true;
  ChatSnapshot other = signed_in("personale");
  // With no channels there is nothing to fall back to, so the selected channel becomes empty.
  other.channels = {};
  rig.set(other);
  rig.chat->frame_step(rig.repaint);
  EXPECT_EQ(rig.chat->draft, "");
  EXPECT_EQ(rig.chat->channel, "");
  EXPECT_FALSE(rig.chat->dm_target || rig.chat->reply_target || rig.chat->new_channel_open);
  rig.set(signed_in("torvale"));
  rig.chat->frame_step(rig.repaint);
  EXPECT_EQ(rig.chat->draft, "mezza frase");
  EXPECT_EQ(rig.chat->shown_org, "torvale");
}

TEST(chat_state, ANewChannelStaysSelectedUntilListed) {
  StateRig rig("http://127.0.0.1:9");
  rig.set(signed_in());
  rig.chat->frame_step(rig.repaint);
  ASSERT_TRUE(rig.chat->create_channel("  Progetto  Alfa! "));
  // The outer spaces go, capitals become small and "!" is dropped. Each of the two inner spaces
  // gives its own hyphen, hence the double one.
  EXPECT_EQ(rig.chat->channel, "progetto--alfa");
  // The stored snapshot does not list the new channel yet. The step has to tell "not listed yet"
  // from "gone" and keep the selection.
  rig.chat->frame_step(rig.repaint);
  EXPECT_EQ(rig.chat->channel, "progetto--alfa");
  ChatSnapshot listed = signed_in();
  listed.channels.push_back("progetto--alfa");
  rig.set(listed);
  // The chat must see the channel listed once. Without this step, its absence from the next
  // snapshot would still count as waiting for the listing.
  rig.chat->frame_step(rig.repaint);
  // Listed, then dropped by the service: back to the first channel.
  rig.set(signed_in());
  rig.chat->frame_step(rig.repaint);
  EXPECT_EQ(rig.chat->channel, "generale");
  // A channel that is not listed goes at once; a direct conversation stays.
  rig.chat->select_channel("sparito");
  rig.chat->frame_step(rig.repaint);
  EXPECT_EQ(rig.chat->channel, "generale");
  rig.chat->channel = "dm-u-ada-u-anna";
  rig.chat->dm_target = "u-anna";
  rig.chat->frame_step(rig.repaint);
  EXPECT_EQ(rig.chat->channel, "dm-u-ada-u-anna");
  // Each character is dropped from the name, which leaves nothing to create a channel with.
  EXPECT_FALSE(rig.chat->create_channel("!!!"));
}

TEST(chat_state, DraftFilesAreRegularFilesWithoutRepeats) {
  StateRig rig;
  rig.set(signed_in());
  rig.chat->frame_step(rig.repaint);
  k7_testing::ScratchDir dir;
  k7_testing::write_bytes(dir / "a", "x");
  std::filesystem::create_directory(dir / "sub");
  // A blocking open of a pipe without a writer waits for one, so a check that simply opened the
  // path could hang the frame.
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
  const std::string a = (dir / "a").string();
  // The same file under another spelling: comparing the raw strings would let it in twice.
  const std::string a_twice = dir.path().string() + "//a";
  rig.chat->add_draft_files({a, (dir / "sub").string(), a_twice, (dir / "missing").string()});
  // Of the four paths one stays: the directory and the missing path are refused, and the second
  // spelling of `a` counts as a repeat.
  EXPECT_EQ(rig.chat->draft_files, std::vector<std::string>{a});
  EXPECT_EQ(rig.chat->error_text, (dir / "missing").string() + ": scegli un file leggibile");
  rig.chat->add_draft_files({(dir / "pipe").string()});
  EXPECT_EQ(rig.chat->error_text, (dir / "pipe").string() + ": scegli un file leggibile");
  // Picked files reach the draft on the next signed-in frame.
  k7_testing::write_bytes(dir / "b", "y");
  rig.chat->picked_files->append({(dir / "b").string()});
  rig.chat->frame_step(rig.repaint);
  EXPECT_EQ(rig.chat->draft_files, (std::vector<std::string>{a, (dir / "b").string()}));
}

TEST(chat_state, SendsAgainstTheService) {
  // Declared before the rig, so it outlives the chat that talks to it.
  k7_fake_chat::FakeChat service({.signed_in = true});
  ASSERT_TRUE(service.start().has_value());
  StateRig rig(service.origin());
  rig.chat->frame_step(rig.repaint);
  ASSERT_TRUE(eventually([&] { return rig.chat->snapshot()->auth == "signed_in"; }));
  // The wait above looked at the stored snapshot only; the chat's own fields follow it in this
  // step.
  rig.chat->frame_step(rig.repaint);
  EXPECT_EQ(rig.chat->channel, "generale");

  // Text: the draft empties, a local copy shows until the echo.
  rig.chat->draft = "  ciao @Anna Verdi e @Anna Verdi e @Ada Rossi \n";
  rig.chat->reply_target = MessageKey{"torvale-internal", "msg-04"};
  rig.chat->send_draft();
  EXPECT_EQ(rig.chat->draft, "");
  EXPECT_FALSE(rig.chat->reply_target.has_value());
  auto local = rig.chat->outgoing->copy();
  ASSERT_EQ(local.size(), 1u);
  // These are the rig's first 16 random bytes in hex. The check holds only as long as nothing
  // draws random bytes before this send.
  EXPECT_EQ(local[0].second.id, "00112233445566778899aabbccddeeff");
  EXPECT_EQ(local[0].second.text, "ciao @Anna Verdi e @Anna Verdi e @Ada Rossi");
  // Anna is named twice but listed once, and Ada Rossi's name adds no entry.
  EXPECT_EQ(local[0].second.mentions, std::vector<std::string>{"u-anna"});
  EXPECT_EQ(local[0].second.reply_to, std::optional<std::string>("msg-04"));
  ASSERT_TRUE(eventually([&] { return rig.chat->sent_flag->load(); }));
  // The wait has to run frames, because the local copy is dropped inside frame_step when the echo
  // is in the snapshot.
  ASSERT_TRUE(eventually([&] { return rig.chat->frame_step(rig.repaint).local.empty(); }));
  EXPECT_TRUE(rig.chat->outgoing->copy().empty());

  // A refused text stays, marked failed.
  service.add_fault({.path = "/chat/send", .body = R"({"ok":false,"error":"Chiuso"})"});
  rig.chat->draft = "no";
  rig.chat->send_draft();
  // The emptiness test comes first so that [0] is not read from an empty list while the send is
  // still under way.
  ASSERT_TRUE(eventually([&] { return !rig.chat->outgoing->copy().empty() && rig.chat->outgoing->copy()[0].second.send_failed; }));
  const ChatFrame frame = rig.chat->frame_step(rig.repaint);
  ASSERT_EQ(frame.local.size(), 1u);
  EXPECT_TRUE(frame.local[0].send_failed);
  EXPECT_EQ(rig.chat->error_text, std::optional<std::string>("Chiuso"));

  // Files alone: a notice, no local copy, the spaces stay.
  k7_testing::ScratchDir dir;
  k7_testing::write_bytes(dir / "a.txt", "A");
  k7_testing::write_bytes(dir / "b.txt", "B");
  rig.chat->draft = "   ";
  rig.chat->add_draft_files({(dir / "a.txt").string(), (dir / "b.txt").string()});
  rig.chat->send_draft();
  EXPECT_EQ(rig.chat->notice, std::optional<std::string>("Invio dei file…"));
  // A draft of blanks does not count as text, so it is neither sent nor cleared.
  EXPECT_EQ(rig.chat->draft, "   ");
  EXPECT_TRUE(rig.chat->draft_files.empty());
  // The final notice replaces the first only when a frame picks up the request's result.
  ASSERT_TRUE(eventually([&] {
    rig.chat->frame_step(rig.repaint);
    return rig.chat->notice == std::optional<std::string>("2 file inviati");
  }));
  // The one entry is the refused "no" from above; the files added none.
  EXPECT_EQ(rig.chat->outgoing->copy().size(), 1u);

  // Nothing to send, or no endpoint: nothing happens.
  const auto posts = service.arrivals("POST", "/chat/send");
  rig.chat->draft = " ";
  rig.chat->send_draft();
  StateRig offline;
  offline.chat->draft = "ciao";
  offline.chat->send_draft();
  EXPECT_EQ(offline.chat->draft, "ciao");
  EXPECT_EQ(service.arrivals("POST", "/chat/send"), posts);
}

TEST(chat_state, MutingChangesTheSnapshotAtOnce) {
  k7_fake_chat::FakeChat service({.signed_in = true});
  service.add_fault({.method = "GET", .path = "/chat/events", .silent = true});
  ASSERT_TRUE(service.start().has_value());
  StateRig rig(service.origin());
  ChatSnapshot s = signed_in();
  rig.set(s);
  // Set by hand, since no frame has run yet to take the workspace over from the snapshot.
  rig.chat->shown_org = "torvale";
  rig.chat->add_unread("torvale", "progetto", 2);
  rig.chat->set_channel_muted("progetto", true);
  EXPECT_EQ(rig.chat->snapshot()->muted_channels, std::vector<std::string>{"progetto"});
  // The two unread messages in progetto stop counting as soon as it is muted, before any answer
  // from the service.
  EXPECT_EQ(rig.chat->unread_total(), 0u);
  ASSERT_TRUE(eventually([&] {
    rig.chat->frame_step(rig.repaint);
    return rig.chat->notice.has_value();
  }));
  EXPECT_EQ(*rig.chat->notice, "Notifiche silenziate: ricevi solo menzioni e risposte");
  EXPECT_EQ(service.snapshot().muted_channels, std::vector<std::string>{"progetto"});
}

TEST(chat_rules, PanelRules) {
  // The two ids are sorted, so both people arrive at the same channel name whoever starts the
  // conversation.
  EXPECT_EQ(direct_channel_name("bob", "alice"), "dm-alice-bob");
  EXPECT_EQ(direct_channel_name("alice", "al"), "dm-al-alice");
  EXPECT_TRUE(is_direct_channel("dm-ab-cd"));
  EXPECT_FALSE(is_direct_channel("dm"));
  EXPECT_EQ(channel_slug("progetto  alfa!"), "progetto--alfa");
  // The no-break space and the ideographic space each become a hyphen, while "_", "-" and the
  // accented letter stay. The literal is split because "\xA0b" would be read as one longer hex
  // escape.
  EXPECT_EQ(channel_slug("a\xC2\xA0" "b_c-\xE3\x80\x80\xC3\xA8"), "a-b_c--\xC3\xA8");

  ChatSnapshot s;
  s.org = "o";
  // Counts are keyed by workspace and channel. The 3 belong to another workspace, and a stored 0
  // is the same as no entry.
  std::map<std::pair<std::string, std::string>, std::uint64_t> unread{{{"other", "g"}, 3}, {{"o", "z"}, 0}};
  EXPECT_FALSE(has_unread(unread, s, "g"));
  EXPECT_FALSE(has_unread(unread, s, "z"));
  unread[{"o", "g"}] = 1;
  EXPECT_TRUE(has_unread(unread, s, "g"));

  // Only the doubled name "Team" gets its id appended. The last field decides when it is set;
  // otherwise the one before it does: empty gives "tuo workspace", "u-x" gives "condiviso".
  s.workspaces = {{"t1", "Team", {}, std::nullopt, std::nullopt},
                  {"t2", "Team", {}, "u-x", std::nullopt},
                  {"p", "Mio", {}, std::nullopt, true},
                  {"c", "Altro", {}, std::nullopt, false}};
  EXPECT_EQ(workspace_label(s.workspaces[0], s), "Team · tuo workspace · t1");
  EXPECT_EQ(workspace_label(s.workspaces[1], s), "Team · condiviso · t2");
  EXPECT_EQ(workspace_label(s.workspaces[2], s), "Mio · personale");
  EXPECT_EQ(workspace_label(s.workspaces[3], s), "Altro · condiviso");

  StateRig rig;
  EXPECT_EQ(conversation_title(*rig.chat, {}), "#generale");
  rig.chat->dm_target = "u-x";
  EXPECT_EQ(conversation_title(*rig.chat, {}), "Messaggio diretto");
  // The device suffix in brackets is cut from the peer's name.
  EXPECT_EQ(conversation_title(*rig.chat, {{"d", "u-x", "Bea Neri (pc)", true}}), "Bea Neri");

  // Needed are something before the "@", no inner space, and after the "@" a dot that is not the
  // last character. Outer spaces are ignored, and a second "@" or a dot right after it passes.
  for (std::string_view bad : {"a@b", "a@b.", "@b.c", "a b@c.d", "abc"}) EXPECT_FALSE(is_plausible_email(bad)) << bad;
  for (std::string_view good : {"a@b.c", "a@b@c.d", "a@.c", "  a@b.c  "}) EXPECT_TRUE(is_plausible_email(good)) << good;

  EXPECT_EQ(day_number(std::int64_t{0}, -60), -1);
  EXPECT_EQ(day_number(std::int64_t{0}, 60), 0);
  // Division must round down: truncating -1 ms towards zero would put it on day 0.
  EXPECT_EQ(day_number(std::int64_t{-1}, 0), -1);
  EXPECT_EQ(day_number(std::int64_t{86'400'000} * 24'855, 0), 24'855);  // past 2^31 seconds
  // The largest unsigned value must not pass through a signed type, where it would be -1 ms and
  // give day -1.
  EXPECT_EQ(day_number(std::uint64_t{18446744073709551615u}, 0), 213'503'982'334);
  // Taking a day's milliseconds off INT64_MIN would overflow. The time alone falls on day
  // -106'751'991'168, and the offset of -1440 minutes moves it back one more.
  EXPECT_EQ(day_number(std::int64_t{INT64_MIN}, -1440), -106'751'991'169);
}

}  // namespace
