// The main window's per-frame Leafsmith step: the window's focus noted every
// frame, the focus given back after a Leafsmith tool call, the active
// document asked for after one completed, and its path opened in the viewer.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/k7_app/leafsmith_follow.hpp"
#include "desktop/k7_app/main_view.hpp"
#include "desktop/k7_app/tests/app_fixture.hpp"

namespace k7_app {
namespace {

using namespace testing_support;

// Counts what the step starts.
struct StarterCounts {
  int focus_now = 0, delayed = 0, active = 0;
  void install(LeafsmithState& s) {
    s.starters.focus_now = [this] { ++focus_now; };
    s.starters.delayed_focus = [this] { ++delayed; };
    s.starters.active_document = [this](std::shared_ptr<k7_leafsmith::ActivePathSlot>) { ++active; };
  }
};

TEST(LeafsmithFollowStep, FlagsFocusAndSlotTable) {
  struct Row {
    const char* name;
    bool finished, refocus, completed;
    std::optional<bool> viewport_focused;
    std::optional<std::string> waiting;
    int focus_now, delayed, active;
    std::optional<std::string> returned;
  };
  const std::vector<Row> rows = {
      {"nothing", false, false, false, true, std::nullopt, 0, 0, 0, std::nullopt},
      {"ended, started while focused", true, true, false, false, std::nullopt, 1, 1, 0, std::nullopt},
      {"ended, started elsewhere", true, false, false, true, std::nullopt, 0, 0, 0, std::nullopt},
      {"focus wanted but not ended yet", false, true, false, true, std::nullopt, 0, 0, 0, std::nullopt},
      {"completed", true, false, true, std::nullopt, std::nullopt, 0, 0, 1, std::nullopt},
      {"completed and refocus", true, true, true, true, std::nullopt, 1, 1, 1, std::nullopt},
      {"a path waits", false, false, false, true, "/p/doc.docx", 0, 0, 0, "/p/doc.docx"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    k7_gui::HeadlessDriver driver;
    driver.gui().viewport().focused = r.viewport_focused;
    LeafsmithState state;
    StarterCounts counts;
    counts.install(state);
    state.finished = r.finished;
    state.started_while_focused = r.refocus;
    state.completed = r.completed;
    state.active_path->path = r.waiting;
    std::optional<std::string> got;
    driver.frame([&](k7_gui::GuiContext& ctx) {
      if (ctx.pass_index() == 1) got = leafsmith_take_open_request(state, ctx);
    });
    EXPECT_EQ(got, r.returned);
    EXPECT_EQ(counts.focus_now, r.focus_now);
    EXPECT_EQ(counts.delayed, r.delayed);
    EXPECT_EQ(counts.active, r.active);
    EXPECT_EQ(state.window_focused, r.viewport_focused.value_or(false));
    EXPECT_FALSE(state.finished);
    EXPECT_FALSE(state.completed);
    // A refocus wish outlives frames until its call ends.
    EXPECT_EQ(state.started_while_focused, r.refocus && !r.finished);
    EXPECT_FALSE(state.active_path->take());  // taken, and left empty
  }
}

TEST(LeafsmithFollowStep, TheRealFocusCommandRaisesTheWindowNowAndLater) {
  k7_gui::HeadlessDriver driver;
  LeafsmithState state;
  state.finished = state.started_while_focused = true;
  state.starters.delayed_focus = [] {};  // the delayed one has its own test
  driver.frame([&](k7_gui::GuiContext& ctx) {
    if (ctx.pass_index() == 1) leafsmith_take_open_request(state, ctx);
  });
  // Queued from the step: the next frame carries the raise.
  const k7_gui::FrameOutput next = driver.frame([](k7_gui::GuiContext&) {});
  EXPECT_EQ(next.window_requests, (std::vector{k7_gui::WindowRequest::Raise}));

  // The link the jobs get raises the window from any thread.
  const k7_leafsmith::LeafsmithLink link = leafsmith_link_for(driver.gui());
  std::thread([link] { link.focus_window(); }).join();
  EXPECT_EQ(driver.frame([](k7_gui::GuiContext&) {}).window_requests, (std::vector{k7_gui::WindowRequest::Raise}));
}

TEST(LeafsmithFollowStep, AnActiveDocumentOpensInTheViewer) {
  const fs::path dir = scratch_dir();
  write_file(dir / "report.docx", "x");
  Harness h(dir.string());
  App& app = *h.app;
  app.ui_trace = k7_diagnostics::UiTrace(true);
  StarterCounts counts;
  counts.install(app.leafsmith);
  // A completed Leafsmith call: the step asks for the active document, whose
  // job leaves its path in the slot; the next frame opens it.
  app.leafsmith.finished = app.leafsmith.completed = true;
  h.driver.frame([&](k7_gui::GuiContext& ctx) { app_layout(app, ctx); });
  EXPECT_EQ(counts.active, 1);
  EXPECT_FALSE(app.files.open_path());
  app.leafsmith.active_path->path = (dir / "report.docx").string();
  h.driver.frame([&](k7_gui::GuiContext& ctx) { app_layout(app, ctx); });
  EXPECT_EQ(app.ui_trace.current_action(), "open_leafsmith");
  EXPECT_EQ(app.files.open_path(), fs::canonical(dir / "report.docx").string());
  EXPECT_FALSE(app.leafsmith.active_path->take());
}

}  // namespace
}  // namespace k7_app
