/*
 * Draws a floating window with the tool calls of one message, taken from the App's live parts and
 * a cache of indented JSON texts. While a request is set, each frame first brings the cache up to
 * date and then hands its texts to the body; closing the window clears the request, which ends the
 * drawing. The cache builder and the body walk the same parts in the same order and both skip
 * whatever is not a tool part. A running index pairs each call with its texts, so a change to one
 * walk's filter must be made in the other too.
 */
#include "desktop/k7_app/tool_details.hpp"

#include <fmt/format.h>

#include "client/k7_json/json.hpp"
#include "desktop/k7_app/app.hpp"
#include "desktop/k7_app/question_forms.hpp"
#include "imgui.h"
#include "timeline/ui/widgets/basic_widgets.hpp"
#include "timeline/ui/widgets/collapsing.hpp"
#include "timeline/ui/widgets/floating_window.hpp"
#include "timeline/ui/widgets/palette.hpp"
#include "timeline/ui/widgets/scroll_area.hpp"
#include "timeline/ui/widgets/style.hpp"
#include "timeline/ui/widgets/temp_memory.hpp"

namespace k7_app {

namespace {

std::string pretty(const k7_json::JsonValue& value) {
  std::string out;
  k7_json::write_json_pretty(out, value, 2);
  return out;
}

// Asks the context for its current region; the argument serves only to reach that context.
k7_gui::Region here(k7_gui::Region& region) { return k7_gui::current_region(*region.ctx); }

void value_label(k7_gui::Region& region, std::string_view id, std::string_view text) {
  wrapped_label(region, id, text, 13.0f, 440.0f, widgets::palette_text(), true);
}

}  // namespace

bool refresh_tool_details(ToolDetailsCache& cache, std::string_view message_id, std::uint64_t revision,
                          const k7_timeline::LiveParts& live_parts) {
  // `built` is needed because a fresh cache has an empty id and revision 0, which would otherwise
  // match a request for "" at revision 0 and never be built.
  if (cache.built && cache.message_id == message_id && cache.revision == revision) return false;
  cache.pretty.clear();
  // A message without live parts still counts as built, with no texts, so it is not looked up
  // again until its id or revision changes.
  if (auto it = live_parts.find(message_id); it != live_parts.end()) {
    for (const k7_engine::AssistantPart& part : it->second)
      if (const auto* tool = std::get_if<k7_engine::ToolPart>(&part))
        cache.pretty.emplace_back(pretty(tool->call->state.input), pretty(tool->call->state.metadata));
  }
  cache.message_id = std::string(message_id);
  cache.revision = revision;
  cache.built = true;
  ++cache.builds;
  return true;
}

void tool_details_body(k7_gui::Region& region, bool busy, const k7_timeline::LiveParts& live_parts,
                       std::string_view message_id, const ToolPrettyTexts& texts) {
  const widgets::Palette p = widgets::palette();
  if (busy) {
    wrapped_label(region, "loading", "Loading tool details…", 13.0f, 440.0f, p.text_muted);
    return;
  }
  widgets::ScrollAreaOptions area_options;
  area_options.max_size = 440;
  k7_gui::Region area = here(region);
  widgets::scroll_area(area, "k7-tool-details-list", area_options, [&](k7_gui::Region& inner) {
    const auto it = live_parts.find(message_id);
    if (it == live_parts.end()) return;
    std::size_t index = 0;
    for (const k7_engine::AssistantPart& part : it->second) {
      const auto* tool = std::get_if<k7_engine::ToolPart>(&part);
      if (!tool) continue;
      // With fewer texts than tool parts the list ends here instead of reading past the end of
      // `texts`.
      if (index >= texts.size()) break;
      const k7_engine::ToolCall& call = *tool->call;
      const auto& [input_text, metadata_text] = texts[index];
      // The labels below use the same ids for every call, so each call gets its own ImGui scope.
      // The index moves on only after its texts were taken: the first call uses texts[0] and scope
      // 0.
      ImGui::PushID(static_cast<int>(index++));
      wrapped_label(inner, "name",
                    fmt::format("{} · {}", call.name, k7_engine::tool_call_status_name(call.state.status)), 13.0f,
                    530.0f, p.text);
      // Each of the three spellings that holds a string gets its own label, so an input with both
      // "path" and "filePath" shows two.
      for (const char* key : {"path", "filePath", "filepath"}) {
        if (auto v = call.state.input.find(key); v && v->is_string()) value_label(inner, key, *v->as_string());
      }
      wrapped_label(inner, "input-caption", "Input", 12.0f, 440.0f, p.text_muted);
      value_label(inner, "input", input_text);
      if (call.state.error) wrapped_label(inner, "error", *call.state.error, 13.0f, 440.0f, widgets::palette_danger());
      wrapped_label(inner, "output-caption", "Output", 12.0f, 440.0f, p.text_muted);
      if (auto out = call.state.metadata.find("output"); out && out->is_string())
        value_label(inner, "output", *out->as_string());
      for (std::size_t c = 0; c < call.state.content.size(); ++c) {
        const k7_json::JsonValue& item = call.state.content[c];
        // A nested scope, since all content items share the id "content".
        ImGui::PushID(static_cast<int>(c));
        // An item without a string "text" is shown whole as JSON.
        if (auto t = item.find("text"); t && t->is_string()) value_label(inner, "content", *t->as_string());
        else value_label(inner, "content", k7_json::to_json_text(item));
        ImGui::PopID();
      }
      // The call's id is part of the header, and the section's memory id is made from the header,
      // so calls with the same name still differ by their ids.
      const std::string header = fmt::format("Metadata · {}", call.id);
      k7_gui::Region sec = here(inner);
      widgets::collapsing_section(sec, widgets::scope_memory_id(header), header,
                                  [&](k7_gui::Region& body) { value_label(body, "metadata", metadata_text); });
      k7_gui::Region sep = here(inner);
      widgets::separator_line(sep);
      ImGui::PopID();
    }
  });
}

void tool_details_window(k7_gui::GuiContext& ctx, App& app) {
  if (!app.timeline_request) return;
  const std::string message_id = *app.timeline_request;
  // One cache under a fixed id serves all messages: asking for another message replaces the texts
  // of the one before.
  auto& cache = ctx.memory().get_or_insert_with<ToolDetailsCache>(k7_gui::Id::from("k7-tool-details-cache"),
                                                                   [] { return ToolDetailsCache{}; });
  refresh_tool_details(cache, message_id, app.message_store.revision_of(message_id), app.live_parts);
  bool open = true;
  // The opened session is mixed into the window's id, so the window is a different one to the GUI
  // in each session.
  const widgets::FloatingWindowSpec look{
      "Tool details", k7_gui::Id::from("k7-tool-details").with(app.opened_session.value_or("")), {480, 420}};
  const bool busy = !app.busy_sessions.empty() && app.opened_session && app.busy_sessions.contains(*app.opened_session);
  widgets::floating_window(ctx, look, open, [&](k7_gui::Region& body) {
    tool_details_body(body, busy, app.live_parts, message_id, cache.pretty);
  });
  // Cleared only after drawing, when floating_window has had its chance to set `open` to false.
  if (!open) app.timeline_request.reset();
}

}  // namespace k7_app
