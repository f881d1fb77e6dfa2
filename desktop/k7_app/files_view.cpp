/*
 * Fills three view slots of the App with callbacks that draw into the current region.
 * `files_search_mode`, which the header's tabs also receive, decides whether the body draws the
 * file tree or the search results; header and results share `search_focus_requested`. The results
 * panel hands its wishes back as data, so requests are sent and a chosen hit is opened only after
 * it has been drawn.
 */
#include "desktop/k7_app/files_view.hpp"

#include <variant>

#include "desktop/k7_app/app.hpp"
#include "desktop/k7_app/main_view.hpp"
#include "desktop/k7_files/files.hpp"
#include "desktop/k7_files/search_panel.hpp"

namespace k7_app {

namespace {

// Whatever is not a find must be a grep: with a third kind of request, std::get would throw here.
void send_search_request(App& app, const k7_search::SearchRequest& request) {
  if (const auto* find = std::get_if<k7_search::FindRequest>(&request)) {
    app.send_engine_command(k7_engine::EngineCommand::FindFiles{app.project_directory, find->query});
    return;
  }
  const auto& grep = std::get<k7_search::GrepRequest>(request);
  app.send_engine_command(k7_engine::EngineCommand::SearchProject{
      app.project_directory, k7_engine::SearchQuery{grep.pattern, grep.include, grep.literal, grep.case_sensitive}});
}

}  // namespace

void install_files_views(App& app) {
  app.views.files_header = [](k7_gui::GuiContext& ctx, App& a) {
    k7_gui::Region region = k7_gui::current_region(ctx);
    return k7_files::side_panel_tabs(region, a.files_search_mode, a.search_focus_requested, a.files);
  };
  app.views.files_body = [](k7_gui::GuiContext& ctx, App& a) {
    k7_gui::Region region = k7_gui::current_region(ctx);
    if (!a.files_search_mode) {
      // A file opened from the tree hides an earlier refusal.
      const std::uint64_t opens = a.files.opens;
      a.files.show(region);
      if (a.files.opens != opens) a.file_open_refused.reset();
      return;
    }
    k7_files::SearchPanelOutput out =
        k7_files::show_search_results(region, a.search, a.project_directory, a.search_focus_requested, a.now());
    for (const k7_search::SearchRequest& r : out.requests) send_search_request(a, r);
    if (out.open) {
      // Begun before the open, so the trace has the action when the file work starts.
      a.ui_trace.begin_action("search_open", out.open->path);
      open_project_file(a, ctx, out.open->path, out.open->line);
    }
  };
  app.views.file_viewer = [](k7_gui::GuiContext& ctx, App& a) {
    k7_gui::Region region = k7_gui::current_region(ctx);
    a.files.show_viewer(region);
  };
}

}  // namespace k7_app
