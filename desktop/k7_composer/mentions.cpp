/*
 * Finds the "@" word at the cursor, offers paths for it and decides which such words name real
 * files or folders. Text positions go in and out as characters, while the offsets inside
 * MentionQuery are bytes. Searching is split from sending: mention_search_request says when to
 * send, the caller does so and reports back through store_results or note_failure, and
 * mention_suggestions reads what has arrived. An empty query skips the search and lists the
 * directory itself. Colouring the words uses a separate cache of file kinds that refresh brings up
 * to date.
 */
#include "desktop/k7_composer/mentions.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "client/k7_json/json.hpp"
#include "client/k7_json/unicode.hpp"
#include "timeline/text_filters/text_filters.hpp"

namespace k7_composer {

// ===========================================================================
// [SECTION] Text operations

namespace detail {

// Returns the number of bytes, so a caller can step over the white space, and 0 for anything else,
// including an invalid sequence. `pos` has to be inside the text, as its first byte is read
// without a check.
std::size_t white_space_length(std::string_view text, std::size_t pos) {
  const auto b = static_cast<unsigned char>(text[pos]);
  if (b < 0x80) return (b == ' ' || (b >= 0x09 && b <= 0x0D)) ? 1 : 0;
  const text_filters::Utf8Char c = text_filters::decode_utf8(text, pos);
  return c.valid && k7_json::is_white_space(c.code_point) ? c.length : 0;
}

// The loops below advance by this length, also over invalid bytes, so a 0 here would make them run
// forever.
std::size_t char_length(std::string_view text, std::size_t pos) {
  if (static_cast<unsigned char>(text[pos]) < 0x80) return 1;
  return text_filters::decode_utf8(text, pos).length;
}

}  // namespace detail

namespace {

bool is_trailing_punctuation(char c) {
  switch (c) {
    case ',': case ';': case ':': case '!': case '?': case ')': case ']': case '}': case '"': case '\'': case '.':
      return true;
    default:
      return false;
  }
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// An empty directory adds no slash: the path then stays relative to the process's working
// directory instead of turning into one from the root.
std::string join(std::string_view directory, std::string_view relative) {
  std::string out(directory);
  if (!out.empty() && !is_separator(out.back())) out += '/';
  out += relative;
  return out;
}

}  // namespace

std::optional<MentionQuery> active_mention_query(std::string_view text, std::size_t cursor_chars) {
  // From here on positions are bytes. The cursor at 0 is handled apart in the next step, since
  // cursor - 1 would wrap around.
  const std::size_t cursor = text_filters::char_to_byte(text, cursor_chars);
  // The start: just after the last white space before the cursor. Walk
  // forward (white space may be several bytes long) from the line's start:
  // a line break is white space, and no sequence swallows one.
  const std::size_t line = cursor == 0 ? std::string_view::npos : text.rfind('\n', cursor - 1);
  std::size_t start = line == std::string_view::npos ? 0 : line + 1;
  for (std::size_t pos = start; pos < cursor;) {
    const std::size_t white = detail::white_space_length(text, pos);
    pos += white ? white : detail::char_length(text, pos);
    if (white) start = pos;
  }
  // The word has to begin with "@", so "a@b" is no mention. A cursor right before the "@" gives
  // none either, and one right after it gives an empty query.
  if (start >= cursor || text[start] != '@') return std::nullopt;
  std::size_t end = cursor;
  while (end < text.size() && !detail::white_space_length(text, end)) end += detail::char_length(text, end);
  // The query stops at the cursor while `end` covers the rest of the word. In "hi @src/ma" with
  // the cursor after "sr", the query is "sr", start is 3 and end is 10, so accepting a suggestion
  // replaces the whole word.
  return MentionQuery{std::string(text.substr(start + 1, cursor - start - 1)), start, end};
}

std::size_t insert_mention(std::string& text, const MentionQuery& query, std::string_view mention, bool add_space) {
  // The text may have become shorter since the query was made, so both offsets are brought back
  // into range, with `end` not before `start`.
  const std::size_t start = std::min(query.start, text.size());
  const std::size_t end = std::clamp(query.end, start, text.size());
  // White space that already follows is reused instead of doubled, and the cursor steps over it.
  // For "see @ma now" with start 4, end 7 and "main.cpp", the text becomes "see @main.cpp now" and
  // the cursor 4 + 9 + 1 = 14, right before "now". Without add_space the cursor stays directly
  // behind the mention.
  const std::size_t kept_white = end < text.size() ? detail::white_space_length(text, end) : 0;
  std::string inserted = "@";
  inserted += mention;
  if (add_space && !kept_white) inserted += ' ';
  text.replace(start, end - start, inserted);
  std::size_t cursor = start + inserted.size();
  if (add_space && kept_white) cursor += kept_white;
  return text_filters::byte_to_char(text, cursor);
}

std::size_t append_mention_start(std::string& text) {
  if (!text.empty()) {
    // The last character: step back over continuation bytes (a stray one
    // decodes as an invalid byte, which is no white space).
    std::size_t last = text.size() - 1;
    while (last > 0 && text.size() - last < 4 && (static_cast<unsigned char>(text[last]) & 0xC0) == 0x80) --last;
    const text_filters::Utf8Char c = text_filters::decode_utf8(text, last);
    // The character has to reach exactly to the end of the text and be white space over its full
    // length; otherwise a space is put in, since "@" starts a mention only at the start of a word.
    // Both "ciao" and "ciao " become "ciao @" and return 6.
    const bool white = last + c.length == text.size() && detail::white_space_length(text, last) == c.length;
    if (!white) text += ' ';
  }
  text += '@';
  return text_filters::byte_to_char(text, text.size());
}

// A mention ends at the first white space, so a path like "my notes.txt" could not be read back as
// one word.
bool is_single_token(std::string_view text) {
  if (text.empty()) return false;
  for (std::size_t pos = 0; pos < text.size(); pos += detail::char_length(text, pos))
    if (detail::white_space_length(text, pos)) return false;
  return true;
}

// Returns a view into the caller's text, which becomes empty when the token is nothing but
// punctuation: "notes.txt)." gives "notes.txt", and ".." gives "".
std::string_view trim_mention_token(std::string_view token) {
  while (!token.empty() && is_trailing_punctuation(token.back())) token.remove_suffix(1);
  return token;
}

bool mention_path_allowed(std::string_view p) {
  if (p.empty()) return false;
  if (is_separator(p.front())) return false;                                // /x, \x, \\srv\x, \\?\x, \\.\x
  if (p.size() >= 2 && is_ascii_letter(p[0]) && p[1] == ':') return false;  // C:\x, C:x
  for (std::size_t pos = 0; pos < p.size();) {
    const text_filters::Utf8Char c = text_filters::decode_utf8(p, pos);
    // Refuses control characters, both those below 0x20 and those from 0x7F to 0x9F. Invalid bytes
    // pass this test; the kind cache checks for valid UTF-8 on its own.
    if (c.valid && (c.code_point < 0x20 || (c.code_point >= 0x7F && c.code_point <= 0x9F))) return false;
    pos += c.length;
  }
  std::size_t start = 0;
  // Compares whole components, split at either slash: "a/../b" is refused, while "a..b" and "..."
  // are accepted. Running up to start == size also looks at the empty piece behind a final
  // separator, which is harmless.
  while (start <= p.size()) {
    std::size_t end = start;
    while (end < p.size() && !is_separator(p[end])) ++end;
    if (p.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

// ===========================================================================
// [SECTION] Search state

void MentionSearch::reset() { *this = MentionSearch{}; }

void MentionSearch::note_failure(std::string_view query, std::string_view location) {
  // A failure for a pair that is not in flight is ignored, for example one that arrives after
  // reset(). Otherwise the key moves from the set into `failed`, which remembers only the latest
  // failure.
  auto request = in_flight.find(Key(query, location));
  if (request == in_flight.end()) return;
  failed = std::move(in_flight.extract(request).value());
}

void MentionSearch::store_results(std::string_view query, std::string_view location, std::vector<MentionEntry> rows) {
  // Drops answers nobody is waiting for, which also keeps a repeated answer from entering the
  // cache twice.
  if (in_flight.erase(Key(query, location)) == 0) return;
  // The rows come from outside, so paths that may not be mentioned are removed before they can be
  // offered. A result left with no rows is still stored and counts as an answer.
  std::erase_if(rows, [](const MentionEntry& e) { return !mention_path_allowed(e.name); });
  // New results go to the back, so the front is the oldest and makes room.
  if (cache.size() >= kCacheSize) cache.pop_front();
  cache.push_back({std::string(query), std::string(location), std::move(rows)});
}

namespace {

bool same_pair(const std::optional<MentionSearch::Key>& key, std::string_view directory, std::string_view query) {
  // Takes the directory first, but a Key holds the query first and the location second.
  return key && key->first == query && key->second == directory;
}

// Looks from the newest entry back. The pointer is into the cache, so use it before the next
// store_results, which may drop that entry.
const MentionSearch::CachedFind* cached(const MentionSearch& s, std::string_view directory, std::string_view query) {
  for (auto it = s.cache.rbegin(); it != s.cache.rend(); ++it)
    if (it->query == query && it->location == directory) return &*it;
  return nullptr;
}

}  // namespace

std::vector<MentionEntry> mention_suggestions(MentionSearch& search, std::string_view directory,
                                              std::string_view query) {
  if (query.empty()) {
    // The directory is read once and then reused until another one is asked for or the search is
    // reset, so files created meanwhile do not appear in this list.
    if (!search.listing || search.listing->location != directory)
      search.listing = MentionSearch::Listing{std::string(directory), list_mention_directory(directory)};
    return search.listing->entries;
  }
  // Tested before the fallback below, so a failed search shows an empty list and not the rows of
  // another word.
  if (same_pair(search.failed, directory, query)) return {};
  if (const auto* hit = cached(search, directory, query)) return hit->rows;
  // While the word's own search is outstanding, the newest rows for the same directory stand in,
  // whatever their query, so the list does not go blank at each key.
  for (auto it = search.cache.rbegin(); it != search.cache.rend(); ++it)
    if (it->location == directory) return it->rows;
  return {};
}

MentionSearchStep mention_search_request(MentionSearch& search, std::string_view directory, std::string_view query,
                                         platform::SteadyTime now) {
  if (query.empty()) return {};
  // A changed word or directory restarts the wait, puts the selection back to the first row and
  // forgets the failure, which lets the word be tried again. An empty query returns above without
  // touching `typed`, so deleting a word and typing the same one again counts as no change.
  if (!search.typed || search.typed->location != directory || search.typed->query != query) {
    search.typed = MentionSearch::Typed{std::string(directory), std::string(query), now};
    search.selected = 0;
    search.failed.reset();
  }
  MentionSearch::Key key{std::string(query), std::string(directory)};
  if (search.in_flight.contains(key) || search.failed == key || cached(search, directory, query)) return {};
  const auto elapsed = now - search.typed->since;
  if (elapsed >= MentionSearch::kDebounce) {
    // Marked before the caller sends, so the next call does not ask for the same pair again. The
    // caller has to report the outcome: until it does, or resets the search, this pair is not sent
    // again.
    search.in_flight.insert(std::move(key));
    return {MentionSearchStep::Kind::send, {}};
  }
  // Gives the time left, so the caller can ask again then: 40 ms after the last change it is
  // kDebounce less 40 ms.
  return {MentionSearchStep::Kind::wait, MentionSearch::kDebounce - elapsed};
}

bool mention_search_settled(const MentionSearch& search, std::string_view directory, std::string_view query) {
  // Tells "no matches" from "no answer yet": a stored result without rows is settled, a search
  // that is waiting or in flight is not.
  return query.empty() || same_pair(search.failed, directory, query) || cached(search, directory, query) != nullptr;
}

// ===========================================================================
// [SECTION] Root listing


std::vector<MentionEntry> list_mention_directory(std::string_view directory, std::size_t limit) {
  struct Item {
    MentionEntry entry;
    std::string key;
    std::size_t order;
  };
  const std::string dir(directory);
  // The handle closes the directory on each way out. A directory that cannot be opened gives an
  // empty list.
  std::unique_ptr<DIR, int (*)(DIR*)> handle(::opendir(dir.c_str()), ::closedir);
  if (!handle) return {};
  std::vector<Item> items;
  errno = 0;
  while (const dirent* e = ::readdir(handle.get())) {
    const std::string_view name = e->d_name;
    if (name == "." || name == ".." || name == ".git" || !k7_json::is_valid_utf8(name)) continue;
    // A link to a folder is listed as a file, because neither d_type nor lstat follows it. An
    // entry whose lstat fails is kept as a file as well.
    bool folder = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {  // file systems that do not say: ask, without following a link
      struct stat st {};
      folder = ::lstat(join(dir, name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    items.push_back({{std::string(name), folder}, {}, items.size()});
    // readdir returns null both at the end and on an error, and only errno tells them apart, so
    // whatever lstat left in it has to be cleared before the next call.
    errno = 0;
  }
  if (errno != 0) return {};  // a listing that broke off is no listing
  for (Item& i : items) i.key = k7_json::lowercase(i.entry.name);
  // Folders first, then the lower-cased name bytewise (a prefix sorts first);
  // the listing's order breaks ties, so this is a stable sort of which only
  // the first `limit` are put in order.
  const auto before = [](const Item& a, const Item& b) {
    if (a.entry.directory != b.entry.directory) return a.entry.directory;
    // Names that differ only in case have equal keys and fall through to `order`, since
    // partial_sort by itself does not keep equal items in place.
    if (const int c = a.key.compare(b.key); c != 0) return c < 0;
    return a.order < b.order;
  };
  // The range to sort may not go past the items, so a limit above their number is cut down to it.
  const std::size_t keep = std::min(limit, items.size());
  std::partial_sort(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(keep), items.end(), before);
  std::vector<MentionEntry> out;
  out.reserve(keep);
  for (std::size_t i = 0; i < keep; ++i) out.push_back(std::move(items[i].entry));
  return out;
}

// ===========================================================================
// [SECTION] Token kinds

MentionKind MentionKindCache::read(std::string_view path) {
  // Resolves the path against directory_, which therefore has to be set before the call. Any
  // failure of lstat counts as missing, and whatever is not a folder, links included, counts as a
  // file.
  ++reads_;
  struct stat st {};
  if (::lstat(join(directory_, path).c_str(), &st) != 0) return MentionKind::missing;
  return S_ISDIR(st.st_mode) ? MentionKind::folder : MentionKind::file;
}

void MentionKindCache::refresh(std::string_view directory, platform::SteadyTime now) {
  if (directory != directory_) {
    directory_ = std::string(directory);
    // generation_ moves only when an answer given earlier may no longer hold; with nothing cached
    // there was no such answer.
    if (!kinds_.empty()) ++generation_;
    kinds_.clear();
    stamp_ = now;
    return;
  }
  // Limits the lstat calls to one round per kMaxAge, however often refresh is called. Without a
  // stamp the round is due at once.
  if (stamp_ && now - *stamp_ < kMaxAge) return;
  stamp_ = now;
  if (kinds_.size() > kMaxEntries) {  // words long gone from the draft: start over
    kinds_.clear();
    ++generation_;
    return;
  }
  bool changed = false;
  // Rereads each known path, and several changes in one round move generation_ by a single step.
  for (auto& [path, kind] : kinds_) {
    const MentionKind now_kind = read(path);
    changed |= now_kind != kind;
    kind = now_kind;
  }
  if (changed) ++generation_;
}

MentionKind MentionKindCache::kind(std::string_view directory, std::string_view path) {
  // A path that could not be sent as a mention is not coloured as one.
  if (!mention_path_allowed(path) || !k7_json::is_valid_utf8(path)) return MentionKind::missing;
  // A caller may ask about another directory without calling refresh first, and kinds read for the
  // old one would be wrong for the same relative path here.
  if (directory != directory_) {
    directory_ = std::string(directory);
    if (!kinds_.empty()) ++generation_;
    kinds_.clear();
  }
  const std::string key(path);
  // A missing path is remembered like the others, so a file created later is noticed at the next
  // due refresh and not here.
  if (auto it = kinds_.find(key); it != kinds_.end()) return it->second;
  const MentionKind k = read(path);
  kinds_.emplace(key, k);
  return k;
}

MentionKind mention_token_kind(MentionKindCache& cache, std::string_view directory, std::string_view token_path) {
  return cache.kind(directory, token_path);
}

std::vector<MentionSpan> mention_spans(MentionKindCache& cache, std::string_view directory, std::string_view text) {
  std::vector<MentionSpan> spans;
  for_each_mention_word(text, [&](std::size_t start, std::size_t end) {
    // `start` is at the "@", which is left out of the path but stays in the span: a word from 0 to
    // 4 in "@src ok" asks for "src". Words that name nothing give no span.
    const MentionKind k = cache.kind(directory, text.substr(start + 1, end - start - 1));
    if (k != MentionKind::missing) spans.push_back({start, end, k});
  });
  return spans;
}

}  // namespace k7_composer
