/*
 * Stores the newest usage result with the period it answers, replacing the previous one, and ends
 * the loading state on failure too.
 */
#include "desktop/k7_usage/usage.hpp"

namespace k7_usage {

void aggregate_usage_by_day(UsagePage& page, std::optional<std::uint32_t> days,
                            std::expected<k7_engine::SessionStats, std::string> result,
                            const std::vector<k7_engine::ModelInfo>& models) {
  (void)models;
  page.loading = false;
  page.days = days;
  page.last = std::move(result);
  ++page.results;
}

}  // namespace k7_usage
