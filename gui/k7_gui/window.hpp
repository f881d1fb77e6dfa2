// k7_gui::WindowShell: the program's one window (SDL2, OpenGL 3.3 core,
// high DPI) around a GuiContext.
//
//   auto shell = WindowShell::open({.title = "Quillmarsh", .size = {1200, 800}});
//   shell.value()->run(layout, clear_colour);      // until the window closes
//
// Per iteration: sleep in SDL_WaitEventTimeout until an event or the
// repaint scheduler's next deadline (no busy loop: an idle window draws no
// frames); turn SDL events into our input queue (SDL's own input state is
// never read); run a frame when one is due; render, swap. Nothing is drawn
// while minimized. SDL is started with video only (a joystick or sensor
// subsystem would make SDL_WaitEventTimeout poll).
//
// It reports minimized and focused (occluded stays unreported: X11 cannot
// tell), pixels per point, zoom (1) and the OS appearance ("no preference"
// on Linux unless injected).
// UI thread only (the thread that opens it), except gui().repaint().
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/k7_gui/color.hpp"
#include "gui/k7_gui/context.hpp"
#include "gui/k7_gui/offscreen.hpp"

namespace k7_gui {

struct WindowOptions {
  std::string title = "Quillmarsh";
  Vec2 size{1000, 700};      // points
  Vec2 min_size{320, 240};   // points
  std::optional<Vec2> position;  // points; centred when absent
  std::optional<Image> icon;     // RGBA
  int swap_interval = 1;  // -1: adaptive, falling back to 1 when refused
  std::optional<Appearance> appearance;  // injected; otherwise "no preference"
};

// Counters for traces and the idle measurement.
struct WindowStats {
  std::uint64_t frames = 0;      // frames drawn
  std::uint64_t wakeups = 0;     // returns from waiting
};

// The GL context a window asks SDL for (3.3 core, double-buffered, no depth
// or stencil); set before SDL_CreateWindow. The window floor bench's bare
// window asks for the same.
void request_window_gl_attributes();

class WindowShell {
 public:
  static std::expected<std::unique_ptr<WindowShell>, std::string> open(WindowOptions options);
  ~WindowShell();

  GuiContext& gui() { return *ctx_; }
  const WindowStats& stats() const { return stats_; }

  // Called with the events of each SDL batch before the queue takes them;
  // it may add, change or drop events (the application's raw-input hook).
  void set_raw_input_hook(std::function<void(std::vector<InputEvent>&)> hook) { hook_ = std::move(hook); }
  // Called once per drawn frame before its layout passes, and on every
  // wake-up while minimized (no frame is drawn then): the application's
  // logic step (engine updates, state changes).
  void set_logic(std::function<void(GuiContext&)> logic) { logic_ = std::move(logic); }

  // One iteration: waits (bounded by `max_wait` seconds when given), takes
  // events and draws a frame when one is due. Returns false once the window
  // was asked to close.
  bool step(const std::function<void(GuiContext&)>& layout, Color clear, std::optional<double> max_wait = {});
  // Loops step() until the window closes.
  void run(const std::function<void(GuiContext&)>& layout, Color clear);

  // Runs one frame now and returns the back buffer read before the swap
  // (for tests that compare the window with the offscreen frame).
  std::expected<Image, std::string> frame_and_read_back(const std::function<void(GuiContext&)>& layout, Color clear);

 private:
  WindowShell() = default;
  void pump_events(bool& quit);
  void update_viewport();
  FrameOutput draw(const std::function<void(GuiContext&)>& layout, Color clear, Image* read_back);

  WindowOptions options_;
  void* window_ = nullptr;   // SDL_Window*
  void* gl_ = nullptr;       // SDL_GLContext
  std::uint32_t wake_event_ = 0;
  bool sdl_started_ = false;
  std::unique_ptr<GuiContext> ctx_;
  std::unique_ptr<GlRenderer> renderer_;
  std::unique_ptr<GpuSubmissions> fences_;  // one GL fence per swap
  std::function<void(std::vector<InputEvent>&)> hook_;
  std::function<void(GuiContext&)> logic_;
  WindowStats stats_;
  // glXCopySubBufferMESA when frames are presented by their changed area
  // (a software renderer on X11); null: whole frames are swapped.
  void* copy_sub_buffer_ = nullptr;
  bool present_whole_ = true;
  bool minimized_ = false;
  bool quit_ = false;
  // A window move the frame started: where the pointer and the window were.
  struct Move {
    int pointer_x = 0, pointer_y = 0, window_x = 0, window_y = 0;
  };
  std::optional<Move> moving_;
  void follow_move();
  void carry_out(const std::vector<WindowRequest>& requests);
  void apply_cursor(CursorShape shape);
  void apply_text_input_rect(std::optional<Rect> rect);
  std::optional<Rect> text_input_rect_;  // last handed to SDL
  std::vector<void*> cursors_;  // SDL_Cursor* per CursorShape, made on first use
  CursorShape cursor_shown_ = CursorShape::Default;
};

// The key of an SDL keycode, or none for keys we do not map.
std::optional<Key> key_from_sdl(std::int32_t sdl_keycode);

}  // namespace k7_gui
