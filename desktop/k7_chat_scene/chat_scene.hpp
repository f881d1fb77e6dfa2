// The "chat" scene of k7-gui-selftest: the sidebar, the message list and
// the panel body of a signed-in TeamChat, composed from frames of real
// input (hover, typing, the "@" list).
//
//   scenes.push_back(k7_chat_scene::chat_scene());
//
// Flags: --fixture SNAPSHOT.json (a snapshot of one's own), --endpoint URL
// (a running service), --agent SCRIPT|- (the agent runner over the scene).
#pragma once

#include "timeline/ui/widgets/scene_runner.hpp"

namespace k7_chat_scene {

widgets::Scene chat_scene();

}  // namespace k7_chat_scene
