/*
 * Turns App and viewport state into the plain facts the benchmark runner reads, and the runner's
 * requests into engine, window and repaint calls. The checks against the plan are free functions
 * over plain data, to which the host methods forward. The host holds only references, so the App
 * and the GUI context must outlive it.
 */
#include "desktop/k7_app/benchmark_host.hpp"

#include "desktop/k7_app/app.hpp"

namespace k7_app {

using k7_diagnostics::BenchmarkHost;

bool messages_match_plan_ids(const k7_timeline::MessageList& messages, k7_json::JsonRef ids) {
  // Comparing sizes first keeps the index below in range and rejects a plan that matches only the
  // first messages.
  if (ids.size() != messages.size()) return false;
  std::size_t i = 0;
  for (k7_json::JsonRef id : ids.elements()) {
    const auto text = id.as_string();
    if (!text || messages[i++].id != *text) return false;
  }
  return true;
}

bool plan_sessions_listed(k7_json::JsonRef sessions, const std::vector<k7_engine::SessionHeader>& list) {
  if (list.empty()) return false;
  for (k7_json::JsonRef s : sessions.elements()) {
    const auto id = s.find("id");
    const auto text = id ? id->as_string() : std::nullopt;
    // A plan entry without a string id fails the whole check instead of being skipped.
    if (!text) return false;
    bool found = false;
    for (const k7_engine::SessionHeader& h : list) {
      if (h.id == *text) {
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  return true;
}

k7_diagnostics::ObservationFacts benchmark_facts(const App& app, const k7_gui::GuiContext& ctx) {
  const document::Timeline& t = app.timeline_view.timeline;
  const k7_gui::ViewportState& viewport = ctx.viewport();
  k7_diagnostics::ObservationFacts f;
  f.session_id = app.opened_session;
  f.loaded_messages = app.messages.size();
  f.viewport = viewport.size;
  f.dpi = viewport.pixels_per_point;
  f.focused = viewport.focused;
  f.minimized = viewport.minimized;
  f.occluded = viewport.occluded;
  f.visible_rows = t.rendered_rows;
  f.visible_end = t.window_end;
  f.parsed_messages = t.documents_built;
  f.scroll = t.area_offset;
  f.layout_scroll = t.viewport_top;
  f.content_height = t.total_height;
  f.bottom_space = t.bottom_space;
  f.viewport_height = t.viewport_height;
  f.timeline_rect = t.timeline_rect;
  f.feed_connected = app.feed_connected;
  switch (app.session_activity) {
    case SessionActivity::Running:
      f.busy = true;
      break;
    case SessionActivity::IdleReported:
      f.busy = false;
      break;
    // Idleness that is only assumed leaves busy at its initial value, so it is not passed off as a
    // reported idle.
    case SessionActivity::AssumedIdle:
      break;
  }
  return f;
}

k7_diagnostics::FrameFacts AppBenchmarkHost::facts() {
  k7_diagnostics::FrameFacts f;
  f.observed = benchmark_facts(app_, ctx_);
  f.request_error = app_.last_send_error.has_value();
  f.catalog_error = app_.catalog_error.has_value();
  f.sessions_loading = app_.sessions_requested;
  f.catalog_loading = app_.catalog_loading;
  // True only when no session is being opened or awaited and no history is loading.
  f.history_load_empty = app_.session_load.is_none() && !app_.history_loading;
  return f;
}

bool AppBenchmarkHost::messages_match(k7_json::JsonRef ids) { return messages_match_plan_ids(app_.messages, ids); }

bool AppBenchmarkHost::sessions_listed(k7_json::JsonRef sessions) {
  return plan_sessions_listed(sessions, app_.session_list);
}

void AppBenchmarkHost::open_session(std::string_view id) { app_.open_session(id); }

void AppBenchmarkHost::send_shutdown() { (void)app_.command_sender.send(k7_engine::EngineCommand::Shutdown{}); }

BenchmarkHost::Update AppBenchmarkHost::take_update() {
  // Takes at most one update and drops it without applying it to the App. Closed is kept apart
  // from None so the caller can tell a finished channel from one that is merely quiet.
  auto update = app_.update_receiver.try_recv();
  if (update) return Update::Taken;
  return update.error() == platform::RecvError::Closed ? Update::Closed : Update::None;
}

void AppBenchmarkHost::close_window() { ctx_.request_window(k7_gui::WindowRequest::Close); }

void AppBenchmarkHost::repaint_after(std::chrono::milliseconds delay) {
  // request_after takes seconds, so a delay of 250 ms is passed as 0.25.
  ctx_.repaint()->request_after(std::chrono::duration<double>(delay).count(), "benchmark");
}

void AppBenchmarkHost::repaint_now() { ctx_.repaint()->request_now("benchmark"); }

std::function<void()> AppBenchmarkHost::repaint_from_any_thread() {
  // The lambda owns a copy of the repaint handle and captures neither the host nor the context, so
  // it can still be called after this host is gone.
  return [handle = ctx_.repaint()] { handle->request_now("benchmark idle timer"); };
}

}  // namespace k7_app
