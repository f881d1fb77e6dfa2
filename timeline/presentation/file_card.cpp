/*
 * Draws a changed file as a card that opens and closes, with its diff inside, and folds the
 * unchanged lines of that diff. A click in the header flips a flag in GUI memory, and while the
 * flag is set the card frames the patch view, which polls for the diff and hands its segments to
 * show_hidden_segment. That function reads the revealed counts from GUI memory, and the expander
 * buttons store larger ones for the next frame. Flag and counts are keyed by the current id scope,
 * so cards, edits and segments need scopes of their own or they would share state.
 */
#include "timeline/presentation/file_card.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "imgui.h"
#include "timeline/file_change/diff_view.hpp"
#include "timeline/file_change_view/file_change_view.hpp"
#include "timeline/presentation/view_helpers.hpp"
#include "timeline/ui/widgets/basic_widgets.hpp"
#include "timeline/ui/widgets/frames.hpp"
#include "timeline/ui/widgets/labels.hpp"
#include "timeline/ui/widgets/palette.hpp"
#include "timeline/ui/widgets/screen_pin.hpp"
#include "timeline/ui/widgets/style.hpp"
#include "timeline/ui/widgets/temp_memory.hpp"

namespace presentation {

using k7_gui::Response;
using k7_text_job::styled_text_job;

namespace {

widgets::FramePreset patch_frame() {
  widgets::FramePreset f;
  f.fill = widgets::palette().background;
  f.inner_margin = {8, 8, 8, 8};
  f.rounding = {0, 0, 6, 6};
  f.stroke = {0.5f, widgets::overlay_strong_color()};
  return f;
}

}  // namespace

// The status wins over the counts: an added file shows "Created" even when its counts are known.
// The counts are tested for presence, not value, so 0 and 3 give "+0" and "-3", while a single
// known count gives no chip.
std::vector<Chip> file_change_chips(const file_change::FileChange& change, bool show_chips) {
  if (!show_chips) return {};
  if (change.status == "added") return {{"Created", true}};
  if (change.status == "deleted") return {{"Deleted", false}};
  if (change.additions && change.deletions)
    return {{fmt::format("+{}", *change.additions), true}, {fmt::format("-{}", *change.deletions), false}};
  return {};
}

void file_change_header(k7_gui::Region& region, const CardHeaderContext& c) {
  k7_gui::GuiContext& ctx = *region.ctx;
  const widgets::Palette pal = widgets::palette();
  auto click = [&](const Response& r) {
    // The flag is set but never cleared here, so the caller has to start it at false.
    if (r.clicked && c.clicked) *c.clicked = true;
  };
  RowLayout row(region, 22.0f, 4.0f);
  if (c.title) {
    OneRowText t{styled_text_job(*c.title, 13.0f, 530.0f, pal.text_secondary), row.remaining(), pal.text_secondary,
                 pal.text, true};
    t.id = "##card-title";
    row.place(one_row_size(ctx, t).y);
    const Response r = one_row_text(row.region(), t);
    click(r);
    row.advance(r);
  }
  row.place(22.0f);
  const Response mark = widgets::disclosure_toggle(row.region(), c.open);
  click(mark);
  row.advance(mark);
  row.advance_by(2.0f - 4.0f);  // 2 points in all after the mark, not 2 plus the spacing

  // The chips are drawn last but measured first, so that directory and file name can leave room
  // for them. Each one reserves its natural width plus the 4 points of spacing; the huge maximum
  // width keeps the measurement uncut.
  std::vector<OneRowText> chips;
  float w = 0.0f;
  for (const Chip& chip : file_change_chips(c.change, c.show_chips)) {
    const k7_gui::Color color = chip.success ? widgets::palette_success() : widgets::palette_danger();
    chips.push_back({styled_text_job(chip.text, 12.0f, 500.0f, color), 1e9f, color});
    w += one_row_size(ctx, chips.back()).x + 4.0f;
  }

  OneRowText name{styled_text_job(c.change.file_name, 13.0f, 500.0f, pal.text), 1e9f, pal.text, std::nullopt, true};
  name.id = "##file-name";
  const float L = one_row_size(ctx, name).x;
  if (!c.change.shown_directory.empty()) {
    // N is the room for directory and name together. With 300 left, chips taking 60 and a name 200
    // wide, N is 240, the name is promised min(200, 144) = 144, and the directory gets at most 240
    // - 144 - 4 = 92. A name 80 wide would leave it 156.
    const float N = std::max(row.remaining() - w, 0.0f);
    OneRowText dir{styled_text_job(c.change.shown_directory, 13.0f, 440.0f, pal.text_muted),
                   std::max(N - std::min(L, 0.6f * N) - 4.0f, 0.0f), pal.text_muted, std::nullopt, true};
    dir.id = "##directory";
    row.place(one_row_size(ctx, dir).y);
    const Response r = one_row_text(row.region(), dir);
    click(r);
    row.advance(r);
  }
  // Computed after the directory is drawn, so a directory shorter than its limit passes the unused
  // room on to the name.
  name.max_width = std::max(row.remaining() - w, 0.0f);
  row.place(one_row_size(ctx, name).y);
  const Response nr = one_row_text(row.region(), name);
  click(nr);
  row.advance(nr);
  for (std::size_t i = 0; i < chips.size(); ++i) {
    // The index keeps the ids of the "+N" and "-N" chips apart within one header.
    const std::string id = fmt::format("##chip{}", i);
    chips[i].id = id;
    chips[i].max_width = row.remaining();
    row.place(one_row_size(ctx, chips[i]).y);
    row.advance(one_row_text(row.region(), chips[i]));
  }
}

void show_file_change_card(k7_gui::Region& region, const CardContext& c) {
  k7_gui::GuiContext& ctx = *region.ctx;
  const k7_gui::Id open_id = widgets::scope_memory_id("file-open");
  // Nothing is stored until the first click, so up to then the card follows the change's
  // initially_open.
  bool open = widgets::load_temp_flag(ctx.memory(), open_id).value_or(c.change.initially_open);
  bool clicked = false;
  // Opening or closing the card keeps its header where it is on screen
  // (a timeline that followed its end stops following).
  const float header_top = ImGui::GetCursorScreenPos().y;
  widgets::report_pinned(ctx, open_id, header_top);
  file_change_header(region, {c.title, &clicked, open, c.show_chips, c.change});
  // The header above was drawn with the old state, so its mark turns on the next frame, while the
  // body below already follows the new one.
  if (clicked) {
    open = !open;
    widgets::store_temp_flag(ctx.memory(), open_id, open);
    widgets::pin_on_screen(ctx, open_id, header_top);
  }
  // A closed card never reaches show_patch_view, so it does not ask for its diff to be built.
  if (!open) return;
  const float width = std::max(region.available.x, 0.0f);
  vertical_gap(4.0f);
  widgets::FrameScope frame(patch_frame(), width);
  k7_gui::Region inner = k7_gui::current_region(ctx);
  // The 16 is the left and right inner margin of patch_frame, 8 each; change them together.
  inner.available.x = std::max(width - 16.0f, 0.0f);
  show_patch_view(inner, c.change);
}

void show_patch_view(k7_gui::Region& region, file_change::FileChange& change) {
  ImGui::Dummy({std::max(region.available.x, 0.0f), 0.0f});
  const bool dark = widgets::palette_slot().dark;
  // The card's folding: each segment through show_hidden_segment, whose
  // line runs the diff list draws clipped.
  const file_change_view::SegmentRenderer renderer = [](k7_gui::Region& r, const file_change::DiffSegment& seg,
                                                        file_change::FileDiffView& view,
                                                        const file_change_view::LineRun& draw_lines) {
    show_hidden_segment(r, {seg.start, seg.end, seg.skipped, seg.hidden}, view.per_hunk,
                        [&](k7_gui::Region&, std::size_t from, std::size_t to) { draw_lines(from, to); });
  };
  // A large diff is built off the UI thread: until its lines arrive the
  // card says so, and the finished build asks for a frame.
  const std::function<void()> wake = [repaint = region.ctx->repaint()] {
    if (repaint) repaint->request_now("diff view built");
  };
  const auto show = [&](file_change::FileDiffView* view) {
    k7_gui::Region here = k7_gui::current_region(*region.ctx);
    here.available.x = region.available.x;
    if (view) file_change_view::show_diff_lines(here, *view, renderer);
    else widgets::hint_text(here, kLoadingDiff);
  };
  // A merged change whose members did not chain keeps every member as an
  // edit, the first one included: its edits are the whole of it, so the
  // change's own diff (the first member's again) is not drawn twice.
  if (change.edits.empty()) show(file_change::file_diff_view_poll(change, dark, wake));
  for (std::size_t i = 0; i < change.edits.size(); ++i) {
    ImGui::PushID("patch-view");
    // The index separates the edits, whose segments would otherwise share ids and so their
    // revealed counts.
    ImGui::PushID(static_cast<int>(i));
    show(file_change::file_diff_view_poll_b(change.edits[i], change.path, dark, wake));
    ImGui::PopID();
    ImGui::PopID();
  }
}

// --- hidden segments -------------------------------------------------------------

void show_context_expanders(k7_gui::Region& region, bool per_hunk, const SegmentNumbers& segment, std::uint64_t gap,
                            std::uint64_t above, std::uint64_t below, k7_gui::Id memory_id) {
  k7_gui::GuiContext& ctx = *region.ctx;
  // The second count is limited to what the first leaves, so the unsigned subtraction below cannot
  // wrap: gap 50 with 40 above and 20 below gives 40 + 10 = 50 shown and a count of 0.
  const std::uint64_t shown = std::min(gap, above) + std::min(gap - std::min(gap, above), below);
  const std::uint64_t count = per_hunk ? segment.skipped : gap - shown;
  RowLayout row(region, 22.0f, 8.0f);
  k7_text_job::TextFormat f = plain_text_format();
  f.color = widgets::palette_text_muted();
  OneRowText label{k7_text_job::TextJob::single_section(fmt::format("{} unchanged lines", count), f), row.remaining(),
                   f.color};
  label.id = "##unchanged";
  row.place(one_row_size(ctx, label).y);
  row.advance(one_row_text(row.region(), label));
  if (per_hunk) return;
  // The last step shrinks to what is still hidden: gap 50 with 20 above and 20 below leaves 10, so
  // "Expand 20 above" stores 30 and 20, which cover the gap exactly.
  const std::uint64_t step = std::min<std::uint64_t>(count, 20);
  struct Action {
    const char* label;
    widgets::TempPair next;
  };
  const Action actions[] = {{"Expand 20 above", {above + step, below}},
                            {"Expand 20 below", {above, below + step}},
                            {"Expand all", {gap, 0}}};
  for (const Action& a : actions) {
    row.place(22.0f);
    const Response r = copy_button(row.region(), a.label);
    if (r.clicked) {
      widgets::store_temp_pair(ctx.memory(), memory_id, a.next);
      // The lines around this row are laid out with the old counts, so another frame is needed to
      // show the new ones.
      ctx.repaint()->request_now("context expanded");
    }
    row.advance(r);
  }
}

void context_controls_row(k7_gui::Region& region, bool per_hunk, const SegmentNumbers& segment, std::uint64_t gap,
                          std::uint64_t above, std::uint64_t below, k7_gui::Id memory_id) {
  show_context_expanders(region, per_hunk, segment, gap, above, below, memory_id);
}

void show_hidden_segment(k7_gui::Region& region, const SegmentNumbers& s, bool per_hunk,
                         const LineRunDrawer& draw_lines) {
  // The sizes are unsigned, so an end before the start has to become 0 rather than a huge count.
  const std::uint64_t gap = s.end > s.start ? s.end - s.start : 0;
  if (!s.hidden) {
    if (gap > 0) draw_lines(region, s.start, s.end);
    return;
  }
  // Taken before "context-controls" is pushed and handed down, so that the buttons store under the
  // same key that is read here.
  const k7_gui::Id id = widgets::scope_memory_id("expanded-context");
  const widgets::TempPair counts = widgets::load_temp_pair(region.ctx->memory(), id).value_or(widgets::TempPair{});
  const std::uint64_t above = std::min(gap, counts.first);
  const std::uint64_t below = std::min(gap, counts.second);
  // Past this test the two revealed runs cannot overlap in a view that is not per hunk, and at
  // least one line is still hidden.
  if (!per_hunk && above + below >= gap) {
    if (gap > 0) draw_lines(region, s.start, s.end);
    return;
  }
  if (above > 0) draw_lines(region, s.start, s.start + above);
  ImGui::PushID("context-controls");
  context_controls_row(region, per_hunk, s, gap, above, below, id);
  ImGui::PopID();
  if (below > 0) draw_lines(region, s.end - below, s.end);
}

}  // namespace presentation
