// diff: the line diff of the timeline.
//
// - `DiffLine`: one line of a diff view, the record every diff view is made of.
// - `split_lines`: a text cut into lines that keep their terminators.
// - `myers_diff`: the greedy forward Myers search with one shared trace of
//   back-pointers, bounded to `kTraceBound` trace entries, with a cheap
//   prefix / replaced block / suffix fallback past the bound.
// - `line_diff_ops`, `line_diff`, `diff_lines_from_ops`: the same over texts.
//
// Edit script: a byte string, one byte per step: ' ' keep (the next old and
// new items are equal), '-' delete the next old item, '+' insert the next new
// item. ' ' and '-' count the old items, ' ' and '+' the new ones.
//
// Nothing here fails on any input. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gui/k7_text_job/text_job.hpp"
#include "timeline/highlight/highlight_span.hpp"

namespace diff {

// A byte range [start, end) inside a line's text without its terminator.
struct ByteRange {
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// A value that costs one pointer until something is put in it: reading an
// empty box sees a default-made T. Copies are deep, so the owner of a box
// owns its value alone.
template <class T>
class LazyBox {
 public:
  LazyBox() = default;
  LazyBox(const LazyBox& other) : value_(other.value_ ? std::make_unique<T>(*other.value_) : nullptr) {}
  LazyBox& operator=(const LazyBox& other) {
    if (this != &other) value_ = other.value_ ? std::make_unique<T>(*other.value_) : nullptr;
    return *this;
  }
  LazyBox(LazyBox&&) noexcept = default;
  LazyBox& operator=(LazyBox&&) noexcept = default;

  const T& get() const { return value_ ? *value_ : empty(); }
  const T* operator->() const { return &get(); }
  const T& operator*() const { return get(); }
  // The value to change, made on first use.
  T& edit() {
    if (!value_) value_ = std::make_unique<T>();
    return *value_;
  }
  void reset() { value_.reset(); }

  friend bool operator==(const LazyBox& a, const LazyBox& b) { return a.get() == b.get(); }

 private:
  static const T& empty() {
    static const T value{};
    return value;
  }
  std::unique_ptr<T> value_;
};

// One line of a diff view. Owns its texts and lists; lines are moved between
// ordered lists, never shared. A diff of a large file holds one per line, so
// the record stays small: the highlighted form and the spans, empty until
// the view fills them, cost a pointer each until then.
struct DiffLine {
  std::optional<std::uint64_t> old_number;  // 1-based; absent for '+' lines
  std::optional<std::uint64_t> new_number;  // 1-based; absent for '-' lines
  // The word-level change inside the line (see pair_changed_lines), in bytes
  // of `text` without its terminator; absent until pairing sets it.
  std::optional<ByteRange> changed_range;
  std::string text;  // the line with its terminator ("\n" or "\r\n") when it had one
  LazyBox<k7_text_job::TextJob> job;                    // highlighted form; empty on creation
  LazyBox<std::vector<highlight::HighlightSpan>> spans;  // relative to the line start; empty on creation
  std::uint64_t hunk = 0;            // index of the parsed hunk; 0 for lines made from two texts
  std::uint64_t skipped_before = 0;  // first line of a parsed hunk: new-side lines skipped before it
  bool no_final_newline = false;     // last line of its file, without a terminator
  char kind = ' ';                   // ' ' context, '-' deleted, '+' added

  // The line for one script byte. '+' advances `new_counter` and numbers the
  // new side only; '-' advances `old_counter` and numbers the old side only;
  // any other byte advances and numbers both. `no_final_newline` is true when
  // the text is empty or does not end in a line feed.
  static DiffLine create(char kind, std::string_view text, std::uint64_t& old_counter,
                         std::uint64_t& new_counter);

  // The text without its terminator (a trailing "\r\n", else a trailing "\n").
  std::string_view body() const;
};

// The trace bound of `myers_diff`: past this many trace entries (checked
// between passes only) the search stops and the fallback script is used.
inline constexpr std::size_t kTraceBound = 0x800000;

// What a `myers_diff` call did, for tests and benchmarks.
struct MyersStats {
  std::size_t trace_entries = 0;  // entries the trace held at the end (prefix slide included)
  bool fell_back = false;         // the bound was passed: prefix / replaced block / suffix
};

// Cuts after every line feed; pieces keep their line feed (a "\r" before it
// stays in the piece). No empty last piece; an empty text gives none. The
// views point into `text`.
std::vector<std::string_view> split_lines(std::string_view text);

// The edit script from `old_items` to `new_items` (items equal when their
// bytes are equal). Greedy forward search, ties to the deletion: A, B, C
// against A, X, C gives " -+ ". No common suffix is trimmed and no heuristic
// is used, so the script is exactly the search's.
// Memory: the trace (at most about `trace_bound` entries plus one pass, 4
// bytes each), the frontier (2D + 3 slots, D = N + M, allocated only when the
// inputs differ) and the interned item table: O(N + M) besides the bound.
// Cost: O((N + M) + D·e) for e edits before the bound; the fallback is linear.
std::string myers_diff(std::span<const std::string_view> old_items,
                       std::span<const std::string_view> new_items,
                       std::size_t trace_bound = kTraceBound, MyersStats* stats = nullptr);

// `myers_diff` over the `split_lines` of both texts. Identical texts end after
// one byte comparison, without any search state.
std::string line_diff_ops(std::string_view old_text, std::string_view new_text,
                          std::size_t trace_bound = kTraceBound, MyersStats* stats = nullptr);

// One `DiffLine` per script byte, in script order. A '-' line takes the next
// old line's text, ' ' and '+' lines the next new line's (context comes from
// the new side). A script that does not fit the lines (a stale cached one)
// is still used as given: a missing line reads as an empty text.
std::vector<DiffLine> diff_lines_from_ops(std::string_view script,
                                          std::span<const std::string_view> old_lines,
                                          std::span<const std::string_view> new_lines);

// Makes the `DiffLine`s of a script one at a time, in script order, exactly
// as `diff_lines_from_ops` over the `split_lines` of both texts would, but
// reading the lines of both texts as it goes: no list of lines is built, so
// a caller that writes lines out as they come holds one at a time.
class DiffLineCursor {
 public:
  DiffLineCursor(std::string_view script, std::string_view old_text, std::string_view new_text)
      : script_(script), old_(old_text), new_(new_text) {}
  bool done() const { return step_ >= script_.size(); }
  DiffLine next();

 private:
  static std::string_view take_line(std::string_view text, std::size_t& pos);
  std::string_view script_, old_, new_;
  std::size_t step_ = 0, old_pos_ = 0, new_pos_ = 0;
  std::uint64_t old_counter_ = 0, new_counter_ = 0;
};

// Splits both texts, uses `script` when given (a cached script, used as
// given), else `line_diff_ops`, then `diff_lines_from_ops`.
std::vector<DiffLine> line_diff(std::string_view old_text, std::string_view new_text,
                                std::optional<std::string_view> script = std::nullopt);

}  // namespace diff
