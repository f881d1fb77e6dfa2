/*
 * Builds the opener's argument vector and starts it detached, so success means started, not
 * opened.
 */
#include "platform/open_url.hpp"

#include "platform/process.hpp"

namespace platform {

std::vector<std::string> open_url_argv(std::string_view url) { return {"xdg-open", std::string(url)}; }

std::expected<void, std::string> open_url(std::string_view url) { return start_detached(open_url_argv(url)); }

}  // namespace platform
