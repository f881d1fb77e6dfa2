#include "testing/timeline_host/timeline_host.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <variant>

#include "imgui.h"
#include "timeline/fonts/fonts.hpp"
#include "timeline/document/copy_check.hpp"
#include "timeline/document/disclosure_drawer.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace timeline_host {

namespace {

using document::MessageDocument;
using document::Timeline;

constexpr ImGuiWindowFlags kWindowFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                          ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoSavedSettings |
                                          ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoFocusOnAppearing |
                                          ImGuiWindowFlags_NoBringToFrontOnFocus;

float max_scroll(const Timeline& t) {
  return std::max(static_cast<float>(t.total_height + t.bottom_space) - t.viewport_height, 0.0f);
}

}  // namespace

TimelineHost::TimelineHost(Timeline& timeline, HostOptions options) : t_(timeline), options_(std::move(options)) {
  if (!options_.disclosure && options_.use_presentation_views) options_.disclosure = document::disclosure_drawer();
}

std::uint64_t TimelineHost::cache_bytes() const {
  std::uint64_t n = 0;
  for (const auto& d : t_.document_cache) n += d.heap_bytes;
  return n;
}

const document::SelectionText* TimelineHost::drawn_selection_text(const std::string& id) const {
  const auto it = cells_.find(id);
  return it == cells_.end() ? nullptr : it->second.get();
}

MessageDocument& TimelineHost::document_for(std::size_t i, FrameStats& stats) {
  const std::string& id = t_.messages[i].id();
  if (MessageDocument* cached = t_.cached_document(id)) {
    cached->generation = t_.pass;
    return *cached;
  }
  std::optional<document::DocumentReuse> reuse;
  if (auto retired = t_.take_retired(id)) reuse = document::into_reuse(std::move(retired->message), std::move(retired->document));
  MessageDocument doc = document::build_message_document(t_.messages[i], t_.document_options, true, std::move(reuse));
  const std::uint64_t size = doc.heap_size();
  t_.trim_document_cache(document::kCacheEntriesBeforeBuild,
                         size > document::kCacheBytes ? 0 : document::kCacheBytes - size);
  doc.generation = t_.pass;
  doc.heap_bytes = size;
  cells_[id].reset();
  built_now_.insert(id);
  ++t_.documents_built;
  ++stats.documents_built;
  t_.document_cache.push_back(std::move(doc));
  return t_.document_cache.back();
}

float TimelineHost::draw_row(k7_gui::GuiContext& ctx, std::size_t i, float top, float width, const k7_gui::Rect& clip,
                             FrameStats& stats) {
  MessageDocument& doc = document_for(i, stats);
  const std::string& id = doc.id;

  // The drawn document's selection text is built only when a selection
  // covers the row or the pointer may start or move one: a streaming answer
  // is not copied into it every frame.
  blocks::SelectionFrame frame;
  frame.message_id = id;
  const auto r = selection_;
  const bool covered = r && r->start_message <= i && i <= r->end_message;
  const document::SelectionText* st = nullptr;
  if (covered || pointer_active_) {
    st = &document::document_selection_cell_init(doc, cells_[id]);
    frame.collect = true;
  }
  if (covered) {
    frame.active = true;
    frame.selection_start = i == r->start_message ? r->start_offset : 0;
    frame.selection_end = i == r->end_message ? r->end_offset : st->char_len;
  }

  ImGui::PushID(id.c_str(), id.c_str() + id.size());
  const float x = ImGui::GetCursorScreenPos().x;
  ImGui::SetCursorScreenPos({x, top});
  std::vector<blocks::CharRange> spans;
  for (std::size_t b = 0; b < doc.blocks.size(); ++b) {
    if (b > 0) ImGui::Dummy({0.0f, blocks::rounded_gap(blocks::gap_after(doc.blocks[b - 1], doc.blocks[b]))});
    const float block_top = ImGui::GetCursorScreenPos().y;
    markdown::BlockSize& size = doc.block_sizes[b];
    if (size.settled && size.width == width && size.height > 0 &&
        (block_top + size.height < clip.top || block_top > clip.bottom)) {
      ImGui::Dummy({width, size.height});
      continue;
    }
    k7_gui::Region region = k7_gui::current_region(ctx);
    const markdown::Block& block = doc.blocks[b];
    if (std::holds_alternative<markdown::DisclosureBlock>(block.value)) {
      if (options_.disclosure) blocks::show(region, block, b, options_.disclosure);
    } else if (b < doc.selectable.size() && doc.selectable[b]) {
      spans.clear();
      if (st != nullptr && b < st->block_spans.size())
        for (const auto& s : st->block_spans[b]) spans.push_back({s.start, s.end});
      blocks::show_selectable(region, block, b, spans, frame);
    } else {
      blocks::show(region, block, b);
    }
    ++stats.blocks_drawn;
    const float h = ImGui::GetCursorScreenPos().y - block_top;
    size = markdown::BlockSize{width, h, true};
  }
  ImGui::Dummy({width, kRowGap});
  const float height = ImGui::GetCursorScreenPos().y - top;
  ImGui::PopID();

  if (frame.press && !press_) press_ = frame.press;
  for (auto& r : frame.regions) regions_.push_back(std::move(r));
  stats.drawn.push_back(id);
  return height;
}

void TimelineHost::pointer_selection(k7_gui::GuiContext& ctx, const k7_gui::Rect& viewport) {
  const ImGuiIO& io = ImGui::GetIO();
  const k7_gui::Vec2 mouse{io.MousePos.x, io.MousePos.y};
  if (ImGui::IsMouseClicked(ImGuiMouseButton_Left) && viewport.contains(mouse)) {
    t_.clear_selection();
    if (press_) {
      t_.selection = document::TimelineSelection{{press_->message_id, press_->offset}, {press_->message_id, press_->offset}};
      t_.selecting = true;
    }
  }
  if (!t_.selecting || !t_.selection) return;
  if (!io.MouseDown[ImGuiMouseButton_Left]) {
    t_.selecting = false;
    return;
  }
  // The character under the pointer: the label the pointer is in, else the
  // nearest one above or below it.
  const blocks::SelectableTextRegion* best = nullptr;
  float best_distance = 0.0f;
  for (const auto& r : regions_) {
    float d = 0.0f;
    if (mouse.y < r.visible.top) d = r.visible.top - mouse.y;
    else if (mouse.y >= r.visible.bottom) d = mouse.y - r.visible.bottom;
    if (!best || d < best_distance) {
      best = &r;
      best_distance = d;
    }
  }
  (void)ctx;
  if (!best || !best->galley) return;
  std::size_t ch = best->galley->cursor_from_pos({mouse.x - best->pos.x, mouse.y - best->pos.y}).chr;
  ch = std::min<std::size_t>(ch, best->count);
  document::SelectionPoint focus{best->message_id, best->start + ch};
  t_.selection->focus = focus;
  if (!t_.selection_range()) {
    if (auto clamped = t_.clamp_focus(t_.selection->anchor, focus)) t_.selection->focus = std::move(*clamped);
  }
}

FrameStats TimelineHost::frame(k7_gui::GuiContext& ctx, k7_gui::Rect viewport) {
  FrameStats stats;
  built_now_.clear();
  regions_.clear();
  press_.reset();
  ++t_.pass;
  if (t_.check_layout_key(widgets::palette())) cells_.clear();

  const std::size_t n = t_.size();
  t_.viewport_height = std::max(viewport.height(), 0.0f);
  t_.bottom_space = n > 0 ? 64.0f : 0.0f;
  const float width = std::min(t_.column_width, std::max(viewport.width() - kColumnInset, 1.0f));

  // Wheel over the timeline: a turn upwards stops following.
  const ImGuiIO& io = ImGui::GetIO();
  if (viewport.contains({io.MousePos.x, io.MousePos.y})) {
    for (auto& e : ctx.events()) {
      const auto* w = std::get_if<k7_gui::WheelEvent>(&e.event);
      if (!w || e.consumed) continue;
      e.consumed = true;
      t_.scroll_offset -= w->dy;
      if (w->dy > 0) t_.follow_bottom = false;
    }
  }
  if (t_.restore_anchor) {
    const document::ScrollAnchor a = std::move(*t_.restore_anchor);
    t_.restore_anchor.reset();
    if (!t_.follow_bottom) {
      if (const auto k = t_.message_index(a.message_id)) {
        const float h = t_.row_heights[*k];
        t_.scroll_offset = static_cast<float>(t_.prefix_height(*k)) +
                           (t_.row_measured[*k] ? std::min(a.offset, std::max(h - 1.0f, 0.0f)) : 0.0f);
      }
    }
  }
  if (t_.follow_bottom) t_.scroll_offset = max_scroll(t_);
  t_.scroll_offset = std::clamp(t_.scroll_offset, 0.0f, max_scroll(t_));
  t_.viewport_top = t_.scroll_offset;

  selection_ = t_.selection_range();
  pointer_active_ = t_.selecting || ImGui::IsMouseClicked(ImGuiMouseButton_Left);

  const float left = viewport.left + std::max((viewport.width() - width) / 2.0f, 0.0f);
  ImGui::SetNextWindowPos({left, viewport.top});
  ImGui::SetNextWindowSize({width, std::max(viewport.height(), 1.0f)});
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::Begin("k7-timeline", nullptr, kWindowFlags);
  const k7_gui::Rect clip{left, viewport.top, left + width, viewport.bottom};
  t_.timeline_rect = viewport;
  t_.content_rect = clip;

  struct Measured {
    std::size_t row;
    float height;
  };
  std::vector<Measured> measured;
  const std::size_t first = t_.row_at_offset(t_.viewport_top);
  const double limit = static_cast<double>(t_.viewport_top) + t_.viewport_height + kLayoutMargin;
  std::size_t end = first;
  double top = t_.prefix_height(first);
  while (end < n && top < limit) {
    const float y = viewport.top + static_cast<float>(top - t_.viewport_top);
    const float h = std::ceil(draw_row(ctx, end, y, width, clip, stats));
    measured.push_back({end, h});
    top += h;
    ++end;
  }
  ImGui::End();
  ImGui::PopStyleVar(3);

  for (const auto& m : measured) {
    if (std::fabs(m.height - t_.row_heights[m.row]) > 0.5f) stats.wants_frame = true;
    t_.set_row_height(m.row, m.height);
  }
  stats.rows_laid_out = measured.size();
  t_.rendered_rows = measured.size();
  t_.window_end = end;
  if (stats.wants_frame) ctx.repaint()->request_now("timeline row heights");

  pointer_selection(ctx, viewport);
  stats.copied = document::run_copy_check(t_, ctx);

  // Documents built in this frame were measured when built, and drawing
  // changes nothing that the size counts.
  for (const auto& id : stats.drawn)
    if (MessageDocument* d = t_.cached_document(id); d && !built_now_.contains(id)) d->heap_bytes = d->heap_size();
  t_.trim_document_cache(document::kCacheEntries, document::kCacheBytes);
  // Selection cells follow the cache.
  if (cells_.size() > 2 * document::kCacheEntries) {
    for (auto it = cells_.begin(); it != cells_.end();) {
      if (t_.cached_document(it->first) == nullptr)
        it = cells_.erase(it);
      else
        ++it;
    }
  }
  return stats;
}

HeadlessTimeline::HeadlessTimeline(Timeline& timeline, k7_gui::Vec2 size, bool nodes, HostOptions options)
    : d_({.size = size, .nodes = nodes}), host_(timeline, std::move(options)), size_(size) {
  fonts::install_fonts(d_.gui());
  d_.gui().set_nodes_enabled(nodes);
  d_.gui().viewport().focused = true;
}

k7_gui::FrameOutput HeadlessTimeline::frame() {
  return d_.frame([&](k7_gui::GuiContext& ctx) {
    widgets::install_palette(ctx, widgets::kModeDark, 0);
    last_ = host_.frame(ctx, {0, 0, size_.x, size_.y});
  });
}

k7_gui::FrameOutput HeadlessTimeline::settle() {
  k7_gui::FrameOutput out = frame();
  for (int i = 0; i < 16 && (out.input_waiting || last_.wants_frame); ++i) out = frame();
  return out;
}

void HeadlessTimeline::drag(k7_gui::Vec2 from, k7_gui::Vec2 to) {
  d_.move_to(from);
  d_.push(k7_gui::PointerButtonEvent{k7_gui::PointerButton::Primary, true});
  frame();
  frame();
  d_.move_to({(from.x + to.x) / 2, (from.y + to.y) / 2});
  frame();
  d_.move_to(to);
  frame();
  d_.push(k7_gui::PointerButtonEvent{k7_gui::PointerButton::Primary, false});
  settle();
}

std::optional<std::string> HeadlessTimeline::copy() {
  d_.push(k7_gui::CopyEvent{});
  return settle().copied_text;
}

}  // namespace timeline_host
