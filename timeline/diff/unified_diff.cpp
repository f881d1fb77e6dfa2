/*
 * Turns a unified diff of one file into numbered lines and derives change counts and both file
 * texts from it. Parsing is strict: a hunk whose body does not match the counts in its header, or
 * whose numbers would overflow, refuses the whole patch. Counts and texts are given only for a
 * parse that is not partial. The text builder parses first to validate and to learn how many lines
 * each side has, then walks the raw patch again, relying on those checks.
 */
#include "timeline/diff/unified_diff.hpp"

#include <re2/re2.h>

#include "timeline/text_filters/text_filters.hpp"

namespace diff {

namespace {

// Lines inside a hunk carry a prefix, so a deleted "@@ x" reads "-@@ x" and is not taken for a
// header.
bool is_hunk_start(std::string_view line) { return line.size() >= 3 && line.starts_with("@@ "); }

// Unicode White_Space (what "blank after trimming" means for a stray line).
bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

bool is_blank(std::string_view text) {
  // Empty text counts as blank, while a malformed byte makes the line non-blank.
  for (std::size_t pos = 0; pos < text.size();) {
    const auto c = text_filters::decode_utf8(text, pos);
    if (!c.valid || !is_unicode_white_space(c.code_point)) return false;
    pos += c.length;
  }
  return true;
}

// An unsigned decimal of one or more ASCII digits at `pos`; fails on u64
// overflow. Advances `pos` past the digits.
std::optional<std::uint64_t> read_u64(std::string_view s, std::size_t& pos, bool& any) {
  std::uint64_t v = 0;
  // Without any digit the result is 0, not nullopt, so the caller needs this flag to tell "no
  // number" from "0".
  any = false;
  while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
    const unsigned digit = static_cast<unsigned>(s[pos] - '0');
    // Tests v * 10 + digit <= UINT64_MAX without computing it: after 1844674407370955161 a 5 still
    // fits and a 6 does not.
    if (v > (UINT64_MAX - digit) / 10) return std::nullopt;
    v = v * 10 + digit;
    any = true;
    ++pos;
  }
  return v;
}

struct HunkHeader {
  std::uint64_t old_start = 0, old_count = 1, new_start = 0, new_count = 1;
};

// The parser refuses the patch on both failures; Overflow just records that the line had the right
// form.
enum class HeaderRead { Ok, NoMatch, Overflow };

// Reads "@@ -S[,C] +S[,C] @@" at the start of `line` (what follows the
// second "@@" is ignored); absent counts are 1.
HeaderRead read_hunk_header(std::string_view line, HunkHeader& h) {
  std::size_t pos = 0;
  bool overflow = false;
  const auto expect = [&](std::string_view lit) {
    if (line.substr(pos).starts_with(lit)) {
      pos += lit.size();
      return true;
    }
    return false;
  };
  // An overflowing value counts as read, so the rest of the line is still matched and a later
  // mismatch gives NoMatch.
  const auto number = [&](std::uint64_t& out) {
    bool any = false;
    const auto v = read_u64(line, pos, any);
    if (!v) {
      // Still a match of the pattern (digits); the value does not fit.
      while (pos < line.size() && line[pos] >= '0' && line[pos] <= '9') ++pos;
      overflow = true;
      return true;
    }
    out = *v;
    return any;
  };
  const auto range = [&](std::uint64_t& start, std::uint64_t& count) {
    if (!number(start)) return false;
    // A comma commits to a count: "-1, +1" is refused instead of falling back to 1.
    if (pos < line.size() && line[pos] == ',') {
      ++pos;
      if (!number(count)) return false;
    }
    return true;
  };
  if (!expect("@@ -") || !range(h.old_start, h.old_count) || !expect(" +") ||
      !range(h.new_start, h.new_count) || !expect(" @@")) {
    return HeaderRead::NoMatch;
  }
  return overflow ? HeaderRead::Overflow : HeaderRead::Ok;
}

// The line counter before a hunk's first line; absent when counter + count
// would not fit in u64 (the numbering would wrap).
std::optional<std::uint64_t> start_counter(std::uint64_t start, std::uint64_t count) {
  // Lines are numbered by incrementing first, so "+5,3" starts from 4 and its first line gets 5.
  // With a count of 0 the start is already the last line before the hunk and is kept.
  const std::uint64_t counter = count != 0 ? (start > 0 ? start - 1 : 0) : start;
  if (counter > UINT64_MAX - count) return std::nullopt;
  return counter;
}

bool is_file_header(std::string_view header) {
  if (header.starts_with("diff --git ")) return true;
  static const RE2 file_header_re = [] {
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingLatin1);  // names are bytes
    options.set_log_errors(false);
    // Both names must be followed by a tab that ends the line, so a header with a timestamp after
    // the tab does not match. (?m) lets other lines, such as "Index:", come first.
    return RE2(R"((?m)^--- [^\n]*\t\r?\n\+\+\+ [^\n]*\t(?:\r?\n|$))", options);
  }();
  return RE2::PartialMatch(header, file_header_re);
}

// Removes one line end at most; a lone "\r" stays.
void strip_terminator(std::string& text) {
  if (text.ends_with("\r\n")) {
    text.resize(text.size() - 2);
  } else if (text.ends_with('\n')) {
    text.pop_back();
  }
}

std::size_t first_hunk_line(const std::vector<std::string_view>& lines) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (is_hunk_start(lines[i])) return i;
  }
  return lines.size();
}

}  // namespace

std::optional<ParsedDiff> parse_unified_diff(std::string_view patch) {
  const auto lines = split_lines(patch);
  const std::size_t first = first_hunk_line(lines);
  if (first == lines.size()) return std::nullopt;
  // The subtraction works because the split lines are views into patch itself.
  const std::string_view header = patch.substr(0, static_cast<std::size_t>(lines[first].data() - patch.data()));

  ParsedDiff result;
  auto& out = result.lines;
  std::uint64_t reached = 0;  // new-side position reached so far
  std::uint64_t hunk = 0;
  std::uint64_t first_old = 0, first_new = 0;
  std::size_t i = first;
  while (i < lines.size()) {
    HunkHeader h;
    if (read_hunk_header(lines[i], h) != HeaderRead::Ok) return std::nullopt;
    const auto old_start = start_counter(h.old_start, h.old_count);
    const auto new_start = start_counter(h.new_start, h.new_count);
    if (!old_start || !new_start) return std::nullopt;
    std::uint64_t old_counter = *old_start, new_counter = *new_start;
    if (hunk == 0) first_old = old_counter, first_new = new_counter;
    // Stays 0 when a hunk starts at or before the position already reached, where the subtraction
    // would wrap.
    const std::uint64_t gap = new_counter > reached ? new_counter - reached : 0;
    const std::size_t hunk_begin = out.size();

    std::uint64_t f = 0, g = 0;
    for (++i; i < lines.size(); ++i) {
      const std::string_view line = lines[i];
      if (is_hunk_start(line)) break;
      const char c = line[0];
      // Handled before the completeness test, because the marker usually follows the last line of
      // a full hunk.
      if (c == '\\') {
        if (!out.empty()) {
          strip_terminator(out.back().text);
          out.back().no_final_newline = true;
        }
        continue;
      }
      const bool complete = f == h.old_count && g == h.new_count;
      if (complete) {
        // Also refuses multi-file patches that have "---" lines, since the next file's "--- a/g"
        // starts with "-".
        if (c == '-' || c == '+' || (c == ' ' && !is_blank(line))) return std::nullopt;
        continue;  // git's next headers, "index" lines, blank lines and the like
      }
      if (c != ' ' && c != '-' && c != '+') return std::nullopt;
      if (c != '+') ++f;
      if (c != '-') ++g;
      // Context counts on both sides, so with "-1,1 +1,2" the lines " a" and "-b" make f 2 and the
      // patch is refused.
      if (f > h.old_count || g > h.new_count) return std::nullopt;
      DiffLine dl;
      if (c != '+') dl.old_number = ++old_counter;
      if (c != '-') dl.new_number = ++new_counter;
      dl.text.assign(line.substr(1));
      dl.hunk = hunk;
      dl.kind = c;
      out.push_back(std::move(dl));
    }
    // Catches a body cut short, whether by the next hunk header or by the end of the patch.
    if (f != h.old_count || g != h.new_count) return std::nullopt;
    if (out.size() > hunk_begin) out[hunk_begin].skipped_before = gap;
    reached = new_counter;
    ++hunk;
  }
  // Both counters must start at 0, meaning the hunk begins at the top of the file: "@@ -5,1 +5,1
  // @@" starts from 4 and is partial.
  result.partial = !(is_file_header(header) && hunk == 1 && first_old == 0 && first_new == 0);
  return result;
}

std::optional<PatchCounts> patch_counts(std::string_view patch) {
  const auto parsed = parse_unified_diff(patch);
  if (!parsed || parsed->partial) return std::nullopt;
  PatchCounts counts;
  for (const auto& line : parsed->lines) {
    if (line.kind == '+') ++counts.additions;
    if (line.kind == '-') ++counts.deletions;
  }
  return counts;
}

std::optional<PatchTexts> texts_from_patch(std::string_view patch) {
  const auto parsed = parse_unified_diff(patch);
  if (!parsed || parsed->partial) return std::nullopt;
  std::uint64_t old_total = 0, new_total = 0;
  // These totals tell the second walk where the hunk body ends.
  for (const auto& line : parsed->lines) {
    if (line.kind != '+') ++old_total;
    if (line.kind != '-') ++new_total;
  }

  const auto lines = split_lines(patch);
  PatchTexts texts;
  std::uint64_t old_seen = 0, new_seen = 0;
  // With this start value a marker before any line strips both texts, which are still empty, so
  // nothing changes.
  char previous = ' ';
  for (std::size_t i = first_hunk_line(lines) + 1; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const char c = line[0];
    // Tested before the totals, otherwise the loop would stop ahead of a marker that follows the
    // last line.
    if (c == '\\') {
      if (previous != '+') strip_terminator(texts.old_text);
      if (previous != '-') strip_terminator(texts.new_text);
      continue;
    }
    if (old_seen >= old_total && new_seen >= new_total) break;
    if (c != ' ' && c != '-' && c != '+') break;
    std::string_view content = line.substr(1);
    // The newline is taken off and added back, so a last line "+y" without one still gives "y\n";
    // just a marker removes it. A "\r" stays in the content.
    if (content.ends_with('\n')) content.remove_suffix(1);
    if (c != '+') {
      texts.old_text.append(content).push_back('\n');
      ++old_seen;
    }
    if (c != '-') {
      texts.new_text.append(content).push_back('\n');
      ++new_seen;
    }
    previous = c;
  }
  return texts;
}

}  // namespace diff
