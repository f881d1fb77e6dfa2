// The diff document of a change: languages, segments, digits and the
// highlighted line jobs.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "timeline/diff/line_diff.hpp"
#include "timeline/file_change/diff_view.hpp"
#include "timeline/highlight/highlighted_text.hpp"

namespace {

using diff::DiffLine;
using file_change::DiffSegment;
using file_change::FileDiffView;
using k7_text_job::Color;
using k7_text_job::TextJob;

// Runs the two steps in their needed order, first the view and then its line jobs, so that tests
// can read `line.job`. No cached script is passed, so the lines come from comparing the two texts.
FileDiffView build_diff(std::string_view path, std::string_view old_text, std::string_view new_text,
                        bool dark = true) {
  FileDiffView view =
      file_change::build_file_diff_view(path, file_change::kKindDiff, "", old_text, new_text, std::nullopt, dark);
  file_change::make_line_jobs(view);
  return view;
}

std::string numbered_lines(int count, int changed = -1) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += (i == changed ? "changed " : "line ") + std::to_string(i) + "\n";
  return text;
}

// The format of the section holding `byte` of a job.
const k7_text_job::TextFormat* format_at(const TextJob& job, std::size_t byte) {
  // Sections are half-open byte ranges. The pointer returned points into `job`, so it is good only
  // while that job lives, and it is null when no section covers the byte; callers that can't be
  // sure check it first.
  for (std::size_t i = 0; i < job.sections.size(); ++i) {
    const auto& slot = job.sections.slot(i);
    if (byte >= slot.byte_start && byte < slot.byte_end) return &job.sections.format(i);
  }
  return nullptr;
}

// Sets no line numbers and no changed range, so a test gets just the kind it asks for and adds
// numbers itself where it needs them.
DiffLine line_of_kind(char kind) {
  DiffLine line;
  line.kind = kind;
  line.text = "x\n";
  return line;
}

TEST(diff_view_document, LanguageOfPath) {
  // The rows pin which key wins when several could match. A backslash separates folders just as a
  // slash does, a name that is only ".rs" still counts as having that extension, and a trailing
  // dot or an empty path falls back to "text".
  const std::vector<std::pair<const char*, const char*>> rows = {
      {"src/main.rs", "rust"},
      {"component.html", "angular-html"},    // the whole path is a key: it wins over ".html"
      {"web/app.component.ts", "angular-ts"},  // two-part extension before the last one
      {"C:\\views\\a.blade.php", "blade"},
      {"a.x.php", "php"},                    // "x.php" is no key: the last extension
      {"build/CMakeLists.txt", "cmake"},     // the file name is a key
      {"deploy/Dockerfile", "dockerfile"},
      {"notes.unknownext", "text"},
      {"README", "text"},
      {"a.rs/file", "text"},                 // the path's last '.' is in a folder name
      {".rs", "rust"},
      {"x.", "text"},
      {"", "text"},
  };
  for (const auto& [path, language] : rows) EXPECT_EQ(file_change::language_of_path(path), language) << path;
}

TEST(diff_view_document, ContextSegments) {
  struct Row {
    const char* what;
    std::size_t count;
    std::vector<std::size_t> changed;
    std::vector<DiffSegment> want;
  };
  const std::vector<Row> rows = {
      {"one change among 100 lines", 100, {50}, {{0, 46, 0, true}, {46, 55, 0, false}, {55, 100, 0, true}}},
      {"the single invisible line is shown", 20, {5}, {{0, 1, 0, false}, {1, 10, 0, false}, {10, 20, 0, true}}},
      {"changes at both ends", 12, {0, 11}, {{0, 5, 0, false}, {5, 7, 0, true}, {7, 12, 0, false}}},
      {"windows that touch merge", 20, {4, 13}, {{0, 18, 0, false}, {18, 20, 0, true}}},
      {"no change gives no segments", 30, {}, {}},
      {"no lines give no segments", 0, {}, {}},
  };
  for (const auto& row : rows) {
    std::vector<DiffLine> lines(row.count, line_of_kind(' '));
    // Even indexes become '-' and odd ones '+', so both kinds are seen to open a window.
    for (std::size_t i : row.changed) lines[i].kind = i % 2 ? '+' : '-';
    EXPECT_EQ(file_change::context_segments(lines), row.want) << row.what;
  }
}

TEST(diff_view_document, WholeFileViews) {
  // One changed line in the middle of 100: '-' at 49, '+' at 50.
  const FileDiffView one = build_diff("a.txt", numbered_lines(100), numbered_lines(100, 50));
  // The changed line takes two rows, one for each side, so 100 lines give 101 rows.
  ASSERT_EQ(one.lines.size(), 101u);
  // The window reaches from four rows before the '-' at 49 to four rows after the '+' at 50, so it
  // runs from 45 up to 55. The rows on both sides of it are hidden.
  const std::vector<DiffSegment> want = {{0, 45, 0, true}, {45, 55, 0, false}, {55, 101, 0, true}};
  EXPECT_EQ(one.segments, want);
  EXPECT_FALSE(one.per_hunk);
  EXPECT_FALSE(one.text_view);

  // An unchanged file: lines, no segments.
  const FileDiffView same = build_diff("a.txt", numbered_lines(10), numbered_lines(10));
  EXPECT_EQ(same.lines.size(), 10u);
  EXPECT_TRUE(same.segments.empty());

  // A whole new file: all added, one shown segment, a text view.
  const FileDiffView text = file_change::build_file_diff_view("docs/plan.md", file_change::kKindText, "", "",
                                                              "# Plan\n\nSteps\n", std::nullopt, true);
  // The blank line in the middle counts as a line of its own.
  ASSERT_EQ(text.lines.size(), 3u);
  for (const auto& line : text.lines) EXPECT_EQ(line.kind, '+');
  EXPECT_EQ(text.segments, (std::vector<DiffSegment>{{0, 3, 0, false}}));
  EXPECT_TRUE(text.text_view);
  EXPECT_EQ(text.language, "markdown");

  // A cached script is used as given: a stale one still gives its lines.
  const FileDiffView scripted = file_change::build_file_diff_view("a", file_change::kKindDiff, "", "a\n", "b\n",
                                                                  std::string("-+"), true);
  // Each character of the script stands for one line, so "-+" gives a deleted line and then an
  // added one.
  ASSERT_EQ(scripted.lines.size(), 2u);
  EXPECT_EQ(scripted.lines[0].kind, '-');
}

TEST(diff_view_document, PatchViews) {
  const std::string partial =
      "@@ -10,2 +10,2 @@\n a\n-b\n+B\n@@ -50,2 +50,3 @@\n c\n+d\n e\n";
  const FileDiffView hunks =
      file_change::build_file_diff_view("f.c", file_change::kKindPatch, partial, "", "", std::nullopt, true);
  EXPECT_TRUE(hunks.per_hunk);
  ASSERT_EQ(hunks.lines.size(), 6u);
  const std::vector<DiffSegment> want = {{0, 0, 9, true}, {0, 3, 0, false}, {3, 3, 38, true}, {3, 6, 0, false}};
  EXPECT_EQ(hunks.segments, want);
  EXPECT_EQ(hunks.language, "c");

  const std::string whole = "diff --git a/f b/f\n@@ -1,2 +1,2 @@\n a\n-b\n+B\n";
  const FileDiffView complete =
      file_change::build_file_diff_view("f", file_change::kKindPatch, whole, "", "", std::nullopt, true);
  EXPECT_FALSE(complete.per_hunk);
  EXPECT_EQ(complete.segments, (std::vector<DiffSegment>{{0, 3, 0, false}}));

  // Text that does not parse as a patch gives an empty view rather than an error, and `per_hunk`
  // stays false.
  const FileDiffView refused = file_change::build_file_diff_view("f", file_change::kKindPatch, "not a patch\n", "",
                                                                 "", std::nullopt, true);
  EXPECT_TRUE(refused.lines.empty());
  EXPECT_TRUE(refused.segments.empty());
  EXPECT_FALSE(refused.per_hunk);
}

TEST(diff_view_document, NumberDigits) {
  const auto digits_of = [](int count) {
    // Changing the last line puts the highest line number next to a change, so `count` itself sets
    // the width. The width is never below three: 12 and 999 both give 3, while 1'234 gives 4.
    return build_diff("a.txt", numbered_lines(count), numbered_lines(count, count)).number_digits;
  };
  EXPECT_EQ(digits_of(12), 3u);
  EXPECT_EQ(digits_of(999), 3u);
  EXPECT_EQ(digits_of(1'234), 4u);
  EXPECT_EQ(file_change::number_digits({}), 3u);
  std::vector<DiffLine> huge(2, line_of_kind('-'));
  // This is the largest value 64 bits can hold, so counting its digits must not overflow on the
  // way, as a power of ten grown past the number would.
  huge[0].old_number = 18'446'744'073'709'551'615ull;  // 20 digits
  EXPECT_EQ(file_change::number_digits(huge), 20u);
  huge[0].old_number.reset();
  EXPECT_EQ(file_change::number_digits(huge), 3u);   // no numbers
  huge[1].new_number = 12'345;
  EXPECT_EQ(file_change::number_digits(huge), 5u);   // the new side's number wins
}

TEST(diff_view_document, WordMarkCoversExactlyTheChangedBytes) {
  const FileDiffView view = build_diff("a.txt", "abc def hij\n", "abc xyz hij\n");
  ASSERT_EQ(view.lines.size(), 2u);
  // Both lines differ in bytes 4, 5 and 6 only, so the deleted and the added line have the same
  // range, and its end is one past the last changed byte.
  for (const DiffLine& line : view.lines) {
    ASSERT_TRUE(line.changed_range) << line.kind;
    EXPECT_EQ(line.changed_range->start, 4u);
    EXPECT_EQ(line.changed_range->end, 7u);
    const Color mark = line.kind == '-' ? file_change::kDeletedMark : file_change::kAddedMark;
    EXPECT_EQ(line.job->text, "abc " + std::string(line.kind == '-' ? "def" : "xyz") + " hij");
    for (std::size_t b = 0; b < line.job->text.size(); ++b) {
      const auto* format = format_at(*line.job, b);
      ASSERT_NE(format, nullptr);
      // Compares in both directions: a changed byte without the mark fails, and so does an
      // unchanged byte that has it.
      EXPECT_EQ(format->background == mark, b >= 4 && b < 7) << line.kind << " byte " << b;
      EXPECT_EQ(format->line_height, 24.0f);
    }
  }
  // The loop above compares with the constants themselves and would pass for any value of them, so
  // the exact colours are pinned here.
  EXPECT_EQ(file_change::kDeletedMark, Color::from_rgba_premultiplied(68, 32, 39, 70));
  EXPECT_EQ(file_change::kAddedMark, Color::from_rgba_premultiplied(32, 60, 55, 70));
}

TEST(diff_view_document, EmptyLineKeepsItsRowHeight) {
  const FileDiffView view = build_diff("a.rs", "a\n", "a\n\nb\n");
  ASSERT_EQ(view.lines.size(), 3u);
  // Row 0 is the unchanged "a", row 1 the added blank line and row 2 the added "b".
  const TextJob& empty = *view.lines[1].job;
  EXPECT_EQ(empty.text, "");
  // A job without text still needs one section, since the font and the line height are held by the
  // section's format. Without it there would be nothing to give the row its height.
  ASSERT_EQ(empty.sections.size(), 1u);
  const auto format = empty.sections.format(0);
  EXPECT_EQ(format.family, k7_text_job::FontFamily::monospace());
  EXPECT_EQ(format.size, 13.0f);
  EXPECT_EQ(format.line_height, 24.0f);
  EXPECT_EQ(format.color, Color::from_rgb(160, 160, 160));
  // The blank line is an added one, yet it has no word mark.
  EXPECT_EQ(format.background, Color::transparent());
}

// The colour of every byte of `body` as `highlight_text` gives it for the
// same byte of the whole side text.
void expect_side_colors(const DiffLine& line, const highlight::HighlightedText& side, std::size_t offset,
                        const std::string& context) {
  // The body leaves out the line's newline, so only visible bytes are compared. `offset` is the
  // byte at which this line starts in the full text of its side.
  const std::string_view body = line.body();
  for (std::size_t b = 0; b < body.size(); ++b) {
    const auto* got = format_at(*line.job, b);
    const auto* want = format_at(side.job, offset + b);
    // A failed ASSERT leaves only this helper and not the test that called it. Callers that loop
    // over many lines have to look at HasFailure() themselves to stop.
    ASSERT_TRUE(got && want) << context << " byte " << b;
    EXPECT_EQ(got->color, want->color) << context << " byte " << b;
    EXPECT_EQ(got->family, want->family) << context << " byte " << b;
  }
}

TEST(diff_view_document, LinesTakeTheirSideInContext) {
  // The old side opens a block comment before the context line, the new
  // side does not: the context line is coloured as on the new side.
  const std::string old_text = "/*\nlet x = 1;\n*/\n";
  const std::string new_text = "//\nlet x = 1;\n*/\n";
  const FileDiffView view = build_diff("a.rs", old_text, new_text);
  const auto new_side = highlight::highlight_text(new_text, "rust", true);
  const auto old_side = highlight::highlight_text(old_text, "rust", true);
  const DiffLine* context = nullptr;
  for (const auto& line : view.lines)
    if (line.kind == ' ' && line.body() == "let x = 1;") context = &line;
  ASSERT_NE(context, nullptr);
  expect_side_colors(*context, new_side, 3, "context line");
  // The sides really differ there, so the check above can fail.
  EXPECT_NE(format_at(old_side.job, 3)->color, format_at(new_side.job, 3)->color);

  // A block comment opened on one added line colours the next one.
  const std::string opened = "a /*\nb\n";
  const FileDiffView added = build_diff("a.rs", "", opened);
  const auto whole = highlight::highlight_text(opened, "rust", true);
  ASSERT_EQ(added.lines.size(), 2u);
  expect_side_colors(added.lines[1], whole, 5, "line after the opening");
  // Highlighted alone, "b" is plain code, so a different colour shows that the comment opened
  // above reached it. The pointer into the temporary result stays good until the end of the full
  // expression.
  EXPECT_NE(format_at(*added.lines[1].job, 0)->color,
            format_at(highlight::highlight_text("b\n", "rust", true).job, 0)->color);
  ASSERT_FALSE(added.lines[1].spans->empty());
  // Spans are counted from the start of their own line, not of the side: "b" sits at byte 5 there,
  // but its spans run from 0 to 1.
  EXPECT_EQ(added.lines[1].spans->front().start, 0u);
  EXPECT_EQ(added.lines[1].spans->back().end, 1u);
}

// Seeded random pairs: every line's pieces rebuild its text, take the colour
// of the same byte of their side's highlighting, and carry the word mark on
// exactly the changed range.
TEST(diff_view_document, HighlightingMatchesWholeSides) {
  // The words are picked to upset a highlighter that works line by line: comments and quotes that
  // open or close without a partner, a tab, a carriage return, a two-byte letter and a byte that
  // is not valid UTF-8.
  static const char* const kWords[] = {"fn", "x", "/*", "*/", "\"", "//", "{", "}", "let", " ", "\t",
                                       "1", "é", "'a'", "\r", "return", ";", "\xff"};
  std::mt19937 rng(0x5eed);
  const int rounds = 2000;
  for (int round = 0; round < rounds; ++round) {
    // Each round runs on a generator of its own, seeded from the outer one, and a failure prints
    // that seed. One round can thus be repeated alone, without the rounds before it.
    const std::uint32_t seed = rng();
    std::mt19937 r(seed);
    const auto random_line = [&] {
      std::string line;
      const int words = static_cast<int>(r() % 6);
      for (int w = 0; w < words; ++w) line += kWords[r() % std::size(kWords)];
      return line + "\n";
    };
    // Zero lines is a possible draw, which gives two empty sides and a view without changes to
    // check.
    std::vector<std::string> old_lines(r() % 8);
    for (auto& l : old_lines) l = random_line();
    std::vector<std::string> new_lines;
    for (const auto& l : old_lines) {
      // Values 3 and 4 keep the line as it is, and 2 keeps it and adds a random one after it.
      // Unchanged lines are therefore common enough for the diff to have context.
      const unsigned op = r() % 5;
      if (op == 0) continue;                        // delete
      if (op == 1) new_lines.push_back(random_line());  // replace
      else new_lines.push_back(l);
      if (op == 2) new_lines.push_back(random_line());  // insert
    }
    std::string old_text, new_text;
    for (const auto& l : old_lines) old_text += l;
    for (const auto& l : new_lines) new_text += l;
    // Each line was built with a newline at its end, so the byte removed is that newline and no
    // part of a word.
    if (r() % 3 == 0 && !new_text.empty()) new_text.pop_back();  // no final newline
    const bool dark = r() % 2;
    const FileDiffView view = build_diff("a.rs", old_text, new_text, dark);
    const auto old_side = highlight::highlight_text(old_text, "rust", dark);
    const auto new_side = highlight::highlight_text(new_text, "rust", dark);
    const auto old_split = diff::split_lines(old_text);
    const auto new_split = diff::split_lines(new_text);
    const auto offset_of = [](const std::vector<std::string_view>& split, std::uint64_t number) {
      std::size_t offset = 0;
      for (std::uint64_t i = 0; i + 1 < number; ++i) offset += split[i].size();
      return offset;
    };
    const std::string context = "seed " + std::to_string(seed);
    for (const DiffLine& line : view.lines) {
      const std::string_view body = line.body();
      const TextJob& job = *line.job;
      // A blank line has no bytes to compare with its side, so only its empty text is checked.
      if (body.empty()) {
        ASSERT_EQ(job.text, "") << context;
        continue;
      }
      ASSERT_EQ(job.text, body) << context;
      const bool old_side_line = line.kind == '-';
      // Only a deleted line is looked up by its old number. Context and added lines use the new
      // one, in keeping with the rule that a context line is coloured as on the new side.
      const std::size_t offset = old_side_line ? offset_of(old_split, *line.old_number)
                                               : offset_of(new_split, *line.new_number);
      expect_side_colors(line, old_side_line ? old_side : new_side, offset, context);
      const Color mark = line.kind == '-' ? file_change::kDeletedMark : file_change::kAddedMark;
      for (std::size_t b = 0; b < body.size(); ++b) {
        // A context line, or a changed line without a range, must not have the mark on any byte.
        const bool inside = line.kind != ' ' && line.changed_range && b >= line.changed_range->start &&
                            b < line.changed_range->end;
        ASSERT_EQ(format_at(job, b)->background == mark, inside) << context << " byte " << b;
      }
      // Ends the test at the first bad line, so that one fault does not fill the output of the
      // remaining rounds.
      if (HasFailure()) return;
    }
  }
}

// Over 64 KiB the old side is highlighted only around its '-' lines; those
// lines still take the colours the whole old side gives them, also where a
// comment opened thousands of lines above reaches them.
TEST(diff_view_document, LargeOldSideColoursDeletedLinesAsTheWholeSide) {
  // The old side is one comment of 3'000 lines followed by 3'000 lines of code, so a deleted line
  // can be tested in each part, far from where the comment opens.
  std::string head = "/*\n";
  for (int i = 0; i < 3'000; ++i) head += "let inside_" + std::to_string(i) + " = \"x\";\n";
  head += "*/\n";
  std::string tail;
  for (int i = 0; i < 3'000; ++i) tail += "let value_" + std::to_string(i) + " = compute(" + std::to_string(i) + ");\n";
  std::string old_text = head + tail, new_text = head + tail;
  const auto replace_line = [](std::string& text, std::string_view line, std::string_view with) {
    const std::size_t at = text.find(line);
    // Without this check a misspelt line would leave the two sides equal and the test with nothing
    // to compare.
    ASSERT_NE(at, std::string::npos);
    text.replace(at, line.size(), with);
  };
  replace_line(new_text, "let inside_2000 = \"x\";\n", "let inside_2000 = \"y\";\n");  // in the comment
  replace_line(new_text, "let value_1500 = compute(1500);\n", "let value_1500 = other(1500);\n");
  // Makes sure the text really is past the size at which the old side is highlighted in parts; a
  // shorter one would test the ordinary way instead.
  ASSERT_GT(old_text.size(), 64u * 1024);
  const FileDiffView view = build_diff("a.rs", old_text, new_text);
  const auto old_side = highlight::highlight_text(old_text, "rust", true);
  const auto old_split = diff::split_lines(old_text);
  int deleted = 0;
  for (const DiffLine& line : view.lines) {
    if (line.kind != '-') continue;
    ++deleted;
    std::size_t offset = 0;
    for (std::uint64_t i = 0; i + 1 < *line.old_number; ++i) offset += old_split[i].size();
    expect_side_colors(line, old_side, offset, "deleted line " + std::to_string(*line.old_number));
  }
  // One deleted line is in the comment and one in the code. The count keeps the loop above from
  // passing just because it found no '-' line.
  EXPECT_EQ(deleted, 2);
  // The comment really colours its lines unlike code does.
  const auto code = highlight::highlight_text("let inside_2000 = \"x\";\n", "rust", true);
  const std::size_t in_comment = old_text.find("let inside_2000");
  // Both bytes are the first letter of the same line, so only the comment around it can make the
  // colours differ.
  EXPECT_NE(format_at(old_side.job, in_comment)->color, format_at(code.job, 0)->color);
  // Less than the whole old side was highlighted: the pieces hold fewer spans.
  std::size_t old_piece_spans = 0;
  // The sum starts at piece 1 and leaves piece 0 out. What it counts must stay below the spans of
  // the fully highlighted old side.
  for (std::size_t p = 1; p < view.pieces.size(); ++p) old_piece_spans += view.pieces[p].spans.size();
  EXPECT_LT(old_piece_spans, old_side.spans.size());
}

}  // namespace
