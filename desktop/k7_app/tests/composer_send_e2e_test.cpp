// Typed text is never lost, the App headless against the fake engine with
// the real engine threads: a prompt refused (409), failed (500) or dropped
// before the engine stored it keeps the draft's text and attachments, shows
// the notice that says so and leaves the session free to send again; a draft typed while the
// refused prompt was on its way comes back after it; a dropped event
// stream while typing keeps the draft and the caret; a restart after the
// client state was saved brings the text back.
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "client/k7_engine/worker.hpp"
#include "desktop/k7_app/composer.hpp"
#include "desktop/k7_app/composer_buttons.hpp"
#include "desktop/k7_app/layout.hpp"
#include "desktop/k7_app/startup.hpp"
#include "desktop/k7_app/tests/app_fixture.hpp"
#include "desktop/k7_app/tests/view_support.hpp"
#include "gui/k7_gui/text_editor.hpp"
#include "testing/k7_fake_engine/command_routes.hpp"
#include "testing/k7_fake_engine/event_feed.hpp"
#include "testing/k7_fake_engine/fake_engine.hpp"

namespace k7_app {
namespace {

using namespace testing_support;
using k7_gui::Role;

constexpr const char* kSendSession = "ses_demo0003";
constexpr std::string_view kEditorLabel = "Ask anything… @ mentions a file";

// The fake engine, the engine threads and the App drawn by the main
// window's layout into a headless driver.
struct Live {
  fs::path dir = scratch_dir();
  std::string project = (dir / "project").string();
  k7_fake_engine::FakeEngine fake{[] {
    k7_fake_engine::FakeEngineOptions o;
    o.password = "pw";
    return o;
  }()};
  k7_gui::HeadlessDriver driver{{.size = {1000, 700}, .nodes = true}};
  std::unique_ptr<App> app;
  k7_gui::FrameOutput out;

  explicit Live(int prompt_status) {
    fs::create_directories(project);
    write_file(dir / "project" / "notes.md", "notes");
    fake.commands().set_conversation(false);
    fake.commands().set_prompt_status(prompt_status);
    EXPECT_TRUE(fake.start().has_value());
    start();
  }
  ~Live() {
    app.reset();
    fake.stop();
  }
  void start() {
    k7_engine::EngineHandles handles = k7_engine::start_engine_threads(nullptr, {fake.origin(), "pw", project});
    app = std::make_unique<App>(std::move(handles.commands), std::move(handles.updates), project);
    app->agent_mode = true;
    load_client_state(*app, dir / "client-state.json", false, driver.gui());
    send_first_commands(*app);
  }
  void frame() {
    out = driver.frame([&](k7_gui::GuiContext& ctx) { app_layout(*app, ctx); });
  }
  template <class Done>
  bool until(Done done) {
    return frames_until(driver, *app, done, &out);
  }
  bool open_session() {
    if (!until([&] { return !app->session_list.empty() && !app->catalog_loading; })) return false;
    app->open_session_by_id(kSendSession);
    return until([&] { return app->prompt_gate(); });
  }
  const k7_gui::AccessNode* node(Role role, std::string_view label) { return find_node(out, role, label); }
  void click(Role role, std::string_view label) {
    const k7_gui::AccessNode* n = node(role, label);
    ASSERT_NE(n, nullptr) << label;
    driver.click_at(centre(*n));
    // The press, the release (the click), then a frame drawn after it.
    frame();
    frame();
    frame();
  }
  void type(std::string text) {
    driver.push(k7_gui::TextEvent{std::move(text)});
    frame();
    frame();
  }
  std::string draft() const {
    auto d = app->drafts.find(kSendSession);
    return d == app->drafts.end() ? std::string() : d->second;
  }
  std::size_t chips() const {
    auto a = app->attachments.find(kSendSession);
    return a == app->attachments.end() ? 0 : a->second.size();
  }
  int prompts_logged() {
    int n = 0;
    for (const auto& e : fake.log()) n += e.method == "POST" && e.target.ends_with("/prompt");
    return n;
  }
};

// Every outcome of a sent prompt settles, and nothing is sent twice: a
// prompt the engine refused (409) or never stored (500 and "drop": the
// reconnect finds it in neither inbox nor history) is rejected, keeps its
// text and chips, shows the notice and frees Send again; one the engine
// stored though its answer was lost or wrong ("mismatch", "admit-then-drop")
// is admitted by the reconnect and leaves the draft.
TEST(ComposerNeverLosesText, EveryPromptOutcomeSettlesWithoutResending) {
  using Routes = k7_fake_engine::CommandRoutes;
  struct Row {
    const char* what;
    int status;
    bool stored;
    std::string_view error;  // last_send_error of a rejected prompt
  } rows[] = {
      {"409 refused", 409, false, ""},
      {"500", 500, false, "Prompt not found after reconnect; NOT retried"},
      {"drop", Routes::kPromptDrop, false, "Prompt not found after reconnect; NOT retried"},
      {"mismatch", Routes::kPromptMismatch, true, ""},
      {"admit-then-drop", Routes::kPromptAdmitThenDrop, true, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Live live(r.status);
    ASSERT_TRUE(live.open_session()) << live.app->status_text;
    live.frame();
    live.click(Role::TextInput, kEditorLabel);
    live.type("naïve 😀 café");
    ASSERT_TRUE(live.app->attach_path(kSendSession, (live.dir / "project" / "notes.md").string()));
    live.frame();
    live.click(Role::Button, "Send");
    ASSERT_TRUE(live.until([&] { return !live.app->pending_prompt_text && !live.app->admission_unknown; }))
        << live.app->status_text;
    live.frame();
    EXPECT_EQ(live.prompts_logged(), 1);
    const k7_gui::AccessNode* editor = live.node(Role::TextInput, kEditorLabel);
    ASSERT_NE(editor, nullptr);
    if (r.stored) {
      // (The status line may already tell of the reloaded history.)
      EXPECT_FALSE(live.app->last_send_error);
      EXPECT_EQ(live.draft(), "");
      EXPECT_EQ(live.chips(), 0u);
      EXPECT_EQ(find_label(live.out, kRequestFailedNotice), nullptr);
      continue;
    }
    if (!r.error.empty()) {
      EXPECT_EQ(live.app->last_send_error.value_or(""), r.error);
    }
    EXPECT_EQ(live.draft(), "naïve 😀 café");
    EXPECT_EQ(editor->value, "naïve 😀 café");
    EXPECT_EQ(live.chips(), 1u);
    EXPECT_NE(find_label(live.out, kRequestFailedNotice), nullptr) << live.app->status_text;
    EXPECT_EQ(find_label(live.out, kAdmissionUnknownNotice), nullptr);
    // The session takes prompts again: the user sends the same draft.
    live.fake.commands().set_prompt_status(0);
    ASSERT_TRUE(live.until([&] { return live.app->prompt_gate(); })) << live.app->status_text;
    live.click(Role::Button, "Send");
    ASSERT_TRUE(live.until([&] { return !live.app->pending_prompt_text; })) << live.app->status_text;
    EXPECT_EQ(live.prompts_logged(), 2);
    EXPECT_EQ(live.draft(), "");
  }
}

TEST(ComposerNeverLosesText, ARefusedPromptComesBackBeforeTheDraftTypedMeanwhile) {
  Live live(409);
  live.fake.commands().set_prompt_delay_ms(k7_fake_engine::CommandRoutes::kMaxPromptDelayMs);
  ASSERT_TRUE(live.open_session()) << live.app->status_text;
  live.frame();
  live.click(Role::TextInput, kEditorLabel);
  live.type("first words");
  live.driver.key(k7_gui::Key::Enter);
  live.frame();
  // The prompt is on its way: the App shows it and empties the draft.
  ASSERT_TRUE(live.until([&] { return live.app->pending_prompt_id.has_value() && live.draft().empty(); }))
      << live.app->status_text;
  live.type("typed meanwhile");
  EXPECT_EQ(live.draft(), "typed meanwhile");
  live.fake.commands().set_prompt_delay_ms(0);
  ASSERT_TRUE(live.until([&] { return !live.app->pending_prompt_text; })) << live.app->status_text;
  live.frame();
  EXPECT_EQ(live.draft(), "first words\n\ntyped meanwhile");
  EXPECT_NE(find_label(live.out, kRequestFailedNotice), nullptr);
  // "Dismiss" clears the notice and nothing else.
  live.click(Role::Button, "Dismiss");
  EXPECT_EQ(find_label(live.out, kRequestFailedNotice), nullptr);
  EXPECT_EQ(live.draft(), "first words\n\ntyped meanwhile");
}

TEST(ComposerNeverLosesText, AStreamDropWhileTypingKeepsDraftAndCaret) {
  Live live(0);
  ASSERT_TRUE(live.open_session()) << live.app->status_text;
  live.frame();
  live.click(Role::TextInput, kEditorLabel);
  live.type("hello world");
  // The caret after "hello" (each press and release takes a frame of its
  // own: the stream drops only once they are all in).
  for (int i = 0; i < 6; ++i) live.driver.key(k7_gui::Key::Left);
  ASSERT_TRUE(live.until([&] {
    const auto* typed = k7_gui::text_editor_state(live.driver.gui(), draft_editor_id(kSendSession));
    return typed && typed->core.cursor() == 5;
  }));
  const std::uint64_t streams = live.fake.feed().streams_opened();
  live.fake.feed().end_streams(false);
  // The worker notices, subscribes again and reloads the session.
  ASSERT_TRUE(live.until([&] { return live.fake.feed().streams_opened() > streams; }));
  ASSERT_TRUE(live.until([&] { return live.app->prompt_gate(); })) << live.app->status_text;
  EXPECT_EQ(live.draft(), "hello world");
  // The caret (kept in GUI memory under the editor's id) stayed after
  // "hello", whether or not the editor was drawn while the session reloaded.
  const auto* state = k7_gui::text_editor_state(live.driver.gui(), draft_editor_id(kSendSession));
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->core.cursor(), 5u);
}

TEST(ComposerNeverLosesText, ARestartAfterTheSaveBringsTheTextBack) {
  Live live(0);
  ASSERT_TRUE(live.open_session()) << live.app->status_text;
  live.frame();
  live.click(Role::TextInput, kEditorLabel);
  live.type("kept across a restart 😀");
  ASSERT_TRUE(live.until([&] {
    auto saved = k7_state::read_client_state_file(live.dir / "client-state.json");
    if (!saved) return false;
    auto p = saved->projects.find(live.project);
    return p != saved->projects.end() && p->second.drafts.contains(kSendSession) &&
           p->second.drafts.at(kSendSession) == "kept across a restart 😀";
  }));
  // A killed program leaves the file as the writer last wrote it; the
  // orderly end here stores again, so put the saved copy back first.
  const std::string saved = read_file(live.dir / "client-state.json");
  live.app.reset();
  write_file(live.dir / "client-state.json", saved);
  live.start();
  EXPECT_EQ(live.draft(), "kept across a restart 😀");
}

}  // namespace
}  // namespace k7_app
