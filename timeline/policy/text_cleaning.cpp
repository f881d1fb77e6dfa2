// Text cleaning: the ten patterns, console text, white space, headings.
#include "timeline/policy/text_cleaning.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <vector>

#include "timeline/policy/input_fields.hpp"
#include "timeline/text_filters/text_filters.hpp"

namespace policy {
namespace {

// Unicode White_Space, spelled out: RE2 has no property for it, and its \s
// is ASCII only.
#define K7_WS_CHARS "\\t\\n\\x0B\\f\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}"
#define K7_WS "[" K7_WS_CHARS "]"

struct Patterns {
  re2::RE2 terminal_escape{
      "(?:\\x1b\\][^\\x07\\x1b\\x{9c}]*(?:\\x07|\\x1b\\x5c|\\x{9c}))"
      "|[\\x1b\\x{9b}][\\[\\]()#;?]*(?:\\d{1,4}(?:[;:]\\d{0,4})*)?[\\dA-PR-TZcf-nq-uy=><~]"};
  re2::RE2 url{"https?://[^" K7_WS_CHARS "<>\"'`)\\]]+"};
  re2::RE2 white_space_run{K7_WS "+"};
  re2::RE2 html_heading{"(?is)<h[1-6][^>]*>(.*?)</h[1-6]>"};
  re2::RE2 tag{"<[^>]+>"};
  re2::RE2 atx_heading{"(?m)^" K7_WS "{0,3}#{1,6}[ \\t]+(.+?)(?:[ \\t]+#+[ \\t]*)?$"};
  re2::RE2 setext_heading{"(?m)^([^\\n]+)\\n(?:=+|-+)" K7_WS "*$"};
  re2::RE2 bold_line{"(?m)^" K7_WS "*(?:\\*\\*(.+)\\*\\*|__(.+)__)" K7_WS "*$"};
  re2::RE2 inline_code{"`([^`]+)`"};
  re2::RE2 link{"\\[([^\\]]+)\\]\\([^)]+\\)"};
};

#undef K7_WS
#undef K7_WS_CHARS

const Patterns& patterns() {
  static std::once_flag once;
  static const Patterns* made = nullptr;
  std::call_once(once, [] { made = new Patterns(); });  // kept for the process
  return *made;
}

thread_local std::uint64_t g_heading_bytes = 0;

// "\r\n" and lone "\r" made "\n".
std::string normalise_line_ends(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\r') {
      out.push_back(c);
    } else {
      out.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
  }
  return out;
}

// Only ESC or U+009B can begin a terminal escape.
bool may_hold_escape(std::string_view text) {
  if (text.find('\x1b') != std::string_view::npos) return true;
  return text.find("\xC2\x9B") != std::string_view::npos || text.find("\xC2\x9C") != std::string_view::npos;
}

void remove_chars(std::string& s, std::string_view chars) {
  std::size_t w = 0;
  for (char c : s)
    if (chars.find(c) == std::string_view::npos) s[w++] = c;
  s.resize(w);
}

// Step 3 of the heading rules: markup removed, ends trimmed.
std::string clean_heading(std::string_view captured, bool html) {
  const Patterns& p = patterns();
  std::string s(captured);
  if (html) re2::RE2::GlobalReplace(&s, p.tag, " ");
  re2::RE2::GlobalReplace(&s, p.inline_code, "\\1");
  re2::RE2::GlobalReplace(&s, p.link, "\\1");
  remove_chars(s, "*_~");
  return std::string(trim_white_space(s));
}

enum class Form { Html, Atx, Bold, Setext };

// The last usable match of a heading pattern in text[begin, end), the text
// before `begin` serving as context for "^".
std::optional<HeadingCandidate> last_heading(const std::string& text, std::size_t begin, Form form) {
  const Patterns& p = patterns();
  const re2::RE2& re = form == Form::Html ? p.html_heading
                       : form == Form::Atx ? p.atx_heading
                       : form == Form::Bold ? p.bold_line
                                            : p.setext_heading;
  std::array<re2::StringPiece, 3> groups{};  // the bold form has two groups
  std::optional<HeadingCandidate> best;
  std::size_t pos = begin;
  while (pos <= text.size() &&
         re.Match(text, pos, text.size(), re2::RE2::UNANCHORED, groups.data(), 1 + re.NumberOfCapturingGroups())) {
    const std::size_t start = static_cast<std::size_t>(groups[0].data() - text.data());
    const std::size_t end = start + groups[0].size();
    pos = end > start ? end : end + 1;
    std::string_view captured;
    bool usable = true;
    if (form == Form::Bold) {
      if (groups[1].data() != nullptr) {
        captured = std::string_view(groups[1].data(), groups[1].size());
        usable = captured.find("**") == std::string_view::npos;
      } else {
        captured = std::string_view(groups[2].data(), groups[2].size());
        usable = captured.find("__") == std::string_view::npos;
      }
    } else {
      captured = std::string_view(groups[1].data(), groups[1].size());
    }
    if (!usable) continue;
    std::string cleaned = clean_heading(captured, form == Form::Html);
    if (cleaned.empty()) continue;
    best = HeadingCandidate{start, std::move(cleaned)};
  }
  return best;
}

}  // namespace

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_end_white_space(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    // The character that ends at `end`: step back over continuation bytes.
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const text_filters::Utf8Char ch = text_filters::decode_utf8(text, start);
    if (!ch.valid || start + ch.length != end || !is_white_space(ch.code_point)) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const text_filters::Utf8Char ch = text_filters::decode_utf8(text, begin);
    if (!ch.valid || !is_white_space(ch.code_point)) break;
    begin += ch.length;
  }
  return trim_end_white_space(text.substr(begin));
}

std::string clean_console_text(std::string_view text) {
  if (!may_hold_escape(text)) return normalise_line_ends(text);
  // Every match begins with ESC or U+009B, so the leftmost match is the
  // first of those positions where an anchored match succeeds: jump from
  // one to the next instead of running the search over every byte.
  const re2::RE2& escape = patterns().terminal_escape;
  std::string kept;
  kept.reserve(text.size());
  std::size_t copied = 0;
  std::size_t pos = 0;
  re2::StringPiece match;
  std::size_t next_esc = text.find('\x1b');
  std::size_t next_csi = text.find("\xC2\x9B");
  while (pos < text.size()) {
    if (next_esc < pos) next_esc = text.find('\x1b', pos);
    if (next_csi < pos) next_csi = text.find("\xC2\x9B", pos);
    pos = std::min(next_esc, next_csi);
    if (pos == std::string_view::npos) break;
    if (escape.Match(text, pos, text.size(), re2::RE2::ANCHOR_START, &match, 1) && !match.empty()) {
      kept.append(text.substr(copied, pos - copied));
      pos += match.size();
      copied = pos;
    } else {
      ++pos;
    }
  }
  kept.append(text.substr(copied));
  return normalise_line_ends(kept);
}

std::string collapse_whitespace(std::string_view text) {
  // Every white-space character begins with one of these bytes; most short
  // values hold none and need no search.
  if (text.find_first_of(std::string_view("\t\n\x0B\f\r \xC2\xE1\xE2\xE3", 10)) == std::string_view::npos)
    return std::string(text);
  std::string s(text);
  re2::RE2::GlobalReplace(&s, patterns().white_space_run, " ");
  return s;
}

std::optional<std::string> reasoning_heading(std::string_view text) { return reasoning_heading_from(text, 0); }

std::optional<std::string> reasoning_heading_from(std::string_view text, std::size_t begin) {
  if (begin > text.size()) begin = text.size();
  // A break of "\r\n" split by `begin` is one line break, before `begin`.
  if (begin > 0 && begin < text.size() && text[begin - 1] == '\r' && text[begin] == '\n') ++begin;
  const std::size_t context = begin > 0 ? 1 : 0;
  const std::string_view read = text.substr(begin - context);
  g_heading_bytes += read.size();
  const std::string s = normalise_line_ends(read);

  std::optional<HeadingCandidate> best = latest_heading_candidate(
      last_heading(s, context, Form::Html), last_heading(s, context, Form::Atx), last_heading(s, context, Form::Bold));
  if (!best) best = last_heading(s, context, Form::Setext);
  if (!best) return std::nullopt;
  return std::move(best->text);
}

std::uint64_t heading_bytes_read() { return g_heading_bytes; }

const re2::RE2& url_pattern() { return patterns().url; }

}  // namespace policy
