/*
 * Keeps a message list, its per-row arrays and a Fenwick tree of row heights in step, so that
 * scroll offsets and rows convert into each other in O(log n). When an existing message changes,
 * message_index finds its row, its selection text is dropped and its cached document is removed,
 * moving to `retired` if it was drawn in the current pass. row_document then hands that retired
 * pair to the next build. The host's `pass` number links these steps: trimming spares documents
 * stamped with the current value.
 */
#include "timeline/document/timeline.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <unordered_set>
#include <utility>

#include "timeline/document/programming_error.hpp"

namespace document {

namespace {

// Lowest set bit of i, which is the number of rows that tree node i covers: lowbit(12) is 4, so
// node 12 sums rows 8 to 11. It gives 0 for 0, so upward walks must start at node 1 or later to
// advance.
std::size_t lowbit(std::size_t i) { return i & (~i + 1); }

// A message's part `part` when it is a text or a reasoning part: its text.
std::string* streamed_text(TimelineMessage& message, std::size_t part) {
  auto* p = message.get<TimelineMessage::Parts>();
  if (!p || part >= p->parts.size()) return nullptr;
  if (auto* t = p->parts[part].get<TimelinePart::Text>()) return &t->text;
  if (auto* r = p->parts[part].get<TimelinePart::Reasoning>()) return &r->text;
  return nullptr;
}

bool starts_with(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin());
}

}  // namespace

// [SECTION] construction and lookup

Timeline::Timeline(std::vector<TimelineMessage> initial) : messages(std::move(initial)) {
  const std::size_t n = messages.size();
  row_heights.assign(n, kEstimatedRowHeight);
  row_measured.assign(n, false);
  selection_texts.resize(n);
  rebuild_index_and_tree();
}

// Builds the tree in O(n): when the loop reaches node i its children have already added their
// sums, so it passes a finished total to its parent. Four rows of 120 give nodes 120, 240, 120 and
// 480. row_heights must already match messages in length. For a repeated id the later row wins in
// the index.
void Timeline::rebuild_index_and_tree() {
  const std::size_t n = messages.size();
  id_index.clear();
  id_index.reserve(n);
  for (std::size_t i = 0; i < n; ++i) id_index.insert_or_assign(messages[i].id(), i);
  height_tree.assign(n + 1, 0.0);
  total_height = 0.0;
  for (std::size_t i = 1; i <= n; ++i) {
    const double h = row_heights[i - 1];
    height_tree[i] += h;
    total_height += h;
    const std::size_t j = i + lowbit(i);
    if (j <= n) height_tree[j] += height_tree[i];
  }
}

void Timeline::check_row(std::size_t i) const {
  if (i >= messages.size()) programming_error("row index out of range");
}

std::optional<std::size_t> Timeline::message_index(std::string_view id) const {
  if (!id_index.empty()) {
    const auto it = id_index.find(id);
    // A hit counts only if that row still carries the id; a stale entry falls through to the scan,
    // which returns the first match.
    if (it != id_index.end() && it->second < messages.size() && messages[it->second].id() == id) return it->second;
  }
  for (std::size_t i = 0; i < messages.size(); ++i)
    if (messages[i].id() == id) return i;
  return std::nullopt;
}

// [SECTION] changes

void Timeline::forget_selection_text(std::size_t k) {
  // The cell and its entry in built_selection_rows go together, so the set does not list a row
  // whose text was dropped.
  selection_texts[k].reset();
  with_built_rows([k](std::set<std::size_t>& rows) { rows.erase(k); });
}

void Timeline::retire_document(std::string_view id, const TimelineMessage* old) {
  for (auto it = document_cache.begin(); it != document_cache.end(); ++it) {
    if (it->id != id) continue;
    // The document is moved out before the erase, which invalidates `it`. Outside the current pass
    // it is simply dropped here.
    MessageDocument doc = std::move(*it);
    document_cache.erase(it);
    if (doc.generation == pass && old != nullptr) retired.push_back({*old, std::move(doc)});
    return;
  }
}

void Timeline::upsert_message(TimelineMessage message, bool keep_extended) {
  const auto found = message_index(message.id());
  if (!found) {
    const std::size_t n = messages.size();
    const std::size_t m = n + 1;
    // Node m covers the last lowbit(m) rows, so its value is the new total minus the rows before
    // them. Appending a sixth row gives m = 6 and 6 & 5 = 4: the entry is the height of rows 4 and
    // 5. total_height must still be the old total here.
    const double entry = (total_height + kEstimatedRowHeight) - prefix_height(m & (m - 1));
    // The id is read before the message is moved into the list.
    id_index.insert_or_assign(message.id(), n);
    messages.push_back(std::move(message));
    row_heights.push_back(kEstimatedRowHeight);
    row_measured.push_back(false);
    selection_texts.emplace_back();
    height_tree.push_back(entry);
    total_height += kEstimatedRowHeight;
    return;
  }
  const std::size_t k = *found;
  if (messages[k] == message) return;
  if (stable_anchor && stable_anchor->message_id == message.id()) stable_anchor.reset();

  // The range is taken before the row changes, so its offsets are judged against the old text.
  if (const auto r = selection_range(); r && r->start_message <= k && k <= r->end_message) {
    bool keep = false;
    if (keep_extended && !messages[k].has_non_text_part() && !message.has_non_text_part()) {
      const SelectionText& old_text = selection_text(k);
      const SelectionText new_text = message_selection_text(message, document_options);
      // Selection offsets count characters, so they stay meaningful only if the old text is an
      // exact prefix with the same breaks. "Hello" growing to "Hello you" keeps the selection;
      // changing to "Help" clears it.
      keep = new_text.char_len >= old_text.char_len && starts_with(new_text.text, old_text.text) &&
             new_text.breaks == old_text.breaks;
    }
    if (!keep) {
      selection.reset();
      selecting = false;
    }
  }
  forget_selection_text(k);
  TimelineMessage old = std::exchange(messages[k], std::move(message));
  retire_document(old.id(), &old);
}

bool Timeline::append_part_delta(std::string_view id, std::size_t part, std::string_view delta) {
  const auto found = message_index(id);
  if (!found) return false;
  const std::size_t k = *found;
  // Checked before anything is modified, so a false result leaves the timeline as it was.
  if (streamed_text(messages[k], part) == nullptr) return false;
  if (delta.empty()) return true;
  if (stable_anchor && stable_anchor->message_id == id) stable_anchor.reset();

  if (const auto r = selection_range(); r && r->start_message <= k && k <= r->end_message) {
    // With a selection over the row, a grown copy goes through replace_message, whose prefix test
    // decides whether the selection survives. Other rows take the in-place path below.
    TimelineMessage grown = messages[k];
    streamed_text(grown, part)->append(delta);
    replace_message(std::move(grown));
    return true;
  }
  forget_selection_text(k);
  for (auto it = document_cache.begin(); it != document_cache.end(); ++it) {
    if (it->id != id) continue;
    MessageDocument doc = std::move(*it);
    document_cache.erase(it);
    // The pair must hold the message as the document was built from it, so this copy is made
    // before the delta is appended.
    if (doc.generation == pass) retired.push_back({messages[k], std::move(doc)});
    break;
  }
  streamed_text(messages[k], part)->append(delta);
  return true;
}

void Timeline::prepend_messages(std::vector<TimelineMessage> page) {
  std::vector<TimelineMessage> fresh;
  fresh.reserve(page.size() + messages.size());
  // One set of the ids shown, so a page costs O(n + p) and not a scan per
  // entry.
  std::unordered_set<std::string_view> shown;
  shown.reserve(messages.size());
  for (const auto& m : messages) shown.insert(m.id());
  // Owns its strings, because the page entries are moved away while the set is still in use. The
  // first copy of a repeated id wins.
  std::unordered_set<std::string> seen;
  for (auto& m : page) {
    if (shown.contains(m.id()) || !seen.insert(m.id()).second) continue;
    fresh.push_back(std::move(m));
  }
  shown.clear();  // its views borrow ids that move below
  const std::size_t p = fresh.size();
  if (p == 0) return;
  for (auto& m : messages) fresh.push_back(std::move(m));
  messages = std::move(fresh);
  row_heights.insert(row_heights.begin(), p, kEstimatedRowHeight);
  row_measured.insert(row_measured.begin(), p, false);
  std::vector<SelectionTextCell> cells;
  cells.reserve(p + selection_texts.size());
  cells.resize(p);
  for (auto& c : selection_texts) cells.push_back(std::move(c));
  selection_texts = std::move(cells);
  // Row numbers shift with the rows: {0, 3} becomes {2, 5} when two are inserted. Ascending order
  // makes the end hint right each time, so the copy is linear.
  with_built_rows([p](std::set<std::size_t>& rows) {
    std::set<std::size_t> shifted;
    for (const std::size_t i : rows) shifted.insert(shifted.end(), i + p);
    rows = std::move(shifted);
  });
  scroll_offset += static_cast<float>(static_cast<double>(p) * kEstimatedRowHeight);
  // Runs last, since it reads both the new message order and the extended heights.
  rebuild_index_and_tree();
}

// [SECTION] row heights

double Timeline::prefix_height(std::size_t k) const {
  const std::size_t n = messages.size();
  if (k >= n) return total_height;
  double sum = 0.0;
  // Clearing the lowest set bit steps to the node that ends just before this one's rows: for k = 6
  // it adds node 6 (rows 4 and 5) and node 4 (rows 0 to 3).
  for (; k > 0; k &= k - 1) sum += height_tree[k];
  return sum;
}

std::size_t Timeline::row_at_offset(double y) const {
  // Written as a negation so that NaN also ends here.
  if (!(y >= 0.0)) return 0;
  const std::size_t len = height_tree.size();
  const std::size_t n = messages.size();
  std::size_t step = len < 2 ? 1 : (std::size_t{1} << std::bit_width(n));
  std::size_t pos = 0;
  double rest = y;
  // Descends the tree by halving steps, skipping a block when it fits in the rest. With four rows
  // of 120 and y = 250, node 4 (480) is too tall, node 2 (240) fits and leaves 10, node 3 (120)
  // does not fit, so the result is 2. At or past the total height the result is n, which is not a
  // valid row.
  while (step > 0) {
    if (pos + step < len && rest >= height_tree[pos + step]) {
      pos += step;
      rest -= height_tree[pos];
    }
    step >>= 1;
  }
  return pos;
}

void Timeline::set_row_height(std::size_t i, float h) {
  check_row(i);
  const double delta = static_cast<double>(h) - static_cast<double>(row_heights[i]);
  row_heights[i] = h;
  row_measured[i] = true;
  if (delta == 0.0) return;
  total_height += delta;
  // Adds the change to each node covering row i; for row 4 in a tree of eight these are nodes 5, 6
  // and 8.
  for (std::size_t t = i + 1; t < height_tree.size(); t += lowbit(t)) height_tree[t] += delta;
}

// [SECTION] scrolling

std::optional<ScrollAnchor> Timeline::scroll_anchor() const {
  if (!follow_bottom && restore_anchor) {
    for (const auto& m : messages)
      if (m.id() == restore_anchor->message_id) return restore_anchor;
  }
  const std::size_t n = messages.size();
  if (n == 0) return std::nullopt;
  // Past the end row_at_offset returns n, so the last row is used: two rows of 120 at offset 300
  // give row 1 with offset 180.
  const std::size_t k = std::min(row_at_offset(scroll_offset), n - 1);
  return ScrollAnchor{messages[k].id(), static_cast<float>(static_cast<double>(scroll_offset) - prefix_height(k))};
}

void Timeline::restore_scroll_anchor(std::optional<ScrollAnchor> anchor) {
  stable_anchor.reset();
  pending_jump.reset();
  if (anchor && std::isfinite(anchor->offset))
    restore_anchor = std::move(anchor);
  else
    restore_anchor.reset();
}

void Timeline::scroll_to_end(float offset, bool follow) {
  stable_anchor.reset();
  pending_jump.reset();
  restore_anchor.reset();
  // The finite test has to come first, because std::max(NaN, 0.0f) returns NaN.
  scroll_offset = std::isfinite(offset) ? std::max(offset, 0.0f) : 0.0f;
  follow_bottom = follow;
}

void Timeline::follow_latest() {
  stable_anchor.reset();
  pending_jump.reset();
  restore_anchor.reset();
  follow_bottom = true;
}

VisibleWindow Timeline::visible_window() const {
  VisibleWindow w;
  w.content_height = static_cast<float>(total_height + bottom_space);
  // window_end is exclusive: 12 with 5 rendered rows gives rows 7 to 11. The comparison keeps the
  // unsigned subtraction from wrapping.
  const std::size_t first = window_end > rendered_rows ? window_end - rendered_rows : 0;
  const std::size_t end = std::min(window_end, messages.size());
  for (std::size_t i = first; i < end; ++i)
    w.rows.push_back({messages[i].id(), static_cast<float>(prefix_height(i) - viewport_top), row_heights[i],
                      static_cast<bool>(row_measured[i])});
  return w;
}

// [SECTION] documents

void Timeline::trim_document_cache(std::size_t max_entries, std::uint64_t budget) {
  std::size_t count = document_cache.size();
  std::uint64_t bytes = 0;
  for (const auto& d : document_cache) bytes += d.heap_bytes;
  // Each round searches again, as erasing invalidates deque iterators. On equal generations the
  // entry nearest the front goes first. If everything left was drawn in this pass, the loop gives
  // up with the limits still exceeded.
  while (count > max_entries || bytes > budget) {
    auto victim = document_cache.end();
    for (auto it = document_cache.begin(); it != document_cache.end(); ++it) {
      if (it->generation == pass) continue;
      if (victim == document_cache.end() || it->generation < victim->generation) victim = it;
    }
    if (victim == document_cache.end()) return;
    bytes -= std::min(bytes, victim->heap_bytes);
    document_cache.erase(victim);
    --count;
  }
}

MessageDocument* Timeline::cached_document(std::string_view id) {
  for (auto& d : document_cache)
    if (d.id == id) return &d;
  return nullptr;
}

std::optional<RetiredDocument> Timeline::take_retired(std::string_view id) {
  for (std::size_t i = 0; i < retired.size(); ++i) {
    if (retired[i].message.id() != id) continue;
    RetiredDocument out = std::move(retired[i]);
    // Fills the gap with the last pair, so `retired` keeps no order; the test avoids moving an
    // element onto itself.
    if (i + 1 != retired.size()) retired[i] = std::move(retired.back());
    retired.pop_back();
    return out;
  }
  return std::nullopt;
}

// Matches the exact colours and overwrites them, so a document recoloured once generally cannot be
// given another colour this way. A new palette needs a rebuild, which check_layout_key brings
// about by emptying the cache.
void recolour_document(MessageDocument& document, k7_gui::Color text) {
  const k7_gui::Color gray = k7_gui::Color::from_rgb(220, 220, 220);
  const k7_gui::Color white = k7_gui::Color::from_rgb(255, 255, 255);
  const auto recolour = [&](k7_text_job::TextJob& job) {
    job.sections.edit_formats([&](k7_text_job::TextFormat& f) {
      if (f.color == gray || f.color == white) f.color = text;
    });
  };
  for (Block& block : document.blocks) {
    if (auto* t = std::get_if<markdown::TextBlock>(&block.value)) recolour(t->job);
    else if (auto* l = std::get_if<markdown::LinkTextBlock>(&block.value)) recolour(l->job);
  }
}

// The returned reference lasts only until the cache next loses an entry, which a later call for
// another row can cause by trimming. On a cache hit `text` is ignored.
MessageDocument& Timeline::row_document(std::size_t i, k7_gui::Color text, bool* built) {
  check_row(i);
  if (built != nullptr) *built = false;
  const std::string& id = messages[i].id();
  if (MessageDocument* cached = cached_document(id)) {
    cached->generation = pass;
    return *cached;
  }
  std::optional<DocumentReuse> reuse;
  if (auto old = take_retired(id)) reuse = into_reuse(std::move(old->message), std::move(old->document));
  MessageDocument doc = build_message_document(messages[i], document_options, true, std::move(reuse));
  recolour_document(doc, text);
  // The new document is not in the cache yet, so its size is taken off the budget for the others:
  // at 3 MiB they are trimmed to 5 MiB.
  const std::uint64_t size = doc.heap_size();
  // A document larger than the whole budget is still shown, alone.
  trim_document_cache(kCacheEntriesBeforeBuild, size > kCacheBytes ? 0 : kCacheBytes - size);
  doc.generation = pass;
  doc.heap_bytes = size;
  ++documents_built;
  if (built != nullptr) *built = true;
  document_cache.push_back(std::move(doc));
  return document_cache.back();
}

// The first call returns true as well, since no key is stored yet. Call it before drawing rows:
// clearing the cache invalidates references from row_document.
bool Timeline::check_layout_key(const widgets::Palette& palette) {
  if (layout_key && *layout_key == palette) return false;
  document_cache.clear();
  retired.clear();
  layout_key = palette;
  return true;
}

}  // namespace document
