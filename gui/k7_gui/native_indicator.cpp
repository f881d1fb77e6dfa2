/*
 * Lets a spinner ask whether a native indicator already stands in for it, through lists kept in
 * the context's memory. During layout a registration is compared with the live list and then
 * queued as a request. After layout the queue is emptied by taking it and the live list is
 * replaced whole, so the next layout compares against the new one.
 */
#include "gui/k7_gui/native_indicator.hpp"

namespace k7_gui {

bool same_indicator(const NativeIndicator& a, const NativeIndicator& b) {
  return a.rect.left == b.rect.left && a.rect.top == b.rect.top && a.rect.right == b.rect.right &&
         a.rect.bottom == b.rect.bottom && a.label == b.label && a.background == b.background && a.zoom == b.zoom &&
         a.pixels_per_point == b.pixels_per_point;
}

bool register_native_indicator(const Region& region, Rect rect, std::optional<std::string_view> label,
                               Color background) {
  GuiContext& ctx = *region.ctx;
  const std::optional<bool> enabled = ctx.memory().get<bool>(Id::from(kNativeIndicatorEnabledId));
  if (!enabled.value_or(false)) return false;
  NativeIndicator request;
  // The text is copied because the request outlives this call, while the view need not.
  if (label) request.label = std::string(*label);
  request.layer_id = region.layer_id;
  request.layer_order = static_cast<std::uint8_t>(region.layer_order);
  request.rect = rect;
  request.clip = region.clip;
  request.background = background;
  request.zoom = ctx.viewport().zoom;
  request.pixels_per_point = ctx.viewport().pixels_per_point;
  request.reduced_motion = region.style.animation_time == 0.0f;

  bool live = false;
  if (const auto* list = ctx.memory().get_ptr<std::vector<NativeIndicator>>(Id::from(kNativeIndicatorLiveId)))
    for (const NativeIndicator& l : *list) live = live || same_indicator(l, request);

  // The request is queued even when a match was found, so a live indicator is asked for again
  // whenever it is laid out.
  const Id requests = Id::from(kNativeIndicatorRequestsId);
  ctx.memory().get_or_insert_with<std::vector<NativeIndicator>>(requests, [] { return std::vector<NativeIndicator>{}; })
      .push_back(std::move(request));
  // Without this a frame laid out in two passes would hand the same spinner over twice.
  ctx.drop_if_pass_discarded(requests);
  return live;
}

std::vector<NativeIndicator> live_indicators(const GuiContext& ctx) {
  return ctx.memory().get<std::vector<NativeIndicator>>(Id::from(kNativeIndicatorLiveId)).value_or(
      std::vector<NativeIndicator>{});
}

std::vector<NativeIndicator> take_indicator_requests(GuiContext& ctx) {
  return ctx.memory().take<std::vector<NativeIndicator>>(Id::from(kNativeIndicatorRequestsId)).value_or(
      std::vector<NativeIndicator>{});
}

void set_live_indicators(GuiContext& ctx, std::vector<NativeIndicator> live) {
  ctx.memory().put(Id::from(kNativeIndicatorLiveId), std::move(live));
}

}  // namespace k7_gui
