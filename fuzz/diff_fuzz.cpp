// Fuzz target: the unified-diff parser and what builds on it. Bytes go to
// parse_unified_diff, then patch_counts, texts_from_patch and
// pair_changed_lines; any broken invariant aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>
#include <algorithm>

#include "timeline/diff/pairing.hpp"
#include "timeline/diff/unified_diff.hpp"
#include "timeline/text_filters/text_filters.hpp"

namespace {

// Pushes raw bytes through the unified-diff parser and holds the result against rules that do not
// need a known right answer. The entry point parses the patch twice and compares the outcomes,
// hands the first parse to check_parse for the per-line rules, then walks the output of pairing
// beside its input. The helpers answer questions about line equality and byte offsets. A failed
// check prints its label to stderr and aborts, which libFuzzer reports as a crash with the input
// that caused it.
void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "diff_fuzz invariant broken: %s\n", what);
    std::abort();
  }
}

// changed_range is left out of the comparison, because pairing may set it. On the parser's side
// check_parse covers it by demanding that it is empty.
bool same_lines(const diff::DiffLine& a, const diff::DiffLine& b) {
  return a.old_number == b.old_number && a.new_number == b.new_number && a.text == b.text &&
         a.hunk == b.hunk && a.skipped_before == b.skipped_before &&
         a.no_final_newline == b.no_final_newline && a.kind == b.kind;
}

// True when `pos` is on a word-token boundary of `body`.
bool on_token_boundary(std::string_view body, std::size_t pos) {
  // Boundaries are found by adding up token sizes, so this relies on word_tokens returning pieces
  // that cover the body in order without gaps. Tokens of 3, 1 and 2 bytes give the boundaries 0,
  // 3, 4 and 6.
  std::size_t at = 0;
  for (auto token : diff::word_tokens(body)) {
    if (at == pos) return true;
    at += token.size();
  }
  // The end of the last token is a boundary too; for an empty body that is offset 0.
  return at == pos;
}

// Never inside a valid UTF-8 sequence.
bool on_char_boundary(std::string_view text, std::size_t pos) {
  // The walk steps from character to character and ends only if decode_utf8 reports a length of at
  // least one. In "aéb" it stops at 0, 1 and 3, so offset 2 is refused once the walk reaches 3.
  for (std::size_t at = 0; at < text.size();) {
    if (at >= pos) return at == pos;
    at += text_filters::decode_utf8(text, at).length;
  }
  return true;
}

void check_parse(const diff::ParsedDiff& parsed, std::string_view patch) {
  std::uint64_t hunks = 0;  // "@@ " lines: an upper bound of the hunk count
  for (auto line : diff::split_lines(patch)) hunks += line.size() >= 3 && line.starts_with("@@ ");
  for (std::size_t i = 0; i < parsed.lines.size(); ++i) {
    const auto& l = parsed.lines[i];
    const diff::DiffLine* prev = i > 0 ? &parsed.lines[i - 1] : nullptr;
    const bool first_of_hunk = !prev || prev->hunk != l.hunk;
    // Indices count from zero: a line with hunk index 2 needs at least three header lines in the
    // patch.
    check(l.hunk < hunks, "hunk index below the hunk count");
    check(!prev || l.hunk >= prev->hunk, "hunk indices ascend");
    check(l.kind == ' ' || l.kind == '-' || l.kind == '+', "kind");
    check(l.old_number.has_value() == (l.kind != '+'), "old number present exactly off '+' lines");
    check(l.new_number.has_value() == (l.kind != '-'), "new number present exactly off '-' lines");
    check(first_of_hunk || l.skipped_before == 0, "skipped_before only on a hunk's first line");
    check(!l.changed_range, "no ranges before pairing");
    // The first line of a hunk has no predecessor there to follow on from, so its numbers are
    // taken as they are.
    if (first_of_hunk) continue;
    // Within a hunk, each side's numbers follow on from the previous ones.
    for (std::size_t j = i; j-- > 0 && parsed.lines[j].hunk == l.hunk;) {
      // Looks back for the nearest line that has an old number, passing over '+' lines. After a
      // context line with old number 4 and two '+' lines, a '-' line must carry 5.
      if (l.old_number && parsed.lines[j].old_number) {
        check(*l.old_number == *parsed.lines[j].old_number + 1, "old numbers consecutive in a hunk");
        break;
      }
      // A '+' line has no old number to compare, so the search ends at once.
      if (!l.old_number) break;
    }
    // The same search for the new side, where '-' lines are the ones passed over. It needs its own
    // loop since the nearest numbered line can differ between the sides.
    for (std::size_t j = i; j-- > 0 && parsed.lines[j].hunk == l.hunk;) {
      if (l.new_number && parsed.lines[j].new_number) {
        check(*l.new_number == *parsed.lines[j].new_number + 1, "new numbers consecutive in a hunk");
        break;
      }
      if (!l.new_number) break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view patch(reinterpret_cast<const char*>(data), size);
  const auto parsed = diff::parse_unified_diff(patch);
  const auto again = diff::parse_unified_diff(patch);
  check(parsed.has_value() == again.has_value(), "parse is deterministic");

  // Both functions get the patch text, not the parsed lines, so their results can be held against
  // the parse made above.
  const auto counts = diff::patch_counts(patch);
  const auto texts = diff::texts_from_patch(patch);
  // A failed parse and a partial one both count as not whole, and for both the two results must be
  // absent.
  const bool whole = parsed && !parsed->partial;
  check(counts.has_value() == whole, "patch_counts present exactly for whole parses");
  check(texts.has_value() == whole, "texts_from_patch present exactly for whole parses");
  if (!parsed) return 0;

  // Reading *again is allowed here because both parses were found to agree on success and a failed
  // one has already returned.
  check(again->partial == parsed->partial && again->lines.size() == parsed->lines.size(),
        "parse is deterministic");
  for (std::size_t i = 0; i < parsed->lines.size(); ++i) {
    check(same_lines(parsed->lines[i], again->lines[i]), "parse is deterministic");
  }
  check_parse(*parsed, patch);
  if (whole) {
    std::uint64_t adds = 0, dels = 0;
    for (const auto& l : parsed->lines) adds += l.kind == '+', dels += l.kind == '-';
    check(counts->additions == adds && counts->deletions == dels, "counts equal the line counts");
    // Hunk indices start at zero and were checked to ascend, so index 0 on the last line means
    // that it holds for the lines before it too.
    check(parsed->lines.empty() || parsed->lines.back().hunk == 0, "a whole parse is one hunk");
  }

  const auto paired = diff::pair_changed_lines(parsed->lines);
  check(paired.size() == parsed->lines.size(), "pairing keeps the line count");
  std::vector<std::string> run_in, run_out;
  // Pairing may reorder the lines within a run, so both sides are sorted and compared as bags: a
  // lost, added or altered line shows up, a moved one does not.
  const auto close_run = [&] {
    std::sort(run_in.begin(), run_in.end());
    std::sort(run_out.begin(), run_out.end());
    check(run_in == run_out, "pairing keeps the changed lines of each run");
    run_in.clear(), run_out.clear();
  };
  for (std::size_t i = 0; i < paired.size(); ++i) {
    const auto& in = parsed->lines[i];
    const auto& out = paired[i];
    check((in.kind == ' ') == (out.kind == ' '), "context positions kept");
    if (in.kind == ' ') {
      check(same_lines(in, out), "context lines unchanged");
      close_run();
    } else {
      // Two hunks can meet without a context line between them, so a change of hunk also ends a
      // run.
      if (i > 0 && parsed->lines[i - 1].kind != ' ' && parsed->lines[i - 1].hunk != in.hunk) close_run();
      // The key joins hunk, kind and text, as in "0-foo", so a line that changes its sign or its
      // hunk no longer matches.
      run_in.push_back(std::to_string(in.hunk) + in.kind + in.text);
      run_out.push_back(std::to_string(out.hunk) + out.kind + out.text);
    }
    if (out.changed_range) {
      const auto body = out.body();
      const auto r = *out.changed_range;
      check(r.start < r.end && r.end <= body.size(), "range inside the text without terminator");
      check(on_token_boundary(body, r.start) && on_token_boundary(body, r.end), "range on token boundaries");
      check(on_char_boundary(body, r.start) && on_char_boundary(body, r.end), "range on character boundaries");
    }
  }
  // A run that reaches the last line has no context line after it to close it.
  close_run();
  return 0;
}
