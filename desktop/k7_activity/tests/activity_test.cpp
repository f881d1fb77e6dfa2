// The activity indicator with the GUI layer's registry, a fake clock and a
// recording job starter: the 300 ms wait, visibility, the four-request and
// two-job limits, failed keys, the switch-off variable; and the picture
// itself, decoded with stb_image.
#include <stb/stb_image.h>

#include <chrono>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "desktop/k7_activity/activity.hpp"
#include "gui/k7_gui/headless.hpp"
#include "gui/k7_gui/interaction.hpp"
#include "imgui.h"
#include "timeline/fonts/fonts.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace k7_activity {
namespace {

using k7_gui::Color;
using k7_gui::Rect;
using namespace std::chrono_literals;

struct Job {
  platform::Sender<RenderResult> sender;
  IndicatorArtwork art;
};

struct Fixture {
  Fixture() {
    fonts::install_fonts(d.gui());
    ActivityIndicator::Options o;
    o.clock = clock;
    o.getenv = [this](const char*) { return env; };
    o.warn = [this](const std::string& w) { warnings.push_back(w); };
    o.start_job = [this](platform::Sender<RenderResult> s, k7_gui::RepaintHandle, IndicatorArtwork art) {
      jobs.push_back({std::move(s), std::move(art)});
      return true;
    };
    indicator = ActivityIndicator(std::move(o));
  }
  struct Spinner {
    Rect rect;
    Color background = Color::from_rgb(250, 250, 250);
    bool shrink_clip = false;
  };
  // One frame: the spinners register, an optional cover window is drawn
  // over the top-left corner, then the indicator's step runs.
  std::vector<bool> frame(const std::vector<Spinner>& spinners, bool cover = false) {
    std::vector<bool> live;
    d.frame([&](k7_gui::GuiContext& ctx) {
      widgets::install_palette(ctx, widgets::kModeLight, 0);
      ctx.memory().put(k7_gui::Id::from(k7_gui::kNativeIndicatorEnabledId), true);
      k7_gui::fullscreen_window("main", [&] {
        k7_gui::Region region = k7_gui::current_region(ctx);
        for (const Spinner& s : spinners) {
          k7_gui::Region r = region;
          if (s.shrink_clip) r.clip = Rect{0, 0, 100, 100};
          live.push_back(k7_gui::register_native_indicator(r, s.rect, std::nullopt, s.background));
        }
      });
      if (cover) {
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({60, 60});
        ImGui::Begin("cover", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::End();
      }
      indicator.update(ctx);
    });
    return live;
  }
  void finish(std::size_t job, bool ok = true) {
    RenderResult r = ok ? RenderResult(std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{1}))
                        : RenderResult(std::unexpected(std::string("boom")));
    ASSERT_TRUE(jobs.at(job).sender.send(std::move(r)));
  }
  std::size_t published() { return k7_gui::live_indicators(d.gui()).size(); }

  k7_gui::HeadlessDriver d{{.size = {400, 300}}};
  std::shared_ptr<platform::FakeClock> clock = std::make_shared<platform::FakeClock>();
  const char* env = nullptr;
  std::vector<std::string> warnings;
  std::vector<Job> jobs;
  ActivityIndicator indicator;
};

const Rect kA{100, 100, 112, 112};
const Rect kB{140, 100, 152, 112};

TEST(ActivityIndicator, PublishedAfter300msWhileRequestedAndVisible) {
  Fixture f;
  EXPECT_EQ(f.frame({{kA}}), std::vector<bool>{false});
  ASSERT_EQ(f.jobs.size(), 1u);
  EXPECT_EQ(f.jobs[0].art.pixels_per_point, 1.0f);
  f.finish(0);
  f.clock->advance(100ms);
  f.frame({{kA}});  // the picture arrives; seen for 100 ms only
  EXPECT_EQ(f.indicator.rendered_count(), 1u);
  EXPECT_EQ(f.published(), 0u);
  f.clock->advance(199ms);
  f.frame({{kA}});
  EXPECT_EQ(f.published(), 0u);
  f.clock->advance(1ms);
  f.frame({{kA}});
  ASSERT_EQ(f.published(), 1u);
  // The next frame's spinner sees itself live and paints nothing.
  EXPECT_EQ(f.frame({{kA}}), std::vector<bool>{true});
  // Absent for one frame: unpublished, and the wait starts again.
  f.frame({});
  EXPECT_EQ(f.published(), 0u);
  f.frame({{kA}});
  EXPECT_EQ(f.published(), 0u);
  f.clock->advance(300ms);
  f.frame({{kA}});
  EXPECT_EQ(f.published(), 1u);
  EXPECT_EQ(f.jobs.size(), 1u);  // rendered once
}

TEST(ActivityIndicator, CoveredOrClippedRequestsAreNotPublished) {
  Fixture f;
  const Rect corner{50, 50, 70, 70};  // its top-left lies under the cover window
  const Rect outside{90, 90, 110, 110};  // sticks out of a 0..100 clip
  f.frame({{corner}, {outside, Color::from_rgb(250, 250, 250), true}, {kA}}, true);
  ASSERT_EQ(f.jobs.size(), 1u);  // one key: same colour and scale
  f.finish(0);
  f.frame({{corner}, {outside, Color::from_rgb(250, 250, 250), true}, {kA}}, true);
  f.clock->advance(300ms);
  f.frame({{corner}, {outside, Color::from_rgb(250, 250, 250), true}, {kA}}, true);
  const auto live = k7_gui::live_indicators(f.d.gui());
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0].rect, kA);
  // Without the cover, the corner spinner is published too.
  f.frame({{corner}, {kA}});
  EXPECT_EQ(f.published(), 2u);
}

TEST(ActivityIndicator, FourRequestsTwoJobsAndFailedKeys) {
  Fixture f;
  std::vector<Fixture::Spinner> five;
  for (int i = 0; i < 5; ++i)
    five.push_back({Rect{20.0f + 20 * i, 200, 32.0f + 20 * i, 212}, Color::from_rgb(200, 200, std::uint8_t(i))});
  f.frame(five);
  EXPECT_EQ(f.jobs.size(), 2u);  // a third key waits for a slot
  f.frame(five);
  EXPECT_EQ(f.jobs.size(), 2u);
  f.finish(0);
  f.frame(five);
  EXPECT_EQ(f.jobs.size(), 3u);
  f.finish(1, false);  // fails: warned once, never retried
  f.finish(2);
  std::size_t finished = 3;
  for (int i = 0; i < 4; ++i) {
    f.frame(five);
    for (; finished < f.jobs.size(); ++finished) f.finish(finished);
  }
  f.clock->advance(300ms);
  f.frame(five);
  f.frame(five);
  // The fifth request is never rendered; the failed one keeps painting itself.
  EXPECT_EQ(f.jobs.size(), 4u);
  EXPECT_EQ(f.indicator.rendered_count(), 3u);
  EXPECT_TRUE(f.indicator.failed({std::nullopt, five[1].background, 1.0f}));
  EXPECT_EQ(f.warnings, std::vector<std::string>{"native activity indicator: boom"});
  EXPECT_EQ(f.published(), 3u);
  EXPECT_EQ(f.frame(five), (std::vector<bool>{true, false, true, true, false}));
}

TEST(ActivityIndicator, SwitchedOffByTheVariable) {
  Fixture f;
  f.env = "0";
  f.frame({{kA}});
  f.frame({{kA}});
  EXPECT_TRUE(f.jobs.empty());
  // The requests are left where they are, untaken.
  EXPECT_EQ(k7_gui::take_indicator_requests(f.d.gui()).size(), 2u);
  // Any other value: on, and the variable is not read again.
  f.env = "1";
  f.frame({{kA}});
  EXPECT_EQ(f.jobs.size(), 1u);
  f.env = "0";
  f.frame({{kB}});
  EXPECT_EQ(f.jobs.size(), 1u);  // same key, already pending
  EXPECT_EQ(f.indicator.pending_count(), 1u);
}

TEST(ActivityIndicator, NothingHappensWhileTheRegistryIsOff) {
  k7_gui::HeadlessDriver d;
  ActivityIndicator indicator;
  d.frame([&](k7_gui::GuiContext& ctx) {
    k7_gui::fullscreen_window("main", [&] {
      EXPECT_FALSE(k7_gui::register_native_indicator(k7_gui::current_region(ctx), kA, std::nullopt,
                                                     Color::from_rgb(1, 2, 3)));
    });
    indicator.update(ctx);
  });
  EXPECT_TRUE(indicator.idle());
  EXPECT_TRUE(k7_gui::live_indicators(d.gui()).empty());
}

// --- the picture ---------------------------------------------------------------------------------

struct Decoded {
  int width = 0, height = 0, frames = 0;
  std::vector<int> delays;
  std::vector<std::uint8_t> pixels;  // RGBA, all frames
};

Decoded decode(const std::vector<std::uint8_t>& gif) {
  Decoded out;
  int* delays = nullptr;
  int comp = 0;
  stbi_uc* data = stbi_load_gif_from_memory(gif.data(), static_cast<int>(gif.size()), &delays, &out.width,
                                            &out.height, &out.frames, &comp, 4);
  if (data) {
    out.delays.assign(delays, delays + out.frames);
    out.pixels.assign(data, data + static_cast<std::size_t>(out.width) * out.height * out.frames * 4);
    stbi_image_free(data);
    stbi_image_free(delays);
  }
  return out;
}

bool holds_colour(const Decoded& d, Color c, int tolerance) {
  for (std::size_t i = 0; i + 3 < d.pixels.size(); i += 4)
    if (std::abs(d.pixels[i] - c.r) <= tolerance && std::abs(d.pixels[i + 1] - c.g) <= tolerance &&
        std::abs(d.pixels[i + 2] - c.b) <= tolerance)
      return true;
  return false;
}

TEST(ActivityIndicator, PictureIsA160FrameLoopInTheUiThreadsColours) {
  k7_gui::HeadlessDriver d;
  fonts::install_fonts(d.gui());
  widgets::install_palette(d.gui(), widgets::kModeLight, 0);
  const Color muted = widgets::palette_text_muted();
  const Color background = Color::from_rgb(255, 255, 255);
  // Prepared here, rendered by the job on its own thread.
  IndicatorArtwork art = prepare_indicator_artwork(d.gui(), std::nullopt, background, 2.0f);
  auto [tx, rx] = platform::make_channel<RenderResult>();
  std::thread(indicator_render_job, std::move(tx), nullptr, std::move(art)).join();
  auto result = rx.try_recv();
  ASSERT_TRUE(result);
  ASSERT_TRUE(*result) << result->error();
  const std::vector<std::uint8_t>& gif = ***result;
  const Decoded pic = decode(gif);
  EXPECT_EQ(pic.width, 24);
  EXPECT_EQ(pic.height, 24);
  EXPECT_EQ(pic.frames, 160);
  EXPECT_EQ(pic.delays, std::vector<int>(160, 40));
  const char loop[] = "NETSCAPE2.0";
  EXPECT_NE(std::search(gif.begin(), gif.end(), loop, loop + 11), gif.end());
  // Over white, the darkest pixel is the arc's full coverage: the light
  // palette's muted text colour (NeuQuant may move a channel by a unit or
  // two), not the dark form's that a fresh thread's palette would give.
  std::size_t darkest = 0;
  for (std::size_t i = 0; i < pic.pixels.size(); i += 4)
    if (pic.pixels[i] + pic.pixels[i + 1] + pic.pixels[i + 2] <
        pic.pixels[darkest] + pic.pixels[darkest + 1] + pic.pixels[darkest + 2])
      darkest = i;
  const Color core = Color::from_rgb(pic.pixels[darkest], pic.pixels[darkest + 1], pic.pixels[darkest + 2]);
  EXPECT_NEAR(core.r, muted.r, 3);
  EXPECT_NEAR(core.g, muted.g, 3);
  EXPECT_NEAR(core.b, muted.b, 3);
  EXPECT_TRUE(holds_colour(pic, background, 0));
  widgets::install_palette(d.gui(), widgets::kModeDark, 0);
  const Color dark_muted = widgets::palette_text_muted();
  EXPECT_GT(std::abs(dark_muted.r - core.r) + std::abs(dark_muted.g - core.g) + std::abs(dark_muted.b - core.b), 9);
}

TEST(ActivityIndicator, LabelledPictureAndTheGifSizeLimit) {
  k7_gui::HeadlessDriver d;
  fonts::install_fonts(d.gui());
  widgets::install_palette(d.gui(), widgets::kModeLight, 0);
  auto gif = render_indicator_animation(d.gui(), std::string("Thinking"), Color::from_rgb(255, 255, 255), 1.0f);
  ASSERT_TRUE(gif) << gif.error();
  const Decoded pic = decode(*gif);
  EXPECT_EQ(pic.frames, 160);
  EXPECT_GT(pic.width, 18 + 30);  // the label's width beside the 18-point spinner column
  EXPECT_GE(pic.height, 12);

  IndicatorArtwork huge;
  huge.background = Color::from_rgb(255, 255, 255);
  huge.arc_color = Color::from_rgb(0, 0, 0);
  huge.pixels_per_point = 6000.0f;  // 72,000 pixels a side
  auto failed = rasterise_indicator_animation(huge);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "picture too large for GIF (72000×72000 pixels)");
}

}  // namespace
}  // namespace k7_activity
