#include "client/k7_json/keyed.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace k7_json {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs entries_of(const KeyedCollection<std::string, std::string>& c) { return Pairs(c.begin(), c.end()); }

TEST(Keyed, OrderAndRepeatedKeys) {
  struct Row {
    Pairs received;
    Pairs expected;
  };
  const std::vector<Row> rows{
      {{}, {}},
      {{{"per_1", "a"}}, {{"per_1", "a"}}},
      // descending ids iterate ascending
      {{{"per_3", "c"}, {"per_2", "b"}, {"per_1", "a"}}, {{"per_1", "a"}, {"per_2", "b"}, {"per_3", "c"}}},
      // the later of equal keys is kept, wherever they are
      {{{"frm_1", "first"}, {"frm_0", "x"}, {"frm_1", "second"}}, {{"frm_0", "x"}, {"frm_1", "second"}}},
      {{{"k", "1"}, {"k", "2"}, {"k", "3"}}, {{"k", "3"}}},
      // byte order: upper case first at the first difference, a prefix first,
      // bytes above 0x7F after ASCII (unsigned)
      {{{"ab", "1"}, {"aB", "2"}, {"a", "3"}, {"\xc3\xa4", "4"}, {"b", "5"}},
       {{"a", "3"}, {"aB", "2"}, {"ab", "1"}, {"b", "5"}, {"\xc3\xa4", "4"}}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(entries_of(build_keyed(row.received)), row.expected);
  }
}

TEST(Keyed, ByteOrderFindsWithViews) {
  const auto c = build_keyed<std::string, int>({{"msg_b", 2}, {"msg_a", 1}});
  const std::string_view key = "msg_b";
  ASSERT_NE(c.find(key), c.end());
  EXPECT_EQ(c.find(key)->second, 2);
}

TEST(Keyed, DecodeFromJsonList) {
  const auto decode = [](JsonRef element) -> std::expected<std::pair<std::string, std::string>, std::string> {
    const auto id = element.get("id").as_string();
    if (!id) return std::unexpected(std::string("missing string id"));
    return std::pair{std::string(*id), std::string(element.get("v").as_string().value_or(""))};
  };
  struct Row {
    const char* list;
    std::expected<Pairs, std::string> expected;
  };
  const std::vector<Row> rows{
      {R"([])", Pairs{}},
      {R"([{"id":"frm_2","v":"x"},{"id":"frm_1","v":"y"},{"id":"frm_2","v":"z"}])",
       Pairs{{"frm_1", "y"}, {"frm_2", "z"}}},
      // the first failing entry ends the building, nothing partial remains
      {R"([{"id":"a"},{"v":"no id"},{"id":5}])", std::unexpected(std::string("missing string id"))},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.list);
    auto list = parse_json(row.list);
    ASSERT_TRUE(list.has_value());
    auto built = decode_keyed(*list, decode);
    ASSERT_EQ(built.has_value(), row.expected.has_value());
    if (built) {
      EXPECT_EQ(entries_of(*built), *row.expected);
    } else {
      EXPECT_EQ(built.error(), row.expected.error());
    }
  }
}

TEST(Keyed, NumericKeysByValue) {
  // running numbers of the text items of a content array: text, tool, text
  auto content = parse_json(R"([{"type":"text","text":"a"},{"type":"tool"},{"type":"text","text":"b"}])");
  ASSERT_TRUE(content.has_value());
  std::vector<std::pair<std::uint64_t, std::string>> numbered;
  for (const auto item : content->elements()) {
    if (item.get("type").as_string() == "text") {
      numbered.emplace_back(numbered.size(), std::string(*item.get("text").as_string()));
    }
  }
  const auto c = build_keyed(numbered);
  EXPECT_EQ((std::vector<std::pair<const std::uint64_t, std::string>>(c.begin(), c.end())),
            (std::vector<std::pair<const std::uint64_t, std::string>>{{0, "a"}, {1, "b"}}));
  // numeric keys compare by value, not as texts
  const auto n = build_keyed<std::uint64_t, int>({{10, 1}, {9, 2}, {100, 3}});
  EXPECT_EQ(n.begin()->first, 9u);
  EXPECT_EQ(n.rbegin()->first, 100u);
}

}  // namespace
}  // namespace k7_json
