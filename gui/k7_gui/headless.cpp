/*
 * Runs a GuiContext without a window, on a clock, a wake-up counter and a clipboard held in
 * memory. The constructor hands these to the context as callbacks, so changing the shared values
 * steers what the context sees. frames_until_idle repeats a layout until a frame reports no
 * waiting input, and pixels turns the current draw data into an image through an offscreen
 * renderer made on first need. fullscreen_window gives a layout one bare window over the main
 * viewport.
 */
#include "gui/k7_gui/headless.hpp"

#include "gui/k7_gui/shape_capture.hpp"
#include "imgui.h"
#include "imgui_internal.h"

namespace k7_gui {
namespace {

// A handle on the driver's one in-memory clipboard.
class SharedClipboard final : public SystemClipboard {
 public:
  explicit SharedClipboard(std::shared_ptr<MemoryClipboard> board) : board_(std::move(board)) {}
  std::expected<void, std::string> set_html(std::string_view html, std::string_view text) override {
    return board_->set_html(html, text);
  }
  std::expected<std::string, std::string> text() override { return board_->text(); }
  std::expected<std::string, std::string> html() override { return board_->html(); }

 private:
  std::shared_ptr<MemoryClipboard> board_;
};

}  // namespace

HeadlessDriver::HeadlessDriver(HeadlessOptions options)
    : now_(std::make_shared<double>(options.start_time)),
      wakeups_(std::make_shared<int>(0)),
      clipboard_(std::make_shared<MemoryClipboard>()) {
  GuiOptions g;
  // The callbacks capture shared pointers and not the driver, so the values live as long as any
  // callback does.
  g.clock = [now = now_] { return *now; };
  g.waker = [w = wakeups_] { ++*w; };
  g.viewport.size = options.size;
  g.viewport.pixels_per_point = options.pixels_per_point;
  g.get_clipboard = [board = clipboard_] { return board->text().value_or(std::string()); };
  g.set_clipboard = [board = clipboard_](std::string_view t) { board->set_text_only(t); };
  g.open_system_clipboard = [board = clipboard_]() -> std::expected<std::unique_ptr<SystemClipboard>, std::string> {
    return std::make_unique<SharedClipboard>(board);
  };
  ctx_ = std::make_unique<GuiContext>(std::move(g));
  ctx_->set_nodes_enabled(options.nodes);
}

// The offscreen renderer was created on the context, so it goes first.
HeadlessDriver::~HeadlessDriver() {
  offscreen_.reset();
  ctx_.reset();
}

std::vector<FrameOutput> HeadlessDriver::frames_until_idle(const std::function<void(GuiContext&)>& layout,
                                                           int max_frames) {
  std::vector<FrameOutput> out;
  // The frame that reports no waiting input is part of the result; a max_frames of 0 gives an
  // empty one.
  for (int i = 0; i < max_frames; ++i) {
    out.push_back(frame(layout));
    if (!out.back().input_waiting) break;
  }
  return out;
}

std::expected<OffscreenRenderer*, std::string> HeadlessDriver::start_offscreen() {
  // A failure is not remembered, so the next call tries again.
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
  // Pushed before Begin, which reads the padding and border size; the three pushes match the
  // PopStyleVar(3) below.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  ImGui::Begin(name, nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoBringToFrontOnFocus);
  // Taken before End, after which this window is no longer the current one.
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (ShapeCapture* c = ShapeCapture::current()) c->window_begun();
  body();
  ImGui::End();
  if (ShapeCapture* c = ShapeCapture::current()) c->window_ended(window);
  ImGui::PopStyleVar(3);
}

}  // namespace k7_gui
