/*
 * Draws one open file inside an ImGui window: a header row with icon, title and buttons, then a
 * body chosen by the loaded kind. FileViewer::show refreshes the file, draws the header, and hands
 * over to show_body, which dispatches to the code, markdown, picture, page or notice drawing.
 * Pictures and pages share a zoom scheme: each frame applies buttons and Ctrl+wheel to an
 * ImageViewState, corrects the scroll offset, draws the scroll area, then stores its offset and
 * rectangle for the next frame. Pages arrive from a background job through drain_pages and are
 * decoded by a worker, with textures uploaded here on the UI thread.
 */
#include "desktop/k7_file_view/view.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <system_error>
#include <thread>

#include "desktop/k7_file_core/image.hpp"
#include "desktop/k7_file_core/reveal.hpp"
#include "desktop/k7_file_core/text.hpp"
#include "desktop/k7_file_icons/file_icons.hpp"
#include "desktop/k7_file_view/leafsmith_hooks.hpp"
#include "desktop/k7_file_view/page_decoder.hpp"
#include "desktop/k7_file_view/view_geometry.hpp"
#include "gui/k7_gui/access.hpp"
#include "gui/k7_gui/open_file.hpp"
#include "gui/k7_gui/painter.hpp"
#include "gui/k7_gui/text_layout.hpp"
#include "imgui.h"
#include "imgui_internal.h"
#include "platform/fs.hpp"
#include "platform/log.hpp"
#include "timeline/blocks/blocks.hpp"
#include "timeline/ui/icon/icon.hpp"
#include "timeline/ui/widgets/basic_widgets.hpp"
#include "timeline/ui/widgets/button.hpp"
#include "timeline/ui/widgets/frames.hpp"
#include "timeline/ui/widgets/icon_button.hpp"
#include "timeline/ui/widgets/labels.hpp"
#include "timeline/ui/widgets/menus.hpp"
#include "timeline/ui/widgets/scroll_area.hpp"
#include "timeline/ui/widgets/spinner.hpp"
#include "timeline/ui/widgets/style.hpp"
#include "timeline/ui/widgets/tooltip.hpp"

namespace k7_file_view {

using k7_gui::Rect;
using k7_gui::Vec2;
using Kind = LoadedFile::Kind;

namespace {

constexpr std::string_view kReveal = "Show in File Explorer";
constexpr std::string_view kZoomHint = "Pinch to zoom · Cmd/Ctrl + mouse wheel";

widgets::FramePreset plain_frame() {
  widgets::FramePreset f;
  f.inner_margin = {8, 8, 8, 8};
  return f;
}

Rect current_window_rect() {
  const ImGuiWindow* w = ImGui::GetCurrentWindow();
  return {w->Pos.x, w->Pos.y, w->Pos.x + w->Size.x, w->Pos.y + w->Size.y};
}

// Half open: the left and top edges belong to the rectangle, the right and bottom edges do not, so
// a point on a shared edge matches just one of two neighbours.
bool inside(Vec2 p, Rect r) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

// This frame's Ctrl+wheel over `rect`: the zoom factor (consumed), or none.
std::optional<float> zoom_gesture(k7_gui::GuiContext& ctx, std::optional<Rect> rect) {
  // The rectangle is the viewport stored by the previous frame, so there is none, and no gesture,
  // until the area has been drawn once.
  if (!rect) return std::nullopt;
  const std::optional<Vec2> pointer = ctx.pointer();
  if (!pointer || !inside(*pointer, *rect)) return std::nullopt;
  std::optional<float> factor;
  bool ctrl = ImGui::GetIO().KeyCtrl;
  for (k7_gui::FrameEvent& fe : ctx.events()) {
    const auto* w = std::get_if<k7_gui::WheelEvent>(&fe.event);
    if (!w || fe.consumed) continue;
    // The modifiers stored with an event win over the current key state, which may have changed
    // since the event. An event without modifiers keeps the last known value.
    if (w->mods) ctrl = w->mods->ctrl;
    if (!ctrl || w->dy == 0.0f) continue;
    // Several notches in one frame multiply: two upward events give kZoomIn * kZoomIn. The size of
    // dy is ignored, only its sign counts, and a purely horizontal wheel event is left unconsumed.
    factor = factor.value_or(1.0f) * (w->dy > 0 ? kZoomIn : kZoomOut);
    fe.consumed = true;
  }
  return factor;
}

// The zoom row: "−", "+", the percentage and the fit button. Returns the
// factor of a button click, and sets `fitted` for the fit button.
std::optional<float> zoom_row(k7_gui::Region& region, float zoom, std::string_view fit_label, bool& fitted) {
  std::optional<float> factor;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {4.0f, ImGui::GetStyle().ItemSpacing.y});
  // A copy of the region, so that each button can be disabled at its own zoom limit while the
  // caption and the fit button keep the caller's enabled state.
  k7_gui::Region row = region;
  row.enabled = region.enabled && zoom > kMinZoom;
  const k7_gui::Response minus = widgets::button(row, {.label = "\u2212", .font_size = 13});
  widgets::hover_tooltip(row, minus, kZoomHint);
  if (minus.clicked) factor = kZoomOut;
  ImGui::SameLine();
  row.enabled = region.enabled && zoom < kMaxZoom;
  const k7_gui::Response plus = widgets::button(row, {.label = "+", .font_size = 13});
  widgets::hover_tooltip(row, plus, kZoomHint);
  if (plus.clicked) factor = kZoomIn;
  ImGui::SameLine();
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 6);
  widgets::muted_caption(region, zoom_caption(zoom));
  ImGui::SameLine();
  if (widgets::button(region, {.label = std::string(fit_label), .font_size = 13}).clicked) fitted = true;
  ImGui::PopStyleVar();
  return factor;
}

void error_text_body(k7_gui::Region& region, std::string_view text) {
  k7_text_job::TextJob job = k7_text_job::styled_text_job(text, 12.5f, 440.0f, widgets::palette_danger());
  job.wrap.max_width = std::max(region.available.x - 16.0f, 1.0f);
  widgets::job_label(*region.ctx, "k7-file-error", std::move(job), text, widgets::palette_danger());
}

// --- code ----------------------------------------------------------------------

void code_view(FileViewer& v, k7_gui::Region& region) {
  k7_gui::GuiContext& ctx = *region.ctx;
  TextContent& t = v.loaded.text;
  if (t.text.empty()) {
    ImGui::Dummy({1, 24});
    widgets::FrameScope frame(widgets::FramePreset{});
    widgets::hint_text(region, "Empty file");
    return;
  }
  // Measured once and cached. Laying out just the longest line gives the horizontal extent, so
  // lines outside the view never need a layout for it. An index past the end gives width 0.
  if (!t.longest_line_width) {
    t.longest_line_width =
        t.longest_line < t.lines.size() ? k7_gui::layout_text_galley(ctx, *t.lines[t.longest_line])->size.x : 0.0f;
  }
  const std::size_t count = t.lines.size();
  const float gutter = gutter_width(count);
  const float content_width = *t.longest_line_width + gutter + 16.0f;
  widgets::ScrollAreaOptions options;
  options.axis = widgets::ScrollAxis::Both;
  options.auto_shrink = false;
  options.max_size = std::max(ImGui::GetContentRegionAvail().y, 1.0f);
  // The line is brought into view as soon as the area knows its content
  // (its first frame cannot scroll past a content it has not measured).
  const std::optional<float> wanted = v.pending_line ? std::optional(line_offset(*v.pending_line)) : std::nullopt;
  // Requested again on each frame until the check after the scroll area finds that the line was
  // reached.
  if (wanted) options.scroll_to = *wanted;
  const widgets::Palette pal = widgets::palette();
  // The path is part of the ID, so each file keeps its own scroll state under the same area name.
  ImGui::PushID(v.path.c_str(), v.path.c_str() + v.path.native().size());
  const widgets::ScrollAreaOutput out = widgets::scroll_area(region, "k7-file-code", options, [&](k7_gui::Region&) {
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const Rect view = current_window_rect();
    // The origin moves up as the content scrolls, so the difference is the scrolled distance: with
    // view.top 100 and origin.y -300 the window starts 400 into the content. Only these rows are
    // laid out, which keeps long files cheap.
    const RowWindow rows = visible_rows(view.top - origin.y, view.bottom - origin.y, count);
    const k7_gui::Painter p = k7_gui::Painter::current();
    const k7_gui::Color faint = widgets::overlay_faint_color();
    for (std::size_t i = rows.first; i < rows.last; ++i) {
      const float y = origin.y + static_cast<float>(i) * kLineHeight;
      // target_line counts from 1, the row index from 0.
      const bool target = v.target_line && *v.target_line == i + 1;
      if (target) p.rect_filled({view.left, y, view.right, y + kLineHeight}, 0, faint);
      const auto line = k7_gui::layout_text_galley(ctx, *t.lines[i]);
      p.galley(ctx, {origin.x + gutter, y + (kLineHeight - line->size.y) * 0.5f}, *line);
      // The order matters: the text is drawn first and moves with the horizontal scroll, then this
      // fill hides what slid under the gutter, then the number goes on top. The gutter is fixed to
      // view.left, and on the target row the highlight is composed into an opaque colour so that
      // no text shows through.
      const k7_gui::Color gutter_fill = target ? widgets::compose_opaque(pal.surface, faint) : pal.surface;
      p.rect_filled({view.left, y, view.left + gutter, y + kLineHeight}, 0, gutter_fill);
      k7_text_job::TextFormat number;
      number.family = k7_text_job::FontFamily::monospace();
      number.size = 12.0f;
      number.color = target ? pal.text : widgets::palette_text_muted();
      const auto g = k7_gui::layout_text_galley(
          ctx, k7_text_job::TextJob::single_section(std::to_string(i + 1), number));
      p.galley(ctx, {view.left + gutter - 12.0f - g->size.x, y + (kLineHeight - g->size.y) * 0.5f}, *g);
    }
    // The rows were painted directly at computed positions, so one item now claims the full size.
    // Without it the scroll range would not cover the rows that were skipped.
    ImGui::SetCursorScreenPos(origin);
    ImGui::Dummy({content_width, kLineHeight * static_cast<float>(count)});
  });
  ImGui::PopID();
  // The request ends only when the area really stands at the line. A line near the end cannot
  // reach the top: with wanted 5000 and max_offset 4200, an offset of 4200 counts as reached. The
  // height test rejects a frame whose content is not measured yet, where offset and max_offset
  // could both be 0 and match by accident.
  if (wanted && std::fabs(out.offset - std::min(*wanted, out.max_offset)) < 0.5f &&
      out.content_size.y >= kLineHeight * static_cast<float>(count) - 0.5f)
    v.pending_line.reset();
}

// --- markdown -------------------------------------------------------------------

void markdown_view(FileViewer& v, k7_gui::Region& region) {
  k7_gui::GuiContext& ctx = *region.ctx;
  widgets::ScrollAreaOptions options;
  options.auto_shrink = false;
  options.max_size = std::max(ImGui::GetContentRegionAvail().y, 1.0f);
  ImGui::PushID(v.path.c_str(), v.path.c_str() + v.path.native().size());
  widgets::scroll_area(region, "k7-file-markdown", options, [&](k7_gui::Region& inner) {
    // The column is capped for readability and leaves 32 for the two side margins of 16. With 1000
    // available the text gets 760 and the frame 792; with 500 it gets 468 and the frame 500.
    const float width = std::min(760.0f, std::max(inner.available.x - 32.0f, 1.0f));
    widgets::FramePreset frame;
    frame.inner_margin = {16, 16, 12, 12};
    widgets::FrameScope scope(frame, width + 32.0f);
    k7_gui::Region column = k7_gui::current_region(ctx);
    blocks::show_blocks(column, *v.loaded.text.markdown);
  });
  ImGui::PopID();
  // A file link of the preview: relative to the file's folder when that
  // path exists.
  if (auto request = k7_gui::take_open_file_request(ctx)) {
    const std::filesystem::path target(request->path);
    if (target.is_relative() && v.path.has_parent_path()) {
      const std::filesystem::path joined = v.path.parent_path() / target;
      // A relative link "docs/a.md" in "/p/readme.md" becomes "/p/docs/a.md" if that exists. In
      // every other case the path stays as it was, and the request is posted again either way, so
      // the link is not lost by having been taken here.
      if (platform::file_info(joined, true)) request->path = joined.string();
    }
    k7_gui::request_open_file(ctx, std::move(*request));
    ctx.repaint()->request_now("files: link in preview");
  }
}

// --- picture ----------------------------------------------------------------------

// A scroll area of a zoomed picture or page column: both ways, the height
// left, at the stored offset.
widgets::ScrollAreaOptions zoomed_area(float height, Vec2 offset) {
  widgets::ScrollAreaOptions options;
  options.axis = widgets::ScrollAxis::Both;
  options.auto_shrink = false;
  options.max_size = std::max(height, 1.0f);
  // The stored offset is imposed on each frame. Callers must copy the area's resulting offset back
  // afterwards, or the user's own scrolling would be undone on the next frame.
  options.scroll_to_xy = offset;
  return options;
}

// The zoom of this frame: buttons, then the gesture; the anchor (relative
// to the viewport) and the old zoom when it changed.
struct ZoomStep {
  bool changed = false;
  bool fitted = false;
  float old_zoom = 1.0f;
  // Stays zero while no viewport is known; callers use it only when one is stored.
  Vec2 anchor;
};

ZoomStep zoom_step(k7_gui::Region& region, ImageViewState& s, std::string_view fit_label) {
  k7_gui::GuiContext& ctx = *region.ctx;
  ZoomStep step;
  step.old_zoom = s.zoom;
  const std::optional<float> button = zoom_row(region, s.zoom, fit_label, step.fitted);
  // A button has no position in the content, so it zooms around the middle of the viewport. A
  // wheel gesture replaces this with the pointer, which keeps the spot under the cursor still.
  if (s.viewport) step.anchor = {s.viewport->width() * 0.5f, s.viewport->height() * 0.5f};
  if (button) s.zoom *= *button;
  if (step.fitted) s.zoom = 1.0f;
  if (const std::optional<float> gesture = zoom_gesture(ctx, s.viewport)) {
    s.zoom *= *gesture;
    if (const auto p = ctx.pointer()) step.anchor = {p->x - s.viewport->left, p->y - s.viewport->top};
  }
  // Clamping comes before the comparison, so zooming further at a limit does not count as a change
  // and leaves the offset alone.
  s.zoom = clamp_zoom(s.zoom);
  step.changed = s.zoom != step.old_zoom;
  // A frame that zooms or fits is laid out again at the new offsets.
  if (step.changed || step.fitted) ctx.request_discard("file viewer zoom");
  return step;
}

void image_view(FileViewer& v, k7_gui::Region& region) {
  k7_gui::GuiContext& ctx = *region.ctx;
  if (!finish_image(v.loaded, ctx.textures())) {
    // Still decoding on its worker (which asks for a frame when done).
    ImGui::Dummy({1, 24});
    widgets::spinner(region);
    return;
  }
  // finish_image can change the kind when decoding fails. show_body then picks the drawing for the
  // new kind, and as that is not Image the call cannot come back here in a loop.
  if (v.loaded.kind != Kind::Image) {
    show_body(v, region);  // the picture turned out undecodable
    return;
  }
  ImageViewState& s = v.image_view;
  const OwnedTexture& tex = *v.loaded.image;
  const ZoomStep step = zoom_step(region, s, "Fit image");
  const float ppp = std::max(ctx.viewport().pixels_per_point, 0.01f);
  // Texture sizes are in pixels, layout is in points: a picture 1600 pixels wide at 2 pixels per
  // point is 800 wide here. This lets zoom and viewport be computed in one unit.
  const Vec2 natural{tex.natural_width / ppp, tex.natural_height / ppp};
  const Vec2 avail{ImGui::GetContentRegionAvail().x, ImGui::GetContentRegionAvail().y};
  const Vec2 viewport = s.viewport ? Vec2{s.viewport->width(), s.viewport->height()} : avail;
  const FitLayout now = fit_picture(natural, viewport, s.zoom);
  if (step.fitted) {
    s.offset = {0, 0};
  } else if (step.changed && s.viewport) {
    // The centring margin depends on the zoom, so the layout at the old zoom is needed too. With
    // both margins the offset can be corrected for the shift of the picture inside its area as
    // well as for its growth.
    const FitLayout before = fit_picture(natural, viewport, step.old_zoom);
    s.offset = anchored_offset(s.offset, step.anchor, step.old_zoom, s.zoom, before.margin, now.margin);
  }
  const widgets::ScrollAreaOptions options = zoomed_area(avail.y, s.offset);
  ImGui::PushID(v.path.c_str(), v.path.c_str() + v.path.native().size());
  const widgets::ScrollAreaOutput out = widgets::scroll_area(region, "k7-file-image", options, [&](k7_gui::Region&) {
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    // The area is never smaller than the viewport, which centres a small picture: a width of 800
    // in a viewport of 1000 starts at 100. A picture of 1200 gets an area of 1224, leaving 12 on
    // each side.
    const Vec2 area{std::max(now.display.x + 24.0f, viewport.x), std::max(now.display.y + 24.0f, viewport.y)};
    ImGui::Dummy({area.x, area.y});
    // Edges are snapped to whole physical pixels to avoid a blurred picture: at 2 pixels per
    // point, 10.3 becomes 21 pixels, or 10.5 points.
    const float x = std::round((origin.x + (area.x - now.display.x) * 0.5f) * ppp) / ppp;
    const float y = std::round((origin.y + (area.y - now.display.y) * 0.5f) * ppp) / ppp;
    k7_gui::Painter::current().image(tex.id(), {x, y, std::round((x + now.display.x) * ppp) / ppp,
                                                std::round((y + now.display.y) * ppp) / ppp});
  });
  ImGui::PopID();
  // Takes over scrolling done inside the area, with its limits applied. The rectangle is what the
  // next frame's zoom step uses for hit testing and anchoring, before the area is drawn again.
  s.offset = out.offset_xy;
  s.viewport = out.rect;
}

// --- pages ------------------------------------------------------------------------

void show_page_column(FileViewer& v, k7_gui::Region& region, const FitLayout& column, const PageProgress& progress) {
  k7_gui::GuiContext& ctx = *region.ctx;
  PageDocument& doc = v.loaded.pages;
  const float zoom = v.page_view.zoom;
  const float ppp = std::max(ctx.viewport().pixels_per_point, 0.01f);
  const Rect view = current_window_rect();
  const float vh = view.height();
  const k7_gui::Painter p = k7_gui::Painter::current();
  const float gap = std::round(8.0f * zoom * 32.0f) / 32.0f;
  ImGui::Dummy({1, gap});
  // Both the outer gap and the spacing between pages grow with the zoom. page_view multiplies the
  // vertical offset by the zoom ratio, and fixed distances would make it drift further with each
  // page.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {ImGui::GetStyle().ItemSpacing.x, 12.0f * zoom});

  // The decoding worker's results: at most one upload a frame.
  if (!doc.decoder) doc.decoder = std::make_shared<PageDecoder>(ctx.repaint());
  bool uploaded = false;
  if (auto done = doc.decoder->take()) {
    uploaded = true;
    // drain_pages may have trimmed the slots since this page was requested, so a late result for a
    // removed page is dropped.
    if (done->index < doc.slots.size()) {
      PageSlot& slot = doc.slots[done->index];
      slot.requested = false;
      // A decoding error and an upload error end in the same std::expected, so both take the
      // single failure path below.
      auto texture = done->pixels ? upload_texture(ctx.textures(), *done->pixels)
                                  : std::expected<OwnedTexture, std::string>(std::unexpected(done->pixels.error()));
      if (texture) {
        slot.texture = std::move(*texture);
      } else {
        // A failed page is not requested again, which would otherwise happen on each frame while
        // it is near. The flag is cleared when drain_pages receives a new rendering of the page.
        slot.failed = true;
        platform::warn("k7_file_view", fmt::format("page {}: {}", done->index + 1, texture.error()));
      }
    }
  }
  // Counted afresh from the slots on each frame, so trimmed slots cannot leave a stale total
  // behind that would block further requests.
  std::size_t in_flight = 0;
  for (const PageSlot& s : doc.slots) in_flight += s.requested ? 1 : 0;
  bool waiting = false;
  ImGui::PushID(v.path.c_str(), v.path.c_str() + v.path.native().size());
  for (std::size_t k = 0; k < doc.slots.size(); ++k) {
    PageSlot& slot = doc.slots[k];
    const float iw = slot.image.width == 0 ? 1.0f : static_cast<float>(slot.image.width);
    // The height follows the image's aspect ratio: 1000 by 1400 pixels in a column 600 wide gives
    // 840. A width of 0 is treated as 1 to avoid dividing by zero.
    const float height = column.display.x * static_cast<float>(slot.image.height) / iw;
    ImGui::SetCursorPosX(column.margin.x);
    ImGui::PushID(static_cast<int>(k));
    // Space is claimed for each page, even far outside the view, before the loop decides whether
    // to skip it. Otherwise the column's height, and with it the scroll position, would change
    // while scrolling.
    const k7_gui::Response r = k7_gui::allocate(ctx, "page", {column.display.x, height}, k7_gui::Sense::Hover);
    ImGui::PopID();
    k7_gui::report(ctx, r, [&] {
      return k7_gui::WidgetInfo{k7_gui::Role::Image, true, fmt::format("Page {}", k + 1), std::nullopt};
    });
    const Rect rect = r.rect;
    // Pages are painted up to two viewport heights away but decoded only within one. For a view
    // from 0 to 800, a page whose top is at 2000 is still painted, while decoding starts once its
    // top is above 1600.
    const bool painted = rect.bottom > view.top - 2 * vh && rect.top < view.bottom + 2 * vh;
    if (!painted) continue;
    const bool near = rect.bottom > view.top - vh && rect.top < view.bottom + vh;
    if (near && !slot.texture && !slot.failed) {
      // At most two pages are with the decoder at a time, so a fast scroll does not queue up
      // everything it passes. The others only set waiting and are tried again on a later frame.
      if (!slot.requested && in_flight < 2) {
        slot.requested = true;
        ++in_flight;
        doc.decoder->request(k, slot.image);
      }
      waiting = true;
    }
    if (slot.texture) {
      const Rect snapped{std::round(rect.left * ppp) / ppp, std::round(rect.top * ppp) / ppp,
                         std::round(rect.right * ppp) / ppp, std::round(rect.bottom * ppp) / ppp};
      ImGui::GetWindowDrawList()->AddImageRounded(k7_gui::imgui_texture_id(slot.texture->id()),
                                                  {snapped.left, snapped.top}, {snapped.right, snapped.bottom},
                                                  {0, 0}, {1, 1}, IM_COL32_WHITE, 4.0f);
    } else {
      // A white sheet of the final size stands in until the texture exists, and remains for a page
      // that failed.
      p.rect_filled(rect, 4, k7_gui::Color::from_rgb(255, 255, 255));
    }
  }
  ImGui::PopID();
  ImGui::PopStyleVar();
  // Only one result is taken per frame, so another may already be ready. Without this request it
  // could sit there until some other event caused a frame.
  if (waiting && uploaded) ctx.repaint()->request_now("files: next page");

  // Under the pages.
  ImGui::SetCursorPosX(column.margin.x);
  // The group fixes the left edge at the page margin, so the button on the line after the caption
  // lines up with it.
  ImGui::BeginGroup();
  if (progress.error) {
    widgets::hint_text(region, *progress.error);
    open_in_default_app_button(region, v.path);
  } else if (auto caption = page_caption(doc.slots.size(), progress)) {
    if (!progress.done) {
      widgets::spinner(region);
      ImGui::SameLine();
    }
    widgets::muted_caption(region, std::move(*caption));
    if (progress.done) open_in_default_app_button(region, v.path);
  }
  ImGui::EndGroup();
  ImGui::Dummy({1, gap});
}

void page_view(FileViewer& v, k7_gui::Region& region) {
  k7_gui::GuiContext& ctx = *region.ctx;
  // Drained before the layout, so the slots and the progress shown under them come from the same
  // moment.
  const PageProgress progress = drain_pages(v.loaded.pages, ctx.textures());
  ImageViewState& s = v.page_view;
  const ZoomStep step = zoom_step(region, s, "Fit width");
  const Vec2 avail{ImGui::GetContentRegionAvail().x, ImGui::GetContentRegionAvail().y};
  const float vw = s.viewport ? s.viewport->width() : avail.x;
  const FitLayout now = page_column(vw, s.zoom);
  if (step.changed && s.viewport) {
    const FitLayout before = page_column(vw, step.old_zoom);
    const float ratio = s.zoom / step.old_zoom;
    s.offset.x = anchored_offset(s.offset, step.anchor, step.old_zoom, s.zoom, before.margin, now.margin).x;
    // The content above the anchor scales with the zoom. With offset 400, anchor 100 and a zoom
    // from 1 to 1.5, this gives (400 + 100) * 1.5 - 100 = 650. Zooming out near the top could give
    // a negative value, hence the floor at 0.
    s.offset.y = std::max((s.offset.y + step.anchor.y) * ratio - step.anchor.y, 0.0f);
  }
  const widgets::ScrollAreaOptions options = zoomed_area(avail.y, s.offset);
  ImGui::PushID(v.path.c_str(), v.path.c_str() + v.path.native().size());
  const widgets::ScrollAreaOutput out = widgets::scroll_area(region, "k7-file-pdf", options, [&](k7_gui::Region& inner) {
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    show_page_column(v, inner, now, progress);
    // The column's height is known only after it has been laid out. The cursor then returns to the
    // start, and one item claims the whole area including 24 of extra width for horizontal
    // scrolling.
    const ImVec2 end = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(origin);
    ImGui::Dummy({now.display.x + 24.0f, std::max(end.y - origin.y, 1.0f)});
  });
  ImGui::PopID();
  s.offset = out.offset_xy;
  s.viewport = out.rect;
}

}  // namespace

// --- public pieces -------------------------------------------------------------

PageProgress drain_pages(PageDocument& doc, k7_gui::TextureRegistry& textures) {
  PageProgress out;
  if (!doc.state) return out;
  std::vector<k7_file_core::PageImage> fresh;
  std::vector<std::pair<std::size_t, k7_file_core::PageImage>> redone;
  std::optional<std::uint32_t> limit;
  {
    // Only swaps and small copies happen under the lock, so the job is not held up by texture
    // work. Swapping also empties the shared lists, so each page is handed over once.
    std::lock_guard lock(doc.state->mutex);
    fresh.swap(doc.state->new_pages);
    redone.swap(doc.state->finished_pages);
    limit = doc.state->page_limit;
    out.total = doc.state->page_total;
    out.done = doc.state->done;
    out.error = doc.state->error;
  }
  (void)textures;
  // New pages go in before the re-rendered ones, because a re-rendered page may refer to a slot
  // appended in this same call.
  for (auto& page : fresh) doc.slots.push_back(PageSlot{.image = std::move(page)});
  for (auto& [index, page] : redone) {
    if (index < doc.slots.size()) {
      PageSlot& slot = doc.slots[index];
      // A visible texture is replaced at once, so the page does not flash white. If that fails,
      // the old texture stays and a warning is logged. A slot without a texture just gets the new
      // image and is decoded when it comes near the view.
      if (slot.texture) {
        auto pixels = k7_file_core::page_image_pixels(page);
        auto done = pixels ? slot.texture->replace(*pixels) : std::expected<void, std::string>(std::unexpected(pixels.error()));
        if (!done) platform::warn("k7_file_view", fmt::format("page {}: {}", index + 1, done.error()));
      }
      slot.image = std::move(page);
      slot.failed = false;
    } else {
      doc.slots.push_back(PageSlot{.image = std::move(page)});
    }
  }
  // Trimming comes last, after both lists could have added slots, so the limit holds for what is
  // drawn.
  if (limit && doc.slots.size() > *limit) doc.slots.resize(*limit);
  return out;
}

std::optional<std::string> page_caption(std::size_t slots, const PageProgress& progress) {
  if (progress.error) return std::nullopt;
  if (!progress.done) {
    // The finished pages are already in slots, so the one in progress is the next: 3 slots of 10
    // read "Rendering page 4 of 10…". Once done, 3 of 10 read "Showing 3 of 10 pages", and 10 of
    // 10 give no caption.
    if (progress.total) return fmt::format("Rendering page {} of {}…", slots + 1, *progress.total);
    return std::string("Rendering PDF…");
  }
  if (progress.total && slots < *progress.total) return fmt::format("Showing {} of {} pages", slots, *progress.total);
  return std::nullopt;
}

void open_in_default_app_button(k7_gui::Region& region, const std::filesystem::path& path) {
  widgets::FrameScope frame(plain_frame());
  // Taken again after the frame opens, so the button is laid out within the frame's margins and
  // not the outer region.
  k7_gui::Region inner = k7_gui::current_region(*region.ctx);
  if (widgets::button(inner, {.label = "Open in default app", .font_size = 13}).clicked) {
    (void)k7_file_core::open_in_default_app(path);
  }
}

void show_file_notice(k7_gui::Region& region, std::string_view text) {
  ImGui::Dummy({1, 24});
  widgets::FrameScope frame(plain_frame());
  k7_gui::Region inner = k7_gui::current_region(*region.ctx);
  widgets::muted_caption(inner, text);
}

void show_body(FileViewer& v, k7_gui::Region& region) {
  switch (v.loaded.kind) {
    case Kind::Text:
      // show_source matters only for text that has a markdown form; other text goes to the code
      // view whatever the flag says.
      if (v.show_source || !v.loaded.text.markdown) code_view(v, region);
      else markdown_view(v, region);
      return;
    case Kind::Image: image_view(v, region); return;
    case Kind::Pdf:
    case Kind::Leafsmith: page_view(v, region); return;
    case Kind::Binary:
      show_file_notice(region, fmt::format("Binary file ({})", k7_file_core::size_text(v.loaded.size)));
      open_in_default_app_button(region, v.path);
      return;
    case Kind::TooLarge:
      show_file_notice(region, fmt::format("File too large to preview ({})", k7_file_core::size_text(v.loaded.size)));
      open_in_default_app_button(region, v.path);
      return;
    case Kind::Error: {
      ImGui::Dummy({1, 24});
      widgets::FrameScope frame(plain_frame());
      k7_gui::Region inner = k7_gui::current_region(*region.ctx);
      error_text_body(inner, v.loaded.message);
      return;
    }
  }
}

// --- header ------------------------------------------------------------------------

std::filesystem::path reveal_target(const std::filesystem::path& path) {
  const std::string& s = path.native();
  if (s.size() >= 11 && s.ends_with(".preview.md")) {
    // Removes the 11 characters of ".preview.md", so "notes.txt.preview.md" leads to "notes.txt".
    // If no such file exists, the preview itself is revealed.
    const std::filesystem::path source(s.substr(0, s.size() - 11));
    if (platform::file_info(source, true)) return source;
  }
  return path;
}

k7_text_job::TextJob file_title_job(const std::filesystem::path& path, const std::filesystem::path& root) {
  const std::vector<std::string> segments = k7_file_core::title_segments(path, root);
  k7_text_job::TextJob job;
  // Reads the format out of a job built from empty text, which relies on styled_text_job creating
  // a section even then.
  const auto format = [](float weight, k7_gui::Color color) {
    k7_text_job::TextJob one = k7_text_job::styled_text_job(std::string_view(""), 12.5f, weight, color);
    return one.sections.format(0);
  };
  const auto sep = format(440, widgets::palette_text_muted());
  const auto mid = format(440, widgets::palette_text_secondary());
  const auto last = format(500, widgets::palette_text());
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) job.append(" \u203A ", 0, sep);
    job.append(segments[i], 0, i + 1 == segments.size() ? last : mid);
  }
  job.wrap.max_rows = 1;
  return job;
}

void tree_row_menu(k7_gui::Region& region, const k7_gui::Response& target, const std::filesystem::path& path) {
  const float width = widgets::popup_menu_width(region, {kReveal});
  widgets::context_menu(region, target, width, [&](k7_gui::Region& menu) {
    if (widgets::menu_item(menu, kReveal, icon::Icon::FolderOpen).clicked) {
      k7_file_core::spawn_reveal_in_explorer(path);
    }
  });
}

bool file_header_actions(FileViewer& v, k7_gui::Region& region, float right, float top) {
  bool close = false;
  float x = right;
  // Moves x leftwards, leaving 4 between buttons: from right 500, buttons of width 24 start at
  // 476, 448 and 420. Heights are centred in the 28 high row, so 24 sits 2 below top and 22 sits 3
  // below. Call it right before drawing each button.
  const auto place = [&](float width, float height) {
    x -= width;
    ImGui::SetCursorScreenPos({x, top + (28.0f - height) * 0.5f});
    x -= 4.0f;
  };
  place(24, 24);
  close = widgets::icon_button(region, {.label = "Close file", .size = 24, .icon_size = 16, .icon = icon::Icon::Close})
              .clicked;
  place(24, 24);
  if (widgets::icon_button(region, {.label = std::string(kReveal), .size = 24, .icon_size = 14, .icon = icon::Icon::FolderOpen})
          .clicked)
    k7_file_core::spawn_reveal_in_explorer(reveal_target(v.path));
  if (v.loaded.kind == Kind::Text) {
    place(24, 24);
    if (widgets::icon_button(region, {.label = "Copy file", .size = 24, .icon_size = 14, .icon = icon::Icon::Copy}).clicked)
      region.ctx->copy_text(v.loaded.text.text);
  }
  const auto text_button = [&](std::string label, bool selected) {
    widgets::ButtonSpec look{.label = std::move(label)};
    look.height = 22;
    look.margin_x = 8;
    look.font_size = 12;
    look.font_weight = 440;
    look.selected = selected;
    place(widgets::button_size(region, look).x, 22);
    return widgets::button(region, look).clicked;
  };
  if (v.loaded.kind == Kind::Leafsmith) {
    x -= 6;
    if (text_button("Edit in Leafsmith", false)) {
      try {
        // The job runs detached so that the UI does not wait for it. std::thread copies the path
        // and the repaint handle, so the job does not depend on this viewer staying alive. If no
        // thread can be started, the exception ends here and the click has no effect.
        std::thread(leafsmith_hooks().focus_job, v.path, region.ctx->repaint()).detach();
      } catch (const std::system_error&) {
      }
    }
  }
  if (v.loaded.kind == Kind::Text && v.loaded.text.markdown) {
    x -= 6;
    // Right to left: "Preview" sits right of "Source".
    if (text_button("Preview", !v.show_source)) v.show_source = false;
    if (text_button("Source", v.show_source)) v.show_source = true;
  }
  return close;
}

bool file_header_row(FileViewer& v, k7_gui::Region& region, const std::filesystem::path& root) {
  k7_gui::GuiContext& ctx = *region.ctx;
  ImGui::Dummy({1, 10});
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  // Width kept free for the buttons of file_header_actions, and to be adjusted together with them.
  // For markdown in a row 800 wide it is 206, which leaves 800 - 20 - 206 = 574 for the title.
  float reserve = 78.0f;
  if (v.loaded.kind == Kind::Text && v.loaded.text.markdown) reserve += 128.0f;
  if (v.loaded.kind == Kind::Leafsmith) reserve += 132.0f;
  const k7_gui::Painter p = k7_gui::Painter::current();
  const float cy = start.y + 14.0f;
  const k7_file_icons::FileTypeIcon icon = k7_file_icons::file_type_icon(ctx, v.path.filename().string());
  p.image(icon.texture, {start.x, cy - 8, start.x + 16, cy + 8}, icon.uv, icon.tint);
  const float title_left = start.x + 20.0f;
  const float title_width = std::max(40.0f, width - 20.0f - reserve);
  k7_text_job::TextJob title = file_title_job(v.path, root);
  title.wrap.max_width = title_width;
  const auto galley = k7_gui::layout_text_galley(ctx, std::move(title));
  ImGui::SetCursorScreenPos({title_left, start.y});
  // The whole title width takes clicks, not just the text, so the menu also opens from the empty
  // space beside a short title.
  const k7_gui::Response title_hit = k7_gui::allocate(ctx, "k7-file-title", {title_width, 28}, k7_gui::Sense::Click);
  k7_gui::report(ctx, title_hit, [&] {
    return k7_gui::WidgetInfo{k7_gui::Role::Label, true, galley->job.text, std::nullopt};
  });
  p.galley(ctx, {title_left, cy - galley->size.y * 0.5f}, *galley);
  tree_row_menu(region, title_hit, reveal_target(v.path));
  const bool close = file_header_actions(v, region, start.x + width, start.y);
  // The buttons were placed at absolute positions, so the cursor is set back to the left edge,
  // below the fixed row height of 28.
  ImGui::SetCursorScreenPos({start.x, start.y + 28.0f});
  ImGui::Dummy({1, 10});
  widgets::separator_line(region);
  return close;
}

// --- the viewer ---------------------------------------------------------------------

ViewerOutput FileViewer::show(k7_gui::Region& region, const std::filesystem::path& root) {
  // Runs before anything reads the loaded file, so header and body draw the same state.
  refresh(*region.ctx);
  ViewerOutput out;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {ImGui::GetStyle().ItemSpacing.x, 0.0f});
  ImGui::Indent(8);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {4.0f, 0.0f});
  {
    // Narrows the window's right side by 8 to match the indent on the left. The regions below must
    // be taken after this to see the smaller width, and both values are restored so that later
    // content in the same window gets its full width back.
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    const float saved = w->WorkRect.Max.x;
    const float saved_content = w->ContentRegionRect.Max.x;
    w->WorkRect.Max.x -= 8;
    w->ContentRegionRect.Max.x -= 8;
    k7_gui::Region header = k7_gui::current_region(*region.ctx);
    out.close = file_header_row(*this, header, root);
    // The horizontal spacing of 4 is for the header only. The body gets the caller's horizontal
    // spacing again, still with no vertical spacing. A click on close is only reported, so the
    // body is drawn in that frame too.
    ImGui::PopStyleVar();
    k7_gui::Region body = k7_gui::current_region(*region.ctx);
    show_body(*this, body);
    w->WorkRect.Max.x = saved;
    w->ContentRegionRect.Max.x = saved_content;
  }
  ImGui::Unindent(8);
  ImGui::PopStyleVar();
  return out;
}

}  // namespace k7_file_view
