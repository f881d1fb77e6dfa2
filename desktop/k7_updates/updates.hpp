// Updates: the state the application holds for them.
//
//   app.updater = Updater::create().discover();        // at start-up
//
// The updater's discovery is in discovery.hpp. Notifications are
// k7_notifications', provider connections k7_providers'. UI thread only.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/k7_engine/engine_types.hpp"
#include "desktop/k7_updates/discovery.hpp"

namespace k7_updates {

}  // namespace k7_updates
