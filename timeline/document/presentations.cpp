/*
 * Wraps the presentation layer's builders so that each result comes back as a shared record with
 * its heap size. Reasoning parts and single tool calls go through the display policy before `box`
 * makes them shared, while combined groups are boxed directly. `box` also does the counting, so
 * `presentations_built` rises with each build and stays put when a document reuses a record.
 * `same_presentation` compares two finished records.
 */
#include "timeline/document/presentations.hpp"

#include <atomic>
#include <memory>
#include <string>

#include "timeline/presentation/model/presentation.hpp"

namespace document {

namespace {

using presentation::ToolPresentation;

// One counter for all threads. Relaxed order is enough, since no other data is published through
// it.
std::atomic<std::uint64_t> g_built{0};

PresentationBox box(ToolPresentation made) {
  g_built.fetch_add(1, std::memory_order_relaxed);
  auto shared = std::make_shared<ToolPresentation>(std::move(made));
  // Measured before `shared` is moved into the result, which leaves it null.
  const std::size_t heap = sizeof(ToolPresentation) + shared->heap_size();
  return {std::move(shared), heap};
}

// A presentation the document holds alone can be handed on to the next
// build of the same part; the record was made non-const, so taking it back
// is sound.
std::unique_ptr<ToolPresentation> take_over(PresentationPtr previous) {
  if (!previous) return nullptr;
  // As sole owner the record can be emptied by moving. With another owner it is copied, because
  // that owner still reads it. Callers have to move their pointer in, as a copy they kept would
  // raise the count to two.
  if (previous.use_count() == 1)
    return std::make_unique<ToolPresentation>(std::move(const_cast<ToolPresentation&>(*previous)));
  return std::make_unique<ToolPresentation>(*previous);
}

}  // namespace

std::optional<std::string_view> group_key(const policy::TimelinePart& part, policy::DisplayPreset preset) {
  return policy::part_group_key(part, preset);
}

PresentationBox build_reasoning(std::size_t index, const policy::TimelinePart::Reasoning& reasoning,
                                const policy::TimelinePart& part, PresentationPtr previous,
                                const DocumentOptions& options, const markdown::MarkdownColors& colors) {
  ToolPresentation p = presentation::present_reasoning(index, reasoning.text, reasoning.timing,
                                                       take_over(std::move(previous)), colors);
  // The policy changes the record, so it must run before `box` hands it out as const.
  presentation::apply_display_policy(p, part, options);
  return box(std::move(p));
}

PresentationBox build_tool_call(const policy::TimelinePart::Tool& tool, const policy::TimelinePart& part,
                                const DocumentOptions& call_options, const DocumentOptions& options,
                                const markdown::MarkdownColors& colors) {
  ToolPresentation p = presentation::present_tool_call(tool.call_id, tool.name, tool.state, call_options, colors);
  presentation::apply_display_policy(p, part, options);
  return box(std::move(p));
}

PresentationBox build_tool_group(std::span<const policy::TimelinePart::Tool* const> calls,
                                 const DocumentOptions& options, const markdown::MarkdownColors& colors) {
  return box(presentation::present_tool_group(calls, options, colors));
}

std::uint64_t presentations_built() { return g_built.load(std::memory_order_relaxed); }

bool same_presentation(const ToolPresentation& a, const ToolPresentation& b) {
  // Changes are compared position by position, so the same changes in another order count as
  // different.
  const auto same_changes = [](const auto& x, const auto& y) {
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i) {
      const auto& p = x[i];
      const auto& q = y[i];
      // The sizes of `edits` are compared here, so the loop below can index both lists with `k`.
      if (p.additions != q.additions || p.deletions != q.deletions || p.path != q.path ||
          p.shown_directory != q.shown_directory || p.file_name != q.file_name || p.status != q.status ||
          p.patch != q.patch || p.old_text != q.old_text || p.new_text != q.new_text || p.kind != q.kind ||
          p.initially_open != q.initially_open || p.edits.size() != q.edits.size())
        return false;
      for (std::size_t k = 0; k < p.edits.size(); ++k) {
        const auto& e = p.edits[k];
        const auto& f = q.edits[k];
        if (e.patch != f.patch || e.old_text != f.old_text || e.new_text != f.new_text || e.kind != f.kind)
          return false;
      }
    }
    return true;
  };
  // The chain stops at the first difference, so a change of type, kind, id or status is found
  // before the long texts are compared. A new field that affects the drawing has to be added here,
  // or a change in it would pass as equal.
  return a.part_type == b.part_type && a.kind == b.kind && a.id == b.id && a.status == b.status &&
         a.title == b.title && a.subtitle == b.subtitle && a.link == b.link && a.arguments == b.arguments &&
         a.command_text == b.command_text && a.output_text == b.output_text && a.body_text == b.body_text &&
         same_changes(a.file_changes, b.file_changes) && a.diagnostics == b.diagnostics && a.urls == b.urls &&
         a.answers == b.answers && a.nested_calls == b.nested_calls && a.match_count == b.match_count &&
         a.read_target == b.read_target && a.initially_open == b.initially_open && a.has_details == b.has_details &&
         a.is_group == b.is_group && a.hidden == b.hidden;
}

}  // namespace document
