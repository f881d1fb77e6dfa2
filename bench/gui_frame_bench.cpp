// Frame overhead of the GUI layer: about 600 buttons, checkboxes and labels
// in a scrolling window, with the pointer moving, CPU only (no GL).
// BM_RawImGui drives ImGui directly; BM_K7Gui runs the same widgets through
// our layer (input queue, one pass, responses, reports, memory), with the
// node list off and on. The goal is K7Gui(nodes off) <= 1.25 x RawImGui.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "gui/k7_gui/access.hpp"
#include "gui/k7_gui/headless.hpp"
#include "gui/k7_gui/interaction.hpp"
#include "imgui.h"

namespace {

// Runs one ImGui scene in two ways and times whole frames. scene sets up the window and calls back
// once per row, and each benchmark passes its own row body with the same widgets in the same
// order, so the difference in time comes from the layer around them. SceneState carries the
// checkbox values from frame to frame, and both benchmarks take the pointer's path from
// pointer_at.
constexpr int kRows = 200;  // x 3 widgets

struct SceneState {
  // Holds 0 or 1 per row. The row bodies go through a local bool because ImGui::Checkbox needs a
  // pointer to one.
  std::vector<char> checks = std::vector<char>(kRows, 0);
  std::vector<std::string> labels;
  SceneState() {
    for (int i = 0; i < kRows; ++i) labels.push_back("Row " + std::to_string(i) + " label text");
  }
};

// The pointer sweeps the visible area.
ImVec2 pointer_at(std::int64_t i) { return ImVec2(20.0f + float(i % 300), 20.0f + float((i * 7) % 500)); }

template <class Widgets>
void scene(Widgets&& widgets) {
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(800, 600));
  ImGui::Begin("bench", nullptr, ImGuiWindowFlags_NoSavedSettings);
  ImGui::BeginChild("scroll", ImVec2(0, 0), true);
  for (int i = 0; i < kRows; ++i) {
    // All rows use the same labels, "Button" and "Check". The pushed row number keeps their ImGui
    // ids apart; without it the rows would share hover and press state.
    ImGui::PushID(i);
    widgets(i);
    ImGui::PopID();
  }
  ImGui::EndChild();
  ImGui::End();
}

void BM_RawImGui(benchmark::State& state) {
  ImGuiContext* ctx = ImGui::CreateContext();
  ImGui::SetCurrentContext(ctx);
  ImGuiIO& io = ImGui::GetIO();
  // Stops ImGui from loading or saving its settings file, so no earlier run affects the layout and
  // no disk write falls into the loop.
  io.IniFilename = nullptr;
  unsigned char* px;
  int w, h;
  // Builds the font atlas in memory, which has to happen before the first NewFrame when no
  // renderer does it. The pixels themselves are not used.
  io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
  io.DisplaySize = ImVec2(800, 600);
  SceneState s;
  std::int64_t i = 0;
  for (auto _ : state) {
    io.DeltaTime = 1.0f / 60;
    // Frame 100 puts the pointer at (120, 220): 20 + 100, and 20 + 700 % 500. The path repeats
    // after 1,500 frames.
    io.MousePos = pointer_at(i++);
    ImGui::NewFrame();
    scene([&](int r) {
      ImGui::Button("Button");
      ImGui::SameLine();
      bool c = s.checks[r];
      if (ImGui::Checkbox("Check", &c)) s.checks[r] = c;
      ImGui::SameLine();
      ImGui::TextUnformatted(s.labels[r].c_str());
    });
    ImGui::Render();
    benchmark::DoNotOptimize(ImGui::GetDrawData());
  }
  ImGui::DestroyContext(ctx);
}
BENCHMARK(BM_RawImGui);

void BM_K7Gui(benchmark::State& state) {
  const bool nodes = state.range(0) != 0;
  k7_gui::HeadlessDriver d({.size = {800, 600}, .nodes = nodes});
  SceneState s;
  std::int64_t i = 0;
  std::size_t node_count = 0;
  auto layout = [&](k7_gui::GuiContext& ctx) {
    scene([&](int r) {
      using namespace k7_gui;
      bool pressed = ImGui::Button("Button");
      // The description is passed as a lambda, so its strings are built only if report calls it.
      // This is part of what the runs with nodes off and on compare.
      report(ctx, last_item_response(ctx, pressed, false),
             [&] { return WidgetInfo{Role::Button, true, std::string("Button"), std::nullopt}; });
      ImGui::SameLine();
      bool c = s.checks[r];
      bool changed = ImGui::Checkbox("Check", &c);
      if (changed) s.checks[r] = c;
      report(ctx, last_item_response(ctx, changed, false),
             [&] { return WidgetInfo{Role::CheckBox, true, std::string("Check"), c}; });
      ImGui::SameLine();
      ImGui::TextUnformatted(s.labels[r].c_str());
      // ImGui gives plain text no id of its own, unlike the button and checkbox, so the label
      // brings one and asks for hover only.
      report(ctx, last_item_response(ctx, false, false, "label", Sense::Hover),
             [&] { return WidgetInfo{Role::Label, true, s.labels[r], std::nullopt}; });
    });
  };
  for (auto _ : state) {
    ImVec2 p = pointer_at(i++);
    d.move_to({p.x, p.y});
    d.advance(1.0 / 60);
    k7_gui::FrameOutput out = d.frame(layout);
    // Keeps the last frame's count, which shows next to the timing whether the node list was
    // really filled.
    node_count = out.nodes.size();
    benchmark::DoNotOptimize(out.draw_data);
  }
  state.counters["nodes"] = double(node_count);
}
BENCHMARK(BM_K7Gui)->Arg(0)->Arg(1)->ArgName("nodes");

}  // namespace

BENCHMARK_MAIN();
