// k7-engine-decode on search results, feed events and stored preferences:
// exit codes and exact output.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "client/bin/tests/cli_rows.hpp"

namespace k7_decode {
namespace {

using Row = CliRow;

// Paths and offsets are adjusted on the way. "src/" loses its slash, and the entry "/" is left
// out. Submatches count bytes: in "xéy" the é occupies bytes 1 and 2, so 1 to 3 is kept, while 2
// to 4 starts inside that character and is dropped. The line's final newline is removed too. A
// line number written as 12.0 is refused.
TEST(DecodeCliState, KindsPrintRecordsOrTexts) {
  // The event row derives message ID msg_7 from event ID evt_7. Preferences fill gaps with
  // quill_marsh and dark and ignore the unknown field x, but refuse a repeated field even when
  // both values agree. Array elements are decoded in order before the length is judged: [1,2,3]
  // fails on its first element, while three valid names reach the "more than 2 elements" error.
  // Names must match exactly, so "DARK" and "quill-marsh" are refused.
  const Row rows[] = {
      {{"find_entries", "-"}, R"([{"path":"src/","type":"directory"},{"path":"/"}])", 0,
       R"([{"path":"src","is_directory":true}])" "\n"},
      {{"find_entries", "-"}, R"([{"path":1}])", 1, "Engine JSON missing string path\n"},
      {{"grep_response", "-"},
       R"({"data":[{"text":"x\u00e9y\n","entry":{"path":"a"},"line":3,"submatches":[{"start":1,"end":3},{"start":2,"end":4}]}]})",
       0,
       R"({"matches":[{"path":"a","line":3,"text":"xéy","submatches":[{"start":1,"end":3}]}],"truncated":false})" "\n"},
      {{"grep_response", "-"}, R"({"data":{}})", 1, "Engine JSON missing array data\n"},
      {{"grep_match", "-"}, R"({"text":"t","entry":{"path":"a"},"line":12.0})", 1, "Engine grep match missing line\n"},
      {{"inbox_delivery", "-"}, R"({"delivery":"steer"})", 0, "\"steer\"\n"},
      {{"inbox_delivery", "-"}, R"({"delivery":"Steer"})", 1, "Invalid Engine inbox delivery\n"},
      {{"engine_event", "-"}, R"({"type":"session.synthetic","id":"evt_7","data":{"sessionID":"ses_a"}})", 0,
       R"({"type":"session.synthetic","known":true,"ignored":false,"session_id":"ses_a","message_id":"msg_7"})" "\n"},
      {{"engine_event", "-", "--id", "ses_b"}, R"({"type":"session.synthetic","id":"x","data":{"sessionID":"ses_a"}})",
       0, R"({"type":"session.synthetic","known":true,"ignored":true})" "\n"},
      {{"engine_event", "-"}, R"({"type":"session.text.delta","data":{"sessionID":"s","assistantMessageID":"m"}})", 1,
       "Engine text event missing ordinal\n"},
      {{"preferences_value", "-"}, R"(["claude"])", 0, R"({"preset":"claude","mode":"dark"})" "\n"},
      {{"preferences_value", "-"}, R"("claude")", 1, "Invalid preferences value: expected an object or an array\n"},
      {{"preferences_value", "-"}, R"([1,2,3])", 1, "Invalid preset value: expected a string or a map\n"},
      {{"preferences", "-"}, R"({"mode":"light","x":1})", 0, R"({"preset":"quill_marsh","mode":"light"})" "\n"},
      {{"preferences", "-"}, R"({"mode":"light","mode":"light"})", 1, "Duplicate preferences field: mode\n"},
      // The object shape takes nothing else (preferences_value also takes arrays).
      {{"preferences", "-"}, "5", 1, "Invalid preferences value: expected an object\n"},
      {{"preferences", "-"}, "null", 1, "Invalid preferences value: expected an object\n"},
      {{"preferences", "-"}, R"("dark")", 1, "Invalid preferences value: expected an object\n"},
      {{"preferences", "-"}, "[]", 1, "Invalid preferences value: expected an object\n"},
      {{"preferences_seq", "-"}, R"(["cursor","system","dark"])", 1, "Invalid preferences value: more than 2 elements\n"},
      {{"mode", "-"}, R"({"system":null})", 0, "\"system\"\n"},
      {{"mode", "-"}, R"("DARK")", 1, "Unknown mode: DARK; expected system, light or dark\n"},
      {{"preset", "-"}, R"({"chat_gpt":null})", 0, "\"chat_gpt\"\n"},
      {{"preset", "-"}, R"(4)", 1, "Invalid preset value: expected a string or a map\n"},
      {{"appearance_mode", "-"}, R"("light")", 0, "\"light\"\n"},
      {{"appearance_mode", "-"}, R"("dark ")", 1, "Unknown mode: dark ; expected system, light or dark\n"},
      {{"preset_name", "-"}, R"("comfort")", 0, "\"comfort\"\n"},
      {{"preset_name", "-"}, R"("quill-marsh")", 1,
       "Unknown preset: quill-marsh; expected quill_marsh, comfort, claude, chat_gpt or cursor\n"},
  };
  expect_cli_rows(rows);
}

// The program's own arguments: help, usage errors and files it cannot read.
TEST(DecodeCliState, HelpUsageAndUnreadableFiles) {
  // Nothing in this test creates the missing file, so opening it has to fail. dir exists, which
  // makes it the case that fails later, on reading.
  const std::string dir = ::testing::TempDir(), missing = dir + "k7-decode-missing.json";
  // Only the beginning of the usage text. It serves as the expected start of the output and, in
  // the loop, marks the rows that must show all of it.
  const std::string usage = "usage: k7-engine-decode KIND FILE";
  // Help goes to standard output with code 0, even after otherwise complete arguments, as in "mode
  // - --help". Usage errors and unreadable files give code 2 and write only to standard error,
  // which keeps them apart from decode failures with code 1.
  const Row rows[] = {
      {{"--help"}, "", 0, usage},
      {{"-h"}, "", 0, usage},
      {{"mode", "-", "--help"}, "", 0, usage},
      {{"mode", "-", "--bogus"}, "", 2, "", "k7-engine-decode: unknown option --bogus\n" + usage},
      {{"mode"}, "", 2, "", usage},
      {{"--list", "mode"}, "", 2, "", usage},
      {{"no_such_kind", "-"}, "", 2, "", "k7-engine-decode: unknown KIND no_such_kind"},
      {{"mode", missing}, "", 2, "", "k7-engine-decode: cannot read " + missing + "\n"},
      // A directory opens like a file and fails on the first read.
      {{"preferences", dir}, "", 2, "", "k7-engine-decode: cannot read " + dir + "\n"},
  };
  // These rows need a loop of their own because out holds just the start of the help text, and
  // expect_cli_rows compares standard output exactly.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args[0]);
    std::istringstream in(row.input);
    std::ostringstream out, err;
    EXPECT_EQ(run_decode_cli(row.args, in, out, err), row.code);
    // Every string starts with an empty one, so the second half is needed: it makes an empty
    // expectation mean that nothing was printed.
    EXPECT_TRUE(out.str().starts_with(row.out) && row.out.empty() == out.str().empty()) << out.str();
    EXPECT_TRUE(err.str().starts_with(row.err_start) && row.err_start.empty() == err.str().empty()) << err.str();
    // Help and usage errors show the whole usage.
    if (row.out == usage || row.err_start.ends_with(usage)) {
      // The streams are joined because help and usage errors write to different ones. The phrase
      // is not part of the expected start, so finding it shows that the output went on past the
      // first line.
      EXPECT_NE((out.str() + err.str()).find("Exit codes: 0 decoded"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace k7_decode
