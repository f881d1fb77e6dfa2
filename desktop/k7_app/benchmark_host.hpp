// The benchmark runner's view of the App: the facts it reads each frame and
// the actions it takes (open a session, send Shutdown, close the window).
//
//   AppBenchmarkHost host(app, ctx);
//   run.tick(host);
//
// UI thread only; lives for one tick.
#pragma once

#include <vector>

#include "client/k7_engine/session.hpp"
#include "client/k7_json/json.hpp"
#include "desktop/k7_diagnostics/benchmark_runner.hpp"
#include "desktop/k7_timeline/message_store.hpp"
#include "gui/k7_gui/context.hpp"

namespace k7_app {

struct App;

// The messages carry exactly `ids`, in order.
bool messages_match_plan_ids(const k7_timeline::MessageList& messages, k7_json::JsonRef ids);
// Every plan session's "id" is in `list`; false for an empty list.
bool plan_sessions_listed(k7_json::JsonRef sessions, const std::vector<k7_engine::SessionHeader>& list);

// What the observation reads of the App, the GUI context and the window.
k7_diagnostics::ObservationFacts benchmark_facts(const App& app, const k7_gui::GuiContext& ctx);

class AppBenchmarkHost final : public k7_diagnostics::BenchmarkHost {
 public:
  AppBenchmarkHost(App& app, k7_gui::GuiContext& ctx) : app_(app), ctx_(ctx) {}

  k7_diagnostics::FrameFacts facts() override;
  bool messages_match(k7_json::JsonRef ids) override;
  bool sessions_listed(k7_json::JsonRef sessions) override;
  void open_session(std::string_view id) override;
  void send_shutdown() override;
  Update take_update() override;
  void close_window() override;
  void repaint_after(std::chrono::milliseconds delay) override;
  void repaint_now() override;
  std::function<void()> repaint_from_any_thread() override;

 private:
  App& app_;
  k7_gui::GuiContext& ctx_;
};

}  // namespace k7_app
