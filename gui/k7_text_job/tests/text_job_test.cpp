#include "gui/k7_text_job/text_job.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace k7_text_job;

TextJob sample() {
  TextJob job;
  TextFormat code;
  code.family = FontFamily::monospace();
  job.append("let ", 0.0f, code);
  TextFormat kw = code;
  kw.weight = 700.0f;
  job.append("x", 2.0f, kw);
  return job;
}

TEST(TextJob, AppendBuildsSectionsOverTheAppendedBytes) {
  TextJob job = sample();
  job.append("", 3.0f, TextFormat{});
  job.append("\xC3\xA9!", 0.0f, TextFormat{});
  EXPECT_EQ(job.text, "let x\xC3\xA9!");
  ASSERT_EQ(job.sections.size(), 4u);
  const std::pair<std::size_t, std::size_t> want[] = {{0, 4}, {4, 5}, {5, 5}, {5, 8}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(job.sections[i].byte_start, want[i].first) << i;
    EXPECT_EQ(job.sections[i].byte_end, want[i].second) << i;
  }
  EXPECT_EQ(job.sections[2].leading_space, 3.0f);
  EXPECT_FALSE(job.empty());
  EXPECT_TRUE(TextJob{}.empty());
}

// Every field takes part in the hash: a field left out would let a layout
// cache hand back a stale layout.
TEST(TextJob, HashCoversEveryField) {
  const TextJob base = sample();
  struct Row {
    const char* what;
    std::function<void(TextJob&)> change;
  };
  const std::vector<Row> rows = {
      {"text", [](TextJob& j) { j.text[0] = 'L'; }},
      {"section start", [](TextJob& j) { j.sections[1].byte_start = 3; }},
      {"section end", [](TextJob& j) { j.sections[0].byte_end = 3; }},
      {"leading space", [](TextJob& j) { j.sections[1].leading_space = 2.5f; }},
      {"family kind", [](TextJob& j) { j.sections[0].format.family = FontFamily::proportional(); }},
      {"family name",
       [](TextJob& j) { j.sections[0].format.family = FontFamily::named("production-code-bold"); }},
      {"size", [](TextJob& j) { j.sections[0].format.size = 13.0f; }},
      {"line height", [](TextJob& j) { j.sections[0].format.line_height = 20.0f; }},
      {"weight", [](TextJob& j) { j.sections[1].format.weight = 400.0f; }},
      {"italics", [](TextJob& j) { j.sections[0].format.italics = true; }},
      {"colour", [](TextJob& j) { j.sections[0].format.color = Color::from_rgb(1, 2, 3); }},
      {"underline width", [](TextJob& j) { j.sections[0].format.underline.width = 1.0f; }},
      {"underline colour", [](TextJob& j) { j.sections[0].format.underline.color.r = 9; }},
      {"strike width", [](TextJob& j) { j.sections[0].format.strikethrough.width = 1.0f; }},
      {"strike colour", [](TextJob& j) { j.sections[0].format.strikethrough.color.a = 9; }},
      {"background", [](TextJob& j) { j.sections[0].format.background.g = 1; }},
      {"max width", [](TextJob& j) { j.wrap.max_width = 100.0f; }},
      {"max rows", [](TextJob& j) { j.wrap.max_rows = 1; }},
      {"break anywhere", [](TextJob& j) { j.wrap.break_anywhere = true; }},
      {"overflow", [](TextJob& j) { j.wrap.overflow_character = U'>'; }},
      {"halign", [](TextJob& j) { j.halign = Align::Right; }},
      {"justify", [](TextJob& j) { j.justify = true; }},
      {"sections moved to text",
       [](TextJob& j) {
         j.sections.pop_back();
         j.sections[0].byte_end = 5;
       }},
  };
  for (const auto& r : rows) {
    TextJob changed = base;
    r.change(changed);
    EXPECT_NE(changed, base) << r.what;
    EXPECT_NE(changed.hash(), base.hash()) << r.what;
  }
  TextJob same = base;
  same.sections[0].leading_space = -0.0f;
  EXPECT_EQ(same.hash(), base.hash());
  EXPECT_EQ(sample().hash(), base.hash());
}

TEST(TextJob, Defaults) {
  const TextFormat f;
  EXPECT_EQ(f.color, Color::placeholder());
  EXPECT_EQ(Color::placeholder(), Color::from_rgba_premultiplied(64, 254, 0, 128));
  const TextJob one = TextJob::single_section("abc", f);
  ASSERT_EQ(one.sections.size(), 1u);
  EXPECT_EQ(one.sections[0].byte_end, 3u);
}

}  // namespace
