/*
 * Drives the terminal core with byte strings and checks what it leaves behind: screen text, cell
 * attributes, cursor, modes, scrollback, selection and the events sent to its listener. A
 * parameterized table holds the cases that need just the final text and cursor, while separate
 * tests cover those that look at cells, replies, resizing or several steps in a row. A recorder
 * gathers the events for the tests that need them, and a helper turns the screen into a comparable
 * list of lines. The last test runs the dump tool from arguments to output over a temporary file.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/k7_vt/vt.hpp"

namespace {

using k7_vt::Event;
using k7_vt::Point;
using k7_vt::Terminal;

struct Recorder {
  std::vector<Event> events;
  // The callback holds `this`, so the recorder must stay in place and outlive the terminal; the
  // tests declare it first. Wakeup events are left out so that the event counts and indexes in the
  // tests refer to the other kinds alone.
  k7_vt::Listener listener() {
    return [this](const Event& e) {
      if (e.kind != Event::Kind::Wakeup) events.push_back(e);
    };
  }
  // Joins the PtyWrite texts in the order they came, so several replies can be compared as one
  // string.
  std::string replies() const {
    std::string out;
    for (const auto& e : events)
      if (e.kind == Event::Kind::PtyWrite) out += e.text;
    return out;
  }
};

// Reads rows from 0 down, without the scrollback. Blank rows are dropped only from the bottom: an
// empty row between texts stays as "", and a blank screen gives an empty list.
std::vector<std::string> screen_lines(const Terminal& t) {
  std::vector<std::string> lines;
  for (int r = 0; r < static_cast<int>(t.rows()); ++r) lines.push_back(t.line_text(r));
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

struct ScreenCase {
  // Becomes the last part of the gtest name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  std::size_t cols;
  std::size_t rows;
  std::string input;
  std::vector<std::string> lines;  // trailing empty lines dropped
  // Line and column, both from 0. While a wrap is pending the column stays on the last one: five
  // characters on five columns leave {0, 4}, not {0, 5}.
  Point cursor;
};

class VtScreen : public ::testing::TestWithParam<ScreenCase> {};

TEST_P(VtScreen, LeavesTextAndCursor) {
  const auto& c = GetParam();
  Terminal t({.columns = c.cols, .rows = c.rows, .scrollback = 100});
  t.feed(c.input);
  EXPECT_EQ(screen_lines(t), c.lines);
  EXPECT_EQ(t.cursor(), c.cursor);
}

const ScreenCase kScreenCases[] = {
    // Printing and the pending wrap.
    {"plain", 10, 3, "abc", {"abc"}, {0, 3}},
    {"last_column_waits", 5, 3, "abcde", {"abcde"}, {0, 4}},
    {"wraps_on_next_char", 5, 3, "abcdef", {"abcde", "f"}, {1, 1}},
    {"cr_cancels_wrap", 5, 3, "abcde\rX", {"Xbcde"}, {0, 1}},
    {"bs_from_pending_wrap", 5, 3, "abcde\bX", {"abcXe"}, {0, 4}},
    {"crlf", 10, 3, "ab\r\ncd", {"ab", "cd"}, {1, 2}},
    {"lf_keeps_column", 10, 3, "ab\ncd", {"ab", "  cd"}, {1, 4}},
    {"scrolls_at_bottom", 5, 2, "a\r\nb\r\nc", {"b", "c"}, {1, 1}},
    {"wide_at_last_column", 5, 3, "abcd\xe4\xb8\x96", {"abcd", "\xe4\xb8\x96"}, {1, 2}},
    {"wide_overwritten_half", 6, 2, "\xe4\xb8\x96\x62\r\x1b[1CX", {" Xb"}, {0, 2}},
    {"combining_mark", 10, 2, "e\xcc\x81x", {"e\xcc\x81x"}, {0, 2}},
    {"invalid_utf8_subparts", 10, 2, "\xe2\x82" "A\xf0\x80" "B", {"\xef\xbf\xbd" "A\xef\xbf\xbd\xef\xbf\xbd" "B"}, {0, 5}},
    {"c1_csi_from_utf8", 10, 2, "ab\xc2\x9b" "1D!", {"a!"}, {0, 2}},
    {"line_drawing", 10, 2, "\x1b(0qx\x1b(Bq", {"\xe2\x94\x80\xe2\x94\x82q"}, {0, 3}},
    {"shift_out_in", 10, 2, "\x1b)0\x0eq\x0fq", {"\xe2\x94\x80q"}, {0, 2}},
    {"autowrap_off", 5, 2, "\x1b[?7labcdefg", {"abcdg"}, {0, 4}},
    // A run of ASCII over wide characters: halves cut at either end blanked.
    {"run_from_a_spacer", 8, 2, "\xe4\xb8\x96\xe7\x95\x8c\xe4\xb8\x96\xe7\x95\x8c\x1b[2Gabc",
     {" abc\xe4\xb8\x96\xe7\x95\x8c"}, {0, 4}},
    {"run_ending_on_a_wide_char", 8, 2, "\xe4\xb8\x96\xe7\x95\x8c\xe4\xb8\x96\xe7\x95\x8c\rabc",
     {"abc \xe4\xb8\x96\xe7\x95\x8c"}, {0, 3}},
    {"run_over_wides_wraps", 5, 2, "ab\xe4\xb8\x96\rwxyzvu", {"wxyzv", "u"}, {1, 1}},
    {"insert_mode", 10, 2, "abc\r\x1b[4hX\x1b[4lY", {"XYbc"}, {0, 2}},
    // Moves.
    {"cup", 10, 5, "\x1b[3;4HX", {"", "", "   X"}, {2, 4}},
    {"cup_clamped", 10, 3, "\x1b[99999;99999HX", {"", "", "         X"}, {2, 9}},
    {"relative_moves", 10, 5, "\x1b[3;3H\x1b[A\x1b[2C\x1b[BX\x1b[2DY", {"", "", "   YX"}, {2, 4}},
    {"cha_vpa", 10, 5, "\x1b[5G\x1b[3dX", {"", "", "    X"}, {2, 5}},
    {"cnl_cpl", 10, 5, "abc\x1b[2EX\x1b[1FY", {"abc", "Y", "X"}, {1, 1}},
    {"tabs", 20, 2, "a\tb\x1b[3gc\td", {"a       bc         d"}, {0, 19}},
    {"set_tab_and_back", 20, 2, "\x1b[3g\x1b[5G\x1bH\r\tX\x1b[ZY", {"    Y"}, {0, 5}},
    // Erasing and editing.
    {"el_to_end", 10, 2, "abcdef\x1b[3G\x1b[K", {"ab"}, {0, 2}},
    {"el_to_start", 10, 2, "abcdef\x1b[3G\x1b[1K", {"   def"}, {0, 2}},
    {"ed_below", 10, 3, "aaa\r\nbbb\r\nccc\x1b[2;2H\x1b[J", {"aaa", "b"}, {1, 1}},
    {"ed_above", 10, 3, "aaa\r\nbbb\r\nccc\x1b[2;2H\x1b[1J", {"", "  b", "ccc"}, {1, 1}},
    {"ech", 10, 2, "abcdef\x1b[2G\x1b[2X", {"a  def"}, {0, 1}},
    {"ich", 10, 2, "abcdef\x1b[2G\x1b[2@", {"a  bcdef"}, {0, 1}},
    {"dch", 10, 2, "abcdef\x1b[2G\x1b[2P", {"adef"}, {0, 1}},
    {"dch_splits_wide", 10, 2, "a\xe4\xb8\x96" "b\x1b[3G\x1b[P", {"a b"}, {0, 2}},
    {"il", 10, 4, "1\r\n2\r\n3\x1b[2;2H\x1b[L", {"1", "", "2", "3"}, {1, 1}},
    {"dl", 10, 4, "1\r\n2\r\n3\r\n4\x1b[2;3H\x1b[M", {"1", "3", "4"}, {1, 2}},
    {"region_scroll", 10, 4, "1\r\n2\r\n3\r\n4\x1b[2;3r\x1b[3;1H\nX", {"1", "3", "X", "4"}, {2, 1}},
    {"region_reverse_index", 10, 4, "1\r\n2\r\n3\r\n4\x1b[2;3r\x1b[2;1H\x1bMX", {"1", "X", "2", "4"}, {1, 1}},
    {"su_sd", 10, 3, "1\r\n2\r\n3\x1b[S", {"2", "3"}, {2, 1}},
    {"sd", 10, 3, "1\r\n2\r\n3\x1b[T", {"", "1", "2"}, {2, 1}},
    {"origin_mode", 10, 5, "\x1b[2;4r\x1b[?6h\x1b[1;1HX\x1b[9;1HY", {"", "X", "", "Y"}, {3, 1}},
    {"rep", 10, 2, "x\x1b[3b", {"xxxx"}, {0, 4}},
    {"rep_bounded", 4, 2, "x\x1b[2147483647b", {"xxxx", "x"}, {1, 1}},
    {"decsc_decrc", 10, 3, "ab\x1b" "7\x1b[3;5HX\x1b" "8Y", {"abY", "", "    X"}, {0, 3}},
    {"decaln", 3, 2, "\x1b#8", {"EEE", "EEE"}, {0, 0}},
    {"ris", 10, 2, "abc\x1b" "c", {}, {0, 0}},
    {"sequences_split_anywhere", 10, 2, "\x1b[", {}, {0, 0}},
    {"can_aborts", 10, 2, "\x1b[3\x18X", {"X"}, {0, 1}},
    {"unknown_sequences_ignored", 10, 2, "a\x1bP1;2q#junk\x1b\\b\x1b_apc\x1b\\c\x1b[?1;2$pd", {"abcd"}, {0, 4}},
};

// Names each instance after its case, so a failure reads Core/VtScreen.LeavesTextAndCursor/tabs
// instead of ending in an index.
INSTANTIATE_TEST_SUITE_P(Core, VtScreen, ::testing::ValuesIn(kScreenCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Each sequence goes to a fresh terminal followed by one "x", and the attributes are read back
// from the cell that holds it. Flags are compared as a whole, so an attribute set by mistake fails
// as well as a missing one.
TEST(VtCore, SgrSetsCellAttributes) {
  struct Case {
    const char* seq;
    k7_vt::Color fg;
    k7_vt::Color bg;
    std::uint16_t flags;
  };
  using C = k7_vt::Color;
  // The named default colours are what cells get when no colour was set, so in the table they mean
  // that the sequence left that colour alone or reset it.
  const auto fg0 = C::named(k7_vt::kForeground);
  const auto bg0 = C::named(k7_vt::kBackground);
  // Bright colours follow the eight normal ones: 91 gives 8 + 1 = 9 and 103 gives 8 + 3 = 11. The
  // colon form of an RGB colour may carry an empty colour-space field, so 38:2::10:20:30 and
  // 38:2:10:20:30 must give the same result. The underline style is a number stored from
  // kUnderlineShift up: 1 for 4, 2 for 21 and 3 for 4:3.
  const Case cases[] = {
      {"\x1b[1;3m", fg0, bg0, k7_vt::kBold | k7_vt::kItalic},
      {"\x1b[2;7;8;9m", fg0, bg0, k7_vt::kDim | k7_vt::kInverse | k7_vt::kHidden | k7_vt::kStrikeout},
      {"\x1b[1;2m\x1b[22m", fg0, bg0, 0},
      {"\x1b[31;42m", C::named(1), C::named(2), 0},
      {"\x1b[91;103m", C::named(9), C::named(11), 0},
      {"\x1b[38;5;200;48;5;17m", C::indexed(200), C::indexed(17), 0},
      {"\x1b[38;2;1;2;3m", C::rgb(1, 2, 3), bg0, 0},
      {"\x1b[38:2::10:20:30m", C::rgb(10, 20, 30), bg0, 0},
      {"\x1b[38:2:10:20:30m", C::rgb(10, 20, 30), bg0, 0},
      {"\x1b[48:5:9m", fg0, C::indexed(9), 0},
      {"\x1b[31m\x1b[39m", fg0, bg0, 0},
      {"\x1b[4m", fg0, bg0, 1u << k7_vt::kUnderlineShift},
      {"\x1b[4:3m", fg0, bg0, 3u << k7_vt::kUnderlineShift},
      {"\x1b[21m", fg0, bg0, 2u << k7_vt::kUnderlineShift},
      {"\x1b[4m\x1b[24m", fg0, bg0, 0},
      {"\x1b[1;31m\x1b[m", fg0, bg0, 0},
      {"\x1b[38;5m\x1b[1m", fg0, bg0, k7_vt::kBold},  // incomplete colour: ignored
      {"\x1b[58;2;1;2;3;1m", fg0, bg0, k7_vt::kBold},  // underline colour consumed
  };
  for (const auto& c : cases) {
    Terminal t({.columns = 10, .rows = 2});
    t.feed(std::string(c.seq) + "x");
    const auto cell = t.cell({0, 0});
    EXPECT_EQ(cell.ch, U'x') << c.seq;
    EXPECT_EQ(cell.fg, c.fg) << c.seq;
    EXPECT_EQ(cell.bg, c.bg) << c.seq;
    EXPECT_EQ(cell.flags, c.flags) << c.seq;
  }
}

TEST(VtCore, ErasingUsesTheCurrentBackground) {
  Terminal t({.columns = 5, .rows = 2});
  t.feed("abc\x1b[44m\x1b[1G\x1b[K");
  // Column 3 never held text, so its blue background can come only from the erase, which fills to
  // the end of the row with the current background.
  EXPECT_EQ(t.cell({0, 3}).bg, k7_vt::Color::named(4));
  EXPECT_EQ(t.cell({0, 0}).ch, U' ');
}

TEST(VtCore, Utf8DecodesAlikeWholeAndByteByByte) {
  // Sequences read whole when they arrive in one piece must decode as the
  // byte-wise path does: valid ones, C1 controls, cut and broken ones.
  const std::string samples[] = {
      "a\xe4\xb8\x96\xcc\x81\xf0\x9f\x98\x80\xed\x95\x9c",  // wide, combining, emoji, Hangul
      "\xed\xa0\x80x\xe0\x80\xafy\xf4\x90\x80\x80z",            // surrogate, overlong, past U+10FFFF
      "\xc2\x9b" "1D!\xc2\x9d" "2;T\xc2\x9c" "b",                  // CSI, OSC and ST as C1
      "\xf0\x9f\x98" "c\xe4\xb8" "d\xc3",                          // cut short
      "\xc3\xa9\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf\xf0\x90\x80\x80\xf4\x8f\xbf\xbf",  // edges of each length
  };
  for (const std::string& sample : samples) {
    SCOPED_TRACE(sample);
    Terminal whole({.columns = 8, .rows = 4});
    Terminal bytes({.columns = 8, .rows = 4});
    // The added "|" ends a sequence that a sample leaves cut short, so both terminals have to
    // settle it before they are compared.
    whole.feed(sample + "|");
    // One byte per call makes the decoder carry a partial character over from feed to feed.
    for (char c : sample + "|") bytes.feed(std::string_view(&c, 1));
    EXPECT_EQ(screen_lines(whole), screen_lines(bytes));
    EXPECT_EQ(whole.cursor(), bytes.cursor());
    EXPECT_EQ(whole.title(), bytes.title());
  }
}

TEST(VtCore, WideCharactersKeepTheirSpacers) {
  Terminal t({.columns = 6, .rows = 2});
  t.feed("\xe4\xb8\x96\xe7\x95\x8c");  // two wide characters
  EXPECT_TRUE(t.cell({0, 0}).has(k7_vt::kWideChar));
  EXPECT_TRUE(t.cell({0, 1}).has(k7_vt::kWideSpacer));
  EXPECT_TRUE(t.cell({0, 2}).has(k7_vt::kWideChar));
  // Overwriting the spacer of the first blanks its character.
  t.feed("\x1b[2Gx");
  EXPECT_EQ(t.cell({0, 0}).ch, U' ');
  EXPECT_FALSE(t.cell({0, 0}).has(k7_vt::kWideChar));
  EXPECT_EQ(t.cell({0, 1}).ch, U'x');
  // Overwriting a wide character with a narrow one blanks its spacer.
  t.feed("\x1b[3Gy");
  EXPECT_EQ(t.cell({0, 2}).ch, U'y');
  EXPECT_FALSE(t.cell({0, 3}).has(k7_vt::kWideSpacer));
    // A wide character at the last column leaves a leading spacer and wraps.
  Terminal u({.columns = 3, .rows = 2});
  // After "ab" one of the three cells is free, too narrow for a two-cell character, so it moves
  // whole to the next row and the first row counts as wrapped.
  u.feed("ab\xe4\xb8\x96");
  EXPECT_TRUE(u.cell({0, 2}).has(k7_vt::kLeadingWideSpacer));
  EXPECT_TRUE(u.line_wrapped(0));
  EXPECT_EQ(u.line_text(1), "\xe4\xb8\x96");
}

TEST(VtCore, AlternateScreenRoundTrips) {
  Terminal t({.columns = 10, .rows = 3});
  t.feed("one\r\ntwo\x1b[?1049h");
  EXPECT_TRUE(t.modes().alt_screen);
  EXPECT_TRUE(screen_lines(t).empty());
  t.feed("\x1b[H\x1b[31mfull screen\x1b[2;2H");
  t.feed("\x1b[?1049l");
  EXPECT_FALSE(t.modes().alt_screen);
  EXPECT_EQ(screen_lines(t), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(t.cursor(), (Point{1, 3}));
  t.feed("x");  // the pen was restored with the cursor
  EXPECT_EQ(t.cell({1, 3}).fg, k7_vt::Color::named(k7_vt::kForeground));

  // 47 keeps the alternate content, 1047 clears it on the way out.
  t.feed("\x1b[?47hkept\x1b[?47l\x1b[?47h");
  EXPECT_NE(t.line_text(1).find("kept"), std::string::npos);
  t.feed("\x1b[?47l\x1b[?1047h\x1b[?1047l\x1b[?47h");
  // The final 47h shows the alternate screen as 1047l left it. Without the clearing on the way
  // out, "kept" would still be there.
  EXPECT_TRUE(screen_lines(t).empty());
  // The alternate screen keeps no scrollback.
  for (int i = 0; i < 10; ++i) t.feed("line\r\n");
  EXPECT_EQ(t.history_size(), 0u);
}

TEST(VtCore, TitlesAndOscTerminators) {
  Recorder rec;
  Terminal t({.columns = 10, .rows = 2}, rec.listener());
  t.feed("\x1b]2;Build\x07");
  EXPECT_EQ(t.title(), "Build");
  t.feed("\x1b]0;Two\x1b\\");
  EXPECT_EQ(t.title(), "Two");
  t.feed("\x1b]2;\x07");
  // An empty title counts as a reset: title() has no value instead of an empty string, and the
  // third event is ResetTitle, not Title.
  EXPECT_FALSE(t.title());
  ASSERT_EQ(rec.events.size(), 3u);
  EXPECT_EQ(rec.events[0].kind, Event::Kind::Title);
  EXPECT_EQ(rec.events[0].text, "Build");
  EXPECT_EQ(rec.events[2].kind, Event::Kind::ResetTitle);

  // Invalid UTF-8 becomes U+FFFD; a long title is cut at 4 KiB on a boundary.
  t.feed("\x1b]2;a\xff\x07");
  EXPECT_EQ(t.title(), "a\xef\xbf\xbd");
  t.feed("\x1b]2;" + std::string(4095, 'x') + "\xc3\xa9" + "\x07");
  // 4095 bytes of x and a two-byte character make 4097. A cut at 4096 would split that character,
  // so it goes as a whole and 4095 bytes remain.
  EXPECT_EQ(t.title()->size(), 4095u);
}

TEST(VtCore, ColorQueriesAndOverrides) {
  Recorder rec;
  Terminal t({.columns = 10, .rows = 2}, rec.listener());
  // Two queries and three settings in one feed. The settings change the overrides without an
  // event, so just the queries are recorded, each with the terminator it arrived with, which the
  // reply has to repeat.
  t.feed("\x1b]4;1;?\x07\x1b]11;?\x1b\\\x1b]4;1;rgb:ff/00/80;2;#102030\x07\x1b]10;rgb:fff/000/8\x07");
  ASSERT_EQ(rec.events.size(), 2u);
  EXPECT_EQ(rec.events[0].kind, Event::Kind::ColorRequest);
  EXPECT_EQ(rec.events[0].index, 1);
  EXPECT_EQ(rec.events[0].terminator, "\x07");
  EXPECT_EQ(rec.events[1].index, k7_vt::kBackground);
  EXPECT_EQ(rec.events[1].terminator, "\x1b\\");
  EXPECT_EQ(t.color_override(1), (std::array<std::uint8_t, 3>{255, 0, 128}));
  EXPECT_EQ(t.color_override(2), (std::array<std::uint8_t, 3>{0x10, 0x20, 0x30}));
  // Each component is scaled by its own number of digits: fff is the three-digit maximum and gives
  // 255, while a single 8 gives 8 * 255 / 15 = 136, or 0x88.
  EXPECT_EQ(t.color_override(k7_vt::kForeground), (std::array<std::uint8_t, 3>{255, 0, 0x88}));
  t.feed("\x1b]104;1\x07\x1b]110\x07");
  EXPECT_FALSE(t.color_override(1));
  EXPECT_TRUE(t.color_override(2));
  EXPECT_FALSE(t.color_override(k7_vt::kForeground));
  // With an index, 104 removed that one override and left colour 2 alone; without one it clears
  // the palette overrides that remain.
  t.feed("\x1b]104\x07");
  EXPECT_FALSE(t.color_override(2));

  // An 8-bit component is repeated to fill the 16-bit form, so F1 becomes f1f1. A palette colour
  // answers as OSC 4 with its index, the background as OSC 11 without one.
  EXPECT_EQ(k7_vt::format_color_reply(1, 0xF1, 0x74, 0x71, "\x07"), "\x1b]4;1;rgb:f1f1/7474/7171\x07");
  EXPECT_EQ(k7_vt::format_color_reply(k7_vt::kBackground, 0, 0, 0, "\x1b\\"), "\x1b]11;rgb:0000/0000/0000\x1b\\");
  // The height comes first, in pixels: 24 rows of 17 make 408, and 80 columns of 8 make 640.
  EXPECT_EQ(k7_vt::format_text_area_size(24, 80, 8, 17), "\x1b[4;408;640t");
}

TEST(VtCore, ClipboardStoreAndLoad) {
  Recorder rec;
  Terminal t({.columns = 10, .rows = 2}, rec.listener());
  t.feed("\x1b]52;c;aGVsbG8=\x07\x1b]52;c;?\x07\x1b]52;c;!!bad\x07");
  // Three sequences give two events, since the payload of the last is not valid Base64 and is
  // dropped.
  ASSERT_EQ(rec.events.size(), 2u);
  EXPECT_EQ(rec.events[0].kind, Event::Kind::ClipboardStore);
  EXPECT_EQ(rec.events[0].text, "hello");
  EXPECT_EQ(rec.events[1].kind, Event::Kind::ClipboardLoad);
  // Over 1 MiB decoded: ignored.
  rec.events.clear();
  // 1048576 / 3 * 4 + 8 is 1398108 characters, whole groups of four, which decode to 1048581
  // bytes, five over the limit.
  t.feed("\x1b]52;c;" + std::string((1 << 20) / 3 * 4 + 8, 'A') + "\x07");
  EXPECT_TRUE(rec.events.empty());
}

TEST(VtCore, RepliesToQueries) {
  Recorder rec;
  Terminal t({.columns = 80, .rows = 24}, rec.listener());
  // The replies must come in the order of the queries: device attributes, status, cursor position,
  // size in cells, secondary attributes. The position report counts from 1, so the move to 3;7 is
  // reported as 3;7.
  t.feed("\x1b[c\x1b[5n\x1b[3;7H\x1b[6n\x1b[18t\x1b[>c");
  EXPECT_EQ(rec.replies(), "\x1b[?62;22c\x1b[0n\x1b[3;7R\x1b[8;24;80t\x1b[>0;10;1c");
  rec.events.clear();
  // The size in pixels is not something the core can answer from its cell grid, so it is passed to
  // the owner as an event instead of a reply.
  t.feed("\x1b[14t");
  ASSERT_EQ(rec.events.size(), 1u);
  EXPECT_EQ(rec.events[0].kind, Event::Kind::TextAreaSizeRequest);
}

TEST(VtCore, ModesAndCursorShapes) {
  Terminal t({.columns = 10, .rows = 2});
  t.feed("\x1b[?1h\x1b[?2004h\x1b[?1007h\x1b[?25l");
  EXPECT_TRUE(t.modes().app_cursor);
  EXPECT_TRUE(t.modes().bracketed_paste);
  EXPECT_TRUE(t.modes().alternate_scroll);
  // A hidden cursor is reported as a shape of its own, so callers of cursor_shape() need not look
  // at the mode as well.
  EXPECT_EQ(t.cursor_shape(), k7_vt::CursorShape::Hidden);
  t.feed("\x1b[?25h\x1b[4 q");
  EXPECT_EQ(t.cursor_shape(), k7_vt::CursorShape::Underline);
  t.feed("\x1b[6 q");
  EXPECT_EQ(t.cursor_shape(), k7_vt::CursorShape::Beam);
  t.feed("\x1b[0 q");
  EXPECT_EQ(t.cursor_shape(), k7_vt::CursorShape::Block);
  t.feed("\x1b[!p");
  EXPECT_FALSE(t.modes().app_cursor);
  EXPECT_TRUE(t.modes().bracketed_paste);  // a soft reset leaves it
  // ESC c is the full reset, which also turns off bracketed paste, unlike the soft reset above.
  t.feed("\x1b" "c");
  EXPECT_FALSE(t.modes().bracketed_paste);
}

TEST(VtCore, ScrollbackKeepsTenThousandLines) {
  Terminal t({.columns = 20, .rows = 5, .scrollback = 10000});
  std::string input;
  for (int i = 0; i < 10100; ++i) input += "line " + std::to_string(i) + "\r\n";
  t.feed(input);
  EXPECT_EQ(t.history_size(), 10000u);
  // 10,100 lines and the empty last one: the screen holds 10096..10099 and "".
  EXPECT_EQ(t.line_text(0), "line 10096");
  EXPECT_EQ(t.line_text(-10000), "line 96");
  // One line past the oldest reads as empty text.
  EXPECT_EQ(t.line_text(-10001), "");
  t.scroll_display(50);
  EXPECT_EQ(t.display_offset(), 50u);
  // The offset is held between 0 and the history size, so this stops at 10000 and the large
  // negative step below stops at 0.
  t.scroll_display(1000000);
  EXPECT_EQ(t.display_offset(), 10000u);
  t.scroll_display(-20000);
  EXPECT_EQ(t.display_offset(), 0u);
  t.feed("\x1b[3J");
  EXPECT_EQ(t.history_size(), 0u);
}

// Checks the character, both colours, the flags and `extra`, so a leftover in any of them from a
// line's earlier content makes it false.
bool is_default_blank_cell(const k7_vt::Cell& c) {
  return c.ch == U' ' && c.fg == k7_vt::Color::named(k7_vt::kForeground) &&
         c.bg == k7_vt::Color::named(k7_vt::kBackground) && c.flags == 0 && c.extra == 0;
}

TEST(VtCore, RecycledScrollbackLinesStartBlank) {
  // Three lines of scrollback: once full, every new line reuses one that
  // held a wide and a combining character, colours and a soft wrap.
  Terminal t({.columns = 6, .rows = 2, .scrollback = 3});
  // Two cells for the wide character, one for the marked "e" and seven letters make ten, so on six
  // columns each busy line wraps once and fills two rows.
  const std::string busy = "\x1b[41;1m\xe4\xb8\x96" "e\xcc\x81" "abcdefg\x1b[0m\r\n";
  for (int i = 0; i < 6; ++i) t.feed(busy);
  // Six short lines are enough to replace all five rows the terminal holds, three of history and
  // two of screen. What remains is x2 to x5 and the empty last row.
  for (int i = 0; i < 6; ++i) t.feed("x" + std::to_string(i) + "\r\n");
  ASSERT_EQ(t.history_size(), 3u);
  const std::vector<std::string> expected = {"x2", "x3", "x4", "x5", ""};
  for (int line = -3; line < 2; ++line) {
    SCOPED_TRACE(line);
    EXPECT_EQ(t.line_text(line), expected[static_cast<std::size_t>(line + 3)]);
    EXPECT_FALSE(t.line_wrapped(line));
    const k7_vt::Cell first = t.cell({line, 0});
    if (line < 1) {
      EXPECT_EQ(first.ch, U'x');
      EXPECT_EQ(first.bg, k7_vt::Color::named(k7_vt::kBackground));
      EXPECT_EQ(first.flags, 0);
      EXPECT_EQ(first.extra, 0);
    }
    // Columns 0 and 1 hold "x" and its digit; from column 2 on nothing of the earlier text may
    // show.
    for (int col = 2; col < 6; ++col) EXPECT_TRUE(is_default_blank_cell(t.cell({line, col}))) << col;
  }
}

TEST(VtCore, ScrollbackRefillsAfterWidthChangesAndClearing) {
  Terminal t({.columns = 10, .rows = 3, .scrollback = 40});
  auto feed_lines = [&](int from, int to) {
    for (int i = from; i < to; ++i) t.feed("n" + std::to_string(i) + "\r\n");
  };
  auto expect_tail = [&](int last) {
    // The screen ends with an empty line under `last`; above it the rest.
    ASSERT_EQ(t.history_size(), 40u);
    EXPECT_EQ(t.line_text(2), "");
    for (int line = -40; line < 2; ++line)
      EXPECT_EQ(t.line_text(line), "n" + std::to_string(last - 1 + line)) << line;
  };
  feed_lines(0, 100);  // full at 10 columns
  expect_tail(99);
  // The texts have at most four characters, so neither width splits a line and the numbering in
  // expect_tail still holds.
  t.resize(7, 3);  // every line reflowed at the new width
  feed_lines(100, 130);
  expect_tail(129);
  t.resize(10, 3);  // and back
  feed_lines(130, 200);
  expect_tail(199);
  t.feed("\x1b[3J");
  EXPECT_EQ(t.history_size(), 0u);
  feed_lines(200, 250);  // lines given back by the clearing are used again
  expect_tail(249);
}

TEST(VtCore, ViewStaysPutWhileScrolledBack) {
  Terminal t({.columns = 10, .rows = 3});
  for (int i = 0; i < 10; ++i) t.feed(std::to_string(i) + "\r\n");
  t.scroll_display(2);
  auto top_text = [&] {
    // A snapshot begins with the top visible row, so its first cell tells which line the view
    // starts at.
    const auto snap = t.snapshot();
    std::string s;
    s += static_cast<char>(snap.cells.front().ch);
    return s;
  };
  const auto before = top_text();
  t.feed("x\r\ny\r\n");
  EXPECT_EQ(top_text(), before);
  // Two more lines went into the scrollback, so the offset had to grow from 2 to 4 to keep the
  // same line, "6", at the top.
  EXPECT_EQ(t.display_offset(), 4u);
}

TEST(VtCore, ReflowJoinsAndSplitsSoftWrappedLines) {
  Terminal t({.columns = 10, .rows = 4});
  t.feed("0123456789abcde\r\nnext");
  EXPECT_TRUE(t.line_wrapped(0));
  t.resize(20, 4);
  // Reflow joins rows across a soft wrap alone. The break before "next" came from CR LF, so it
  // stays at all the widths tried here.
  EXPECT_EQ(screen_lines(t), (std::vector<std::string>{"0123456789abcde", "next"}));
  EXPECT_EQ(t.cursor(), (Point{1, 4}));
  t.resize(6, 4);
  EXPECT_EQ(screen_lines(t), (std::vector<std::string>{"012345", "6789ab", "cde", "next"}));
  EXPECT_EQ(t.cursor(), (Point{3, 4}));
  // Narrower still: the first lines go into the scrollback.
  t.resize(4, 4);
  // At four columns the text needs five rows, 0123, 4567, 89ab, cde and next, one more than the
  // screen has.
  EXPECT_EQ(t.history_size(), 1u);
  EXPECT_EQ(t.line_text(-1), "0123");
  EXPECT_EQ(screen_lines(t), (std::vector<std::string>{"4567", "89ab", "cde", "next"}));
  EXPECT_EQ(t.cursor(), (Point{3, 3}));  // after "next", clamped into 4 columns
  // And back: the whole text returns in one line.
  t.resize(20, 4);
  EXPECT_EQ(t.history_size(), 0u);
  EXPECT_EQ(t.line_text(0), "0123456789abcde");
}

TEST(VtCore, ReflowKeepsTheCursorOnItsCharacter) {
  Terminal t({.columns = 8, .rows = 3});
  t.feed("abcdefghijkl\x1b[1;3H");  // cursor on "c"
  t.resize(5, 3);
  EXPECT_EQ(t.cell(t.cursor()).ch, U'c');
  t.feed("\x1b[2;2H");  // on "g" (second row of five: fghij)
  EXPECT_EQ(t.cell(t.cursor()).ch, U'g');
  t.resize(3, 5);
  // The rows are now abc, def, ghi and jkl, so the cursor has to go from {1, 1} to {2, 0} to stay
  // on "g".
  EXPECT_EQ(t.cell(t.cursor()).ch, U'g');
  // Wide characters move whole.
  Terminal w({.columns = 6, .rows = 2});
  w.feed("a\xe4\xb8\x96\xe4\xb8\x96" "b");
  // After "a" and one wide character a row of four has a single cell left, so the second wide
  // character goes to the next row with both its cells.
  w.resize(4, 3);
  EXPECT_EQ(w.line_text(0), "a\xe4\xb8\x96");
  EXPECT_EQ(w.line_text(1), "\xe4\xb8\x96" "b");
}

TEST(VtCore, RowsGrowFromTheScrollback) {
  Terminal t({.columns = 10, .rows = 3});
  t.feed("1\r\n2\r\n3\r\n4\r\n5");
  EXPECT_EQ(t.history_size(), 2u);
  t.resize(10, 5);
  EXPECT_EQ(t.history_size(), 0u);
  EXPECT_EQ(screen_lines(t), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
  EXPECT_EQ(t.cursor(), (Point{4, 1}));
  // Shrinking takes rows from the top here, so the cursor's row stays visible as the last one.
  t.resize(10, 2);
  EXPECT_EQ(screen_lines(t), (std::vector<std::string>{"4", "5"}));
  EXPECT_EQ(t.cursor(), (Point{1, 1}));
}

TEST(VtCore, SelectionAsText) {
  Terminal t({.columns = 10, .rows = 6});
  // On ten columns this makes five rows: "hello big ", "world!", "second lin", "e" with blanks,
  // and "third". The points in the table refer to these rows.
  t.feed("hello big world!\r\nsecond line   \r\nthird");
  using K = k7_vt::SelectionKind;
  using S = k7_vt::Side;
  struct Case {
    const char* name;
    K kind;
    Point from;
    S from_side;
    Point to;
    S to_side;
    // No value means that nothing is selected, which is not the same as an empty text.
    std::optional<std::string> text;
  };
  // The side tells which edge of the cell an end lies on: from the right of column 0 to the left
  // of column 4 covers columns 1 to 3, "ell", and the same edge twice covers nothing. The word
  // picked at the "e" of row 3 reaches back over the soft wrap to "lin". A block takes columns 0
  // to 2 of rows 2 to 4 and breaks after each row, even at a soft wrap.
  const Case cases[] = {
      {"simple_in_line", K::Simple, {0, 0}, S::Left, {0, 4}, S::Right, "hello"},
      {"simple_sides", K::Simple, {0, 0}, S::Right, {0, 4}, S::Left, "ell"},
      {"simple_backwards", K::Simple, {0, 4}, S::Right, {0, 0}, S::Left, "hello"},
      {"simple_empty", K::Simple, {0, 3}, S::Left, {0, 3}, S::Left, std::nullopt},
      {"soft_wrap_joined", K::Simple, {0, 6}, S::Left, {1, 5}, S::Right, "big world!"},
      {"hard_break_and_trailing_blanks", K::Simple, {2, 0}, S::Left, {4, 2}, S::Right, "second line\nthi"},
      {"word", K::Word, {0, 7}, S::Left, {0, 7}, S::Left, "big"},
      {"word_across_wrap", K::Word, {3, 0}, S::Left, {3, 0}, S::Left, "line"},
      {"line_follows_wraps", K::Line, {1, 3}, S::Left, {1, 3}, S::Left, "hello big world!"},
      {"block", K::Block, {2, 0}, S::Left, {4, 2}, S::Right, "sec\ne\nthi"},
  };
  for (const auto& c : cases) {
    t.start_selection(c.kind, c.from, c.from_side);
    t.update_selection(c.to, c.to_side);
    EXPECT_EQ(t.selection_text(), c.text) << c.name;
  }
  t.clear_selection();
  EXPECT_FALSE(t.selection_text());
}

TEST(VtCore, SelectionFollowsScrolling) {
  Terminal t({.columns = 10, .rows = 2});
  t.feed("pick me\r\n");
  t.start_selection(k7_vt::SelectionKind::Simple, {0, 0}, k7_vt::Side::Left);
  t.update_selection({0, 3}, k7_vt::Side::Right);
  t.feed("x\r\ny\r\n");
  EXPECT_EQ(t.selection_text(), "pick");
  ASSERT_TRUE(t.selection_range());
  EXPECT_EQ(t.selection_range()->start.line, -2);
}

TEST(VtCore, SnapshotReportsTheVisibleCells) {
  Terminal t({.columns = 4, .rows = 2});
  t.feed("ab\r\ncd\r\nef");
  t.scroll_display(1);
  const auto snap = t.snapshot();
  // Four columns by two rows, stored row by row, so index 4 starts the second visible row. The
  // points are terminal lines, not view rows, hence -1 for the first one.
  ASSERT_EQ(snap.cells.size(), 8u);
  EXPECT_EQ(snap.display_offset, 1u);
  EXPECT_EQ(snap.cells[0].point, (Point{-1, 0}));
  EXPECT_EQ(snap.cells[0].ch, U'a');
  EXPECT_EQ(snap.cells[4].point, (Point{0, 0}));
  EXPECT_EQ(snap.cells[4].ch, U'c');
  // The cursor keeps its place on the screen, after "ef", although the view is scrolled back by
  // one line.
  EXPECT_EQ(snap.cursor, (Point{1, 2}));
}

TEST(VtCore, HostileInputStaysBounded) {
  Recorder rec;
  Terminal t({.columns = 10, .rows = 3}, rec.listener());
  // 100,000 parameters, an endless OSC, huge counts, resizes to the limits.
  std::string params = "\x1b[";
  for (int i = 0; i < 100000; ++i) params += "1;";
  params += "31mx";
  t.feed(params);
  // The sequence must still end at its "m", however many parameters came before it, so that the
  // "x" is printed as text.
  EXPECT_EQ(t.cell({0, 0}).ch, U'x');
  t.feed("\x1b]2;" + std::string(10 << 20, 'a'));
  // The terminator comes in a call of its own, so the parser must remember across feeds that it is
  // inside an overlong string.
  t.feed("\x07");
  EXPECT_FALSE(t.title());  // over the string limit: dropped whole
  t.feed("\x1b[99999L\x1b[99999M\x1b[99999@\x1b[99999P\x1b[99999S\x1b[99999T\x1b[99999X");
  t.resize(1, 0);
  // Sizes are raised to a minimum of two columns, enough for one wide character, and one row.
  EXPECT_EQ(t.columns(), 2u);
  EXPECT_EQ(t.rows(), 1u);
  t.feed("\xe4\xb8\x96\xe4\xb8\x96\xe4\xb8\x96");
  t.resize(100000, 100000);
  EXPECT_EQ(t.columns(), Terminal::kMaxColumns);
  EXPECT_EQ(t.rows(), Terminal::kMaxRows);
  t.feed("\r\nstill alive");
  // The row is taken from the cursor because the resizes before decide where the text lands.
  EXPECT_EQ(t.line_text(t.cursor().line), "still alive");
}

}  // namespace

#include <sstream>

#include "desktop/k7_vt/dump.hpp"

namespace {

TEST(VtDump, PrintsScreenTitleAndReplies) {
  const std::string path = ::testing::TempDir() + "/vt_dump_input.bin";
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const std::string bytes = "a\x1b[31mb\x1b[0m\x1b]2;T\x07\x1b[6n";
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  std::ostringstream out, err;
  EXPECT_EQ(k7_vt::run_vt_dump({"--cols", "20", "--rows", "2", path}, out, err), 0);
  EXPECT_EQ(out.str(),
            "{\"line\":0,\"text\":\"ab\",\"wrapped\":false}\n"
            "{\"line\":1,\"text\":\"\",\"wrapped\":false}\n"
            "{\"cursor\":{\"line\":0,\"column\":2},\"shape\":\"block\"}\n"
            "{\"modes\":{\"app_cursor\":false,\"bracketed_paste\":false,\"alt_screen\":false,"
            "\"alternate_scroll\":false,\"show_cursor\":true,\"origin\":false,\"autowrap\":true,\"insert\":false}}\n"
            "{\"title\":\"T\"}\n"
            "{\"reply\":\"\\\\e[1;3R\"}\n");
  std::ostringstream out2, err2;
  // A zero size is refused while the arguments are parsed, before the file is opened.
  EXPECT_EQ(k7_vt::run_vt_dump({"--cols", "0", path}, out2, err2), 2);
  EXPECT_EQ(k7_vt::run_vt_dump({path + ".missing"}, out2, err2), 2);
  // err2 holds the messages of both failed runs, the usage text among them, so the message is
  // searched for rather than compared.
  EXPECT_NE(err2.str().find("k7-vt-dump: cannot read "), std::string::npos);
  EXPECT_EQ(k7_vt::c_escaped("\x1b[0m\r\n\t\x07\\\x01\xff"), "\\e[0m\\r\\n\\t\\a\\\\\\x01\\xff");
}

}  // namespace
