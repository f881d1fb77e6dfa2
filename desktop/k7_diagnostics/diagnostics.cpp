/*
 * Passes the UI side's stream-trace records on to the trace that k7_stream_trace::ui_trace()
 * returns, keeping no state of its own.
 */
#include "desktop/k7_diagnostics/diagnostics.hpp"

#include "client/k7_stream_trace/file_trace.hpp"

namespace k7_diagnostics {

void stream_trace_record_busy(std::string_view stage, std::string_view kind, std::string_view session_id) {
  // The trace is looked up again on every call; a reference kept here could miss a redirection
  // made later.
  k7_stream_trace::ui_trace().record_busy(stage, kind, session_id);
}
void stream_trace_record_content(std::string_view stage, std::string_view kind, std::string_view session_id,
                                 std::string_view message_id) {
  k7_stream_trace::ui_trace().record_content(stage, kind, session_id, message_id);
}
void stream_trace_record_message(std::string_view stage, std::string_view kind, std::string_view session_id,
                                 std::string_view message_id) {
  k7_stream_trace::ui_trace().record_message(stage, kind, session_id, message_id);
}
void stream_trace_record_part_delta(std::string_view stage, std::string_view kind, std::string_view session_id,
                                    std::string_view message_id, std::string_view delta) {
  // The delta is handed on unshortened as a view, without a copy at this level.
  k7_stream_trace::ui_trace().record_part_delta(stage, kind, session_id, message_id, delta);
}

}  // namespace k7_diagnostics
