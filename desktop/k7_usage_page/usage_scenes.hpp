// The usage views' rows of k7-gui-selftest's scene table.
//
//   scenes.push_back(k7_usage_page::usage_scene(year_of_answers));   // --scene usage [--fixture FILE]
//   scenes.push_back(k7_usage_page::context_usage_scene());          // --scene context-usage
//
// "usage" draws the settings window's Usage page for one answer ({"stats":
// S, "usage": U} or {"stats": S, "usage_error": "…"}, as
// `k7-engine-decode session_stats` reads it) on "Tutto", dates in UTC with
// today 2 February 2025; "context-usage" draws the ring at 0, 40, 80 and
// 95 % and the card with every section. UI thread only.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include "client/k7_json/json.hpp"
#include "timeline/ui/widgets/scene_runner.hpp"

namespace k7_usage_page {

// The answer a scene draws when no --fixture is given, made at `now_ms`.
using SceneAnswers = std::function<k7_json::JsonValue(std::int64_t now_ms)>;

widgets::Scene usage_scene(SceneAnswers default_answers);
widgets::Scene context_usage_scene();

}  // namespace k7_usage_page
