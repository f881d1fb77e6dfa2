#include "desktop/k7_updates/updates.hpp"

#include <algorithm>

#include "client/k7_json/json.hpp"
#include "platform/files.hpp"

namespace k7_updates {

}  // namespace k7_updates
