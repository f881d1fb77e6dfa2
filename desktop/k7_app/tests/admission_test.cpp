// The opened session's prompt admission (Sending, Admitted, Rejected,
// Unknown), the gates, leaving a session and ending an edit.
#include <functional>

#include <gtest/gtest.h>

#include "desktop/k7_app/tests/app_fixture.hpp"

namespace k7_app {
namespace {

using namespace testing_support;
using k7_engine::AdmissionState;
using Admission = k7_engine::EngineUpdate::PromptAdmission;

// An App with session "ses_a" opened and loaded, and a prompt "hello" sent.
struct Sent : Harness {
  // The fields are filled in by hand instead of through a send, so a test starts with a prompt in
  // flight and no command for it in the worker's queue. The draft still equals the sent text, as
  // it does when nothing was typed after the send. save_pending_prompt comes last, once the fields
  // that describe the prompt are set.
  Sent() {
    App& a = *app;
    a.opened_session = "ses_a";
    a.session_loaded = true;
    a.drafts["ses_a"] = "hello";
    a.pending_prompt_text = "hello";
    a.pending_prompt_paths = {"/x"};
    a.attachments["ses_a"] = {Attachment{"/x", "x"}};
    k7_engine::EngineMessage m;
    m.type = k7_engine::MessageType::user;
    m.text = "hello";
    a.provisional_message = m;
    a.save_pending_prompt();
  }
  // Hands the report straight to apply_opened_admission, without going through the worker. The
  // session is fixed to "ses_a", the opened one. The defaults describe prompt "prm_1" with no
  // error text, so successive calls with default ids speak about the same prompt.
  void admit(AdmissionState state, std::string id = "prm_1", std::optional<std::string> message = {}) {
    app->apply_opened_admission(Admission{"ses_a", std::move(id), state, std::move(message)});
  }
};

TEST(AppEventsAdmission, SendingStoresTheProvisionalMessageUnderThePromptId) {
  Sent s;
  App& app = *s.app;
  // The gate is closed before any report arrives: a pending prompt text without an id is enough to
  // block a second send.
  EXPECT_FALSE(app.prompt_gate());
  s.admit(AdmissionState::pending);
  EXPECT_EQ(app.pending_prompt_id, "prm_1");
  EXPECT_EQ(app.status_text, "Waiting for prompt admission…");
  // The provisional message moves into the message list under the prompt id.
  // provisional_message_id keeps that id, and a later rejection clears it when it takes the
  // message out again.
  EXPECT_FALSE(app.provisional_message);
  EXPECT_EQ(app.provisional_message_id, "prm_1");
  ASSERT_EQ(app.messages.size(), 1u);
  EXPECT_EQ(app.messages[0].id, "prm_1");
  EXPECT_FALSE(app.drafts.contains("ses_a"));  // it equalled the message
  EXPECT_EQ(app.pending_prompts.at(SessionKey{"/proj", "ses_a"}).prompt_id, "prm_1");
}

// Typing went on after the send, before the engine's first report: the
// next prompt must not carry the sent text again. Only the sent text leaves
// the draft, whichever report takes it; a draft edited inside the sent text
// stays whole.
TEST(AppEventsAdmission, TextTypedAfterTheSendStaysWithoutTheSentText) {
  // The sent text is cut only where the draft starts with it in full: "hello world" minus "hello"
  // leaves " world", leading space included. "help" shares just "hel" with it and is left alone.
  struct Row {
    const char* what;
    const char* draft;  // when the report comes
    bool sending;       // Sending first (provisional message) or Admitted alone
    const char* want;   // the draft after Admitted; "-" for none
  } rows[] = {
      {"unchanged, Sending", "hello", true, "-"},
      {"typed on, Sending", "hello world", true, " world"},
      {"typed on, no provisional message", "hello world", false, " world"},
      {"edited inside the sent text", "help", true, "help"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Sent s;
    App& app = *s.app;
    // The pending report follows in both cases, because an admission is ignored while no prompt id
    // is known. Without a provisional message that report has nothing to put into the message
    // list.
    if (!r.sending) app.provisional_message.reset();
    app.drafts["ses_a"] = r.draft;
    s.admit(AdmissionState::pending);
    s.admit(AdmissionState::admitted);
    // at() throws on a missing key, so an absent draft is mapped to "-" first. This also tells a
    // removed draft from an empty one.
    EXPECT_EQ(app.drafts.contains("ses_a") ? app.drafts.at("ses_a") : std::string("-"), r.want);
    EXPECT_TRUE(app.prompt_gate());
  }
}

// An unknown outcome gives the text back; the reconnect then finds the
// prompt nowhere and rejects it: the text is not given back a second time
// in front of what the user typed meanwhile.
TEST(AppEventsAdmission, RejectedAfterUnknownKeepsTheDraftAsTyped) {
  Sent s;
  App& app = *s.app;
  s.admit(AdmissionState::pending);
  s.admit(AdmissionState::unknown, "prm_1", "Engine HTTP 500; NOT retried");
  EXPECT_EQ(app.drafts.at("ses_a"), "hello");
  EXPECT_FALSE(app.prompt_gate());
  // The draft now starts with the text that the unknown report gave back. Restoring it once more
  // on rejection would give "hello\n\nhello there".
  app.drafts["ses_a"] = "hello there";
  s.admit(AdmissionState::rejected, "prm_1", "Prompt not found after reconnect; NOT retried");
  EXPECT_EQ(app.drafts.at("ses_a"), "hello there");
  EXPECT_EQ(app.last_send_error, "Prompt not found after reconnect; NOT retried");
  EXPECT_TRUE(app.messages.empty());
  EXPECT_TRUE(app.prompt_gate());
}

TEST(AppEventsAdmission, AdmittedBeforeSendingAndOtherPromptIdsAreIgnored) {
  Sent s;
  // No pending report has set a prompt id yet, so this admission matches nothing and the prompt
  // stays in flight.
  s.admit(AdmissionState::admitted);
  EXPECT_EQ(s.app->pending_prompt_text, "hello");
  EXPECT_FALSE(s.app->pending_prompt_id);
  s.admit(AdmissionState::pending, "prm_1");
  // Once an id is known, only reports that carry it count. A rejection of another prompt must
  // neither clear the text nor replace the id.
  s.admit(AdmissionState::rejected, "prm_other");
  EXPECT_EQ(s.app->pending_prompt_text, "hello");
  EXPECT_EQ(s.app->pending_prompt_id, "prm_1");
}

TEST(AppEventsAdmission, AdmittedClearsTheFourFieldsAndQueuesTheSentNotice) {
  Sent s;
  App& app = *s.app;
  s.admit(AdmissionState::pending);
  // A leftover error from an earlier send, set here so that the check below shows admission
  // clearing it.
  app.last_send_error = "old";
  s.admit(AdmissionState::admitted);
  EXPECT_FALSE(app.pending_prompt_text);
  EXPECT_FALSE(app.pending_prompt_id);
  EXPECT_TRUE(app.pending_prompt_paths.empty());
  EXPECT_FALSE(app.attachments.contains("ses_a"));
  EXPECT_FALSE(app.last_send_error);
  EXPECT_EQ(app.status_text, "Prompt admitted (delivery may still be queued)");
  ASSERT_EQ(app.notification_queue.size(), 1u);
  EXPECT_EQ(app.notification_queue[0], (NotificationEvent{"", NotificationKind::AiMessageSent, ""}));
  EXPECT_TRUE(app.pending_prompts.empty());
  EXPECT_TRUE(app.prompt_gate());
}

TEST(AppEventsAdmission, AdmittedEndsAnEditOfThisSession) {
  Sent s;
  App& app = *s.app;
  // The edit carries the draft and attachments from before it began. Admission first uses up the
  // sent "hello" and "/x", then puts these back, so the session ends with "before the edit" and
  // "/kept" instead of with nothing.
  app.message_edit = MessageEdit{"ses_a", "msg_1", "before the edit", {Attachment{"/kept", "kept"}}};
  s.admit(AdmissionState::pending);
  s.admit(AdmissionState::admitted);
  EXPECT_FALSE(app.message_edit);
  EXPECT_EQ(app.drafts.at("ses_a"), "before the edit");
  ASSERT_EQ(app.attachments.at("ses_a").size(), 1u);
  EXPECT_EQ(app.attachments.at("ses_a")[0].path, "/kept");
}

TEST(AppEventsAdmission, RejectedRemovesTheMessageAndKeepsTheNewDraft) {
  Sent s;
  App& app = *s.app;
  s.admit(AdmissionState::pending);
  app.drafts["ses_a"] = "typed while waiting";
  s.admit(AdmissionState::rejected, "prm_1", "too long");
  EXPECT_TRUE(app.messages.empty());
  EXPECT_FALSE(app.provisional_message_id);
  // The refused text comes back in front of what was typed meanwhile.
  EXPECT_EQ(app.drafts.at("ses_a"), "hello\n\ntyped while waiting");
  EXPECT_FALSE(app.pending_prompt_text);
  EXPECT_EQ(app.last_send_error, "too long");
  EXPECT_EQ(app.status_text, "Prompt not admitted · draft retained; you may send again");
  EXPECT_TRUE(app.prompt_gate());
}

// The pending report has already removed the draft, so the text returns alone, without the blank
// line that separates it from newer typing.
TEST(AppEventsAdmission, RejectedWithAnEmptyDraftPutsTheTextBack) {
  Sent s;
  s.admit(AdmissionState::pending);
  s.admit(AdmissionState::rejected);
  EXPECT_EQ(s.app->drafts.at("ses_a"), "hello");
}

TEST(AppEventsAdmission, UnknownBlocksPromptsButOpensTheSwitchGate) {
  Sent s;
  App& app = *s.app;
  s.admit(AdmissionState::pending);
  // While the outcome is still pending, the user can't switch away either; the unknown report is
  // what opens this gate.
  EXPECT_FALSE(app.switch_gate());
  s.admit(AdmissionState::unknown, "prm_1", "lost");
  EXPECT_TRUE(app.admission_unknown);
  EXPECT_EQ(app.drafts.at("ses_a"), "hello");
  EXPECT_EQ(app.last_send_error, "lost");
  EXPECT_EQ(app.status_text, "Admission unknown · automatic reconnect checks the prompt ID; sending blocked");
  EXPECT_TRUE(app.switch_gate());
  EXPECT_FALSE(app.prompt_gate());
  // The saved copy carries the flag too, so the uncertainty is recorded with the prompt and not
  // just in the opened session's fields.
  EXPECT_TRUE(app.pending_prompts.at(SessionKey{"/proj", "ses_a"}).admission_unknown);
  // A later admission for the same prompt settles it.
  s.admit(AdmissionState::admitted);
  EXPECT_FALSE(app.admission_unknown);
  EXPECT_TRUE(app.prompt_gate());
}

TEST(AppEventsAdmission, GatesEqualTheirDefinitions) {
  Harness h;
  App& app = *h.app;
  EXPECT_TRUE(app.switch_gate());
  EXPECT_FALSE(app.session_gate());  // nothing opened
  app.opened_session = "ses_a";
  app.session_loaded = true;
  EXPECT_TRUE(app.session_gate());
  EXPECT_TRUE(app.settings_gate());
  EXPECT_TRUE(app.prompt_gate());
  // A pending settings change is narrower than the blockers below: it closes the settings and
  // prompt gates but leaves the session gate open.
  app.settings_change_pending = true;
  EXPECT_TRUE(app.session_gate());
  EXPECT_FALSE(app.settings_gate());
  EXPECT_FALSE(app.prompt_gate());
  app.settings_change_pending = false;

  // Each entry changes one field of an otherwise idle App, and that alone must close the switch,
  // session and prompt gates.
  const std::vector<std::function<void(App&)>> blockers = {
      [](App& a) { a.engine_ready = false; },
      [](App& a) { a.switching_project = "/x"; },
      [](App& a) { a.startup_project_check = true; },
      [](App& a) { a.interrupt_pending = true; },
      [](App& a) { a.form_reply_in_flight = "f"; },
      [](App& a) { a.permission_reply_in_flight = "p"; },
      [](App& a) { a.session_load = SessionLoad::new_session(); },
      [](App& a) { a.history_loading = true; },
      [](App& a) { a.compaction_pending = true; },
      [](App& a) { a.pending_prompt_text = "t"; },
  };
  for (std::size_t i = 0; i < blockers.size(); ++i) {
    // A fresh Harness per round keeps one blocker from hiding the next. The session is opened and
    // loaded first, since otherwise the session gate would be closed anyway and the check would
    // prove nothing. The printed index tells which entry failed.
    Harness b;
    b.app->opened_session = "ses_a";
    b.app->session_loaded = true;
    blockers[i](*b.app);
    EXPECT_FALSE(b.app->switch_gate()) << i;
    EXPECT_FALSE(b.app->session_gate()) << i;
    EXPECT_FALSE(b.app->prompt_gate()) << i;
  }
}

TEST(AppEventsAdmission, LeavingTheOpenedSessionKeepsItsPromptForLater) {
  Sent s;
  App& app = *s.app;
  // A marker value: closing the session must not write a status of its own.
  app.status_text = "unchanged";
  app.close_opened_session();
  EXPECT_FALSE(app.opened_session);
  EXPECT_FALSE(app.pending_prompt_text);
  EXPECT_EQ(app.pending_prompts.at(SessionKey{"/proj", "ses_a"}).text, "hello");
  EXPECT_EQ(app.status_text, "unchanged");
  // Leaving is purely local: the engine is sent nothing, so the prompt is neither cancelled nor
  // sent again.
  EXPECT_TRUE(s.worker.take_commands().empty());
}

TEST(AppEventsAdmission, RestorePreEditDraftPutsTheOldDraftBack) {
  Harness h;
  App& app = *h.app;
  app.drafts["ses_a"] = "edited text";
  app.attachments["ses_a"] = {Attachment{"/m", "m"}};
  // The draft and attachments from before the edit are empty, so restoring them removes the map
  // entries instead of storing empty values.
  app.message_edit = MessageEdit{"ses_a", "msg_1", "", {}};
  app.restore_pre_edit_draft();
  EXPECT_FALSE(app.message_edit);
  EXPECT_FALSE(app.drafts.contains("ses_a"));
  EXPECT_FALSE(app.attachments.contains("ses_a"));
  app.restore_pre_edit_draft();  // nothing to end
}

TEST(AppEventsAdmission, RequestProjectSessionsSendsOnce) {
  Harness h;
  h.app->request_project_sessions();
  // sessions_requested is already set by the first call, so this one sends nothing.
  h.app->request_project_sessions();
  EXPECT_EQ(h.worker.take_commands().size(), 1u);
  EXPECT_TRUE(h.app->sessions_requested);
  h.app->sessions_requested = false;
  // With the command queue closed the request can't be delivered. The flag must then stay false,
  // or later calls would be skipped as if a reply were on its way, and the engine is marked not
  // ready.
  h.worker.close_commands();
  h.app->request_project_sessions();
  EXPECT_FALSE(h.app->sessions_requested);
  EXPECT_FALSE(h.app->engine_ready);
}

}  // namespace
}  // namespace k7_app
