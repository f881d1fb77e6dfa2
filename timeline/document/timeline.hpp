// Timeline: one session's messages as the GUI shows them.
//
//   Timeline t(std::move(messages));       // every row estimated at 120 pt
//   t.follow_latest();
//   t.replace_message(changed);             // in place, or appended when new
//   t.append_part_delta("msg_9", 0, "more");  // streaming
//   std::size_t first = t.row_at_offset(t.scroll_offset);
//   t.set_row_height(first, 213.0f);        // the host measured it
//   std::string copied = t.selected_text();
//
// What it keeps:
//   - the messages, oldest first, with an id index that is only a hint
//     (every lookup verifies it and falls back to a scan);
//   - one lazily built selection text per row;
//   - row heights (120 pt until measured) in a Fenwick tree of prefix sums,
//     so a long timeline scrolls without laying all rows out;
//   - a bounded cache of laid-out documents, plus the documents of messages
//     that changed during the current pass (kept for reuse by the next build);
//   - the text selection across messages, the scroll position, the anchors
//     and follow-latest.
//
// The timeline host (the session view, or testing/timeline_host) drives it
// every frame: it bumps `pass`, checks the palette (`check_layout_key`),
// applies the scroll fields, lays rows out near the viewport, builds missing
// documents, measures rows back and trims the cache.
//
// UI thread only; no locks. Row indices passed in must be below the row
// count: an index out of range is a broken caller and stops the program, as
// does re-entering the built-rows set. Unknown ids and bad offsets are not
// errors: they give none, false or 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "gui/k7_gui/interaction.hpp"
#include "gui/k7_gui/response.hpp"
#include "timeline/document/message_document.hpp"
#include "timeline/document/selection_text.hpp"
#include "timeline/document/timeline_message.hpp"
#include "timeline/ui/widgets/palette.hpp"

namespace document {

// A character position in one message's selection text.
struct SelectionPoint {
  std::string message_id;
  std::uint64_t char_offset = 0;
  friend bool operator==(const SelectionPoint&, const SelectionPoint&) = default;
};

// Where a drag started (anchor) and where it is now (focus), in either order.
struct TimelineSelection {
  SelectionPoint anchor;
  SelectionPoint focus;
  friend bool operator==(const TimelineSelection&, const TimelineSelection&) = default;
};

// The host's record of the row it keeps steady while heights above it
// change. The timeline only stores and clears it.
struct StableAnchor {
  std::string message_id;
  std::uint64_t char_offset = 0;  // the character at the start of the kept line
  float line_offset = 0.0f;       // that line's top minus the viewport top
  float layout_width = 0.0f;      // the width the rows were laid out at
  float viewport_top = 0.0f;      // the content coordinate of the viewport top
  friend bool operator==(const StableAnchor&, const StableAnchor&) = default;
};

// A saved scroll position: a message and the offset in points from its top
// to the viewport top.
struct ScrollAnchor {
  std::string message_id;
  float offset = 0.0f;
  friend bool operator==(const ScrollAnchor&, const ScrollAnchor&) = default;
};

// One row of the last laid-out window. `id` borrows the timeline's message
// id: valid until the timeline changes.
struct VisibleRow {
  std::string_view id;
  float top = 0.0f;  // prefix height minus the viewport top
  float height = 0.0f;
  bool measured = false;
};

struct VisibleWindow {
  float content_height = 0.0f;  // total height plus the bottom space
  std::vector<VisibleRow> rows;
};

// An ordered text selection: the start never lies after the end.
struct SelectionRange {
  std::size_t start_message = 0;
  std::uint64_t start_offset = 0;
  std::size_t end_message = 0;
  std::uint64_t end_offset = 0;
  friend bool operator==(const SelectionRange&, const SelectionRange&) = default;
};

// A document taken out of the cache because its message changed while it
// was on screen, with the message it was built from.
struct RetiredDocument {
  TimelineMessage message;
  MessageDocument document;
};

// Transparent hashing, so lookups by string_view need no copy.
struct IdHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// The scroll host's row interface (scroll_host.hpp).
struct RowContext;
struct HostFrame;
using RowRenderer = std::function<void(k7_gui::Region&, RowContext&)>;
// The text position kept at the viewport's top while rows above it are
// measured or re-wrapped (the scroll host's anchor).
using ViewportAnchor = StableAnchor;

inline constexpr float kEstimatedRowHeight = 120.0f;
// The document cache's limits after every frame, and before a build (one
// entry left for the new document).
inline constexpr std::size_t kCacheEntries = 64;
inline constexpr std::size_t kCacheEntriesBeforeBuild = 63;
inline constexpr std::uint64_t kCacheBytes = 8 * 1024 * 1024;

// An empty rectangle: minimum +infinity, maximum -infinity.
inline constexpr k7_gui::Rect kNoRect{std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
                                      -std::numeric_limits<float>::infinity(),
                                      -std::numeric_limits<float>::infinity()};

class Timeline {
 public:
  // Rows estimated at 120 pt, nothing cached, no selection, no anchors, not
  // following, column 696 pt, bubbles on, options (no root, 0, preset 6).
  // Repeated ids are kept; lookups find the later row.
  explicit Timeline(std::vector<TimelineMessage> messages = {});

  // --- messages -----------------------------------------------------------
  std::size_t size() const { return messages.size(); }
  // The row of `id`, or none. O(1) when the index is current, else a scan.
  std::optional<std::size_t> message_index(std::string_view id) const;
  // Replaces the row with the message's id in place, or appends it (120 pt)
  // when the id is new. An equal message changes nothing. A selection over
  // the row survives only a pure extension of a text-only message's text
  // (with `keep_extended`); the row's selection text is dropped, and its
  // cached document is retired when drawn in this pass. Heights stay until
  // measured again.
  void upsert_message(TimelineMessage message, bool keep_extended);
  void replace_message(TimelineMessage message) { upsert_message(std::move(message), true); }
  // Appends `delta` to the text of text or reasoning part `part` of `id`.
  // False when the id is unknown, the message is plain, or the part is
  // missing or of another kind; true (and nothing changes) for an empty
  // delta.
  bool append_part_delta(std::string_view id, std::size_t part, std::string_view delta);
  // Puts an older page in front. Entries whose id is already shown, or
  // repeated within the page, are skipped; the scroll offset moves down by
  // 120 pt per inserted row so the same content stays in view. O(n).
  void prepend_messages(std::vector<TimelineMessage> page);

  // --- row heights --------------------------------------------------------
  // Height of the rows before row k (all rows when k >= n).
  double prefix_height(std::size_t k) const;
  // The number of rows whose cumulative height is at most y (0 for y < 0 or
  // NaN): the row whose top lies exactly at y is the row at y.
  std::size_t row_at_offset(double y) const;
  // Stores a measured height and marks the row measured.
  void set_row_height(std::size_t i, float h);

  // --- scrolling ----------------------------------------------------------
  // The position to save: the restore anchor while not following and its
  // message exists, else the row at the scroll offset and the offset into
  // it; none for an empty timeline.
  std::optional<ScrollAnchor> scroll_anchor() const;
  // Stores a position for the host to apply next frame (none when the
  // offset is not finite); clears the stable anchor.
  void restore_scroll_anchor(std::optional<ScrollAnchor> anchor);
  // Scroll offset max(offset, 0) (0 when not finite) and follow mode.
  void scroll_to_end(float offset, bool follow);
  void follow_latest();
  VisibleWindow visible_window() const;

  // --- documents ----------------------------------------------------------
  // Evicts the least recently drawn documents (not drawn in this pass)
  // until at most `max_entries` remain within `budget` bytes; documents
  // drawn in this pass are never evicted.
  void trim_document_cache(std::size_t max_entries, std::uint64_t budget);
  // The cached document of `id` (front to back), or null.
  MessageDocument* cached_document(std::string_view id);
  // Takes the retired pair of `id` out of `retired`, if any.
  std::optional<RetiredDocument> take_retired(std::string_view id);
  // Row i's document for drawing in this pass: the cached one (oldest entry
  // first), else built (reusing the retired document of the same id), its
  // text sections in gray 220 or opaque white recoloured to `text`, after the
  // cache was trimmed to 63 documents and to 8 MiB with the new one; then
  // appended as the newest entry. Stamps it with `pass`. `built` is set when
  // this call built it.
  MessageDocument& row_document(std::size_t i, k7_gui::Color text, bool* built = nullptr);
  // Empties the cache and the retired pairs and stores `palette` when it
  // differs from the layout key; true when it did.
  bool check_layout_key(const widgets::Palette& palette);

  // --- selection ----------------------------------------------------------
  // Row i's selection text, built on first use.
  const SelectionText& selection_text(std::size_t i);
  // The selection ordered, or none: no selection, an end outside the
  // timeline or past its text, or a barrier between the ends.
  std::optional<SelectionRange> selection_range();
  // The furthest point reachable from `anchor` toward `focus` without
  // crossing a barrier; none when no barrier lies between them (or an id is
  // unknown).
  std::optional<SelectionPoint> clamp_focus(const SelectionPoint& anchor, const SelectionPoint& focus);
  // The selected characters joined by "\n\n", or, without a text selection,
  // the whole selected messages' content texts; empty when nothing is.
  std::string selected_text();
  // Something to copy: whole messages, or a range whose ends differ.
  bool has_selection();
  // Clears the text selection, the drag flag and the whole-message selection.
  void clear_selection();

  // --- the scroll host (scroll_host.cpp) -----------------------------------
  // Draws the timeline for this frame in a vertical scroll area, laying out
  // only the rows near the viewport with `row` (see scroll_host.hpp).
  void show(k7_gui::GuiContext& ctx, const RowRenderer& row);
  // The scroll area's content step: lays the rows out for the viewport
  // [top, bottom) in content coordinates.
  void layout_rows(k7_gui::Region& region, float top, float bottom, HostFrame& frame, const RowRenderer& row);
  // Drops the selection texts of rows outside [first, end) except the two
  // ends of the selection (`ends`, as message indices).
  void trim_selection_texts(std::size_t first, std::size_t end,
                            std::optional<std::pair<std::size_t, std::size_t>> ends);

  // --- fields (the host reads and writes them) ----------------------------
  // A row to jump to at the start of the next frame (its top), consumed by
  // that frame.
  std::optional<std::uint64_t> pending_jump;
  // Messages and indexes.
  std::vector<TimelineMessage> messages;
  std::unordered_map<std::string, std::size_t, IdHash, std::equal_to<>> id_index;
  std::vector<SelectionTextCell> selection_texts;
  std::set<std::size_t> built_selection_rows;
  std::set<std::string> selected_messages;

  // Row heights.
  std::vector<float> row_heights;
  std::vector<bool> row_measured;
  std::vector<double> height_tree;  // n + 1 entries; entry 0 unused
  double total_height = 0.0;

  // Documents.
  std::deque<MessageDocument> document_cache;
  std::vector<RetiredDocument> retired;
  std::uint64_t pass = 0;
  std::optional<widgets::Palette> layout_key;
  DocumentOptions document_options;

  // Selection.
  std::optional<TimelineSelection> selection;
  bool selecting = false;

  // Scrolling.
  std::optional<ScrollAnchor> restore_anchor;
  std::optional<StableAnchor> stable_anchor;
  bool follow_bottom = false;
  float scroll_offset = 0.0f;
  // Where the scroll area itself ended the last frame (scroll_offset may
  // already hold the next frame's correction).
  float area_offset = 0.0f;

  // View state the host writes.
  float viewport_top = 0.0f;
  float viewport_height = 0.0f;
  float bottom_space = 0.0f;
  float column_width = 696.0f;
  bool plain_as_bubble = true;
  std::size_t rendered_rows = 0;
  std::size_t window_end = 0;
  std::uint64_t documents_built = 0;
  k7_gui::Rect timeline_rect = kNoRect;
  k7_gui::Rect content_rect = kNoRect;
  // The row column of this frame (a zero-height strip), set by the rows.
  std::optional<k7_gui::Rect> column_rect;

 private:
  void check_row(std::size_t i) const;
  void rebuild_index_and_tree();
  // Runs `fn` on `built_selection_rows`, refusing a second borrow.
  template <class Fn>
  void with_built_rows(Fn&& fn) {
    if (built_rows_borrowed_) programming_error("already borrowed");
    built_rows_borrowed_ = true;
    fn(built_selection_rows);
    built_rows_borrowed_ = false;
  }
  void forget_selection_text(std::size_t k);
  // Removes the cached document of `id`; pushes it with `old` onto
  // `retired` when it was drawn in this pass.
  void retire_document(std::string_view id, const TimelineMessage* old);
  bool row_has_barrier_between(std::size_t i, std::uint64_t lo, std::uint64_t hi);

  bool built_rows_borrowed_ = false;
};

// The selection text of `message`'s document (built without highlighting and
// dropped).
SelectionText message_selection_text(const TimelineMessage& message, const DocumentOptions& options);

// How many message selection texts this process built (tests and benches
// count them).
std::uint64_t selection_texts_built();

// Gives every text section of `document`'s text and linked-text blocks whose
// colour is exactly gray 220 or opaque white the colour `text`: the builders
// use those two for "the ordinary text", which must follow the style.
void recolour_document(MessageDocument& document, k7_gui::Color text);

// The selection text of a drawn document, built into its cell on first use.
const SelectionText& document_selection_cell_init(const MessageDocument& document, SelectionTextCell& cell);

}  // namespace document
