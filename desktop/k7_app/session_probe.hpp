// k7-session-probe: the App headless against an engine, running the session
// view's per-frame timeline steps without drawing, for reviewers.
//
//   k7-session-probe --endpoint URL --password-file F --directory D [--fps 60] [--seconds S]
//                    [--reduce-motion] --open ID [--open ID]... [--prompt TEXT]
//
// Opens the sessions in order (each until its history is loaded), then, with
// --prompt, puts TEXT in the last one's draft and sends it queued; runs
// frames at the given rate on the real clock for S seconds. Each frame in
// which something changed prints one JSON line:
//   {"frame","ms","shown","messages","queued","revealed","active","status","built","restored"}
// (`queued` and `revealed` in characters, `status` the turn status or null,
// `built` and `restored` the timelines built and views restored), then a
// last line {"timeline":[...]} with every shown message.
//
// Exit codes: 0 done; 1 the engine could not be reached or a session could
// not be opened (the error is printed); 2 usage error.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "desktop/k7_app/app.hpp"
#include "gui/k7_gui/context.hpp"

namespace k7_app {

struct ProbeOptions {
  std::string endpoint;
  std::string password_file;
  std::string directory;
  double fps = 60.0;
  double seconds = 10.0;
  bool reduce_motion = false;
  std::vector<std::string> open;
  std::optional<std::string> prompt;
};

// The arguments after the program name; none when the usage was asked for.
std::expected<std::optional<ProbeOptions>, std::string> parse_probe_args(std::span<const std::string> args);

// The session view's timeline steps of one frame, without drawing: the
// update pump, the deferred action, then, for the opened session, the cached
// timeline while its history loads, else the sync; then the reveal step.
// Returns the characters the reveal showed in this frame.
std::uint64_t timeline_frame(App& app, k7_gui::GuiContext& ctx);

// One probe line's fields and the final timeline, as JSON text.
std::string probe_frame_line(const App& app, std::uint64_t frame, double ms, std::uint64_t revealed);
std::string probe_timeline_line(const App& app);

int run_session_probe(std::span<const std::string> args, std::ostream& out, std::ostream& err);

}  // namespace k7_app
