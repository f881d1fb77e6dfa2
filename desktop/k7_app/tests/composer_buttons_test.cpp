// The composer's send controls and notices drawn in the composer: the
// Send tooltip and enablement per state, the deliveries of a click and of
// the send keys, Stop and "Stopping…", the More menu, and the notices of
// failed or blocked sends with their "Dismiss".
#include "desktop/k7_app/composer_buttons.hpp"

#include <gtest/gtest.h>

#include "desktop/k7_app/composer.hpp"
#include "desktop/k7_app/tests/composer_fixture.hpp"
#include "desktop/k7_app/tests/view_support.hpp"

namespace k7_app {
namespace {

using k7_engine::EngineCommand;
using k7_gui::Key;
using k7_gui::Role;
using Kind = PromptIntent::Kind;

// Must equal the label the composer gives its draft editor, since focus_editor finds the editor by
// it.
constexpr std::string_view kEditorLabel = "Ask anything… @ mentions a file";

// Builds an attachment from its path and shown name and leaves the remaining member at its
// default. Nothing is read from disk, so the path need not exist.
Attachment chip(std::string path, std::string name, bool directory = false) {
  Attachment a;
  a.path = std::move(path);
  a.name = std::move(name);
  a.directory = directory;
  return a;
}

// Adds lookups by role and label to the shared composer frames. Declaring a click here hides the
// base class's overloads of that name, which is why they are brought back with a using
// declaration.
struct Rig : testing_support::ComposerFrames {
  using ComposerFrames::click;
  // Works on the nodes of the last frame, so run must have been called since the state was
  // changed. The fatal check leaves only this helper, not the calling test. Frames run after the
  // click, so look nodes up again instead of keeping pointers from before it.
  void click(Role role, std::string_view label) {
    const k7_gui::AccessNode* n = node(role, label);
    ASSERT_NE(n, nullptr) << label;
    d.click_at(testing_support::centre(*n));
    run();
  }
  // The first run draws the editor so that it can be found. The final check pins the focus to the
  // draft editor of ses_1, without which later key events would go elsewhere.
  void focus_editor() {
    run();
    click(Role::TextInput, kEditorLabel);
    ASSERT_EQ(d.gui().focused(), draft_editor_id("ses_1"));
  }
  // Searches the text drawn in the last frame rather than the access nodes, and needs a whole text
  // run to match, not a part of it.
  bool painted(std::string_view text) const {
    for (const auto& t : out.texts)
      if (t.text == text) return true;
    return false;
  }
  // The deliveries of the SendPrompt commands sent so far, in order.
  std::vector<Kind> sent_prompts() {
    // Taking the commands empties the worker's list, so a second call reports only what was sent
    // in between. Commands of other types are dropped along the way; a test that wants those has
    // to take them itself.
    std::vector<Kind> kinds;
    for (EngineCommand& c : h.worker.take_commands())
      if (auto* p = std::get_if<EngineCommand::SendPrompt>(&c)) kinds.push_back(p->mode.kind);
    return kinds;
  }
};

// Each state is checked twice, first through the function that chooses the text and then through
// what is painted on hover. The rows show that editing takes precedence over a running turn: with
// both set, the tooltip is "Send edit  Enter" and offers no Steer.
TEST(ComposerButtons, SendTooltipPerState) {
  struct Row {
    const char* what;
    bool running, editing;
    std::string_view want;
  } rows[] = {
      {"idle", false, false, "Send  Enter"},
      {"busy", true, false, "Queue  Enter · Steer  ⌥Enter · Send now  ⇧⌘Enter"},
      {"editing", false, true, "Send edit  Enter"},
      {"editing while busy", true, true, "Send edit  Enter"},
  };
  for (const Row& r : rows) {
    Rig rig;
    rig.app.drafts["ses_1"] = "hello";
    if (r.running) rig.app.session_activity = SessionActivity::Running;
    if (r.editing) rig.app.message_edit = MessageEdit{"ses_1", "msg_1", "", {}};
    EXPECT_EQ(send_tooltip(rig.app), r.want) << r.what;
    // Hovering Send paints it once the tooltip delay has passed.
    rig.run();
    const k7_gui::AccessNode* send = rig.node(Role::Button, "Send");
    ASSERT_NE(send, nullptr) << r.what;
    rig.d.move_to(testing_support::centre(*send));
    // A single frame without advancing time registers the hover and must not show the tooltip yet.
    // The driver's clock then moves 0.5 seconds and one more frame paints it.
    rig.run(1);
    EXPECT_FALSE(rig.painted(r.want)) << r.what << ": before the delay";
    rig.d.advance(0.5);
    rig.run(1);
    EXPECT_TRUE(rig.painted(r.want)) << r.what;
  }
  // An edit of another session's message does not count.
  Rig rig;
  rig.app.message_edit = MessageEdit{"ses_2", "msg_1", "", {}};
  EXPECT_EQ(send_tooltip(rig.app), kSendHint);
}

// Every row is checked against both the predicate and the drawn button, so the two cannot drift
// apart. The rows that expect false still carry a draft, apart from the first two, so the state
// they set is what disables Send.
TEST(ComposerButtons, SendEnablement) {
  struct Row {
    const char* what;
    std::function<void(App&)> set;
    bool want;
  } rows[] = {
      {"no draft", [](App&) {}, false},
      {"blank draft", [](App& a) { a.drafts["ses_1"] = " \n\t"; }, false},
      {"text, idle", [](App& a) { a.drafts["ses_1"] = "hi"; }, true},
      {"an attachment only", [](App& a) { a.attachments["ses_1"] = {chip("/p/a.md", "a.md")}; },
       true},
      {"a session open in flight",
       [](App& a) {
         a.drafts["ses_1"] = "hi";
         a.session_loaded = false;
         a.session_load = SessionLoad::opening("ses_1");
       },
       true},
      {"a compaction awaited", [](App& a) { a.drafts["ses_1"] = "hi"; a.compaction_pending = true; }, true},
      {"admission unknown",
       [](App& a) {
         // Sets the pending text together with the unknown flag. The next row shows that pending
         // text alone is already enough to disable Send.
         a.drafts["ses_1"] = "hi";
         a.pending_prompt_text = "x";
         a.admission_unknown = true;
       },
       false},
      {"an earlier prompt awaits admission", [](App& a) { a.drafts["ses_1"] = "hi"; a.pending_prompt_text = "x"; },
       false},
      {"opening, but an interrupt in flight",
       [](App& a) {
         // An open in flight leaves Send enabled in an earlier row, so here it is the pending
         // interrupt that turns it off.
         a.drafts["ses_1"] = "hi";
         a.session_load = SessionLoad::opening("ses_1");
         a.interrupt_pending = true;
       },
       false},
      {"opening, engine not ready",
       [](App& a) {
         a.drafts["ses_1"] = "hi";
         a.session_load = SessionLoad::opening("ses_1");
         a.engine_ready = false;
       },
       false},
      {"a permission reply in flight", [](App& a) { a.drafts["ses_1"] = "hi"; a.permission_reply_in_flight = "p"; },
       false},
  };
  for (const Row& r : rows) {
    Rig rig;
    r.set(rig.app);
    EXPECT_EQ(send_button_enabled(rig.app), r.want) << r.what;
    rig.run();
    const k7_gui::AccessNode* send = rig.node(Role::Button, "Send");
    ASSERT_NE(send, nullptr) << r.what;
    EXPECT_EQ(send->disabled, !r.want) << r.what;
  }
}

// Follows one click all the way: a single Queue command goes out, the text is remembered as the
// prompt awaiting admission, and the draft is not cleared by sending.
TEST(ComposerButtons, ClickOnSendQueuesTheDraft) {
  Rig rig;
  rig.app.drafts["ses_1"] = "hello";
  rig.run();
  rig.click(Role::Button, "Send");
  EXPECT_EQ(rig.sent_prompts(), std::vector<Kind>{Kind::Queue});
  EXPECT_EQ(rig.app.pending_prompt_text, "hello");
  EXPECT_EQ(rig.app.drafts["ses_1"], "hello") << "the draft stays until the engine admits the prompt";
}

// Enablement and delivery are decided separately. While a session is opening the button stays
// enabled, yet the click must send no command, record no pending prompt and leave the draft as
// typed.
TEST(ComposerButtons, ASendDuringASessionSwitchIsRefusedAndLosesNothing) {
  Rig rig;
  rig.app.drafts["ses_1"] = "typed while switching";
  rig.app.session_loaded = false;
  rig.app.session_load = SessionLoad::opening("ses_1");
  rig.run();
  ASSERT_NE(rig.node(Role::Button, "Send"), nullptr);
  EXPECT_FALSE(rig.node(Role::Button, "Send")->disabled) << "it looks enabled";
  rig.click(Role::Button, "Send");
  EXPECT_TRUE(rig.sent_prompts().empty());
  EXPECT_FALSE(rig.app.pending_prompt_text);
  EXPECT_EQ(rig.app.drafts["ses_1"], "typed while switching");
}

// The send keys in the focused editor: which delivery reaches the engine
// and what the editor keeps. An "@" token whose search has not answered
// shows a mention list without rows: it takes the arrows and Escape but
// leaves Enter to send. (The keys of a list with rows are the mention
// list's own table.)
TEST(ComposerButtons, KeyMatrix) {
  // One key-down event. The repeat flag marks the events a held key generates after its first
  // press.
  struct Press {
    Key key;
    k7_gui::Modifiers mods;
    bool repeat = false;
  };
  // draft_before comes last and defaults to "hi", so only the rows with an "@" token spell it out.
  struct Row {
    const char* what;
    std::vector<Press> presses;
    std::vector<Kind> sent;
    std::string draft_after;
    std::string draft_before = "hi";
  } rows[] = {
      {"Enter", {{Key::Enter, {}}}, {Kind::Queue}, "hi"},
      {"keypad Enter", {{Key::KeypadEnter, {}}}, {Kind::Queue}, "hi"},
      {"Shift+Enter breaks the line", {{Key::Enter, {.shift = true}}}, {}, "hi\n"},
      {"Ctrl+Enter is not taken", {{Key::Enter, {.ctrl = true}}}, {}, "hi"},
      {"Alt+Enter steers", {{Key::Enter, {.alt = true}}}, {Kind::Steer}, "hi"},
      {"Ctrl+Shift+Enter sends now", {{Key::Enter, {.ctrl = true, .shift = true}}}, {Kind::Interrupt}, "hi"},
      {"a held Enter: only repeats, nothing", {{Key::Enter, {}, true}, {Key::Enter, {}, true}}, {}, "hi"},
      {"a held Enter sends once", {{Key::Enter, {}}, {Key::Enter, {}, true}, {Key::Enter, {}, true}}, {Kind::Queue},
       "hi"},
      {"Enter with an empty mention list sends", {{Key::Enter, {}}}, {Kind::Queue}, "see @zz", "see @zz"},
      {"Alt+Enter with an empty mention list steers", {{Key::Enter, {.alt = true}}}, {Kind::Steer}, "see @zz",
       "see @zz"},
      {"Shift+Enter with an empty mention list breaks the line", {{Key::Enter, {.shift = true}}}, {}, "see @zz\n",
       "see @zz"},
  };
  for (const Row& r : rows) {
    Rig rig;
    rig.app.drafts["ses_1"] = r.draft_before;
    rig.focus_editor();
    // The caret at the end of the draft.
    rig.d.key(Key::End, {.ctrl = true});
    rig.run();
    // Discards whatever was sent while the rig was set up, so that the comparison below counts the
    // presses alone.
    rig.sent_prompts();
    // Whether the list should be showing is derived from the draft itself: "see @zz" holds an "@"
    // and "hi" does not. The check works in both directions, so a list that appears for "hi" fails
    // as well.
    const bool mention = r.draft_before.find('@') != std::string::npos;
    EXPECT_EQ(testing_support::find_label(rig.out, "Searching project…") != nullptr, mention)
        << r.what << ": the mention list shows, without rows";
    // All presses are queued before any frame runs. In the held Enter row a pending prompt could
    // also stop the second send, so the row with only repeats is the one that proves repeats are
    // ignored on their own.
    for (const Press& p : r.presses) rig.d.push(k7_gui::KeyEvent{p.key, true, p.mods, p.repeat});
    rig.run();
    EXPECT_EQ(rig.sent_prompts(), r.sent) << r.what;
    // A send leaves the draft unchanged; among these keys only Shift+Enter alters it, by adding a
    // line break.
    EXPECT_EQ(rig.app.drafts["ses_1"], r.draft_after) << r.what;
  }
}

// Calls deliver_prompts directly, without a view, so that several deliveries can be requested in
// one call, something a single key press does not do.
TEST(ComposerButtons, EachDeliveryIsJudgedByTheApp) {
  Rig rig;
  rig.app.drafts["ses_1"] = "hi";
  // With the App's readiness test failing nothing goes out at all.
  rig.app.engine_ready = false;
  // Asks for everything at once, a click and all three keys, so that no delivery can slip past the
  // readiness test unnoticed.
  deliver_prompts(rig.app, true, {.send = true, .steer = true, .send_now = true});
  EXPECT_TRUE(rig.sent_prompts().empty());
  rig.app.engine_ready = true;
  struct Row {
    const char* what;
    bool clicked;
    SendKeys keys;
    Kind want;
  } rows[] = {
      {"a click", true, {}, Kind::Queue},
      {"Enter", false, {.send = true}, Kind::Queue},
      {"a click and Enter: one prompt", true, {.send = true}, Kind::Queue},
      {"Alt+Enter", false, {.steer = true}, Kind::Steer},
      {"Ctrl+Shift+Enter", false, {.send_now = true}, Kind::Interrupt},
      // Once a prompt is out the App awaits its admission and refuses the
      // rest of the frame's deliveries: the first one asked for goes.
      {"all three flags: Queue first", false, {.send = true, .steer = true, .send_now = true}, Kind::Queue},
      {"Steer and send now: Steer first", false, {.steer = true, .send_now = true}, Kind::Steer},
  };
  for (const Row& r : rows) {
    // Stands for the engine having admitted the previous row's prompt. Without it the App would
    // still be waiting and would refuse every row after the first.
    rig.app.pending_prompt_text.reset();
    deliver_prompts(rig.app, r.clicked, r.keys);
    // Compares the whole list, so a second prompt fails too. With steer and send_now both set,
    // Steer goes out first and makes a prompt pending, the Interrupt is refused, and the result is
    // exactly one Steer.
    EXPECT_EQ(rig.sent_prompts(), std::vector<Kind>{r.want}) << r.what;
  }
}

// Walks the button through its states in order; each step builds on the App state left by the one
// before. The label follows interrupt_pending, which the test clears by hand in place of the
// engine's answer.
TEST(ComposerButtons, StopThenStopping) {
  Rig rig;
  rig.run();
  EXPECT_EQ(rig.node(Role::Button, "Stop"), nullptr) << "idle: no Stop";
  rig.app.session_activity = SessionActivity::Running;
  rig.run();
  const k7_gui::AccessNode* stop = rig.node(Role::Button, "Stop");
  ASSERT_NE(stop, nullptr);
  EXPECT_FALSE(stop->disabled);
  rig.click(Role::Button, "Stop");
  // Becomes true only if the interrupt names the open session. Taking the commands here also
  // empties the list, which the later check for no further commands relies on.
  bool interrupted = false;
  for (EngineCommand& c : rig.h.worker.take_commands())
    if (auto* i = std::get_if<EngineCommand::Interrupt>(&c)) interrupted = i->session_id == "ses_1";
  EXPECT_TRUE(interrupted);
  EXPECT_TRUE(rig.app.interrupt_pending);
  EXPECT_EQ(rig.node(Role::Button, "Stop"), nullptr);
  const k7_gui::AccessNode* stopping = rig.node(Role::Button, "Stopping…");
  ASSERT_NE(stopping, nullptr);
  EXPECT_TRUE(stopping->disabled);
  // A click on the disabled button sends nothing more.
  rig.click(Role::Button, "Stopping…");
  EXPECT_TRUE(rig.h.worker.take_commands().empty());
  // The turn ended while the interrupt was pending: "Stopping…" stays until
  // the answer clears the flag, then both go.
  rig.app.session_activity = SessionActivity::IdleReported;
  rig.run();
  EXPECT_NE(rig.node(Role::Button, "Stopping…"), nullptr);
  rig.app.interrupt_pending = false;
  rig.run();
  EXPECT_EQ(rig.node(Role::Button, "Stopping…"), nullptr);
  EXPECT_EQ(rig.node(Role::Button, "Stop"), nullptr);
}

// Separates showing Stop from enabling it. Each row spoils one condition of a running turn, and in
// all of them the button must remain shown while only its enablement changes.
TEST(ComposerButtons, StopEnablement) {
  struct Row {
    const char* what;
    std::function<void(App&)> set;
    bool want;
  } rows[] = {
      {"running", [](App&) {}, true},
      {"engine not ready", [](App& a) { a.engine_ready = false; }, false},
      {"admission unknown", [](App& a) { a.admission_unknown = true; }, false},
      {"history not loaded", [](App& a) { a.session_loaded = false; }, false},
      {"an open in flight", [](App& a) { a.session_load = SessionLoad::opening("ses_2"); }, false},
      {"no session", [](App& a) { a.opened_session.reset(); }, false},
      {"interrupt pending", [](App& a) { a.interrupt_pending = true; }, false},
  };
  for (const Row& r : rows) {
    Rig rig;
    rig.app.session_activity = SessionActivity::Running;
    // Applied after the activity is set to Running, so a row may override anything the common
    // setup provides.
    r.set(rig.app);
    EXPECT_TRUE(stop_shown(rig.app)) << r.what;
    EXPECT_EQ(stop_enabled(rig.app), r.want) << r.what;
  }
}

// Opens the menu twice: once when a prompt can go out, and once while the prompt just steered is
// still pending. Nothing in between clears the pending text, so the second opening sees the
// deliveries disabled while "Clear draft" still works.
TEST(ComposerButtons, MoreMenu) {
  Rig rig;
  rig.h.load_state(testing_support::scratch_dir() / "client-state.json");
  rig.app.drafts["ses_1"] = "draft text";
  rig.app.attachments["ses_1"] = {chip("/p/a.md", "a.md")};
  rig.run();
  rig.click(Role::Button, "More");
  for (const char* entry : {"Steer", "Send now", "Clear draft"}) {
    const k7_gui::AccessNode* n = rig.node(Role::Button, entry);
    ASSERT_NE(n, nullptr) << entry;
    EXPECT_FALSE(n->disabled) << entry;
  }
  // "Steer" steers and closes the menu.
  rig.click(Role::Button, "Steer");
  EXPECT_EQ(rig.sent_prompts(), std::vector<Kind>{Kind::Steer});
  EXPECT_EQ(rig.node(Role::Button, "Steer"), nullptr);
  // While the prompt awaits admission the deliveries are disabled.
  rig.click(Role::Button, "More");
  ASSERT_NE(rig.node(Role::Button, "Send now"), nullptr);
  EXPECT_TRUE(rig.node(Role::Button, "Send now")->disabled);
  EXPECT_TRUE(rig.node(Role::Button, "Steer")->disabled);
  // "Clear draft" empties the text, keeps the chips, marks the state.
  rig.click(Role::Button, "Clear draft");
  // Uses at, which throws if the entry is missing: clearing leaves an empty draft behind instead
  // of erasing it.
  EXPECT_EQ(rig.app.drafts.at("ses_1"), "");
  ASSERT_EQ(rig.app.attachments["ses_1"].size(), 1u);
  EXPECT_TRUE(rig.app.dirty_since) << "the client state is to be saved";
  EXPECT_EQ(rig.node(Role::Button, "Clear draft"), nullptr) << "the menu closed";
}

// An edited message can only go out through Send, so Steer and Send now are off although the draft
// has text. "Clear draft" is not a delivery and stays available.
TEST(ComposerButtons, MoreDeliveriesDisabledWhileEditing) {
  Rig rig;
  rig.app.drafts["ses_1"] = "edited";
  rig.app.message_edit = MessageEdit{"ses_1", "msg_1", "", {}};
  EXPECT_FALSE(more_deliveries_enabled(rig.app));
  rig.run();
  rig.click(Role::Button, "More");
  ASSERT_NE(rig.node(Role::Button, "Steer"), nullptr);
  EXPECT_TRUE(rig.node(Role::Button, "Steer")->disabled);
  EXPECT_TRUE(rig.node(Role::Button, "Send now")->disabled);
  EXPECT_FALSE(rig.node(Role::Button, "Clear draft")->disabled);
}

TEST(ComposerButtons, ClearDraftWithoutAnEntryLeavesAnEmptyOne) {
  Rig rig;
  rig.h.load_state(testing_support::scratch_dir() / "client-state.json");
  // ses_2 has an attachment but no draft entry, and it is not the session the other tests work in.
  // This shows that clear_draft acts on the id it is given.
  rig.app.attachments["ses_2"] = {chip("/p/b", "b", true)};
  clear_draft(rig.app, "ses_2");
  ASSERT_TRUE(rig.app.drafts.contains("ses_2"));
  EXPECT_EQ(rig.app.drafts.at("ses_2"), "");
  EXPECT_EQ(rig.app.attachments.at("ses_2").size(), 1u);
  EXPECT_TRUE(rig.app.dirty_since);
}

// The shown and hidden texts are looked up as labels after a real frame. Four separate error
// members lead to the same request-failed notice, whose label does not include the error's own
// text.
TEST(ComposerNotices, PrecedenceAndTexts) {
  struct Row {
    const char* what;
    std::function<void(App&)> set;
    std::vector<std::string_view> shown;
    std::vector<std::string_view> hidden;
  } rows[] = {
      {"nothing", [](App&) {}, {}, {kRequestFailedNotice, kAdmissionUnknownNotice, kStoppedText}},
      {"a send error", [](App& a) { a.last_send_error = "boom"; }, {kRequestFailedNotice}, {kAdmissionUnknownNotice}},
      {"an interrupt failure", [](App& a) { a.interrupt_error = "x"; }, {kRequestFailedNotice}, {}},
      {"a permission reply failure", [](App& a) { a.permission_reply_error = "x"; }, {kRequestFailedNotice}, {}},
      {"a model change failure", [](App& a) { a.settings_error = "x"; }, {kRequestFailedNotice}, {}},
      {"admission unknown wins",
       [](App& a) {
         // Both conditions are set so that their order shows: the unknown admission is reported
         // and the request-failed notice gives way to it.
         a.admission_unknown = true;
         a.last_send_error = "boom";
       },
       {kAdmissionUnknownNotice},
       {kRequestFailedNotice}},
      {"a stopped turn", [](App& a) { a.session_error = "aborted: by the user"; }, {kStoppedText},
       {"aborted: by the user"}},
      {"a failed turn", [](App& a) { a.session_error = "Model overloaded"; }, {"Model overloaded"}, {kStoppedText}},
  };
  // The last two rows differ only in the session error. "aborted: by the user" is replaced by the
  // stopped text, while "Model overloaded" is shown word for word.
  for (const Row& r : rows) {
    Rig rig;
    r.set(rig.app);
    rig.run();
    for (std::string_view text : r.shown)
      EXPECT_NE(testing_support::find_label(rig.out, text), nullptr) << r.what << ": " << text;
    for (std::string_view text : r.hidden)
      EXPECT_EQ(testing_support::find_label(rig.out, text), nullptr) << r.what << ": " << text;
    // Only the request-failed notice can be dismissed; a turn error has no
    // button.
    const bool failed = send_notice(rig.app) == SendNotice::RequestFailed;
    EXPECT_EQ(rig.node(Role::Button, "Dismiss") != nullptr, failed) << r.what;
  }
}

// Any one of the four errors alone brings up the notice, so a single click has to clear them all;
// one left behind would make the notice appear again at once.
TEST(ComposerNotices, DismissClearsAllFourTextsAndKeepsTheDraft) {
  Rig rig;
  rig.app.drafts["ses_1"] = "my words";
  rig.app.last_send_error = "a";
  rig.app.interrupt_error = "b";
  rig.app.permission_reply_error = "c";
  rig.app.settings_error = "d";
  rig.app.session_error = "turn failed";
  rig.run();
  rig.click(Role::Button, "Dismiss");
  EXPECT_FALSE(rig.app.last_send_error);
  EXPECT_FALSE(rig.app.interrupt_error);
  EXPECT_FALSE(rig.app.permission_reply_error);
  EXPECT_FALSE(rig.app.settings_error);
  EXPECT_EQ(rig.app.session_error, "turn failed") << "the turn error is not the notice's";
  EXPECT_EQ(rig.app.drafts["ses_1"], "my words");
  EXPECT_EQ(testing_support::find_label(rig.out, kRequestFailedNotice), nullptr);
}

}  // namespace
}  // namespace k7_app
