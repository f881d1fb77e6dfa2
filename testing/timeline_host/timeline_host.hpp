// A timeline host for tests, benches and k7-render-markdown --timeline: it
// does per frame what the session view's host does, on a HeadlessDriver
// (or any GuiContext), without the session view's chrome.
//
//   document::Timeline t(std::move(messages));
//   t.follow_latest();
//   timeline_host::TimelineHost host(t);
//   k7_gui::HeadlessDriver d({.size = {900, 700}});
//   fonts::install_fonts(d.gui());
//   auto out = d.frame([&](k7_gui::GuiContext& ctx) { host.frame(ctx, {0, 0, 900, 700}); });
//
// Per frame the timeline's scroll host (`Timeline::show`) does the frame's
// steps (palette check, follow, restore, the rows near the viewport, their
// heights, drag selection, copy, cache housekeeping); this host is its row
// renderer:
//   - a row without a cached document: its retired pair becomes the reuse,
//     the document is built (highlighting on), measured, room is made
//     (63 documents, 8 MiB less its size) and it is stored and stamped;
//   - one selection-text cell per drawn document (filled when a selection
//     covers the row, the pointer is pressed or dragging, or the row holds
//     the viewport's top or the offered anchor) and a selection frame per
//     message, whose press, probe and reveal it reports to the scroll host;
//     blocks whose size is settled at this width and which lie wholly
//     outside the viewport are skipped at their last height;
//   - 16 pt of space under each message;
//   - a press that starts no text selection clears the selection.
//
// Plain messages are drawn as documents (the session view's bubbles are its
// own). UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "gui/k7_gui/context.hpp"
#include "gui/k7_gui/headless.hpp"
#include "gui/k7_gui/response.hpp"
#include "timeline/blocks/blocks.hpp"
#include "timeline/document/scroll_host.hpp"
#include "timeline/document/timeline.hpp"

namespace timeline_host {

inline constexpr float kRowGap = 16.0f;         // space below each message
inline constexpr float kColumnInset = document::kRowSideMargin;

struct HostOptions {
  // How disclosures are drawn; empty: they take no space. The default is the
  // presentation views.
  blocks::DisclosureDrawer disclosure;
  bool use_presentation_views = true;
};

struct FrameStats {
  std::size_t rows_laid_out = 0;
  std::size_t blocks_drawn = 0;       // blocks laid out (skipped ones not counted)
  std::uint64_t documents_built = 0;  // in this frame
  std::vector<std::string> drawn;     // ids of the rows drawn, in order
  bool wants_frame = false;           // a height moved by more than 0.5 pt
  bool copied = false;
};

class TimelineHost {
 public:
  explicit TimelineHost(document::Timeline& timeline, HostOptions options = {});

  // Lays the timeline out in `viewport` (screen points) as one ImGui window
  // "k7-timeline". Call inside a frame's layout.
  FrameStats frame(k7_gui::GuiContext& ctx, k7_gui::Rect viewport);

  // The selection text of the drawn document of `id`, if it was built.
  const document::SelectionText* drawn_selection_text(const std::string& id) const;

  std::uint64_t cache_bytes() const;

 private:
  // The cached document of row i, built when missing; stamped with the pass.
  document::MessageDocument& document_for(std::size_t i, FrameStats& stats);
  void draw_row(k7_gui::GuiContext& ctx, document::RowContext& row, FrameStats& stats);

  document::Timeline& t_;
  HostOptions options_;
  std::unordered_map<std::string, document::SelectionTextCell> cells_;
  std::optional<blocks::SelectionPoint> press_;
  bool pointer_active_ = false;                         // a press or a drag this frame
  std::unordered_set<std::string> built_now_;           // documents built in this frame
};

// A host on its own HeadlessDriver with the program's fonts and the dark
// theme 0, drawing the whole driver area: what tests, benches and the
// timeline tool drive.
class HeadlessTimeline {
 public:
  HeadlessTimeline(document::Timeline& timeline, k7_gui::Vec2 size, bool nodes = false, HostOptions options = {});

  k7_gui::FrameOutput frame();
  // Frames until queued input is applied and heights settle (at most 16).
  k7_gui::FrameOutput settle();
  // A primary-button drag from `from` to `to` over a few frames.
  void drag(k7_gui::Vec2 from, k7_gui::Vec2 to);
  // Sends Copy and answers what the frame put on the clipboard.
  std::optional<std::string> copy();

  k7_gui::HeadlessDriver& driver() { return d_; }
  TimelineHost& host() { return host_; }
  const FrameStats& last() const { return last_; }

 private:
  k7_gui::HeadlessDriver d_;
  TimelineHost host_;
  k7_gui::Vec2 size_;
  FrameStats last_;
};

}  // namespace timeline_host
