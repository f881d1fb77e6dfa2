// The usage page's state: usage results per requested period, folded into
// daily buckets by the usage page. The application hands it every usage
// result (aggregate_usage_by_day); the page requests and draws them.
// UI thread only.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "client/k7_engine/engine_types.hpp"

namespace k7_usage {

struct UsagePage {
  bool loading = false;
  // The last result received and the period it answers (as the request
  // carried it); the daily buckets are the usage page's.
  std::optional<std::uint32_t> days;
  std::optional<std::expected<k7_engine::SessionStats, std::string>> last;
  std::uint64_t results = 0;  // results received
};

// Folds one usage result into the page for its period (the period is passed
// through unchanged). The page is no longer loading afterwards.
void aggregate_usage_by_day(UsagePage& page, std::optional<std::uint32_t> days,
                            std::expected<k7_engine::SessionStats, std::string> result,
                            const std::vector<k7_engine::ModelInfo>& models);

}  // namespace k7_usage
