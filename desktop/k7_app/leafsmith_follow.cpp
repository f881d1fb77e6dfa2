/*
 * Ties the app's window to the Leafsmith jobs. Once per frame, leafsmith_take_open_request turns
 * the finished and completed flags of LeafsmithState into focus and active-document work, then
 * empties the path slot; install_leafsmith_hooks gives the file viewer its callbacks. Both build
 * on leafsmith_link_for, whose closures capture the command and repaint handles instead of the
 * context.
 */
#include "desktop/k7_app/leafsmith_follow.hpp"

#include <utility>

#include "desktop/k7_file_view/leafsmith_hooks.hpp"
#include "desktop/k7_leafsmith/jobs.hpp"
#include "desktop/k7_leafsmith/pages.hpp"
#include "gui/k7_gui/viewport_queries.hpp"

namespace k7_app {

k7_leafsmith::LeafsmithLink leafsmith_link_for(k7_gui::GuiContext& ctx) {
  k7_leafsmith::LeafsmithLink link;
  link.focus_window = [commands = ctx.window_commands()] { commands->raise(); };
  link.repaint = [repaint = ctx.repaint()] { repaint->request_now("leafsmith"); };
  return link;
}

std::optional<std::string> leafsmith_take_open_request(LeafsmithState& state, k7_gui::GuiContext& ctx) {
  state.window_focused = k7_gui::viewport_focused(ctx);
  // Both flags are cleared before acting on them, so one tool call is handled in one frame only. A
  // call that did not start while focused just clears finished and leaves the focus alone.
  if (state.finished) {
    state.finished = false;
    if (state.started_while_focused) {
      state.started_while_focused = false;
      if (state.starters.focus_now) state.starters.focus_now();
      else ctx.window_commands()->raise();
      if (state.starters.delayed_focus) state.starters.delayed_focus();
      else
        k7_leafsmith::start_leafsmith_thread(
            [link = leafsmith_link_for(ctx)] { k7_leafsmith::delayed_window_focus(link); });
    }
  }
  if (state.completed) {
    state.completed = false;
    if (state.starters.active_document) state.starters.active_document(state.active_path);
    else
      k7_leafsmith::start_leafsmith_thread([link = leafsmith_link_for(ctx), slot = state.active_path] {
        k7_leafsmith::leafsmith_active_document_job(link, slot);
      });
  }
  // Runs on each call, not only after a completion, because the job started above may fill the
  // slot some frames later.
  return state.active_path->take();
}

void install_leafsmith_hooks(k7_gui::GuiContext& ctx) {
  const k7_leafsmith::LeafsmithLink link = leafsmith_link_for(ctx);
  k7_file_view::set_leafsmith_hooks({
      .installed = [link](const std::filesystem::path& path) { return k7_leafsmith::leafsmith_installed(link, path); },
      .render_job =
          [link](std::filesystem::path path, std::weak_ptr<k7_file_core::PageJobState> record,
                 k7_gui::RepaintHandle repaint) {
            // The repaint handle can be empty, so it is tested on each call. The page record
            // travels as a weak_ptr, so this hook does not keep the job state alive.
            k7_file_core::Repaint pages_repaint = [repaint](std::string_view source) {
              if (repaint) repaint->request_now(source);
            };
            k7_leafsmith::leafsmith_render_job(std::move(path), link,
                                               k7_leafsmith::leafsmith_page_target(std::move(record), pages_repaint));
          },
      .focus_job = [link](std::filesystem::path path,
                          k7_gui::RepaintHandle) { k7_leafsmith::leafsmith_focus_job(std::move(path), link); },
  });
}

}  // namespace k7_app
