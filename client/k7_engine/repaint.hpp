// RepaintSink: how engine threads ask the user interface for a repaint; the
// platform's sink, shared with the team chat's threads.
#pragma once

#include "platform/repaint_sink.hpp"

namespace k7_engine {

using RepaintSink = platform::RepaintSink;

}  // namespace k7_engine
