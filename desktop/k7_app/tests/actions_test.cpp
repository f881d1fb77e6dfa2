// The actions users start, against a fake worker: sending (a table over the
// draft, the intent, the edit, the activity, the queue and the gates), the
// admission flow of a sent prompt, editing, the queue, interrupting,
// permissions, the terminal, and the session actions (deferral, create,
// fork, tabs, agent and model, catalog, title).
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/k7_app/tests/app_fixture.hpp"

namespace k7_app {
namespace {

using namespace testing_support;
using k7_engine::AdmissionState;
using k7_engine::MessageType;
using IntentKind = PromptIntent::Kind;

k7_engine::EngineMessage typed_message(std::string id, MessageType type, std::string text) {
  k7_engine::EngineMessage m;
  m.id = std::move(id);
  m.type = type;
  m.text = std::move(text);
  return m;
}

// An App with "ses_a" opened and loaded, and nothing pending.
struct Opened : Harness {
  // The state is written straight into the App; going through open_session_by_id would send an
  // OpenSession, and the first sent() of a test would then hold more than what the test caused.
  explicit Opened(std::string directory = "/proj") : Harness(std::move(directory)) {
    app->opened_session = "ses_a";
    app->open_sessions.open("ses_a");
    app->session_loaded = true;
    app->session_list = {{"ses_a", "Alpha"}, {"ses_b", "Beta"}};
  }
  // Takes the commands out of the fake worker, so a second call returns just what was sent since
  // the first. Tests with several stages rely on this to check one stage at a time.
  std::vector<EngineCommand> sent() { return worker.take_commands(); }
  // Plays the engine's answer about a prompt of ses_a. The default id lets a pending admission and
  // the outcome after it speak of the same prompt.
  void admit(AdmissionState state, std::string id = "msg_p1", std::optional<std::string> error = {}) {
    app->apply_opened_admission({"ses_a", std::move(id), state, std::move(error)});
  }
};

// --- sending -------------------------------------------------------------------------------

struct SendRow {
  const char* name;
  std::string draft;
  std::vector<Attachment> attachments;
  PromptIntent intent;
  // Runs once the draft and the attachments are in place and before the send; null means the idle
  // App as it stands.
  std::function<void(App&)> setup;
  // What comes out: "" nothing sent, "prompt" SendPrompt, "compact".
  std::string command;
  // From here on the defaults describe a send that did nothing, so a row whose gate is closed can
  // stop after its empty command.
  IntentKind sent_kind = IntentKind::Queue;
  bool provisional = false;
  std::string status = "Ready";
  std::optional<std::string> send_error;
};

// Each row gets a fresh App, sends once and is compared with what was sent and what the App now
// remembers. Rows that send nothing and rows that compact leave the loop early, so the checks at
// the end are for real prompts.
TEST(AppActions, SendTable) {
  const Attachment file{"/elsewhere/a.png", "a.png", std::nullopt, false};
  const std::vector<SendRow> rows = {
      {"a queued prompt while idle gets a provisional message", "hello", {}, {IntentKind::Queue, ""}, nullptr, "prompt",
       IntentKind::Queue, true, "Waiting for prompt admission…"},
      {"white space only sends nothing", " \n\u3000", {}, {IntentKind::Queue, ""}, nullptr, ""},
      {"white space with an attachment is sent", "  ", {file}, {IntentKind::Queue, ""}, nullptr, "prompt", IntentKind::Queue,
       true, "Waiting for prompt admission…"},
      {"queue with queued items: no provisional message", "hi", {}, {IntentKind::Queue, ""},
       [](App& a) { a.queued_items.push_back({"msg_q", "q", {}, k7_engine::InboxDelivery::queue}); }, "prompt",
       IntentKind::Queue, false, "Waiting for prompt admission…"},
      {"steer with queued items: provisional", "hi", {}, {IntentKind::Steer, ""},
       [](App& a) { a.queued_items.push_back({"msg_q", "q", {}, k7_engine::InboxDelivery::queue}); }, "prompt",
       IntentKind::Steer, true, "Waiting for prompt admission…"},
      {"send now while running: no provisional", "hi", {}, {IntentKind::Interrupt, ""},
       [](App& a) { a.session_activity = SessionActivity::Running; }, "prompt", IntentKind::Interrupt, false,
       "Waiting for prompt admission…"},
      {"an edit sends Edit whatever was asked, without provisional", "fixed", {}, {IntentKind::Steer, ""},
       [](App& a) { a.message_edit = MessageEdit{"ses_a", "msg_u1", "before", {}}; }, "prompt", IntentKind::Edit, false,
       "Waiting for prompt admission…"},
      {"/compact with spaces", " /compact ", {}, {IntentKind::Queue, ""}, nullptr, "compact", IntentKind::Queue, false,
       "Requesting context compaction…"},
      {"/compact with an attachment refuses", " /compact ", {file}, {IntentKind::Queue, ""}, nullptr, "", IntentKind::Queue,
       false, "Ready", "Remove attachments before running /compact; draft retained"},
      {"/compact while editing is an ordinary prompt", "/compact", {}, {IntentKind::Queue, ""},
       [](App& a) { a.message_edit = MessageEdit{"ses_a", "msg_u1", "", {}}; }, "prompt", IntentKind::Edit, false,
       "Waiting for prompt admission…"},
      {"a benchmark refuses the send", "hi", {}, {IntentKind::Queue, ""}, [](App& a) { a.benchmark.emplace(); }, ""},
      {"an earlier prompt awaiting admission closes the gate", "hi", {}, {IntentKind::Queue, ""},
       [](App& a) { a.pending_prompt_text = "earlier"; }, ""},
      {"an unknown admission closes the gate", "hi", {}, {IntentKind::Queue, ""},
       [](App& a) {
         // The row above shows that pending text alone closes the gate. This one adds the unknown
         // flag, so it would catch a gate that opens again once the outcome is known to be
         // unclear.
         a.pending_prompt_text = "earlier";
         a.admission_unknown = true;
       },
       ""},
      {"a settings change closes the gate", "hi", {}, {IntentKind::Queue, ""},
       [](App& a) { a.settings_change_pending = true; }, ""},
      {"a history still loading closes the gate", "hi", {}, {IntentKind::Queue, ""},
       [](App& a) { a.session_loaded = false; }, ""},
      {"a project switch closes the gate", "hi", {}, {IntentKind::Queue, ""},
       [](App& a) { a.switching_project = "/other"; }, ""},
      {"a folder job closes the gate", "hi", {}, {IntentKind::Queue, ""},
       [](App& a) {
         // No result is ever sent on tx, which ends with this lambda. The row relies on a begun
         // job closing the gate by itself, as no frame runs here to collect anything.
         auto [tx, rx] = platform::make_channel<k7_activity::ProjectFolderResult>();
         a.folder_job.begin(std::move(rx));
       },
       ""},
  };
  for (const SendRow& row : rows) {
    SCOPED_TRACE(row.name);
    Opened f;
    App& app = *f.app;
    app.drafts["ses_a"] = row.draft;
    // Skipped for an empty list, so that a row without attachments has no map entry, as in an App
    // where nothing was ever attached.
    if (!row.attachments.empty()) app.attachments["ses_a"] = row.attachments;
    if (row.setup) row.setup(app);
    // Two rows start with "earlier" already pending. A refused send must leave that text as it
    // was, neither cleared nor replaced by the new draft, so the value is kept for comparison.
    const std::optional<std::string> pending_before = app.pending_prompt_text;
    app.send_prompt(row.intent);
    const auto sent = f.sent();
    EXPECT_EQ(app.status_text, row.status);
    EXPECT_EQ(app.last_send_error, row.send_error);
    EXPECT_EQ(app.provisional_message.has_value(), row.provisional);
    EXPECT_EQ(app.drafts["ses_a"], row.draft);  // the draft stays until admission
    // Covers closed gates, blank drafts and the refused /compact alike: nothing may be marked as
    // pending, because no answer would come to clear it.
    if (row.command.empty()) {
      EXPECT_TRUE(sent.empty());
      EXPECT_EQ(app.pending_prompt_text, pending_before);
      EXPECT_FALSE(app.compaction_pending);
      continue;
    }
    ASSERT_EQ(sent.size(), 1u);
    // A compaction has a pending flag of its own and leaves the prompt's pending text unset, since
    // no admission follows that could settle such a text.
    if (row.command == "compact") {
      const auto* c = std::get_if<EngineCommand::CompactSession>(&sent[0]);
      ASSERT_TRUE(c);
      EXPECT_EQ(c->session_id, "ses_a");
      EXPECT_TRUE(app.compaction_pending);
      EXPECT_FALSE(app.pending_prompt_text);
      continue;
    }
    const auto* p = std::get_if<EngineCommand::SendPrompt>(&sent[0]);
    ASSERT_TRUE(p);
    // The kind sent differs from the intent asked for just in the two edit rows: Steer and Queue
    // both turn into Edit while message_edit is set.
    EXPECT_EQ(p->mode.kind, row.sent_kind);
    if (row.sent_kind == IntentKind::Edit) {
      EXPECT_EQ(p->mode.edit_message_id, "msg_u1");
    }
    EXPECT_EQ(p->session_id, "ses_a");
    // White space decides whether there is something to send but is not trimmed from the text: the
    // draft of two spaces with a file goes out as two spaces.
    EXPECT_EQ(p->text, row.draft);
    // The sizes match because no draft in the table mentions a file with "@". A mention that
    // resolves adds a file of its own, as the test with notes.md shows.
    ASSERT_EQ(p->files.size(), row.attachments.size());
    EXPECT_EQ(app.pending_prompt_text, row.draft);
    EXPECT_EQ(app.pending_prompt_paths.size(), row.attachments.size());
    // The send itself knows no prompt id; it arrives with the admission, which is why admit()
    // carries one.
    EXPECT_FALSE(app.pending_prompt_id);
    // The pending text is held twice, in the App's current field and in this map under project
    // folder and session, and the two must agree. "/proj" is the default folder of Opened.
    EXPECT_EQ(app.pending_prompts.at({"/proj", "ses_a"}).text, row.draft);
    if (row.provisional) {
      EXPECT_EQ(app.provisional_message->type, MessageType::user);
      EXPECT_EQ(app.provisional_message->text, row.draft);
      // The empty id marks a message the engine has not named yet. It stays outside the message
      // list until a pending admission supplies the id.
      EXPECT_TRUE(app.provisional_message->id.empty());
      EXPECT_EQ(app.provisional_message->attachment_names.size(), row.attachments.size());
    }
    // Whatever the intent was, a sent prompt closes the gate, so a second send has to wait for the
    // outcome of the first.
    EXPECT_FALSE(app.prompt_gate());
  }
}

TEST(AppActions, SendWithoutAnOpenedSessionOrAfterTheWorkerWentDoesNothing) {
  Opened f;
  App& app = *f.app;
  app.drafts["ses_a"] = "hi";
  // The draft of ses_a is still in the map, but has_saved_draft looks at the opened session, and
  // without one there is no draft to send.
  app.opened_session.reset();
  EXPECT_FALSE(app.has_saved_draft());
  app.send_prompt({IntentKind::Queue, ""});
  EXPECT_TRUE(f.sent().empty());

  app.opened_session = "ses_a";
  // With the channel closed the send fails after all gates have passed. The App must then mark the
  // engine as not ready and set nothing pending, or it would wait for an admission that cannot
  // come. The draft stays for the user.
  f.worker.close_commands();
  app.send_prompt({IntentKind::Queue, ""});
  EXPECT_FALSE(app.engine_ready);
  EXPECT_FALSE(app.pending_prompt_text);
  EXPECT_FALSE(app.provisional_message);
  EXPECT_EQ(app.drafts["ses_a"], "hi");
}

// Random drafts must neither crash the send nor change on the way. The seed is fixed, so a failing
// round number gives the same bytes again on the next run.
TEST(AppActions, AnyDraftBytesGiveAPromptOrNothing) {
  std::uint32_t seed = 12345;
  // The multiplication wraps modulo 2^32, which is well defined for unsigned values and is what
  // keeps the sequence going.
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    Opened f;
    App& app = *f.app;
    std::string draft;
    // Gives 0 to 2999 bytes, so an empty draft is possible too.
    const std::size_t size = next() % 3000;
    for (std::size_t i = 0; i < size; ++i) {
      const std::uint32_t r = next();
      // Bytes of every kind, with "@", "/", "." and white space often.
      const char pick[] = {'@', '/', '.', ' ', '\n', '\0', '\\', ':'};
      // The low two bits pick the branch, about one byte in four coming from the list. With r =
      // 0x300 they are zero and (r >> 8) % 8 is 3, a space; with r = 0x400001 they are 1 and the
      // byte is 0x40, "@". The second branch can give bytes that are not valid UTF-8.
      draft += (r & 3) == 0 ? pick[(r >> 8) % 8] : static_cast<char>(r >> 16);
    }
    app.drafts["ses_a"] = draft;
    // Asked before the send, because this answer is the expectation: one command if the draft
    // counts as sendable, none if it does not.
    const bool sendable = app.has_saved_draft();
    app.send_prompt({IntentKind::Queue, ""});
    const auto sent = f.sent();
    ASSERT_EQ(sent.size(), sendable ? 1u : 0u);
    if (sendable) {
      // A command of another kind passes with its count alone. For a prompt the text must match
      // byte for byte, zero bytes included, and since nothing was attached, any file can come only
      // from a mention.
      if (const auto* p = std::get_if<EngineCommand::SendPrompt>(&sent[0])) {
        EXPECT_EQ(p->text, draft);
        for (const auto& file : p->files) EXPECT_TRUE(file.mention);
      }
    }
  }
}

TEST(AppActions, ProvisionalMessageShowsAttachmentsButNotMentions) {
  const fs::path dir = scratch_dir();
  write_file(dir / "notes.md", "x");
  // The project folder is the scratch folder, so that "@notes.md" names a file that really exists
  // there. The attached image lies outside it.
  Opened f(dir.string());
  App& app = *f.app;
  app.drafts["ses_a"] = "read @notes.md";
  app.attachments["ses_a"] = {{"/elsewhere/a.png", "a.png", std::nullopt, false}};
  app.send_prompt({IntentKind::Queue, ""});
  const auto sent = f.sent();
  ASSERT_EQ(sent.size(), 1u);
  const auto& files = std::get<EngineCommand::SendPrompt>(sent[0]).files;
  ASSERT_EQ(files.size(), 2u);
  // The mention comes first and the attachment after it, so the order of the files in the command
  // is part of what is checked.
  EXPECT_TRUE(files[0].mention);
  ASSERT_TRUE(app.provisional_message);
  // The command carries two files, but the shown message and the pending paths list just the
  // attached one; the mention is already visible in the text.
  EXPECT_EQ(app.provisional_message->attachment_names, std::vector<std::string>{"a.png"});
  EXPECT_EQ(app.pending_prompt_paths, std::vector<std::string>{"/elsewhere/a.png"});
  // Sending makes the timeline follow its bottom again, so that a user who had scrolled up sees
  // the new message.
  ASSERT_TRUE(app.timeline_view.follow_bottom("ses_a"));
  EXPECT_TRUE(app.timeline_view.follow_bottom("ses_a")->follow);
}

// --- the admission flow --------------------------------------------------------------------

// Each row: whether a provisional message is shown, whether the draft is
// retyped before the outcome, whether an edit is active; then the outcome.
TEST(AppActions, AdmissionFlowAcrossProvisionalRetypeAndEdit) {
  // Three outcomes times eight combinations give 24 runs, each with its own App. The expected
  // values are computed from the flags, so a change in one rule shows up in the combinations it
  // touches.
  for (AdmissionState outcome : {AdmissionState::admitted, AdmissionState::rejected, AdmissionState::unknown})
    for (bool queued_before : {false, true})
      for (bool retyped : {false, true})
        for (bool editing : {false, true}) {
          SCOPED_TRACE(::testing::Message() << "outcome " << int(outcome) << " queued " << queued_before
                                            << " retyped " << retyped << " editing " << editing);
          Opened f;
          App& app = *f.app;
          const Attachment file{"/x/a.png", "a.png", std::nullopt, false};
          app.drafts["ses_a"] = "hello";
          app.attachments["ses_a"] = {file};
          if (queued_before) app.queued_items.push_back({"msg_q", "q", {}, k7_engine::InboxDelivery::queue});
          if (editing) {
            // The edit loads "hello" from this message over "old draft", so the text sent is
            // "hello" in every run, while the older draft waits to be restored.
            app.messages = {typed_message("msg_u1", MessageType::user, "hello")};
            app.drafts["ses_a"] = "old draft";
            app.edit_user_message("msg_u1");
            ASSERT_EQ(app.drafts["ses_a"], "hello");
            // Editing loads the files of the message, and this one has none, so the file is set
            // again to have the same attachment in every run.
            app.attachments["ses_a"] = {file};
          }
          app.send_prompt({IntentKind::Queue, ""});
          ASSERT_EQ(f.sent().size(), 1u);
          // The intent is Queue throughout, so a queued item or an edit is enough to suppress the
          // provisional message, as in the send table.
          const bool provisional = !queued_before && !editing;
          EXPECT_EQ(app.provisional_message.has_value(), provisional);

          f.admit(AdmissionState::pending);
          EXPECT_EQ(app.status_text, "Waiting for prompt admission…");
          // The edited message is already in the list and counts as one. Plain send: 0 + 1
          // messages; an edit: 1 + 0; a send behind a queued item: 0 + 0.
          const std::size_t base = editing ? 1 : 0;
          EXPECT_EQ(app.messages.size(), base + (provisional ? 1 : 0));
          // The draft equal to the shown message leaves with it.
          EXPECT_EQ(app.drafts.contains("ses_a"), !provisional);
          // The retyping happens after the pending step on purpose. With a provisional message the
          // draft is gone by then and this is new text; without one it overwrites "hello", which
          // was still in the draft.
          if (retyped) app.drafts["ses_a"] = "typed meanwhile";

          f.admit(outcome, "msg_p1", outcome == AdmissionState::admitted ? std::nullopt
                                                                         : std::optional<std::string>("no"));
          switch (outcome) {
            case AdmissionState::admitted:
              EXPECT_EQ(app.status_text, "Prompt admitted (delivery may still be queued)");
              EXPECT_FALSE(app.last_send_error);
              EXPECT_FALSE(app.pending_prompt_text);
              EXPECT_EQ(app.notification_queue.size(), 1u);
              EXPECT_FALSE(app.message_edit);
              if (editing) {
                // The edit ends: the draft before it comes back unless retyped.
                EXPECT_EQ(app.drafts["ses_a"], retyped ? "typed meanwhile" : "old draft");
              } else if (retyped) {
                // Admission may remove just the text that was sent; what the user typed while
                // waiting has to survive.
                EXPECT_EQ(app.drafts["ses_a"], "typed meanwhile");
              } else {
                // With a provisional message the draft left at the pending step. Behind a queued
                // item it stayed until now, and goes because it was not changed since the send.
                EXPECT_FALSE(app.drafts.contains("ses_a"));
              }
              // An edit is left out because its end restores what stood before it, and the file
              // was attached before the edit began.
              if (!editing) {
                EXPECT_FALSE(app.attachments.contains("ses_a"));  // sent, so gone
              }
              EXPECT_TRUE(app.prompt_gate());
              break;
            case AdmissionState::rejected: {
              EXPECT_EQ(app.status_text, "Prompt not admitted · draft retained; you may send again");
              EXPECT_EQ(app.last_send_error, "no");
              EXPECT_FALSE(app.pending_prompt_text);
              EXPECT_EQ(app.messages.size(), base);  // the shown message is gone
              std::string want = retyped ? "typed meanwhile" : "hello";
              // The sent text had left the draft when it was shown as a message, so a rejection
              // puts it back in front of the new text. Without a provisional message the user
              // typed over "hello" knowingly, and nothing is merged.
              if (provisional && retyped) want = "hello\n\ntyped meanwhile";
              EXPECT_EQ(app.drafts["ses_a"], want);
              EXPECT_EQ(app.attachments["ses_a"].size(), 1u);  // nothing was removed
              EXPECT_TRUE(app.prompt_gate());
              break;
            }
            // Unlike a rejection, this outcome puts "hello" back before the retyped text even if
            // no provisional message was shown, since the prompt may or may not have reached the
            // session.
            case AdmissionState::unknown: {
              EXPECT_EQ(app.status_text,
                        "Admission unknown · automatic reconnect checks the prompt ID; sending blocked");
              EXPECT_EQ(app.last_send_error, "no");
              EXPECT_TRUE(app.admission_unknown);
              // The two gates differ here: sending stays blocked, since a second send could
              // duplicate the prompt, but the user may still move to another session.
              EXPECT_FALSE(app.prompt_gate());
              EXPECT_TRUE(app.switch_gate());
              EXPECT_EQ(app.messages.size(), base + (provisional ? 1 : 0));  // still shown
              // The sent text comes back before whatever was typed since.
              EXPECT_EQ(app.drafts["ses_a"], retyped ? "hello\n\ntyped meanwhile" : "hello");
              // The flag is also kept under project and session, so the doubt about this prompt
              // belongs to ses_a and not just to whatever is opened now.
              EXPECT_TRUE(app.pending_prompts.at({"/proj", "ses_a"}).admission_unknown);
              break;
            }
            // Not one of the outcomes the loop runs through; the label is there so that the switch
            // names this state as well.
            case AdmissionState::pending: break;
          }
        }
}

// --- editing, the queue, interrupting, permissions, the terminal ----------------------------

TEST(AppActions, EditLoadsTheMessageAndEndsBackToTheDraft) {
  Opened f;
  App& app = *f.app;
  auto files = k7_json::parse_json(R"([{"uri":"file:///p/a.txt","name":"a.txt"},{"uri":"file:///p/b"}])");
  ASSERT_TRUE(files);
  k7_engine::EngineMessage sent = typed_message("msg_u1", MessageType::user, "first version");
  sent.attachments = k7_engine::decode_attachments(*files);
  sent.attachment_names = {"a.txt"};  // one name for two files: the pair list ends there
  app.messages = {sent, typed_message("msg_a1", MessageType::assistant, "answer")};
  app.drafts["ses_a"] = "my draft";

  // An assistant message and an unknown id are both ignored, without starting an edit or touching
  // the draft.
  app.edit_user_message("msg_a1");  // not a user message
  app.edit_user_message("msg_nope");
  EXPECT_FALSE(app.message_edit);

  app.edit_user_message("msg_u1");
  ASSERT_TRUE(app.message_edit);
  // The edit remembers session, message, the draft it replaced and the attachments it replaced,
  // here none. Ending the edit depends on these last two.
  EXPECT_EQ(*app.message_edit, (MessageEdit{"ses_a", "msg_u1", "my draft", {}}));
  EXPECT_EQ(app.drafts["ses_a"], "first version");
  ASSERT_EQ(app.attachments["ses_a"].size(), 1u);
  EXPECT_EQ(app.attachments["ses_a"][0].path, "file:///p/a.txt");
  EXPECT_TRUE(app.focus_draft_requested);

  // A second edit ends the first: its previous draft survives.
  app.edit_user_message("msg_u1");
  // If the second edit did not end the first, the previous text would now be "first version" and
  // the user's own draft would be lost.
  EXPECT_EQ(app.message_edit->previous_text, "my draft");
  app.restore_pre_edit_draft();
  EXPECT_EQ(app.drafts["ses_a"], "my draft");
  // The file loaded for the edit goes with it; the entry disappears altogether, since there were
  // no attachments before.
  EXPECT_FALSE(app.attachments.contains("ses_a"));
}

TEST(AppActions, QueueInterruptAndPermissionCommandsWithTheirGates) {
  Opened f;
  App& app = *f.app;
  // A stale error is planted here, and again for the interrupt and the permission, to show that a
  // new action clears the message of the last one.
  app.queue_error = "old";
  app.steer_queued("msg_q1", true);
  EXPECT_TRUE(app.cancel_queued("msg_q2"));
  EXPECT_FALSE(app.queue_error);
  auto sent = f.sent();
  ASSERT_EQ(sent.size(), 2u);
  const auto& steer = std::get<EngineCommand::SteerQueued>(sent[0]);
  EXPECT_TRUE(steer.interrupt_first);
  EXPECT_EQ(steer.inbox_item_id, "msg_q1");
  EXPECT_EQ(std::get<EngineCommand::CancelQueued>(sent[1]).inbox_item_id, "msg_q2");

  // Interrupt needs a running session, once.
  app.interrupt_session();
  // The session has not been set to Running yet, so there is nothing to interrupt and no command
  // goes out.
  EXPECT_TRUE(f.sent().empty());
  app.session_activity = SessionActivity::Running;
  app.interrupt_error = "old";
  app.interrupt_session();
  app.interrupt_session();
  // Two calls give one command: the first sets interrupt_pending, which holds back the second.
  EXPECT_EQ(f.sent().size(), 1u);
  EXPECT_TRUE(app.interrupt_pending);
  EXPECT_FALSE(app.interrupt_error);
  // ...which blocks the queue actions now (nothing blocks no longer holds).
  EXPECT_FALSE(app.cancel_queued("msg_q2"));
  EXPECT_TRUE(f.sent().empty());
  // Cleared by hand, as no engine answers here, so the permission steps begin with no interrupt
  // under way.
  app.interrupt_pending = false;

  // Permissions: only a pending one of the opened session, one at a time,
  // with the reply the caller passes.
  k7_engine::PermissionRequest mine;
  mine.id = "per_1";
  mine.session_id = "ses_a";
  k7_engine::PermissionRequest other = mine;
  other.id = "per_2";
  other.session_id = "ses_b";
  // Both requests are listed, so per_2 is refused for belonging to ses_b and not for being absent;
  // per_9 covers the absent case.
  app.pending_permissions = {mine, other};
  app.reply_permission("per_2", k7_engine::PermissionReply::always);
  app.reply_permission("per_9", k7_engine::PermissionReply::once);
  EXPECT_TRUE(f.sent().empty());
  app.permission_reply_error = "old";
  app.reply_permission("per_1", k7_engine::PermissionReply::once);
  app.reply_permission("per_1", k7_engine::PermissionReply::reject);
  sent = f.sent();
  ASSERT_EQ(sent.size(), 1u);
  const auto& reply = std::get<EngineCommand::ReplyPermission>(sent[0]);
  // The first reply stands. The later "reject" for the same request is dropped while the first is
  // in flight, and does not replace it.
  EXPECT_EQ(reply.reply, k7_engine::PermissionReply::once);
  EXPECT_EQ(reply.permission_id, "per_1");
  EXPECT_EQ(app.permission_reply_in_flight, "per_1");
  EXPECT_FALSE(app.permission_reply_error);
  // While it is in flight, the switch gate is closed.
  EXPECT_FALSE(app.switch_gate());
}

TEST(AppActions, TerminalKeysForTheSessionAndTheProject) {
  Opened f;
  App& app = *f.app;
  app.toggle_terminal();
  EXPECT_EQ(app.terminals.open_keys, (std::set<std::string>{"ses_a"}));
  EXPECT_TRUE(app.terminal_focus_requested);
  // Without an opened session the terminal belongs to the project, under a key of its own, and the
  // session's terminal stays open beside it.
  app.opened_session.reset();
  app.terminal_focus_requested = false;
  app.toggle_terminal();
  // The zero byte keeps the project's key apart from session ids such as "ses_a". It is built with
  // a count because a literal "\0/proj" would end at its first byte when turned into a string. One
  // byte plus five gives the size of 6.
  const std::string project_key = std::string(1, '\0') + "/proj";
  EXPECT_EQ(project_key.size(), 6u);
  EXPECT_EQ(app.terminals.open_keys, (std::set<std::string>{"ses_a", project_key}));
  app.toggle_terminal();  // closes the project's only
  EXPECT_EQ(app.terminals.open_keys, (std::set<std::string>{"ses_a"}));
}

// --- session actions --------------------------------------------------------------------------

std::vector<std::string> names(const std::vector<EngineCommand>& commands) {
  std::vector<std::string> out;
  for (const auto& c : commands) {
    // Opens and forks also show their argument, as in "OpenSession ses_b", and a fork without a
    // message reads "ForkSession -". Other commands are compared by name alone.
    std::string n(k7_engine::command_name(c));
    if (const auto* o = std::get_if<EngineCommand::OpenSession>(&c)) n += " " + o->session_id;
    if (const auto* fk = std::get_if<EngineCommand::ForkSession>(&c)) n += " " + fk->message_id.value_or("-");
    out.push_back(std::move(n));
  }
  return out;
}

TEST(AppActions, OpensWhileAHistoryLoadsKeepOnlyTheLastDeferred) {
  Opened f;
  App& app = *f.app;
  app.open_session_by_id("ses_b");
  // The first open starts at once and makes the App busy, which is what sends the next two into
  // the single deferred slot; ses_d then replaces ses_c there.
  EXPECT_EQ(app.session_load, SessionLoad::opening("ses_b"));
  app.open_session_by_id("ses_c");
  app.open_session_by_id("ses_d");
  EXPECT_EQ(app.deferred_action, DeferredAction::open_session("ses_d"));
  EXPECT_EQ(names(f.sent()), (std::vector<std::string>{"OpenSession ses_b"}));
  // The history arrives; the next frame runs the deferred open.
  app.session_load = SessionLoad::none();
  // The test sets both fields itself to play the arrival of the history; the load state and the
  // loaded flag must agree for the deferred open to run.
  app.session_loaded = true;
  app.run_deferred_action();
  EXPECT_TRUE(app.deferred_action.is_none());
  EXPECT_EQ(names(f.sent()), (std::vector<std::string>{"OpenSession ses_d"}));
}

TEST(AppActions, ClickingTheOpenedLoadedSessionCancelsTheDeferredAction) {
  // The three kinds of deferred action are planted directly, so the click alone is under test: it
  // means "stay here", and drops whatever was waiting.
  for (DeferredAction pending : {DeferredAction::open_session("ses_b"), DeferredAction::create_session(),
                                 DeferredAction::open_project("/other")}) {
    Opened f;
    App& app = *f.app;
    app.deferred_action = pending;
    app.open_session_by_id("ses_a");
    EXPECT_TRUE(app.deferred_action.is_none());
    // ses_a is already opened and loaded, so the click does not fetch it again.
    EXPECT_TRUE(f.sent().empty());
  }
}

TEST(AppActions, CreateIsDeferredThenRunsInTheFirstFrameWhoseGateHolds) {
  Opened f;
  App& app = *f.app;
  // A running compaction stands for the busy state here. The create is kept rather than refused,
  // and trying it too early must leave it waiting.
  app.compaction_pending = true;
  app.create_session();
  EXPECT_EQ(app.deferred_action, DeferredAction::create_session());
  app.run_deferred_action();  // still not quiet
  EXPECT_TRUE(f.sent().empty());
  app.compaction_pending = false;
  app.run_deferred_action();
  EXPECT_EQ(names(f.sent()), (std::vector<std::string>{"CreateSession"}));
  EXPECT_EQ(app.session_load, SessionLoad::new_session());
  EXPECT_EQ(app.status_text, "Creating session…");
  // The old session is closed as soon as the create is sent, before the id of the new one is
  // known.
  EXPECT_FALSE(app.opened_session);
  // A blocked engine drops the request instead of deferring it.
  Opened g;
  g.app->engine_ready = false;
  g.app->create_session();
  EXPECT_TRUE(g.app->deferred_action.is_none());
  EXPECT_TRUE(g.sent().empty());
}

TEST(AppActions, ForkPoints) {
  // The system message between msg_a1 and msg_u2 shows that the search for the fork point passes
  // over anything that is not from the user.
  const k7_timeline::MessageList history = {
      typed_message("msg_u1", MessageType::user, "a"), typed_message("msg_a1", MessageType::assistant, "b"),
      typed_message("msg_s1", MessageType::system, "c"), typed_message("msg_u2", MessageType::user, "d"),
      typed_message("msg_a2", MessageType::assistant, "e")};
  Opened f;
  App& app = *f.app;
  app.messages = history;
  app.fork_session("msg_nope");
  EXPECT_TRUE(f.sent().empty());
  app.fork_session("msg_a1");  // the next user message is the fork point
  EXPECT_EQ(names(f.sent()), (std::vector<std::string>{"ForkSession msg_u2"}));
  EXPECT_EQ(app.status_text, "Forking session…");
  EXPECT_EQ(app.session_load, SessionLoad::new_session());

  Opened g;
  g.app->messages = history;
  g.app->fork_session("msg_u2");  // no user message after it
  // After msg_u2 comes just an assistant message, so the fork carries no message id, written "-"
  // by names().
  EXPECT_EQ(names(g.sent()), (std::vector<std::string>{"ForkSession -"}));
  // Never deferred: with the gate closed nothing happens.
  Opened h;
  h.app->messages = history;
  h.app->history_loading = true;
  h.app->fork_session("msg_a1");
  EXPECT_TRUE(h.sent().empty());
  EXPECT_TRUE(h.app->deferred_action.is_none());
}

TEST(AppActions, ClosingTabs) {
  struct Row {
    const char* name;
    std::vector<std::string> tabs;
    std::string close;
    std::vector<std::string> commands;
    std::optional<std::string> opened_after;
  };
  // Closing the opened tab prefers the right neighbour: with x, a, b the next one is ses_b, not
  // ses_x. The left one is used when nothing stands to the right.
  const std::vector<Row> rows = {
      {"the opened tab with a right neighbour opens it", {"ses_x", "ses_a", "ses_b"}, "ses_a",
       {"OpenSession ses_b"}, "ses_b"},
      {"the last tab opens its left neighbour", {"ses_x", "ses_a"}, "ses_a", {"OpenSession ses_x"}, "ses_x"},
      {"the only tab leaves no opened session", {"ses_a"}, "ses_a", {}, std::nullopt},
      {"another tab leaves the opened one", {"ses_a", "ses_b"}, "ses_b", {}, "ses_a"},
      {"an id not in the list does nothing", {"ses_a"}, "ses_zz", {}, "ses_a"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Opened f;
    App& app = *f.app;
    app.open_sessions.restore(r.tabs, std::string("ses_a"));
    app.close_session_tab(r.close);
    EXPECT_EQ(names(f.sent()), r.commands);
    EXPECT_EQ(app.opened_session, r.opened_after);
    // Holds in the last row too, where the id was not in the list to begin with.
    EXPECT_FALSE(app.open_sessions.contains(r.close));
  }
  Opened g;
  // Closing the opened tab would open another session or none, so while the history loads the tab
  // stays.
  g.app->history_loading = true;
  g.app->close_session_tab("ses_a");
  EXPECT_TRUE(g.app->open_sessions.contains("ses_a"));
}

TEST(AppActions, AgentAndModelAreCheckedAgainstTheCatalog) {
  Opened f;
  App& app = *f.app;
  app.agents = {{"build", "Build", std::nullopt}};
  k7_engine::ModelInfo plain;
  // The order is id, provider, variant, while set_model takes the provider first and the id
  // second; swapping them would make the checks below pass for the wrong reason.
  plain.model = {"m1", "prov", std::nullopt};
  k7_engine::ModelInfo high;
  high.model = {"m1", "prov", "high"};
  app.models = {plain, high};

  // Each call misses the catalog in one point: an unknown agent, then the variant "low", the id
  // "m2" and the provider "other". One wrong part is enough to send nothing.
  app.set_agent("plan");
  app.set_model("prov", "m1", "low");
  app.set_model("prov", "m2", std::nullopt);
  app.set_model("other", "m1", std::nullopt);
  EXPECT_TRUE(f.sent().empty());

  app.settings_error = "old";
  app.set_agent("build");
  EXPECT_TRUE(app.settings_change_pending);
  EXPECT_FALSE(app.settings_error);
  app.set_model("prov", "m1", "high");  // settings gate closed while one is pending
  auto sent = f.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(std::get<EngineCommand::SetAgent>(sent[0]).agent, "build");

  // An accepted change closes the settings gate until the engine answers. No engine answers here,
  // so the flag is cleared by hand before each further change.
  app.settings_change_pending = false;
  app.set_model("prov", "m1", "high");
  app.settings_change_pending = false;
  app.set_model("prov", "m1", std::nullopt);
  sent = f.sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(std::get<EngineCommand::SetModel>(sent[0]).model, high.model);
  // No variant means exactly the entry without one; it must not fall back to "high", which has the
  // same id and provider.
  EXPECT_EQ(std::get<EngineCommand::SetModel>(sent[1]).model, plain.model);
}

TEST(AppActions, CatalogRefreshOnceWhileALoadRuns) {
  Opened f;
  App& app = *f.app;
  app.catalog_error = "old";
  app.refresh_catalog();
  app.refresh_catalog();
  // The second refresh is dropped because the first set catalog_loading, so a slow load is not
  // asked for twice.
  EXPECT_EQ(names(f.sent()), (std::vector<std::string>{"LoadCatalog"}));
  EXPECT_TRUE(app.catalog_loading);
  EXPECT_FALSE(app.catalog_error);
  app.catalog_loading = false;
  // With the load finished, the missing engine is now the sole reason for the refresh to send
  // nothing.
  app.engine_ready = false;
  app.refresh_catalog();
  EXPECT_TRUE(f.sent().empty());
}

TEST(AppActions, TitleTable) {
  struct Row {
    const char* name;
    std::optional<std::string> opened;
    std::string listed;
    std::vector<k7_engine::EngineMessage> messages;
    std::string title;
  };
  // In the blank-title row the assistant's "no" and the user's blank message are both passed over;
  // the third message is cut at its line end and trimmed to "first line".
  const std::vector<Row> rows = {
      {"no opened session", std::nullopt, "Alpha", {}, "New session"},
      {"the listed title, untrimmed", "ses_a", " Alpha ", {}, " Alpha "},
      {"a blank title takes the first user line",
       "ses_a",
       "   ",
       {typed_message("msg_1", MessageType::assistant, "no"), typed_message("msg_2", MessageType::user, " \n "),
        typed_message("msg_3", MessageType::user, "  first line\r\nsecond")},
       "first line"},
      {"no messages", "ses_a", "", {}, "Untitled session"},
      {"a session not in the list", "ses_zz", "Alpha", {}, "Untitled session"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Opened f;
    App& app = *f.app;
    app.opened_session = r.opened;
    // The list holds ses_a whatever the row opens, so the row with ses_zz has an opened session
    // that the list does not know.
    app.session_list = {{"ses_a", r.listed}};
    app.messages = r.messages;
    EXPECT_EQ(app.session_title(), r.title);
  }
}

}  // namespace
}  // namespace k7_app
