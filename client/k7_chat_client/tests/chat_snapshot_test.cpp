// Decoding snapshots, the endpoint rule and the text rules of messages.
#include <gtest/gtest.h>

#include "client/k7_chat_client/connection.hpp"
#include "client/k7_chat_client/model.hpp"
#include "client/k7_chat_client/snapshot.hpp"

namespace {

using namespace k7_chat_client;

// Parses and decodes valid JSON for the tests below. The checks are EXPECT and not ASSERT, as
// gtest allows ASSERT only in functions returning void. A text the decoder refuses yields an empty
// snapshot, so the caller's own expectations still run.
ChatSnapshot decode_text(std::string_view text) {
  auto v = k7_json::parse_json(text);
  EXPECT_TRUE(v.has_value()) << text;
  auto s = parse_chat_snapshot(*v);
  EXPECT_TRUE(s.has_value()) << text;
  return s ? *s : ChatSnapshot{};
}

TEST(chat_snapshot, TopLevelThatIsNoObjectIsRefused) {
  // All four texts are valid JSON, so the refusal comes from the decoder and not from the parser.
  for (std::string_view text : {"[]", "\"x\"", "null", "3"}) {
    auto s = parse_chat_snapshot(*k7_json::parse_json(text));
    ASSERT_FALSE(s.has_value()) << text;
    EXPECT_EQ(s.error(), "Invalid chat snapshot");
  }
}

TEST(chat_snapshot, EmptyObjectGivesTheDecoderDefaults) {
  const ChatSnapshot s = decode_text("{}");
  EXPECT_EQ(s.auth, "signed_out");
  EXPECT_EQ(s.org, "torvale-internal");
  // An absent channels key gives one default channel, not an empty list.
  EXPECT_EQ(s.channels, std::vector<std::string>{"generale"});
  EXPECT_TRUE(s.proactive_enabled);
  EXPECT_FALSE(s.connected);
  EXPECT_FALSE(s.last_error.has_value());
  EXPECT_TRUE(s.messages.empty());
  // The held empty snapshot is not the decoder's default.
  EXPECT_EQ(ChatSnapshot{}.auth, "");
  EXPECT_TRUE(ChatSnapshot{}.channels.empty());
  // A third set of values: the fallback has proactive_enabled off, while decoding {} turns it on.
  EXPECT_FALSE(fallback_chat_snapshot().proactive_enabled);
}

TEST(chat_snapshot, FieldsFollowTheirValueRules) {
  const ChatSnapshot s = decode_text(R"({"org":"","auth":"","channels":["a",3,null,"b"],"lastError":"",
    "workspaces":[{"org":"o1","invitedBy":""},{"name":"no org"},7,{"org":"o2","personal":false}],
    "peers":[{}],
    "messages":[{"seq":-1,"ts":-5},{"seq":4.0,"replyTo":"","to":"","file":"x"},{"file":[]},{"file":{}},
                {"seq":3000000000,"receivedAt":18446744073709551615,"editedAt":18446744073709551616,"channel":""}],
    "suggestions":[{}],"devices":[{"lastUsed":1.5,"current":1}]})");
  // Defaults stand in for absent keys only. A present empty string is kept, so org is "" here and
  // not "torvale-internal".
  EXPECT_EQ(s.org, "");
  EXPECT_EQ(s.auth, "");
  // Entries that are not strings are dropped and the rest keep their order: ["a",3,null,"b"]
  // becomes a, b.
  EXPECT_EQ(s.channels, (std::vector<std::string>{"a", "b"}));
  // An empty lastError counts as present, unlike the empty invitedBy below, which reads as absent.
  EXPECT_EQ(s.last_error, std::optional<std::string>(""));
  // Four entries go in and two come out: the object without org and the bare 7 are skipped, so
  // index 1 is o2.
  ASSERT_EQ(s.workspaces.size(), 2u);
  EXPECT_EQ(s.workspaces[0].org, "o1");
  EXPECT_FALSE(s.workspaces[0].invited_by.has_value());
  EXPECT_EQ(s.workspaces[1].personal, std::optional<bool>(false));
  ASSERT_EQ(s.peers.size(), 1u);
  // A peer without an online key counts as online.
  EXPECT_TRUE(s.peers[0].online);
  ASSERT_EQ(s.messages.size(), 5u);
  // A negative number is no valid unsigned value. The optional seq then becomes empty, while ts,
  // which is not optional, becomes 0.
  EXPECT_FALSE(s.messages[0].seq.has_value());
  EXPECT_EQ(s.messages[0].ts, 0u);
  EXPECT_EQ(s.messages[0].channel, "generale");
  // 4.0 is refused although it is whole: a number written with a fraction does not count as an
  // integer.
  EXPECT_FALSE(s.messages[1].seq.has_value());
  // An empty replyTo reads as no reply, but an empty to on the same message is kept as an empty
  // string.
  EXPECT_FALSE(s.messages[1].reply_to.has_value());
  EXPECT_EQ(s.messages[1].to, std::optional<std::string>(""));
  // A file has to be a JSON object. The string "x" and the array give none, while {} gives a
  // ChatFile with its default fields.
  EXPECT_FALSE(s.messages[1].file.has_value());
  EXPECT_FALSE(s.messages[2].file.has_value());
  ASSERT_TRUE(s.messages[3].file.has_value());
  EXPECT_EQ(*s.messages[3].file, ChatFile{});
  EXPECT_EQ(s.messages[4].seq, std::optional<std::uint64_t>(3000000000u));
  // The largest 64-bit unsigned value must survive exactly, which a detour through double would
  // not allow.
  EXPECT_EQ(s.messages[4].received_at, std::optional<std::uint64_t>(18446744073709551615u));
  EXPECT_FALSE(s.messages[4].edited_at.has_value());  // 2^64 reads as a double
  EXPECT_EQ(s.messages[4].channel, "");
  // Suggestions have their own default channel, different from the "generale" of messages.
  EXPECT_EQ(s.suggestions[0].channel, "progetto");
  // Values of the wrong kind fall back here too: 1.5 is no integer and gives 0, and the number 1
  // is no boolean and gives false.
  EXPECT_EQ(s.devices[0].last_used, 0u);
  EXPECT_FALSE(s.devices[0].current);
}

TEST(chat_snapshot, ARepeatedKeysLastOccurrenceDecides) {
  // Several keys end with a value of the wrong type. The last one still decides: seq 1 followed by
  // "x" gives no seq, and does not fall back to 1.
  const ChatSnapshot s = decode_text(R"({"messages":[{"seq":1,"seq":"x","id":"a","id":"b","to":"u","to":3,
    "file":{},"file":null,"channel":"x","channel":7},5]})");
  ASSERT_EQ(s.messages.size(), 2u);
  EXPECT_FALSE(s.messages[0].seq.has_value());
  EXPECT_EQ(s.messages[0].id, "b");
  EXPECT_FALSE(s.messages[0].to.has_value());
  EXPECT_FALSE(s.messages[0].file.has_value());
  EXPECT_EQ(s.messages[0].channel, "generale");
  // The bare 5 becomes a default message and keeps its place in the list, whereas a non-object
  // among the workspaces is dropped.
  EXPECT_EQ(s.messages[1], ChatMessage{});
}

TEST(chat_snapshot, UtcOffsetTakesOnly32BitIntegers) {
  // Refused literals give 0, so 4.0 expects 0 and not 4. Both ends of the 32-bit range are
  // accepted; the lower one is written as a subtraction because 2147483648 does not fit an int.
  const std::pair<std::string_view, int> cases[] = {
      {"120", 120},  {"-330", -330},       {"1.5", 0},         {"\"60\"", 0},       {"3000000000", 0},
      {"-3000000000", 0}, {"4.0", 0},      {"-0", 0},          {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},    {"18446744073709551616", 0}};
  for (auto [literal, want] : cases) {
    // The literal is spliced in unquoted, so "\"60\"" reaches the decoder as a JSON string and the
    // others as numbers.
    const ChatSnapshot s = decode_text(std::string("{\"utcOffsetMinutes\":") + std::string(literal) + "}");
    EXPECT_EQ(s.utc_offset_minutes, want) << literal;
  }
}

TEST(chat_snapshot, OneDifferingFieldMakesSnapshotsUnequalAndPrintingRoundTrips) {
  // The empty localPath matters: it is present, so the edit that resets it below must make a
  // difference.
  const ChatSnapshot base = decode_text(R"({"auth":"signed_in","messages":[{"id":"m1","text":"ciao",
    "file":{"name":"a.png","localPath":""}}],"peers":[{"user":"u"}],"devices":[{"id":"d"}]})");
  auto again = parse_chat_snapshot(chat_snapshot_to_json(base));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, base);
  // Each edit changes a single field, nested or at the top. An equality that left out one of these
  // fields would fail at that edit's index.
  std::vector<std::function<void(ChatSnapshot&)>> edits = {
      [](ChatSnapshot& s) { s.messages[0].text = "ciao!"; },
      [](ChatSnapshot& s) { s.messages[0].send_failed = true; },
      [](ChatSnapshot& s) { s.messages[0].file->local_path.reset(); },
      [](ChatSnapshot& s) { s.peers[0].online = false; },
      [](ChatSnapshot& s) { s.devices[0].current = true; },
      [](ChatSnapshot& s) { s.utc_offset_minutes = 1; },
      [](ChatSnapshot& s) { s.last_error = ""; },
  };
  for (std::size_t i = 0; i < edits.size(); ++i) {
    // A fresh copy per edit keeps an earlier change from hiding a field that is not compared.
    ChatSnapshot changed = base;
    edits[i](changed);
    EXPECT_NE(changed, base) << i;
  }
}

TEST(chat_endpoint, TheRuleAcceptsLocalHttpAndAnyHttps) {
  // Three outcomes are told apart: refused, accepted with a base, and neither, which means no
  // endpoint is configured and is not an error.
  struct Case {
    const char* value;
    std::optional<std::string> base;  // nullopt: none
    bool refused;
    std::optional<std::string> resolve;
  };
  const Case cases[] = {
      {nullptr, std::nullopt, false, std::nullopt},
      {"", std::nullopt, false, std::nullopt},
      {" \t ", std::nullopt, false, std::nullopt},
      {"\xff", std::nullopt, false, std::nullopt},
      {" http://127.0.0.1:9 ", "http://127.0.0.1:9", false, std::nullopt},
      {"http://127.0.0.2:4000/base/", "http://127.0.0.2:4000/base/", false, std::nullopt},
      {"http://[::1]:80", "http://[::1]:80", false, std::nullopt},
      {"http://LOCALHOST:7000", "http://LOCALHOST:7000", false, "LOCALHOST:7000:127.0.0.1"},
      {"http://localhost", "http://localhost", false, "localhost:80:127.0.0.1"},
      {"https://chat.example.com", "https://chat.example.com", false, std::nullopt},
      {"http://example.com", std::nullopt, true, std::nullopt},
      {"http://128.0.0.1", std::nullopt, true, std::nullopt},
      {"http://127.0.0.1.example.com", std::nullopt, true, std::nullopt},
      {"http://user:pw@127.0.0.1:9", std::nullopt, true, std::nullopt},
      {"https://user@chat.example.com", std::nullopt, true, std::nullopt},
      {"ftp://127.0.0.1", std::nullopt, true, std::nullopt},
      {"127.0.0.1:9", std::nullopt, true, std::nullopt},
      {"http://127.0.0.1:0", std::nullopt, true, std::nullopt},
      {"http://127.0.0.1:9 x", std::nullopt, true, std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = chat_endpoint_from(c.value);
    // The unset case holds a null pointer, from which a std::string must not be built.
    const std::string label = c.value ? c.value : "(unset)";
    if (c.refused) {
      ASSERT_FALSE(got.has_value()) << label;
      EXPECT_EQ(got.error(),
                "Indirizzo della chat non accettato: http solo verso questo computer, altrimenti https.");
      continue;
    }
    ASSERT_TRUE(got.has_value()) << label;
    // The outer level holds success or the error, the inner one whether there is an endpoint at
    // all.
    if (!c.base) {
      EXPECT_FALSE(got->has_value()) << label;
      continue;
    }
    ASSERT_TRUE(got->has_value()) << label;
    EXPECT_EQ((*got)->base, *c.base);
    EXPECT_EQ((*got)->resolve, c.resolve) << label;
  }
}

TEST(chat_model, DisplayNamesAttachmentLinesAndPreviews) {
  // The last parenthesised part is split off only when a space and a name precede it. Empty
  // parentheses give a present but empty second part, not nullopt.
  const std::pair<std::string_view, DisplayName> names[] = {
      {"Anna Verdi (portatile)", {"Anna Verdi", "portatile"}},
      {"Anna (ufficio) (pc)", {"Anna (ufficio)", "pc"}},
      {"Anna(pc)", {"Anna(pc)", std::nullopt}},
      {"(pc)", {"(pc)", std::nullopt}},
      {"Anna ()", {"Anna", ""}},
      {"  Anna  ", {"Anna", std::nullopt}},
  };
  for (const auto& [label, want] : names) EXPECT_EQ(split_display_name(label), want) << label;

  ChatMessage m;
  m.file = ChatFile{.name = "report.pdf"};
  // The line is removed when it comes last and matches the file's name, case included. Blank space
  // around it goes too, so "Ciao \n\nAllegato: report.pdf" leaves "Ciao".
  const std::pair<std::string, std::string> texts[] = {
      {"Allegato: report.pdf", ""},
      {"Ciao\nAllegato: report.pdf  ", "Ciao"},
      {"Ciao \n\nAllegato: report.pdf", "Ciao"},
      {"Ciao\nallegato: report.pdf", "Ciao\nallegato: report.pdf"},
  };
  for (const auto& [text, want] : texts) {
    m.text = text;
    EXPECT_EQ(message_text_without_attachment_line(m), want) << text;
  }
  m.text = "Allegato: report.pdf";
  // The preview still shows the attachment line, although the text without it is empty.
  EXPECT_EQ(message_preview_line(m), "Allegato: report.pdf");
  ChatMessage plain;
  plain.text = "Ciao\nAllegato: report.pdf";
  // Without a file the same line is ordinary text and stays.
  EXPECT_EQ(message_text_without_attachment_line(plain), plain.text);
  plain.text = "\n  Prima riga  \r\nSeconda";
  // The preview skips blank lines and trims the first one with text, including the carriage
  // return.
  EXPECT_EQ(message_preview_line(plain), "Prima riga");
  EXPECT_EQ(reply_target_summary(std::vector<ChatMessage>{plain}, "missing"),
            (std::pair<std::string, std::string>{"", "Messaggio non disponibile"}));
}

TEST(chat_model, MentionsAreFoundAtWordStartsLongestNameFirst) {
  ChatSnapshot s;
  s.user = "me";
  s.name = "Io";
  s.peers = {{"d1", "u-anna", "Anna", true}, {"d2", "u-av", "Anna Verdi (pc)", true}};
  // Reduces the found spans to start offset and user, in the order they are returned.
  auto users = [&](std::string_view text) {
    std::vector<std::pair<std::size_t, std::string>> out;
    for (auto& sp : find_mentions(s, text)) out.emplace_back(sp.start, sp.user);
    return out;
  };
  using V = std::vector<std::pair<std::size_t, std::string>>;
  EXPECT_EQ(users("@Anna Verdi, ciao"), (V{{0, "u-av"}}));
  // The end is exclusive: one byte for @ and ten for "Anna Verdi". The "(pc)" of the peer's name
  // is not part of what must be typed.
  EXPECT_EQ(find_mentions(s, "@Anna Verdi, ciao")[0].end, 11u);
  // A name running on into more letters is no mention, while the full stop below ends one.
  EXPECT_EQ(users("@Annabella"), V{});
  EXPECT_EQ(users("@Anna."), (V{{0, "u-anna"}}));
  // The @ must open the text or follow white space; a letter or a bracket before it does not
  // count.
  EXPECT_EQ(users("x@Anna (@Anna"), V{});
  EXPECT_EQ(users("a\t@Anna"), (V{{2, "u-anna"}}));
  // Offsets count bytes, not characters: the accented letter takes two and the space one, so the
  // mention starts at 3.
  EXPECT_EQ(users("\xC3\xA8 @Anna"), (V{{3, "u-anna"}}));
  EXPECT_EQ(users("@Io e @Anna"), (V{{0, "me"}, {6, "u-anna"}}));

  const ChatPeer peer{"d", "u1", "Anna Verdi (pc)", true};
  // A query matches the start of a word in the name, ignoring case, or the start of the user id.
  // "nna" fails as it lies inside a word, and "pc" as the parenthesised part is not searched.
  EXPECT_TRUE(peer_matches_query("ve", peer));
  EXPECT_TRUE(peer_matches_query("u", peer));
  EXPECT_TRUE(peer_matches_query("", peer));
  EXPECT_FALSE(peer_matches_query("nna", peer));
  EXPECT_FALSE(peer_matches_query("pc", peer));
}

TEST(chat_model, NotifiableMessagesAreNewForeignRecentAndElsewhere) {
  // Shared by all the calls below, which add to it, so their order matters and each new check
  // needs a fresh id.
  std::unordered_set<std::string> seen;
  ChatMessage m;
  m.id = "a";
  m.user = "other";
  m.channel = "generale";
  m.ts = 500;
  EXPECT_FALSE(is_notifiable_message(m, seen, "me", 1000, std::nullopt));  // older than the start
  // The arrival time now lies after the start at 1000, so the id recorded by the refused first
  // call is the sole reason left.
  m.received_at = 2000;
  EXPECT_FALSE(is_notifiable_message(m, seen, "me", 1000, std::nullopt));  // id seen
  m.id = "b";
  // received_at takes precedence over ts: 2000 passes although ts is still 500.
  EXPECT_TRUE(is_notifiable_message(m, seen, "me", 1000, std::nullopt));
  m.id = "c";
  // The last argument names the channel being viewed; a message in it needs no notice.
  EXPECT_FALSE(is_notifiable_message(m, seen, "me", 1000, std::string_view("generale")));
  m.id = "d";
  m.user = "me";
  EXPECT_FALSE(is_notifiable_message(m, seen, "me", 1000, std::nullopt));
  // Refused messages are recorded as well: a, b, c and d are all in the set.
  EXPECT_EQ(seen.size(), 4u);
}

}  // namespace
