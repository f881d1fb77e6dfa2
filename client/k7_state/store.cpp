#include "client/k7_state/store.hpp"

namespace k7_state {

ClientStateStore::~ClientStateStore() {
  wake_.reset();
  if (writer_.joinable()) writer_.join();
}

}  // namespace k7_state
