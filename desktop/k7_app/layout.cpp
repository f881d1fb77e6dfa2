#include "desktop/k7_app/layout.hpp"

#include <algorithm>
#include <limits>

#include "desktop/k7_app/text_rules.hpp"
#include "gui/k7_gui/access.hpp"
#include "gui/k7_gui/headless.hpp"
#include "gui/k7_gui/interaction.hpp"
#include "gui/k7_gui/painter.hpp"
#include "gui/k7_gui/text_layout.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace k7_app {

namespace {

// The status line: one row of text, reported as a Label whose value is the
// text.
void status_label(k7_gui::GuiContext& ctx, const std::string& text) {
  const k7_gui::Region region = k7_gui::current_region(ctx);
  auto job = k7_text_job::styled_text_job(text, 12.5f, 400.0f, widgets::palette_text_secondary());
  job.wrap.max_width = std::max(region.available.x, 0.0f);
  job.wrap.max_rows = 1;
  job.wrap.break_anywhere = true;
  job.wrap.overflow_character = U'\u2026';
  const auto galley = k7_gui::layout_text_galley(ctx, std::move(job));
  const k7_gui::Response r =
      k7_gui::allocate(ctx, "k7-status-line", {galley->size.x, galley->size.y}, k7_gui::Sense::Hover);
  if (r.visible)
    k7_gui::paint_galley(ctx, nullptr, {r.rect.left, r.rect.top}, *galley,
                         {.fallback = widgets::palette_text_secondary()});
  k7_gui::report(ctx, r, [&] { return k7_gui::WidgetInfo{k7_gui::Role::Label, true, text, std::nullopt}; });
}

}  // namespace

bool dark_theme_in_use(k7_gui::GuiContext& ctx) { return widgets::kit_style(ctx).dark_theme; }

void apply_context_option(k7_gui::GuiContext& ctx, bool dark_theme, bool reduce_motion) {
  widgets::KitStyle& kit = widgets::kit_style(ctx);
  widgets::Interaction& interaction = (dark_theme ? kit.dark : kit.light).interaction;
  if (reduce_motion) {
    interaction.animation_time = 0.0f;
    interaction.scroll_animation = {std::numeric_limits<float>::infinity(), 0.0f, 0.0f};
  } else {
    interaction.animation_time = 1.0f / 12.0f;
    interaction.scroll_animation = {1000.0f, 0.1f, 0.3f};
  }
  if (kit.dark_theme == dark_theme) ctx.style().animation_time = interaction.animation_time;
}

void end_of_frame(App& app, k7_gui::GuiContext& ctx) {
  if (ctx.will_discard()) return;
  app.stash_view_state();
  if (app.benchmark) return;
  if (app.client_state) {
    while (auto result = app.client_state->save_results().try_recv()) {
      if (*result) app.client_state_notice.reset();
      else app.client_state_notice = result->error();
    }
  }
  // Nothing is stored while the file on disk did not read: the next save
  // would replace it. Nothing can be saved then, so no repaint either.
  if (!app.client_state || app.client_state_failed || !app.dirty_since) return;
  std::chrono::nanoseconds remaining{0};
  const auto elapsed = app.now() - *app.dirty_since;
  if (elapsed < kSaveDebounce) {
    remaining = kSaveDebounce - elapsed;
  } else if (app.client_state->store_workspace(app.workspace_snapshot())) {
    app.dirty_since.reset();
  }
  if (app.dirty_since) {
    const auto delay = std::max<std::chrono::nanoseconds>(remaining, kMinDirtyRepaint);
    ctx.repaint()->request_after(std::chrono::duration<double>(delay).count(), "client state debounce");
  }
}

void app_layout(App& app, k7_gui::GuiContext& ctx) {
  // 1. Theme.
  if (widgets::install_palette(ctx, static_cast<std::uint8_t>(app.appearance_mode),
                               static_cast<std::uint8_t>(app.appearance_preset)))
    apply_context_option(ctx, dark_theme_in_use(ctx), app.experimental.reduce_motion);

  // 3. Engine updates.
  app.pump_engine_updates(ctx);

  // 4. The deferred action, once the engine is idle.
  app.run_deferred_action();

  // 7. The project folder job.
  app.poll_project_folder();

  k7_gui::fullscreen_window("k7-main", [&] { status_label(ctx, app.status_text); });

  // 21. End of frame.
  end_of_frame(app, ctx);
}

std::optional<std::string> accepted_link(std::string_view url) {
  const std::string_view t = trim_white_space(url);
  if (t.empty() || has_space_or_control(t)) return std::nullopt;
  auto starts_with_ascii_ci = [&](std::string_view prefix) {
    if (t.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
      char c = t[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != prefix[i]) return false;
    }
    return true;
  };
  if (!starts_with_ascii_ci("http://") && !starts_with_ascii_ci("https://") && !starts_with_ascii_ci("mailto:"))
    return std::nullopt;
  return std::string(t);
}

}  // namespace k7_app
