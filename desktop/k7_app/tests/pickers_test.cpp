/*
 * Checks the agent, model and variant pickers at two levels. The first tests call the width,
 * search, label and choice functions directly on plain values or on an App whose fields are set by
 * hand, and read the commands left with the worker. The later ones build on PickerFrames, which
 * fills the App with a small catalogue and drives the real menu through clicks, text and wheel
 * events. There, each input needs a run before the drawn nodes in `out` reflect it, and taking the
 * commands empties the queue, so each check sees just what was sent since the last one.
 */
#include <gtest/gtest.h>

#include "desktop/k7_app/dialogs.hpp"
#include "desktop/k7_app/tests/composer_fixture.hpp"

namespace k7_app {
namespace {

// Argument order is id, provider, then display name. A variant is its own entry with the same id
// and provider, which the tests below rely on.
k7_engine::ModelInfo model(std::string id, std::string provider, std::string name,
                           std::optional<std::string> variant = std::nullopt, bool vision = false) {
  k7_engine::ModelInfo m;
  m.model = {std::move(id), std::move(provider), std::move(variant)};
  m.name = std::move(name);
  m.image_input = vision;
  return m;
}

// The menu width is held between 280 and 420 first and fitted to the screen afterwards. With a 200
// wide screen the result is 176, below the minimum of 280, so the two steps can't be swapped.
TEST(Pickers, WidthsOfANarrowRowAndTheModelMenu) {
  const PickerWidths w = picker_widths(200);
  EXPECT_FLOAT_EQ(w.agent, 50);
  EXPECT_FLOAT_EQ(w.reasoning, 70);
  EXPECT_FLOAT_EQ(w.model, 54);
  EXPECT_FLOAT_EQ(picker_widths(2000).model, 220);
  EXPECT_FLOAT_EQ(model_menu_width(180, 1200), 280);  // raised to 280
  EXPECT_FLOAT_EQ(model_menu_width(470, 1200), 420);  // lowered to 420
  EXPECT_FLOAT_EQ(model_menu_width(300, 1200), 300);
  EXPECT_FLOAT_EQ(model_menu_width(300, 200), 176);   // the screen wins last
}

// Outer spaces are dropped but inner ones count, so neither "fastmodel" nor "fast  model" finds
// "Fast Model". "OpenRouter/GPT" matches because provider and id are searched as one joined text,
// "openrouter/gpt-x".
TEST(Pickers, SearchTrimsFoldsCaseAndFindsProviders) {
  const auto m = model("gpt-x", "OpenRouter", "Fast Model");
  struct Row {
    const char* search;
    bool want;
  } rows[] = {{"", true},          {"  fast  ", true},      {"FAST MODEL", true}, {"fastmodel", false},
              {"openrouter/", true}, {"OpenRouter/GPT", true}, {"fast  model", false}, {"other", false}};
  for (const Row& r : rows) EXPECT_EQ(model_matches_query(m, model_query(r.search)), r.want) << r.search;
}

TEST(Pickers, LabelsAndCommands) {
  testing_support::Harness h;
  App& app = *h.app;
  EXPECT_EQ(agent_label(app), "Loading agent…");
  EXPECT_EQ(model_label(app), "Model unavailable");
  app.agents = {{"build", "Build", std::nullopt}, {"plan", "Plan", std::nullopt}};
  app.models = {model("m1", "p1", "One"), model("m1", "p1", "One high", "high"), model("m1", "p2", "One (p2)")};
  app.opened_session = "ses_1";
  app.session_loaded = true;
  app.session_list = {k7_engine::SessionHeader{}};
  // Neither the agent nor the model is in the lists, so the labels fall back to the raw ids, the
  // model's as provider/id#variant.
  app.opened_session_settings = SessionSelection{"ghost", k7_engine::ModelRef{"m9", "p9", "x"}};
  EXPECT_EQ(agent_label(app), "ghost");
  EXPECT_EQ(model_label(app), "p9/m9#x");
  // Two entries share m1 and p1; the label must take the variant into account to give "One high"
  // and not "One".
  app.opened_session_settings = SessionSelection{"build", k7_engine::ModelRef{"m1", "p1", "high"}};
  EXPECT_EQ(agent_label(app), "Build");
  EXPECT_EQ(model_label(app), "One high");

  apply_model_choice(app, {"m1", "p1", std::nullopt});  // the same pair: nothing
  EXPECT_TRUE(h.worker.take_commands().empty());
  apply_agent_choice(app, "build");
  EXPECT_TRUE(h.worker.take_commands().empty());
  // The id is still m1, so this sends a command only because the provider is compared too.
  apply_model_choice(app, {"m1", "p2", std::nullopt});  // another provider
  auto sent = h.worker.take_commands();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<k7_engine::command::SetModel>(sent[0]));
  app.settings_change_pending = false;
  apply_variant_choice(app, std::nullopt);  // "Default" drops the variant
  sent = h.worker.take_commands();
  ASSERT_EQ(sent.size(), 1u);
  const auto* set = std::get_if<k7_engine::command::SetModel>(&sent[0]);
  ASSERT_NE(set, nullptr);
  EXPECT_FALSE(set->model.variant.has_value());
}

}  // namespace
}  // namespace k7_app

namespace k7_app {
namespace {

using testing_support::ComposerFrames;

struct PickerFrames : ComposerFrames {
  PickerFrames() {
    app.agents = {{"build", "Build", std::nullopt}};
    // Four entries but three menu rows: "One" and "One high" share id and provider and get a
    // single row.
    app.models = {model("m1", "alpha", "One"), model("m1", "alpha", "One high", "high", true),
                  model("m2", "beta", "Two"), model("m3", "beta", "Three")};
    app.opened_session_settings = SessionSelection{"build", k7_engine::ModelRef{"m1", "alpha", std::nullopt}};
  }
  // Counts model rows by the " · " between name and provider. The picker button "One" and "Connect
  // providers…" lack it, so they stay out of the count. Reads the last frame drawn.
  std::size_t model_rows() const {
    std::size_t n = 0;
    for (const auto& node : out.nodes)
      if (node.role == k7_gui::Role::Button && node.label.find(" · ") != std::string::npos) ++n;
    return n;
  }
  // Sends text without naming a target, so it lands wherever the focus is; tests use this to prove
  // that the search has it.
  void type(std::string text) {
    d.push(k7_gui::TextEvent{std::move(text)});
    run();
  }
};

TEST(PickerMenus, SearchIsFocusedOnOpeningAndEmptyOnReopening) {
  PickerFrames f;
  f.run();
  f.click(f.node(k7_gui::Role::Button, "One"));
  EXPECT_EQ(f.model_rows(), 3u);
  // Typing goes to the search without a click.
  f.type("BETA/");
  EXPECT_EQ(f.app.model_search, "BETA/");
  EXPECT_EQ(f.model_rows(), 2u);
  EXPECT_NE(f.node(k7_gui::Role::Button, "Two · beta"), nullptr);
  // Added to the text already there, giving "BETA/zz", which matches nothing.
  f.type("zz");
  EXPECT_EQ(f.model_rows(), 0u);
  EXPECT_TRUE(f.shows("No models found"));
  f.d.click_at({2, 2});  // outside: the menu closes
  f.run();
  EXPECT_EQ(f.node(k7_gui::Role::Button, "Connect providers…"), nullptr) << "closed";
  EXPECT_EQ(f.app.model_search, "");
  f.click(f.node(k7_gui::Role::Button, "One"));
  EXPECT_EQ(f.model_rows(), 3u) << f.app.model_search;
  // This also depends on the cleared search: text left from before would make "two" match no row.
  f.type("two");
  EXPECT_EQ(f.model_rows(), 1u) << "focused again on reopening";
}

TEST(PickerMenus, RowsCommandsAndConnectProviders) {
  {
    PickerFrames f;
    f.run();
    f.click(f.node(k7_gui::Role::Button, "One"));
    f.click(f.node(k7_gui::Role::Button, "One · alpha"));  // the current model
    EXPECT_TRUE(f.h.worker.take_commands().empty());
    f.click(f.node(k7_gui::Role::Button, "One"));
    f.click(f.node(k7_gui::Role::Button, "Three · beta"));
    auto sent = f.h.worker.take_commands();
    ASSERT_EQ(sent.size(), 1u);
    const auto* set = std::get_if<k7_engine::command::SetModel>(&sent[0]);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->model.id, "m3");
    EXPECT_EQ(set->model.provider_id, "beta");
  }
  {
    // A fresh App, since the integrations are requested only the first time.
    PickerFrames f;
    f.run();
    f.click(f.node(k7_gui::Role::Button, "One"));
    f.click(f.node(k7_gui::Role::Button, "Connect providers…"));
    EXPECT_TRUE(f.app.settings_open);
    EXPECT_EQ(f.app.settings_page, kProvidersPage);
    auto sent = f.h.worker.take_commands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<k7_engine::command::LoadIntegrations>(sent[0]));
    // Asked once per run.
    f.app.settings_open = false;
    f.click(f.node(k7_gui::Role::Button, "One"));
    f.click(f.node(k7_gui::Role::Button, "Connect providers…"));
    EXPECT_TRUE(f.h.worker.take_commands().empty());
  }
}

TEST(PickerMenus, ManyModelsDrawOnlyVisibleRowsAndTheWidthIsClamped) {
  PickerFrames f;
  f.app.models.clear();
  for (int i = 0; i < 2000; ++i)
    f.app.models.push_back(model("m" + std::to_string(i), "prov", std::string(300, 'n') + std::to_string(i)));
  // m0 becomes the current model so that the picker button carries the name of models[0], which
  // the click below looks for.
  f.app.opened_session_settings = SessionSelection{"build", k7_engine::ModelRef{"m0", "prov", std::nullopt}};
  f.run();
  f.click(f.node(k7_gui::Role::Button, f.app.models[0].name));
  const std::size_t rows = f.model_rows();
  // Without this lower bound, a menu that failed to open would pass the check below.
  EXPECT_GT(rows, 0u);
  EXPECT_LT(rows, 100u) << "rows outside the view are not drawn";
  // Names of 300 letters want more than 480: the menu is 420 wide, 140
  // more than the 280 of short names (the rows of both scroll).
  const k7_gui::AccessNode* connect = f.node(k7_gui::Role::Button, "Connect providers…");
  ASSERT_NE(connect, nullptr);
  PickerFrames narrow;
  for (int i = 0; i < 100; ++i) narrow.app.models.push_back(model("s" + std::to_string(i), "p", "S"));
  narrow.run();
  narrow.click(narrow.node(k7_gui::Role::Button, "One"));
  const k7_gui::AccessNode* short_connect = narrow.node(k7_gui::Role::Button, "Connect providers…");
  ASSERT_NE(short_connect, nullptr);
  // The buttons' widths are subtracted, not compared with 420 and 280, so that insets common to
  // both menus cancel out.
  EXPECT_FLOAT_EQ((connect->rect.right - connect->rect.left) - (short_connect->rect.right - short_connect->rect.left),
                  140.0f);
  // A query takes the list back to its top.
  f.d.push(k7_gui::PointerMoveEvent{connect->rect.left + 5, connect->rect.top - 60});
  // The wheel acts on what lies under the pointer, hence the move to 60 above the "Connect
  // providers…" button, into the list.
  f.d.push(k7_gui::WheelEvent{0, -2000, std::nullopt});
  f.run();
  ASSERT_EQ(f.node(k7_gui::Role::Button, f.app.models[0].name + " · prov"), nullptr) << "scrolled down";
  // Model 0 has no "1" in its name or id, so model 1 is the first match. 1271 of the 2000 still
  // match, so the list stays long and a kept scroll offset would leave that row undrawn.
  f.type("1");
  const std::string first = f.app.models[1].name + " · prov";
  EXPECT_NE(f.node(k7_gui::Role::Button, first), nullptr);
}

}  // namespace
}  // namespace k7_app
