// Set by the session view while it eases newly streamed text into the
// timeline; the engine's repaint callback only reads it (any thread) to ask
// for a repaint after a short delay instead of at once.
#pragma once

#include <atomic>

namespace k7_engine {

inline std::atomic<bool> STREAMING_REVEAL_ACTIVE{false};

}  // namespace k7_engine
