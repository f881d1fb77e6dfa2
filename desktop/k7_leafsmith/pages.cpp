/*
 * Carries the outcome of a render pass from the job into the viewer's page record. The target's
 * callbacks hold that record weakly, so a running job doesn't keep it alive. Decoding comes first,
 * then the fields change together under the record's mutex, and the repaint follows once the lock
 * is released.
 */
#include "desktop/k7_leafsmith/pages.hpp"

#include <algorithm>

namespace k7_leafsmith {

namespace {

// Null when the record is gone or marked dropped; otherwise the returned pointer keeps it alive
// while the caller works.
std::shared_ptr<k7_file_core::PageJobState> held(const std::weak_ptr<k7_file_core::PageJobState>& record) {
  auto state = record.lock();
  return state && !state->dropped.load() ? state : nullptr;
}

}  // namespace

bool deliver_leafsmith_pages(const std::weak_ptr<k7_file_core::PageJobState>& record,
                             const k7_file_core::Repaint& repaint,
                             const std::expected<LeafsmithPages, std::string>& result) {
  auto state = held(record);
  if (!state) return false;
  // The images are made before the lock (the pass checked that they can be).
  std::vector<std::pair<std::size_t, k7_file_core::PageImage>> images;
  if (result)
    for (const auto& [i, png] : result->changed)
      if (auto image = k7_file_core::page_image_from_png(png)) images.emplace_back(i, std::move(*image));
  {
    std::lock_guard lock(state->mutex);
    state->done = true;
    if (!result) {
      state->error = "Leafsmith: " + result.error();
    } else {
      state->error.reset();
      // Totals are 64-bit but the record's fields are 32-bit: 18446744073709551615 is stored as
      // 4294967295 instead of wrapping, and its limit is 40.
      const auto clamp32 = [](std::uint64_t v) { return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, UINT32_MAX)); };
      state->page_total = clamp32(result->total);
      state->page_limit = clamp32(std::min(result->total, kMaxRenderedPages));
      // Appended, so images from an earlier pass that nobody has collected yet stay queued.
      for (auto& page : images) state->finished_pages.push_back(std::move(page));
    }
  }
  if (repaint) repaint("leafsmith pages");
  return true;
}

LeafsmithPageTarget leafsmith_page_target(std::weak_ptr<k7_file_core::PageJobState> record,
                                          k7_file_core::Repaint repaint) {
  LeafsmithPageTarget target;
  target.alive = [record] { return held(record) != nullptr; };
  target.check_page = [](const std::string& png) -> std::optional<std::string> {
    if (auto image = k7_file_core::page_image_from_png(png); !image) return image.error();
    return std::nullopt;
  };
  target.deliver = [record, repaint = std::move(repaint)](const std::expected<LeafsmithPages, std::string>& result) {
    return deliver_leafsmith_pages(record, repaint, result);
  };
  return target;
}

}  // namespace k7_leafsmith
