// The timeline's text selection: selection texts per row, the ordered range,
// the focus clamp in front of barriers, and the copied text.
#include <algorithm>
#include <atomic>

#include "timeline/document/timeline.hpp"

namespace document {

namespace {

std::atomic<std::uint64_t> g_selection_texts_built{0};

std::uint64_t char_len_of(const SelectionText& s) { return s.char_len; }

}  // namespace

std::uint64_t selection_texts_built() { return g_selection_texts_built.load(std::memory_order_relaxed); }

std::string content_text(const TimelineMessage& message) {
  if (const auto* plain = message.get<TimelineMessage::Plain>()) return plain->text;
  std::string out;
  bool first = true;
  // The flag, not the output's length, tells the first piece, so an empty first piece is still
  // followed by a blank line.
  const auto piece = [&](const std::string& text) {
    if (!first) out += "\n\n";
    first = false;
    out += text;
  };
  for (const auto& part : message.get<TimelineMessage::Parts>()->parts) {
    if (const auto* t = part.get<TimelinePart::Text>()) {
      piece(t->text);
    } else if (const auto* r = part.get<TimelinePart::Reasoning>()) {
      piece(r->text);
    } else if (const auto* tool = part.get<TimelinePart::Tool>()) {
      for (const auto& c : tool->state.content)
        if (c) piece(*c);
    }
  }
  return out;
}

// Builds a whole document just to derive its selection text, and counts each such build. This is
// the costly path that the per-row cells spare.
SelectionText message_selection_text(const TimelineMessage& message, const DocumentOptions& options) {
  g_selection_texts_built.fetch_add(1, std::memory_order_relaxed);
  const MessageDocument doc = build_message_document(message, options, false, std::nullopt);
  return build_selection_text(doc.blocks, doc.selectable, doc.breaks);
}

// Fills the cell from blocks that are already laid out in a document, so the build counter does
// not move.
const SelectionText& document_selection_cell_init(const MessageDocument& document, SelectionTextCell& cell) {
  return cell.get_or_init([&] { return build_selection_text(document.blocks, document.selectable, document.breaks); });
}

const SelectionText& Timeline::selection_text(std::size_t i) {
  check_row(i);
  SelectionTextCell& cell = selection_texts[i];
  // The row is recorded when its cell is about to be filled. trim_selection_texts walks only
  // recorded rows, so an unrecorded one would keep its text.
  if (!cell.filled()) with_built_rows([i](std::set<std::size_t>& rows) { rows.insert(i); });
  return cell.get_or_init([&] { return message_selection_text(messages[i], document_options); });
}

bool Timeline::row_has_barrier_between(std::size_t i, std::uint64_t lo, std::uint64_t hi) {
  // Both bounds are exclusive: a range that starts or ends exactly on a barrier does not cross it.
  for (const std::uint64_t b : selection_text(i).breaks)
    if (lo < b && b < hi) return true;
  return false;
}

// Resolves both ends by message id on each call, so the rows may have shifted since the selection
// was made. Yields nothing when an id is gone, an offset lies past its row's text, or a barrier
// falls inside the range.
std::optional<SelectionRange> Timeline::selection_range() {
  if (!selection) return std::nullopt;
  const auto a = message_index(selection->anchor.message_id);
  if (!a || selection->anchor.char_offset > char_len_of(selection_text(*a))) return std::nullopt;
  const auto f = message_index(selection->focus.message_id);
  if (!f || selection->focus.char_offset > char_len_of(selection_text(*f))) return std::nullopt;

  SelectionRange r{*a, selection->anchor.char_offset, *f, selection->focus.char_offset};
  // Puts the ends in document order. An anchor at row 4, offset 1 with the focus at row 2, offset
  // 5 becomes {2, 5, 4, 1}.
  if (*f < *a || (*f == *a && selection->focus.char_offset < selection->anchor.char_offset))
    r = SelectionRange{*f, selection->focus.char_offset, *a, selection->anchor.char_offset};

  for (std::size_t i = r.start_message; i <= r.end_message; ++i) {
    if (i == r.start_message || i == r.end_message) {
      const std::uint64_t lo = i == r.start_message ? r.start_offset : 0;
      const std::uint64_t hi = i == r.end_message ? r.end_offset : selection_text(i).char_len;
      if (row_has_barrier_between(i, lo, hi)) return std::nullopt;
    } else if (messages[i].has_non_text_part()) {
      return std::nullopt;
    }
  }
  return r;
}

// Walks from the anchor towards the focus and stops at the first barrier, returning the last
// selectable edge before it. Returns nothing when an id is unknown or no barrier is met;
// Timeline::show then leaves the focus as it is.
std::optional<SelectionPoint> Timeline::clamp_focus(const SelectionPoint& anchor, const SelectionPoint& focus) {
  const auto ai = message_index(anchor.message_id);
  const auto fi = message_index(focus.message_id);
  if (!ai || !fi) return std::nullopt;
  const std::size_t a = *ai, f = *fi;
  const bool forward = a == f ? anchor.char_offset <= focus.char_offset : a <= f;
  // Starting from the anchor means the selection collapses to it when nothing selectable precedes
  // the barrier.
  SelectionPoint candidate = anchor;
  std::vector<std::size_t> skipped;

  // The loop has no condition because the row index is unsigned and may run down to 0; it ends at
  // the break on the focus row.
  for (std::size_t i = a;; i = forward ? i + 1 : i - 1) {
    if (i != a && i != f && !messages[i].has_non_text_part()) {
      skipped.push_back(i);
    } else {
      const SelectionText& st = selection_text(i);
      // The stretch of this row that the walk covers. Going back from row 5, offset 8 to row 3,
      // offset 3, row 5 runs from 8 to 0 and row 3 from its full length to 3.
      const std::uint64_t entry = i == a ? anchor.char_offset : (forward ? 0 : st.char_len);
      std::uint64_t exit = i == f ? focus.char_offset : (forward ? st.char_len : 0);
      std::optional<std::uint64_t> barrier;
      {
        const std::uint64_t lo = std::min(entry, exit), hi = std::max(entry, exit);
        for (const std::uint64_t b : st.breaks) {
          if (!(lo < b && b < hi)) continue;
          // Keeps the barrier met first in the walking direction: the lowest going forward, the
          // highest going backward.
          if (!barrier || (forward ? b < *barrier : b > *barrier)) barrier = b;
        }
      }
      if (barrier) exit = *barrier;
      const std::uint64_t lo = std::min(entry, exit), hi = std::max(entry, exit);
      std::optional<std::uint64_t> boundary;
      for (const auto& spans : st.block_spans) {
        for (const auto& s : spans) {
          // Takes the farthest piece edge within reach. Going forward from offset 3 in a
          // 10-character piece with a barrier at 13, the stretch is 3 to 13 and the edge is 10.
          const std::uint64_t at = forward ? s.end : s.start;
          if (at < lo || at > hi) continue;
          if (!boundary || (forward ? at > *boundary : at < *boundary)) boundary = at;
        }
      }
      if (boundary) {
        candidate = SelectionPoint{messages[i].id(), *boundary};
        // This row's edge lies farther along than those of the rows passed over, so they can no
        // longer supply the answer.
        skipped.clear();
        if (barrier) return candidate;
      } else if (barrier) {
        // The barrier comes before any edge in this row, so the passed-over rows are searched from
        // the nearest back. Only now are their texts needed.
        for (auto it = skipped.rbegin(); it != skipped.rend(); ++it) {
          const SelectionText& sk = selection_text(*it);
          std::optional<std::uint64_t> edge;
          for (const auto& spans : sk.block_spans) {
            for (const auto& s : spans) {
              if (!edge || (forward ? s.end > *edge : s.start < *edge)) edge = forward ? s.end : s.start;
            }
          }
          if (edge) {
            candidate = SelectionPoint{messages[*it].id(), *edge};
            break;
          }
        }
        return candidate;
      }
    }
    if (i == f) break;
  }
  return std::nullopt;
}

std::string Timeline::selected_text() {
  std::string out;
  if (const auto r = selection_range()) {
    for (std::size_t i = r->start_message; i <= r->end_message; ++i) {
      std::optional<SelectionText> temporary;
      const SelectionText* st = selection_texts[i].get();
      // A row without a cached text gets a temporary one, so copying a long range does not fill
      // the cells of its middle rows.
      if (st == nullptr) {
        temporary = message_selection_text(messages[i], document_options);
        st = &*temporary;
      }
      const std::uint64_t from = i == r->start_message ? r->start_offset : 0;
      const std::uint64_t to = i == r->end_message ? r->end_offset : st->char_len;
      if (i != r->start_message) out += "\n\n";
      out += cut_chars(st->text, from, to);
    }
    return out;
  }
  bool first = true;
  // Walking the messages rather than the set gives the copy timeline order, whatever order they
  // were picked in.
  for (const auto& m : messages) {
    if (!selected_messages.contains(m.id())) continue;
    if (!first) out += "\n\n";
    first = false;
    out += content_text(m);
  }
  return out;
}

bool Timeline::has_selection() {
  if (!selected_messages.empty()) return true;
  const auto r = selection_range();
  // A range whose two ends coincide, as after a click without a drag, does not count.
  return r && (r->start_message != r->end_message || r->start_offset != r->end_offset);
}

void Timeline::clear_selection() {
  selection.reset();
  selecting = false;
  selected_messages.clear();
}

}  // namespace document
