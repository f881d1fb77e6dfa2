// The settings window and the rename dialog as drawn: geometry, the
// appearance and experimental pages, the ways in and out, the rename rules,
// the accessibility of their elements and the scrim's pixels.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "client/k7_experimental/experimental.hpp"
#include "desktop/k7_app/app.hpp"
#include "desktop/k7_app/dialogs.hpp"
#include "desktop/k7_app/header.hpp"
#include "desktop/k7_app/settings.hpp"
#include "desktop/k7_app/sidebar.hpp"
#include "desktop/k7_app/tests/app_fixture.hpp"
#include "desktop/k7_app/tests/view_support.hpp"
#include "gui/k7_gui/interaction.hpp"
#include "imgui.h"
#include "timeline/ui/widgets/frames.hpp"
#include "timeline/ui/widgets/palette.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace k7_app {
namespace {

using namespace testing_support;
using k7_gui::Role;

// The page drawn behind the dialogs and the colour handed to pixels() are the same white, so the
// expected colour under the scrim can be computed from one known base.
const k7_gui::Color kWhite = k7_gui::Color::from_rgb(255, 255, 255);

// The window as the frame layout draws these dialogs: a main window (a
// white page with the sidebar), then the settings modal, then the rename
// modal.
struct DialogScene {
  // The size is set before the first frame because the dialogs take their geometry from the
  // viewport. Without nodes enabled the lookups by role and label would have nothing to search.
  // The rename tests rely on these two sessions: "ses_a" is Alpha, "ses_b" is Beta.
  explicit DialogScene(k7_gui::Vec2 size = {1000, 700}) {
    h.driver.gui().viewport().size = size;
    h.driver.gui().set_nodes_enabled(true);
    h.app->session_list = {{"ses_a", "Alpha"}, {"ses_b", "Beta"}};
  }
  // The closure holds `this`, so the scene must stay alive and in place while it is used. It reads
  // the app's fields anew in each frame, which lets a test change them directly between two runs.
  std::function<void(k7_gui::GuiContext&)> layout() {
    return [this](k7_gui::GuiContext& ctx) {
      // Mode::system counts as dark here, whatever the viewport's appearance; only an explicit
      // light mode installs the light palette.
      const bool dark = h.app->appearance_mode != k7_state::Mode::light;
      widgets::install_palette(ctx, dark ? widgets::kModeDark : widgets::kModeLight,
                               static_cast<std::uint8_t>(h.app->appearance_preset));
      k7_gui::fullscreen_window("main", [&] {
        const k7_gui::Vec2 s = ctx.viewport().size;
        // The white covers the whole screen, while the sidebar below is held to 200 px. Points to
        // the right of it are therefore plain white until a dialog or its scrim is drawn over
        // them.
        ImGui::GetWindowDrawList()->AddRectFilled({0, 0}, {s.x, s.y}, k7_gui::to_imgui(kWhite));
        k7_gui::Region region = k7_gui::current_region(ctx);
        region.available.x = 200;
        session_list_sidebar(*h.app, false, region);
      });
      // The order matters when both are open: the rename dialog is drawn second and so lies on
      // top, which is what the Escape test and the accessibility test build on.
      settings_modal(*h.app, ctx);
      rename_modal(*h.app, ctx);
    };
  }
  k7_gui::FrameOutput run() { return settle(h.driver, layout()); }
  // Activates the first node with this role and label; the frame of the action.
  k7_gui::FrameOutput act(Role role, std::string_view label) {
    // The layout is settled first, so the id comes from nodes that reflect the current state. A
    // label that is not found fails the test but pushes no event, and the settled frame is
    // returned instead.
    const k7_gui::FrameOutput out = run();
    const k7_gui::AccessNode* n = find_node(out, role, label);
    EXPECT_NE(n, nullptr) << label;
    if (!n) return out;
    h.driver.push(k7_gui::ActivateEvent{n->id.value});
    // A single frame and not a settled run: the caller gets the output of the very frame that
    // handled the event, including its discard reasons, which later frames would not repeat.
    return h.driver.frame(layout());
  }
  // Sets the state directly, so no page row is clicked and no click's side effects are mixed in.
  // The tests use 1 for the appearance, 2 for the team chat, 4 for usage and 5 for the
  // experimental switches.
  void open_settings(std::uint8_t page) {
    h.app->settings_open = true;
    h.app->settings_page = page;
  }

  Harness h;
};

// The result points into `out.nodes`, so `out` must outlive it. It is null when no node in this
// frame has the parent's id.
const k7_gui::AccessNode* parent_of(const k7_gui::FrameOutput& out, const k7_gui::AccessNode& n) {
  for (const k7_gui::AccessNode& p : out.nodes)
    if (p.id == n.parent) return &p;
  return nullptr;
}

TEST(k7_settings_view, WindowAndPageColumnSizes) {
  struct Row {
    k7_gui::Vec2 screen, window, column;
  };
  // The same sizes as settings_window_size and settings_page_size give, now measured on the drawn
  // nodes. On a 200 × 200 screen the window keeps its minimum of 320 × 280 and is larger than the
  // screen.
  for (const Row& r : {Row{{300, 300}, {320, 280}, {96, 248}}, Row{{1000, 700}, {760, 600}, {536, 568}},
                       Row{{448, 700}, {400, 600}, {176, 568}}, Row{{200, 200}, {320, 280}, {96, 248}},
                       Row{{8192, 8192}, {760, 600}, {536, 568}}}) {
    DialogScene s(r.screen);
    s.open_settings(5);
    const k7_gui::FrameOutput out = s.run();
    const k7_gui::AccessNode* w = find_node(out, Role::Window, "Settings");
    ASSERT_NE(w, nullptr) << r.screen.x;
    EXPECT_EQ(w->rect.width(), r.window.x) << r.screen.x;
    EXPECT_EQ(w->rect.height(), r.window.y) << r.screen.x;
    // The column is reached through its title: the label's parent node is the page column, whose
    // rect is measured below.
    const k7_gui::AccessNode* title = find_label(out, "Experimental");
    ASSERT_NE(title, nullptr);
    const k7_gui::AccessNode* column = parent_of(out, *title);
    ASSERT_NE(column, nullptr);
    EXPECT_EQ(column->rect.width(), r.column.x) << r.screen.x;
    EXPECT_EQ(column->rect.height(), r.column.y) << r.screen.x;
  }
}

TEST(k7_settings_view, WaysOut) {
  struct Row {
    const char* name;
    std::function<void(DialogScene&, const k7_gui::FrameOutput&)> act;
    bool closes;
  };
  // On the 1000 × 700 screen the centred 760 × 600 window covers x 120 to 880 and y 50 to 650. The
  // click at (990, 690) therefore hits the backdrop, and the one at (500, 630) lands inside, 20 px
  // above the lower edge.
  const Row rows[] = {
      {"close button",
       [](DialogScene& s, const k7_gui::FrameOutput& out) {
         s.h.driver.push(k7_gui::ActivateEvent{find_node(out, Role::Button, "Close settings")->id.value});
       },
       true},
      {"Escape", [](DialogScene& s, const k7_gui::FrameOutput&) { s.h.driver.key(k7_gui::Key::Escape); }, true},
      {"Ctrl+Escape", [](DialogScene& s, const k7_gui::FrameOutput&) { s.h.driver.key(k7_gui::Key::Escape, {.ctrl = true}); },
       false},
      {"backdrop click", [](DialogScene& s, const k7_gui::FrameOutput&) { s.h.driver.click_at({990, 690}); }, true},
      {"click inside", [](DialogScene& s, const k7_gui::FrameOutput&) { s.h.driver.click_at({500, 690 - 60}); }, false},
      {"Check for updates…",
       [](DialogScene& s, const k7_gui::FrameOutput& out) {
         s.h.driver.push(k7_gui::ActivateEvent{find_node(out, Role::Button, "Check for updates…")->id.value});
       },
       true},
      {"the header's settings button",
       [](DialogScene& s, const k7_gui::FrameOutput&) { click_header_item(*s.h.app, HeaderItem::Settings, false); },
       true},
  };
  for (const Row& r : rows) {
    DialogScene s;
    s.open_settings(1);
    // The key is put in while the appearance page is open, so the rows also show that forgetting
    // it does not depend on the providers page being the one on screen.
    s.h.app->providers.typed_keys["anthropic"] = "sk-typed";
    const k7_gui::FrameOutput out = s.run();
    // Most rows only queue an input, which the run after this handles; the header row calls its
    // handler directly.
    r.act(s, out);
    s.run();
    EXPECT_EQ(s.h.app->settings_open, !r.closes) << r.name;
    // A key typed and not sent is forgotten when the window closes.
    EXPECT_EQ(s.h.app->providers.typed_keys.empty(), r.closes) << r.name;
  }
}

// With both dialogs open one key press must close one dialog. The first Escape goes to the rename
// dialog on top and leaves settings_open set; the second finds only the settings window left.
TEST(k7_settings_view, EscapeClosesOnlyTheRenameDialogOnTop) {
  DialogScene s;
  s.open_settings(1);
  s.run();
  s.h.app->begin_rename_session("ses_a");
  s.run();
  s.run();
  s.h.driver.key(k7_gui::Key::Escape);
  s.run();
  EXPECT_FALSE(s.h.app->rename_session.has_value());
  EXPECT_TRUE(s.h.app->settings_open);
  s.h.driver.key(k7_gui::Key::Escape);
  s.run();
  EXPECT_FALSE(s.h.app->settings_open);
}

TEST(k7_settings_view, PageRowsAskForTheirData) {
  DialogScene s;
  s.open_settings(1);
  s.act(Role::Button, "Usage");
  s.run();
  EXPECT_EQ(s.h.app->settings_page, 4);
  EXPECT_TRUE(s.h.app->usage.loading());
  // No reply arrives between the two clicks, so the second one finds the first request still
  // unanswered and must not send another. Three clicks in all thus leave two commands in the
  // queue.
  s.act(Role::Button, "Providers");
  s.act(Role::Button, "Providers");
  s.run();
  auto sent = s.h.worker.take_commands();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<EngineCommand::LoadUsage>(sent[0]));
  EXPECT_TRUE(std::holds_alternative<EngineCommand::LoadIntegrations>(sent[1]));  // once
  // A refused usage request leaves the page not loading, so it asks again.
  s.h.app->usage.in_flight.reset();
  s.h.worker.close_commands();
  s.act(Role::Button, "Usage");
  EXPECT_FALSE(s.h.app->usage.in_flight);
}

// Waits (at most 5 s) until `path` holds `needle`.
bool file_gets(const fs::path& path, std::string_view needle) {
  // The store writes in the background, so a read straight after the click may still find the old
  // text. Polling ends at the first match, and the steady clock keeps the limit free of changes to
  // the system time.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < end) {
    if (read_file(path).find(needle) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Counts the entries equal to `reason` instead of only looking for one, so a frame discarded twice
// for the same change is told apart from one discarded once.
int discards(const k7_gui::FrameOutput& out, std::string_view reason) {
  int n = 0;
  for (const std::string& r : out.discard_reasons) n += r == reason;
  return n;
}

TEST(k7_settings_view, TeamChatPageShowsTheAccountOnceSignedIn) {
  DialogScene s;
  s.open_settings(2);
  k7_gui::FrameOutput out = s.run();
  EXPECT_NE(find_label(out, "Accedi alla chat del team dal pulsante Chat nell'intestazione per gestire "
                            "account e dispositivi."),
            nullptr);
  EXPECT_EQ(find_node(out, Role::Button, "Esci"), nullptr);
  k7_chat_client::ChatSnapshot signed_in;
  signed_in.auth = "signed_in";
  signed_in.email = "ada@example.com";
  signed_in.name = "Ada Rossi";
  // The account reaches the page through this shared snapshot. Storing a signed-in one between two
  // runs is enough to replace the sign-in text with the account's buttons and to fill the name
  // field from the snapshot.
  s.h.app->team_chat.state->store_if_changed(signed_in);
  out = s.run();
  EXPECT_NE(find_node(out, Role::Button, "Esci"), nullptr);
  EXPECT_NE(find_node(out, Role::Button, "Salva"), nullptr);
  EXPECT_EQ(s.h.app->team_chat.name_input, "Ada Rossi");
}

TEST(k7_settings_view, AppearanceIsStoredAndRedrawnOnce) {
  DialogScene s;
  const fs::path state = scratch_dir() / "state.json";
  s.h.load_state(state);
  s.open_settings(1);
  // "Chiaro" selects the light mode. The frame that takes the click is discarded once, since what
  // it had drawn so far used the old palette, and the choice must then turn up in the state file.
  k7_gui::FrameOutput out = s.act(Role::Button, "Chiaro");
  EXPECT_EQ(s.h.app->appearance_mode, k7_state::Mode::light);
  EXPECT_EQ(discards(out, "appearance changed"), 1);
  EXPECT_TRUE(file_gets(state, "\"light\"")) << read_file(state);
  out = s.act(Role::Button, "Claude");
  EXPECT_EQ(s.h.app->appearance_preset, k7_state::Preset::claude);
  EXPECT_TRUE(file_gets(state, "\"claude\"")) << read_file(state);
  // The current choice again: nothing to store, nothing redrawn.
  out = s.act(Role::Button, "Claude");
  EXPECT_EQ(discards(out, "appearance changed"), 0);
  EXPECT_EQ(s.h.app->client_state_notice, std::nullopt);
  out = s.run();
  EXPECT_NE(find_label(out, "Crema e grigi caldi, azioni neutre. Ispirato a Claude."), nullptr);
}

TEST(k7_settings_view, AppearanceWithoutAWriterSaysSoAndWithoutAStoreSaysNothing) {
  DialogScene s;
  const fs::path state = scratch_dir() / "state.json";
  k7_state::StoreOptions options;
  // A save that throws stands for a writer that dies while the app runs on. The store itself opens
  // normally, so the failure shows only when something is to be written.
  options.save = [](const fs::path&, const k7_state::ClientStateSnapshot&) -> k7_state::SaveResult {
    throw std::runtime_error("writer gone");
  };
  s.h.app->client_state = std::make_unique<k7_state::ClientStateStore>(
      std::move(k7_state::ClientStateStore::open(state, "/proj", {}, options).store));
  // The first write ends the writer; wait until the store sees it gone.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Each call asks for a write and also tells whether the writer still accepts one. The first true
  // answer triggers the throwing save; the loop ends once a call is refused, or after 5 s.
  while (s.h.app->client_state->schedule_write() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  s.open_settings(1);
  s.act(Role::Button, "Chiaro");
  const std::string notice = "Tema non salvato: il salvataggio delle preferenze non è disponibile.";
  EXPECT_EQ(s.h.app->client_state_notice, notice);
  EXPECT_EQ(s.h.app->appearance_mode, k7_state::Mode::light);  // in effect all the same
  EXPECT_NE(find_label(s.run(), notice), nullptr);

  // This scene has no store at all. Having nowhere to save is not a failed save: the mode changes
  // and the frame is redrawn as before, but no notice is set.
  DialogScene bare;
  bare.open_settings(1);
  const k7_gui::FrameOutput out = bare.act(Role::Button, "Chiaro");
  EXPECT_EQ(bare.h.app->appearance_mode, k7_state::Mode::light);
  EXPECT_EQ(discards(out, "appearance changed"), 1);
  EXPECT_EQ(bare.h.app->client_state_notice, std::nullopt);
}

TEST(k7_settings_view, ExperimentalSwitchesWriteTheFile) {
  DialogScene s;
  const fs::path file = scratch_dir() / "experimental.json";
  s.h.app->experimental_path = file;
  s.open_settings(5);
  k7_gui::FrameOutput out = s.run();
  const k7_gui::AccessNode* reset = find_node(out, Role::Button, "Reset to defaults");
  ASSERT_NE(reset, nullptr);
  // With the flags still at their defaults there is nothing to reset, so the button is there but
  // disabled. "View session context" is absent altogether until the inspector's switch is on.
  EXPECT_TRUE(reset->disabled);
  EXPECT_EQ(find_node(out, Role::Button, "View session context"), nullptr);

  // Switched on and off again to see both directions: the animation time drops to 0 and then
  // returns to a positive value, and the flag is back at its default before the next switches.
  s.act(Role::Switch, "Reduce motion");
  EXPECT_EQ(s.h.driver.gui().style().animation_time, 0.0f);  // applied to the theme in use at once
  s.act(Role::Switch, "Reduce motion");
  EXPECT_GT(s.h.driver.gui().style().animation_time, 0.0f);
  s.act(Role::Switch, "Wide reading column");
  EXPECT_TRUE(s.h.app->experimental.wide);
  EXPECT_EQ(read_file(file), k7_experimental::experimental_flags_text(s.h.app->experimental));
  s.act(Role::Switch, "Context inspector (advanced)");
  EXPECT_TRUE(s.h.app->context_snapshot.open);
  out = s.run();
  ASSERT_NE(find_node(out, Role::Button, "View session context"), nullptr);
  EXPECT_FALSE(find_node(out, Role::Button, "Reset to defaults")->disabled);

  // "View session context" closes the window and asks for the capture once.
  s.h.app->context_snapshot.session = "ses_a";
  // Empties the queue, so the single command counted below can only be the button's.
  s.h.worker.take_commands();
  s.h.app->providers.typed_keys["openai"] = "sk-typed";
  s.act(Role::Button, "View session context");
  EXPECT_FALSE(s.h.app->settings_open);
  EXPECT_TRUE(s.h.app->providers.typed_keys.empty());
  EXPECT_TRUE(s.h.app->context_snapshot.pending);
  auto sent = s.h.worker.take_commands();
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<EngineCommand::InspectContext>(sent[0]));
  EXPECT_EQ(std::get<EngineCommand::InspectContext>(sent[0]).session_id, "ses_a");
  EXPECT_TRUE(std::get<EngineCommand::InspectContext>(sent[0]).enabled);
  // The button has just closed the window, so it must be opened again before the reset button can
  // be found.
  s.open_settings(5);

  // The reset must do more than clear the flags: it also closes the inspector that its switch had
  // opened, and the file is rewritten with the text of the default flags.
  s.act(Role::Button, "Reset to defaults");
  EXPECT_EQ(s.h.app->experimental, k7_experimental::ExperimentalFlags{});
  EXPECT_FALSE(s.h.app->context_snapshot.open);  // the same path as the switch
  EXPECT_EQ(read_file(file), k7_experimental::experimental_flags_text({}));
}

TEST(k7_settings_view, ReduceMotionFollowsTheThemeInUse) {
  for (k7_state::Mode mode : {k7_state::Mode::light, k7_state::Mode::dark}) {
    DialogScene s;
    s.h.app->appearance_mode = mode;
    s.open_settings(5);
    s.act(Role::Switch, "Reduce motion");
    // The layout installs the palette again in each frame. The extra run checks that the zero
    // animation time survives this, in the light theme as in the dark one.
    s.run();
    EXPECT_EQ(s.h.driver.gui().style().animation_time, 0.0f) << static_cast<int>(mode);
  }
}

TEST(k7_settings_view, ExperimentalSaveErrorShowsUnderTheSwitchesUntilASaveSucceeds) {
  DialogScene s;
  const fs::path dir = scratch_dir();
  // The folder "missing" does not exist, so the save fails and the error path runs.
  s.h.app->experimental_path = dir / "missing" / "experimental.json";
  s.open_settings(5);
  s.act(Role::Switch, "Message bubbles");
  // The bubbles are on by default; the click turned them off, and the failed save does not turn
  // them back on.
  EXPECT_FALSE(s.h.app->experimental.bubbles);  // stays as chosen
  ASSERT_TRUE(s.h.app->experimental_error.has_value());
  EXPECT_TRUE(s.h.app->experimental_error->starts_with("Experimental features not saved: "));
  EXPECT_EQ(s.h.app->status_text, *s.h.app->experimental_error);
  // Copied because the next successful save empties the optional, and the text is still needed to
  // check that its label is gone.
  const std::string error = *s.h.app->experimental_error;
  EXPECT_NE(find_label(s.run(), error), nullptr);

  s.h.app->experimental_path = dir / "experimental.json";
  s.act(Role::Switch, "Message bubbles");
  EXPECT_EQ(s.h.app->experimental_error, std::nullopt);
  EXPECT_EQ(find_label(s.run(), error), nullptr);
  EXPECT_EQ(read_file(dir / "experimental.json"), k7_experimental::experimental_flags_text(s.h.app->experimental));
}

TEST(k7_settings_view, PresetRowsShowTheirColourDotsWhenWideEnough) {
  struct Row {
    const char* name;
    k7_gui::Vec2 screen;
    k7_state::Mode mode;
    k7_gui::Appearance system;
    bool dots, dark_dots;
  };
  // An explicit mode wins over the system's appearance, which is why the first two rows set the
  // two against each other. Only Mode::system follows the viewport. In the narrow row dark_dots
  // just picks the colour that must not be found.
  const Row rows[] = {
      {"wide, dark", {1000, 700}, k7_state::Mode::dark, k7_gui::Appearance::Light, true, true},
      {"wide, light", {1000, 700}, k7_state::Mode::light, k7_gui::Appearance::Dark, true, false},
      {"wide, system light", {1000, 700}, k7_state::Mode::system, k7_gui::Appearance::Light, true, false},
      {"wide, system dark", {1000, 700}, k7_state::Mode::system, k7_gui::Appearance::Dark, true, true},
      {"narrow column", {448, 700}, k7_state::Mode::dark, k7_gui::Appearance::Dark, false, true},
  };
  for (const Row& r : rows) {
    DialogScene s(r.screen);
    s.h.app->appearance_mode = r.mode;
    s.h.driver.gui().viewport().appearance = r.system;
    s.open_settings(1);
    const k7_gui::FrameOutput out = s.run();
    const k7_gui::AccessNode* row = find_node(out, Role::Button, "Cursor");
    ASSERT_NE(row, nullptr) << r.name;
    // The dots need a row at least 180 px wide. A 448 px screen gives a 400 px window and a column
    // of 400 - 224 = 176 px, too narrow for them.
    EXPECT_EQ(row->rect.width() >= 180.0f, r.dots) << r.name;
    auto image = s.h.driver.pixels(kWhite);
    ASSERT_TRUE(image) << image.error();
    // The third dot is the preset's text colour.
    const widgets::Palette p = widgets::palette_for_theme(4, r.dark_dots);
    // The sample lies 62 - 28 = 34 px left of the row's right edge, at half its height. The same
    // point is read in the narrow row, where it must not show the text colour.
    const int x = static_cast<int>(row->rect.right - 62.0f + 28.0f);
    const int y = static_cast<int>((row->rect.top + row->rect.bottom) * 0.5f);
    const k7_gui::Color got = image->at(x, y);
    const bool is_text = std::abs(got.r - p.text.r) <= 2 && std::abs(got.g - p.text.g) <= 2 && std::abs(got.b - p.text.b) <= 2;
    EXPECT_EQ(is_text, r.dots) << r.name << " " << int(got.r) << "," << int(got.g) << "," << int(got.b);
  }
}

// --- rename --------------------------------------------------------------------

struct RenameRow {
  const char* name;
  // Runs once the dialog has settled. It may run frames of its own, but the last event it pushes
  // is handled by the run that follows in the test.
  std::function<void(DialogScene&)> input;
  std::optional<std::string> sent;  // the title sent, if any
  bool stays_open;
};

TEST(k7_rename_view, EditsEndAsTheRulesSay) {
  // The text is captured by value because the returned closure is called after type() has ended.
  auto type = [](std::string text) {
    return [text](DialogScene& s) { s.h.driver.push(k7_gui::TextEvent{text}); };
  };
  const RenameRow rows[] = {
      {"typing replaces the whole title, Enter sends",
       [&](DialogScene& s) {
         type("Gamma")(s);
         // The text gets its own run before the key, so that Enter is judged against the edited
         // title and not the one the dialog opened with.
         s.run();
         s.h.driver.key(k7_gui::Key::Enter);
       },
       "Gamma", false},
      {"surrounding blanks are trimmed",
       [&](DialogScene& s) {
         type("  Gamma \t")(s);
         s.run();
         s.h.driver.key(k7_gui::Key::Enter);
       },
       "Gamma", false},
      {"unchanged closes without a command",
       [&](DialogScene& s) {
         // The title is selected when the dialog opens, so this replaces Alpha with Alpha and does
         // not append to it.
         type("Alpha")(s);
         s.run();
         s.h.driver.key(k7_gui::Key::Enter);
       },
       std::nullopt, false},
      {"trailing blanks on the same title: unchanged",
       [&](DialogScene& s) {
         type("Alpha   ")(s);
         s.run();
         s.h.driver.key(k7_gui::Key::Enter);
       },
       std::nullopt, false},
      {"blanks: Enter does nothing",
       [&](DialogScene& s) {
         type("   ")(s);
         s.run();
         s.h.driver.key(k7_gui::Key::Enter);
       },
       std::nullopt, true},
      {"Escape in the field drops it",
       [&](DialogScene& s) {
         type("Gamma")(s);
         s.run();
         s.h.driver.key(k7_gui::Key::Escape);
       },
       std::nullopt, false},
      {"Save sends",
       [&](DialogScene& s) {
         type("Delta")(s);
         const k7_gui::FrameOutput out = s.run();
         s.h.driver.push(k7_gui::ActivateEvent{find_node(out, Role::Button, "Save")->id.value});
       },
       "Delta", false},
      {"Cancel drops it",
       [&](DialogScene& s) {
         const k7_gui::FrameOutput out = s.run();
         s.h.driver.push(k7_gui::ActivateEvent{find_node(out, Role::Button, "Cancel")->id.value});
       },
       std::nullopt, false},
      {"a backdrop click drops it", [&](DialogScene& s) { s.h.driver.click_at({5, 695}); }, std::nullopt, false},
  };
  for (const RenameRow& r : rows) {
    DialogScene s;
    s.h.app->begin_rename_session("ses_a");
    s.run();
    r.input(s);
    s.run();
    // Other commands are skipped, but the renames are collected and compared as a whole list, so a
    // title sent twice fails just like a wrong one.
    std::vector<std::string> renames;
    for (const EngineCommand& c : s.h.worker.take_commands())
      if (const auto* rn = std::get_if<EngineCommand::RenameSession>(&c)) {
        EXPECT_EQ(rn->session_id, "ses_a") << r.name;
        renames.push_back(rn->title);
      }
    EXPECT_EQ(renames, r.sent ? std::vector<std::string>{*r.sent} : std::vector<std::string>{}) << r.name;
    EXPECT_EQ(s.h.app->rename_session.has_value(), r.stays_open) << r.name;
  }
}

TEST(k7_rename_view, BlankTitleDisablesSaveAndAFailedSendKeepsTheText) {
  DialogScene s;
  s.h.app->begin_rename_session("ses_b");
  s.run();
  // The first text replaces the selected "Beta" with two blanks; the second, typed after the
  // selection is gone, is added behind them. Save follows the trimmed title, so it is disabled for
  // "  " and enabled for "  Renamed".
  s.h.driver.push(k7_gui::TextEvent{"  "});
  k7_gui::FrameOutput out = s.run();
  ASSERT_NE(find_node(out, Role::Button, "Save"), nullptr);
  EXPECT_TRUE(find_node(out, Role::Button, "Save")->disabled);
  s.h.driver.push(k7_gui::TextEvent{"Renamed"});
  out = s.run();
  EXPECT_FALSE(find_node(out, Role::Button, "Save")->disabled);
  // With the queue closed the rename cannot be sent, so Enter must leave the dialog open.
  s.h.worker.close_commands();
  s.h.driver.key(k7_gui::Key::Enter);
  out = s.run();
  ASSERT_TRUE(s.h.app->rename_session.has_value());
  // The leading blanks are still there: trimming applies to the title to be sent, not to the text
  // being edited, which the user gets back unaltered.
  EXPECT_EQ(s.h.app->rename_session->second, "  Renamed");
  const k7_gui::AccessNode* field = find_node(out, Role::TextInput, "Session name");
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->value, "  Renamed");
}

TEST(k7_rename_view, TheEnterThatOpenedTheDialogIsNotItsOwn) {
  DialogScene s;
  s.run();
  // Enter activated "Rename session…" in the frame the dialog first shows.
  s.h.driver.key(k7_gui::Key::Enter);
  // The key is already queued when the dialog opens, so both meet in its first frame. Were that
  // Enter taken, the unchanged title would close the dialog before it could be used.
  s.h.app->begin_rename_session("ses_a");
  s.run();
  ASSERT_TRUE(s.h.app->rename_session.has_value());
  // The request to select the whole title has been carried out and cleared, so later typing does
  // not replace the text again.
  EXPECT_FALSE(s.h.app->rename_select_all);
  // The next Enter is the dialog's: the unchanged title closes it.
  s.h.driver.key(k7_gui::Key::Enter);
  s.run();
  EXPECT_FALSE(s.h.app->rename_session.has_value());
  EXPECT_TRUE(s.h.worker.take_commands().empty());
}

TEST(k7_rename_view, WidthFollowsTheScreen) {
  struct Row {
    float screen, body;
  };
  // The body is the screen less 48, held between 160 and 360: 300 gives 252, 200 gives 152 and so
  // 160, and 1000 gives 952 and so 360.
  for (const Row& r : {Row{300, 252}, Row{1000, 360}, Row{100, 160}, Row{200, 160}, Row{8192, 360}}) {
    EXPECT_EQ(rename_dialog_width(r.screen), r.body) << r.screen;
    DialogScene s({r.screen, 500});
    s.h.app->begin_rename_session("ses_a");
    const k7_gui::FrameOutput out = s.run();
    const k7_gui::AccessNode* w = find_node(out, Role::Window, "Rename session");
    ASSERT_NE(w, nullptr) << r.screen;
    // The window adds a margin on both sides of the body, and the field must stay between the two.
    EXPECT_EQ(w->rect.width(), r.body + 2.0f * kRenameMarginX) << r.screen;
    const k7_gui::AccessNode* field = find_node(out, Role::TextInput, "Session name");
    ASSERT_NE(field, nullptr);
    EXPECT_GE(field->rect.left, w->rect.left + kRenameMarginX) << r.screen;
    EXPECT_LE(field->rect.right, w->rect.right - kRenameMarginX) << r.screen;
  }
}

// --- accessibility ------------------------------------------------------------------

TEST(k7_dialogs_view, AccessibilityOfTheirElements) {
  DialogScene s;
  s.h.app->opened_session = "ses_b";
  s.h.app->session_loaded = true;
  s.h.app->experimental.auto_approve = true;
  // Both dialogs are open over the sidebar, so one frame holds the nodes of all three layers; the
  // covered ones must still be listed.
  s.open_settings(5);
  s.h.app->begin_rename_session("ses_a");
  const k7_gui::FrameOutput out = s.run();
  struct Row {
    Role role;
    const char* label;
    bool disabled;
    std::optional<bool> toggled;
  };
  const Row rows[] = {
      {Role::Button, "Toggle sidebar", false, false},
      {Role::Button, "Application menu", false, false},
      {Role::Button, "New session", false, false},
      {Role::Button, "Alpha", false, false},
      {Role::Button, "Beta", false, true},  // the opened session
      {Role::Button, "Apri profilo", false, std::nullopt},
      {Role::Window, "Settings", false, std::nullopt},
      {Role::Button, "Experimental", false, true},
      {Role::Button, "Aspetto", false, false},
      {Role::Button, "Close settings", false, false},
      {Role::Switch, "Always allow tools", false, true},
      {Role::Switch, "Wide reading column", false, false},
      {Role::Button, "Reset to defaults", false, std::nullopt},
      {Role::Window, "Rename session", false, std::nullopt},
      {Role::TextInput, "Session name", false, std::nullopt},
      {Role::Button, "Save", false, std::nullopt},
      {Role::Button, "Cancel", false, std::nullopt},
  };
  for (const Row& r : rows) {
    const k7_gui::AccessNode* n = find_node(out, r.role, r.label);
    ASSERT_NE(n, nullptr) << r.label;
    EXPECT_EQ(n->disabled, r.disabled) << r.label;
    // A row without a value leaves the toggle state unchecked. A row with false also accepts a
    // node that reports no state, because of value_or(false).
    if (r.toggled) {
      EXPECT_EQ(n->toggled.value_or(false), *r.toggled) << r.label;
    }
  }
  EXPECT_EQ(find_node(out, Role::TextInput, "Session name")->value, "Alpha");
  EXPECT_NE(find_label(out, "Rename session"), nullptr);
  EXPECT_NE(find_label(out, "May change or go away. Saved with this client state."), nullptr);
  EXPECT_NE(find_label(out, "Sessions"), nullptr);
}

// --- pixels ------------------------------------------------------------------------

TEST(k7_dialogs_view, ScrimDimsTheWindowInLightAndDark) {
  for (k7_state::Mode mode : {k7_state::Mode::light, k7_state::Mode::dark}) {
    DialogScene s({800, 600});
    s.h.app->appearance_mode = mode;
    s.h.app->session_list.clear();
    s.run();
    auto before = s.h.driver.pixels(kWhite);
    ASSERT_TRUE(before) << before.error();
    // The dialog is 752 × 536 here, from x 24 to 776 and y 32 to 568, so (790, 590) lies outside
    // it and right of the sidebar.
    const k7_gui::Color plain = before->at(790, 590);
    EXPECT_EQ(plain, kWhite);
    s.open_settings(1);
    s.run();
    auto after = s.h.driver.pixels(kWhite);
    ASSERT_TRUE(after) << after.error();
    // The expected colour is the theme's scrim laid over the white page; the comparisons allow 1
    // per channel for rounding.
    const k7_gui::Color want = widgets::compose_opaque(kWhite, widgets::flag_colors(mode == k7_state::Mode::dark).scrim);
    const k7_gui::Color got = after->at(790, 590);
    EXPECT_NEAR(got.r, want.r, 1) << static_cast<int>(mode);
    EXPECT_NEAR(got.g, want.g, 1) << static_cast<int>(mode);
    EXPECT_NEAR(got.b, want.b, 1) << static_cast<int>(mode);
    EXPECT_LT(got.r, 255);  // dimmed
    // Just below the dialog (752 × 536, centred) the scrim alone: nothing of the dialog leaks there.
    for (int y : {578, 590}) {
      const k7_gui::Color below = after->at(400, y);
      EXPECT_NEAR(below.r, want.r, 1) << static_cast<int>(mode) << " y " << y;
    }
  }
}

}  // namespace
}  // namespace k7_app
