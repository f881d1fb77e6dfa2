// The UI trace's walk over a frame's shapes: which region each shape
// belongs to, the regions' XXH3 fingerprints and, in diff mode, each
// shape's own fingerprint and description. GUI-free.
//
//   RegionWalk walk;                                  // reused frame to frame
//   walk.run(shapes, regions, diff);
//   walk.fingerprints();  walk.entries(i);
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/k7_diagnostics/ui_trace.hpp"
#include "gui/k7_gui/shape_journal.hpp"

namespace k7_diagnostics {

// The names "other" (shapes outside every region) and "caret" (text
// cursors) follow the registered regions.
inline constexpr std::string_view kOtherRegion = "other";
inline constexpr std::string_view kCaretRegion = "caret";

// Whether `r` holds `p`, edges included.
bool rect_holds(const k7_gui::Rect& r, k7_gui::Vec2 p);
// The centre of `visual` cut to `clip`.
k7_gui::Vec2 clipped_centre(const k7_gui::Rect& visual, const k7_gui::Rect& clip);
// Index of the first registration holding `p`, or regions.size().
std::size_t region_at(std::span<const std::pair<std::string, k7_gui::Rect>> regions, k7_gui::Vec2 p);
// Appends the bytes a shape contributes to its region's fingerprint.
void shape_bytes(const k7_gui::JournalShape& shape, std::string& out);

class RegionWalk {
 public:
  RegionWalk();
  ~RegionWalk();
  RegionWalk(RegionWalk&&) noexcept;
  RegionWalk& operator=(RegionWalk&&) noexcept;

  // Distributes `shapes` over the distinct names of `regions` (first
  // registration of a name first), then "other" and "caret", and hashes
  // them; in diff mode also keeps each shape's entry.
  void run(std::span<const k7_gui::JournalShape> shapes, std::span<const std::pair<std::string, k7_gui::Rect>> regions,
           bool diff);
  // The names of the last run, in order, and their fingerprints.
  const std::vector<std::string>& names() const { return names_; }
  std::map<std::string, std::uint64_t> fingerprints() const;
  // The diff entries of name `i` (diff mode).
  std::vector<ShapeEntry>& entries(std::size_t i) { return entries_[i]; }

 private:
  struct States;
  std::unique_ptr<States> states_;
  std::vector<std::string> names_;
  std::vector<std::vector<ShapeEntry>> entries_;
  std::vector<std::size_t> name_of_region_;
  std::string bytes_;
};

}  // namespace k7_diagnostics
