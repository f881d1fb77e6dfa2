/*
 * Builds the blocks of a message part by part, drawing on what the previous document left behind.
 * For each part the builder settles the group key, compares the part with the old one at the same
 * index, then takes over, extends or rebuilds the blocks and records their span. Once the spans
 * are known, runs of edit calls in the file and context groups get a combined presentation.
 * `into_reuse` takes a retired document apart for the next build, whose `taken` flags keep an old
 * block from being moved out twice.
 */
#include "timeline/document/message_document.hpp"

#include <algorithm>
#include <atomic>
#include <utility>

#include "timeline/document/presentations.hpp"
#include "timeline/policy/display_policy.hpp"
#include "timeline/text_filters/text_filters.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace document {

namespace {

using policy::TimelinePart;

constexpr std::string_view kUnsupportedText = "Unsupported presentation part";

// Unicode White_Space, as trimming sees it.
bool is_white_space(char32_t c) {
  // The range 0x2000 to 0x200A stops short of the zero-width space 0x200B, so a text holding only
  // that character is not blank.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Empty text is blank. An invalid byte counts as content, so a reasoning part made only of broken
// UTF-8 still gets its disclosure.
bool is_blank(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto ch = text_filters::decode_utf8(text, i);
    if (!ch.valid || !is_white_space(ch.code_point)) return false;
    i += std::max<std::size_t>(1, ch.length);
  }
  return true;
}

// A part without timing counts as finished, so blank reasoning without timing shows nothing.
bool is_running(const TimelinePart::Reasoning& r) { return r.timing && r.timing->running(); }

// Whether the old part and the new one are the same for reuse (same kind,
// equal contents; two unsupported parts always).
bool unchanged_part(const TimelinePart& old_part, const TimelinePart& part) {
  // This check has to come first: the old part's `get` results below are dereferenced without a
  // null test, which holds only when both parts have the same alternative.
  if (old_part.value.index() != part.value.index()) return false;
  if (const auto* t = part.get<TimelinePart::Text>()) return old_part.get<TimelinePart::Text>()->text == t->text;
  if (const auto* r = part.get<TimelinePart::Reasoning>()) {
    const auto* o = old_part.get<TimelinePart::Reasoning>();
    return o->text == r->text && o->timing == r->timing;
  }
  if (const auto* tool = part.get<TimelinePart::Tool>()) {
    const auto* o = old_part.get<TimelinePart::Tool>();
    return o->call_id == tool->call_id && o->name == tool->name && o->state == tool->state;
  }
  return true;
}

// Equal texts pass too, so reasoning whose timing alone changed still hands on its presentation.
// The size test must precede `std::equal`, which would otherwise read past the end of a shorter
// new text.
bool grown(const std::string& old_text, const std::string& text) {
  return text.size() >= old_text.size() && std::equal(old_text.begin(), old_text.end(), text.begin());
}

// What survives of the old part: Unchanged keeps its blocks, GrownText feeds them to the markdown
// append, GrownReasoning hands on only the presentation, and Fresh keeps nothing.
enum class ReuseClass : std::uint8_t { Fresh, Unchanged, GrownText, GrownReasoning };

// Parts of an edit run: successful edit, write and patch calls.
bool joins_edit_run(const TimelinePart& part) {
  // Only the status "error" keeps such a call out; one with any other status joins.
  const auto* tool = part.get<TimelinePart::Tool>();
  return tool && (tool->name == "edit" || tool->name == "write" || tool->name == "patch") &&
         tool->state.status != "error";
}

template <class T>
std::size_t capacity_bytes(const std::vector<T>& v) {
  return v.capacity() * sizeof(T);
}

// The state of one build. `reuse` refers to the caller's optional and is emptied piece by piece,
// while `doc.blocks` grows only at its end, so a part's blocks start at the block count found on
// entry.
struct Builder {
  const DocumentOptions& options;
  bool highlight;
  std::optional<DocumentReuse>& reuse;
  markdown::MarkdownColors colors;
  MessageDocument doc;

  // The old part's blocks [first, end) when none of them was taken yet.
  std::optional<std::vector<Block>> take_blocks(const PartSpan& span) {
    auto& blocks = reuse->blocks;
    auto& taken = reuse->taken;
    // This also covers a list that was handed on whole: it is empty afterwards, so a span that
    // holds blocks lies out of range.
    if (span.end_block > blocks.size() || span.first_block > span.end_block) return std::nullopt;
    // The span is checked in full before any flag is set, so a refusal leaves the flags as they
    // were.
    for (std::size_t b = span.first_block; b < span.end_block; ++b)
      if (taken[b]) return std::nullopt;
    for (std::size_t b = span.first_block; b < span.end_block; ++b) taken[b] = true;
    // The whole list (a message of one text part): hand it on as it is.
    if (span.first_block == 0 && span.end_block == blocks.size()) return std::move(blocks);
    std::vector<Block> out;
    out.reserve(span.end_block - span.first_block);
    for (std::size_t b = span.first_block; b < span.end_block; ++b) out.push_back(std::move(blocks[b]));
    return out;
  }

  // Sizes carry over only when the blocks land at their old indices. An old span [3, 5) yields
  // sizes 3 and 4 if the new document holds three blocks so far, and nothing if it holds two. Call
  // it before the part's blocks are appended.
  std::optional<std::vector<BlockSize>> take_sizes(const PartSpan& span) {
    if (span.first_block != doc.blocks.size()) return std::nullopt;
    const auto& sizes = reuse->block_sizes;
    if (span.end_block > sizes.size()) return std::nullopt;
    return std::vector<BlockSize>(sizes.begin() + static_cast<std::ptrdiff_t>(span.first_block),
                                  sizes.begin() + static_cast<std::ptrdiff_t>(span.end_block));
  }

  void append_disclosure(PresentationBox box) {
    doc.blocks.push_back(Block{markdown::DisclosureBlock{std::move(box.presentation), box.heap, &same_presentation}});
  }

  // Must run in ascending part order, because size reuse and grouping look at what has been
  // appended so far. A part that returns early keeps the default span [0, 0).
  void part(std::size_t i, const TimelinePart& part) {
    const std::size_t before = doc.blocks.size();
    // 1. A reasoning part with nothing to show.
    if (const auto* r = part.get<TimelinePart::Reasoning>(); r && is_blank(r->text) && !is_running(*r)) {
      doc.breaks.push_back(before);
      return;
    }
    // 2. The group key.
    std::string_view key = policy::kKeyPart;
    if (options.display_preset != policy::kNoDisplayPolicy) {
      const auto k = group_key(part, options.display_preset);
      if (!k) {
        // Hidden text leaves no selection barrier; any other hidden part does.
        if (!part.is<TimelinePart::Text>()) doc.breaks.push_back(before);
        return;
      }
      key = *k;
    }
    // 3. What the previous document holds of this part.
    ReuseClass cls = ReuseClass::Fresh;
    std::vector<Block> taken;
    std::optional<std::vector<BlockSize>> taken_sizes;
    std::vector<RestartPoint> old_restarts;
    PresentationPtr previous;
    // Parts are matched by index alone. If a part is inserted at the front, each later one is
    // compared with its former neighbour and may be rebuilt although its content is the same.
    if (reuse && i < reuse->old_parts.size() && i < reuse->part_spans.size() &&
        reuse->old_parts[i].value.index() == part.value.index()) {
      const TimelinePart& old_part = reuse->old_parts[i];
      const PartSpan& span = reuse->part_spans[i];
      if (unchanged_part(old_part, part)) {
        cls = ReuseClass::Unchanged;
      } else if (const auto* t = part.get<TimelinePart::Text>();
                 t && grown(old_part.get<TimelinePart::Text>()->text, t->text)) {
        cls = ReuseClass::GrownText;
      } else if (const auto* r = part.get<TimelinePart::Reasoning>();
                 r && grown(old_part.get<TimelinePart::Reasoning>()->text, r->text) &&
                 span.end_block > span.first_block && span.first_block < reuse->blocks.size() &&
                 !reuse->taken[span.first_block]) {
        // The block is moved out before its type is known, so it is marked as taken in either
        // case. Without a presentation in it, the class stays Fresh and the part is built from
        // nothing.
        Block first = std::move(reuse->blocks[span.first_block]);
        reuse->taken[span.first_block] = true;
        if (auto* d = std::get_if<markdown::DisclosureBlock>(&first.value); d && d->presentation) {
          // Moving the pointer adds no owner, which lets `take_over` move the record instead of
          // copying it when nobody else holds it.
          previous = std::move(d->presentation);
          cls = ReuseClass::GrownReasoning;
        }
      }
      if (cls == ReuseClass::Unchanged || cls == ReuseClass::GrownText) {
        if (auto blocks = take_blocks(span)) {
          taken = std::move(*blocks);
          old_restarts = span.restart_points;
          taken_sizes = take_sizes(span);
        } else {
          // The old blocks are gone or out of range, so the text is parsed again or the disclosure
          // rebuilt.
          cls = ReuseClass::Fresh;
        }
      }
    }
    // 4. Blocks.
    std::vector<RestartPoint> restarts;
    std::vector<BlockSize> kept_sizes;
    if (cls == ReuseClass::Unchanged) {
      // An empty document adopts the whole vector, which spares moving the blocks one by one.
      if (doc.blocks.empty())
        doc.blocks = std::move(taken);
      else
        for (auto& b : taken) doc.blocks.push_back(std::move(b));
      if (taken_sizes) kept_sizes = std::move(*taken_sizes);
      restarts = std::move(old_restarts);
    } else if (const auto* t = part.get<TimelinePart::Text>()) {
      markdown::MarkdownBlocks made;
      if (cls == ReuseClass::GrownText) {
        auto r = markdown::append_markdown_blocks(markdown::MarkdownBlocks{std::move(taken), std::move(old_restarts)},
                                                  t->text, false, highlight, colors);
        // Only the first `r.kept` sizes stay, capped at the number taken over. With five old sizes
        // and `r.kept` at 3, three carry over and later blocks start with a default size.
        if (taken_sizes)
          kept_sizes.assign(taken_sizes->begin(),
                            taken_sizes->begin() + static_cast<std::ptrdiff_t>(std::min(r.kept, taken_sizes->size())));
        made.blocks = std::move(r.blocks);
        made.restarts = std::move(r.restarts);
      } else {
        made = markdown::markdown_to_blocks(t->text, false, highlight, colors);
      }
      if (doc.blocks.empty())
        doc.blocks = std::move(made.blocks);
      else
        for (auto& b : made.blocks) doc.blocks.push_back(std::move(b));
      restarts = std::move(made.restarts);
    } else if (const auto* r = part.get<TimelinePart::Reasoning>()) {
      append_disclosure(build_reasoning(i, *r, part, std::move(previous), options, colors));
    } else if (const auto* tool = part.get<TimelinePart::Tool>()) {
      DocumentOptions call_options = options;
      // Without a display policy the key is still `kKeyPart`, so the flag is cleared here whatever
      // `options` says.
      call_options.context_group = key == policy::kKeyContext;
      append_disclosure(build_tool_call(*tool, part, call_options, options, colors));
    } else {
      doc.blocks.push_back(
          Block{markdown::TextBlock{markdown::plain_text_job(std::string(kUnsupportedText), 0, colors.text)}});
    }
    // 5. Bookkeeping.
    for (auto& s : kept_sizes) doc.block_sizes.push_back(s);
    // Restores one size per block. If four blocks existed and the part added three with two kept
    // sizes, the list holds six entries here and grows to seven with a default one.
    doc.block_sizes.resize(doc.blocks.size());
    const bool text = part.is<TimelinePart::Text>();
    for (std::size_t b = before; b < doc.blocks.size(); ++b) doc.selectable.push_back(text);
    doc.part_spans[i] = PartSpan{std::move(restarts), before, doc.blocks.size()};
    // 6. Grouping.
    if (options.display_preset == policy::kNoDisplayPolicy) return;
    // The key `kKeyPart` never joins a group, while other keys extend the last group of the same
    // kind. Keys file, file, part, part, file give four groups. Hidden parts returned earlier, so
    // they do not split a group, and its part indices can have gaps.
    if (key == policy::kKeyPart || doc.groups.empty() || doc.groups.back().kind != key) {
      doc.groups.push_back(BlockGroup{{i}, {}, std::string(key), before, doc.blocks.size()});
    } else {
      doc.groups.back().part_indices.push_back(i);
      doc.groups.back().end_block = doc.blocks.size();
    }
  }

  // Needs the spans of all parts, so it runs after the last `part` call. In a group of edit,
  // write, failed edit and patch, the failed edit ends the first run, giving one run of two calls
  // and one of a single call.
  void group_presentations(const std::vector<TimelinePart>& parts) {
    for (auto& group : doc.groups) {
      if (group.kind != policy::kKeyFile && group.kind != policy::kKeyContext) continue;
      std::vector<std::size_t> run;
      const auto finish = [&] {
        if (!run.empty()) presentation_for_run(group, run, parts);
        run.clear();
      };
      for (const std::size_t i : group.part_indices) {
        if (joins_edit_run(parts[i]))
          run.push_back(i);
        else
          finish();
      }
      // Closes a run that reaches the end of the group, which no later part would end.
      finish();
    }
  }

  void presentation_for_run(BlockGroup& group, const std::vector<std::size_t>& run,
                            const std::vector<TimelinePart>& parts) {
    // `run` is never empty here, since `finish` skips empty runs. The range reaches from the first
    // call's first block to the last call's end.
    const std::size_t first = doc.part_spans[run.front()].first_block;
    const std::size_t end = doc.part_spans[run.back()].end_block;
    if (reuse) {
      bool same = true;
      for (const std::size_t i : run)
        same = same && i < reuse->old_parts.size() && unchanged_part(reuse->old_parts[i], parts[i]);
      auto& kept = reuse->group_presentations;
      if (same) {
        for (std::size_t k = 0; k < kept.size(); ++k) {
          // The old presentation must have covered exactly these parts. If it covered 2 and 3 and
          // the run is now only 2, it does not fit, even though part 2 is unchanged.
          if (kept[k].part_indices != run) continue;
          GroupPresentation gp{std::move(kept[k].presentation), kept[k].presentation_heap, first, end};
          // Fills the gap with the last entry, since lookup goes by part indices and order does
          // not matter. The test avoids moving an entry onto itself.
          if (k + 1 != kept.size()) kept[k] = std::move(kept.back());
          kept.pop_back();
          group.presentations.push_back(std::move(gp));
          return;
        }
      }
    }
    // An unchanged first call may have brought its old size along. A newly built presentation now
    // starts at this block, so that size is cleared.
    if (first < doc.block_sizes.size()) doc.block_sizes[first] = BlockSize{};
    std::vector<const TimelinePart::Tool*> calls;
    calls.reserve(run.size());
    // `joins_edit_run` accepted only tool parts, so none of these pointers is null. They point
    // into `parts`, which must outlive the build call.
    for (const std::size_t i : run) calls.push_back(parts[i].get<TimelinePart::Tool>());
    PresentationBox box = build_tool_group(calls, options, colors);
    group.presentations.push_back(GroupPresentation{std::move(box.presentation), box.heap, first, end});
  }
};

}  // namespace

MessageDocument build_message_document(const TimelineMessage& message, const DocumentOptions& options,
                                       bool highlight_code, std::optional<DocumentReuse> reuse) {
  // The palette is read once, so the whole build uses one set of colours.
  const widgets::Palette palette = widgets::palette();
  Builder b{options, highlight_code, reuse, markdown::MarkdownColors{palette.text, palette.text_secondary,
                                                                     palette.accent_text, palette.dark},
            MessageDocument{}};
  b.doc.id = message.id();
  // A plain message ignores `reuse`; any other message is read as a list of parts.
  if (const auto* plain = message.get<TimelineMessage::Plain>()) {
    b.doc.blocks.push_back(Block{markdown::TextBlock{markdown::plain_text_job(plain->text, 0, palette.text)}});
    b.doc.selectable.push_back(true);
    b.doc.block_sizes.resize(1);
    return std::move(b.doc);
  }
  const auto& parts = message.get<TimelineMessage::Parts>()->parts;
  // One flag per old block must exist before the first part is built, because the flags are
  // indexed by block.
  if (reuse) reuse->taken.resize(reuse->blocks.size(), false);
  // Sized up front so that span indices equal part indices even where a part shows nothing.
  b.doc.part_spans.resize(parts.size());
  for (std::size_t i = 0; i < parts.size(); ++i) b.part(i, parts[i]);
  b.group_presentations(parts);
  return std::move(b.doc);
}

// `message` and `document` must belong together, since spans are matched to old parts by index.
std::optional<DocumentReuse> into_reuse(TimelineMessage message, MessageDocument document) {
  auto* parts = message.get<TimelineMessage::Parts>();
  if (!parts) return std::nullopt;
  DocumentReuse r;
  r.old_parts = std::move(parts->parts);
  // The flags are sized before the next line moves the blocks away.
  r.taken.assign(document.blocks.size(), false);
  r.blocks = std::move(document.blocks);
  r.block_sizes = std::move(document.block_sizes);
  r.part_spans = std::move(document.part_spans);
  for (auto& group : document.groups) {
    for (auto& gp : group.presentations) {
      ReusedGroupPresentation kept;
      for (const std::size_t i : group.part_indices) {
        if (i >= r.part_spans.size()) continue;
        const PartSpan& span = r.part_spans[i];
        // Recovers which parts a combined presentation covered. For blocks [4, 6) and part spans
        // [3, 4), [4, 5) and [5, 6), the last two match. Parts without blocks are left out, and
        // the ascending order lets the list be compared directly with a later run.
        if (span.end_block > span.first_block && span.first_block >= gp.first_block &&
            span.first_block < gp.end_block)
          kept.part_indices.push_back(i);
      }
      kept.presentation = std::move(gp.presentation);
      kept.presentation_heap = gp.presentation_heap;
      r.group_presentations.push_back(std::move(kept));
    }
  }
  return r;
}

std::size_t MessageDocument::heap_size() const {
  std::size_t n = capacity_bytes(blocks);
  for (const auto& b : blocks) n += b.heap_size();
  n += capacity_bytes(groups);
  for (const auto& g : groups) {
    n += capacity_bytes(g.part_indices) + capacity_bytes(g.presentations) + g.kind.capacity();
    for (const auto& p : g.presentations) n += p.presentation_heap;
  }
  // The flags of a `std::vector<bool>` are counted as one bit each.
  n += selectable.capacity() / 8 + capacity_bytes(breaks) + capacity_bytes(block_sizes) + capacity_bytes(part_spans);
  for (const auto& s : part_spans) n += capacity_bytes(s.restart_points);
  return n;
}

}  // namespace document
