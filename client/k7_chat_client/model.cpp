/*
 * Turns the raw labels and texts of a chat snapshot into what a person reads, and decides which
 * people and messages count. split_display_name is the base: reply summaries, mention candidates
 * and the peer filter go through it, so they agree on the name without its bracketed detail.
 * Mentions take two steps: mention_candidates orders the names by length, then find_mentions takes
 * the first that fits at an "@" and so relies on that order. Nothing is kept between calls; the
 * set of seen ids belongs to the caller.
 */
#include "client/k7_chat_client/model.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/locid.h>

#include <algorithm>

#include "client/k7_json/unicode.hpp"

namespace k7_chat_client {

using k7_json::trim_white_space;

// The last " (" opens the detail, so "A (b) (c)" gives "A (b)" and "c". For "Anna Verdi (pc)",
// `open` is 10 and the detail starts at 12. A bare "(pc)" has no space before its bracket and
// stays whole.
DisplayName split_display_name(std::string_view label) {
  const std::string_view t = trim_white_space(label);
  if (!t.ends_with(')')) return {std::string(t), std::nullopt};
  const std::string_view inner = t.substr(0, t.size() - 1);
  const std::size_t open = inner.rfind(" (");
  if (open == std::string_view::npos) return {std::string(t), std::nullopt};
  return {std::string(trim_white_space(inner.substr(0, open))), std::string(inner.substr(open + 2))};
}

std::string_view trim_end_white_space(std::string_view s) {
  // Back over whole characters: the last one starts at the last byte that
  // is not a continuation byte.
  while (!s.empty()) {
    std::size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::size_t pos = start;
    const char32_t cp = k7_json::next_code_point(s, pos);
    // A last character that does not decode up to exactly the end counts as text and stops the
    // trimming.
    if (pos != s.size() || !k7_json::is_white_space(cp)) return s;
    s.remove_suffix(s.size() - start);
  }
  return s;
}

namespace {

std::string_view trim_end(std::string_view s) { return trim_end_white_space(s); }

}  // namespace

// The result is a view into `m.text`, so the message must outlive it. Trailing white space goes
// only when the attachment line is removed; otherwise the text comes back untouched.
std::string_view message_text_without_attachment_line(const ChatMessage& m) {
  if (!m.file) return m.text;
  const std::string line = fmt::format(fmt::runtime(kAttachmentLineFormat), m.file->name);
  const std::string_view t = trim_end(m.text);
  if (t == line) return std::string_view(m.text).substr(0, 0);
  // The line must stand alone: in "ciao\nAllegato: a.pdf" the byte before it, at 20 - 15 - 1 = 4,
  // is the line break, so "ciao" remains. "vedi Allegato: a.pdf" is kept whole.
  if (t.size() > line.size() && t.ends_with(line) && t[t.size() - line.size() - 1] == '\n')
    return trim_end(t.substr(0, t.size() - line.size() - 1));
  return m.text;
}

std::string message_preview_line(const ChatMessage& m) {
  const std::string_view s = trim_white_space(message_text_without_attachment_line(m));
  if (!s.empty()) {
    std::string_view first = s.substr(0, s.find('\n'));
    // Text with "\r\n" line ends is cut at the "\n", which leaves the "\r" behind.
    if (first.ends_with('\r')) first.remove_suffix(1);
    return std::string(trim_white_space(first));
  }
  if (m.file) return fmt::format(fmt::runtime(kAttachmentLineFormat), m.file->name);
  return {};
}

std::pair<std::string, std::string> reply_target_summary(std::span<const ChatMessage> messages, std::string_view id) {
  for (const ChatMessage& m : messages)
    if (m.id == id) return {split_display_name(m.name).name, message_preview_line(m)};
  return {std::string(), std::string(kMessageUnavailableText)};
}

std::vector<MentionCandidate> mention_candidates(const ChatSnapshot& s) {
  std::vector<MentionCandidate> out;
  for (const ChatPeer& p : s.peers) {
    std::string name = split_display_name(p.name).name;
    if (!name.empty()) out.push_back({std::move(name), p.user});
  }
  if (std::string own = split_display_name(s.name).name; !own.empty()) out.push_back({std::move(own), s.user});
  // Longest first lets "Anna Verdi" win over "Anna" in find_mentions. Length is in bytes, and
  // equal lengths keep peers ahead of the signed-in user.
  std::stable_sort(out.begin(), out.end(),
                   [](const MentionCandidate& a, const MentionCandidate& b) { return a.name.size() > b.name.size(); });
  return out;
}

bool is_alphanumeric(char32_t cp) {
  if (cp < 0x80) return (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
  const auto c = static_cast<UChar32>(cp);
  // Letters beyond ASCII count too, so a name followed directly by "è" is part of a longer word,
  // not a mention.
  return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

namespace {

// The character that ends just before byte `at` (at > 0).
char32_t previous_code_point(std::string_view text, std::size_t at) {
  std::size_t start = at - 1;
  while (start > 0 && at - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  std::size_t pos = start;
  const char32_t cp = k7_json::next_code_point(text, pos);
  // Bytes that do not form one character ending at `at` read as the replacement character, which
  // is not white space, so an "@" after them starts no word.
  return pos == at ? cp : k7_json::kReplacementChar;
}

}  // namespace

std::vector<MentionSpan> find_mentions(std::span<const MentionCandidate> candidates, std::string_view text) {
  std::vector<MentionSpan> spans;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t at = text.find('@', pos);
    if (at == std::string_view::npos) return spans;
    const std::size_t after = at + 1;
    // An "@" inside a word, as in an e-mail address, is no mention.
    const bool word_start = at == 0 || k7_json::is_white_space(previous_code_point(text, at));
    if (candidates.empty() || !word_start) {
      pos = after;
      continue;
    }
    const MentionCandidate* hit = nullptr;
    const std::string_view rest = text.substr(after);
    for (const MentionCandidate& c : candidates) {
      if (!rest.starts_with(c.name)) continue;
      if (rest.size() > c.name.size()) {
        std::size_t p = after + c.name.size();
        // The name must end where the word does: "@Annabella" does not name "Anna". A shorter
        // candidate may still fit, so the search goes on.
        if (is_alphanumeric(k7_json::next_code_point(text, p))) continue;
      }
      hit = &c;
      break;
    }
    if (!hit) {
      pos = after;
      continue;
    }
    // In "ciao @Anna!" the "@" is at 5 and the name ends at 10, giving {5, 10}. The scan resumes
    // there, so spans do not overlap.
    spans.push_back({at, after + hit->name.size(), hit->user});
    pos = after + hit->name.size();
  }
}

std::vector<MentionSpan> find_mentions(const ChatSnapshot& snapshot, std::string_view text) {
  if (text.find('@') == std::string_view::npos) return {};
  const auto candidates = mention_candidates(snapshot);
  return find_mentions(candidates, text);
}


bool peer_matches_query(std::string_view query, const ChatPeer& peer) {
  if (query.empty()) return true;
  const std::string d = k7_json::lowercase(split_display_name(peer.name).name);
  // The whole name is tried first, so a query with a space such as "anna v" can match; the word
  // loop below lets "ve" find "Anna Verdi".
  if (std::string_view(d).starts_with(query)) return true;
  // Each whitespace-separated word of d.
  std::size_t pos = 0;
  while (pos < d.size()) {
    std::size_t next = pos;
    const char32_t cp = k7_json::next_code_point(d, next);
    if (k7_json::is_white_space(cp)) {
      pos = next;
      continue;
    }
    std::size_t end = pos;
    while (end < d.size()) {
      std::size_t n = end;
      if (k7_json::is_white_space(k7_json::next_code_point(d, n))) break;
      end = n;
    }
    if (std::string_view(d).substr(pos, end - pos).starts_with(query)) return true;
    pos = end;
  }
  return std::string_view(k7_json::lowercase(peer.user)).starts_with(query);
}

bool is_notifiable_message(const ChatMessage& m, std::unordered_set<std::string>& seen, std::string_view user,
                           std::uint64_t start_ms, std::optional<std::string_view> shown_channel) {
  // The id is recorded before the other tests, so a message turned down here, for instance because
  // its channel is shown, does not notify later when the channel changes.
  if (!seen.insert(m.id).second) return false;
  if (m.user == user) return false;
  const std::uint64_t time = m.received_at.value_or(m.ts);
  // A message timed exactly at `start_ms` still passes.
  if (time < start_ms) return false;
  if (shown_channel && m.channel == *shown_channel) return false;
  return true;
}

}  // namespace k7_chat_client
