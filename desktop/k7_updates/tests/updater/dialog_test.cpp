// The update dialog drawn headless: each phase's title, texts and buttons,
// what each control does to the updater, the close paths and the width.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/k7_updates/dialog.hpp"
#include "gui/k7_gui/headless.hpp"
#include "gui/k7_gui/modal.hpp"
#include "timeline/fonts/fonts.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace k7_updates {
namespace {

using k7_gui::Role;

// Runs the dialog without a real window or worker. A test sets u and chat, draws with settle, acts
// through click or the driver, then reads u or the accessibility nodes of the last frame in out.
// The launcher stored in u keeps the host's address, so a host must not be copied or moved.
struct DialogHost {
  k7_gui::HeadlessDriver d;
  Updater u;
  bool chat = false;
  std::vector<UpdateJob> jobs;
  std::vector<platform::Sender<UpdateEvent>> senders;
  k7_gui::FrameOutput out;
  std::function<void(k7_gui::GuiContext&)> after;  // drawn after the dialog

  // node, buttons and click all read the accessibility nodes, so both the driver and the gui are
  // told to produce them.
  explicit DialogHost(k7_gui::Vec2 size = {1280, 800}) : d({.size = size, .nodes = true}) {
    fonts::install_fonts(d.gui());
    d.gui().set_nodes_enabled(true);
    d.gui().viewport().focused = true;
    u.running_version = "1.0";
    u.dialog_open = true;
    // Records each job instead of running it. The senders are kept alive and nothing is sent on
    // them, so a started check stays unfinished for the whole test.
    u.launch_worker = [this](UpdateJob job, platform::Sender<UpdateEvent> done, k7_gui::RepaintHandle) {
      jobs.push_back(std::move(job));
      senders.push_back(std::move(done));
    };
  }
  // The palette is installed in every frame before the dialog is drawn. What after draws comes
  // later in the same frame, which lets a test put another modal above the dialog.
  void frame() {
    out = d.frame([&](k7_gui::GuiContext& ctx) {
      widgets::install_palette(ctx, widgets::kModeLight, 0);
      update_dialog(u, ctx, chat);
      if (after) after(ctx);
    });
  }
  // Input is taken over a few frames; the dialog measures its height in
  // its first.
  void frames() {
    for (int i = 0; i < 3; ++i) frame();
  }
  void settle() { frames(); }
  // A label's text may be in its value instead of its label, so Role::Label is matched on either.
  // The first match is returned, null if there is none. The pointer leads into out, which the next
  // frame replaces.
  const k7_gui::AccessNode* node(Role role, std::string_view label) const {
    for (const auto& n : out.nodes)
      if (n.role == role && (n.label == label || (role == Role::Label && n.value == label))) return &n;
    return nullptr;
  }
  std::vector<std::string> buttons() const {
    std::vector<std::string> names;
    for (const auto& n : out.nodes)
      if (n.role == Role::Button) names.push_back(n.label);
    return names;
  }
  // Clicks the middle of the button as last drawn, so a frame must have been drawn before. Returns
  // false, with no click sent, when the button is not there; a caller should assert on that, or a
  // missing button passes for one that changes nothing.
  bool click(std::string_view label) {
    const auto* n = node(Role::Button, label);
    if (!n) return false;
    d.click_at({(n->rect.left + n->rect.right) / 2, (n->rect.top + n->rect.bottom) / 2});
    frames();
    return true;
  }
};

// This hint goes with restart_when_ready false and the next one with true; each downloading row
// expects its own and demands that the other is absent.
const std::string kHintWait =
    "Your chats can continue without interruption. You will be asked before restarting once the download and any "
    "active chat finish.";
const std::string kHintAuto =
    "Your chats can continue. Quillmarsh will restart automatically as soon as the download and any active chat "
    "finish.";

TEST(UpdateDialog, EachPhaseShowsItsTitleTextsAndButtons) {
  struct Row {
    std::string name;
    UpdatePhase phase;
    bool chat = false;
    std::optional<UpdateNotice> notice;
    bool restart_when_ready = false;
    std::optional<std::string> running = "1.0";
    std::string title;
    std::vector<std::string> texts;    // Labels that must be there
    std::vector<std::string> absent;   // Labels that must not
    std::vector<std::string> buttons;  // in order, after "Close update dialog"
  };
  // ready_chat is the beginning of ready_ask. Since node compares whole labels, the two can still
  // be told apart, and a row can require one and rule out the other.
  const std::string ready_ask = "Quillmarsh 2.0 has been downloaded and is ready to install. Restart Quillmarsh now?";
  const std::string ready_chat = "Quillmarsh 2.0 has been downloaded and is ready to install.";
  // Where running is given as {} the version is unknown, and the dialog drops the number or the
  // whole line with the current version. A notice takes the place of the up to date text: in the
  // failure row "no network" is shown and the usual sentence is not.
  const std::vector<Row> rows = {
      {"idle", UpdatePhase::idle(), false, {}, false, "1.0", "Software update", {"Quillmarsh is up to date (1.0)."},
       {}, {"Check again", "Close"}},
      {"idle, version unknown", UpdatePhase::idle(), false, {}, false, {}, "Software update",
       {"Quillmarsh is up to date."}, {"Quillmarsh is up to date (1.0)."}, {"Check again", "Close"}},
      {"idle with a failure", UpdatePhase::idle(), false, UpdateNotice{NoticeKind::CheckFailed, "no network"}, false,
       "1.0", "Software update", {"no network"}, {"Quillmarsh is up to date (1.0)."}, {"Check again", "Close"}},
      {"idle with news", UpdatePhase::idle(), false, UpdateNotice{NoticeKind::Info, "Quillmarsh is up to date (1.0)."},
       false, "1.0", "Software update", {"Quillmarsh is up to date (1.0)."}, {}, {"Check again", "Close"}},
      {"checking", UpdatePhase::checking(true), false, {}, false, "1.0", "Checking for updates",
       {"Checking for a newer release…"}, {}, {"Close"}},
      {"downloading", UpdatePhase::downloading("2.0", false), false, {}, false, "1.0", "Updating Quillmarsh",
       {"Downloading Quillmarsh 2.0 in the background…", kHintWait}, {kHintAuto}, {"Restart when ready", "Later"}},
      {"downloading, restart when ready", UpdatePhase::downloading("2.0", true), false, {}, true, "1.0",
       "Updating Quillmarsh", {kHintAuto}, {kHintWait}, {"Ask before restarting", "Later"}},
      {"ready, a chat runs", UpdatePhase::ready("2.0"), true, {}, false, "1.0", "Update ready",
       {ready_chat, "A chat is currently running. Choose whether to restart automatically as soon as the chat finishes."},
       {ready_ask, "Current version: 1.0"}, {"Restart when chat finishes", "Restart now", "Later"}},
      {"ready", UpdatePhase::ready("2.0"), false, {}, false, "1.0", "Update ready", {ready_ask, "Current version: 1.0"},
       {ready_chat}, {"Restart to update", "Later"}},
      {"ready, version unknown", UpdatePhase::ready("2.0"), false, {}, false, {}, "Update ready", {ready_ask},
       {"Current version: 1.0"}, {"Restart to update", "Later"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DialogHost h;
    h.u.phase = row.phase;
    h.chat = row.chat;
    h.u.notice = row.notice;
    h.u.restart_when_ready = row.restart_when_ready;
    h.u.running_version = row.running;
    h.settle();
    EXPECT_NE(h.node(Role::Window, row.title), nullptr);
    for (const std::string& t : row.texts) EXPECT_NE(h.node(Role::Label, t), nullptr) << t;
    for (const std::string& t : row.absent) EXPECT_EQ(h.node(Role::Label, t), nullptr) << t;
    std::vector<std::string> want{"Close update dialog"};
    want.insert(want.end(), row.buttons.begin(), row.buttons.end());
    EXPECT_EQ(h.buttons(), want);
    const bool spinning = std::ranges::any_of(h.out.nodes, [](const auto& n) { return n.role == Role::ProgressIndicator; });
    // Compared for equality, so a spinner left in an idle or ready row fails just as one missing
    // from the other rows does.
    EXPECT_EQ(spinning, row.phase.kind == PhaseKind::Checking || row.phase.kind == PhaseKind::Downloading);
  }
}

// Closing has a lasting effect in Ready: Later, the close icon and the wait for the chat all store
// 2.0 as announced_version, while both restart buttons leave it empty. Later keeps
// restart_when_ready during a download but clears it in Ready. Ask before restarting is the one
// control here that leaves the dialog open.
TEST(UpdateDialog, ControlsChangeTheUpdater) {
  struct Row {
    std::string name;
    UpdatePhase phase;
    bool chat;
    bool restart_when_ready;
    std::string control;
    bool open_after;
    bool restart_when_ready_after;
    std::optional<std::string> announced_after;
    RestartRequest request;
  };
  const auto downloading = UpdatePhase::downloading("2.0", false);
  const auto ready = UpdatePhase::ready("2.0");
  const auto none = RestartRequest::None;
  const std::vector<Row> rows = {
      {"idle close", UpdatePhase::idle(), false, false, "Close", false, false, {}, none},
      {"checking close icon", UpdatePhase::checking(true), false, false, "Close update dialog", false, false, {}, none},
      {"restart when ready", downloading, false, false, "Restart when ready", false, true, {}, none},
      {"ask before restarting", downloading, false, true, "Ask before restarting", true, false, {}, none},
      {"downloading later", downloading, false, true, "Later", false, true, {}, none},
      {"downloading close icon", downloading, false, false, "Close update dialog", false, false, {}, none},
      {"restart when the chat finishes", ready, true, false, "Restart when chat finishes", false, true, "2.0", none},
      {"restart now", ready, true, true, "Restart now", false, false, {}, RestartRequest::RestartAndRecover},
      {"restart to update", ready, false, true, "Restart to update", false, false, {}, RestartRequest::Restart},
      {"ready later", ready, false, true, "Later", false, false, "2.0", none},
      {"ready later, chat", ready, true, true, "Later", false, false, "2.0", none},
      {"ready close icon", ready, false, false, "Close update dialog", false, false, "2.0", none},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DialogHost h;
    h.u.phase = row.phase;
    h.chat = row.chat;
    h.u.restart_when_ready = row.restart_when_ready;
    h.settle();
    ASSERT_TRUE(h.click(row.control));
    EXPECT_EQ(h.u.dialog_open, row.open_after);
    EXPECT_EQ(h.u.restart_when_ready, row.restart_when_ready_after);
    EXPECT_EQ(h.u.announced_version, row.announced_after);
    EXPECT_EQ(h.u.restart_request, row.request);
    // None of these controls starts a job; that is left to Check again.
    EXPECT_TRUE(h.jobs.empty());
  }
}

TEST(UpdateDialog, CheckAgainStartsOneCheckShownFromTheNextFrame) {
  DialogHost h;
  h.u.notice = UpdateNotice{NoticeKind::DownloadFailed, "update archive digest mismatch"};
  h.settle();
  ASSERT_NE(h.node(Role::Label, "update archive digest mismatch"), nullptr);
  const auto* again = h.node(Role::Button, "Check again");
  ASSERT_NE(again, nullptr);
  // Taken as numbers before the first click, because again points into out and is stale after the
  // next frame.
  const k7_gui::Vec2 at{(again->rect.left + again->rect.right) / 2, (again->rect.top + again->rect.bottom) / 2};
  // A burst of clicks: the first starts the check, the rest find no button.
  for (int i = 0; i < 4; ++i) {
    h.d.click_at(at);
    h.frames();
  }
  // Once the phase is checking, the later clicks at the same point neither start a second job nor
  // close the dialog.
  ASSERT_EQ(h.jobs.size(), 1u);
  EXPECT_TRUE(h.jobs[0].manual);
  EXPECT_EQ(h.u.phase, UpdatePhase::checking(true));
  EXPECT_TRUE(h.u.dialog_open);
  EXPECT_NE(h.node(Role::Window, "Checking for updates"), nullptr);
}

TEST(UpdateDialog, EscapeBackdropAndEnter) {
  {  // Escape in Ready: closed, and announced.
    DialogHost h;
    h.u.phase = UpdatePhase::ready("2.0");
    h.chat = true;
    h.settle();
    h.d.key(k7_gui::Key::Escape);
    h.frames();
    EXPECT_FALSE(h.u.dialog_open);
    EXPECT_EQ(h.u.announced_version, "2.0");
  }
  {  // Escape under another modal: the dialog stays.
    DialogHost h;
    // The second modal is drawn later in the frame and so lies on top. Escape belongs to the
    // topmost modal alone; otherwise one key press would close the dialog beneath it too.
    h.after = [](k7_gui::GuiContext& ctx) {
      (void)k7_gui::show_modal(ctx, {.id = "k7-above", .title = "Above", .size = {200, 100}}, [] {});
    };
    h.settle();
    h.d.key(k7_gui::Key::Escape);
    h.frames();
    EXPECT_TRUE(h.u.dialog_open);
  }
  {  // A backdrop click while downloading: closed, nothing announced.
    DialogHost h;
    h.u.phase = UpdatePhase::downloading("2.0", false);
    h.settle();
    h.d.click_at({5, 5});
    h.frames();
    EXPECT_FALSE(h.u.dialog_open);
    // Only a version that is ready gets announced, so closing during the download must leave this
    // empty for the later Ready phase.
    EXPECT_EQ(h.u.announced_version, std::nullopt);
  }
  // Enter restarts only in Ready without a chat.
  for (const bool chat : {false, true}) {
    DialogHost h;
    h.u.phase = UpdatePhase::ready("2.0");
    h.chat = chat;
    h.settle();
    h.d.key(k7_gui::Key::Enter);
    h.frames();
    // With a chat running, Enter neither restarts nor closes the dialog. Without one it acts like
    // Restart to update: the request is Restart and the dialog closes.
    EXPECT_EQ(h.u.restart_request, chat ? RestartRequest::None : RestartRequest::Restart) << chat;
    EXPECT_EQ(h.u.dialog_open, chat) << chat;
  }
}

TEST(UpdateDialog, WidthFollowsTheWindow) {
  // The width follows the window only between two ends: 400 gives 352, while 2000 stops at 420,
  // the width the scene's grid uses too.
  EXPECT_EQ(update_dialog_width(300), 280.0f);
  EXPECT_EQ(update_dialog_width(400), 352.0f);
  EXPECT_EQ(update_dialog_width(2000), 420.0f);
  for (const auto& [screen, content] : {std::pair{300.0f, 280.0f}, std::pair{2000.0f, 420.0f}}) {
    DialogHost h({screen, 700});
    h.settle();
    const auto* window = h.node(Role::Window, "Software update");
    ASSERT_NE(window, nullptr);
    // The window is the content plus 40 for the frame: 320 and 460 here. Half a unit is allowed
    // for rounding.
    EXPECT_NEAR(window->rect.width(), content + 40.0f, 0.5f) << screen;
  }
}

}  // namespace
}  // namespace k7_updates
