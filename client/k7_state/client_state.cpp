#include "client/k7_state/client_state.hpp"

#include <fmt/format.h>

namespace k7_state {

std::string client_state_save_error(std::string_view reason) {
  return fmt::format("Could not save client state: {}. Drafts remain in this window.", reason);
}

std::expected<ClientStateSnapshot, std::string> read_client_state_file(const std::filesystem::path&) {
  return std::unexpected(std::string("unfinished"));
}

std::expected<void, std::string> save_client_state_file(const std::filesystem::path&, const ClientStateSnapshot&,
                                                        const platform::FileCalls&) {
  return std::unexpected(std::string("unfinished"));
}

}  // namespace k7_state
