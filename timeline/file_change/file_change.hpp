// file_change: the files a tool call (or a group of calls) changed, one
// record per path, and each change's diff document.
//
// - `FileChange`: one card's worth: the path, its counts and status, and the
//   texts or patch the diff is made from. Changes of one path that did not
//   chain keep their members as `FileEdit`s.
// - `FileDiffView`: the diff of a change, paired and highlighted, cut into
//   segments; built once, on the card's first display, and kept in the
//   change's `diff_view` cell.
//
// No GUI here: the views hold text jobs, which the drawing side lays out.
// Thread: UI thread only (the cells are filled and read there).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gui/k7_text_job/text_job.hpp"
#include "timeline/diff/line_diff.hpp"
#include "timeline/diff/unified_diff.hpp"
#include "timeline/policy/timeline_part.hpp"

namespace file_change {

// A one-time cell: empty until the first reader fills it with its
// initialiser, then that value for every later reader; never cleared while
// its owner lives. Filling a cell from inside its own initialiser is a
// programming fault and ends the program. Copies are deep.
template <class T>
class OnceCell {
 public:
  OnceCell() = default;
  OnceCell(const OnceCell& other) : value_(other.value_ ? std::make_unique<T>(*other.value_) : nullptr) {}
  OnceCell& operator=(const OnceCell& other) {
    if (this != &other) value_ = other.value_ ? std::make_unique<T>(*other.value_) : nullptr;
    return *this;
  }
  OnceCell(OnceCell&&) noexcept = default;
  OnceCell& operator=(OnceCell&&) noexcept = default;

  bool filled() const { return value_ != nullptr; }
  // The stored value, or null before the first fill.
  T* get() const { return value_.get(); }

  template <class Init>
  T& get_or_init(Init&& init) {
    if (!value_) {
      if (filling_) std::abort();
      filling_ = true;
      auto made = std::make_unique<T>(std::forward<Init>(init)());
      filling_ = false;
      value_ = std::move(made);
    }
    return *value_;
  }

 private:
  std::unique_ptr<T> value_;
  bool filling_ = false;
};

// The tab-expanded form of one diff line, with the layout inputs it was made
// for; reused only while all three are the same.
struct TabLayout {
  k7_text_job::TextJob job;
  float wrap_width = 0.0f;
  float pixels_per_point = 1.0f;
  float digit_width = 0.0f;
};

// A run of a view's lines [start, end). A gap marker has start == end,
// hidden set and skipped > 0: it stands for `skipped` new-side lines a
// partial patch does not contain.
struct DiffSegment {
  std::size_t start = 0;
  std::size_t end = 0;
  std::uint64_t skipped = 0;
  bool hidden = false;

  friend bool operator==(const DiffSegment&, const DiffSegment&) = default;
};

// The row heights of a view's lines for one set of layout inputs (wrap
// width, pixels per point, digit width): what the drawing side measured,
// or an estimate for rows not drawn since the inputs last changed. Rows
// outside the clip reserve these heights instead of being laid out; a
// prefix-sum tree finds the first visible row and the height of a run in
// O(log n).
class RowHeights {
 public:
  bool matches(float wrap_width, float pixels_per_point, float digit_width) const {
    return wrap_width == wrap_width_ && pixels_per_point == pixels_per_point_ && digit_width == digit_width_;
  }
  // Starts over with one estimated height per row.
  void reset(std::vector<float> estimates, float wrap_width, float pixels_per_point, float digit_width);
  std::size_t size() const { return height_.size(); }
  float height(std::size_t row) const { return height_[row]; }
  bool measured(std::size_t row) const { return measured_[row]; }
  // Stores a drawn row's height. O(log n).
  void set_measured(std::size_t row, float height);
  // The height of rows [0, row). O(log n).
  double prefix(std::size_t row) const;
  // The first row whose bottom lies below `y` (prefix(row + 1) > y), or
  // size() when there is none. O(log n).
  std::size_t row_at(double y) const;
  std::size_t heap_size() const;

 private:
  float wrap_width_ = -1.0f, pixels_per_point_ = 0.0f, digit_width_ = 0.0f;
  std::vector<float> height_;
  std::vector<bool> measured_;
  std::vector<double> tree_;  // Fenwick tree over height_, 1-based
};

// The highlighting shared by the lines of one stretch of a side (a whole
// side, one hunk's side, or a stretch of the old side around deleted
// lines): its sections and spans in byte offsets of the stretch's text,
// and per section format three looks with the row's line height (plain,
// added word mark, deleted word mark).
struct HighlightPiece {
  k7_text_job::SectionList sections;
  std::vector<highlight::HighlightSpan> spans;  // ascending
  std::vector<k7_text_job::TextFormat> formats;  // 3 per format of `sections`

  std::size_t heap_size() const;
};

inline constexpr std::uint32_t kNoPiece = 0xFFFF'FFFF;

// Where a line takes its highlighting from: a piece and the offset of the
// line's first byte in that piece's text; no piece: plain code text.
struct LineSource {
  std::uint32_t piece = kNoPiece;
  std::size_t offset = 0;
};

struct FileDiffView {
  // Paired lines; a line's `job` and `spans` are made from its piece when
  // first asked for (file_change::line_job), so a large diff holds jobs
  // only for the rows drawn so far.
  std::vector<diff::DiffLine> lines;
  std::vector<HighlightPiece> pieces;  // empty until highlighted
  std::vector<LineSource> sources;     // one per line once highlighted, else empty
  std::vector<DiffSegment> segments;  // consecutive runs of `lines`; may be empty
  std::string language;               // the language the lines were highlighted as
  unsigned number_digits = 3;         // digits of the largest shown line number, at least 3
  // Per line index, the tab-expanded layout of lines that hold tabs; filled
  // as rows are drawn.
  std::map<std::size_t, TabLayout> tab_layouts;
  bool per_hunk = false;   // lines of a partial patch: hunks highlighted alone, gaps between
  bool text_view = false;  // a whole new file: a plain numbered file, no diff colours, no wrap
  bool dark = true;        // the palette the lines are coloured for
  bool highlighted = false;  // pieces and sources are in (a view first shown plain gets them later)
  RowHeights row_heights;  // drawing cache; not part of the document
  // Drawing cache: per segment, its measured height for the layout inputs
  // of `row_heights` (negative: not measured since they changed).
  std::vector<float> segment_heights;

  // Heap bytes held: the lines (records, texts, jobs, spans), segments,
  // language and cached tab layouts (text, sections and a fixed amount each).
  std::size_t heap_size() const;
  // The part of heap_size the cached tab layouts hold.
  std::size_t tab_layouts_heap_size() const;
};

// Change kinds (fixed texts): old and new texts stored whole; a unified-diff
// patch; a whole new file written in one call.
inline constexpr std::string_view kKindDiff = "diff";
inline constexpr std::string_view kKindPatch = "patch";
inline constexpr std::string_view kKindText = "text";

// The work of a view built off the UI thread (diff_view.cpp).
struct DiffViewJob;

// A change's view: empty until first shown, then the view for the rest of
// the owner's life. A large view is built off the UI thread: meanwhile the
// cell holds the job, and the view arrives plain, then highlighted.
// Copies are deep and take no job.
class DiffViewCell {
 public:
  DiffViewCell() = default;
  DiffViewCell(const DiffViewCell& other) : value_(other.value_ ? std::make_unique<FileDiffView>(*other.value_) : nullptr) {}
  DiffViewCell& operator=(const DiffViewCell& other) {
    if (this != &other) {
      value_ = other.value_ ? std::make_unique<FileDiffView>(*other.value_) : nullptr;
      job = nullptr;
    }
    return *this;
  }
  DiffViewCell(DiffViewCell&&) noexcept = default;
  DiffViewCell& operator=(DiffViewCell&&) noexcept = default;

  bool filled() const { return value_ != nullptr; }
  FileDiffView* get() const { return value_.get(); }
  void set(FileDiffView view) { value_ = std::make_unique<FileDiffView>(std::move(view)); }
  template <class Init>
  FileDiffView& get_or_init(Init&& init) {
    if (!value_) set(std::forward<Init>(init)());
    return *value_;
  }

  std::shared_ptr<DiffViewJob> job;  // the build under way, if any

 private:
  std::unique_ptr<FileDiffView> value_;
};

// One member of a merged change whose members did not chain: exactly those
// fields of the member it was made from.
struct FileEdit {
  std::string patch;
  std::string old_text;
  std::string new_text;
  std::string_view kind = kKindDiff;  // one of the kind constants above
  DiffViewCell diff_view;             // built on first display
  std::optional<std::string> script;  // line edit script of old_text against new_text, when computed

  std::size_t heap_size() const;
};

struct FileChange {
  std::optional<double> additions;  // added line count shown on the card
  std::optional<double> deletions;  // deleted line count
  std::string path;                 // as reported; the merge key (byte equality)
  std::string shown_directory;      // the directory shown before the file name
  std::string file_name;            // the last component of the path
  std::string status;               // "added", "deleted", "modified" or empty
  std::string patch;                // unified diff, for kind "patch"
  std::string old_text;             // before the change ("diff"; empty for "text")
  std::string new_text;             // after the change
  std::vector<FileEdit> edits;      // members of a merge that did not chain; usually empty
  std::string_view kind = kKindDiff;  // one of the kind constants above
  DiffViewCell diff_view;             // built on first display
  // The line edit script of old_text against new_text, cached when the
  // counts were computed; moved into the view when it is built.
  std::optional<std::string> script;
  bool initially_open = false;  // the card starts open when no open state is stored

  // Heap bytes held: the seven texts, the cached script, the edit list
  // (capacity times record size) and what each edit holds, and a built view.
  std::size_t heap_size() const;
};

// --- from tool calls ---------------------------------------------------------
//
// What the engine reports is read, never trusted: JSON of any shape gives no
// change, never a failure. Keys: in the input "path", "content", "oldString",
// "newString"; in the metadata "files", an array of {"file", "patch",
// "additions", "deletions", "status"}.

// One metadata "files" entry: a "patch" change when "file" and "patch" are
// strings, both counts numbers with at least one above 0, and "status" one
// of "added", "deleted", "modified".
std::optional<FileChange> file_changes_from_metadata(k7_json::JsonRef entry,
                                                     const policy::PresentationOptions& options);

// The changes of a group of calls, merged by path. A call whose metadata
// lists files gives those; otherwise a "write" (old text empty) or an
// "edit" with a string "path" gives a "modified" "diff" change unless its
// texts are equal. A streaming call's input arrives as a JSON string and is
// parsed first (a failure is no input). Parts that are not tool calls are
// skipped.
std::vector<FileChange> file_changes_from_calls(std::span<const policy::TimelinePart> calls,
                                                const policy::PresentationOptions& options);
// The same over the tool calls alone (null entries are skipped).
std::vector<FileChange> file_changes_from_calls(std::span<const policy::TimelinePart::Tool* const> calls,
                                                const policy::PresentationOptions& options);

// The changes of one call: a "patch" call's metadata files, merged; a
// "write" of non-empty content to a non-empty path as one "text" change;
// any other tool the first metadata file alone, else one "diff" change of
// "oldString" and "newString" (each empty when missing) when "path" is a
// non-empty string. No counts are computed here.
std::vector<FileChange> file_changes_from_input(std::string_view tool, k7_json::JsonRef input,
                                                k7_json::JsonRef metadata,
                                                const policy::PresentationOptions& options);

// The text after the last '/' or '\' of a path (the whole path without one).
std::string_view last_path_component(std::string_view path);

// --- merging ----------------------------------------------------------------

// The changes of one path, in order, merged into one (`members` not empty;
// the members are consumed):
// - status "deleted" when the last member's is, else "added" when the first
//   member's is, else "modified";
// - one member: a "diff" member gets its line edit script cached and its
//   counts from it ('+' and '-' steps); any other member takes the counts of
//   its patch when the patch gives them, else keeps its own;
// - members that chain (every member's texts known and each one's new text
//   equal, byte for byte, to the next one's old text) become one "diff"
//   change from the first old text to the last new text;
// - otherwise the first member carries the summed counts and every member
//   as a `FileEdit`, in order.
// Also known as file_change_diff_lines.
FileChange merge_file_change_group(std::vector<FileChange> members);

// One change per distinct path (byte equality), in the order each path first
// appears; members keep their order.
std::vector<FileChange> merge_file_changes(std::vector<FileChange> changes);

// The old and new texts of one change: views of its stored texts, or the
// texts rebuilt from its patch (owned here).
struct ChangeTextPair {
  std::string_view stored_old, stored_new;
  std::optional<diff::PatchTexts> rebuilt;

  std::string_view old_text() const { return rebuilt ? std::string_view(rebuilt->old_text) : stored_old; }
  std::string_view new_text() const { return rebuilt ? std::string_view(rebuilt->new_text) : stored_new; }
};

// One pair per change, in order: a "diff" change's stored texts (not
// copied), any other change's texts rebuilt from its patch. Absent when any
// rebuild fails (the caller then leaves the changes uncombined).
std::optional<std::vector<ChangeTextPair>> collect_file_change_pairs(std::span<const FileChange> changes);

}  // namespace file_change
