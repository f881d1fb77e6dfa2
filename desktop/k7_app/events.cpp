// Temporary bodies so the module links; the pump and the update application
// replace them.
#include "desktop/k7_app/app.hpp"

namespace k7_app {

std::atomic<std::uint64_t> pumped_update_count{0};

void MentionSearch::reset() { *this = MentionSearch{}; }
void MentionSearch::note_failure(std::string_view, std::string_view) {}
void MentionSearch::store_results(std::string_view, std::string_view, std::vector<k7_engine::FindEntry>) {}

void apply_engine_events(App&, k7_engine::EngineUpdate) {}
void note_leafsmith_calls(LeafsmithState&, const std::vector<k7_engine::AssistantPart>&) {}

void App::pump_engine_updates(k7_gui::GuiContext&) {}
void App::on_worker_disconnected() {
  engine_ready = false;
  session_loaded = false;
}
void App::replace_messages(k7_timeline::MessageList next) { message_store.replace_all(messages, live_parts, std::move(next)); }
void App::sync_opened_timeline(std::string_view) {}

}  // namespace k7_app
