/*
 * Builds the kit's small controls in immediate mode: a call lays out text, reserves a rectangle
 * from the measured size, and paints into it during the same frame. Layout comes before allocation
 * because the size depends on it, and allocation comes before painting because the response
 * carries both the rectangle and the hover and click state. Where a control changes a value or
 * reports itself, that happens before or apart from the visibility test, so it does not depend on
 * being painted. Checked, selected and open states belong to the caller. Avatars derive their
 * colour and letter from the name alone, so a name looks the same wherever it is drawn.
 */
#include "timeline/ui/widgets/basic_widgets.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/locid.h>

#include <algorithm>
#include <cmath>

#include "gui/k7_gui/access.hpp"
#include "gui/k7_gui/painter.hpp"
#include "gui/k7_gui/text_layout.hpp"
#include "imgui.h"
#include "timeline/ui/icon/icon.hpp"
#include "timeline/ui/widgets/button.hpp"
#include "timeline/ui/widgets/frames.hpp"
#include "timeline/ui/widgets/icon_button.hpp"
#include "timeline/ui/widgets/place.hpp"
#include "timeline/ui/widgets/spinner.hpp"
#include "timeline/ui/widgets/style.hpp"
#include "timeline/ui/widgets/tooltip.hpp"

namespace widgets {

using k7_gui::Color;
using k7_gui::Painter;
using k7_gui::Rect;
using k7_gui::Response;
using k7_gui::Vec2;
using k7_text_job::styled_text_job;

namespace {

// Overrides the job's own wrapping so that the text stays on one row and ends in an ellipsis when
// it does not fit; the cut may fall inside a word. A negative width counts as 0. Callers read
// `elided` on the result to learn whether text was cut.
std::shared_ptr<const k7_gui::Galley> one_row(k7_gui::GuiContext& ctx, k7_text_job::TextJob job, float width) {
  job.wrap.max_width = std::max(width, 0.0f);
  job.wrap.max_rows = 1;
  job.wrap.break_anywhere = true;
  job.wrap.overflow_character = U'\u2026';
  return k7_gui::layout_text_galley(ctx, std::move(job));
}

// Text laid out with the placeholder colour takes `c` here, so a widget can choose the colour
// after it knows its hover state without laying the text out again.
void paint(k7_gui::GuiContext& ctx, const k7_gui::Galley& g, Vec2 pos, Color c) {
  k7_gui::paint_galley(ctx, nullptr, pos, g, {.fallback = c});
}

float centre_y(const Rect& r) { return (r.top + r.bottom) * 0.5f; }

}  // namespace

// --- switch row ----------------------------------------------------------------

Response switch_row(k7_gui::Region& region, std::string_view title, std::string_view description, bool& value) {
  k7_gui::GuiContext& ctx = *region.ctx;
  const float w = std::max(region.available.x, 0.0f);
  auto tjob = styled_text_job(title, 13.0f, 500.0f, Color::placeholder());
  // The 56 points are 8 before the text and 48 at the right: the track covers the span from 36 to
  // 8 points off the right edge, which leaves a gap of 12 between text and track.
  tjob.wrap.max_width = std::max(w - 56.0f, 0.0f);
  const auto tg = k7_gui::layout_text_galley(ctx, std::move(tjob));
  std::shared_ptr<const k7_gui::Galley> dg;
  float h = tg->size.y;
  if (!description.empty()) {
    auto djob = styled_text_job(description, 12.0f, 440.0f, Color::placeholder());
    djob.wrap.max_width = std::max(w - 56.0f, 0.0f);
    dg = k7_gui::layout_text_galley(ctx, std::move(djob));
    h += 2.0f + dg->size.y;
  }
  // The text gets 8 points above and below, with a floor of 36: a 16-point title alone would give
  // 32 and is raised to 36.
  Response r = k7_gui::allocate(ctx, id_text(title, "##switch"), {w, std::max(h + 16.0f, 36.0f)}, k7_gui::Sense::Click);
  if (r.clicked) {
    value = !value;
    r.mark_changed();
  }
  // Reported after the toggle, so the switch's new value is announced in the frame of the click.
  k7_gui::report(ctx, r, [&] { return k7_gui::WidgetInfo{k7_gui::Role::Switch, r.enabled, std::string(title), value}; });
  // Called before the visibility return, so the animation is also told of the value while the row
  // is out of view.
  const float t = ctx.animate_bool(r.id.with("switch"), value, region.style.animation_time);
  if (!r.visible) return r;
  const Palette p = palette();
  const Painter painter = Painter::current();
  if (r.enabled) {
    if (r.pressed) painter.rect_filled(r.rect, 6.0f, overlay_strong_color());
    else if (r.hovered || r.has_focus) painter.rect_filled(r.rect, 6.0f, overlay_faint_color());
  }
  const float cy = centre_y(r.rect);
  // Title and description are centred as one block; `h` already includes the 2-point gap between
  // them.
  const float top = cy - h * 0.5f;
  paint(ctx, *tg, {r.rect.left + 8.0f, top}, p.text);
  if (dg) paint(ctx, *dg, {r.rect.left + 8.0f, top + tg->size.y + 2.0f}, p.text_muted);
  const float tx = r.rect.right - 22.0f;
  const Rect track{tx - 14.0f, cy - 8.0f, tx + 14.0f, cy + 8.0f};
  painter.rect_filled(track, 8.0f, blend_colors(p.border, p.accent, t));
  // The knob's centre moves from 8 points inside the left end (t = 0) to 20 (t = 1), which is 8
  // from the right end of the 28-point track; radius 6 leaves a 2-point margin at both ends.
  painter.circle_filled({track.left + 8.0f + 12.0f * t, cy}, 6.0f, p.text);
  if (r.has_focus && ctx.focus_visible()) {
    const Rect ring{track.left - 2, track.top - 2, track.right + 2, track.bottom + 2};
    painter.rect_stroke(ring, 8.0f, k7_gui::Stroke{1.5f, p.accent_text, k7_gui::StrokeKind::Outside});
  }
  return r;
}

// --- checkbox ------------------------------------------------------------------

Response checkbox(k7_gui::Region& region, std::string_view label, bool& value) {
  k7_gui::GuiContext& ctx = *region.ctx;
  constexpr float kBox = 14.0f, kGap = 6.0f;
  // Never narrower than the box, so the box keeps its shape in a region with no room for the
  // label.
  const float w = std::max(region.available.x, kBox);
  auto job = styled_text_job(label, 13.0f, 440.0f, Color::placeholder());
  job.wrap.max_width = std::max(w - kBox - kGap, 1.0f);
  const auto g = k7_gui::layout_text_galley(ctx, std::move(job));
  const float h = std::max(g->size.y, 20.0f);
  // The clickable area ends with the label instead of filling the region: a 50-point label in a
  // 200-point region gives 14 + 6 + 50 = 70 points.
  Response r = k7_gui::allocate(ctx, id_text(label, "##checkbox"), {std::min(w, kBox + kGap + g->size.x), h},
                                k7_gui::Sense::Click);
  if (r.clicked && r.enabled) {
    value = !value;
    r.mark_changed();
  }
  k7_gui::report(ctx, r, [&] {
    return k7_gui::WidgetInfo{k7_gui::Role::CheckBox, r.enabled, std::string(label), value};
  });
  if (!r.visible) return r;
  const Palette p = palette();
  // This opacity dims the box, check mark and ring; the label is not drawn through this painter,
  // so it is given the same 0.5 separately below.
  const Painter painter = Painter::current(r.enabled ? 1.0f : 0.5f);
  const float cy = centre_y(r.rect);
  const Rect box{r.rect.left, cy - kBox * 0.5f, r.rect.left + kBox, cy + kBox * 0.5f};
  if (value) {
    painter.rect_filled(box, 3.0f, p.accent);
    icon::paint_icon(icon::Icon::Check, painter, box, 12.0f, p.text);
  } else {
    painter.rect_filled(box, 3.0f, r.hovered && r.enabled ? overlay_faint_color() : Color::transparent());
    // An inside stroke keeps the empty box to the same 14 points as the filled one, so toggling
    // does not change its outer size.
    painter.rect_stroke(box, 3.0f, k7_gui::Stroke{1.0f, p.text_muted, k7_gui::StrokeKind::Inside});
  }
  if (r.has_focus && ctx.focus_visible()) {
    const Rect ring{box.left - 2, box.top - 2, box.right + 2, box.bottom + 2};
    painter.rect_stroke(ring, 4.0f, k7_gui::Stroke{1.5f, p.accent_text, k7_gui::StrokeKind::Outside});
  }
  k7_gui::paint_galley(ctx, nullptr, {box.right + kGap, cy - g->size.y * 0.5f}, *g,
                       {.fallback = p.text, .opacity = r.enabled ? 1.0f : 0.5f});
  return r;
}

// --- tabs ----------------------------------------------------------------------

TabResult tab_item(k7_gui::Region& region, std::string_view title, bool selected, bool busy, bool attention) {
  k7_gui::GuiContext& ctx = *region.ctx;
  // Measured in the selected weight even when the tab is not selected, so that selecting a tab
  // does not change its width and shift its neighbours.
  const auto bold = one_row(ctx, styled_text_job(title, 13.0f, 530.0f, Color::placeholder()), 168.0f);
  // A cut title fills its whole 168 points, so a long title gives a full-width tab.
  const float bold_w = bold->elided ? 168.0f : bold->size.x;
  // The title starts 10 points in and the other 46 hold the mark and the close square. A 100-point
  // title gives 156; a cut one gives 168 + 56 = 224, exactly the upper limit.
  const float width = std::clamp(bold_w + 56.0f, 72.0f, 224.0f);
  TabResult out;
  Response& r = out.response;
  r = k7_gui::allocate(ctx, id_text(title, "##tab"), {width, 28.0f}, k7_gui::Sense::Click);
  k7_gui::report(ctx, r, [&] { return k7_gui::WidgetInfo{k7_gui::Role::Tab, r.enabled, std::string(title), selected}; });
  const float cy = centre_y(r.rect);
  const Rect close_rect{r.rect.right - 24.0f, cy - 10.0f, r.rect.right - 4.0f, cy + 10.0f};
  // The close square lies inside the tab's rectangle but has its own response, with an id derived
  // from the tab's. Hover therefore has to be combined from both wherever the whole tab is meant.
  const Response close = interact_at(ctx, imgui_id_of(r.id.with("close")), close_rect, k7_gui::Sense::Click);
  k7_gui::report(ctx, close, [&] { return k7_gui::WidgetInfo{k7_gui::Role::Button, close.enabled, "Close tab"}; });
  out.close_clicked = close.clicked;
  // True in the frame the middle button goes down, not on release, over the title or the close
  // square alike.
  out.middle_clicked = r.enabled && (r.hovered || close.hovered) && ImGui::IsMouseClicked(ImGuiMouseButton_Middle);
  if (!r.visible) return out;

  const Palette p = palette();
  const Painter painter = Painter::current();
  const bool hovered = r.hovered || close.hovered;
  Color bg = Color::transparent();
  if (selected) bg = overlay_strong_color();
  else if (hovered && r.enabled) bg = overlay_faint_color();
  painter.rect_filled(r.rect, 6.0f, bg);
  // The lighter label is limited to the bold width, rounded up plus half a point, so that rounding
  // alone does not cut it: a bold width of 80.3 allows 81.5.
  const auto label = selected ? bold
                              : one_row(ctx, styled_text_job(title, 13.0f, 440.0f, Color::placeholder()),
                                        std::ceil(bold_w) + 0.5f);
  paint(ctx, *label, {r.rect.left + 10.0f, cy - label->size.y * 0.5f}, (selected || hovered) ? p.text : p.text_muted);
  if (selected || hovered) {
    if (close.hovered) painter.rect_filled(close_rect, 4.0f, overlay_faint_color());
    icon::paint_icon(icon::Icon::CloseSmall, painter, close_rect, 14.0f, close.hovered ? p.text_body : p.text_muted);
  }
  const Vec2 mark{r.rect.right - 34.0f, cy};
  // Busy wins over attention, as both use the same spot. The spinner is given an opaque
  // background, so the tab's overlay is first composed onto the surface colour.
  if (busy) {
    indicator_spinner(region, {mark.x - 6, mark.y - 6, mark.x + 6, mark.y + 6}, r.id.with("activity"),
                      compose_opaque(p.surface, bg));
  } else if (attention) {
    painter.circle_filled(mark, 3.0f, attention_color());
  }
  return out;
}

TabResult tab_item_plain(k7_gui::Region& region, std::string_view title, bool selected, bool busy) {
  return tab_item(region, title, selected, busy, false);
}

// --- caption, chevron ----------------------------------------------------------

Response section_label(k7_gui::Region& region, std::string_view text) {
  k7_gui::GuiContext& ctx = *region.ctx;
  const auto g = one_row(ctx, styled_text_job(text, 12.0f, 530.0f, palette_text_muted()), region.available.x);
  const Response r = k7_gui::allocate(ctx, id_text(text, "##caption"), {g->size.x, g->size.y}, k7_gui::Sense::Hover);
  if (r.visible) paint(ctx, *g, {r.rect.left, r.rect.top}, palette_text_muted());
  // The tooltip supplies the full text only when the caption was cut.
  if (g->elided) hover_tooltip(region, r, text);
  k7_gui::report(ctx, r, [&] { return k7_gui::WidgetInfo{k7_gui::Role::Label, true, std::string(text), std::nullopt}; });
  return r;
}

Response disclosure_toggle(k7_gui::Region& region, bool open) {
  k7_gui::GuiContext& ctx = *region.ctx;
  // The id text is the same on every call, so it cannot by itself tell two toggles apart.
  const Response r = k7_gui::allocate(ctx, "##disclosure", {16.0f, 22.0f}, k7_gui::Sense::Click);
  k7_gui::report(ctx, r, [&] {
    return k7_gui::WidgetInfo{k7_gui::Role::Button, r.enabled, open ? "Collapse" : "Expand", open};
  });
  if (!r.visible) return r;
  const Palette p = palette();
  const Color c = !r.enabled ? p.text_disabled : r.hovered ? p.text_body : p.text_muted;
  const auto g = k7_gui::layout_text_galley(ctx, styled_text_job(std::string_view(open ? "\u2304" : "\u203A"), 15.0f, 400.0f, c));
  // Centring uses the laid-out box rather than the visible ink, so each glyph gets its own small
  // upward shift: 2 points when open, 1 when closed.
  const float lift = open ? 2.0f : 1.0f;
  paint(ctx, *g, {(r.rect.left + r.rect.right - g->size.x) * 0.5f, centre_y(r.rect) - lift - g->size.y * 0.5f}, c);
  return r;
}

// --- avatar --------------------------------------------------------------------

std::string avatar_letter(std::string_view name) {
  // Finds the first alphabetic or numeric code point and upper-cases it: "#é1" gives "É".
  // Malformed UTF-8 becomes U+FFFD, which is neither, and is skipped. Stepping with `moveIndex32`
  // keeps surrogate pairs whole.
  const icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
  for (int32_t i = 0; i < s.length(); i = s.moveIndex32(i, 1)) {
    const UChar32 c = s.char32At(i);
    const int8_t type = u_charType(c);
    const bool numeric = type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
    if (!u_hasBinaryProperty(c, UCHAR_ALPHABETIC) && !numeric) continue;
    icu::UnicodeString one(c);
    // The root locale keeps "i" to "I" on every system. Full case mapping may lengthen the text,
    // as "ß" becomes "SS", so the result is not always one character.
    one.toUpper(icu::Locale::getRoot());
    std::string out;
    one.toUTF8String(out);
    return out;
  }
  // A middle dot stands in for an empty name or one without letters or numbers.
  return "\u00B7";
}

// A polynomial hash over the UTF-8 bytes, wrapping modulo 2^32. "ab" gives 97 · 31 + 98 = 3105,
// hue 225; an empty name gives 0. Reading bytes as unsigned keeps non-ASCII names from hashing
// differently where `char` is signed.
std::uint32_t avatar_hue(std::string_view name) {
  std::uint32_t h = 0;
  for (unsigned char b : name) h = h * 31u + b;
  return h % 360u;
}

// HSV to RGB with fixed saturation and value, so only the hue varies. Hue 225 gives hh = 3.75,
// sector 3 and f = 0.75, hence r = 0.3025, g = 0.364, b = 0.55, which encodes to (149, 163, 196).
Color avatar_opaque_color(std::uint32_t hue) {
  const double s = 0.45, v = 0.55;
  const double hh = (hue % 360u) / 60.0;
  const int sector = static_cast<int>(std::floor(hh)) % 6;
  const double f = hh - std::floor(hh);
  const double pv = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
  double r = 0, g = 0, b = 0;
  switch (sector) {
    case 0: r = v, g = t, b = pv; break;
    case 1: r = q, g = v, b = pv; break;
    case 2: r = pv, g = v, b = t; break;
    case 3: r = pv, g = q, b = v; break;
    case 4: r = t, g = pv, b = v; break;
    default: r = v, g = pv, b = q; break;
  }
  auto enc = [](double x) {
    // The HSV result is treated as linear light and goes through the sRGB curve, which brightens
    // it: 0.55 becomes 196, where plain scaling would give 140.
    const double e = x <= 0.0031308 ? x * 12.92 : 1.055 * std::pow(x, 1.0 / 2.4) - 0.055;
    return static_cast<std::uint8_t>(std::clamp(std::round(e * 255.0), 0.0, 255.0));
  };
  return Color::from_rgb(enc(r), enc(g), enc(b));
}

Color avatar_color(std::string_view name) { return fade_channels(avatar_opaque_color(avatar_hue(name)), 0.35f); }

Response initial_avatar(k7_gui::Region& region, std::string_view name, float size) {
  k7_gui::GuiContext& ctx = *region.ctx;
  // Written as a comparison so that NaN becomes 0 as well as negative sizes. A zero-sized avatar
  // is still allocated but paints nothing.
  const float side = size > 0.0f ? size : 0.0f;
  const Response r = k7_gui::allocate(ctx, "##avatar", {side, side}, k7_gui::Sense::Hover);
  if (!r.visible || side <= 0.0f) return r;
  Painter::current().rect_filled(r.rect, 4.0f, avatar_color(name));
  const auto g = k7_gui::layout_text_galley(ctx, styled_text_job(avatar_letter(name), 0.62f * side, 400.0f, palette_text()));
  paint(ctx, *g, {(r.rect.left + r.rect.right - g->size.x) * 0.5f, centre_y(r.rect) - g->size.y * 0.5f}, palette_text());
  return r;
}

// --- separator, rows, labels ---------------------------------------------------

void separator_line(k7_gui::Region& region) {
  // Reserves a full point of height and draws a half-point line through its middle.
  const Response r =
      k7_gui::allocate(*region.ctx, "##separator", {std::max(region.available.x, 0.0f), 1.0f}, k7_gui::Sense::Hover);
  if (!r.visible) return;
  const float y = centre_y(r.rect);
  const Vec2 line[] = {{r.rect.left, y}, {r.rect.right, y}};
  Painter::current().polyline(line, k7_gui::Stroke{0.5f, tint(20), k7_gui::StrokeKind::Middle});
}

Response presentation_row(k7_gui::Region& region, const std::variant<std::string, k7_text_job::TextJob>& text,
                          float max_width) {
  k7_gui::GuiContext& ctx = *region.ctx;
  const float limit = max_width > 0.0f ? max_width : 0.0f;
  k7_text_job::TextJob job;
  if (const auto* s = std::get_if<std::string>(&text)) {
    const auto& body = current_style(ctx).text_styles.body;
    k7_text_job::TextFormat f;
    f.family = body.family;
    f.size = body.size;
    job = k7_text_job::TextJob::single_section(*s, f);
  } else {
    // A prepared job keeps its own fonts and colours, but `one_row` still replaces its wrapping; a
    // plain string takes the body style instead.
    job = std::get<k7_text_job::TextJob>(text);
  }
  // Copied before the job is moved away, because the text is still needed for the id afterwards.
  const std::string id = job.text;
  const auto g = one_row(ctx, std::move(job), limit);
  const Response r = k7_gui::allocate(ctx, id_text(id, "##row"), {std::min(g->size.x, limit), 22.0f}, k7_gui::Sense::Click);
  if (!r.visible) return r;
  // Clipping to the overlap of row and region keeps text taller than the 22-point row from
  // spilling out, and the row from painting outside a scrolled region.
  Rect clip = r.rect;
  clip.left = std::max(clip.left, region.clip.left);
  clip.top = std::max(clip.top, region.clip.top);
  clip.right = std::min(clip.right, region.clip.right);
  clip.bottom = std::min(clip.bottom, region.clip.bottom);
  ImGui::PushClipRect({clip.left, clip.top}, {clip.right, clip.bottom}, true);
  paint(ctx, *g, {r.rect.left, centre_y(r.rect) - g->size.y * 0.5f}, palette_text());
  ImGui::PopClipRect();
  return r;
}

Response tool_title_text(k7_gui::Region& region, std::string_view text, float size, float weight, Color color) {
  k7_gui::GuiContext& ctx = *region.ctx;
  const std::string_view key = id_text(text, "##title");
  // The id is worked out before layout because the colour depends on the hover state, which exists
  // only from the previous frame at this point. Hover colour thus follows one frame late, and a
  // first frame uses `color`. Allocation below must use this same id or the lookup would not find
  // the title.
  const std::uint32_t id = ImGui::GetID(key.data(), key.data() + key.size());
  const auto prev = ctx.previous_response(k7_gui::Id::of_imgui(id));
  const Color c = (prev && prev->hovered) ? palette_text() : color;
  auto job = styled_text_job(text, size, weight, c);
  job.wrap.max_width = std::max(region.available.x, 0.0f);
  const auto g = k7_gui::layout_text_galley(ctx, std::move(job));
  const Response r = k7_gui::allocate_id(ctx, id, {g->size.x, g->size.y}, k7_gui::Sense::Click);
  if (r.visible) paint(ctx, *g, {r.rect.left, r.rect.top}, c);
  return r;
}

// The result starts at the first match and includes the pattern: "a=b" with "=" gives "=b". No
// match gives an empty view, and an empty pattern gives the whole text. The view points into
// `text`, which must outlive it.
std::string_view str_after_match(std::string_view text, std::string_view pattern) {
  const std::size_t at = text.find(pattern);
  return at == std::string_view::npos ? std::string_view{} : text.substr(at);
}

}  // namespace widgets
