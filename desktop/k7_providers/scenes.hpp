// The providers page as a scene of k7-gui-selftest:
//
//   k7-gui-selftest --scene providers --png p.png [--fixture INTEGRATIONS.json]
//
// One panel per state, each the whole page as the settings window draws it:
// loading; the failed list; every badge with a pending provider and an
// error notice; Amazon Bedrock open with its profiles menu; signing in with
// ten output lines (the newest eight shown, a link among them); signed in;
// a failed sign-in. --fixture reads the provider list the engine would
// answer (a JSON array of integrations) instead of the built-in one.
// UI thread only.
#pragma once

#include "timeline/ui/widgets/scene_runner.hpp"

namespace k7_providers {

widgets::Scene providers_scene();

}  // namespace k7_providers
