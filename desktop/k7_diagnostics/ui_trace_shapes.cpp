/*
 * Reduces a frame's shape journal to one fingerprint per named screen region and, in diff mode,
 * finds the first shape that differs from the kept frame. Each shape is serialised to bytes,
 * assigned to a region by its visible centre and fed to that region's running hash. Diff mode also
 * stores a short note per shape, with the texts in one shared buffer. A frame needs the walk
 * first, then fingerprints and diffs, and only then the step that keeps its lists as the previous
 * ones.
 */
#include "desktop/k7_diagnostics/ui_trace_shapes.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

#include "client/k7_json/unicode.hpp"

namespace k7_diagnostics {

namespace {

using k7_gui::JournalShape;
using k7_gui::ShapeKind;

// A coordinate in half points, rounded; anything not finite is one marker.
std::int32_t half_points(float v) {
  // The clamp below stops at -2147483647, so no finite coordinate can collide with this marker.
  // Half-point steps hide tiny movements: 10.2 and 10.0 both give 20, while 10.3 gives 21.
  if (!std::isfinite(v)) return INT32_MIN;
  const double h = std::round(static_cast<double>(v) * 2.0);
  return static_cast<std::int32_t>(std::clamp(h, -2147483647.0, 2147483647.0));
}

// Appends the value's bytes in native order, so T must be trivially copyable.
template <typename T>
void put_raw(std::string& out, T value) {
  char b[sizeof(T)];
  std::memcpy(b, &value, sizeof(T));
  out.append(b, sizeof(T));
}

void put_color(std::string& out, k7_gui::Color c) {
  const char b[4] = {static_cast<char>(c.r), static_cast<char>(c.g), static_cast<char>(c.b), static_cast<char>(c.a)};
  out.append(b, 4);
}

void put_rect(std::string& out, const k7_gui::Rect& r) {
  put_raw(out, half_points(r.left));
  put_raw(out, half_points(r.top));
  put_raw(out, half_points(r.right));
  put_raw(out, half_points(r.bottom));
}

bool has_area(const k7_gui::Rect& r) { return r.right > r.left && r.bottom > r.top; }

std::string hex_color(k7_gui::Color c) { return fmt::format("#{:02X}_{:02X}_{:02X}_{:02X}", c.r, c.g, c.b, c.a); }

}  // namespace

namespace {

// Combines all bytes and tests the high bit once at the end; empty text counts as ASCII.
bool all_ascii(std::string_view text) {
  unsigned char any = 0;
  for (char c : text) any |= static_cast<unsigned char>(c);
  return any < 0x80;
}

}  // namespace

std::string_view first_chars(std::string_view text, std::size_t n) {
  // A character takes at least one byte, so text of n bytes or fewer is returned whole, and an
  // ASCII prefix of n bytes is exactly n characters. Otherwise code points are decoded so that the
  // cut never splits one: three characters of "aébc" are the four bytes of "aéb".
  if (text.size() <= n || all_ascii(text.substr(0, n))) return text.substr(0, std::min(n, text.size()));
  std::size_t pos = 0;
  for (std::size_t i = 0; i < n && pos < text.size(); ++i) k7_json::next_code_point(text, pos);
  return text.substr(0, pos);
}

std::size_t char_count(std::string_view text) {
  if (all_ascii(text)) return text.size();
  std::size_t n = 0, pos = 0;
  while (pos < text.size()) {
    k7_json::next_code_point(text, pos);
    ++n;
  }
  return n;
}

// All four edges are inclusive, so a point on a shared edge is in both rectangles.
bool rect_holds(const k7_gui::Rect& r, k7_gui::Vec2 p) {
  return p.x >= r.left && p.x <= r.right && p.y >= r.top && p.y <= r.bottom;
}

// Uses the visible part only: a shape spanning y 0 to 100 under a clip from 60 to 200 is centred
// at 80. Without an overlap the result is the midpoint of the gap between the two.
k7_gui::Vec2 clipped_centre(const k7_gui::Rect& visual, const k7_gui::Rect& clip) {
  const float l = std::max(visual.left, clip.left), r = std::min(visual.right, clip.right);
  const float t = std::max(visual.top, clip.top), b = std::min(visual.bottom, clip.bottom);
  return {(l + r) * 0.5f, (t + b) * 0.5f};
}

// The first registered region wins where several overlap, so registration order matters. The
// list's size means that none holds the point.
std::size_t region_at(std::span<const std::pair<std::string, k7_gui::Rect>> regions, k7_gui::Vec2 p) {
  for (std::size_t i = 0; i < regions.size(); ++i)
    if (rect_holds(regions[i].second, p)) return i;
  return regions.size();
}

bool is_text_cursor(const JournalShape& s) {
  if (s.kind != ShapeKind::Line || s.points.size() < 2) return false;
  const float dx = std::fabs(s.points[1].x - s.points[0].x);
  const float dy = std::fabs(s.points[1].y - s.points[0].y);
  return dx < 0.5f && dy >= 8.0f && dy <= 40.0f;
}

// Appends to the buffer without clearing it, which lets groups recurse. What is written here
// defines what counts as a change: the clip, for example, is left out and acts only through the
// choice of region.
void shape_bytes(const JournalShape& s, std::string& out) {
  out.push_back(static_cast<char>(s.kind));
  put_rect(out, s.visual);
  switch (s.kind) {
    case ShapeKind::Group:
      // The count keeps nesting distinct: a group holding A beside B must not give the same bytes
      // as a group holding both.
      put_raw(out, static_cast<std::uint32_t>(s.members.size()));
      for (const JournalShape& m : s.members) shape_bytes(m, out);
      break;
    case ShapeKind::Circle:
      put_color(out, s.stroke);
      put_color(out, s.fill);
      break;
    case ShapeKind::Line: put_color(out, s.stroke); break;
    case ShapeKind::Path:
      put_color(out, s.fill);
      put_raw(out, static_cast<std::uint32_t>(s.points.size()));
      for (const k7_gui::Vec2& p : s.points) {
        put_raw(out, half_points(p.x));
        put_raw(out, half_points(p.y));
      }
      // The flag byte tells whether a colour follows, so an absent colour cannot be confused with
      // the next field.
      out.push_back(s.stroke_per_point ? '\1' : '\0');
      if (!s.stroke_per_point) put_color(out, s.stroke);
      break;
    case ShapeKind::Rect:
      put_color(out, s.fill);
      put_color(out, s.stroke);
      break;
    case ShapeKind::Text: {
      out += s.text;
      // This byte never occurs in valid UTF-8, so it marks where the text ends and the colours
      // begin.
      out.push_back('\xFF');
      for (const k7_gui::Color& c : s.section_colors) put_color(out, c);
      out.push_back(s.override_color ? '\1' : '\0');
      if (s.override_color) put_color(out, *s.override_color);
      put_color(out, s.fallback);
      // Opacity is reduced to 256 steps, 0.5 becoming 128; a value that is not finite counts as 0.
      const float o = std::isfinite(s.opacity) ? std::clamp(s.opacity, 0.0f, 1.0f) : 0.0f;
      out.push_back(static_cast<char>(static_cast<std::uint8_t>(std::lround(o * 255.0f))));
      break;
    }
    case ShapeKind::Mesh:
      // Vertex positions are not included, so a mesh changes only through its bounds, texture,
      // vertex count or first vertex colour.
      put_raw(out, s.texture);
      put_raw(out, s.vertex_count);
      out.push_back(s.first_vertex_color ? '\1' : '\0');
      if (s.first_vertex_color) put_color(out, *s.first_vertex_color);
      break;
    case ShapeKind::Other: break;
  }
}

std::uint64_t shape_fingerprint(const JournalShape& shape) {
  std::string bytes;
  shape_bytes(shape, bytes);
  return XXH3_64bits(bytes.data(), bytes.size());
}

ShapeNote note_shape(const JournalShape& s, std::string& texts) {
  ShapeNote n;
  n.kind = s.kind;
  n.visual = s.visual;
  switch (s.kind) {
    case ShapeKind::Group: n.count = static_cast<std::uint32_t>(s.members.size()); break;
    case ShapeKind::Line: n.cursor = is_text_cursor(s); break;
    case ShapeKind::Path: n.count = static_cast<std::uint32_t>(s.points.size()); break;
    case ShapeKind::Rect: n.fill = s.fill; break;
    case ShapeKind::Mesh: n.count = s.vertex_count; break;
    case ShapeKind::Text: {
      const std::string_view kept = first_chars(s.text, 48);
      // An offset is stored rather than a view because the shared buffer may reallocate as it
      // grows. The note is readable only together with this same buffer.
      n.text_at = static_cast<std::uint32_t>(texts.size());
      n.text_len = static_cast<std::uint32_t>(kept.size());
      texts += kept;
      break;
    }
    case ShapeKind::Circle:
    case ShapeKind::Other: break;
  }
  return n;
}

std::string describe_note(const ShapeNote& n, std::string_view texts) {
  std::string kind;
  switch (n.kind) {
    case ShapeKind::Group: kind = fmt::format("{} shapes", n.count); break;
    case ShapeKind::Circle: kind = "circle"; break;
    case ShapeKind::Line: kind = n.cursor ? "text cursor" : "line"; break;
    case ShapeKind::Path: kind = fmt::format("path {} points", n.count); break;
    case ShapeKind::Rect: kind = "rect fill " + hex_color(n.fill); break;
    case ShapeKind::Text: kind = "text " + k7_json::debug_quoted(texts.substr(n.text_at, n.text_len)); break;
    case ShapeKind::Mesh: kind = fmt::format("mesh {} vertices", n.count); break;
    case ShapeKind::Other: kind = "shape"; break;
  }
  const k7_gui::Rect& r = n.visual;
  return fmt::format("{} at [{:.0f},{:.0f} {:.0f}x{:.0f}]", kind, r.left, r.top, r.width(), r.height());
}

std::string describe_shape(const JournalShape& s) {
  std::string texts;
  const ShapeNote note = note_shape(s, texts);
  return describe_note(note, texts);
}

std::vector<std::string> format_repaint_causes(std::span<const k7_gui::RepaintCause> causes) {
  std::vector<std::string> out;
  out.reserve(causes.size());
  for (const k7_gui::RepaintCause& c : causes) {
    if (c.label == kOwnRepaintLabel) continue;
    const std::size_t slash = c.file.find_last_of("/\\");
    const std::string_view name = slash == std::string::npos ? std::string_view(c.file)
                                                             : std::string_view(c.file).substr(slash + 1);
    out.push_back(fmt::format("{}:{}", name, c.line));
  }
  return out;
}

// --- the walk ---------------------------------------------------------------------

struct RegionWalk::States {
  std::vector<XXH3_state_t> hashers;
};

// The special members are defined here, where States is complete, as unique_ptr needs for
// destroying it.
RegionWalk::RegionWalk() : states_(std::make_unique<States>()) {}
RegionWalk::~RegionWalk() = default;
RegionWalk::RegionWalk(RegionWalk&&) noexcept = default;
RegionWalk& RegionWalk::operator=(RegionWalk&&) noexcept = default;

void RegionWalk::run(std::span<const JournalShape> shapes, std::span<const std::pair<std::string, k7_gui::Rect>> regions,
                     bool diff) {
  names_.clear();
  name_of_region_.clear();
  for (const auto& [name, rect] : regions) {
    const auto it = std::find(names_.begin(), names_.end(), name);
    // For a new name the search ends at the current size, the index the name then receives.
    // Regions main, row, main give names main, row and indices 0, 1, 0, so both main rectangles
    // feed one hash.
    name_of_region_.push_back(static_cast<std::size_t>(it - names_.begin()));
    if (it == names_.end()) names_.push_back(name);
  }
  const std::size_t other = names_.size(), caret = other + 1;
  names_.emplace_back(kOtherRegion);
  names_.emplace_back(kCaretRegion);
  std::vector<XXH3_state_t>& hashers = states_->hashers;
  // The hashers only grow, to be reused between frames. Those beyond the current names keep stale
  // state, but nothing reads them.
  if (hashers.size() < names_.size()) hashers.resize(names_.size());
  for (std::size_t i = 0; i < names_.size(); ++i) XXH3_64bits_reset(&hashers[i]);
  if (diff) {
    current_.names = names_;
    current_.notes.resize(names_.size());
    // After a swap these lists hold an older frame's notes, so they are emptied before use.
    for (std::size_t i = 0; i < names_.size(); ++i) current_.notes[i].clear();
    current_.texts.clear();
  }

  for (const JournalShape& s : shapes) {
    // Shapes without area are ignored, except text, which is kept whatever its bounds.
    if (s.kind != ShapeKind::Text && !has_area(s.visual)) continue;
    std::size_t target;
    if (is_text_cursor(s)) {
      // Cursors get their own entry, so a blinking one leaves the fingerprint of the region around
      // it unchanged.
      target = caret;
    } else {
      const std::size_t r = region_at(regions, clipped_centre(s.visual, s.clip));
      target = r < regions.size() ? name_of_region_[r] : other;
    }
    bytes_.clear();
    shape_bytes(s, bytes_);
    // Shapes are hashed in journal order, so swapping two different ones in a region changes its
    // fingerprint.
    XXH3_64bits_update(&hashers[target], bytes_.data(), bytes_.size());
    if (diff) {
      ShapeNote note = note_shape(s, current_.texts);
      note.fingerprint = XXH3_64bits(bytes_.data(), bytes_.size());
      current_.notes[target].push_back(note);
    }
  }
}

const std::vector<ShapeNote>* RegionWalk::Lists::find(std::string_view name) const {
  for (std::size_t i = 0; i < names.size() && i < notes.size(); ++i)
    if (names[i] == name) return &notes[i];
  return nullptr;
}

// Compares by position, not by content. With A, B, C before and A, X, B, C now, it reports counts
// 3 and 4, B before and X after. If one list is a prefix of the other only one side is described,
// and for equal lists neither is.
ShapeDiff RegionWalk::diff(std::string_view name) const {
  static const std::vector<ShapeNote> kNone;
  const std::vector<ShapeNote>* now = current_.find(name);
  const std::vector<ShapeNote>* before = previous_.find(name);
  if (!now) now = &kNone;
  if (!before) before = &kNone;
  std::size_t i = 0;
  while (i < before->size() && i < now->size() && (*before)[i].fingerprint == (*now)[i].fingerprint) ++i;
  ShapeDiff d{before->size(), now->size(), std::nullopt, std::nullopt};
  if (i < before->size()) d.before = describe_note((*before)[i], previous_.texts);
  if (i < now->size()) d.after = describe_note((*now)[i], current_.texts);
  return d;
}

// Swapping avoids a copy, but leaves the older lists as current until the next walk in diff mode,
// so diffs must be taken before this.
void RegionWalk::keep_as_previous() { std::swap(current_, previous_); }

std::map<std::string, std::uint64_t> RegionWalk::fingerprints() const {
  std::map<std::string, std::uint64_t> out;
  // Taking a digest does not alter the hash state, so this can be repeated after one walk. A
  // region without shapes still gets an entry, the hash of no input.
  for (std::size_t i = 0; i < names_.size(); ++i) out.emplace(names_[i], XXH3_64bits_digest(&states_->hashers[i]));
  return out;
}

}  // namespace k7_diagnostics
