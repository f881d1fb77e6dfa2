/*
 * Turns an appearance mode and a theme number into a palette, a light or dark style, and finally
 * ImGui's own style. install_palette drives the chain: it settles on light or dark, fetches the
 * palette, writes it to the thread's slot, and compares it with the copy in the context's memory.
 * Only on a difference does it run build_style and apply_imgui_style. The state is split in two:
 * colour accessors read the thread-local slot, while the kit style and the comparison copy belong
 * to the GUI context.
 */
#include "timeline/ui/widgets/style.hpp"

#include "gui/k7_gui/color.hpp"
#include "imgui.h"

namespace widgets {

namespace {

using k7_gui::Vec2;
using k7_text_job::FontFamily;
using k7_text_job::FontId;

// Both entries sit in the same memory but hold different types, so the two names must stay
// distinct or one entry would replace the other.
const k7_gui::Id kPaletteId = k7_gui::Id::from("quillmarsh-palette");
const k7_gui::Id kKitStyleId = k7_gui::Id::from("quillmarsh-kit-style");

// Each cast keeps only the low eight bits of the shifted value: 0x5AAAFF splits into 0x5A, 0xAA
// and 0xFF, and bits above the 24th are dropped.
constexpr Color rgb(std::uint32_t hex) {
  return Color::from_rgb(static_cast<std::uint8_t>(hex >> 16), static_cast<std::uint8_t>(hex >> 8),
                         static_cast<std::uint8_t>(hex));
}

// Black at alpha n on light palettes, white at alpha n on dark ones.
Color tint(bool dark, std::uint8_t n) {
  // Premultiplied channels are already scaled by alpha, so white at alpha 15 is (15, 15, 15, 15),
  // while black keeps zero channels at any alpha.
  return dark ? Color::from_rgba_premultiplied(n, n, n, n) : Color::from_rgba_premultiplied(0, 0, 0, n);
}

// The initializer runs once per thread, when palette_slot is first reached, so a read before any
// install still gets a complete palette.
struct PaletteCell {
  Palette palette = palette_for_theme(0, true);
};

// Filled by position, so the order must match the fields of WidgetVisuals. The last value is the
// expansion, which is zero for all states built here.
WidgetVisuals state(Color fill, Color weak, StrokeStyle border, StrokeStyle fg, float radius) {
  return {fill, weak, border, fg, radius, 0.0f};
}

}  // namespace

// --- the current palette -------------------------------------------------

Palette& palette_slot() {
  // The reference lasts as long as the thread, and install_palette assigns through it; code that
  // needs colours that stay put should take the copy from palette().
  thread_local PaletteCell cell;
  return cell.palette;
}

Palette palette() { return palette_slot(); }

// The accessors read the slot again on each call, so a colour asked for after an install is
// already the new one, even within the same frame.
Color palette_text() { return palette_slot().text; }
Color palette_text_secondary() { return palette_slot().text_secondary; }
Color palette_text_muted() { return palette_slot().text_muted; }
Color palette_text_body() { return palette_slot().text_body; }
Color palette_text_disabled() { return palette_slot().text_disabled; }
Color palette_surface() { return palette_slot().surface; }
Color palette_raised() { return palette_slot().raised; }
Color palette_hover() { return palette_slot().hover; }
Color palette_border() { return palette_slot().border; }
Color palette_border_strong() { return palette_slot().border_strong; }
Color palette_accent() { return palette_slot().accent; }
Color palette_accent_text() { return palette_slot().accent_text; }

// --- defaults of the GUI layer ------------------------------------------------

Visuals Visuals::defaults(bool dark) {
  // Fields not assigned below keep the initializers of Visuals, such as corner radii of 6 and a
  // resize corner of 12.
  Visuals v;
  v.dark = dark;
  const Color fg = dark ? rgb(0xB4B4B4) : rgb(0x505050);
  const Color strong = dark ? rgb(0xFFFFFF) : rgb(0x000000);
  const Color base = dark ? rgb(0x1B1B1B) : rgb(0xF8F8F8);
  const Color widget = dark ? rgb(0x3C3C3C) : rgb(0xE6E6E6);
  const Color widget_hover = dark ? rgb(0x464646) : rgb(0xDCDCDC);
  const Color widget_active = dark ? rgb(0x373737) : rgb(0xA5A5A5);
  v.noninteractive = state(base, base, {1, dark ? rgb(0x3C3C3C) : rgb(0xBEBEBE)}, {1, fg}, 2);
  v.inactive = state(widget, widget, {}, {1, fg}, 2);
  v.hovered = state(widget_hover, widget_hover, {1, dark ? rgb(0x969696) : rgb(0x696969)}, {1.5f, strong}, 3);
  v.active = state(widget_active, widget_active, {1, strong}, {2, strong}, 2);
  v.open = state(dark ? rgb(0x2D2D2D) : rgb(0xDCDCDC), widget, {1, dark ? rgb(0x3C3C3C) : rgb(0xA0A0A0)},
                 {1, dark ? rgb(0xD2D2D2) : rgb(0x000000)}, 2);
  v.text_color = dark ? rgb(0xB4B4B4) : rgb(0x3C3C3C);
  v.weak_text_color = dark ? rgb(0x808080) : rgb(0x8C8C8C);
  v.hyperlink_color = dark ? rgb(0x5AAAFF) : rgb(0x009BFF);
  v.window_fill = base;
  v.panel_fill = base;
  v.faint_bg_color = dark ? rgb(0x202020) : rgb(0xF2F2F2);
  v.extreme_bg_color = dark ? rgb(0x0A0A0A) : rgb(0xFFFFFF);
  v.code_bg_color = dark ? rgb(0x404040) : rgb(0xE6E6E6);
  v.warn_fg_color = dark ? rgb(0xFF8F00) : rgb(0xFF6400);
  v.error_fg_color = dark ? rgb(0xFF0000) : rgb(0xFF0000);
  v.selection_fill = dark ? rgb(0x005CB3) : rgb(0x90D1FF);
  v.selection_stroke = {1, dark ? rgb(0xC0DEFF) : rgb(0x005A8C)};
  // Takes its colour from the selection stroke, so it has to follow the line that sets that
  // stroke.
  v.text_cursor = {2, v.selection_stroke.color};
  v.window_stroke = {1, dark ? rgb(0x3C3C3C) : rgb(0xBEBEBE)};
  // With black, only the alpha matters: 96 of 255 is about 38% on dark, 25 about 10% on light.
  v.window_shadow = {{10, 20}, 15, 0, Color::from_rgba_premultiplied(0, 0, 0, dark ? 96 : 25)};
  v.popup_shadow = {{6, 10}, 8, 0, Color::from_rgba_premultiplied(0, 0, 0, dark ? 96 : 25)};
  return v;
}

StyleForm StyleForm::defaults(bool dark) {
  // Only the visuals depend on the form; spacing, interaction and text styles start from the same
  // member initializers in both.
  StyleForm s;
  s.visuals = Visuals::defaults(dark);
  return s;
}

// --- the kit's style -----------------------------------------------------

StyleForm build_style(const StyleForm& form, const Palette& p) {
  // The palette decides the form, not the style passed in. A light style combined with a dark
  // palette comes out dark, so callers must pair them, as install_palette does.
  const bool dark = p.dark;
  // Starting from a copy carries over settings that are not assigned below, such as animation_time
  // and scroll_animation. Visuals are reset on purpose, so earlier edits to them do not survive a
  // rebuild.
  StyleForm s = form;
  Visuals& v = s.visuals;
  v = Visuals::defaults(dark);

  const StrokeStyle none{};
  const StrokeStyle fg_secondary{1, p.text_secondary}, fg_text{1, p.text};
  v.noninteractive = state(p.raised, p.raised, {0.5f, tint(dark, 20)}, fg_secondary, 6);
  // The two fills differ here: the weak one is transparent, so an idle button shows no background,
  // while widgets that need a background still get the faint tint.
  v.inactive = state(tint(dark, 15), Color::transparent(), none, fg_secondary, 6);
  v.hovered = state(tint(dark, 15), tint(dark, 15), none, fg_text, 6);
  v.active = state(tint(dark, 26), tint(dark, 26), none, fg_text, 6);
  v.open = state(tint(dark, 26), tint(dark, 26), none, fg_text, 6);

  v.text_color = p.text;
  v.weak_text_color = p.text_secondary;
  v.hyperlink_color = p.accent_text;
  v.window_fill = p.raised;
  v.panel_fill = p.surface;
  v.faint_bg_color = p.raised;
  v.extreme_bg_color = p.background;
  v.code_bg_color = p.hover;
  v.warn_fg_color = dark ? rgb(0xF2CF76) : rgb(0x725316);
  v.error_fg_color = dark ? rgb(0xF17471) : rgb(0x9D302D);
  v.selection_fill = fade_channels(p.accent, 0.27f);
  v.selection_stroke = {1, p.accent_text};
  v.text_cursor = {1.5f, p.text};
  v.window_stroke = {0.5f, tint(dark, 41)};
  v.window_corner_radius = 10;
  v.menu_corner_radius = 8;
  v.window_shadow = {{0, 8}, 20, 0, Color::from_rgba_premultiplied(0, 0, 0, 110)};
  // Copies the window shadow, so any change to that shadow must come before this line.
  v.popup_shadow = v.window_shadow;
  v.resize_corner_size = 0;
  v.button_frame = true;
  v.collapsing_header_frame = false;
  v.indent_has_left_vline = false;
  v.striped = false;
  v.slider_trailing_fill = true;

  Spacing& sp = s.spacing;
  sp.item_spacing = {8, 8};
  sp.button_padding = {8, 5};
  // Only the height is set; the minimum width stays as the incoming form had it, 40 by default.
  sp.interact_size.y = 28;
  sp.window_margin = 16;
  sp.menu_margin = 6;
  sp.tooltip_width = 320;
  // Discards the incoming scroll settings as a whole, so overrides placed above this line would be
  // lost.
  sp.scroll = ScrollStyle{};  // the remaining numeric settings at their defaults
  sp.scroll.floating = true;
  sp.scroll.floating_allocated_width = 0;
  sp.scroll.bar_width = 4;
  // Equal to bar_width, so the bar is equally thick whether the pointer is near or away.
  sp.scroll.floating_width = 4;
  sp.scroll.handle_min_length = 12;
  sp.scroll.bar_inner_margin = 4;
  sp.scroll.bar_outer_margin = 0;
  sp.scroll.dormant_background_opacity = 0;
  sp.scroll.active_background_opacity = 0;
  sp.scroll.interact_background_opacity = 0;
  // With all three backgrounds at zero, only the handle is visible. These three steps become the
  // opacities of ImGui's normal, hovered and active scroll bar grab.
  sp.scroll.dormant_handle_opacity = 0.15f;
  sp.scroll.active_handle_opacity = 0.3f;
  sp.scroll.interact_handle_opacity = 0.5f;

  s.interaction.tooltip_delay = 0.35f;
  s.interaction.selectable_labels = true;

  s.text_styles.small = {12, FontFamily::proportional()};
  s.text_styles.body = {13, FontFamily::proportional()};
  s.text_styles.button = {13, FontFamily::proportional()};
  s.text_styles.heading = {17, FontFamily::proportional()};
  s.text_styles.monospace = {13, FontFamily::monospace()};
  return s;
}

// Writes only the fields named here and leaves the rest of the ImGui style as it was. The values
// do not build on earlier ones, so repeating the call with the same form changes nothing.
void apply_imgui_style(const StyleForm& form, ImGuiStyle& st) {
  const Visuals& v = form.visuals;
  const Spacing& sp = form.spacing;
  st.ItemSpacing = {sp.item_spacing.x, sp.item_spacing.y};
  st.FramePadding = {sp.button_padding.x, sp.button_padding.y};
  st.WindowPadding = {sp.window_margin, sp.window_margin};
  st.WindowRounding = v.window_corner_radius;
  st.ChildRounding = v.window_corner_radius;
  st.PopupRounding = v.menu_corner_radius;
  // One radius serves frames, grabs, tabs and scroll bars, so changing the inactive state's radius
  // in build_style moves all four.
  st.FrameRounding = v.inactive.corner_radius;
  st.GrabRounding = v.inactive.corner_radius;
  st.TabRounding = v.inactive.corner_radius;
  st.ScrollbarRounding = v.inactive.corner_radius;
  // The stroke width is reduced to on or off: the kit's 0.5 becomes a full 1, and only a width of
  // 0 removes the border.
  st.WindowBorderSize = v.window_stroke.width > 0 ? 1.0f : 0.0f;
  st.PopupBorderSize = st.WindowBorderSize;
  st.FrameBorderSize = 0.0f;
  st.ScrollbarSize = sp.scroll.bar_width;
  st.GrabMinSize = sp.scroll.handle_min_length;

  // Expands the packed 32-bit colour into the floats ImGui stores. In the list below, windows take
  // the panel fill while popups, title bars and menu bars take the window fill. Buttons use the
  // weak fills, so they stay transparent until hovered, whereas tabs and headers use the regular
  // ones.
  auto set = [&st](ImGuiCol idx, Color c) { st.Colors[idx] = ImGui::ColorConvertU32ToFloat4(k7_gui::to_imgui(c)); };
  set(ImGuiCol_Text, v.text_color);
  set(ImGuiCol_TextDisabled, v.weak_text_color);
  set(ImGuiCol_WindowBg, v.panel_fill);
  set(ImGuiCol_ChildBg, Color::transparent());
  set(ImGuiCol_PopupBg, v.window_fill);
  set(ImGuiCol_Border, v.window_stroke.color);
  set(ImGuiCol_BorderShadow, Color::transparent());
  set(ImGuiCol_FrameBg, v.extreme_bg_color);
  set(ImGuiCol_FrameBgHovered, v.hovered.bg_fill);
  set(ImGuiCol_FrameBgActive, v.active.bg_fill);
  set(ImGuiCol_TitleBg, v.window_fill);
  set(ImGuiCol_TitleBgActive, v.window_fill);
  set(ImGuiCol_TitleBgCollapsed, v.window_fill);
  set(ImGuiCol_MenuBarBg, v.window_fill);
  set(ImGuiCol_ScrollbarBg, Color::transparent());
  set(ImGuiCol_ScrollbarGrab, k7_gui::with_opacity(v.text_color, sp.scroll.dormant_handle_opacity));
  set(ImGuiCol_ScrollbarGrabHovered, k7_gui::with_opacity(v.text_color, sp.scroll.active_handle_opacity));
  set(ImGuiCol_ScrollbarGrabActive, k7_gui::with_opacity(v.text_color, sp.scroll.interact_handle_opacity));
  set(ImGuiCol_CheckMark, v.text_color);
  set(ImGuiCol_SliderGrab, v.selection_stroke.color);
  set(ImGuiCol_SliderGrabActive, v.selection_stroke.color);
  set(ImGuiCol_Button, v.inactive.weak_bg_fill);
  set(ImGuiCol_ButtonHovered, v.hovered.weak_bg_fill);
  set(ImGuiCol_ButtonActive, v.active.weak_bg_fill);
  set(ImGuiCol_Header, v.active.bg_fill);
  set(ImGuiCol_HeaderHovered, v.hovered.bg_fill);
  set(ImGuiCol_HeaderActive, v.active.bg_fill);
  set(ImGuiCol_Separator, v.noninteractive.bg_stroke.color);
  set(ImGuiCol_SeparatorHovered, v.hovered.bg_fill);
  set(ImGuiCol_SeparatorActive, v.active.bg_fill);
  set(ImGuiCol_ResizeGrip, Color::transparent());
  set(ImGuiCol_ResizeGripHovered, Color::transparent());
  set(ImGuiCol_ResizeGripActive, Color::transparent());
  set(ImGuiCol_Tab, v.inactive.bg_fill);
  set(ImGuiCol_TabHovered, v.hovered.bg_fill);
  set(ImGuiCol_TabActive, v.active.bg_fill);
  set(ImGuiCol_TabUnfocused, v.inactive.bg_fill);
  set(ImGuiCol_TabUnfocusedActive, v.active.bg_fill);
  set(ImGuiCol_TableRowBgAlt, v.faint_bg_color);
  set(ImGuiCol_TextSelectedBg, v.selection_fill);
  set(ImGuiCol_NavHighlight, v.selection_stroke.color);
}

KitStyle& kit_style(k7_gui::GuiContext& ctx) {
  // Callers get the stored object itself, so install_palette can change it in place without
  // putting it back.
  return ctx.memory().get_or_insert_with<KitStyle>(kKitStyleId, [] { return KitStyle{}; });
}

// Ask again after an install: when the form switches, an older reference still points at the form
// that is no longer in use.
const StyleForm& current_style(k7_gui::GuiContext& ctx) { return kit_style(ctx).current(); }

bool install_palette(k7_gui::GuiContext& ctx, std::uint8_t mode, std::uint8_t theme) {
  // Starting from true sends unknown modes to dark. Under the system mode, only an explicit light
  // appearance gives light, so an OS without a preference also ends up dark.
  bool dark = true;
  if (mode == kModeSystem) dark = ctx.viewport().appearance != k7_gui::Appearance::Light;
  else if (mode == kModeLight) dark = false;
  const Palette p = palette_for_theme(theme, dark);
  // Must precede the early return below. The slot belongs to the thread and the installed copy to
  // the context, so an unchanged copy does not prove that this thread's slot is current.
  palette_slot() = p;

  k7_gui::Memory& memory = ctx.memory();
  // The pointer is null on the first install, which then goes on to build. Only palettes are
  // compared, so an edit to the kit style alone does not trigger a rebuild.
  if (const Palette* installed = memory.get_ptr<Palette>(kPaletteId); installed && *installed == p) return false;
  memory.put(kPaletteId, p);

  KitStyle& kit = kit_style(ctx);
  // Only the form being shown is rebuilt; the other keeps its last state until a palette of its
  // kind is installed.
  StyleForm& form = dark ? kit.dark : kit.light;
  form = build_style(form, p);
  kit.dark_theme = dark;
  ctx.style().animation_time = form.interaction.animation_time;

  // ImGui::GetStyle works on the current ImGui context, so this context's own is made current for
  // the write. The previous one is then restored, even if it was null.
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(ctx.imgui());
  apply_imgui_style(form, ImGui::GetStyle());
  ImGui::SetCurrentContext(previous);
  return true;
}

// Goes through the same comparison, so repeating it with nothing changed returns false and
// rebuilds nothing.
bool install_default_palette(k7_gui::GuiContext& ctx) { return install_palette(ctx, kModeDark, 0); }

}  // namespace widgets
