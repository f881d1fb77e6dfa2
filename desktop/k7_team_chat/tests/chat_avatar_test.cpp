// The avatar's colour and initial rules.
#include <gtest/gtest.h>

#include "desktop/k7_team_chat/chat_avatar.hpp"

namespace {

using namespace k7_team_chat;

// Lowercase labels come out in full upper case, so "ß" gives two letters, while a character with
// no upper form stays as it is.
TEST(chat_avatar, InitialsAndColours) {
  struct Case {
    const char* label;
    const char* initial;
  } cases[] = {
      {" émile (pc)", "É"}, {"42 (x)", "4"}, {"(pc)", "P"}, {"…", "?"}, {"", "?"}, {"ß", "SS"},
      {"  -- anna", "A"},   {"ǆemal", "Ǆ"}, {"𝐀lfa", "𝐀"},
  };
  for (const Case& c : cases) EXPECT_EQ(avatar_initial(c.label), c.initial) << c.label;
  // The hash of an empty input is its FNV-1a start value, 2166136261, and modulo 5 that is 1.
  EXPECT_EQ(avatar_color_index(""), 1);
  // FNV-1a of "a" is 0xE40C292C; modulo 5 is 0.
  EXPECT_EQ(avatar_color_index("a"), static_cast<int>(0xE40C292Cu % 5u));
  EXPECT_EQ(avatar_color_index("u-anna"), avatar_color_index("u-anna"));
  // The index is used as a subscript here, so it must stay within 0 to 4.
  int seen[5] = {};
  for (int i = 0; i < 100; ++i) ++seen[avatar_color_index("user-" + std::to_string(i))];
  for (int n : seen) EXPECT_GT(n, 0);
  // 0.32 * 4 is 1.28, which is raised to the floor of 3.
  EXPECT_FLOAT_EQ(presence_dot_radius(4.0f), 3.0f);
  EXPECT_FLOAT_EQ(presence_dot_radius(17.0f), 0.32f * 17.0f);
}

}  // namespace
