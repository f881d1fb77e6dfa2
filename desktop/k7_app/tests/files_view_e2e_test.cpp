// The side panel in the App against the fake engine with the real engine
// threads: a query sends one grep and one find, a result opens its file at
// its line, a path outside the project is refused and a tree click clears
// the refusal, the engine's 400 and 404 show, and a chip of a .rs file
// draws the file-type atlas.
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "client/k7_engine/worker.hpp"
#include "desktop/k7_app/files_view.hpp"
#include "desktop/k7_app/layout.hpp"
#include "desktop/k7_app/main_view.hpp"
#include "desktop/k7_app/startup.hpp"
#include "desktop/k7_app/tests/app_fixture.hpp"
#include "desktop/k7_app/tests/view_support.hpp"
#include "desktop/k7_file_icons/file_icons.hpp"
#include "testing/k7_fake_engine/fake_engine.hpp"

namespace k7_app {
namespace {

using namespace testing_support;
using k7_gui::Role;

// Each test builds one fixture that owns a scratch project on disk, a fake engine, a headless GUI
// driver and the App joined to that engine by real threads. Input goes in through the driver, and
// the checks read the App's state, the fake's request log or the output of the last frame, so a
// test must run frames before it looks. Answers arrive from other threads at no fixed frame, which
// is why the tests wait for them with until instead of counting frames.
struct FilesLive {
  fs::path dir = scratch_dir();
  std::string project = (dir / "project").string();
  k7_fake_engine::FakeEngine fake;
  k7_gui::HeadlessDriver driver{{.size = {1200, 800}, .nodes = true}};
  std::unique_ptr<App> app;
  k7_gui::FrameOutput out;

  explicit FilesLive(std::vector<k7_fake_engine::Fault> faults = {})
      : fake([&] {
          k7_fake_engine::FakeEngineOptions o;
          o.password = "pw";
          o.scenario.faults = std::move(faults);
          return o;
        }()) {
    fs::create_directories(dir / "project/Docs");
    write_file(dir / "project/Docs/guide.md", "# Guide\n\nThe guide to the garden.\nAnother guide line.\n");
    write_file(dir / "project/main.rs", "fn main() {}\n");
    write_file(dir / "outside.txt", "outside");
    EXPECT_TRUE(fake.start().has_value());
    // The fake has to be started first, since its origin goes into the engine's config.
    k7_engine::EngineHandles handles = k7_engine::start_engine_threads(nullptr, {fake.origin(), "pw", project});
    app = std::make_unique<App>(std::move(handles.commands), std::move(handles.updates), project);
    app->agent_mode = true;
    install_files_views(*app);
    send_first_commands(*app);
    app->files_panel_open = true;
  }
  // The App is dropped before the server stops, so its drop never runs against a fake that has
  // already gone.
  ~FilesLive() {
    app.reset();
    fake.stop();
  }
  void frame() { out = driver.frame([&](k7_gui::GuiContext& ctx) { app_layout(*app, ctx); }); }
  template <class Done>
  bool until(Done done) {
    return frames_until(driver, *app, done, &out);
  }
  // Compares whole text runs: a label drawn as part of a longer string does not count.
  bool painted(std::string_view text) const {
    for (const auto& t : out.texts)
      if (t.text == text) return true;
    return false;
  }
  // The node is looked up in the last frame's output, so the label must have been drawn already.
  // ASSERT_NE leaves only this function, and the calling test goes on after a failed click.
  void click(Role role, std::string_view label) {
    const k7_gui::AccessNode* n = find_node(out, role, label);
    ASSERT_NE(n, nullptr) << label;
    driver.click_at(centre(*n));
    frame();
    frame();
    frame();
  }
  // Counts by prefix, so a target with a query string after the path still matches.
  int requests(std::string_view path) const {
    int n = 0;
    for (const auto& e : fake.log()) n += e.target.starts_with(path);
    return n;
  }
  void search(std::string text, bool regex = false) {
    app->files_search_mode = true;
    // Focus is asked for before the text is pushed, with two frames between, because typed text
    // goes to the widget that holds the focus.
    app->search_focus_requested = true;
    app->search.regex = regex;
    frame();
    frame();
    driver.push(k7_gui::TextEvent{std::move(text)});
    frame();
    driver.key(k7_gui::Key::Enter);
    frame();
  }
};

TEST(files_app, AQuerySendsOneGrepAndOneFindAndAResultOpensAtItsLine) {
  FilesLive live;
  live.search("guide");
  ASSERT_TRUE(live.until([&] { return live.painted("Matches"); }));
  EXPECT_EQ(live.requests("/api/experimental/fs/grep"), 1);
  EXPECT_EQ(live.requests("/api/fs/find"), 1);
  ASSERT_TRUE(live.until([&] { return find_node(live.out, Role::Button, "Docs/guide.md:3") != nullptr; }));
  live.click(Role::Button, "Docs/guide.md:3");
  ASSERT_TRUE(live.app->files.viewer);
  EXPECT_EQ(live.app->files.viewer->path, fs::path(live.project) / "Docs/guide.md");
  EXPECT_EQ(live.app->files.viewer->target_line, 3u);
  EXPECT_TRUE(live.app->files.expanded.contains((fs::path(live.project) / "Docs").native()));
  // Nothing more was sent for the same query.
  EXPECT_EQ(live.requests("/api/experimental/fs/grep"), 1);
}

TEST(files_app, APathOutsideIsRefusedAndATreeClickClearsTheRefusal) {
  FilesLive live;
  live.frame();
  // The fixture wrote outside.txt beside the project, so the refusal comes from where the path
  // leads and not from a missing file.
  open_project_file(*live.app, live.driver.gui(), "../outside.txt", 1);
  EXPECT_EQ(live.app->file_open_refused, "Not opened: ../outside.txt is outside the project");
  EXPECT_FALSE(live.app->files.viewer);
  ASSERT_TRUE(live.until([&] { return find_node(live.out, Role::Button, "main.rs") != nullptr; }));
  live.click(Role::Button, "main.rs");
  EXPECT_TRUE(live.app->files.viewer);
  EXPECT_FALSE(live.app->file_open_refused);
}

TEST(files_app, EngineErrorsShowAboveTheList) {
  {
    FilesLive live;
    live.search("(unclosed", /*regex=*/true);
    EXPECT_TRUE(live.until([&] { return live.painted("Invalid regular expression"); }))
        << live.app->search.query << " " << live.requests("/api/experimental/fs/grep") << " "
        << (live.app->search.grep_results ? "answered" : "no answer");
  }
  {
    // Faults are fixed when the fake is built, so this case needs a fixture of its own.
    FilesLive live({k7_fake_engine::Fault{.method = "GET", .path = "/api/experimental/fs/grep", .status = 404}});
    live.search("guide");
    EXPECT_TRUE(live.until(
        [&] { return live.painted("This Engine has no project search yet; restart it on the current build"); }));
  }
}

TEST(files_app, AnRsChipDrawsTheAtlas) {
  FilesLive live;
  live.app->files_panel_open = false;  // the tree would draw the atlas too
  // The session is opened by its id, so the list has to have arrived from the engine first.
  ASSERT_TRUE(live.until([&] { return !live.app->session_list.empty() && !live.app->catalog_loading; }));
  live.app->open_session_by_id("ses_demo0003");
  ASSERT_TRUE(live.until([&] { return live.app->prompt_gate(); }));
  ASSERT_TRUE(live.app->attach_path("ses_demo0003", live.project + "/main.rs"));
  live.frame();
  live.frame();
  const auto texture = live.driver.gui().memory().get<k7_gui::TextureId>(k7_gui::Id::from("k7-file-type-atlas"));
  ASSERT_TRUE(texture);
  // A remembered id alone would not show that the texture exists, so the texture store is asked as
  // well.
  EXPECT_TRUE(live.driver.gui().textures().textures().contains(*texture));
}

}  // namespace
}  // namespace k7_app
