#include "client/k7_experimental/experimental.hpp"

namespace k7_experimental {

ExperimentalFlags load_experimental_flags(const std::filesystem::path&) { return {}; }

}  // namespace k7_experimental
