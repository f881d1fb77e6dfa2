// Opening a link in the user's browser or mail program.
//
//   if (auto r = platform::open_url(url); !r) log(r.error());
//
// The URL is handed to the desktop's opener (xdg-open on Linux) as its one
// argument, with no shell in between; the opener is not waited for (a
// detached waiter reaps it). Checking the URL's scheme is the caller's job.
// Any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The argument vector that opens `url`.
std::vector<std::string> open_url_argv(std::string_view url);

// Starts the opener; fails with a text when it cannot be started.
std::expected<void, std::string> open_url(std::string_view url);

}  // namespace platform
