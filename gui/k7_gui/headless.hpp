// k7_gui::HeadlessDriver: a GuiContext with no window, an injected clock and
// injected input, and offscreen pixels on request. The harness of every GUI
// test, the self-test and the agent mode.
//
//   HeadlessDriver d({.size = {480, 320}});
//   d.click_at({40, 20});                       // queues move, press, release
//   FrameOutput out = d.frame(layout);          // one frame at the driver's clock
//   d.advance(0.5);                             // moves the clock
//   auto image = d.pixels(Color::from_rgb(22, 22, 22));   // the last frame, offscreen
//
// The GL side (EGL surfaceless) starts at the first pixels() call, so tests
// that never render need no GL. UI thread only.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "gui/k7_gui/context.hpp"
#include "gui/k7_gui/offscreen.hpp"

namespace k7_gui {

struct HeadlessOptions {
  Vec2 size{800, 600};
  float pixels_per_point = 1.0f;
  double start_time = 1000.0;
  bool nodes = false;
};

class HeadlessDriver {
 public:
  explicit HeadlessDriver(HeadlessOptions options = {});
  ~HeadlessDriver();

  GuiContext& gui() { return *ctx_; }
  double now() const { return *now_; }
  void advance(double seconds) { *now_ += seconds; }
  // Sets the clock (a simulated one, such as the agent's).
  void set_time(double seconds) { *now_ = seconds; }
  // Wake-ups the scheduler sent (a fake waker counts them).
  int wakeups() const { return *wakeups_; }

  void push(InputEvent e) { ctx_->push_input(std::move(e)); }
  void move_to(Vec2 p) { push(PointerMoveEvent{p.x, p.y}); }
  void click_at(Vec2 p) {
    move_to(p);
    push(PointerButtonEvent{PointerButton::Primary, true});
    push(PointerButtonEvent{PointerButton::Primary, false});
  }
  void key(Key k, Modifiers mods = {}) {
    push(KeyEvent{k, true, mods});
    push(KeyEvent{k, false, mods});
  }
  // The desktop clipboard of a headless run, in memory: what another
  // program copied (`set_clipboard`: text only), what the frames copied, and
  // its HTML flavour; every handle `GuiContext::open_system_clipboard` gives
  // out shares it.
  void set_clipboard(std::string text) { clipboard_->set_text_only(text); }
  std::string clipboard() const { return clipboard_->text().value_or(std::string()); }
  MemoryClipboard& system_clipboard() { return *clipboard_; }

  FrameOutput frame(const std::function<void(GuiContext&)>& layout) { return ctx_->run_frame(layout); }
  // Runs frames until no input is waiting (at most `max_frames`); returns
  // the outputs.
  std::vector<FrameOutput> frames_until_idle(const std::function<void(GuiContext&)>& layout, int max_frames = 16);
  // Renders the last frame's draw data offscreen (valid until the next frame).
  std::expected<Image, std::string> pixels(Color clear);
  // The offscreen renderer, made now when not yet made (pixels() makes it
  // lazily); its error names the failing step.
  std::expected<OffscreenRenderer*, std::string> start_offscreen();
  OffscreenRenderer* offscreen() const { return offscreen_.get(); }

 private:
  std::shared_ptr<double> now_;
  std::shared_ptr<int> wakeups_;
  std::shared_ptr<MemoryClipboard> clipboard_;
  std::unique_ptr<GuiContext> ctx_;
  std::unique_ptr<OffscreenRenderer> offscreen_;
};

// A full-window ImGui window without decoration, padding or background, for
// the program's layout, scenes and tests: Begin/End around `body`. The first
// one of a pass is the root area whose paint the shape journal records.
void fullscreen_window(const char* name, const std::function<void()>& body);

}  // namespace k7_gui
