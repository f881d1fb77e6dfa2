// Building the diff document of a change: diff or parse, pair, highlight per
// side, cut into per-line jobs, fold into segments.
#include "timeline/file_change/diff_view.hpp"

#include <algorithm>
#include <atomic>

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

// One pass: highlights the side text made of the lines `in_side` selects
// and gives the lines `takes` selects their jobs and spans from it.
template <class InSide, class Takes>
void highlight_side(std::span<DiffLine> lines, std::string_view language, bool dark, InSide in_side, Takes takes) {
  if (std::none_of(lines.begin(), lines.end(), [&](const DiffLine& l) { return takes(l.kind); })) return;
  std::size_t total = 0;
  for (const auto& line : lines)
    if (in_side(line.kind)) total += line.text.size();
  std::string side;
  side.reserve(total);
  std::vector<std::size_t> starts(lines.size(), 0);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!in_side(lines[i].kind)) continue;
    starts[i] = side.size();
    side += lines[i].text;
  }

  highlight::HighlightedText hl = highlight::highlight_text(side, language, dark);
  const k7_text_job::SectionList& sections = hl.job.sections;
  // Each highlighting format with the row's line height: plain, and with
  // the added or the deleted word mark (variant 0, 1, 2).
  const std::size_t format_count = sections.format_count();
  std::vector<TextFormat> formats(3 * format_count);
  for (std::size_t f = 0; f < format_count; ++f) {
    TextFormat plain = sections.format_at(f);
    plain.line_height = kRowHeight;
    formats[3 * f] = plain;
    formats[3 * f + 1] = plain;
    formats[3 * f + 1].background = kAddedMark;
    formats[3 * f + 2] = plain;
    formats[3 * f + 2].background = kDeletedMark;
  }
  // A line's job keeps each format it uses once: the slot of each variant in
  // the current line's format table (-1: not yet in it).
  std::vector<std::int32_t> line_slot(formats.size(), -1);
  std::vector<std::size_t> touched;
  const TextFormat empty_format = empty_line_format();

  std::size_t section_cursor = 0, span_cursor = 0;
  const std::span<const highlight::HighlightSpan> spans(hl.spans);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    DiffLine& line = lines[i];
    if (!in_side(line.kind) || !takes(line.kind)) continue;
    const std::size_t ls = starts[i];
    const std::size_t le = ls + line.body().size();
    // The changed range in side offsets; empty when the line has none.
    std::size_t cs = le, ce = le;
    if (line.changed_range) {
      cs = std::min(ls + line.changed_range->start, le);
      ce = std::clamp(ls + line.changed_range->end, cs, le);
    }
    const std::size_t mark_variant = line.kind == '-' ? 2 : line.kind == '+' ? 1 : 0;

    while (section_cursor < sections.size() && sections.slot(section_cursor).byte_end <= ls) ++section_cursor;
    std::size_t last = section_cursor;
    while (last < sections.size() && sections.slot(last).byte_start < le) ++last;
    // Each highlighted section that overlaps the line, cut where the changed
    // range begins and ends: (from, to, variant) pieces, in order.
    const auto for_each_piece = [&](auto&& f) {
      for (std::size_t j = section_cursor; j < last; ++j) {
        const auto& slot = sections.slot(j);
        const std::size_t a = std::max(slot.byte_start, ls), b = std::min(slot.byte_end, le);
        if (a >= b) continue;
        const std::size_t plain = 3 * slot.format;
        if (a < std::min(b, cs)) f(a, std::min(b, cs), plain);
        if (std::max(a, cs) < std::min(b, ce)) f(std::max(a, cs), std::min(b, ce), plain + mark_variant);
        if (std::max(a, ce) < b) f(std::max(a, ce), b, plain);
      }
    };
    // First the formats the line uses, each once, and how many pieces.
    for (std::size_t v : touched) line_slot[v] = -1;
    touched.clear();
    std::size_t pieces = 0;
    for_each_piece([&](std::size_t, std::size_t, std::size_t variant) {
      ++pieces;
      if (line_slot[variant] < 0) {
        line_slot[variant] = static_cast<std::int32_t>(touched.size());
        touched.push_back(variant);
      }
    });
    TextJob job;
    job.text.reserve(le - ls);
    job.sections.reserve(pieces);
    job.sections.reserve_formats(touched.size());
    for (std::size_t v : touched) job.sections.add_format(formats[v]);
    for_each_piece([&](std::size_t from, std::size_t to, std::size_t variant) {
      const std::size_t start = job.text.size();
      job.text.append(side, from, to - from);
      job.sections.push_back(start, job.text.size(), 0.0f, static_cast<std::uint32_t>(line_slot[variant]));
    });
    if (job.sections.empty()) job.append("", 0.0f, empty_format);
    line.job.edit() = std::move(job);

    while (span_cursor < spans.size() && spans[span_cursor].end <= ls) ++span_cursor;
    auto clipped = diff::clip_line_spans(spans.subspan(span_cursor), ls, le);
    if (clipped.empty()) line.spans.reset();
    else line.spans.edit() = std::move(clipped);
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

void highlight_diff_lines(std::span<DiffLine> lines, std::string_view language, bool dark) {
  highlight_side(lines, language, dark, [](char k) { return k != '-'; }, [](char) { return true; });
  highlight_side(lines, language, dark, [](char k) { return k != '+'; }, [](char k) { return k == '-'; });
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

FileDiffView build_file_diff_view(std::string_view path, std::string_view kind, std::string_view patch,
                                  std::string_view old_text, std::string_view new_text,
                                  std::optional<std::string> script, bool dark) {
  g_views_built.fetch_add(1, std::memory_order_relaxed);
  FileDiffView view;
  view.language = language_of_path(path);
  if (kind == kKindText) {
    view.lines = diff::pair_changed_lines(diff::line_diff("", new_text));
    highlight_diff_lines(view.lines, view.language, dark);
    view.segments.push_back({0, view.lines.size(), 0, false});
    view.text_view = true;
  } else if (kind == kKindPatch) {
    auto parsed = diff::parse_unified_diff(patch);
    if (parsed) {
      view.lines = diff::pair_changed_lines(std::move(parsed->lines));
      if (!parsed->partial) {
        highlight_diff_lines(view.lines, view.language, dark);
        view.segments = context_segments(view.lines);
      } else {
        view.per_hunk = true;
        const std::span<DiffLine> all(view.lines);
        for (std::size_t start = 0; start < all.size();) {
          std::size_t end = start;
          while (end < all.size() && all[end].hunk == all[start].hunk) ++end;
          highlight_diff_lines(all.subspan(start, end - start), view.language, dark);
          start = end;
        }
        view.segments = hunk_segments(view.lines);
      }
    }
  } else {
    std::optional<std::string_view> cached;
    if (script) cached = *script;
    view.lines = diff::pair_changed_lines(diff::line_diff(old_text, new_text, cached));
    highlight_diff_lines(view.lines, view.language, dark);
    view.segments = context_segments(view.lines);
  }
  view.number_digits = number_digits(view.lines);
  return view;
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
