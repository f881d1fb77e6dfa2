// The chat's scenes of k7-gui-selftest, each a TeamChat on a fixed clock:
// "chat" is the panel of a signed-in chat (header, sidebar, message list,
// bottom block, status toast) composed from frames of real input (hover,
// typing, the "@" list); "chat-sign-in" the sign-in screen's three states
// side by side; "chat-settings" the account page.
//
//   scenes.push_back(k7_chat_scene::chat_scene());
//
// Flags of "chat": --fixture SNAPSHOT.json (a snapshot of one's own),
// --endpoint URL (a running service), --agent SCRIPT|- (the agent runner
// over the scene).
#pragma once

#include "timeline/ui/widgets/scene_runner.hpp"

namespace k7_chat_scene {

widgets::Scene chat_scene();
widgets::Scene chat_sign_in_scene();
widgets::Scene chat_settings_scene();

}  // namespace k7_chat_scene
