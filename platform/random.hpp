// Random bytes from the operating system, behind a seam tests can replace.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <span>
#include <string>

namespace platform {

// Fills `out` from the operating system's random source (getrandom on
// Linux). Fails with a text when the source cannot be read. Any thread.
std::expected<void, std::string> os_random_bytes(std::span<std::byte> out);

// The source callers hold; tests put a fixed sequence in its place.
using RandomSource = std::function<std::expected<void, std::string>(std::span<std::byte>)>;

}  // namespace platform
