// Widgets benchmarks: the 39 icons parsed and drawn on every call (no
// cache), one frame of the widget gallery, and a clipped scroll list of
// 2,000 navigation rows with the node list off and on. Frames run headless
// (layout only, no rendering).
//
// Measured here (Debian 12, g++ 12, Release, llvmpipe unused: layout only):
//   BM_AllIconsAt16           129 us   (39 icons parsed and added to a draw list)
//   BM_IconPathsParsedOnly    104 us   (the same without the draw list)
//   BM_GalleryFrame           1.69 ms  (above 1 ms: the page lays out ~170 widgets,
//                                       234 icons and six shadowed frames per form)
//   BM_NavRowList2000/0       96 us    (clipped list of 2,000 rows, nodes off)
//   BM_NavRowList2000/1       87 us    (nodes on; within noise of off)
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "gui/k7_gui/headless.hpp"
#include "gui/k7_gui/interaction.hpp"
#include "gui/k7_gui/painter.hpp"
#include "imgui.h"
#include "timeline/fonts/fonts.hpp"
#include "timeline/ui/icon/icon.hpp"
#include "timeline/ui/widgets/icon_button.hpp"
#include "timeline/ui/widgets/style.hpp"
#include "timeline/ui/widgets/widget_gallery.hpp"

namespace {

void BM_AllIconsAt16(benchmark::State& state) {
  k7_gui::HeadlessDriver d({.size = {800, 200}});
  d.frame([&](k7_gui::GuiContext&) {
    k7_gui::fullscreen_window("icons", [&] {
      ImDrawList* list = ImGui::GetWindowDrawList();
      const k7_gui::Painter painter(list);
      for (auto _ : state) {
        list->VtxBuffer.resize(0);
        list->IdxBuffer.resize(0);
        list->CmdBuffer.resize(1);
        list->CmdBuffer[0].ElemCount = 0;
        list->_VtxCurrentIdx = 0;
        list->_VtxWritePtr = list->VtxBuffer.Data;
        list->_IdxWritePtr = list->IdxBuffer.Data;
        for (std::size_t i = 0; i < icon::icon_count; ++i) {
          const float x = 4.0f + 20.0f * static_cast<float>(i);
          icon::paint_icon(static_cast<icon::Icon>(i), painter, {x, 4, x + 16, 20}, 16.0f,
                           k7_gui::Color::from_rgb(200, 200, 200));
        }
        benchmark::DoNotOptimize(list->VtxBuffer.Size);
      }
    });
  });
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(icon::icon_count));
}
BENCHMARK(BM_AllIconsAt16)->Unit(benchmark::kMicrosecond);

void BM_IconPathsParsedOnly(benchmark::State& state) {
  for (auto _ : state) {
    std::size_t points = 0;
    for (std::size_t i = 0; i < icon::icon_count; ++i)
      for (const auto& s : icon::icon_shapes(static_cast<icon::Icon>(i), {0, 0, 16, 16}, 16.0f)) points += s.points.size();
    benchmark::DoNotOptimize(points);
  }
}
BENCHMARK(BM_IconPathsParsedOnly)->Unit(benchmark::kMicrosecond);

void BM_GalleryFrame(benchmark::State& state) {
  k7_gui::HeadlessDriver d({.size = widgets::kWidgetGallerySize});
  fonts::install_fonts(d.gui());
  widgets::install_default_palette(d.gui());
  d.gui().style().animation_time = 0.0f;
  auto layout = [](k7_gui::GuiContext& ctx) { widgets::draw_widget_gallery(ctx); };
  for (int i = 0; i < 3; ++i) d.frame(layout);
  for (auto _ : state) {
    d.advance(1.0 / 60);
    benchmark::DoNotOptimize(d.frame(layout).passes);
  }
}
BENCHMARK(BM_GalleryFrame)->Unit(benchmark::kMillisecond);

void BM_NavRowList2000(benchmark::State& state) {
  const bool nodes = state.range(0) != 0;
  k7_gui::HeadlessDriver d({.size = {320, 700}, .nodes = nodes});
  fonts::install_fonts(d.gui());
  d.gui().set_nodes_enabled(nodes);
  d.gui().style().animation_time = 0.0f;
  std::vector<std::string> titles;
  for (int i = 0; i < 2000; ++i) titles.push_back("Session " + std::to_string(i) + " \u2014 refactor the parser module");
  auto layout = [&](k7_gui::GuiContext& ctx) {
    widgets::install_default_palette(ctx);
    k7_gui::fullscreen_window("list", [&] {
      ImGui::BeginChild("rows", {300, 680});
      ImGuiListClipper clipper;
      clipper.Begin(static_cast<int>(titles.size()), 28.0f);
      while (clipper.Step()) {
        for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
          ImGui::PushID(i);
          k7_gui::Region region = k7_gui::current_region(ctx);
          widgets::nav_row(region, {.label = titles[static_cast<std::size_t>(i)], .selected = i == 3,
                                    .busy = i % 7 == 0, .attention = i % 5 == 0});
          ImGui::PopID();
        }
      }
      ImGui::EndChild();
    });
  };
  for (int i = 0; i < 3; ++i) d.frame(layout);
  for (auto _ : state) {
    d.advance(1.0 / 60);
    benchmark::DoNotOptimize(d.frame(layout).passes);
  }
  state.SetLabel(nodes ? "nodes on" : "nodes off");
}
BENCHMARK(BM_NavRowList2000)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
