#include <gtest/gtest.h>

#include "desktop/k7_app/dialogs.hpp"
#include "desktop/k7_app/tests/app_fixture.hpp"

namespace k7_app {
namespace {

k7_engine::ModelInfo model(std::string id, std::string provider, std::string name,
                           std::optional<std::string> variant = std::nullopt, bool vision = false) {
  k7_engine::ModelInfo m;
  m.model = {std::move(id), std::move(provider), std::move(variant)};
  m.name = std::move(name);
  m.image_input = vision;
  return m;
}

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
  app.opened_session_settings = SessionSelection{"ghost", k7_engine::ModelRef{"m9", "p9", "x"}};
  EXPECT_EQ(agent_label(app), "ghost");
  EXPECT_EQ(model_label(app), "p9/m9#x");
  app.opened_session_settings = SessionSelection{"build", k7_engine::ModelRef{"m1", "p1", "high"}};
  EXPECT_EQ(agent_label(app), "Build");
  EXPECT_EQ(model_label(app), "One high");

  apply_model_choice(app, {"m1", "p1", std::nullopt});  // the same pair: nothing
  EXPECT_TRUE(h.worker.take_commands().empty());
  apply_agent_choice(app, "build");
  EXPECT_TRUE(h.worker.take_commands().empty());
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
