#include "desktop/k7_app/app.hpp"

#include <cstdlib>

namespace k7_app {

MetalPresentation read_metal_presentation(const std::function<const char*(const char*)>& getenv) {
  const char* raw = getenv ? getenv("QUILLMARSH_METAL_PRESENTATION") : std::getenv("QUILLMARSH_METAL_PRESENTATION");
  if (!raw) return MetalPresentation::Default;
  const std::string_view v(raw);
  if (v == "composited") return MetalPresentation::Composited;
  if (v == "transaction") return MetalPresentation::Transaction;
  if (v == "interval") return MetalPresentation::Interval;
  if (v == "transparent") return MetalPresentation::Transparent;
  return MetalPresentation::Default;
}

std::string_view metal_presentation_name(MetalPresentation p) {
  switch (p) {
    case MetalPresentation::Composited: return "composited";
    case MetalPresentation::Transaction: return "transaction";
    case MetalPresentation::Interval: return "interval";
    case MetalPresentation::Transparent: return "transparent";
    case MetalPresentation::Default: break;
  }
  return "default";
}

App::App(platform::Sender<EngineCommand> commands, platform::Receiver<EngineUpdate> updates,
         std::string directory)
    : metal_presentation(read_metal_presentation()),
      project_directory(std::move(directory)),
      update_receiver(std::move(updates)),
      command_sender(std::move(commands)) {}

App::~App() {
  stash_view_state();
  if (!benchmark && !client_state_failed) {
    k7_state::ProjectWorkspace workspace = workspace_snapshot();
    if (client_state) client_state->store_workspace(std::move(workspace));
  }
  // Directly, not through send_engine_command: a benchmark must not filter
  // it and a closed channel needs no handling any more.
  (void)command_sender.send(EngineCommand::Shutdown{});
  // The engine threads outlive the App; their repaints stop here.
  if (repaint_sink) repaint_sink->mark_gone();
  // Members now go in reverse order of declaration: the channel ends first,
  // the client state store (which writes the workspace stored above before
  // its writer ends) last.
}

}  // namespace k7_app
