#include "timeline/file_change/file_change.hpp"

namespace file_change {
namespace {

// Heap bytes of a text: none while it fits the string's inline buffer.
std::size_t text_bytes(const std::string& s) {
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
  if (!line.job->empty() || line.job->sections.format_count() > 0) n += sizeof(k7_text_job::TextJob) + job_bytes(*line.job);
  if (!line.spans->empty()) n += sizeof(*line.spans) + vec_bytes(*line.spans);
  return n;
}

// A map node's bookkeeping besides its value (three links and a colour).
constexpr std::size_t kMapNodeOverhead = 4 * sizeof(void*);

std::size_t script_bytes(const std::optional<std::string>& script) {
  return script ? text_bytes(*script) : 0;
}

std::size_t view_bytes(const OnceCell<FileDiffView>& cell) {
  const FileDiffView* view = cell.get();
  return view ? sizeof(FileDiffView) + view->heap_size() : 0;
}

}  // namespace

std::size_t FileDiffView::heap_size() const {
  std::size_t n = vec_bytes(lines) + vec_bytes(segments) + text_bytes(language);
  for (const auto& line : lines) n += line_bytes(line);
  for (const auto& [index, layout] : tab_layouts) {
    (void)index;
    n += kMapNodeOverhead + sizeof(std::pair<const std::size_t, TabLayout>) + job_bytes(layout.job);
  }
  n += vec_bytes(row_heights.height) + row_heights.measured.capacity() / 8 + vec_bytes(row_heights.prefix);
  return n;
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
