// The main window's scenario file holds a composer with everything waiting
// on the user; every list in it must decode as the engine's answers do, or
// a reviewer's run would show an error instead of the cards.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "client/k7_engine/attachment.hpp"
#include "client/k7_engine/catalog.hpp"
#include "client/k7_engine/permission.hpp"
#include "client/k7_json/json.hpp"
#include "client/k7_question/form.hpp"
#include "desktop/k7_app/queued_prompts.hpp"

namespace k7_app {
namespace {

// Loads one scenario file and runs the lists of this session, then the shared agent and model
// lists, through the client's own decoders. The session's lists are looked up under this id, so it
// must match the key used in the file. Expected actions, labels and counts are written out in the
// test, so a change to the scenario needs the same change here.
constexpr std::string_view kSession = "ses_mw00010";

k7_json::JsonValue scenario() {
  // The path starts from the source folder given at build time, so the test does not depend on the
  // working directory.
  std::ifstream in(std::string(K7_SOURCE_DIR) + "/testing/k7_fake_engine/scenarios/main-window.json");
  std::stringstream text;
  text << in.rdbuf();
  auto doc = k7_json::parse_json(text.str());
  EXPECT_TRUE(doc.has_value());
  // EXPECT does not stop the test, so a failed parse yields a default value instead of
  // dereferencing an empty result.
  return doc ? std::move(*doc) : k7_json::JsonValue();
}

TEST(ComposerScenario, EveryListDecodes) {
  const k7_json::JsonValue doc = scenario();
  // As the worker reads the pending lists of the opened session.
  auto permissions =
      k7_engine::collect_pending_permissions(doc.share(doc.get("permissions").get(kSession)), kSession);
  ASSERT_TRUE(permissions.has_value()) << permissions.error();
  std::vector<std::string> actions;
  for (const auto& p : *permissions) actions.push_back(p.action);
  EXPECT_EQ(actions, (std::vector<std::string>{"read", "edit", "shell", "external_directory", "Read"}));

  auto forms = k7_question::collect_pending_forms(doc.share(doc.get("forms").get(kSession)), kSession);
  ASSERT_TRUE(forms.has_value()) << forms.error();
  EXPECT_EQ(forms->size(), 2u);
  std::set<k7_question::FormFieldType> types;
  bool external_behind_condition = false;
  for (const auto& [id, form] : *forms) {
    for (const auto& field : form.fields) {
      types.insert(field.type);
      external_behind_condition |= field.type == k7_question::FormFieldType::external && !field.conditions.empty();
    }
  }
  // The set counts a repeated type once, so the two forms must hold six different types between
  // them.
  EXPECT_EQ(types.size(), 6u) << "every field type";
  EXPECT_TRUE(external_behind_condition);

  std::vector<std::string> labels;
  std::size_t steering = 0;
  for (auto i : doc.get("inbox").get(kSession).elements()) {
    EXPECT_EQ(i.get("sessionID").as_string(), std::optional<std::string_view>(kSession)) << "the worker checks it";
    auto item = k7_engine::decode_inbox_item(i.get("id").as_string().value_or(""), i);
    ASSERT_TRUE(item.has_value()) << item.error();
    // Decoding has two levels: the outer result reports an error, the inner one may hold no item.
    // Both are checked before the label is read.
    ASSERT_TRUE(item->has_value());
    labels.push_back(queued_prompt_label(**item));
    steering += (*item)->delivery == k7_engine::InboxDelivery::steer ? 1 : 0;
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"Also check the north fence", "Compare these plans · 2 attached", ""}));
  EXPECT_EQ(steering, 1u);

  // The file keeps bare lists, while these decoders take an answer with its list under "data".
  const auto wrap = [&](std::string_view key) {
    return k7_json::JsonValue::object({{"data", doc.share(doc.get(key))}});
  };
  const k7_json::JsonValue agents_answer = wrap("agents"), models_answer = wrap("models");
  auto agents = k7_engine::decode_agents(agents_answer);
  ASSERT_TRUE(agents.has_value()) << agents.error();
  EXPECT_EQ(agents->size(), 2u) << "the subagent is not listed";
  auto models = k7_engine::decode_models(models_answer);
  ASSERT_TRUE(models.has_value()) << models.error();
  std::size_t variants = 0, vision = 0;
  for (const auto& m : *models) {
    variants += m.model.variant ? 1 : 0;
    // Variants are entries of their own, so only those without one count here; otherwise a model
    // that takes images would count again for each variant.
    vision += m.image_input && !m.model.variant ? 1 : 0;
  }
  EXPECT_EQ(variants, 4u);
  EXPECT_EQ(vision, 2u);
}

}  // namespace
}  // namespace k7_app
