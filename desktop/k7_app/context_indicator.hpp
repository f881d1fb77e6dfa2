// The composer's context indicator: the data the usage views draw the ring
// and its popup card from, gathered each frame from the App, and the
// statistics refresh while the popup shows.
//
//   ContextIndicatorData d = composer_context_indicator(ctx, app);   // once per frame
//   set_context_popup_open(ctx, app, true);                          // the indicator's click
//
// The usage views draw the ring and its card from the data mapped by
// context_usage_input. UI thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "client/k7_engine/engine_types.hpp"
#include "desktop/k7_usage_page/context_usage.hpp"
#include "gui/k7_gui/context.hpp"

namespace k7_app {

struct App;

// The applying model's limits as the loaded model list holds them (zeros
// when the model is unknown; the list carries no input limit yet, so that
// one stays 0).
struct ModelLimits {
  std::uint64_t context = 0;
  std::uint64_t input = 0;
  friend bool operator==(const ModelLimits&, const ModelLimits&) = default;
};

struct ContextIndicatorData {
  ModelLimits model_limits;
  // The model reference found on a message, when one was found.
  std::optional<k7_engine::ModelRef> message_model;
  std::optional<k7_engine::SessionSettingsValue> settings;
  std::string project_name;
  // Only when they were loaded for the project key the settings name.
  std::optional<k7_engine::StatsSummary> stats;
  // The held statistics for that key are an error.
  bool stats_failed = false;
  // The token counts of the message context_message_model finds.
  std::optional<k7_engine::TokenUsage> last_usage;
  bool estimate_present = false;
  std::uint64_t estimate_tokens = 0;
  bool working = false;
};

// The reply being written, estimated from its live parts: the cached total
// for (message id, revision), kept while the message's revision stands.
struct ContextEstimateCache {
  std::string message_id;
  std::uint64_t revision = 0;
  std::uint64_t bytes = 0;
};

// The statistics request marks of the indicator: when the last LoadStats
// for `App::stats_request` went out and for which settings revision.
struct StatsRequestMarks {
  std::optional<std::chrono::steady_clock::time_point> at;
  std::uint64_t settings_revision = 0;
};

// How long the popup waits between two statistics requests for one key
// while the settings change.
inline constexpr std::chrono::seconds kStatsRefreshInterval{3};

// The project directory's last component, or "Project" when it has none
// (empty, "/", "." or "..") or it is not valid UTF-8. Trailing separators
// are ignored.
std::string context_project_name(std::string_view directory);

// bytes / 4, rounded up.
constexpr std::uint64_t estimate_tokens_for(std::uint64_t bytes) { return bytes / 4 + (bytes % 4 != 0); }

// The model that applies to the opened session's context: searching back
// from the measured message (the settings' revert point when present and
// listed, else the last message) for an assistant message's model, giving
// up at a completed compaction; none when none is found.
std::optional<k7_engine::ModelRef> context_message_model(const App& app);

// The assistant usage of the message context_message_model finds (its
// model and tokens); none when none is found.
std::optional<k7_engine::AssistantUsage> context_message_usage(const App& app);

// The ring's and card's input from the frame's data: a window of 0 is
// unknown; the chat's totals are the opened session's cost record; the
// project totals are unavailable when their load failed.
k7_usage_page::ContextUsageInput context_usage_input(const ContextIndicatorData& data);

// Builds the frame's data (no drawing, no request).
ContextIndicatorData context_indicator_data(App& app);

// The popup's open flag, kept in GUI memory under "k7-context-usage" salted
// with the opened session.
bool context_popup_open(k7_gui::GuiContext& ctx, const App& app);
void set_context_popup_open(k7_gui::GuiContext& ctx, const App& app, bool open);

// The indicator of the frame: the data, then, while the popup shows and no
// benchmark runs, the statistics refresh for the project directory (only
// while the opened session's settings carry a project id): at once when
// the popup was just opened or the key changed; otherwise nothing while a
// request is in flight or the settings revision is the one last asked for,
// and at most one request per kStatsRefreshInterval (a repaint is asked for
// when the wait ends). A closed command channel is a lost worker.
ContextIndicatorData composer_context_indicator(k7_gui::GuiContext& ctx, App& app);

}  // namespace k7_app
