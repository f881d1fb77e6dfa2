/*
 * Marks what changed inside changed lines and reorders them so that paired lines sit together. Two
 * entry points share one core, `pair_run`: `pair_changed_lines` runs it over spans of its own
 * vector, `PairingStream` over the run it has buffered. The core sorts a run, compares whole lines
 * as white-space-free UTF-16 units to choose an offset, then hands the sorted run to
 * `word_diff_pair`. That step cuts both bodies into tokens, runs `myers_diff` on them and turns
 * the script into byte ranges. Marking comes before the final rotation because its indices assume
 * deletions first.
 */
#include "timeline/diff/pairing.hpp"

#include <re2/re2.h>

#include <algorithm>

#include "timeline/text_filters/text_filters.hpp"

namespace diff {

namespace {

bool is_changed(const DiffLine& line) { return line.kind == '-' || line.kind == '+'; }

// UTF-16 length of `text`, counting up to `limit + 1` at most.
std::size_t utf16_length(std::string_view text, std::size_t limit) {
  // The loop stops once the count passes `limit`, so the result is exact only up to `limit`. That
  // is enough for the caller, which just asks whether a line is too long.
  std::size_t units = 0;
  for (std::size_t pos = 0; pos < text.size() && units <= limit;) {
    const auto b = static_cast<unsigned char>(text[pos]);
    if (b < 0x80) {
      ++units, ++pos;
      continue;
    }
    const auto c = text_filters::decode_utf8(text, pos);
    units += c.code_point >= 0x10000 ? 2 : 1;
    pos += c.length;
  }
  return units;
}

// Code points from U+10000 up become a surrogate pair: U+1F600 leaves v = 0xF600, which gives
// 0xD83D and 0xDE00. The loop advances by the decoded length, so it needs a length of at least 1
// for every position.
void append_utf16(std::u16string& out, std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const auto c = text_filters::decode_utf8(text, pos);
    if (c.code_point >= 0x10000) {
      const char32_t v = c.code_point - 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c.code_point));
    }
    pos += c.length;
  }
}

// Similarity of two comparison-unit sequences: 1 when equal, else common
// prefix plus common suffix (outside the prefix) over the longer length.
double similarity(const std::u16string& x, const std::u16string& y) {
  if (x == y) return 1.0;
  const std::size_t shorter = std::min(x.size(), y.size());
  std::size_t p = 0;
  while (p < shorter && x[p] == y[p]) ++p;
  // The suffix may use only what the prefix left of the shorter side, so no unit counts twice:
  // "aaa" against "aa" has p = 2 and s = 0, giving 2/3. For "abcd" against "abxd", p = 2 and s = 1
  // give 0.75.
  std::size_t s = 0;
  while (s < shorter - p && x[x.size() - 1 - s] == y[y.size() - 1 - s]) ++s;
  const std::size_t longer = std::max<std::size_t>(std::max(x.size(), y.size()), 1);
  return static_cast<double>(p + s) / static_cast<double>(longer);
}

const RE2& word_token_re() {
  // Branch order matters: the line break comes before `.`, which would otherwise take the "\r" of
  // "\r\n" by itself. A lone "\r" is in neither class and does fall to `.`.
  static const RE2 re = [] {
    RE2::Options options;
    options.set_log_errors(false);
    return RE2(
        "(\\r?\\n)|[a-zA-Z0-9_\\x{AD}\\x{C0}-\\x{D6}\\x{D8}-\\x{F6}\\x{F8}-\\x{2C6}\\x{2C8}-\\x{2D7}"
        "\\x{2DE}-\\x{2FF}\\x{1E00}-\\x{1EFF}]+|[\\t\\x0b\\x0c \\x{a0}\\x{1680}\\x{2000}-\\x{200a}"
        "\\x{2028}\\x{2029}\\x{202f}\\x{205f}\\x{3000}\\x{feff}]+|.",
        options);
  }();
  return re;
}

// Byte range covered by the tokens of one side that the script changed.
struct Marks {
  std::optional<ByteRange> old_range, new_range;
};

Marks word_marks(std::string_view old_body, std::string_view new_body) {
  const auto old_tokens = word_tokens(old_body);
  const auto new_tokens = word_tokens(new_body);
  const std::string script = myers_diff(old_tokens, new_tokens);
  Marks marks;
  std::size_t oi = 0, ni = 0, opos = 0, npos = 0;
  // The first changed token fixes the start and later ones move just the end, so unchanged tokens
  // in between are swallowed.
  const auto extend = [](std::optional<ByteRange>& r, std::size_t start, std::size_t end) {
    if (!r) r = ByteRange{start, end};
    r->end = end;
  };
  // `opos` and `npos` are byte offsets, `oi` and `ni` token indices. "foo bar" against "foo baz"
  // gives "  -+": two kept tokens bring both offsets to 4, and each side is marked [4, 7).
  for (const char op : script) {
    if (op == ' ') {
      opos += old_tokens[oi++].size();
      npos += new_tokens[ni++].size();
    } else if (op == '-') {
      const std::size_t len = old_tokens[oi++].size();
      extend(marks.old_range, opos, opos + len);
      opos += len;
    } else {
      const std::size_t len = new_tokens[ni++].size();
      extend(marks.new_range, npos, npos + len);
      npos += len;
    }
  }
  return marks;
}

}  // namespace

std::vector<std::string_view> word_tokens(std::string_view text) {
  std::vector<std::string_view> tokens;
  const RE2& re = word_token_re();
  std::size_t pos = 0;
  while (pos < text.size()) {
    re2::StringPiece match;
    std::size_t len = 1;  // no match: an invalid byte, a token of its own
    // Matching is anchored at `pos`, so no text is skipped, and an empty match is refused so that
    // `pos` moves on in every round.
    if (re.Match(re2::StringPiece(text.data(), text.size()), pos, text.size(), RE2::ANCHOR_START, &match, 1) && !match.empty()) {
      len = match.size();
    }
    tokens.push_back(text.substr(pos, len));
    pos += len;
  }
  return tokens;
}

void word_diff_pair(std::span<DiffLine> run, std::size_t d, std::size_t deletion_offset,
                    std::size_t addition_offset) {
  // The first test must precede the third, whose `run.size() - d` would wrap around for a larger
  // `d`.
  if (d > run.size() || deletion_offset > d || addition_offset > run.size() - d) return;
  const std::size_t pairs = std::min(run.size() - d - addition_offset, d - deletion_offset);
  for (std::size_t i = 0; i < pairs; ++i) {
    DiffLine& del = run[deletion_offset + i];
    DiffLine& add = run[d + addition_offset + i];
    const std::string_view old_body = del.body(), new_body = add.body();
    if (utf16_length(old_body, kMaxWordDiffUnits) > kMaxWordDiffUnits ||
        utf16_length(new_body, kMaxWordDiffUnits) > kMaxWordDiffUnits) {
      continue;
    }
    const Marks marks = word_marks(old_body, new_body);
    // A side without a changed token keeps whatever `changed_range` it already had.
    if (marks.old_range) del.changed_range = marks.old_range;
    if (marks.new_range) add.changed_range = marks.new_range;
  }
}

std::vector<DiffLine> collect_changed_run(std::span<DiffLine> lines, std::size_t& pos) {
  std::vector<DiffLine> run;
  if (pos >= lines.size()) return run;
  const std::uint64_t hunk = lines[pos].hunk;
  // `pos` moves past each line as it is taken; the elements left behind in `lines` are moved-from.
  run.push_back(std::move(lines[pos++]));
  while (pos < lines.size() && is_changed(lines[pos]) && lines[pos].hunk == hunk) {
    run.push_back(std::move(lines[pos++]));
  }
  return run;
}

void sort_diff_lines(std::vector<DiffLine>& run) {
  std::stable_partition(run.begin(), run.end(), [](const DiffLine& l) { return l.kind == '-'; });
}

std::vector<std::u16string> diff_line_tokens(std::span<const DiffLine> run) {
  // Entry i belongs to run[i]; `pair_run` relies on this when it indexes units by line position.
  std::vector<std::u16string> units(run.size());
  for (std::size_t i = 0; i < run.size(); ++i) {
    append_utf16(units[i], text_filters::text_chars_collect(run[i].text));
  }
  return units;
}

std::vector<highlight::HighlightSpan> clip_line_spans(std::span<const highlight::HighlightSpan> spans,
                                                      std::size_t line_start, std::size_t line_end) {
  std::vector<highlight::HighlightSpan> out;
  std::size_t taken = 0;
  while (taken < spans.size() && spans[taken].start < line_end) ++taken;
  out.reserve(taken);
  // For the line [5, 10), spans [2, 6) and [8, 12) become [0, 1) and [3, 5).
  for (const auto& span : spans.first(taken)) {
    const std::size_t start = std::max(span.start, line_start);
    const std::size_t end = std::min(span.end, line_end);
    if (start < end) out.push_back({start - line_start, end - line_start, span.style});
  }
  return out;
}

namespace {

// Pairs one run in place: sorts it, picks the offset, marks the pairs and
// moves the unpaired lines of the longer side.
void pair_run(std::span<DiffLine> run) {
  std::stable_partition(run.begin(), run.end(), [](const DiffLine& l) { return l.kind == '-'; });
  // After the partition, the index of the first line that is not a deletion equals the number of
  // deletions.
  const auto d = static_cast<std::size_t>(
      std::find_if(run.begin(), run.end(), [](const DiffLine& l) { return l.kind != '-'; }) - run.begin());
  const std::size_t a = run.size() - d;
  const std::size_t m = std::min(d, a);
  const std::size_t g = d > a ? d - a : a - d;

  std::size_t w = 0;
  if (m != 0 && g != 0 && (g + 1) * m <= kMaxOffsetSearch) {
    const auto units = diff_line_tokens(run);
    // The offset slides the shorter side along the longer one. With 2 deletions and 5 additions, m
    // = 2 and g = 3, so offsets 0 to 3 cost 8 comparisons.
    const auto score = [&](std::size_t o) {
      double sum = 0.0;
      for (std::size_t i = 0; i < m; ++i) {
        sum += similarity(units[i + (d > a ? o : 0)], units[d + i + (a > d ? o : 0)]);
      }
      return sum;
    };
    // Offset 0 gets a head start of half a point per pair, so lines shift only for a clear gain.
    // With m = 2 and score(0) = 0.4, another offset must exceed 1.4. The strict comparison below
    // lets the earlier offset win a tie.
    double threshold = score(0) + 0.5 * static_cast<double>(m);
    for (std::size_t o = 1; o <= g; ++o) {
      const double s = score(o);
      if (s > threshold) w = o;
      threshold = std::max(threshold, s);
    }
  }
  word_diff_pair(run, d, d > a ? w : 0, a > d ? w : 0);
  // The marks travel inside the lines, so rotating is harmless to them. With w = 1, D1 A1 A2 A3
  // becomes A1 D1 A2 A3, and D1 D2 D3 A1 becomes D1 D2 A1 D3.
  if (w > 0) {
    if (a > d) {
      // The w unpaired additions before the paired block go to the front.
      std::rotate(run.begin(), run.begin() + static_cast<std::ptrdiff_t>(d),
                  run.begin() + static_cast<std::ptrdiff_t>(d + w));
    } else {
      // The deletions after the paired block go to the end.
      std::rotate(run.begin() + static_cast<std::ptrdiff_t>(w + a),
                  run.begin() + static_cast<std::ptrdiff_t>(d), run.end());
    }
  }
}

}  // namespace

std::vector<DiffLine> pair_changed_lines(std::vector<DiffLine> lines) {
  // Runs are reordered where they lie: no second list of lines.
  std::size_t pos = 0;
  while (pos < lines.size()) {
    if (!is_changed(lines[pos])) {
      ++pos;
      continue;
    }
    const std::size_t start = pos;
    const std::uint64_t hunk = lines[pos++].hunk;
    while (pos < lines.size() && is_changed(lines[pos]) && lines[pos].hunk == hunk) ++pos;
    // The span stays valid because `pair_run` permutes elements and never resizes the vector.
    pair_run(std::span<DiffLine>(lines).subspan(start, pos - start));
  }
  return lines;
}

void PairingStream::push(DiffLine line) {
  // The held run must go out before the new line is handled, or the output order would break.
  if (!run_.empty() && (!is_changed(line) || line.hunk != run_.front().hunk)) flush_run();
  if (is_changed(line)) {
    run_.push_back(std::move(line));
  } else {
    emit_(line);
  }
}

// Without this call a run at the very end of the input would stay in the buffer and never reach
// `emit_`.
void PairingStream::finish() { flush_run(); }

void PairingStream::flush_run() {
  if (run_.empty()) return;
  pair_run(run_);
  // `emit_` gets a mutable reference and may move the line away. It must not push into the same
  // stream, since this loop is walking `run_`.
  for (DiffLine& line : run_) emit_(line);
  run_.clear();
}

}  // namespace diff
