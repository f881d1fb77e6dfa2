/*
 * Sums the heap bytes a change, its edits and its built diff view hold, and maps between rows and
 * vertical offsets. In the sums, a vector's capacity already covers the records in it, so each
 * owner adds only what those records hold outside themselves. RowHeights keeps single heights
 * beside a Fenwick tree of their partial sums; reset sizes both and set_measured changes both, so
 * reset comes before any measuring.
 */
#include "timeline/file_change/file_change.hpp"

#include <algorithm>

namespace file_change {
namespace {

// Heap bytes of a text: none while it fits the string's inline buffer.
std::size_t text_bytes(const std::string& s) {
  // An empty string's capacity is that of the inline buffer; anything larger is on the heap, with
  // one more byte for the terminator.
  static const std::size_t inline_capacity = std::string().capacity();
  return s.capacity() > inline_capacity ? s.capacity() + 1 : 0;
}

template <class T>
std::size_t vec_bytes(const std::vector<T>& v) {
  return v.capacity() * sizeof(T);
}

std::size_t job_bytes(const k7_text_job::TextJob& job) {
  const auto& s = job.sections;
  std::size_t n = text_bytes(job.text);
  if (s.size() > 1) n += (s.size() - 1) * sizeof(k7_text_job::SectionSlot);
  if (s.format_count() > 1) n += (s.format_count() - 1) * sizeof(k7_text_job::TextFormat);
  return n;
}

std::size_t line_bytes(const diff::DiffLine& line) {
  std::size_t n = text_bytes(line.text);
  // A job that is empty but has a format still counts.
  if (!line.job->empty() || line.job->sections.format_count() > 0) n += sizeof(k7_text_job::TextJob) + job_bytes(*line.job);
  if (!line.spans->empty()) n += sizeof(*line.spans) + vec_bytes(*line.spans);
  return n;
}

// A map node's bookkeeping besides its value (three links and a colour).
constexpr std::size_t kMapNodeOverhead = 4 * sizeof(void*);

std::size_t script_bytes(const std::optional<std::string>& script) {
  return script ? text_bytes(*script) : 0;
}

std::size_t view_bytes(const DiffViewCell& cell) {
  const FileDiffView* view = cell.get();
  // The cell holds the view by pointer, so the record itself is added; until a view arrives the
  // result is 0.
  return view ? sizeof(FileDiffView) + view->heap_size() : 0;
}

}  // namespace

std::size_t FileDiffView::heap_size() const {
  std::size_t n = vec_bytes(lines) + vec_bytes(segments) + text_bytes(language);
  for (const auto& line : lines) n += line_bytes(line);
  n += vec_bytes(pieces) + vec_bytes(sources) + vec_bytes(segment_heights);
  for (const auto& piece : pieces) n += piece.heap_size();
  return n + tab_layouts_heap_size() + row_heights.heap_size();
}

std::size_t HighlightPiece::heap_size() const {
  std::size_t n = vec_bytes(spans) + vec_bytes(formats);
  if (sections.size() > 1) n += (sections.size() - 1) * sizeof(k7_text_job::SectionSlot);
  if (sections.format_count() > 1) n += (sections.format_count() - 1) * sizeof(k7_text_job::TextFormat);
  return n;
}

std::size_t FileDiffView::tab_layouts_heap_size() const {
  std::size_t n = 0;
  for (const auto& [index, layout] : tab_layouts) {
    (void)index;
    n += kMapNodeOverhead + sizeof(std::pair<const std::size_t, TabLayout>) + job_bytes(layout.job);
  }
  return n;
}

void RowHeights::reset(std::vector<float> estimates, float wrap_width, float pixels_per_point,
                       float digit_width) {
  wrap_width_ = wrap_width;
  pixels_per_point_ = pixels_per_point;
  digit_width_ = digit_width;
  height_ = std::move(estimates);
  measured_.assign(height_.size(), false);
  const std::size_t n = height_.size();
  tree_.assign(n + 1, 0.0);
  for (std::size_t i = 1; i <= n; ++i) {
    tree_[i] += height_[i - 1];
    // Adding the lowest set bit of i gives the next node that covers it (6 goes to 8). Each node
    // is complete when reached, so one pass builds the tree.
    const std::size_t parent = i + (i & (~i + 1));
    if (parent <= n) tree_[parent] += tree_[i];
  }
}

void RowHeights::set_measured(std::size_t row, float height) {
  measured_[row] = true;
  // Taken before the stored height is overwritten, since the tree needs the difference.
  const double delta = static_cast<double>(height) - height_[row];
  height_[row] = height;
  if (delta == 0.0) return;
  // With 8 rows, row 2 changes nodes 3, 4 and 8.
  for (std::size_t i = row + 1; i < tree_.size(); i += i & (~i + 1)) tree_[i] += delta;
}

double RowHeights::prefix(std::size_t row) const {
  double sum = 0.0;
  // For row 6 this adds node 6 (rows 4 and 5) and node 4 (rows 0 to 3); a row past the end gives
  // the total.
  for (std::size_t i = std::min(row, height_.size()); i > 0; i -= i & (~i + 1)) sum += tree_[i];
  return sum;
}

std::size_t RowHeights::row_at(double y) const {
  // The largest count of rows whose total height is <= y is the index of
  // the first row that reaches past y.
  std::size_t pos = 0;
  double rest = y;
  std::size_t step = 1;
  while (step * 2 < tree_.size()) step *= 2;
  // With four rows of 24 and y 50, step 4 fails (96), step 2 is taken (48, rest 2) and step 1
  // fails (24), giving row 2. A y of exactly 48 also gives row 2. This needs heights that are not
  // negative.
  for (; step > 0; step /= 2) {
    if (pos + step < tree_.size() && tree_[pos + step] <= rest) {
      pos += step;
      rest -= tree_[pos];
    }
  }
  return pos;
}

std::size_t RowHeights::heap_size() const {
  // The capacity of a vector of bool counts bits.
  return vec_bytes(height_) + measured_.capacity() / 8 + vec_bytes(tree_);
}

std::size_t FileEdit::heap_size() const {
  return text_bytes(patch) + text_bytes(old_text) + text_bytes(new_text) + script_bytes(script) +
         view_bytes(diff_view);
}

std::size_t FileChange::heap_size() const {
  std::size_t n = text_bytes(path) + text_bytes(shown_directory) + text_bytes(file_name) + text_bytes(status) +
                  text_bytes(patch) + text_bytes(old_text) + text_bytes(new_text) + script_bytes(script) +
                  vec_bytes(edits) + view_bytes(diff_view);
  for (const auto& edit : edits) n += edit.heap_size();
  return n;
}

}  // namespace file_change
