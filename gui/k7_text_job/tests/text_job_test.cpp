/*
 * Checks how a text job is built from appended pieces, and what its equality and hash depend on.
 * Most cases start from one small two-section job, change a copy of it and compare the two. The
 * hash must differ after each listed change, yet agree for jobs that compare equal, however their
 * formats are stored. The remaining cases cover the shared format table, where an edit to one
 * section must not reach its neighbours, and the default values.
 */
#include "gui/k7_text_job/text_job.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace k7_text_job;

// Changes section `i` of `job` through a copy, the way callers do.
template <class F>
void edit(TextJob& job, std::size_t i, F change) {
  // The change lands in a local copy, so the job sees it only through set(), which lets the list
  // give section i a different format without touching sections that shared the old one.
  TextSection s = job.sections[i];
  change(s);
  job.sections.set(i, s);
}

// Gives the text "let x" with sections [0,4) and [4,5), which differ in weight and leading space;
// the tests below rely on these offsets.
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
  // An empty append still adds a section: [5,5), which keeps its leading space of 3.
  job.append("", 3.0f, TextFormat{});
  // The accented letter takes two bytes in UTF-8, so with the "!" this section runs from 5 to 8:
  // offsets count bytes, not characters.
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
  // Each new value must differ from the one in sample(), or the row fails: the weight row, for
  // instance, takes section 1 from 700 to 400.
  const std::vector<Row> rows = {
      {"text", [](TextJob& j) { j.text[0] = 'L'; }},
      {"section start", [](TextJob& j) { edit(j, 1, [](TextSection& s) { s.byte_start = 3; }); }},
      {"section end", [](TextJob& j) { edit(j, 0, [](TextSection& s) { s.byte_end = 3; }); }},
      {"leading space", [](TextJob& j) { edit(j, 1, [](TextSection& s) { s.leading_space = 2.5f; }); }},
      {"family kind", [](TextJob& j) { edit(j, 0, [](TextSection& s) { s.format.family = FontFamily::proportional(); }); }},
      {"family name",
       [](TextJob& j) { edit(j, 0, [](TextSection& s) { s.format.family = FontFamily::named("production-code-bold"); }); }},
      {"size", [](TextJob& j) { edit(j, 0, [](TextSection& s) { s.format.size = 13.0f; }); }},
      {"line height", [](TextJob& j) { edit(j, 0, [](TextSection& s) { s.format.line_height = 20.0f; }); }},
      {"weight", [](TextJob& j) { edit(j, 1, [](TextSection& s) { s.format.weight = 400.0f; }); }},
      {"italics", [](TextJob& j) { edit(j, 0, [](TextSection& s) { s.format.italics = true; }); }},
      {"colour", [](TextJob& j) { edit(j, 0, [](TextSection& s) { s.format.color = Color::from_rgb(1, 2, 3); }); }},
      {"underline width", [](TextJob& j) { edit(j, 0, [](TextSection& s) { s.format.underline.width = 1.0f; }); }},
      {"underline colour", [](TextJob& j) { edit(j, 0, [](TextSection& s) { s.format.underline.color.r = 9; }); }},
      {"strike width", [](TextJob& j) { edit(j, 0, [](TextSection& s) { s.format.strikethrough.width = 1.0f; }); }},
      {"strike colour", [](TextJob& j) { edit(j, 0, [](TextSection& s) { s.format.strikethrough.color.a = 9; }); }},
      {"background", [](TextJob& j) { edit(j, 0, [](TextSection& s) { s.format.background.g = 1; }); }},
      {"max width", [](TextJob& j) { j.wrap.max_width = 100.0f; }},
      {"max rows", [](TextJob& j) { j.wrap.max_rows = 1; }},
      {"break anywhere", [](TextJob& j) { j.wrap.break_anywhere = true; }},
      {"overflow", [](TextJob& j) { j.wrap.overflow_character = U'>'; }},
      {"halign", [](TextJob& j) { j.halign = Align::Right; }},
      {"justify", [](TextJob& j) { j.justify = true; }},
      {"sections moved to text",
       [](TextJob& j) {
         // The text stays "let x" and all five bytes stay covered, now by one section [0,5), so
         // only the division into sections differs.
         j.sections.pop_back();
         edit(j, 0, [](TextSection& s) { s.byte_end = 5; });
       }},
  };
  for (const auto& r : rows) {
    // A fresh copy per row keeps changes from piling up and hiding a field that the hash misses.
    TextJob changed = base;
    r.change(changed);
    EXPECT_NE(changed, base) << r.what;
    EXPECT_NE(changed.hash(), base.hash()) << r.what;
  }
  TextJob same = base;
  // Negative zero equals the 0.0f already there but has different bits, so a hash over the raw
  // float bits would split two equal jobs.
  edit(same, 0, [](TextSection& s) { s.leading_space = -0.0f; });
  EXPECT_EQ(same.hash(), base.hash());
  EXPECT_EQ(sample().hash(), base.hash());
}

// Sections share equal formats in the list's table; changing one section's
// format leaves the others that shared it as they were, and sharing never
// shows in equality or the hash.
TEST(TextJob, SharedFormatsStayPerSection) {
  TextFormat code;
  code.family = FontFamily::monospace();
  TextJob shared;
  shared.text = "abc";
  // Pushing a whole TextSection reuses an equal format in the table, so three pushes leave one
  // entry.
  for (std::size_t i = 0; i < 3; ++i) shared.sections.push_back(TextSection{i, i + 1, 0.0f, code});
  EXPECT_EQ(shared.sections.format_count(), 1u);

  TextJob own;
  own.text = "abc";
  for (std::size_t i = 0; i < 3; ++i) {
    // add_format() makes a new entry even for an equal format, so this job reads the same as the
    // shared one but holds three.
    const std::uint32_t f = own.sections.add_format(code);
    own.sections.push_back(SectionSlot{i, i + 1, 0.0f, f});
  }
  EXPECT_EQ(own.sections.format_count(), 3u);
  EXPECT_EQ(shared, own);
  EXPECT_EQ(shared.hash(), own.hash());

  edit(shared, 1, [](TextSection& s) { s.format.italics = true; });
  EXPECT_FALSE(shared.sections[0].format.italics);
  EXPECT_TRUE(shared.sections[1].format.italics);
  EXPECT_FALSE(shared.sections[2].format.italics);
  EXPECT_NE(shared, own);

  shared.sections.pop_back();
  shared.sections.pop_back();
  // Only section 0, [0,1), is left after the two pops; its end is moved in place to cover all of
  // "abc".
  shared.sections.set_byte_end(0, 3);
  ASSERT_EQ(shared.sections.size(), 1u);
  EXPECT_EQ(shared.sections.back().byte_end, 3u);
  shared.sections.clear();
  EXPECT_TRUE(shared.sections.empty());
  // clear() must empty the format table along with the sections.
  EXPECT_EQ(shared.sections.format_count(), 0u);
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
