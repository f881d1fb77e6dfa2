// k7-diff: the diff layer from the command line, for reviewers.
//
//   k7-diff OLD NEW          # line_diff, then pair_changed_lines
//   k7-diff --patch FILE     # parse_unified_diff, then pair_changed_lines
//   k7-diff --changes CALLS [--root DIR] [--single]
//                            # file_changes_from_calls (or, with --single, the
//                            # one call through file_changes_from_input)
//   k7-diff --view [--path P] [--theme light|dark] OLD NEW | --patch FILE | --text FILE
//                            # build_file_diff_view of kind "diff", "patch", "text"
//   k7-diff -h | --help      # the usage on stdout, exit 0
//
// One file may be - (standard input); "k7-diff - -" is a usage error. Any
// other argument that begins with "-" is an unknown option.
//
// Output: one JSON object per DiffLine and line on stdout, members in this
// order: old_number, new_number (null when absent), changed_range ([start,
// end] or null), text (with its terminator; invalid UTF-8 as U+FFFD), hunk,
// skipped_before, no_final_newline, kind. With --patch, {"partial":true} or
// {"partial":false} comes first.
//
// --changes prints one JSON array of changes (file_change::file_changes_json).
// --view prints {"language","number_digits","per_hunk","text_view",
// "segments":[{"start","end","skipped","hidden"}...]} first, then each line
// with its members as above plus "pieces" ([{"text","color","changed"}...],
// colours as premultiplied #RRGGBBAA, changed on the word-marked pieces) and
// "spans" ([{"start","end","style"}...]). P picks the language (default: the
// NEW or FILE name); the theme is the dark flag of the highlighting (dark by
// default). A CALLS file that is not JSON of that shape is an error (exit 2).
//
// Exit codes: 0 done; 1 a refused patch (stdout empty, stderr "not a unified
// diff this parser accepts"); 2 usage error (the usage on stderr) or a file
// that cannot be read, a directory included ("k7-diff: cannot read PATH").
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace k7_diff_cli {

int run_diff_cli(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                 std::ostream& err);

}  // namespace k7_diff_cli
