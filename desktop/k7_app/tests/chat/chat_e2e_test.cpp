// The team chat end to end: a test App (agent mode off) drawn headless
// against the fake chat service and the fake engine with the real engine
// and chat threads. Signing in through the panel, sending, a colleague's
// message counted and announced once while the panel is closed and cleared
// by opening it; the service killed and started again on its port; a chat
// file attached to the open session's draft.
#include <stdlib.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "client/k7_engine/worker.hpp"
#include "desktop/k7_app/layout.hpp"
#include "desktop/k7_app/session_view.hpp"
#include "desktop/k7_app/startup.hpp"
#include "desktop/k7_app/team_chat_view.hpp"
#include "desktop/k7_app/tests/app_fixture.hpp"
#include "desktop/k7_app/tests/view_support.hpp"
#include "desktop/k7_team_chat/header.hpp"
#include "desktop/k7_team_chat/sign_in.hpp"
#include "testing/k7_app_testing/recorders.hpp"
#include "testing/k7_fake_chat/fake_chat.hpp"
#include "testing/k7_fake_engine/fake_engine.hpp"
#include "timeline/fonts/fonts.hpp"

namespace k7_app {
namespace {

using namespace testing_support;
using k7_gui::Role;

// The session has to exist in the fake engine's own data, because the test opens it by id.
constexpr const char* kOpenSession = "ses_demo0003";
constexpr k7_gui::Modifiers kCtrlShiftKeys{.ctrl = true, .shift = true};

// The demo account without the assistant's suggestions, which count as
// unread too.
k7_fake_chat::Scenario quiet_demo(const fs::path& files) {
  k7_fake_chat::Scenario s = k7_fake_chat::demo_scenario(files);
  // With the suggestions left in, unread counts would not start from zero, and the checks for
  // exactly one unread message would fail.
  s.account.suggestions.clear();
  return s;
}

// One App with its two fake services, real worker threads and a headless window, all working in a
// scratch directory. Tests act through clicks, keys and service calls, then draw frames until the
// expected state appears, since replies arrive from other threads. The members depend on their
// order: the directory is made first, and the project path is built from it.
struct ChatLive {
  fs::path dir = scratch_dir();
  std::string project = (dir / "project").string();
  k7_fake_engine::FakeEngine engine{[] {
    k7_fake_engine::FakeEngineOptions o;
    o.password = "pw";
    return o;
  }()};
  std::unique_ptr<k7_fake_chat::FakeChat> service;
  // Zero lets the system choose a free port for the first service. The chosen number is kept, so a
  // later service can be found at the same address.
  int port = 0;
  k7_gui::HeadlessDriver driver{{.size = {1280, 800}, .nodes = true}};
  std::unique_ptr<App> app;
  k7_app_testing::NotificationRecorder raised;
  k7_gui::FrameOutput out;

  explicit ChatLive(bool signed_in) {
    fs::create_directories(project);
    // The service has to be listening before the App is built, because its origin, port included,
    // goes into the environment that the App reads.
    start_service(signed_in);
    EXPECT_TRUE(engine.start().has_value());
    fonts::install_fonts(driver.gui());
    // The headless window counts as focused, so what the tests see does not depend on the
    // machine's own window.
    driver.gui().viewport().focused = true;
    // The chat takes its endpoint from the environment as the program does.
    const char* before = std::getenv("QUILLMARSH_CHAT_ENDPOINT");
    // The text is copied, since the pointer from getenv may no longer be valid after setenv.
    const std::optional<std::string> kept = before ? std::optional<std::string>(before) : std::nullopt;
    ::setenv("QUILLMARSH_CHAT_ENDPOINT", service->origin().c_str(), 1);
    k7_engine::EngineHandles handles = k7_engine::start_engine_threads(nullptr, {engine.origin(), "pw", project});
    app = std::make_unique<App>(std::move(handles.commands), std::move(handles.updates), project);
    // The earlier value comes back as soon as the App is built, and a variable that was unset is
    // removed, so other tests in the process see no change.
    if (kept) ::setenv("QUILLMARSH_CHAT_ENDPOINT", kept->c_str(), 1);
    else ::unsetenv("QUILLMARSH_CHAT_ENDPOINT");
    app->agent_mode = false;
    // The recorder is attached before the first commands go out, so no announcement can be missed.
    raised.attach(app->notifications);
    install_session_view(*app);
    install_team_chat_view(*app);
    // The saved state is loaded before the commands are sent. The file lies in the new scratch
    // directory, so each test begins without one.
    load_client_state(*app, dir / "client-state.json", false, driver.gui());
    send_first_commands(*app);
  }
  ~ChatLive() {
    // The App goes first, while the engine and the chat service it talks to are still running.
    app.reset();
    if (service) service->stop();
    engine.stop();
  }
  // A service on the same port as before (any free one the first time).
  void start_service(bool signed_in) {
    k7_fake_chat::FakeChatOptions o;
    o.files = dir / "chat-files";
    o.scenario = quiet_demo(o.files);
    o.signed_in = signed_in;
    // Zero the first time and the remembered port after that. A service still running on that port
    // must be stopped before this is called again.
    o.port = port;
    service = std::make_unique<k7_fake_chat::FakeChat>(std::move(o));
    auto started = service->start();
    // A failed assertion leaves this function only, and the calling test carries on.
    ASSERT_TRUE(started.has_value()) << started.error();
    port = *started;
  }
  void frame() {
    out = driver.frame([&](k7_gui::GuiContext& ctx) { app_layout(*app, ctx); });
  }
  template <class Done>
  bool until(Done done) {
    // Each round's output lands in out, so the predicate and the checks after it look at the same
    // frame.
    return frames_until(driver, *app, done, &out);
  }
  // Any node showing `text` in its label or value.
  const k7_gui::AccessNode* showing(std::string_view text) const {
    // The result points into out.nodes and is valid until the next frame replaces them, so callers
    // look a node up again after drawing.
    for (const auto& n : out.nodes)
      if (n.label == text || n.value == text) return &n;
    return nullptr;
  }
  const k7_gui::AccessNode* containing(std::string_view text) const {
    for (const auto& n : out.nodes)
      if (n.label.find(text) != std::string::npos || n.value.find(text) != std::string::npos) return &n;
    return nullptr;
  }
  bool click(Role role, std::string_view label) {
    const k7_gui::AccessNode* n = find_node(out, role, label);
    if (n == nullptr) return false;
    driver.click_at(centre(*n));
    // Several frames follow the click, so a widget can react and the result be laid out before the
    // caller searches out again. The node found above must not be used from here on.
    frame();
    frame();
    frame();
    return true;
  }
  void type(std::string text) {
    // The whole text arrives as one event and goes to whatever has the focus, so the field has to
    // be clicked first.
    driver.push(k7_gui::TextEvent{std::move(text)});
    frame();
    frame();
  }
  void toggle_chat() {
    driver.key(k7_gui::Key::M, kCtrlShiftKeys);
    frame();
    frame();
  }
  std::size_t new_message_calls() const {
    std::size_t n = 0;
    // Each comparison adds 1 or 0, so other kinds of notification leave the count alone.
    for (const auto& c : *raised.calls) n += c.kind == k7_notifications::NotificationKind::NewTeamMessage;
    return n;
  }
  std::uint64_t unread(std::string_view channel) const {
    const auto s = app->team_chat.snapshot();
    const auto& counts = app->team_chat.unread_counts();
    // Counts are kept per organisation and channel, and a channel without an entry has nothing
    // unread. The snapshot must already exist, because it is dereferenced unchecked.
    const auto it = counts.find({s->org, std::string(channel)});
    return it == counts.end() ? 0 : it->second;
  }
  bool conversation_shown() { return find_node(out, Role::Button, "Conversazione #generale") != nullptr; }
};

TEST(chat_e2e, SignInSendAndAColleagueCountedWhileThePanelIsClosed) {
  ChatLive live(false);
  live.toggle_chat();
  ASSERT_TRUE(live.app->team_chat_open);
  ASSERT_TRUE(live.until([&] { return live.showing(k7_team_chat::kSignInTitle) != nullptr; }));

  ASSERT_TRUE(live.click(Role::TextInput, k7_team_chat::kEmailHint));
  // Typed with outer spaces and capitals on purpose: the next screen must name the address trimmed
  // and in lower case.
  live.type(" Ada.Rossi@Example.com ");
  ASSERT_TRUE(live.click(Role::Button, k7_team_chat::kSendCodeButton));
  ASSERT_TRUE(live.until([&] { return live.showing(k7_team_chat::kCodeTitle) != nullptr; }));
  EXPECT_NE(live.showing("Abbiamo inviato un codice di 6 cifre a ada.rossi@example.com."), nullptr);
  ASSERT_TRUE(live.click(Role::TextInput, k7_team_chat::kCodeHint));
  // A space and a hyphen sit between the digits, as in a pasted code, and sign-in must still get
  // the six digits 123456.
  live.type("12 34-56");
  ASSERT_TRUE(live.click(Role::Button, k7_team_chat::kSignInButton));
  ASSERT_TRUE(live.until([&] { return live.conversation_shown(); }));

  // Sending: one request, the message shown once the service echoes it.
  ASSERT_TRUE(live.until([&] { return find_node(live.out, Role::TextInput, "Scrivi in #generale") != nullptr; }));
  ASSERT_TRUE(live.click(Role::TextInput, "Scrivi in #generale"));
  live.type("ciao dal test");
  live.driver.key(k7_gui::Key::Enter);
  ASSERT_TRUE(live.until([&] {
    // Three things must hold in one frame: the service saw exactly one request, the message is on
    // screen, and nothing is left waiting to be sent.
    return live.service->arrivals("POST", "/chat/send") == 1 && live.showing("ciao dal test") != nullptr &&
           live.app->team_chat.outgoing->copy().empty();
  }));
  EXPECT_TRUE(live.app->team_chat.draft.empty());

  // Closed: a colleague's message is counted and announced once.
  live.toggle_chat();
  ASSERT_FALSE(live.app->team_chat_open);
  // The count so far is the baseline, so the checks below measure what this one message adds.
  const std::size_t announced = live.new_message_calls();
  live.service->colleague_message("generale", "Ci sei? Guarda la bozza.");
  ASSERT_TRUE(live.until([&] { return live.unread("generale") == 1; }));
  // Further frames give a repeated announcement or a double count the chance to show up.
  for (int i = 0; i < 10; ++i) live.frame();
  EXPECT_EQ(live.new_message_calls(), announced + 1);
  EXPECT_EQ(live.unread("generale"), 1u);
  EXPECT_NE(live.showing("Chat (1)"), nullptr);

  // Opening the panel on that channel clears the count.
  live.toggle_chat();
  // Opening the panel is enough to mark the channel as read, and the number has to leave the
  // button as well as the count.
  ASSERT_TRUE(live.until([&] { return live.unread("generale") == 0 && live.showing("Chat (1)") == nullptr; }));
  EXPECT_NE(live.showing("Ci sei? Guarda la bozza."), nullptr);
  EXPECT_EQ(live.new_message_calls(), announced + 1);
}

TEST(chat_e2e, AServiceKilledAndStartedAgainKeepsTheDraft) {
  ChatLive live(true);
  live.toggle_chat();
  ASSERT_TRUE(live.until([&] { return live.conversation_shown() && live.containing(" online") != nullptr; }));
  ASSERT_TRUE(live.click(Role::TextInput, "Scrivi in #generale"));
  // The text is left unsent, so it exists only in the App when the service goes away.
  live.type("bozza a metà");

  // Stopping also gives up the port, which the new service needs below.
  live.service->stop();
  ASSERT_TRUE(live.until([&] { return live.containing("riconnessione…") != nullptr; }));
  EXPECT_EQ(live.app->team_chat.draft, "bozza a metà");

  live.start_service(true);
  ASSERT_TRUE(live.until([&] {
    // The reconnecting notice has to be gone and presence back, so a frame from the middle of the
    // recovery does not pass.
    return live.containing("riconnessione…") == nullptr && live.containing(" online") != nullptr;
  }));
  EXPECT_TRUE(live.conversation_shown());
  EXPECT_EQ(live.app->team_chat.draft, "bozza a metà");
  const k7_gui::AccessNode* field = find_node(live.out, Role::TextInput, "Scrivi in #generale");
  ASSERT_NE(field, nullptr);
  // The field is checked as well as the stored draft, since a redrawn panel could keep one and
  // lose the other.
  EXPECT_EQ(field->value, "bozza a metà");
}

TEST(chat_e2e, AChatFileJoinsTheOpenSessionsDraft) {
  ChatLive live(true);
  // Opening by id waits until the sessions are listed and the catalog has loaded.
  ASSERT_TRUE(live.until([&] { return !live.app->session_list.empty() && !live.app->catalog_loading; }));
  live.app->open_session_by_id(kOpenSession);
  // The file is attached to the session that is open, so the test waits until that session accepts
  // prompts.
  ASSERT_TRUE(live.until([&] { return live.app->prompt_gate(); }));
  live.toggle_chat();
  ASSERT_TRUE(live.until([&] { return live.conversation_shown(); }));

  write_file(live.dir / "relazione.md", "# Relazione\n");
  // The step hands the service a path and a channel, so the file must be on disk before it runs.
  live.service->run_step({.kind = "file",
                          .data = k7_json::JsonValue::object(
                              {{"path", k7_json::JsonValue::of_string((live.dir / "relazione.md").string())},
                               {"channel", k7_json::JsonValue::of_string("generale")}})});
  ASSERT_TRUE(live.until([&] { return live.showing("relazione.md") != nullptr; }));
  // The newest card's actions are the last ones drawn.
  const k7_gui::AccessNode* actions = nullptr;
  // Each match replaces the one before it, so the last button drawn is kept. Stopping at the first
  // would pick an older card.
  for (const auto& n : live.out.nodes)
    if (n.role == Role::Button && n.label == "Azioni file") actions = &n;
  ASSERT_NE(actions, nullptr);
  // This replaces live.out, so the actions pointer is dead afterwards and the menu entry is looked
  // up in the new output.
  live.out = activate(live.driver, *actions, [&](k7_gui::GuiContext& ctx) { app_layout(*live.app, ctx); });
  const k7_gui::AccessNode* attach = live.showing("Allega alla sessione");
  ASSERT_NE(attach, nullptr);
  live.out = activate(live.driver, *attach, [&](k7_gui::GuiContext& ctx) { app_layout(*live.app, ctx); });
  // Attaching finishes some frames later. The draft is looked up by session id, and exactly one
  // attachment shows that a single activation added the file once.
  ASSERT_TRUE(live.until([&] {
    const auto a = live.app->attachments.find(kOpenSession);
    return a != live.app->attachments.end() && a->second.size() == 1;
  }));
  EXPECT_NE(live.showing("«relazione.md» allegato alla sessione"), nullptr);
}

}  // namespace
}  // namespace k7_app
