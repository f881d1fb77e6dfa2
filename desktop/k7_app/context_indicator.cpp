/*
 * Gathers what the context usage views need from App and keeps the project statistics fresh while
 * the popup is open. Once a frame, composer_context_indicator collects the data, works out whether
 * the popup has just opened and, if it is open, may send a statistics request. The data comes from
 * the last measured message, the model list, the settings and a byte-based estimate of the reply
 * being written. The popup flags live in GUI memory, while the estimate cache and request marks
 * live in App.
 */
#include "desktop/k7_app/context_indicator.hpp"

#include <algorithm>
#include <variant>

#include "client/k7_json/json.hpp"
#include "desktop/k7_app/app.hpp"

namespace k7_app {

namespace {

bool same_model(const k7_engine::ModelRef& a, const k7_engine::ModelRef& b) {
  return a.provider_id == b.provider_id && a.id == b.id;
}

const k7_engine::ModelInfo* listed_model(const App& app, const k7_engine::ModelRef& ref) {
  for (const k7_engine::ModelInfo& info : app.models)
    if (same_model(info.model, ref)) return &info;
  return nullptr;
}

// Text and reasoning count their own bytes, a tool call counts its input. A string input counts
// without JSON quotes, so abc is 3 bytes and not 5; other inputs count as serialized JSON. The
// final std::get throws if the part is none of the three types.
std::uint64_t part_bytes(const k7_engine::AssistantPart& part) {
  if (const auto* text = std::get_if<k7_engine::TextPart>(&part)) return text->text.size();
  if (const auto* reasoning = std::get_if<k7_engine::ReasoningPart>(&part)) return reasoning->text.size();
  const auto& tool = std::get<k7_engine::ToolPart>(part);
  if (tool.call.empty()) return 0;
  const k7_json::JsonValue& input = tool.call->state.input;
  if (auto text = input.as_string()) return text->size();
  return k7_json::to_json_text(input).size();
}

// The reply being written: the busy session's last message when it is an
// assistant message without a model yet. Its live parts' bytes are cached
// by (id, revision); without live parts its own text counts (not cached: a
// message replaced in place keeps its revision).
std::optional<std::uint64_t> reply_estimate_bytes(App& app) {
  if (app.session_activity != SessionActivity::Running || app.messages.empty()) return std::nullopt;
  const k7_engine::EngineMessage& last = app.messages.back();
  // Once the message has usage, the measured numbers exist and no estimate is made.
  if (last.type != k7_engine::MessageType::assistant || last.usage) return std::nullopt;
  const auto live = app.live_parts.find(last.id);
  if (live == app.live_parts.end() || live->second.empty()) return last.text.size();
  const std::uint64_t revision = app.message_store.revision_of(last.id);
  // Both the id and the revision must match, because the cache holds a single entry and another
  // message could have the same revision number.
  if (app.context_estimate && app.context_estimate->message_id == last.id &&
      app.context_estimate->revision == revision)
    return app.context_estimate->bytes;
  std::uint64_t total = 0;
  for (const k7_engine::AssistantPart& part : live->second) total += part_bytes(part);
  app.context_estimate = ContextEstimateCache{last.id, revision, total};
  return total;
}

bool working(const App& app) {
  return app.pending_prompt_text.has_value() || app.compaction_pending || app.interrupt_pending ||
         !app.session_load.is_none() || app.history_loading || app.session_activity == SessionActivity::Running;
}

struct PopupState {
  bool open = false;
  // The value of `open` at the previous composer_context_indicator call; comparing the two reveals
  // the frame in which the popup opens.
  bool shown_last_frame = false;
};

k7_gui::Id popup_id(const App& app) {
  return k7_gui::Id::from("k7-context-usage").with(app.opened_session.value_or(std::string()));
}

void request_stats(k7_gui::GuiContext& ctx, App& app, bool was_open) {
  if (app.benchmark || !app.context_usage || !app.context_usage->project_id) return;
  const std::string& key = app.project_directory;
  // A changed project directory skips this whole block, so its request goes out even while one for
  // the old directory is in flight.
  if (app.stats_request == key) {
    if (app.stats_loading) return;
    if (was_open) {
      if (app.stats_marks.settings_revision == app.context_usage_revision) return;
      if (app.stats_marks.at) {
        const auto since = app.now() - *app.stats_marks.at;
        // If the last request went out 1 s ago, nothing is sent and a frame is asked for in 2 s,
        // when this check runs again.
        if (since < kStatsRefreshInterval) {
          const double left = std::chrono::duration<double>(kStatsRefreshInterval - since).count();
          ctx.repaint()->request_after(left, "context-usage");
          return;
        }
      }
    }
  }
  // The marks below change only after a successful send, so a failed one is not recorded as in
  // flight.
  if (!app.command_sender.send(EngineCommand::LoadStats{key})) {
    app.on_worker_disconnected();
    return;
  }
  app.stats_request = key;
  app.stats_loading = true;
  app.stats_marks = {app.now(), app.context_usage_revision};
}

}  // namespace

std::optional<k7_engine::ModelRef> App::current_model() const {
  if (opened_session_settings && opened_session_settings->model) return opened_session_settings->model;
  const k7_engine::AgentInfo* agent = nullptr;
  if (opened_session_settings && opened_session_settings->agent) {
    for (const auto& a : agents)
      if (a.id == *opened_session_settings->agent) agent = &a;
  } else if (!agents.empty()) {
    agent = &agents.front();
  }
  if (agent && agent->model && listed_model(*this, *agent->model)) return agent->model;
  return default_model;
}

std::string context_project_name(std::string_view directory) {
  while (directory.size() > 1 && (directory.back() == '/' || directory.back() == '\\')) directory.remove_suffix(1);
  // "/home/demo/" was trimmed to "/home/demo" and gives "demo". "/" is left alone by the trimming,
  // leaves nothing after the cut and becomes "Project".
  const std::size_t cut = directory.find_last_of("/\\");
  const std::string_view name = cut == std::string_view::npos ? directory : directory.substr(cut + 1);
  if (name.empty() || name == "." || name == ".." || !k7_json::is_valid_utf8(name)) return "Project";
  return std::string(name);
}

std::optional<k7_engine::ModelRef> context_message_model(const App& app) {
  if (auto usage = context_message_usage(app)) return std::move(usage->model);
  return std::nullopt;
}

std::optional<k7_engine::AssistantUsage> context_message_usage(const App& app) {
  if (app.messages.empty()) return std::nullopt;
  std::size_t from = app.messages.size() - 1;
  // A revert point moves the start of the search back, so usage from later messages is ignored. If
  // its position cannot be found, there is no result.
  if (app.context_usage && app.context_usage->revert_message_id) {
    const auto at = app.message_store.position_of(*app.context_usage->revert_message_id);
    if (!at || *at >= app.messages.size()) return std::nullopt;
    from = *at;
  }
  // Starting at from + 1 and decrementing inside the test visits `from` down to 0 without the
  // unsigned index wrapping: from = 2 visits 2, 1, 0.
  for (std::size_t i = from + 1; i-- > 0;) {
    const k7_engine::EngineMessage& m = app.messages[i];
    if (m.type == k7_engine::MessageType::compaction && m.completed) return std::nullopt;
    if (m.type == k7_engine::MessageType::assistant && m.usage) return m.usage;
  }
  return std::nullopt;
}

ContextIndicatorData context_indicator_data(App& app) {
  ContextIndicatorData d;
  if (auto usage = context_message_usage(app)) {
    d.message_model = std::move(usage->model);
    d.last_usage = usage->tokens;
  }
  // The limit belongs to the model that produced the measured usage; the currently selected model
  // is used only when no message supplies one. An unlisted model leaves the limit at 0.
  const std::optional<k7_engine::ModelRef> model = d.message_model ? d.message_model : app.current_model();
  if (model)
    if (const k7_engine::ModelInfo* info = listed_model(app, *model)) d.model_limits.context = info->context_limit.value_or(0);
  d.settings = app.context_usage;
  d.project_name = context_project_name(app.project_directory);
  // Statistics held for another directory are ignored, which leaves both `stats` and
  // `stats_failed` unset until the right ones arrive.
  if (d.settings && d.settings->project_id && app.stats && app.stats->first == app.project_directory) {
    if (app.stats->second) d.stats = *app.stats->second;
    else d.stats_failed = true;
  }
  if (const auto bytes = reply_estimate_bytes(app)) {
    d.estimate_present = true;
    d.estimate_tokens = estimate_tokens_for(*bytes);
  }
  d.working = working(app);
  return d;
}

// Fields without data stay unset instead of becoming zero, so the views can tell unknown from
// none. A failed load takes precedence over statistics.
k7_usage_page::ContextUsageInput context_usage_input(const ContextIndicatorData& d) {
  k7_usage_page::ContextUsageInput in;
  if (d.model_limits.context != 0) in.context_limit = d.model_limits.context;
  if (d.estimate_present) in.reply_estimate = d.estimate_tokens;
  in.last_usage = d.last_usage;
  if (d.settings && d.settings->cost) in.chat_totals = k7_usage_page::ChatUsageTotals{d.settings->cost->cost, d.settings->cost->tokens};
  in.project_name = d.project_name;
  if (d.stats_failed) {
    in.project_totals = k7_usage_page::ProjectUsageTotals{.unavailable = true};
  } else if (d.stats) {
    const k7_engine::StatsSummary& s = *d.stats;
    in.project_totals = k7_usage_page::ProjectUsageTotals{false, s.day_cost, s.day_tokens, s.total_cost, s.total_tokens, s.sessions};
  }
  in.busy = d.working;
  return in;
}

bool context_popup_open(k7_gui::GuiContext& ctx, const App& app) {
  const PopupState* s = ctx.memory().get_ptr<PopupState>(popup_id(app));
  return s && s->open;
}

void set_context_popup_open(k7_gui::GuiContext& ctx, const App& app, bool open) {
  ctx.memory().get_or_insert_with<PopupState>(popup_id(app), [] { return PopupState{}; }).open = open;
}

ContextIndicatorData composer_context_indicator(k7_gui::GuiContext& ctx, App& app) {
  // Collected before any request below, so a request sent in this frame cannot affect the data
  // returned.
  ContextIndicatorData d = context_indicator_data(app);
  PopupState& popup = ctx.memory().get_or_insert_with<PopupState>(popup_id(app), [] { return PopupState{}; });
  // If the popup is opened after this call in one frame, the next frame sees was_open false and
  // may request at once; the frame after sees true and falls under the interval.
  const bool was_open = popup.shown_last_frame;
  popup.shown_last_frame = popup.open;
  if (popup.open) request_stats(ctx, app, was_open);
  return d;
}

}  // namespace k7_app
