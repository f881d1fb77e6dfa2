// The UI trace's walk over a frame's shapes: which region each shape
// belongs to, the regions' XXH3 fingerprints and, in diff mode, each
// shape's own fingerprint and what its description needs (described only
// when a diff record shows it). GUI-free.
//
//   RegionWalk walk;                                  // reused frame to frame
//   walk.run(shapes, regions, diff);
//   walk.fingerprints();  walk.diff("main");  walk.keep_as_previous();
#pragma once

#include <cstdint>
#include <map>
#include <optional>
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

// The first `n` characters of `text` (invalid bytes count one each), and
// the number of characters.
std::string_view first_chars(std::string_view text, std::size_t n);
std::size_t char_count(std::string_view text);
// Whether `r` holds `p`, edges included.
bool rect_holds(const k7_gui::Rect& r, k7_gui::Vec2 p);
// The centre of `visual` cut to `clip`.
k7_gui::Vec2 clipped_centre(const k7_gui::Rect& visual, const k7_gui::Rect& clip);
// Index of the first registration holding `p`, or regions.size().
std::size_t region_at(std::span<const std::pair<std::string, k7_gui::Rect>> regions, k7_gui::Vec2 p);
// Appends the bytes a shape contributes to its region's fingerprint.
void shape_bytes(const k7_gui::JournalShape& shape, std::string& out);

// One shape of a region in diff mode: its fingerprint and what its
// description takes, the text's first 48 characters kept in a store of the
// frame's texts.
struct ShapeNote {
  std::uint64_t fingerprint = 0;
  k7_gui::ShapeKind kind = k7_gui::ShapeKind::Other;
  bool cursor = false;
  k7_gui::Rect visual;
  k7_gui::Color fill;
  std::uint32_t count = 0;  // members, points or vertices
  std::uint32_t text_at = 0, text_len = 0;
};
ShapeNote note_shape(const k7_gui::JournalShape& shape, std::string& texts);
std::string describe_note(const ShapeNote& note, std::string_view texts);

// A changed region's lists compared: their sizes and the descriptions at
// the first position where they differ (none past a list's end).
struct ShapeDiff {
  std::size_t before_count = 0, after_count = 0;
  std::optional<std::string> before, after;
};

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
  // Diff mode: region `name` of the last run against the kept frame's.
  ShapeDiff diff(std::string_view name) const;
  // Diff mode: the last run's lists become the ones the next run compares to.
  void keep_as_previous();

 private:
  struct States;
  struct Lists {
    std::vector<std::string> names;
    std::vector<std::vector<ShapeNote>> notes;  // by name
    std::string texts;
    const std::vector<ShapeNote>* find(std::string_view name) const;
  };
  std::unique_ptr<States> states_;
  std::vector<std::string> names_;
  Lists current_, previous_;
  std::vector<std::size_t> name_of_region_;
  std::string bytes_;
};

}  // namespace k7_diagnostics
