// k7-notify-probe: one request through the real notification backend
// (libnotify and the sound players), run on the calling thread; each
// warning is printed to `err` as "k7-notify-probe: text".
//
//   k7-notify-probe --title T --body B [--sound ai|team|send]
//
// Exit 0 once the request was carried out (warnings included), 2 for a
// usage error; --help prints the usage on `out`.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace k7_notifications {

int run_notify_probe(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace k7_notifications
