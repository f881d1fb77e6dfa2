// Mentions in the draft: "@path" words that name a file or folder of the
// project. The pure text operations, the file-mention search state with its
// debounce, caches and root listing, and the token kinds the draft editor
// colours.
//
//   auto q = active_mention_query(draft, cursor_chars);          // "@src/ma|"
//   auto shown = mention_suggestions(app.mention_search, dir, q->query);
//   if (mention_search_request(search, dir, q->query, now).send) send FindFiles{dir, q->query};
//   cursor_chars = insert_mention(draft, *q, "src/main.rs", true);  // "@src/main.rs "
//
// Offsets are UTF-8 byte offsets unless a name says "character" (the draft
// editor's unit, text_filters' conversions). White space is the Unicode
// White_Space property. A mention names a path inside the project only: a
// token that is absolute in any platform form, has a ".." component or holds
// a control character is never looked up, coloured, listed or sent.
//
// Pure functions, except `mention_suggestions` (reads the project directory
// once per directory) and `MentionKindCache` (reads metadata); UI thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/clock.hpp"

namespace k7_composer {

// The mention token at the cursor: `query` runs from after the "@" to the
// cursor; `start` is the "@", `end` the first white space at or after the
// cursor (or the end of the text).
struct MentionQuery {
  std::string query;
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const MentionQuery&, const MentionQuery&) = default;
};

// One candidate: a path relative to the project directory with "/" between
// components, and whether it is a folder.
struct MentionEntry {
  std::string name;
  bool directory = false;
  friend bool operator==(const MentionEntry&, const MentionEntry&) = default;
};

// The token at `cursor` (a character index; beyond the end = the end), or
// none when the word before the cursor does not start with "@".
std::optional<MentionQuery> active_mention_query(std::string_view text, std::size_t cursor);

// Replaces `query.start` .. `query.end` by "@", `mention` and a space when
// `add_space` is set and the character at `query.end` is not white space
// (when it is, the cursor steps over it). Returns the new cursor as a
// character index of the new text. Offsets beyond the text are clamped.
std::size_t insert_mention(std::string& text, const MentionQuery& query, std::string_view mention, bool add_space);

// Starts a mention at the end of the text: a space first when the text
// does not end in white space (an empty text gets none), then "@". Returns
// the new end as a character index (the cursor goes there).
std::size_t append_mention_start(std::string& text);

// Not empty and without white space.
bool is_single_token(std::string_view text);

// The token path of a word that follows its "@", without trailing
// , ; : ! ? ) ] } " ' . characters.
std::string_view trim_mention_token(std::string_view token);

// True when the path may be looked up inside the project: not empty, not
// absolute in any platform form ("/x", "\x", "C:x", "\\srv\x", "\\?\x"), no
// ".." component, no control character.
bool mention_path_allowed(std::string_view path);

// Calls `f(start, end)` for each "@" word of the text with a non-empty,
// trimmed token path: `start` is the "@", `end` the end of the trimmed path.
// One pass; ASCII without decoding.
template <class F>
void for_each_mention_word(std::string_view text, F&& f);

// --- the search state -------------------------------------------------------

// What the composer does about the search for the current query.
struct MentionSearchStep {
  enum class Kind { nothing, send, wait };
  Kind kind = Kind::nothing;
  std::chrono::nanoseconds wait{0};  // for `wait`: ask for a repaint after it
  friend bool operator==(const MentionSearchStep&, const MentionSearchStep&) = default;
};

// The composer's file-mention search, one per project (reset on a switch).
// Keys are (query, directory) pairs.
struct MentionSearch {
  static constexpr std::size_t kCacheSize = 32;
  static constexpr std::size_t kListingSize = 8;
  static constexpr std::chrono::milliseconds kDebounce{90};
  using Key = std::pair<std::string, std::string>;  // (query, directory)

  struct CachedFind {
    std::string query;
    std::string location;  // the project directory
    std::vector<MentionEntry> rows;
  };
  struct Typed {
    std::string location;
    std::string query;
    platform::SteadyTime since;
  };
  struct Listing {
    std::string location;
    std::vector<MentionEntry> entries;  // at most kListingSize
  };

  std::optional<std::size_t> dismissed;  // the start of a token closed with Escape
  std::deque<CachedFind> cache;          // oldest first, at most kCacheSize
  std::optional<Typed> typed;            // the pair last seen, since when
  std::optional<Key> failed;             // answered with a failure: no entries
  std::optional<Listing> listing;        // the root listing of the bare "@"
  std::set<Key> in_flight;               // sent, not answered
  std::size_t selected = 0;              // the highlighted row

  // A new empty search.
  void reset();
  // The request failed: out of flight, and the failed pair when it was in
  // flight.
  void note_failure(std::string_view query, std::string_view location);
  // The request answered: out of flight and cached (the oldest of 32 goes);
  // a result for a request not in flight is dropped. Rows with an empty path
  // or one reaching outside the project (mention_path_allowed) are left out.
  void store_results(std::string_view query, std::string_view location, std::vector<MentionEntry> rows);
};

// The entries to show now for (directory, query): the cached answer, else
// the newest answer in that directory while the search is pending; for the
// empty query the directory's first 8 entries (read once per directory).
std::vector<MentionEntry> mention_suggestions(MentionSearch& search, std::string_view directory,
                                              std::string_view query);

// The debounce: nothing for an empty query or a pair in flight, failed or
// cached; send once the pair has been seen for 90 ms (it is then in
// flight); else wait for the rest. A new pair resets `selected` and clears
// `failed`.
MentionSearchStep mention_search_request(MentionSearch& search, std::string_view directory, std::string_view query,
                                         platform::SteadyTime now);

// Whether the pair needs no more waiting: an empty query, a failed or a
// cached pair.
bool mention_search_settled(const MentionSearch& search, std::string_view directory, std::string_view query);

// The entries at the top of `directory`: names that are not UTF-8 and ".git"
// left out, folders (not links) first, then by the lower-cased name bytewise
// (a prefix first; equal names keep the listing's order), at most `limit`.
// An unreadable directory gives none.
std::vector<MentionEntry> list_mention_directory(std::string_view directory,
                                                 std::size_t limit = MentionSearch::kListingSize);

// --- token kinds --------------------------------------------------------------

enum class MentionKind { missing, file, folder };

// The kinds of token paths in one project directory, read from the file
// system without following links and kept for a second. After a second
// `refresh` reads again what it holds (a few hundred metadata reads for a
// long draft) and bumps `generation` when any kind changed, so the editor
// lays its text out again only then; a directory change empties it.
class MentionKindCache {
 public:
  static constexpr std::chrono::seconds kMaxAge{1};
  static constexpr std::size_t kMaxEntries = 4096;

  // Once a frame, before the layout asks.
  void refresh(std::string_view directory, platform::SteadyTime now);
  // The kind of the token path (missing for a refused one, which is never
  // looked up).
  MentionKind kind(std::string_view directory, std::string_view path);
  // Changes whenever a kind handed out before may have changed.
  std::uint64_t generation() const { return generation_; }
  // Metadata reads so far.
  std::uint64_t reads() const { return reads_; }

 private:
  MentionKind read(std::string_view path);
  std::string directory_;
  std::optional<platform::SteadyTime> stamp_;
  std::unordered_map<std::string, MentionKind> kinds_;
  std::uint64_t generation_ = 0;
  std::uint64_t reads_ = 0;
};

// The kind of one token path (the cache's).
MentionKind mention_token_kind(MentionKindCache& cache, std::string_view directory, std::string_view token_path);

// A token the editor colours: bytes from its "@" to the end of the path.
struct MentionSpan {
  std::size_t start = 0;
  std::size_t end = 0;
  MentionKind kind = MentionKind::missing;
  friend bool operator==(const MentionSpan&, const MentionSpan&) = default;
};

// The file and folder tokens of a text, in order.
std::vector<MentionSpan> mention_spans(MentionKindCache& cache, std::string_view directory, std::string_view text);

// --- template ------------------------------------------------------------------

namespace detail {
std::size_t white_space_length(std::string_view text, std::size_t pos);  // 0: not white space
std::size_t char_length(std::string_view text, std::size_t pos);
}  // namespace detail

template <class F>
void for_each_mention_word(std::string_view text, F&& f) {
  std::size_t pos = 0;
  std::size_t word = std::string_view::npos;
  auto finish = [&](std::size_t end) {
    if (word == std::string_view::npos || text[word] != '@') return;
    const std::string_view path = trim_mention_token(text.substr(word + 1, end - word - 1));
    if (!path.empty()) f(word, word + 1 + path.size());
  };
  while (pos < text.size()) {
    const std::size_t white = detail::white_space_length(text, pos);
    if (white) {
      finish(pos);
      word = std::string_view::npos;
      pos += white;
    } else {
      if (word == std::string_view::npos) word = pos;
      pos += detail::char_length(text, pos);
    }
  }
  finish(text.size());
}

}  // namespace k7_composer
