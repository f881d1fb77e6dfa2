// The limit of every test wait for something another thread or the fake
// engine, across a socket, will do.
#pragma once

#include <chrono>

namespace k7_engine::testing {

// Each wait ends as soon as its event comes, so a long limit costs nothing on
// a quiet machine and keeps a loaded one (parallel test runs, a build beside
// them) from failing at random. Tests about a time limit itself run it on a
// platform::FakeClock instead.
inline constexpr std::chrono::seconds kEventWait{10};

}  // namespace k7_engine::testing
