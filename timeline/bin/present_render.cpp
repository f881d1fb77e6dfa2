/*
 * Draws a list of presentations in a headless window, replays clicks on it and writes the frame's
 * nodes or a PNG. One layout function serves all frames: it is first run at the largest height to
 * measure the content, then at the height that fits. Clicks come after that resize, so their
 * coordinates match the final picture. Nodes and pixels are taken last and show the state after
 * the input.
 */
#include "timeline/bin/present_render.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <ostream>

#include "gui/k7_gui/headless.hpp"
#include "gui/k7_gui/offscreen.hpp"
#include "imgui.h"
#include "timeline/bin/render_markdown_cli.hpp"
#include "timeline/fonts/fonts.hpp"
#include "timeline/presentation/presentation_view.hpp"
#include "timeline/presentation/view_helpers.hpp"
#include "timeline/ui/widgets/scroll_area.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace k7_present_render {

namespace {

constexpr float kMargin = 16.0f;
constexpr float kGap = 12.0f;
// Limits both sides of the frame. With a margin of 16 on each side, the page can be at most 8192 -
// 32 = 8160 points wide.
constexpr float kMaxSide = 8192.0f;

// Activates every node `wanted` picks, a round at a time (opening one may
// show more), until none is left or `rounds` have run.
template <class Pick>
void activate_all(k7_gui::HeadlessDriver& d, const std::function<void(k7_gui::GuiContext&)>& layout, Pick&& wanted,
                  int rounds) {
  for (int round = 0; round < rounds; ++round) {
    // The frame's nodes are a snapshot: activations pushed while walking them are handled by the
    // frames run after the loop, and nodes revealed by them are found in the next round.
    const k7_gui::FrameOutput f = d.frame(layout);
    int pushed = 0;
    for (const k7_gui::AccessNode& n : f.nodes) {
      if (!wanted(n)) continue;
      d.push(k7_gui::ActivateEvent{n.id.value});
      ++pushed;
    }
    if (pushed == 0) return;
    d.frames_until_idle(layout, 64);
  }
}

}  // namespace

markdown::MarkdownColors picture_colors() {
  // Theme 0 in light mode, as in the layout and the PNG background below; the three have to agree
  // or text colours will not suit the surface.
  const widgets::Palette p = widgets::palette_for_theme(0, false);
  return {p.text, p.text_secondary, p.accent_text, p.dark};
}

int render_entries(const k7_present_cli::PresentArgs& args, std::vector<k7_present_cli::PresentEntry>& entries,
                   std::ostream& out, std::ostream& err) {
  if (args.open) {
    // Every disclosure and card starts open (nothing is stored for them yet).
    for (k7_present_cli::PresentEntry& e : entries) {
      e.presentation.initially_open = true;
      for (file_change::FileChange& c : e.presentation.file_changes) c.initially_open = true;
    }
  }
  // A width that is not finite falls back to 696. The command line accepts up to 16384, which is
  // cut to 8160 here so that the margins still fit.
  const float width = std::clamp(std::isfinite(args.width) ? args.width : 696.0f, 1.0f, kMaxSide - 2.0f * kMargin);
  k7_gui::HeadlessDriver d({.size = {width + 2.0f * kMargin, kMaxSide}, .nodes = true});
  fonts::install_fonts(d.gui());
  d.gui().set_nodes_enabled(true);
  d.gui().viewport().focused = true;
  // Lives outside the layout because each frame overwrites it and the content height is read from
  // it afterwards.
  widgets::ScrollAreaOutput area;
  auto layout = [&](k7_gui::GuiContext& ctx) {
    widgets::install_palette(ctx, widgets::kModeLight, 0);
    k7_gui::fullscreen_window("presentations", [&] {
      ImGui::SetCursorScreenPos({kMargin, kMargin});
      widgets::ScrollAreaOptions area_options;
      // Follows the current viewport height, so changing that height below takes effect on the
      // next frame. The lower bound keeps the size positive.
      area_options.max_size = std::max(ctx.viewport().size.y - 2.0f * kMargin, 1.0f);
      ImGui::BeginChild("page", {width, area_options.max_size}, false,
                        ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar |
                            ImGuiWindowFlags_NoScrollWithMouse);
      k7_gui::Region page = k7_gui::current_region(ctx);
      area = widgets::scroll_area(page, "presentations", area_options, [&](k7_gui::Region& inner) {
        for (std::size_t i = 0; i < entries.size(); ++i) {
          if (i > 0) presentation::vertical_gap(kGap);
          presentation::show_presentation_body(entries[i].presentation, inner, i);
        }
      });
      ImGui::EndChild();
    });
  };
  d.frames_until_idle(layout, 4);
  // A single round, so each matching button is pressed once. It runs before measuring because
  // opened windows add height.
  if (args.view_code) {
    activate_all(
        d, layout, [](const k7_gui::AccessNode& n) { return n.role == k7_gui::Role::Button && n.label == "View code"; },
        1);
  }
  // As tall as the content.
  d.frame(layout);
  // Content of 500 points gives a height of 532; empty content gives 33, and tall content stops at
  // 8192.
  const float h = std::clamp(area.content_size.y + 2.0f * kMargin, 2.0f * kMargin + 1.0f, kMaxSide);
  d.gui().viewport().size.y = h;
  d.frames_until_idle(layout, 4);
  d.frame(layout);

  for (const auto& [x, y] : args.clicks) {
    d.click_at({x, y});
    // Runs at least three frames per click, and up to 32 while input is still waiting, printing
    // each frame's requests as they appear.
    for (int i = 0; i < 32; ++i) {
      const k7_gui::FrameOutput f = d.frame(layout);
      k7_render_markdown_cli::print_requests(f, d.gui(), out);
      if (!f.input_waiting && i >= 2) break;
    }
  }
  const k7_gui::FrameOutput last = d.frame(layout);
  k7_render_markdown_cli::print_requests(last, d.gui(), out);
  if (args.nodes) {
    std::ofstream f(*args.nodes, std::ios::binary);
    f << k7_gui::nodes_to_json(last.nodes) << "\n";
    // Tested after writing, so a file that could not be opened and a failed write are both
    // reported.
    if (!f) {
      err << "Error: cannot write " << *args.nodes << "\n";
      return 1;
    }
  }
  if (args.png) {
    auto image = d.pixels(widgets::palette_for_theme(0, false).surface);
    if (!image) {
      err << "Error: cannot draw offscreen: " << image.error() << "\n";
      return 1;
    }
    if (auto w = k7_gui::write_png(*image, *args.png); !w) {
      err << "Error: cannot write " << *args.png << ": " << w.error() << "\n";
      return 1;
    }
  }
  return 0;
}

}  // namespace k7_present_render
