// The non-blank field object that the GUI's provider connection form sends,
// as the GUI side builds it.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "client/k7_json/json.hpp"
#include "client/k7_state/json_convert.hpp"

namespace k7_gui {
namespace {

// Compares JSON text and not parsed objects, so the order of the fields is checked too: for a=1,
// b=2, a=3 the value 3 replaces 1, yet `a` stays in front of `b`.
TEST(NonblankFieldsObject, TrimsDropsBlanksAndKeepsFirstPlaces) {
  using Fields = std::vector<std::pair<std::string, std::string>>;
  struct Row {
    const char* name;
    Fields fields;
    const char* json;
  };
  // Trimming covers Unicode spaces such as U+00A0 and U+3000. A value that trims to nothing is
  // skipped before it can replace an earlier one, and names are not trimmed at all.
  const Row rows[] = {
      {"empty", {}, "{}"},
      {"blank only is left out", {{"key", "   "}, {"url", "\t\n"}}, "{}"},
      {"blanks around are trimmed", {{"key", "  abc \n"}}, R"({"key":"abc"})"},
      {"unicode white space", {{"k", "\u00a0\u3000x y\u2003"}, {"e", "\u00a0\u2028"}}, R"({"k":"x y"})"},
      {"same name: second value at the first place",
       {{"a", "1"}, {"b", "2"}, {"a", "3"}},
       R"({"a":"3","b":"2"})"},
      {"a later blank does not remove the earlier value", {{"a", "1"}, {"a", " "}}, R"({"a":"1"})"},
      {"names are kept as given", {{" n ", "v"}}, R"({" n ":"v"})"},
      {"inner blanks stay", {{"p", " a  b "}}, R"({"p":"a  b"})"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(k7_json::to_json_text(k7_state::nonblank_fields_object(r.fields)), r.json) << r.name;
  }
}

}  // namespace
}  // namespace k7_gui
