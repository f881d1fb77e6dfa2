// The sign-in screen: which step shows for each state, the code filter,
// what each step sends to the fake service, the secret code field and the
// refused endpoint.
#include <gtest/gtest.h>

#include "desktop/k7_team_chat/sign_in.hpp"
#include "desktop/k7_team_chat/tests/chat_view_rig.hpp"
#include "imgui.h"

namespace {

using namespace k7_team_chat;
using chat_view_test::ViewRig;
using k7_gui::Role;

// The filter drops what is not a digit from 0 to 9 and then stops at six, so separators do not use
// up places.
TEST(chat_sign_in, CodeFieldKeepsSixAsciiDigits) {
  // The first literal is split before the "7" because a hex escape takes in every hex digit that
  // follows: joined, "\x96" and "7" would be read as one escape. Its digits 1 2 3 4 5 and 7
  // remain. In the last case six zeros fill the code and the 9 is cut.
  const std::pair<std::string, std::string> cases[] = {
      {"12 34-5\xEF\xBC\x96" "7", "123457"},  // a full-width six is not an ASCII digit
      {"1234567", "123456"},
      {"abc", ""},
      {"", ""},
      {"١٢٣٤٥٦", ""},  // Arabic-Indic digits
      {"0-0-0 0 0 0 9", "000000"},
  };
  for (const auto& [typed, kept] : cases) EXPECT_EQ(filter_sign_in_code(typed), kept) << typed;
}

// Draws the screen from the snapshot of the moment, fetched anew in each frame, so a state that
// arrives from the service shows in the next frame without the test passing it on.
struct SignInScene {
  ViewRig& rig;
  float width = 400;
  ChatViewOutput out;
  void operator()(k7_gui::Region& region) {
    ImGui::SetCursorScreenPos({0, 0});
    k7_gui::Region r = k7_gui::current_region(*region.ctx);
    r.available.x = width;
    chat_sign_in_screen(r, *rig.chat, *rig.chat->snapshot(), out);
  }
};

bool has_label(const k7_gui::FrameOutput& out, std::string_view text) {
  return chat_view_test::node(out, Role::Label, text) != nullptr;
}

TEST(chat_sign_in, EachStateShowsItsStep) {
  struct Case {
    std::string auth;
    std::vector<std::string> labels;
    std::vector<std::string> absent;
  };
  // An empty state means nothing is known yet and shows the connecting line. An unknown one such
  // as "something_new" falls back to the email step, so a state added by the service later still
  // leaves the user a way in.
  const Case cases[] = {
      {"", {"Connessione alla chat…"}, {"Accedi alla chat del team", "Controlla la tua email"}},
      {"signed_out", {"Accedi alla chat del team"}, {"Connessione alla chat…", "Controlla la tua email"}},
      {"code_sent",
       {"Controlla la tua email", "Abbiamo inviato un codice di 6 cifre a ada@example.com."},
       {"Accedi alla chat del team"}},
      {"something_new", {"Accedi alla chat del team"}, {"Controlla la tua email"}},
  };
  for (const Case& c : cases) {
    ViewRig rig("http://127.0.0.1:9");
    ChatSnapshot s;
    s.auth = c.auth;
    // Set for every case, though only "code_sent" is expected to show it in a label.
    s.email = "ada@example.com";
    rig.set(s);
    SignInScene scene{rig};
    const auto out = rig.settle([&](k7_gui::Region& r) { scene(r); });
    for (const auto& l : c.labels) EXPECT_TRUE(has_label(out, l)) << c.auth << ": " << l;
    for (const auto& l : c.absent) EXPECT_FALSE(has_label(out, l)) << c.auth << ": " << l;
    // The panel controls show in every state.
    EXPECT_NE(chat_view_test::node(out, Role::Button, "Hide chat"), nullptr) << c.auth;
  }
}

TEST(chat_sign_in, RefusedEndpointSaysWhy) {
  ViewRig rig("http://example.com");
  // Must stop the test on failure, since the error is dereferenced below to find its label.
  ASSERT_TRUE(rig.chat->endpoint_error.has_value());
  SignInScene scene{rig};
  const auto out = rig.settle([&](k7_gui::Region& r) { scene(r); });
  EXPECT_TRUE(has_label(out, "Connessione alla chat…"));
  EXPECT_TRUE(has_label(out, *rig.chat->endpoint_error));
}

// Clicks the field labelled `hint` and types `text`.
void type_into(ViewRig& rig, const std::function<void(k7_gui::Region&)>& body, std::string_view hint,
               std::string text) {
  const auto out = rig.settle(body);
  const k7_gui::AccessNode* field = chat_view_test::node(out, Role::TextInput, hint);
  // ASSERT_NE leaves only this helper, not the test that called it. The failure is recorded, but
  // the caller goes on without the text having been typed.
  ASSERT_NE(field, nullptr) << hint;
  rig.h.d.click_at(chat_view_test::centre_of(*field));
  // The click needs a frame to move the focus before the text is pushed, or the text would go to
  // whatever had the focus earlier.
  rig.frame(body);
  rig.h.d.push(k7_gui::TextEvent{std::move(text)});
  rig.frame(body);
}

// Settles first so that the button is looked up where it stands now, then runs two frames so that
// the click has been handled when the caller checks its effects.
void click(ViewRig& rig, const std::function<void(k7_gui::Region&)>& body, std::string_view label) {
  const auto out = rig.settle(body);
  const k7_gui::AccessNode* b = chat_view_test::node(out, Role::Button, label);
  ASSERT_NE(b, nullptr) << label;
  rig.h.d.click_at(chat_view_test::centre_of(*b));
  rig.frame(body);
  rig.frame(body);
}

TEST(chat_sign_in, SignsInAgainstTheService) {
  k7_fake_chat::FakeChat service;
  ASSERT_TRUE(service.start().has_value());
  ViewRig rig(service.origin());
  rig.chat->ensure_event_thread(rig.h.d.gui());
  // Any state will do here: it shows that the first one has come from the service and the form can
  // be used.
  ASSERT_TRUE(chat_view_test::eventually([&] { return !rig.chat->snapshot()->auth.empty(); }));
  SignInScene scene{rig};
  auto body = [&](k7_gui::Region& r) { scene(r); };

  // An implausible address: disabled, Enter sends nothing.
  type_into(rig, body, kEmailHint, "  Ada.Rossi@Example");
  rig.h.d.key(k7_gui::Key::Enter);
  auto out = rig.settle(body);
  EXPECT_TRUE(chat_view_test::node(out, Role::Button, kSendCodeButton)->disabled);
  rig.h.d.push(k7_gui::TextEvent{".COM "});
  rig.frame(body);
  // Planted so that the check below can show that a new request clears the previous error.
  rig.chat->error_text = "vecchio errore";
  rig.h.d.key(k7_gui::Key::Enter);
  rig.frame(body);
  ASSERT_TRUE(chat_view_test::eventually([&] { return rig.chat->snapshot()->auth == "code_sent"; }));
  ASSERT_TRUE(chat_view_test::eventually([&] { return !chat_view_test::posted(service, "/chat/auth/start").empty(); }));
  // The list has exactly one entry, which also proves that the Enter on the incomplete address
  // posted nothing. The body is trimmed and in lower case, while the field keeps what was typed.
  EXPECT_EQ(chat_view_test::posted(service, "/chat/auth/start"),
            std::vector<std::string>{R"({"email":"ada.rossi@example.com"})"});
  EXPECT_EQ(rig.chat->email_input, "  Ada.Rossi@Example.COM ");
  EXPECT_FALSE(rig.chat->error_text.has_value());

  // The code step: the address the snapshot has, the code field's node has
  // no value, five digits are not enough, Enter in the name field never sends.
  out = rig.settle(body);
  EXPECT_TRUE(has_label(out, "Abbiamo inviato un codice di 6 cifre a ada.rossi@example.com."));
  type_into(rig, body, kCodeHint, "12 34-5");
  out = rig.settle(body);
  const k7_gui::AccessNode* code = chat_view_test::node(out, Role::TextInput, kCodeHint);
  ASSERT_NE(code, nullptr);
  // The field's node must not expose the code, so the test reads `code_input` to see that "12
  // 34-5" was kept as "12345".
  EXPECT_EQ(code->value, "");
  EXPECT_EQ(rig.chat->code_input, "12345");
  EXPECT_TRUE(chat_view_test::node(out, Role::Button, kSignInButton)->disabled);
  // Enter with five digits must do nothing. That is checked further down, where the list of verify
  // requests is still empty and the code still in the field.
  rig.h.d.key(k7_gui::Key::Enter);
  rig.frame(body);
  rig.h.d.push(k7_gui::TextEvent{"6"});
  rig.frame(body);
  EXPECT_EQ(rig.chat->code_input, "123456");
  // Moves the focus away from the code, so that the next Enter is pressed in the name field with a
  // full code ready to send.
  type_into(rig, body, kSignInNameHint, " Ada ");
  rig.h.d.key(k7_gui::Key::Enter);
  rig.settle(body);
  EXPECT_TRUE(chat_view_test::posted(service, "/chat/auth/verify").empty());
  EXPECT_EQ(rig.chat->code_input, "123456");

  // "Invia di nuovo" sends the snapshot's address, whatever the field says.
  rig.chat->email_input = "altro@example.com";
  click(rig, body, kResendButton);
  ASSERT_TRUE(chat_view_test::eventually([&] { return chat_view_test::posted(service, "/chat/auth/start").size() == 2; }));
  EXPECT_EQ(chat_view_test::posted(service, "/chat/auth/start")[1], R"({"email":"ada.rossi@example.com"})");

  click(rig, body, kSignInButton);
  // Emptied by the click itself, before any reply, so the code does not stay in the field while
  // the request runs.
  EXPECT_EQ(rig.chat->code_input, "");
  ASSERT_TRUE(chat_view_test::eventually([&] { return rig.chat->snapshot()->auth == "signed_in"; }));
  ASSERT_TRUE(chat_view_test::eventually([&] { return !chat_view_test::posted(service, "/chat/auth/verify").empty(); }));
  // The name was typed as " Ada " and is sent trimmed.
  EXPECT_EQ(chat_view_test::posted(service, "/chat/auth/verify"),
            std::vector<std::string>{R"({"code":"123456","name":"Ada"})"});
}

TEST(chat_sign_in, ChangeEmailAndAWrongCode) {
  k7_fake_chat::FakeChat service;
  ASSERT_TRUE(service.start().has_value());
  ViewRig rig(service.origin());
  rig.chat->ensure_event_thread(rig.h.d.gui());
  ASSERT_TRUE(chat_view_test::eventually([&] { return !rig.chat->snapshot()->auth.empty(); }));
  rig.chat->email_input = "ada@example.com";
  // Requests the code directly, without going through the email step, as this test starts at the
  // code step. The field is filled by hand above because no typing does it here.
  rig.chat->start_request("/chat/auth/start", k7_chat_client::auth_start_body("ada@example.com"), "");
  ASSERT_TRUE(chat_view_test::eventually([&] { return rig.chat->snapshot()->auth == "code_sent"; }));
  SignInScene scene{rig};
  auto body = [&](k7_gui::Region& r) { scene(r); };

  // A wrong code: the service's error stands under the form in the danger
  // colour, the code field already empty.
  rig.chat->code_input = "999999";
  click(rig, body, kSignInButton);
  EXPECT_EQ(rig.chat->code_input, "");
  // The error appears only once the request's result has been taken, so each try does that before
  // looking.
  ASSERT_TRUE(chat_view_test::eventually([&] {
    rig.chat->take_request_result();
    return rig.chat->error_text.has_value();
  }));
  const auto out = rig.settle(body);
  EXPECT_TRUE(has_label(out, *rig.chat->error_text));

  // Going back has to drop the error of the failed code, tell the service with an empty object and
  // return to the email step.
  click(rig, body, kChangeEmailButton);
  EXPECT_FALSE(rig.chat->error_text.has_value());
  // The step shown follows the service's state, so the title can be checked only after the
  // snapshot has left "code_sent".
  ASSERT_TRUE(chat_view_test::eventually([&] { return rig.chat->snapshot()->auth != "code_sent"; }));
  ASSERT_TRUE(chat_view_test::eventually([&] { return !chat_view_test::posted(service, "/chat/auth/cancel").empty(); }));
  EXPECT_EQ(chat_view_test::posted(service, "/chat/auth/cancel"), std::vector<std::string>{"{}"});
  EXPECT_TRUE(has_label(rig.settle(body), kSignInTitle));
  // The address is still in the field, so the user can correct it instead of typing it again.
  EXPECT_EQ(rig.chat->email_input, "ada@example.com");
}

}  // namespace
