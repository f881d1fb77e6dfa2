#include "gui/k7_gui/headless.hpp"

#include "imgui.h"

namespace k7_gui {

HeadlessDriver::HeadlessDriver(HeadlessOptions options)
    : now_(std::make_shared<double>(options.start_time)), wakeups_(std::make_shared<int>(0)) {
  GuiOptions g;
  g.clock = [now = now_] { return *now; };
  g.waker = [w = wakeups_] { ++*w; };
  g.viewport.size = options.size;
  g.viewport.pixels_per_point = options.pixels_per_point;
  g.get_clipboard = [this] { return clipboard_; };
  g.set_clipboard = [this](std::string_view t) { clipboard_ = std::string(t); };
  ctx_ = std::make_unique<GuiContext>(std::move(g));
  ctx_->set_nodes_enabled(options.nodes);
}

HeadlessDriver::~HeadlessDriver() {
  offscreen_.reset();
  ctx_.reset();
}

std::vector<FrameOutput> HeadlessDriver::frames_until_idle(const std::function<void(GuiContext&)>& layout,
                                                           int max_frames) {
  std::vector<FrameOutput> out;
  for (int i = 0; i < max_frames; ++i) {
    out.push_back(frame(layout));
    if (!out.back().input_waiting) break;
  }
  return out;
}

std::expected<OffscreenRenderer*, std::string> HeadlessDriver::start_offscreen() {
  if (!offscreen_) {
    auto r = OffscreenRenderer::create(*ctx_);
    if (!r) return std::unexpected(r.error());
    offscreen_ = std::move(*r);
  }
  return offscreen_.get();
}

std::expected<Image, std::string> HeadlessDriver::pixels(Color clear) {
  if (auto r = start_offscreen(); !r) return std::unexpected(r.error());
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(ctx_->imgui());
  ImDrawData* data = ImGui::GetDrawData();
  auto image = offscreen_->render(data, clear);
  ImGui::SetCurrentContext(previous);
  return image;
}

void fullscreen_window(const char* name, const std::function<void()>& body) {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->Pos);
  ImGui::SetNextWindowSize(vp->Size);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  ImGui::Begin(name, nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoBringToFrontOnFocus);
  body();
  ImGui::End();
  ImGui::PopStyleVar(3);
}

}  // namespace k7_gui
