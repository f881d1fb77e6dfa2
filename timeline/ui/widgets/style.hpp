// widgets style: the current palette of each thread, and the kit's visual
// style derived from it (one style for the light form, one for the dark
// form, and which of them is in use), translated into ImGui's one style.
//
//   install_default_palette(ctx);          // at start-up, after install_fonts
//   install_palette(ctx, mode, theme);     // every frame; cheap when unchanged
//   Color c = palette_text();              // current palette of this thread
//   const StyleForm& s = current_style(ctx);   // what ImGui cannot hold: shadows, tooltip, scroll bars
//
// The current palette is thread-local: only the UI thread installs one; any
// other thread reads theme 0 dark (capture colours on the UI thread instead).
// The installed copy that detects changes lives in the GUI context's memory
// under "quillmarsh-palette"; the kit style under "quillmarsh-kit-style".
// Nothing here is saved.
#pragma once

#include <cstdint>

#include "gui/k7_gui/context.hpp"
#include "gui/k7_text_job/text_job.hpp"
#include "timeline/ui/widgets/palette.hpp"

struct ImGuiStyle;

namespace widgets {

// --- the current palette -------------------------------------------------

// The calling thread's palette cell, set to theme 0 dark on first use.
// Every accessor reads through it. Cost: a thread-local access.
Palette& palette_slot();
// A copy of the current palette.
Palette palette();

Color palette_text();
Color palette_text_secondary();
Color palette_text_muted();
Color palette_text_body();
Color palette_text_disabled();
Color palette_surface();
Color palette_raised();
Color palette_hover();
Color palette_border();
Color palette_border_strong();
Color palette_accent();
Color palette_accent_text();

// --- the visual style ------------------------------------------------------

struct StrokeStyle {
  float width = 0.0f;  // points; 0 with a transparent colour is "none"
  Color color = Color::transparent();
  friend bool operator==(const StrokeStyle&, const StrokeStyle&) = default;
};

struct Shadow {
  k7_gui::Vec2 offset;
  float blur = 0.0f, spread = 0.0f;
  Color color = Color::transparent();
  friend bool operator==(const Shadow&, const Shadow&) = default;
};

// How a widget looks in one interaction state. `bg_fill` is the background
// of widgets that always have one (check boxes, radio buttons, slider
// rails); `weak_bg_fill` that of widgets whose fill is optional (buttons);
// `fg_stroke` draws text, icons and lines on the widget.
struct WidgetVisuals {
  Color bg_fill, weak_bg_fill;
  StrokeStyle bg_stroke, fg_stroke;
  float corner_radius = 0.0f;
  float expansion = 0.0f;
  friend bool operator==(const WidgetVisuals&, const WidgetVisuals&) = default;
};

struct Visuals {
  bool dark = true;
  WidgetVisuals noninteractive, inactive, hovered, active, open;
  Color text_color;       // default text
  Color weak_text_color;  // secondary text
  Color hyperlink_color;
  Color window_fill, panel_fill, faint_bg_color, extreme_bg_color, code_bg_color;
  Color warn_fg_color, error_fg_color;
  Color selection_fill;
  StrokeStyle selection_stroke;
  StrokeStyle text_cursor;
  bool text_cursor_blink = true;
  bool text_cursor_preview = false;
  StrokeStyle window_stroke;
  float window_corner_radius = 6.0f;
  float menu_corner_radius = 6.0f;
  Shadow window_shadow, popup_shadow;
  float resize_corner_size = 12.0f;
  bool button_frame = true;
  bool collapsing_header_frame = false;
  bool indent_has_left_vline = true;
  bool striped = false;
  bool slider_trailing_fill = false;

  // The GUI layer's own default visuals of a form.
  static Visuals defaults(bool dark);
  friend bool operator==(const Visuals&, const Visuals&) = default;
};

// Scroll bars. Floating bars lie over the content and take no layout space.
struct ScrollStyle {
  bool floating = true;
  float floating_allocated_width = 0.0f;
  float bar_width = 10.0f;
  float floating_width = 2.0f;  // width while the pointer is away
  float handle_min_length = 12.0f;
  float bar_inner_margin = 4.0f;
  float bar_outer_margin = 0.0f;
  float dormant_background_opacity = 0.0f;
  float active_background_opacity = 0.4f;
  float interact_background_opacity = 0.7f;
  float dormant_handle_opacity = 0.0f;
  float active_handle_opacity = 0.6f;
  float interact_handle_opacity = 1.0f;
  bool foreground_color = true;
  friend bool operator==(const ScrollStyle&, const ScrollStyle&) = default;
};

struct Spacing {
  k7_gui::Vec2 item_spacing{8, 3};
  k7_gui::Vec2 button_padding{4, 1};
  k7_gui::Vec2 interact_size{40, 18};  // minimum size of interactive widgets
  float window_margin = 6.0f;
  float menu_margin = 6.0f;
  float tooltip_width = 600.0f;
  ScrollStyle scroll;
  friend bool operator==(const Spacing&, const Spacing&) = default;
};

// How a scroll area animates a programmatic scroll: at this speed, taking
// between the two durations (both 0 and an infinite speed: no animation).
struct ScrollAnimation {
  float points_per_second = 1000.0f;
  float min_duration = 0.1f;  // seconds
  float max_duration = 0.3f;
  friend bool operator==(const ScrollAnimation&, const ScrollAnimation&) = default;
};

struct Interaction {
  float tooltip_delay = 0.5f;  // seconds
  bool selectable_labels = true;
  // Fades and transitions; 0 is reduced motion. install_palette copies the
  // form's value into the context's style.
  float animation_time = 1.0f / 12.0f;
  ScrollAnimation scroll_animation;
  friend bool operator==(const Interaction&, const Interaction&) = default;
};

// The named text styles: a size and a family each.
struct TextStyles {
  k7_text_job::FontId small{9.0f, k7_text_job::FontFamily::proportional()};
  k7_text_job::FontId body{12.5f, k7_text_job::FontFamily::proportional()};
  k7_text_job::FontId button{12.5f, k7_text_job::FontFamily::proportional()};
  k7_text_job::FontId heading{18.0f, k7_text_job::FontFamily::proportional()};
  k7_text_job::FontId monospace{12.0f, k7_text_job::FontFamily::monospace()};
  friend bool operator==(const TextStyles&, const TextStyles&) = default;
};

// One complete style: what a form (light or dark) of the kit looks like.
struct StyleForm {
  Visuals visuals;
  Spacing spacing;
  Interaction interaction;
  TextStyles text_styles;

  static StyleForm defaults(bool dark);
  friend bool operator==(const StyleForm&, const StyleForm&) = default;
};

// The kit's styles, kept in the GUI context: one per form and which form
// is in use.
struct KitStyle {
  StyleForm light = StyleForm::defaults(false);
  StyleForm dark = StyleForm::defaults(true);
  bool dark_theme = true;

  const StyleForm& current() const { return dark_theme ? dark : light; }
  friend bool operator==(const KitStyle&, const KitStyle&) = default;
};

// The context's kit style (created with the defaults on first use).
KitStyle& kit_style(k7_gui::GuiContext& ctx);
const StyleForm& current_style(k7_gui::GuiContext& ctx);

// The style of `form` rebuilt for `palette`: its visuals replaced by the
// default visuals of the palette's form, then the kit's settings applied.
// Pure.
StyleForm build_style(const StyleForm& form, const Palette& palette);

// ImGui's style written from a kit style: spacing, padding, radii, text
// colours, fills, selection and borders. Colours go through to_imgui.
void apply_imgui_style(const StyleForm& form, ImGuiStyle& out);

// Appearance modes as the client state stores them: 0 follows the OS, 1
// light, 2 (and any other value) dark.
inline constexpr std::uint8_t kModeSystem = 0, kModeLight = 1, kModeDark = 2;

// Builds the palette for `mode` and `theme`, makes it this thread's current
// palette, and — only when it differs from the installed copy — stores the
// copy, rebuilds the style of the palette's form, switches the kit to that
// form and writes ImGui's style. Returns true when it rebuilt. Mode 0 reads
// the OS appearance from the context's viewport facts (no preference: dark).
// UI thread. Unchanged case: no allocation.
bool install_palette(k7_gui::GuiContext& ctx, std::uint8_t mode, std::uint8_t theme);
// install_palette(ctx, 2, 0).
bool install_default_palette(k7_gui::GuiContext& ctx);

}  // namespace widgets
