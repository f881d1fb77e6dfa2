// Building the diff document of a change: diff or parse, pair, highlight per
// side, cut into per-line jobs, fold into segments.
#include "timeline/file_change/diff_view.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

#include "timeline/diff/pairing.hpp"
#include "timeline/highlight/contract.hpp"
#include "timeline/highlight/highlighted_text.hpp"

namespace file_change {
namespace {

using diff::DiffLine;
using k7_text_job::TextFormat;
using k7_text_job::TextJob;

std::atomic<std::uint64_t> g_views_built{0};

const std::string* lookup(std::string_view key) {
  for (const auto& [k, language] : highlight::filetype_map())
    if (k == key) return &language;
  return nullptr;
}

// The three lookups of one text: whole, two-part extension, last extension.
const std::string* language_of(std::string_view text) {
  if (const auto* hit = lookup(text)) return hit;
  const std::size_t cut = text.find_last_of("/\\");
  const std::string_view component = cut == std::string_view::npos ? text : text.substr(cut + 1);
  const std::size_t first_dot = component.find('.');
  if (first_dot != std::string_view::npos) {
    const std::string_view rest = component.substr(first_dot + 1);
    // An inner '.': neither the first nor the last character of the rest.
    if (rest.size() >= 3 && rest.substr(1, rest.size() - 2).find('.') != std::string_view::npos)
      if (const auto* hit = lookup(rest)) return hit;
  }
  const std::size_t last_dot = text.rfind('.');
  if (last_dot != std::string_view::npos)
    if (const auto* hit = lookup(text.substr(last_dot + 1))) return hit;
  return nullptr;
}

TextFormat empty_line_format() {
  TextFormat f;
  f.family = k7_text_job::FontFamily::monospace();
  f.size = kCodeSize;
  f.line_height = kRowHeight;
  f.color = kEmptyLineColor;
  return f;
}

// The three looks of each format of a section list (plain, added mark,
// deleted mark), with the row's line height.
std::vector<TextFormat> row_formats(const k7_text_job::SectionList& sections) {
  const std::size_t count = sections.format_count();
  std::vector<TextFormat> formats(3 * count);
  for (std::size_t f = 0; f < count; ++f) {
    TextFormat plain = sections.format_at(f);
    plain.line_height = kRowHeight;
    formats[3 * f] = plain;
    formats[3 * f + 1] = plain;
    formats[3 * f + 1].background = kAddedMark;
    formats[3 * f + 2] = plain;
    formats[3 * f + 2].background = kDeletedMark;
  }
  return formats;
}

HighlightPiece make_piece(std::string_view text, std::string_view language, bool dark) {
  highlight::HighlightedText hl = highlight::highlight_text(text, language, dark);
  HighlightPiece piece;
  piece.formats = row_formats(hl.job.sections);
  piece.sections = std::move(hl.job.sections);
  piece.spans = std::move(hl.spans);
  return piece;
}

// The piece of a line not highlighted (yet): one section of the lexer's
// plain style over the whole line.
const HighlightPiece& plain_piece(bool dark) {
  const auto make = [](bool d) {
    HighlightPiece piece;
    piece.sections.push_back({0, std::numeric_limits<std::size_t>::max() / 2, 0.0f,
                              highlight::style_text_format(0, highlight::palette_name(d, highlight::highlight_contract()))});
    piece.formats = row_formats(piece.sections);
    return piece;
  };
  thread_local const HighlightPiece light = make(false), night = make(true);
  return dark ? night : light;
}

// Line `line`'s job from the piece it lies in at `offset`: the piece's
// sections cut to the line and, inside its changed range, given the word
// mark; each look the line uses kept once.
TextJob job_from_piece(const HighlightPiece& piece, std::size_t offset, const DiffLine& line) {
  const k7_text_job::SectionList& sections = piece.sections;
  const std::size_t ls = offset;
  const std::size_t le = ls + line.body().size();
  std::size_t cs = le, ce = le;
  if (line.changed_range) {
    cs = std::min(ls + line.changed_range->start, le);
    ce = std::clamp(ls + line.changed_range->end, cs, le);
  }
  const std::size_t mark_variant = line.kind == '-' ? 2 : line.kind == '+' ? 1 : 0;
  // The first section that ends after the line's start (sections tile the
  // piece in order).
  std::size_t lo = 0, hi = sections.size();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (sections.slot(mid).byte_end <= ls) lo = mid + 1;
    else hi = mid;
  }
  std::size_t last = lo;
  while (last < sections.size() && sections.slot(last).byte_start < le) ++last;
  TextJob job;
  job.text.assign(line.body());
  // Looks in the order the line first uses them: (variant, slot) pairs.
  std::vector<std::pair<std::size_t, std::uint32_t>> used;
  const auto slot_of = [&](std::size_t variant) {
    for (const auto& [v, slot] : used)
      if (v == variant) return slot;
    const std::uint32_t slot = job.sections.add_format(piece.formats[variant]);
    used.emplace_back(variant, slot);
    return slot;
  };
  job.sections.reserve(last - lo + 2);
  const auto add = [&](std::size_t from, std::size_t to, std::size_t variant) {
    job.sections.push_back(from - ls, to - ls, 0.0f, slot_of(variant));
  };
  for (std::size_t j = lo; j < last; ++j) {
    const auto& slot = sections.slot(j);
    const std::size_t a = std::max(slot.byte_start, ls), b = std::min(slot.byte_end, le);
    if (a >= b) continue;
    const std::size_t plain = 3 * slot.format;
    if (a < std::min(b, cs)) add(a, std::min(b, cs), plain);
    if (std::max(a, cs) < std::min(b, ce)) add(std::max(a, cs), std::min(b, ce), plain + mark_variant);
    if (std::max(a, ce) < b) add(std::max(a, ce), b, plain);
  }
  if (job.sections.empty()) {
    job.text.clear();
    job.append("", 0.0f, empty_line_format());
  }
  return job;
}

std::vector<highlight::HighlightSpan> spans_from_piece(const HighlightPiece& piece, std::size_t offset,
                                                        const DiffLine& line) {
  const std::size_t ls = offset, le = ls + line.body().size();
  const std::span<const highlight::HighlightSpan> spans(piece.spans);
  const auto first = std::partition_point(spans.begin(), spans.end(),
                                          [&](const highlight::HighlightSpan& s) { return s.end <= ls; });
  return diff::clip_line_spans(spans.subspan(static_cast<std::size_t>(first - spans.begin())), ls, le);
}

// The side texts of a view's lines, copied once so the highlighting can run
// without the lines: the new side (every line but '-') and the old side
// (every line but '+'), and where each line begins in them.
struct LineShape {
  std::size_t new_offset = 0;  // lines other than '-'
  std::size_t old_offset = 0;  // lines other than '+'
  std::size_t size = 0;        // the line with its terminator
  std::uint64_t hunk = 0;
  char kind = ' ';
};

}  // namespace

struct DiffSides {
  std::string new_side, old_side;
  std::vector<LineShape> shapes;
  bool per_hunk = false;
};

namespace {

// Stretches of the old side smaller than this are highlighted whole.
constexpr std::size_t kWholeOldSide = 64 * 1024;
// Context lines a window of the old side starts with, first try and widest
// try before the whole side is highlighted instead.
constexpr std::size_t kFirstWindowContext = 8;
constexpr std::size_t kWidestWindowContext = 4096;

// Whether the lexer saw the context lines of a window as the new side saw
// them (same spans on every ' ' line of `old_lines` before `first_deleted`):
// a sign it is in the same state where the deleted lines begin.
bool window_agrees(const DiffSides& sides, const std::vector<std::size_t>& old_lines, std::size_t from,
                   std::size_t first_deleted, std::size_t window_start, const HighlightPiece& window,
                   const HighlightPiece* new_piece, std::size_t new_base) {
  if (!new_piece) return false;
  for (std::size_t k = std::max(from, first_deleted >= kFirstWindowContext ? first_deleted - kFirstWindowContext : 0);
       k < first_deleted; ++k) {
    const LineShape& shape = sides.shapes[old_lines[k]];
    if (shape.kind != ' ') continue;
    DiffLine probe;
    probe.text = sides.old_side.substr(shape.old_offset, shape.size);
    if (spans_from_piece(window, shape.old_offset - window_start, probe) !=
        spans_from_piece(*new_piece, shape.new_offset - new_base, probe))
      return false;
  }
  return true;
}

// Highlights the old side of lines [begin, end) of one block for its '-'
// lines: whole when small, else windows around each run of '-' lines that
// start with enough context for the lexer to agree with the new side there.
void highlight_old_side(const DiffSides& sides, std::size_t begin, std::size_t end, std::string_view language,
                        bool dark, std::uint32_t new_piece_index, std::size_t new_base, DiffHighlighting& out) {
  std::vector<std::size_t> old_lines;  // line indexes in old-side order
  bool any_deleted = false;
  for (std::size_t i = begin; i < end; ++i) {
    if (sides.shapes[i].kind == '+') continue;
    old_lines.push_back(i);
    any_deleted = any_deleted || sides.shapes[i].kind == '-';
  }
  if (!any_deleted) return;
  const auto text_of = [&](std::size_t a, std::size_t b) {  // old-order lines [a, b)
    const std::size_t from = sides.shapes[old_lines[a]].old_offset;
    const LineShape& last = sides.shapes[old_lines[b - 1]];
    return std::pair{from, std::string_view(sides.old_side).substr(from, last.old_offset + last.size - from)};
  };
  const auto take = [&](std::size_t a, std::size_t b) {  // highlights old-order lines [a, b) as one piece
    const auto [from, text] = text_of(a, b);
    const auto index = static_cast<std::uint32_t>(out.pieces.size());
    out.pieces.push_back(make_piece(text, language, dark));
    for (std::size_t k = a; k < b; ++k)
      if (sides.shapes[old_lines[k]].kind == '-')
        out.sources[old_lines[k]] = {index, sides.shapes[old_lines[k]].old_offset - from};
  };
  const auto [block_from, block_text] = text_of(0, old_lines.size());
  (void)block_from;
  if (block_text.size() <= kWholeOldSide) {
    take(0, old_lines.size());
    return;
  }
  // Windows: runs of '-' lines (in old order) closer than the context they
  // need are joined.
  struct Window {
    std::size_t first_deleted, end;
  };
  std::vector<Window> windows;
  for (std::size_t k = 0; k < old_lines.size(); ++k) {
    if (sides.shapes[old_lines[k]].kind != '-') continue;
    if (!windows.empty() && k <= windows.back().end + kFirstWindowContext) windows.back().end = k + 1;
    else windows.push_back({k, k + 1});
  }
  std::size_t previous_end = 0;
  for (const Window& w : windows) {
    bool done = false;
    for (std::size_t context = kFirstWindowContext; context <= kWidestWindowContext && !done; context *= 8) {
      const std::size_t start = w.first_deleted > context ? w.first_deleted - context : 0;
      const auto [from, text] = text_of(start, w.end);
      HighlightPiece piece = make_piece(text, language, dark);
      if (start == 0 || window_agrees(sides, old_lines, previous_end, w.first_deleted, from, piece,
                                      new_piece_index < out.pieces.size() ? &out.pieces[new_piece_index] : nullptr,
                                      new_base)) {
        const auto index = static_cast<std::uint32_t>(out.pieces.size());
        out.pieces.push_back(std::move(piece));
        for (std::size_t k = start; k < w.end; ++k)
          if (sides.shapes[old_lines[k]].kind == '-')
            out.sources[old_lines[k]] = {index, sides.shapes[old_lines[k]].old_offset - from};
        done = true;
      }
    }
    if (!done) {
      // The lexer's state here depends on text far above: the whole old
      // side, once, for this and every later window.
      take(0, old_lines.size());
      return;
    }
    previous_end = w.end;
  }
}

}  // namespace

std::string language_of_path(std::string_view path) {
  if (const auto* hit = language_of(path)) return *hit;
  const std::size_t cut = path.find_last_of("/\\");
  if (cut != std::string_view::npos)
    if (const auto* hit = language_of(path.substr(cut + 1))) return *hit;
  return "text";
}

std::shared_ptr<const DiffSides> diff_sides(std::span<const DiffLine> lines, bool per_hunk) {
  auto sides = std::make_shared<DiffSides>();
  sides->per_hunk = per_hunk;
  sides->shapes.resize(lines.size());
  std::size_t new_total = 0, old_total = 0;
  for (const auto& line : lines) {
    if (line.kind != '-') new_total += line.text.size();
    if (line.kind != '+') old_total += line.text.size();
  }
  sides->new_side.reserve(new_total);
  sides->old_side.reserve(old_total);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const DiffLine& line = lines[i];
    LineShape& shape = sides->shapes[i];
    shape.kind = line.kind;
    shape.hunk = line.hunk;
    shape.size = line.text.size();
    shape.new_offset = sides->new_side.size();
    shape.old_offset = sides->old_side.size();
    if (line.kind != '-') sides->new_side += line.text;
    if (line.kind != '+') sides->old_side += line.text;
  }
  return sides;
}

DiffHighlighting highlight_sides(const DiffSides& sides, std::string_view language, bool dark) {
  DiffHighlighting out;
  out.sources.resize(sides.shapes.size());
  const std::size_t n = sides.shapes.size();
  for (std::size_t begin = 0; begin < n;) {
    std::size_t end = n;
    if (sides.per_hunk) {
      end = begin;
      while (end < n && sides.shapes[end].hunk == sides.shapes[begin].hunk) ++end;
    }
    // The new side of the block, whole.
    std::size_t new_from = std::string::npos, new_to = 0;
    for (std::size_t i = begin; i < end; ++i) {
      const LineShape& shape = sides.shapes[i];
      if (shape.kind == '-') continue;
      if (new_from == std::string::npos) new_from = shape.new_offset;
      new_to = shape.new_offset + shape.size;
    }
    std::uint32_t new_piece = kNoPiece;
    if (new_from != std::string::npos) {
      new_piece = static_cast<std::uint32_t>(out.pieces.size());
      out.pieces.push_back(
          make_piece(std::string_view(sides.new_side).substr(new_from, new_to - new_from), language, dark));
      for (std::size_t i = begin; i < end; ++i)
        if (sides.shapes[i].kind != '-') out.sources[i] = {new_piece, sides.shapes[i].new_offset - new_from};
    }
    highlight_old_side(sides, begin, end, language, dark, new_piece, new_from, out);
    begin = end;
  }
  return out;
}

void apply_highlighting(FileDiffView& view, DiffHighlighting highlighting) {
  view.pieces = std::move(highlighting.pieces);
  view.sources = std::move(highlighting.sources);
  view.sources.resize(view.lines.size());
  view.highlighted = true;
  for (auto& line : view.lines) {
    line.job.reset();
    line.spans.reset();
  }
  view.tab_layouts.clear();
}

const TextJob& line_job(FileDiffView& view, std::size_t i) {
  DiffLine& line = view.lines[i];
  if (line.job->sections.empty()) {
    const LineSource source = i < view.sources.size() ? view.sources[i] : LineSource{};
    if (source.piece < view.pieces.size()) line.job.edit() = job_from_piece(view.pieces[source.piece], source.offset, line);
    else line.job.edit() = job_from_piece(plain_piece(view.dark), 0, line);
  }
  return *line.job;
}

const std::vector<highlight::HighlightSpan>& line_spans(FileDiffView& view, std::size_t i) {
  DiffLine& line = view.lines[i];
  const LineSource source = i < view.sources.size() ? view.sources[i] : LineSource{};
  if (line.spans->empty() && source.piece < view.pieces.size()) {
    auto clipped = spans_from_piece(view.pieces[source.piece], source.offset, line);
    if (!clipped.empty()) line.spans.edit() = std::move(clipped);
  }
  return *line.spans;
}

void make_line_jobs(FileDiffView& view) {
  for (std::size_t i = 0; i < view.lines.size(); ++i) {
    line_job(view, i);
    line_spans(view, i);
  }
}

void highlight_diff_lines(std::span<DiffLine> lines, std::string_view language, bool dark) {
  FileDiffView view;
  view.dark = dark;
  view.lines.assign(std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.end()));
  apply_highlighting(view, highlight_sides(*diff_sides(view.lines, false), language, dark));
  make_line_jobs(view);
  std::move(view.lines.begin(), view.lines.end(), lines.begin());
}

std::vector<DiffSegment> context_segments(std::span<const DiffLine> lines) {
  const std::size_t n = lines.size();
  std::vector<char> visible(n, 0);
  bool any = false;
  for (std::size_t i = 0; i < n; ++i) {
    if (lines[i].kind != '-' && lines[i].kind != '+') continue;
    any = true;
    std::fill(visible.begin() + static_cast<std::ptrdiff_t>(i >= 4 ? i - 4 : 0),
              visible.begin() + static_cast<std::ptrdiff_t>(std::min(n, i + 5)), 1);
  }
  std::vector<DiffSegment> segments;
  if (!any) return segments;
  for (std::size_t start = 0; start < n;) {
    std::size_t end = start + 1;
    while (end < n && visible[end] == visible[start]) ++end;
    const bool hidden = !visible[start] && end - start > 1;
    segments.push_back({start, end, 0, hidden});
    start = end;
  }
  return segments;
}

std::vector<DiffSegment> hunk_segments(std::span<const DiffLine> lines) {
  std::vector<DiffSegment> segments;
  for (std::size_t start = 0; start < lines.size();) {
    std::size_t end = start;
    std::uint64_t gap = 0;
    while (end < lines.size() && lines[end].hunk == lines[start].hunk) gap = std::max(gap, lines[end++].skipped_before);
    if (gap > 0) segments.push_back({start, start, gap, true});
    segments.push_back({start, end, 0, false});
    start = end;
  }
  return segments;
}

unsigned number_digits(std::span<const DiffLine> lines) {
  std::uint64_t largest = 0;
  for (const auto& line : lines) {
    const auto number = line.new_number ? line.new_number : line.old_number;
    if (number) largest = std::max(largest, *number);
  }
  unsigned digits = 1;
  for (std::uint64_t v = largest; v >= 10; v /= 10) ++digits;
  return std::max(digits, 3u);
}

FileDiffView build_plain_diff_view(std::string_view path, std::string_view kind, std::string_view patch,
                                   std::string_view old_text, std::string_view new_text,
                                   std::optional<std::string> script, bool dark) {
  g_views_built.fetch_add(1, std::memory_order_relaxed);
  FileDiffView view;
  view.dark = dark;
  view.language = language_of_path(path);
  if (kind == kKindText) {
    view.lines = diff::pair_changed_lines(diff::line_diff("", new_text));
    view.segments.push_back({0, view.lines.size(), 0, false});
    view.text_view = true;
  } else if (kind == kKindPatch) {
    auto parsed = diff::parse_unified_diff(patch);
    if (parsed) {
      view.lines = diff::pair_changed_lines(std::move(parsed->lines));
      view.per_hunk = parsed->partial;
      view.segments = view.per_hunk ? hunk_segments(view.lines) : context_segments(view.lines);
    }
  } else {
    std::optional<std::string_view> cached;
    if (script) cached = *script;
    view.lines = diff::pair_changed_lines(diff::line_diff(old_text, new_text, cached));
    view.segments = context_segments(view.lines);
  }
  view.number_digits = number_digits(view.lines);
  return view;
}

FileDiffView build_file_diff_view(std::string_view path, std::string_view kind, std::string_view patch,
                                  std::string_view old_text, std::string_view new_text,
                                  std::optional<std::string> script, bool dark) {
  FileDiffView view = build_plain_diff_view(path, kind, patch, old_text, new_text, std::move(script), dark);
  apply_highlighting(view, highlight_sides(*diff_sides(view.lines, view.per_hunk), view.language, dark));
  return view;
}

// --- built off the UI thread -------------------------------------------------------

struct DiffViewJob {
  std::mutex mutex;
  std::optional<FileDiffView> plain;             // the first stage, until the UI takes it
  std::optional<DiffHighlighting> highlighting;  // the second, until the UI takes it
};

namespace {

// Builds under way, so the end of the program waits for them (at most a
// few seconds) before the highlighter's tables they read are destroyed.
// Leaked on purpose: it is used while the program ends.
struct InFlight {
  std::mutex mutex;
  std::condition_variable done;
  int count = 0;
  std::atomic<bool> stopping{false};
};

InFlight& in_flight() {
  static InFlight* const builds = new InFlight;
  return *builds;
}

void wait_for_builds() {
  InFlight& f = in_flight();
  f.stopping = true;
  std::unique_lock lock(f.mutex);
  f.done.wait_for(lock, std::chrono::seconds(5), [&] { return f.count == 0; });
}

void register_build() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Made before the handler is registered, so destroyed after it runs.
    highlight::highlight_contract();
    highlight::filetype_map();
    std::atexit(wait_for_builds);
  });
  std::lock_guard lock(in_flight().mutex);
  ++in_flight().count;
}

void unregister_build() {
  InFlight& f = in_flight();
  std::lock_guard lock(f.mutex);
  --f.count;
  f.done.notify_all();
}

struct BuildInputs {
  std::string path, kind, patch, old_text, new_text;
  std::optional<std::string> script;
};

void run_build(const std::shared_ptr<DiffViewJob>& job, const BuildInputs& in, bool dark,
               const std::function<void()>& wake) {
  FileDiffView view = build_plain_diff_view(in.path, in.kind, in.patch, in.old_text, in.new_text, in.script, dark);
  const std::shared_ptr<const DiffSides> sides = diff_sides(view.lines, view.per_hunk);
  const std::string language = view.language;
  {
    std::lock_guard lock(job->mutex);
    job->plain = std::move(view);
  }
  if (wake) wake();
  // Nobody waits any more (the change is gone, or the program ends): the
  // highlighting is not needed.
  if (job.use_count() == 1 || in_flight().stopping) return;
  DiffHighlighting highlighting = highlight_sides(*sides, language, dark);
  {
    std::lock_guard lock(job->mutex);
    job->highlighting = std::move(highlighting);
  }
  if (wake) wake();
}

FileDiffView* poll_cell(DiffViewCell& cell, std::string_view path, std::string_view kind, std::string_view patch,
                        std::string_view old_text, std::string_view new_text, std::optional<std::string>& script,
                        bool dark, const std::function<void()>& wake) {
  if (!cell.filled() && !cell.job) {
    if (patch.size() + old_text.size() + new_text.size() <= kSyncBuildBytes) {
      std::optional<std::string> taken = std::move(script);
      script.reset();
      return &cell.get_or_init(
          [&] { return build_file_diff_view(path, kind, patch, old_text, new_text, std::move(taken), dark); });
    }
    auto job = std::make_shared<DiffViewJob>();
    auto inputs = std::make_shared<BuildInputs>(BuildInputs{std::string(path), std::string(kind), std::string(patch),
                                                            std::string(old_text), std::string(new_text),
                                                            std::move(script)});
    script.reset();
    register_build();
    try {
      std::thread([job, inputs, dark, wake] {
        run_build(job, *inputs, dark, wake);
        unregister_build();
      }).detach();
    } catch (const std::system_error&) {
      unregister_build();
      // No thread to be had: build here, as small views are.
      return &cell.get_or_init([&] {
        return build_file_diff_view(path, kind, patch, old_text, new_text, std::move(inputs->script), dark);
      });
    }
    cell.job = std::move(job);
  }
  if (!cell.job) return cell.get();
  const std::shared_ptr<DiffViewJob> job = cell.job;  // outlives the lock
  std::lock_guard lock(job->mutex);
  if (!cell.filled() && job->plain) {
    cell.set(std::move(*job->plain));
    job->plain.reset();
  }
  if (cell.filled() && job->highlighting) {
    apply_highlighting(*cell.get(), std::move(*job->highlighting));
    job->highlighting.reset();
    cell.job.reset();
  }
  return cell.get();
}

}  // namespace

FileDiffView* file_diff_view_poll(FileChange& change, bool dark, const std::function<void()>& wake) {
  return poll_cell(change.diff_view, change.path, change.kind, change.patch, change.old_text, change.new_text,
                   change.script, dark, wake);
}

FileDiffView* file_diff_view_poll_b(FileEdit& edit, std::string_view path, bool dark,
                                    const std::function<void()>& wake) {
  return poll_cell(edit.diff_view, path, edit.kind, edit.patch, edit.old_text, edit.new_text, edit.script, dark,
                   wake);
}

FileDiffView& file_diff_view_cell_init(FileChange& change, bool dark) {
  return change.diff_view.get_or_init([&] {
    std::optional<std::string> script = std::move(change.script);
    change.script.reset();
    return build_file_diff_view(change.path, change.kind, change.patch, change.old_text, change.new_text,
                                std::move(script), dark);
  });
}

FileDiffView& file_diff_view_cell_init_b(FileEdit& edit, std::string_view path, bool dark) {
  return edit.diff_view.get_or_init([&] {
    std::optional<std::string> script = std::move(edit.script);
    edit.script.reset();
    return build_file_diff_view(path, edit.kind, edit.patch, edit.old_text, edit.new_text, std::move(script),
                                dark);
  });
}

std::uint64_t diff_views_built() { return g_views_built.load(std::memory_order_relaxed); }

}  // namespace file_change
