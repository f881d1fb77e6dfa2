#include "desktop/k7_activity/activity.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <gif_lib.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>

#include "gui/k7_gui/text_layout.hpp"
#include "gui/k7_gui/text_system.hpp"
#include "imgui.h"
#include "imgui_internal.h"
#include "timeline/ui/widgets/spinner.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace k7_activity {

using k7_gui::Color;
using k7_gui::NativeIndicator;
using k7_gui::Vec2;

// [SECTION] NeuQuant -------------------------------------------------------------------
//
// Anthony Dekker's Kohonen network quantiser (1994), in its integer form:
// 256 neurons trained on a sample of the pixels, then unbiased.

namespace {

constexpr int kNetSize = 256;
constexpr int kNetBiasShift = 4;
constexpr int kCycles = 100;
constexpr int kIntBiasShift = 16;
constexpr int kIntBias = 1 << kIntBiasShift;
constexpr int kGammaShift = 10;
constexpr int kBetaShift = 10;
constexpr int kBeta = kIntBias >> kBetaShift;
constexpr int kBetaGamma = kIntBias << (kGammaShift - kBetaShift);
constexpr int kInitRad = kNetSize >> 3;
constexpr int kRadiusBiasShift = 6;
constexpr int kRadiusBias = 1 << kRadiusBiasShift;
constexpr int kInitRadius = kInitRad * kRadiusBias;
constexpr int kRadiusDec = 30;
constexpr int kAlphaBiasShift = 10;
constexpr int kInitAlpha = 1 << kAlphaBiasShift;
constexpr int kRadBiasShift = 8;
constexpr int kRadBias = 1 << kRadBiasShift;
constexpr int kAlphaRadBShift = kAlphaBiasShift + kRadBiasShift;
constexpr int kAlphaRadBias = 1 << kAlphaRadBShift;
constexpr int kPrimes[4] = {499, 491, 487, 503};
constexpr int kMinPictureBytes = 3 * 503;

struct NeuQuant {
  int network[kNetSize][3];  // b, g, r
  int bias[kNetSize] = {};
  int freq[kNetSize];
  int radpower[kInitRad];

  NeuQuant() {
    for (int i = 0; i < kNetSize; ++i) {
      const int v = (i << (kNetBiasShift + 8)) / kNetSize;
      network[i][0] = network[i][1] = network[i][2] = v;
      freq[i] = kIntBias / kNetSize;
    }
  }

  int contest(int b, int g, int r) {
    int bestd = INT_MAX, bestbiasd = INT_MAX, bestpos = 0, bestbiaspos = 0;
    for (int i = 0; i < kNetSize; ++i) {
      const int dist = std::abs(network[i][0] - b) + std::abs(network[i][1] - g) + std::abs(network[i][2] - r);
      if (dist < bestd) {
        bestd = dist;
        bestpos = i;
      }
      const int biasdist = dist - (bias[i] >> (kIntBiasShift - kNetBiasShift));
      if (biasdist < bestbiasd) {
        bestbiasd = biasdist;
        bestbiaspos = i;
      }
      const int betafreq = freq[i] >> kBetaShift;
      freq[i] -= betafreq;
      bias[i] += betafreq << kGammaShift;
    }
    freq[bestpos] += kBeta;
    bias[bestpos] -= kBetaGamma;
    return bestbiaspos;
  }

  void alter_single(int alpha, int i, int b, int g, int r) {
    network[i][0] -= (alpha * (network[i][0] - b)) / kInitAlpha;
    network[i][1] -= (alpha * (network[i][1] - g)) / kInitAlpha;
    network[i][2] -= (alpha * (network[i][2] - r)) / kInitAlpha;
  }

  void alter_neighbours(int rad, int i, int b, int g, int r) {
    const int lo = std::max(i - rad, -1), hi = std::min(i + rad, kNetSize);
    int j = i + 1, k = i - 1, m = 1;
    while (j < hi || k > lo) {
      const int a = radpower[m++];
      auto move = [&](int n) {
        network[n][0] -= static_cast<int>((static_cast<long long>(a) * (network[n][0] - b)) / kAlphaRadBias);
        network[n][1] -= static_cast<int>((static_cast<long long>(a) * (network[n][1] - g)) / kAlphaRadBias);
        network[n][2] -= static_cast<int>((static_cast<long long>(a) * (network[n][2] - r)) / kAlphaRadBias);
      };
      if (j < hi) move(j++);
      if (k > lo) move(k--);
    }
  }

  void learn(const std::vector<std::uint8_t>& rgb, int samplefac) {
    const int length = static_cast<int>(std::min<std::size_t>(rgb.size() / 3 * 3, INT_MAX / 2));
    if (length == 0) return;
    if (length < kMinPictureBytes) samplefac = 1;
    const int alphadec = 30 + (samplefac - 1) / 3;
    const int samplepixels = length / (3 * samplefac);
    int delta = samplepixels / kCycles;
    if (delta == 0) delta = 1;
    int alpha = kInitAlpha, radius = kInitRadius;
    int rad = radius >> kRadiusBiasShift;
    if (rad <= 1) rad = 0;
    auto set_radpower = [&] {
      for (int i = 0; i < rad; ++i) radpower[i] = alpha * (((rad * rad - i * i) * kRadBias) / (rad * rad));
    };
    set_radpower();
    int step = 3 * kPrimes[3];
    for (int p : kPrimes)
      if (length % p != 0) {
        step = 3 * p;
        break;
      }
    long long pix = 0;
    for (int i = 0; i < samplepixels;) {
      const int b = rgb[pix + 2] << kNetBiasShift;
      const int g = rgb[pix + 1] << kNetBiasShift;
      const int r = rgb[pix] << kNetBiasShift;
      const int j = contest(b, g, r);
      alter_single(alpha, j, b, g, r);
      if (rad) alter_neighbours(rad, j, b, g, r);
      pix = (pix + step) % length;
      ++i;
      if (i % delta == 0) {
        alpha -= alpha / alphadec;
        radius -= radius / kRadiusDec;
        rad = radius >> kRadiusBiasShift;
        if (rad <= 1) rad = 0;
        set_radpower();
      }
    }
  }
};

std::uint8_t clamp_channel(int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

}  // namespace

std::vector<Color> neuquant_palette(const std::vector<std::uint8_t>& rgb, int sampling_factor) {
  NeuQuant nq;
  nq.learn(rgb, std::clamp(sampling_factor, 1, 30));
  std::vector<Color> out(kNetSize);
  for (int i = 0; i < kNetSize; ++i) {
    const int b = (nq.network[i][0] + (1 << (kNetBiasShift - 1))) >> kNetBiasShift;
    const int g = (nq.network[i][1] + (1 << (kNetBiasShift - 1))) >> kNetBiasShift;
    const int r = (nq.network[i][2] + (1 << (kNetBiasShift - 1))) >> kNetBiasShift;
    out[i] = Color::from_rgb(clamp_channel(r), clamp_channel(g), clamp_channel(b));
  }
  return out;
}

// [SECTION] GIF encoding ----------------------------------------------------------------------

namespace {

int write_to_vector(GifFileType* gif, const GifByteType* data, int length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(gif->UserData);
  out->insert(out->end(), data, data + length);
  return length;
}

std::string gif_error_text(int code) {
  const char* text = GifErrorString(code);
  return text ? std::string(text) : fmt::format("GIF error {}", code);
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> encode_gif(
    int width, int height, const std::vector<std::vector<std::uint8_t>>& frames) {
  if (width <= 0 || height <= 0) return std::unexpected(fmt::format("empty picture ({}×{} pixels)", width, height));
  if (width > 65535 || height > 65535)
    return std::unexpected(fmt::format("picture too large for GIF ({}×{} pixels)", width, height));
  const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  std::vector<std::uint8_t> out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, write_to_vector, &error);
  if (!gif) return std::unexpected(gif_error_text(error));
  auto fail = [&](int code) -> std::unexpected<std::string> {
    int close_error = 0;
    EGifCloseFile(gif, &close_error);
    return std::unexpected(gif_error_text(code));
  };
  EGifSetGifVersion(gif, true);
  if (EGifPutScreenDesc(gif, width, height, 8, 0, nullptr) == GIF_ERROR) return fail(gif->Error);
  // Loop for ever: the NETSCAPE2.0 application extension, count 0.
  static const GifByteType kNetscape[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
  static const GifByteType kLoop[] = {1, 0, 0};
  if (EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
      EGifPutExtensionBlock(gif, sizeof kNetscape, kNetscape) == GIF_ERROR ||
      EGifPutExtensionBlock(gif, sizeof kLoop, kLoop) == GIF_ERROR || EGifPutExtensionTrailer(gif) == GIF_ERROR)
    return fail(gif->Error);

  std::vector<std::uint8_t> rgb(pixels * 3);
  std::vector<GifByteType> indexes(pixels);
  for (const auto& frame : frames) {
    if (frame.size() < pixels * 4) return fail(E_GIF_ERR_DATA_TOO_BIG);
    for (std::size_t i = 0; i < pixels; ++i) {
      rgb[i * 3] = frame[i * 4];
      rgb[i * 3 + 1] = frame[i * 4 + 1];
      rgb[i * 3 + 2] = frame[i * 4 + 2];
    }
    const std::vector<Color> palette = neuquant_palette(rgb, 10);
    GifColorType colors[256];
    for (int i = 0; i < 256; ++i) colors[i] = {palette[i].r, palette[i].g, palette[i].b};
    // Nearest palette entry per distinct colour (antialiased frames hold few).
    std::unordered_map<std::uint32_t, GifByteType> nearest;
    for (std::size_t i = 0; i < pixels; ++i) {
      const std::uint32_t key = (std::uint32_t{rgb[i * 3]} << 16) | (std::uint32_t{rgb[i * 3 + 1]} << 8) | rgb[i * 3 + 2];
      auto it = nearest.find(key);
      if (it == nearest.end()) {
        int best = 0, best_d = INT_MAX;
        for (int c = 0; c < 256; ++c) {
          const int dr = int(rgb[i * 3]) - palette[c].r, dg = int(rgb[i * 3 + 1]) - palette[c].g,
                    db = int(rgb[i * 3 + 2]) - palette[c].b;
          const int d = dr * dr + dg * dg + db * db;
          if (d < best_d) best_d = d, best = c;
        }
        it = nearest.emplace(key, static_cast<GifByteType>(best)).first;
      }
      indexes[i] = it->second;
    }
    GraphicsControlBlock gcb{};
    gcb.DisposalMode = DISPOSE_DO_NOT;
    gcb.UserInputFlag = false;
    gcb.DelayTime = kIndicatorFrameDelayMs / 10;  // hundredths of a second
    gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    GifByteType ext[4];
    const std::size_t ext_len = EGifGCBToExtension(&gcb, ext);
    if (EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(ext_len), ext) == GIF_ERROR)
      return fail(gif->Error);
    ColorMapObject* map = GifMakeMapObject(256, colors);
    if (!map) return fail(E_GIF_ERR_NOT_ENOUGH_MEM);
    const int put = EGifPutImageDesc(gif, 0, 0, width, height, false, map);
    GifFreeMapObject(map);
    if (put == GIF_ERROR) return fail(gif->Error);
    for (int y = 0; y < height; ++y)
      if (EGifPutLine(gif, indexes.data() + static_cast<std::size_t>(y) * width, width) == GIF_ERROR)
        return fail(gif->Error);
  }
  if (EGifCloseFile(gif, &error) == GIF_ERROR) return std::unexpected(gif_error_text(error));
  return out;
}

// [SECTION] The picture -------------------------------------------------------------------------

IndicatorArtwork prepare_indicator_artwork(k7_gui::GuiContext& ctx, const std::optional<std::string>& label,
                                           Color background, float s) {
  IndicatorArtwork art;
  art.background = background;
  art.arc_color = widgets::palette_text_muted();
  art.pixels_per_point = s;
  if (!label) return art;
  art.has_label = true;
  k7_gui::TextSystem& sys = k7_gui::text_system(ctx);
  art.frames.reserve(kIndicatorFrames);
  for (int i = 0; i < kIndicatorFrames; ++i) {
    const auto galley = k7_gui::layout_text_galley(ctx, widgets::weighted_text_job(*label, i * 0.04f, false));
    if (i == 0) art.label_size = galley->size;
    std::vector<GlyphCoverage> glyphs;
    for (const k7_gui::Row& row : galley->rows) {
      for (const k7_gui::Glyph& g : galley->row_glyphs(row)) {
        if (g.advance == 0 && g.glyph_id == 0) continue;
        const auto& format = galley->job.sections[g.section].format;
        FT_Face face = sys.ft_face(g.face);
        const float pixel_size = std::clamp(format.size, 0.0f, k7_gui::kMaxTextSize) * s;
        if (!face || !(pixel_size > 0)) continue;
        const auto size26 = static_cast<FT_F26Dot6>(std::lround(pixel_size * 64.0f));
        // The atlas sets the size before each of its own loads, so this
        // does not disturb it.
        if (FT_Set_Char_Size(face, 0, size26, 72, 72) != 0) continue;
        if (FT_Load_Glyph(face, g.glyph_id, FT_LOAD_TARGET_LIGHT | FT_LOAD_RENDER) != 0) continue;
        const FT_Bitmap& bm = face->glyph->bitmap;
        if (bm.pixel_mode != FT_PIXEL_MODE_GRAY || bm.width == 0 || bm.rows == 0) continue;
        GlyphCoverage c;
        c.width = static_cast<int>(bm.width);
        c.height = static_cast<int>(bm.rows);
        c.x = static_cast<int>(std::round((row.rect.left + g.x) * s)) + face->glyph->bitmap_left;
        c.y = static_cast<int>(std::round((row.rect.top + row.baseline) * s)) - face->glyph->bitmap_top;
        c.color = format.color == Color::placeholder() ? widgets::palette_text() : format.color;
        c.alpha.resize(static_cast<std::size_t>(c.width) * c.height);
        for (int y = 0; y < c.height; ++y)
          std::copy_n(bm.buffer + static_cast<std::ptrdiff_t>(y) * bm.pitch, c.width,
                      c.alpha.begin() + static_cast<std::ptrdiff_t>(y) * c.width);
        glyphs.push_back(std::move(c));
      }
    }
    art.frames.push_back(std::move(glyphs));
  }
  return art;
}

namespace {

int saturate_pixels(double v) {
  if (!(v > 0)) return 0;
  if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
  return static_cast<int>(v);
}

std::uint8_t blend(std::uint8_t old, float coverage, float alpha, std::uint8_t colour) {
  const float v = old * (1.0f - alpha * coverage) + coverage * colour;
  return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f));
}

void blend_pixel(std::vector<std::uint8_t>& buf, std::size_t at, float c, Color colour) {
  const float a = colour.a / 255.0f;
  buf[at] = blend(buf[at], c, a, colour.r);
  buf[at + 1] = blend(buf[at + 1], c, a, colour.g);
  buf[at + 2] = blend(buf[at + 2], c, a, colour.b);
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> rasterise_indicator_animation(const IndicatorArtwork& art) {
  const double s = art.pixels_per_point;
  const double label_w = art.has_label ? art.label_size.x : 0.0;
  const double label_h = art.has_label ? art.label_size.y : 0.0;
  const int W = saturate_pixels(std::ceil(((art.has_label ? 18.0 : 12.0) + label_w) * s));
  const int H = saturate_pixels(std::ceil(std::max(label_h, 12.0) * s));
  if (W > 65535 || H > 65535 || W <= 0 || H <= 0) return encode_gif(W, H, {});
  const double box_top = (H / s - 12.0) / 2.0;
  const int label_x = static_cast<int>(std::round(18.0 * s));
  const int label_y = static_cast<int>(std::round((H / s - label_h) / 2.0 * s));
  const k7_gui::Rect box{0.0f, static_cast<float>(box_top), 12.0f, static_cast<float>(box_top + 12.0)};
  const std::size_t pixels = static_cast<std::size_t>(W) * H;

  std::vector<std::vector<std::uint8_t>> frames;
  frames.reserve(kIndicatorFrames);
  const double h = 1.5 * s;
  for (int i = 0; i < kIndicatorFrames; ++i) {
    std::vector<std::uint8_t> buf(pixels * 4);
    for (std::size_t p = 0; p < pixels; ++p) {
      buf[p * 4] = art.background.r;
      buf[p * 4 + 1] = art.background.g;
      buf[p * 4 + 2] = art.background.b;
      buf[p * 4 + 3] = 255;
    }
    const double phase = i * 4.0 / 100.0 / 6.4;
    std::vector<Vec2> points = widgets::arc_shape(box, phase * 6.0 * 2.0 * std::numbers::pi,
                                                  std::sin(phase * 2.0 * std::numbers::pi));
    for (Vec2& p : points) p = {static_cast<float>(p.x * s), static_cast<float>(p.y * s)};
    if (points.size() >= 2) {
      double min_x = points[0].x, max_x = min_x, min_y = points[0].y, max_y = min_y;
      for (const Vec2& p : points) {
        min_x = std::min<double>(min_x, p.x), max_x = std::max<double>(max_x, p.x);
        min_y = std::min<double>(min_y, p.y), max_y = std::max<double>(max_y, p.y);
      }
      const int x0 = std::max(0, static_cast<int>(std::floor(min_x - h - 1)));
      const int x1 = std::min(W - 1, static_cast<int>(std::ceil(max_x + h + 1)));
      const int y0 = std::max(0, static_cast<int>(std::floor(min_y - h - 1)));
      const int y1 = std::min(H - 1, static_cast<int>(std::ceil(max_y + h + 1)));
      for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
          const double cx = x + 0.5, cy = y + 0.5;
          double best = INFINITY;
          for (std::size_t k = 0; k + 1 < points.size(); ++k) {
            const double ax = points[k].x, ay = points[k].y;
            const double dx = points[k + 1].x - ax, dy = points[k + 1].y - ay;
            const double len2 = std::max(dx * dx + dy * dy, 0.000001);
            const double t = std::clamp(((cx - ax) * dx + (cy - ay) * dy) / len2, 0.0, 1.0);
            const double ex = ax + t * dx - cx, ey = ay + t * dy - cy;
            best = std::min(best, ex * ex + ey * ey);
          }
          const double c = std::clamp(h + 0.5 - std::sqrt(best), 0.0, 1.0);
          if (c > 0) blend_pixel(buf, (static_cast<std::size_t>(y) * W + x) * 4, static_cast<float>(c), art.arc_color);
        }
    }
    if (art.has_label && static_cast<std::size_t>(i) < art.frames.size()) {
      for (const GlyphCoverage& g : art.frames[i])
        for (int y = 0; y < g.height; ++y)
          for (int x = 0; x < g.width; ++x) {
            const int px = label_x + g.x + x, py = label_y + g.y + y;
            if (px < 0 || py < 0 || px >= W || py >= H) continue;
            const std::uint8_t a = g.alpha[static_cast<std::size_t>(y) * g.width + x];
            if (a) blend_pixel(buf, (static_cast<std::size_t>(py) * W + px) * 4, a / 255.0f, g.color);
          }
    }
    frames.push_back(std::move(buf));
  }
  return encode_gif(W, H, frames);
}

std::expected<std::vector<std::uint8_t>, std::string> render_indicator_animation(
    k7_gui::GuiContext& ctx, const std::optional<std::string>& label, Color background, float pixels_per_point) {
  return rasterise_indicator_animation(prepare_indicator_artwork(ctx, label, background, pixels_per_point));
}

void indicator_render_job(platform::Sender<RenderResult> sender, k7_gui::RepaintHandle repaint, IndicatorArtwork art) {
  auto bytes = rasterise_indicator_animation(art);
  RenderResult result = bytes ? RenderResult(std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)))
                              : RenderResult(std::unexpected(std::move(bytes.error())));
  (void)sender.send(std::move(result));
  sender.close();
  if (repaint) repaint->request_now("native activity indicator");
}

// [SECTION] The per-frame step ---------------------------------------------------------------

std::optional<std::uint64_t> top_layer_at(k7_gui::GuiContext& ctx, Vec2 p) {
  ImGuiContext* g = ctx.imgui();
  if (!g) return std::nullopt;
  for (int i = g->Windows.Size - 1; i >= 0; --i) {
    ImGuiWindow* w = g->Windows[i];
    // Windows drawn in this frame; ImGui's implicit "Debug" window covers nothing.
    if (!w->Active || w->Hidden || w->IsFallbackWindow) continue;
    if (!w->OuterRectClipped.Contains(ImVec2(p.x, p.y))) continue;
    ImGuiWindow* root = w->RootWindow ? w->RootWindow : w;
    return root->ID;
  }
  return std::nullopt;
}

const IndicatorPicture* ActivityIndicator::picture(const IndicatorAnimationKey& key) const {
  auto it = rendered_.find(key);
  return it == rendered_.end() ? nullptr : &it->second;
}

bool ActivityIndicator::covered(k7_gui::GuiContext& ctx, const NativeIndicator& r) const {
  const k7_gui::Rect in{r.rect.left + 1, r.rect.top + 1, r.rect.right - 1, r.rect.bottom - 1};
  const Vec2 points[5] = {{in.left, in.top}, {in.right, in.top}, {in.left, in.bottom}, {in.right, in.bottom},
                          {(in.left + in.right) / 2, (in.top + in.bottom) / 2}};
  for (Vec2 p : points) {
    const auto layer = top_layer_at(ctx, p);
    if (layer && *layer != r.layer_id) return true;
  }
  return false;
}

bool ActivityIndicator::start(k7_gui::GuiContext& ctx, const IndicatorAnimationKey& key) {
  auto [sender, receiver] = platform::make_channel<RenderResult>();
  IndicatorArtwork art = prepare_indicator_artwork(ctx, key.label, key.background, key.pixels_per_point);
  bool started = false;
  if (options_.start_job) {
    started = options_.start_job(std::move(sender), ctx.repaint(), std::move(art));
  } else {
    try {
      std::thread(indicator_render_job, std::move(sender), ctx.repaint(), std::move(art)).detach();
      started = true;
    } catch (const std::system_error&) {
    }
  }
  if (!started) return false;
  pending_.emplace(key, std::move(receiver));
  return true;
}

void ActivityIndicator::update(k7_gui::GuiContext& ctx) {
  // 1. The switch.
  if (!variable_read_) {
    const char* value = options_.getenv ? options_.getenv("QUILLMARSH_NATIVE_INDICATOR")
                                        : std::getenv("QUILLMARSH_NATIVE_INDICATOR");
    if (value && std::string_view(value) == "0") return;
    variable_read_ = true;
  }
  // 2. This frame's requests.
  std::vector<NativeIndicator> requests = k7_gui::take_indicator_requests(ctx);

  // 3. Finished jobs. A job that ended without a result counts as failed.
  for (auto it = pending_.begin(); it != pending_.end();) {
    auto got = it->second.try_recv();
    if (!got && got.error() == platform::RecvError::Empty) {
      ++it;
      continue;
    }
    std::string error = got ? std::string() : std::string("render job ended without a picture");
    if (got && *got) {
      rendered_.insert_or_assign(it->first, std::move(**got));
    } else {
      if (got) error = std::move(got->error());
      const std::string text = "native activity indicator: " + error;
      if (options_.warn) options_.warn(text);
      else std::fprintf(stderr, "WARN quillmarsh_k7::k7_activity: %s\n", text.c_str());
      failed_.insert(it->first);
    }
    it = pending_.erase(it);
  }
  // 4. The picture cap.
  if (rendered_.size() > 32) rendered_.clear();

  // 5-6. The live list.
  const platform::SteadyTime now = options_.clock->now();
  std::erase_if(live_, [&](const LiveEntry& e) {
    return std::none_of(requests.begin(), requests.end(),
                        [&](const NativeIndicator& r) { return k7_gui::same_indicator(r, e.indicator); });
  });
  for (const NativeIndicator& r : requests)
    if (std::none_of(live_.begin(), live_.end(),
                     [&](const LiveEntry& e) { return k7_gui::same_indicator(r, e.indicator); }))
      live_.push_back({r, now});

  // 7-8. What is published.
  const float scale = ctx.viewport().pixels_per_point;
  std::vector<NativeIndicator> published;
  const std::size_t examined = std::min<std::size_t>(requests.size(), 4);
  for (std::size_t i = 0; i < examined; ++i) {
    const NativeIndicator& r = requests[i];
    if (r.reduced_motion) continue;
    IndicatorAnimationKey key{r.label, r.background, scale};
    if (rendered_.contains(key)) {
      const bool waited = std::any_of(live_.begin(), live_.end(), [&](const LiveEntry& e) {
        return k7_gui::same_indicator(e.indicator, r) && now - e.first_seen >= std::chrono::milliseconds(300);
      });
      const bool inside = r.rect.left >= r.clip.left && r.rect.top >= r.clip.top && r.rect.right <= r.clip.right &&
                          r.rect.bottom <= r.clip.bottom;
      if (waited && inside && !covered(ctx, r)) {
        NativeIndicator copy = r;
        copy.reduced_motion = false;
        published.push_back(std::move(copy));
      }
    } else if (!pending_.contains(key) && !failed_.contains(key) && pending_.size() < 2) {
      if (!start(ctx, key)) {
        // A thread that cannot start is a failed rendering: never retried.
        const std::string text = "native activity indicator: could not start the render job";
        if (options_.warn) options_.warn(text);
        else std::fprintf(stderr, "WARN quillmarsh_k7::k7_activity: %s\n", text.c_str());
        failed_.insert(key);
      }
    }
  }

  // 9. Publish only a change.
  const std::vector<NativeIndicator> current = k7_gui::live_indicators(ctx);
  const bool same = current.size() == published.size() &&
                    std::equal(current.begin(), current.end(), published.begin(), k7_gui::same_indicator);
  if (!same) {
    k7_gui::set_live_indicators(ctx, std::move(published));
    ctx.repaint()->request_now("native activity indicator");
  }
}

}  // namespace k7_activity
