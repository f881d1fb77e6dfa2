// Diagnostics as the application core drives them: the UI trace
// (ui_trace.hpp), the frame trace, the memory trace, the benchmark run, and
// the UI side's stream-trace records.
//
//   app.ui_trace = UiTrace::from_env(app.clock);
//   auto [directive, counter] = app.ui_trace.settle(ctx, idle);
//   app.ui_trace.begin_action("open_session", id);
//
// Each is configured from its environment variables, read once at start.
// The benchmark run is in benchmark_plan.hpp and benchmark_runner.hpp. UI
// thread only, except the stream-trace records.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/k7_diagnostics/benchmark_plan.hpp"
#include "desktop/k7_diagnostics/frame_trace.hpp"
#include "desktop/k7_diagnostics/memory_trace.hpp"
#include "desktop/k7_diagnostics/ui_trace.hpp"
#include "gui/k7_gui/context.hpp"

namespace k7_app {
struct App;
}

namespace k7_diagnostics {

// --- stream trace, UI side ------------------------------------------------------
// Each writes one line to the process's stream trace when it is on
// (QUILLMARSH_STREAM_TRACE); k7_stream_trace::ScopedUiTrace redirects them.
void stream_trace_record_busy(std::string_view stage, std::string_view kind, std::string_view session_id);
void stream_trace_record_content(std::string_view stage, std::string_view kind, std::string_view session_id,
                                 std::string_view message_id);
void stream_trace_record_message(std::string_view stage, std::string_view kind, std::string_view session_id,
                                 std::string_view message_id);
void stream_trace_record_part_delta(std::string_view stage, std::string_view kind, std::string_view session_id,
                                    std::string_view message_id, std::string_view delta);

}  // namespace k7_diagnostics
