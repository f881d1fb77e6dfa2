// The activity indicator: the other side of the native indicator registry
// (gui/k7_gui/native_indicator.hpp). Once per frame it takes the spinners'
// requests, has an animated picture (a GIF held in memory) of each distinct
// spinner rendered off the UI thread, and publishes as live the requests
// whose picture is ready, that were requested without a break for 300 ms
// and that are fully visible; a live spinner paints nothing itself.
//
//   app.activity.update(ctx);   // every frame, after the layout
//
// Nothing in the program sets "native-indicator-enabled" today (no native
// display exists for the pictures), so no request arrives, no thread starts
// and every spinner paints itself. QUILLMARSH_NATIVE_INDICATOR=0 switches the
// step off entirely.
//
// Pictures are prepared on the UI thread (the arc colour from the palette,
// which is per thread; the label's 160 shimmer frames laid out and their
// glyph coverage copied, since the fonts and the atlas belong to the UI
// thread); a render job only rasterises and encodes. At most 2 jobs run, at
// most 32 pictures are kept (all dropped at the 33rd), at most the first 4
// requests of a frame are looked at; a key whose rendering failed is never
// tried again (one warning). UI thread only, but for the jobs.
#pragma once

#include <bit>
#include <cstdint>
#include <tuple>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "desktop/k7_activity/project_folder.hpp"
#include "gui/k7_gui/color.hpp"
#include "gui/k7_gui/context.hpp"
#include "gui/k7_gui/native_indicator.hpp"
#include "platform/channel.hpp"
#include "platform/clock.hpp"

namespace k7_activity {

// One distinct picture: label, background colour and pixels per point.
struct IndicatorAnimationKey {
  std::optional<std::string> label;
  k7_gui::Color background;
  float pixels_per_point = 1.0f;
  friend bool operator==(const IndicatorAnimationKey&, const IndicatorAnimationKey&) = default;
  // Map order: label, colour channels, then the float's bits (so even a
  // NaN scale is one key).
  friend bool operator<(const IndicatorAnimationKey& a, const IndicatorAnimationKey& b) {
    auto pack = [](const IndicatorAnimationKey& k) {
      return std::tuple(k.background.r, k.background.g, k.background.b, k.background.a,
                        std::bit_cast<std::uint32_t>(k.pixels_per_point));
    };
    if (a.label != b.label) return a.label < b.label;
    return pack(a) < pack(b);
  }
};

using IndicatorPicture = std::shared_ptr<const std::vector<std::uint8_t>>;
using RenderResult = std::expected<IndicatorPicture, std::string>;

// A glyph's coverage, placed in pixels relative to the label's top left.
struct GlyphCoverage {
  int x = 0, y = 0, width = 0, height = 0;
  std::vector<std::uint8_t> alpha;  // width × height, rows top-down
  k7_gui::Color color;
};

// Everything a render job needs, prepared on the UI thread.
struct IndicatorArtwork {
  k7_gui::Color background;
  k7_gui::Color arc_color;  // Palette.text_muted of the UI thread
  float pixels_per_point = 1.0f;
  bool has_label = false;
  k7_gui::Vec2 label_size;                         // points (first frame's layout)
  std::vector<std::vector<GlyphCoverage>> frames;  // 160 with a label, else none
};

inline constexpr int kIndicatorFrames = 160;
inline constexpr int kIndicatorFrameDelayMs = 40;

// UI thread: the artwork of a picture.
IndicatorArtwork prepare_indicator_artwork(k7_gui::GuiContext& ctx, const std::optional<std::string>& label,
                                           k7_gui::Color background, float pixels_per_point);
// Any thread: the GIF (160 frames of 40 ms, looping), or the encoder's error.
std::expected<std::vector<std::uint8_t>, std::string> rasterise_indicator_animation(const IndicatorArtwork& art);
// Both, on the calling (UI) thread.
std::expected<std::vector<std::uint8_t>, std::string> render_indicator_animation(
    k7_gui::GuiContext& ctx, const std::optional<std::string>& label, k7_gui::Color background,
    float pixels_per_point);
// The job's work: rasterise, send (a failed send is ignored), ask for a repaint.
void indicator_render_job(platform::Sender<RenderResult> sender, k7_gui::RepaintHandle repaint, IndicatorArtwork art);

// The colour quantiser of the encoder (NeuQuant, A. Dekker's
// self-organising map): at most 256 colours learnt from RGB pixels with the
// given sampling factor. Pure.
std::vector<k7_gui::Color> neuquant_palette(const std::vector<std::uint8_t>& rgb, int sampling_factor);

// Encodes RGBA frames (alpha ignored) of one size as a looping GIF with a
// 40 ms delay each; fails above 65,535 pixels a side or for an empty size.
std::expected<std::vector<std::uint8_t>, std::string> encode_gif(
    int width, int height, const std::vector<std::vector<std::uint8_t>>& rgba_frames);

class ActivityIndicator {
 public:
  // The seams; the defaults are the real ones.
  struct Options {
    std::shared_ptr<const platform::Clock> clock = platform::system_clock();
    std::function<const char*(const char*)> getenv;  // null: the process environment
    std::function<void(const std::string&)> warn;    // null: standard error
    // Starts one render job (default: a detached thread running
    // indicator_render_job); false when it could not start.
    std::function<bool(platform::Sender<RenderResult>, k7_gui::RepaintHandle, IndicatorArtwork)> start_job;
  };
  ActivityIndicator() = default;
  explicit ActivityIndicator(Options options) : options_(std::move(options)) {}

  // The per-frame step (see above).
  void update(k7_gui::GuiContext& ctx);
  bool idle() const { return pending_.empty(); }

  // --- readers for tests and traces ---
  std::size_t rendered_count() const { return rendered_.size(); }
  std::size_t pending_count() const { return pending_.size(); }
  bool failed(const IndicatorAnimationKey& key) const { return failed_.contains(key); }
  const IndicatorPicture* picture(const IndicatorAnimationKey& key) const;

 private:
  struct LiveEntry {
    k7_gui::NativeIndicator indicator;
    platform::SteadyTime first_seen;
  };
  bool covered(k7_gui::GuiContext& ctx, const k7_gui::NativeIndicator& r) const;
  bool start(k7_gui::GuiContext& ctx, const IndicatorAnimationKey& key);

  Options options_;
  bool variable_read_ = false;
  std::vector<LiveEntry> live_;
  std::map<IndicatorAnimationKey, IndicatorPicture> rendered_;
  std::map<IndicatorAnimationKey, platform::Receiver<RenderResult>> pending_;
  std::set<IndicatorAnimationKey> failed_;
};

// The id of the topmost GUI layer (root window) at `p`, none where no layer
// lies. UI thread.
std::optional<std::uint64_t> top_layer_at(k7_gui::GuiContext& ctx, k7_gui::Vec2 p);

}  // namespace k7_activity
