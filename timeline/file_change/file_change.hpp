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
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gui/k7_text_job/text_job.hpp"
#include "timeline/diff/line_diff.hpp"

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

// Measured row heights of a view for one set of layout inputs (the drawing
// side's cache: rows outside the clip reserve the height last measured, or
// an estimate). `prefix[i]` is the height of lines [0, i).
struct RowHeights {
  float wrap_width = -1.0f;
  float pixels_per_point = 0.0f;
  float digit_width = 0.0f;
  std::vector<float> height;      // one per line
  std::vector<bool> measured;     // one per line
  std::vector<double> prefix;     // heights.size() + 1 entries, rebuilt when dirty
  bool dirty = true;
};

struct FileDiffView {
  std::vector<diff::DiffLine> lines;  // paired and highlighted
  std::vector<DiffSegment> segments;  // consecutive runs of `lines`; may be empty
  std::string language;               // the language the lines were highlighted as
  unsigned number_digits = 3;         // digits of the largest shown line number, at least 3
  // Per line index, the tab-expanded layout of lines that hold tabs; filled
  // as rows are drawn.
  std::map<std::size_t, TabLayout> tab_layouts;
  bool per_hunk = false;   // lines of a partial patch: hunks highlighted alone, gaps between
  bool text_view = false;  // a whole new file: a plain numbered file, no diff colours, no wrap
  RowHeights row_heights;  // drawing cache; not part of the document

  // Heap bytes held: the lines (records, texts, jobs, spans), segments,
  // language and cached tab layouts (text, sections and a fixed amount each).
  std::size_t heap_size() const;
};

// Change kinds (fixed texts): old and new texts stored whole; a unified-diff
// patch; a whole new file written in one call.
inline constexpr std::string_view kKindDiff = "diff";
inline constexpr std::string_view kKindPatch = "patch";
inline constexpr std::string_view kKindText = "text";

// One member of a merged change whose members did not chain: exactly those
// fields of the member it was made from.
struct FileEdit {
  std::string patch;
  std::string old_text;
  std::string new_text;
  std::string_view kind = kKindDiff;  // one of the kind constants above
  OnceCell<FileDiffView> diff_view;   // built on first display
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
  OnceCell<FileDiffView> diff_view;   // built on first display
  // The line edit script of old_text against new_text, cached when the
  // counts were computed; moved into the view when it is built.
  std::optional<std::string> script;
  bool initially_open = false;  // the card starts open when no open state is stored

  // Heap bytes held: the seven texts, the cached script, the edit list
  // (capacity times record size) and what each edit holds, and a built view.
  std::size_t heap_size() const;
};

}  // namespace file_change
