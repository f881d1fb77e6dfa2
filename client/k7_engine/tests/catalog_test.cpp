/*
 * Checks how the agent list, the model list and the default model are read from JSON answers, and
 * how the default is then fitted to the models on offer. The decoder tests run tables of answers
 * and compare either the JSON text of the result or the error message. The resolver is first
 * tested with hand-made entries. The last test joins the steps: it decodes a model list and two
 * defaults and passes them to the resolver.
 */
#include "client/k7_engine/catalog.hpp"

#include <gtest/gtest.h>

#include "client/k7_engine/tests/json_fixture.hpp"

#include <string>

#include "client/k7_json/json.hpp"

namespace k7_engine {
namespace {

using fixture::parse;

using k7_json::JsonValue;

// One template serves agents and models, since the to_json overload is picked by the element type.
template <typename T>
std::string list_text(const std::vector<T>& items) {
  std::vector<JsonValue> out;
  for (const auto& item : items) out.push_back(to_json(item));
  return k7_json::to_json_text(JsonValue::array(std::move(out)));
}

// ok says how to read expected: as the result's JSON text when true, as the error message when
// false.
struct CatalogRow {
  const char* name;
  std::string answer;
  std::string expected;  // to_json text of the result or the error text
  bool ok;
};

// An agent is kept only when hidden is exactly the boolean false and mode is not exactly
// "subagent"; "Subagent" and 1 pass. Entries left out are not read further, so their missing
// members do no harm, but one kept entry that fails makes the whole list fail. An absent model is
// fine, whereas a null model is decoded and reports a missing id.
TEST(DecodeAgents, FiltersHiddenAndSubagentsAndReadsModels) {
  const CatalogRow rows[] = {
      {"no data array", R"({"data":{}})", "Engine JSON missing array data", false},
      {"answer not an object", "[]", "Engine JSON missing array data", false},
      {"empty", R"({"data":[]})", "[]", true},
      {"hidden absent, null, true or not a boolean leaves the entry out",
       R"({"data":[{"id":"a","name":"A"},{"id":"b","name":"B","hidden":null},)"
       R"({"id":"c","name":"C","hidden":true},{"id":"d","name":"D","hidden":"false"},{"id":"e","name":"E","hidden":0}]})",
       "[]", true},
      {"visible agents in order, any mode but subagent",
       R"({"data":[{"id":"b","name":"B","hidden":false,"mode":"primary"},)"
       R"({"id":"s","name":"S","hidden":false,"mode":"subagent"},)"
       R"({"id":"a","name":"A","hidden":false,"mode":"Subagent"},{"id":"n","name":"N","hidden":false,"mode":1}]})",
       R"([{"id":"b","name":"B"},{"id":"a","name":"A"},{"id":"n","name":"N"}])", true},
      {"skipped entries are never read",
       R"({"data":[{"hidden":true},{"hidden":false,"mode":"subagent","model":null}]})", "[]", true},
      {"agent with a model",
       R"({"data":[{"id":"a","name":"A","hidden":false,"model":{"id":"m","providerID":"p","variant":"high"}}]})",
       R"([{"id":"a","name":"A","model":{"id":"m","provider_id":"p","variant":"high"}}])", true},
      {"null model is decoded and fails", R"({"data":[{"id":"a","name":"A","hidden":false,"model":null}]})",
       "Engine JSON missing string id", false},
      {"bad model variant", R"({"data":[{"id":"a","name":"A","hidden":false,"model":{"id":"m","providerID":"p","variant":1}}]})",
       "Engine JSON missing string variant", false},
      {"missing name fails the list",
       R"({"data":[{"id":"a","name":"A","hidden":false},{"id":"b","hidden":false}]})",
       "Engine JSON missing string name", false},
      {"id read before name", R"({"data":[{"hidden":false}]})", "Engine JSON missing string id", false},
  };
  for (const auto& row : rows) {
    auto decoded = decode_agents(parse(row.answer));
    // The error is read only when decoding failed, because error() on an expected that holds a
    // value is undefined behaviour. The ASSERT also guards the next line, where row.ok makes the
    // same choice.
    ASSERT_EQ(decoded.has_value(), row.ok) << row.name << ": " << (decoded ? "" : decoded.error());
    EXPECT_EQ(row.ok ? list_text(*decoded) : decoded.error(), row.expected) << row.name;
  }
}

// Only enabled set to the boolean true lets a model in. It gives one entry of its own, then one
// per variant in order, so variants low and default make three entries. A "default" in the
// variants list is kept as a variant, while the model's own variant "default" reads as none. A
// context of 1.5 or -1 leaves the limit out, but 0 is kept as a limit. Image input needs an array
// with a text that starts with lowercase "image", so "imag" and "Image/png" do not count.
TEST(DecodeModels, EnabledModelsAndOneEntryPerVariant) {
  const CatalogRow rows[] = {
      {"no data", "{}", "Engine JSON missing array data", false},
      {"not enabled is left out unread",
       R"({"data":[{"enabled":false},{"enabled":"true"},{"id":"x"},{"enabled":1,"variants":5}]})", "[]", true},
      {"model and its variants",
       R"({"data":[{"enabled":true,"id":"m","providerID":"p","name":"M","limit":{"context":200000},)"
       R"("capabilities":{"input":["text","image/png"]},"variants":[{"id":"low"},{"id":"default"}]}]})",
       R"([{"context_limit":200000,"model":{"id":"m","provider_id":"p"},"name":"M","image_input":true},)"
       R"({"context_limit":200000,"model":{"id":"m","provider_id":"p","variant":"low"},"name":"M","image_input":true},)"
       R"({"context_limit":200000,"model":{"id":"m","provider_id":"p","variant":"default"},"name":"M","image_input":true}])",
       true},
      {"context limit only from an unsigned integer",
       R"({"data":[{"enabled":true,"id":"a","providerID":"p","name":"A","limit":{"context":1.5},"variants":[]},)"
       R"({"enabled":true,"id":"b","providerID":"p","name":"B","limit":{"context":-1},"variants":[]},)"
       R"({"enabled":true,"id":"c","providerID":"p","name":"C","variants":[]},)"
       R"({"enabled":true,"id":"d","providerID":"p","name":"D","limit":{"context":0},"variants":[]}]})",
       R"([{"model":{"id":"a","provider_id":"p"},"name":"A","image_input":false},)"
       R"({"model":{"id":"b","provider_id":"p"},"name":"B","image_input":false},)"
       R"({"model":{"id":"c","provider_id":"p"},"name":"C","image_input":false},)"
       R"({"context_limit":0,"model":{"id":"d","provider_id":"p"},"name":"D","image_input":false}])",
       true},
      {"image input needs a text starting with image",
       R"({"data":[{"enabled":true,"id":"a","providerID":"p","name":"A","capabilities":{"input":["image"]},"variants":[]},)"
       R"({"enabled":true,"id":"b","providerID":"p","name":"B","capabilities":{"input":["imag","Image/png",1]},"variants":[]},)"
       R"({"enabled":true,"id":"c","providerID":"p","name":"C","capabilities":{"input":"image"},"variants":[]}]})",
       R"([{"model":{"id":"a","provider_id":"p"},"name":"A","image_input":true},)"
       R"({"model":{"id":"b","provider_id":"p"},"name":"B","image_input":false},)"
       R"({"model":{"id":"c","provider_id":"p"},"name":"C","image_input":false}])",
       true},
      {"model variant default reads as none for the own entry",
       R"({"data":[{"enabled":true,"id":"a","providerID":"p","variant":"default","name":"A","variants":[]}]})",
       R"([{"model":{"id":"a","provider_id":"p"},"name":"A","image_input":false}])", true},
      {"missing providerID", R"({"data":[{"enabled":true,"id":"a","name":"A","variants":[]}]})",
       "Engine JSON missing string providerID", false},
      {"missing name", R"({"data":[{"enabled":true,"id":"a","providerID":"p","variants":[]}]})",
       "Engine JSON missing string name", false},
      {"missing variants", R"({"data":[{"enabled":true,"id":"a","providerID":"p","name":"A"}]})",
       "Engine JSON missing array variants", false},
      {"variant without text id",
       R"({"data":[{"enabled":true,"id":"a","providerID":"p","name":"A","variants":[{"id":"x"},{"name":"y"}]}]})",
       "Engine JSON missing string id", false},
  };
  for (const auto& row : rows) {
    auto decoded = decode_models(parse(row.answer));
    ASSERT_EQ(decoded.has_value(), row.ok) << row.name << ": " << (decoded ? "" : decoded.error());
    EXPECT_EQ(row.ok ? list_text(*decoded) : decoded.error(), row.expected) << row.name;
  }
}

// Missing or null data means there is no default and is not an error, and the same holds for an
// answer that is no object. Other data must read as a model reference, so the text "m" fails for
// its missing id.
TEST(DecodeDefaultModel, NoneOrModelRef) {
  const CatalogRow rows[] = {
      {"no data", "{}", "null", true},
      {"null data", R"({"data":null})", "null", true},
      {"answer not an object", "3", "null", true},
      {"model", R"({"data":{"id":"m","providerID":"p","variant":"default"}})", R"({"id":"m","provider_id":"p"})",
       true},
      {"bad model", R"({"data":{"id":"m"}})", "Engine JSON missing string providerID", false},
      {"data not an object", R"({"data":"m"})", "Engine JSON missing string id", false},
  };
  for (const auto& row : rows) {
    auto decoded = decode_default_model(parse(row.answer));
    ASSERT_EQ(decoded.has_value(), row.ok) << row.name;
    if (!row.ok) {
      EXPECT_EQ(decoded.error(), row.expected) << row.name;
    } else {
      EXPECT_EQ(*decoded ? k7_json::to_json_text(to_json(**decoded)) : "null", row.expected) << row.name;
    }
  }
}

// Id, provider and variant must all equal those of one entry, with case. An empty variant differs
// from no variant, so b with "" does not match the plain b. Without a match the first entry is
// taken, and an empty list gives no model even when a default was decoded.
TEST(ResolveDefaultModel, ExactMatchOrFirstEntry) {
  // The helper varies only id and variant; the provider is "p" throughout, so a default with
  // provider "q" can match nothing.
  auto info = [](std::string id, std::optional<std::string> variant) {
    return ModelInfo{std::nullopt, ModelRef{std::move(id), "p", std::move(variant)}, "n", false};
  };
  // None of the defaults tried below names a, so a result of a shows the fallback and not a match.
  const std::vector<ModelInfo> models = {info("a", std::nullopt), info("b", std::nullopt), info("b", "high")};
  struct Case {
    const char* name;
    std::optional<ModelRef> decoded;
    std::vector<ModelInfo> models;
    std::optional<ModelRef> expected;
  };
  const Case cases[] = {
      {"exact match stays", ModelRef{"b", "p", "high"}, models, ModelRef{"b", "p", "high"}},
      {"match without variant stays", ModelRef{"b", "p", std::nullopt}, models, ModelRef{"b", "p", std::nullopt}},
      {"variant differs: first entry", ModelRef{"b", "p", "low"}, models, ModelRef{"a", "p", std::nullopt}},
      {"empty variant is not none", ModelRef{"b", "p", ""}, models, ModelRef{"a", "p", std::nullopt}},
      {"provider differs", ModelRef{"b", "q", std::nullopt}, models, ModelRef{"a", "p", std::nullopt}},
      {"case counts", ModelRef{"B", "p", std::nullopt}, models, ModelRef{"a", "p", std::nullopt}},
      {"no default: first entry", std::nullopt, models, ModelRef{"a", "p", std::nullopt}},
      {"empty list drops the default", ModelRef{"b", "p", std::nullopt}, {}, std::nullopt},
      {"empty list, no default", std::nullopt, {}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_default_model(c.decoded, c.models), c.expected) << c.name;
}

// The disabled model stands first in the answer but does not enter the list, which holds on and
// then on with variant x. A default of off therefore falls back to on, the first enabled model.
TEST(Catalog, DefaultOfADisabledModelFallsBackToFirstEntry) {
  auto models = decode_models(parse(
      R"({"data":[{"enabled":false,"id":"off","providerID":"p","name":"Off","variants":[]},)"
      R"({"enabled":true,"id":"on","providerID":"p","name":"On","variants":[{"id":"x"}]}]})"));
  ASSERT_TRUE(models.has_value());
  auto off = decode_default_model(parse(R"({"data":{"id":"off","providerID":"p"}})"));
  ASSERT_TRUE(off.has_value());
  // The outer parentheses keep the preprocessor from splitting the macro's arguments at the commas
  // inside the braces.
  EXPECT_EQ(resolve_default_model(*off, *models), (ModelRef{"on", "p", std::nullopt}));
  auto variant = decode_default_model(parse(R"({"data":{"id":"on","providerID":"p","variant":"x"}})"));
  ASSERT_TRUE(variant.has_value());
  // Variant x has its own list entry, so this default matches exactly and is not replaced by the
  // plain first entry.
  EXPECT_EQ(resolve_default_model(*variant, *models), (ModelRef{"on", "p", "x"}));
}

}  // namespace
}  // namespace k7_engine
