// The context inspector's window.
#include <string>

#include "desktop/k7_timeline/context_inspector.hpp"
#include "desktop/k7_timeline/timeline_view.hpp"
#include "gui/k7_gui/interaction.hpp"
#include "gui/k7_gui/text_editor.hpp"
#include "imgui.h"
#include "timeline/presentation/view_helpers.hpp"
#include "timeline/ui/widgets/basic_widgets.hpp"
#include "timeline/ui/widgets/button.hpp"
#include "timeline/ui/widgets/collapsing.hpp"
#include "timeline/ui/widgets/floating_window.hpp"
#include "timeline/ui/widgets/scroll_area.hpp"
#include "timeline/ui/widgets/spinner.hpp"
#include "timeline/ui/widgets/style.hpp"
#include "timeline/ui/widgets/temp_memory.hpp"
#include "timeline/ui/widgets/text_field.hpp"

namespace k7_timeline {

namespace {

// One fixed id for the window, so it stays the same window whichever session is inspected.
const k7_gui::Id kWindowId = k7_gui::Id::from("k7-context-inspector");
constexpr k7_gui::Color kErrorRed = k7_gui::Color::from_rgb(220, 100, 100);

void label(k7_gui::GuiContext& ctx, std::string_view text, k7_gui::Color color) {
  k7_gui::Region r = k7_gui::current_region(ctx);
  presentation::wrapped_label(r, k7_text_job::styled_text_job(text, 13.0f, 440.0f, color));
}

// Returns true only when the click came while `enabled` held. A caller may therefore put the
// condition of its next step in `enabled`, as the copy button does before it dereferences the
// capture.
bool action_button(k7_gui::GuiContext& ctx, std::string_view text, bool enabled) {
  widgets::ButtonSpec look;
  look.label = std::string(text);
  ImGui::BeginDisabled(!enabled);
  k7_gui::Region r = k7_gui::current_region(ctx);
  const bool clicked = widgets::button(r, look).clicked;
  ImGui::EndDisabled();
  return clicked && enabled;
}

void sections_view(k7_gui::GuiContext& ctx, ContextInspector& inspector) {
  // The filter is folded once per frame; the sections were folded once per
  // capture.
  const std::string filter = lowercase(inspector.filter);
  const widgets::Palette p = widgets::palette();
  for (std::size_t i = 0; i < inspector.sections.size(); ++i) {
    ContextSection& section = inspector.sections[i];
    if (!section_matches(section, filter)) continue;
    // Two sections can have the same title, so the index is part of the id scope. It is the
    // position in the unfiltered list, so a section keeps its ids when the filter hides others
    // before it.
    ImGui::PushID(static_cast<int>(i));
    const k7_gui::Id id = widgets::scope_memory_id(section.title);
    k7_gui::Region r = k7_gui::current_region(ctx);
    widgets::collapsing_section(r, id, section.title, !filter.empty(), [&](k7_gui::Region&) {
      k7_gui::TextEditorStyle style;
      style.font = {13.0f, k7_text_job::FontFamily::monospace()};
      style.text_color = p.text;
      style.cursor = p.text;
      // Editing has to stay off: the filter searches `lowered_body`, which is made once per
      // capture and would no longer match an edited body.
      style.read_only = true;
      style.label = section.title;
      k7_gui::text_editor(ctx, k7_gui::text_editor_id("context-section" + std::to_string(i)), section.body, style);
    });
    ImGui::PopID();
  }
}

}  // namespace

// The window's content runs as a callback that writes `refresh`. The early returns inside it end
// only the callback, so a click on the refresh button is still reported when no session or capture
// is there to draw.
bool ContextInspector::show(k7_gui::GuiContext& ctx) {
  if (!open) return false;
  bool refresh = false;
  const widgets::FloatingWindowSpec look{.title = kInspectorTitle, .id = kWindowId, .content_size = {850, 600}};
  widgets::floating_window(ctx, look, open, [&](k7_gui::Region&) {
    const widgets::Palette p = widgets::palette();
    label(ctx, kInspectorAbout, p.text_muted);
    label(ctx, kInspectorSensitive, p.text_muted);

    // Disabled while a request is pending, so a second click cannot ask again. `pending` is only
    // read here; acting on the result and setting it is up to the caller.
    refresh = action_button(ctx, kRefreshContext, session.has_value() && !pending);
    ImGui::SameLine(0.0f, 8.0f);
    if (action_button(ctx, kCopyContextJson, captured_json.has_value())) ctx.copy_text(*captured_json);
    if (pending) {
      ImGui::SameLine(0.0f, 8.0f);
      k7_gui::Region r = k7_gui::current_region(ctx);
      widgets::spinner(r);
    }

    if (!session) {
      label(ctx, kInspectorNoSession, p.text);
      return;
    }
    label(ctx, "\tSession: " + *session, p.text);
    if (error) label(ctx, *error, kErrorRed);
    if (!captured_json) {
      // A pending request already shows the spinner and a failed one its error, so the hint
      // appears only when neither holds.
      if (!error && !pending) label(ctx, kInspectorNothingCaptured, p.text_muted);
      return;
    }
    label(ctx, header, p.text);
    {
      // Drawn before the sections, which read `filter` afterwards, so typed text can take effect
      // in the same frame.
      widgets::TextField field = widgets::text_field(filter, kInspectorFilterHint);
      field.id = "context-filter";
      k7_gui::Region r = k7_gui::current_region(ctx);
      field.show(r);
    }
    {
      k7_gui::Region r = k7_gui::current_region(ctx);
      widgets::separator_line(r);
    }
    widgets::ScrollAreaOptions options;
    // Keeps the area at its full size when the filter leaves few sections.
    options.auto_shrink = false;
    k7_gui::Region r = k7_gui::current_region(ctx);
    widgets::scroll_area(r, "context-content", options, [&](k7_gui::Region&) { sections_view(ctx, *this); });
  });
  return refresh;
}

}  // namespace k7_timeline
